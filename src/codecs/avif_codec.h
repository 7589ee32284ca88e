// CAvifCodec: reads and writes AVIF files (AV1 still pictures in a HEIF container) for
// one Decode or Encode call, over libavif (decoding through the AV1 decoder libavif
// picks, dav1d on Debian; encoding through libaom when libavif has it). It owns
// nothing beyond the image it is and, during one call, that call's libavif decoder or
// encoder and its whole-file buffer; it lives for that one call on the caller's thread.
// libavif keeps no global state, so different images may be read or written on
// different threads at once.
//
// Reading takes the file's primary picture at any depth (8, 10, 12 bits) and chroma
// layout (4:2:0, 4:2:2, 4:4:4, 4:0:0), converts it to 8-bit RGB with libavif's own
// conversion and gives a 24-bit BGR picture, with an alpha plane when the file has
// alpha. The file's crop, rotation and mirror properties are applied to the pixels, so
// the picture is the one viewers show; the EXIF Orientation of such a file is
// information only, and the record says 1.
//
// Writing takes 24-bit pictures (with their alpha plane or transparent colour) and
// 1-, 4- and 8-bit indexed ones (expanded through their palette, palette alphas and a
// transparent index kept as alpha), and writes 8-bit 4:2:0 AV1 at the quality in
// props.jpeg_quality, with the record's EXIF, XMP and colour profile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/raster_image.h"

// Bytes of a file's head SniffAvif looks at: the whole ftyp box of every AVIF writer we
// know (24 to 36 bytes) with room to spare. It needs 12 (box size, "ftyp", major brand)
// and reads the compatible brands that lie within both `size` and the box.
constexpr size_t kAvifSniffBytes = 64;

// True when the head of a file announces AVIF: an ftyp box whose major brand is "avif"
// or "avis", or whose major brand is "mif1" or "msf1" and whose compatible brands
// name "avif" or "avis" but none of the HEVC family (heic heix hevc hevx heim heis),
// which makes it a HEIF file that happens to hold an AV1 picture beside others.
bool SniffAvif(const uint8_t* head, size_t size);

class CAvifCodec : public CRasterImage {
 public:
  // The AV1 encoder's speed a batch writes at (0 slowest .. 10 fastest): measured
  // against libvips's AVIF writer on camera photos scaled to half size, at the same
  // quality on one core (bench/bench_avif.cpp).
  static constexpr int kDefaultSpeed = 9;

  explicit CAvifCodec(int32_t format = FORMAT_AVIF) : CRasterImage(format) {}
  ~CAvifCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);

  // Encoder settings, for the measurements and tests; a batch keeps the defaults. One
  // thread: the batch already runs one photo on each core.
  int encode_speed = kDefaultSpeed;
  int encode_threads = 1;

  // The AV1 quantizer (0 best .. 63 worst) a JPEG-style quality of 1..100 stands for:
  // round((100 - quality) * 63 / 100), the level libheif's AV1 writer (and so libvips's
  // heifsave Q) uses for the same quality. Quality outside 1..100 is clamped.
  static int QuantizerForQuality(int quality);
};
