// CHeifCodec: reads HEIF files (HEIC phone photos, .heif, .hif) for one Decode call of
// the image object's dispatch, over libheif (HEVC through libde265). Read only. It owns
// nothing beyond the image it is and, during that one call, the file's bytes and
// libheif's context, handle and decoded picture; it lives for that call on the
// caller's thread.
//
// What comes out is the file's primary picture only, as every HEIF viewer shows it:
// never a thumbnail, depth map, gain map, alpha matte or second view. Grids and
// overlays come out whole, and the file's rotation, mirroring and clean-aperture crop
// are applied. Pixels become 24-bit BGR, with an alpha plane when the picture has
// transparency; 10- and 12-bit pictures are rounded to 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/raster_image.h"

// The most bytes of a file's head SniffHeif reads: the ftyp box's size, type, major
// brand, minor version and the first twelve compatible brands.
constexpr size_t kHeifSniffBytes = 64;

// True when `head` (the first `size` bytes of a file, up to kHeifSniffBytes are looked
// at) starts with an ftyp box naming a HEIF brand (heic heix hevc hevx heim heis, or
// the generic mif1 msf1) as major or compatible brand. A file whose major brand is
// avif or avis is AVIF, and so is one that names avif or avis and only the generic
// HEIF brands beside them. Needs at least 12 bytes (box header and major brand).
bool SniffHeif(const uint8_t* head, size_t size);

class CHeifCodec : public CRasterImage {
 public:
  // 9 is the HEIF entry of the format table.
  explicit CHeifCodec(int32_t format = FORMAT_HEIF) : CRasterImage(format) {}
  ~CHeifCodec() override = default;

  // Decodes the primary picture of the HEIF file from the stream's position to its end.
  //
  // Sizes: a picture above max_pixels (its shown size, or the coded size a crop is cut
  // from) fails with ImageTooLargeText before anything is decoded. libheif's own limit
  // is set to sides of at most sqrt(max_pixels) + 1: libheif 1.15 allocates a grid's
  // canvas at the size its grid record gives, which no header check here sees, so
  // that limit is what keeps a hostile file's canvas within max_pixels. No side may
  // thus exceed 16385 pixels at the default limit.
  //
  // Colour: an ICC profile of the file goes into the metadata record as it is. A
  // colour description by code points (nclx) whose primaries are not BT.709 becomes an
  // ICC profile of those primaries with the sRGB curve; the SDR video curves (BT.709,
  // BT.601, BT.2020) count as the sRGB curve, as viewers show them. A PQ or HLG picture
  // is brought to SDR: HDR reference white (203 cd/m2) lands just under white and
  // brighter light rolls off towards white.
  //
  // Metadata (props.keep_metadata): the EXIF block without HEIF's 4-byte offset and
  // any "Exif\0\0" before the TIFF header, its Orientation made 1 (libheif has turned
  // the pixels by the file's own rotation; EXIF Orientation in a HEIF file is
  // information only), the XMP packet (Orientation 1 too), IPTC as a Photoshop IPTC
  // resource, and the profile. metadata->orientation is always 1.
  //
  // Failures: "Can't read HEIF file" with libheif's message (or ours) as detail.
  // props.stop is read before and after libheif decodes, and while the pixels are
  // taken over: libheif 1.15's progress callbacks cannot end a decode, so a stop
  // request waits for the decode of one picture.
  bool Decode(CImageStream& stream);

  // The largest picture Decode accepts (width x height). The fuzz target lowers it.
  int64_t max_pixels = kMaxImagePixels;
};
