// CWebpCodec: reads and writes WebP files for one Decode or Encode call of the image
// object's dispatch, over libwebp (its decoder and encoder) with libwebpmux and
// libwebpdemux for the chunks beside the picture (EXIF, XMP, ICCP) and for animations.
// It owns nothing beyond the image it is and, during one call, the file's bytes and the
// library's records of that call; it lives for that one call on the caller's thread.
//
// Reading takes lossy (VP8) and lossless (VP8L) files, simple or extended (VP8X), with
// or without alpha (every ALPH filter and compression libwebp knows). The picture
// becomes 24-bit BGR, plus an alpha plane when the file says it has alpha (or, in a
// lossless file or an animation, when any pixel is not opaque all the same). An animated
// file gives one frame, composed on its canvas as a viewer shows it (the first unless
// props.frame_index asks for another); props.frame_count says how many there are and
// props.frame_delay how long the frame shows, in hundredths of a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/raster_image.h"

// The bytes SniffWebp needs: "RIFF", the RIFF size, "WEBP".
inline constexpr size_t kWebpSniffBytes = 12;

// libwebp's encoding effort a copy gets unless its caller chooses another: 0 (fastest)
// to 6 (smallest files). 4 is libwebp's own default, cwebp's and libvips's; below it
// camera photos grow by more than the time saved (bench/bench_webp.cpp).
inline constexpr int kWebpDefaultMethod = 4;

// True when the first `size` bytes at `head` start a WebP file ("RIFF" ???? "WEBP").
bool SniffWebp(const uint8_t* head, size_t size);

// What a WebP file announces around its picture, read without decoding it: enough for a
// caller to choose the size of a scaled decode (DecodeScaled) before it starts.
struct WebpHead {
  int32_t width = 0;  // the canvas (VP8X) or the picture's own size; 0 when none was read
  int32_t height = 0;
  bool animated = false;
  int orientation = 1;  // the first EXIF chunk's Orientation, 1..8, as the decode's record has it
};

// Walks the file's RIFF chunks from its current position (which must be the start of the
// file), seeking past the picture's data rather than reading it. Every chunk size is
// checked against the RIFF size before it is used, and at most a few hundred chunks are
// walked. False when the file does not start like a WebP or its size cannot be read; a
// damaged chunk list after the size ends the walk with what was found so far.
bool ReadWebpHead(FILE* file, WebpHead& head);

class CWebpCodec : public CRasterImage {
 public:
  // The format code is passed in by whoever makes the codec (the format table).
  explicit CWebpCodec(int32_t format = FORMAT_WEBP) : CRasterImage(format) {}
  ~CWebpCodec() override = default;

  // Decodes the file from the stream's position to its end (read whole into memory).
  // The canvas size is checked against the image layer's limit before any picture is
  // made. Damaged and cut-short files fail ("photo is damaged", with what libwebp
  // found in error_detail); libwebp gives no trustworthy part of a cut picture, so
  // props.truncated is never set. props.stop is read between pieces of input handed
  // to libwebp's incremental decoder (and before and after an animation's frame); once
  // it reads true the decode fails with "stopped".
  //
  // With props.keep_metadata, props.metadata gets the EXIF block (without the
  // "Exif\0\0" some writers put before it) and its Orientation, the XMP packet and the
  // colour profile; an animation adds a note that only one frame was read.
  bool Decode(CImageStream& stream);

  // Decode, with a still picture made 1/denominator of its size on each side (each side
  // rounded up) by libwebp's scaling while it decodes, which spares the whole picture's
  // memory and colour conversion. A denominator of 1 or less, and an animation (libwebp
  // scales no animation frames), decode at the picture's own size. The rest is as Decode:
  // the same reasons, the same metadata record, the same stop points.
  bool DecodeScaled(CImageStream& stream, int denominator);

  // Writes the picture (24-bit, or 1-, 4- and 8-bit indexed or grey widened to colour)
  // lossy at props.jpeg_quality, or lossless when `lossless` is set, with alpha when the
  // image has an alpha plane or a transparent palette entry or colour. The metadata
  // record's EXIF (its Orientation and sizes made the copy's), XMP and colour profile
  // go into the extended file's chunks; what WebP has no place for is noted in the
  // record. props.stop, when set, ends an encode in progress with "stopped".
  bool Encode(CImageStream& stream);

  // Lossless compression for the next Encode (the caller's choice; off by default).
  bool lossless = false;
  // The next Encode's effort, 0..6 (values outside are taken as the nearest).
  int method = kWebpDefaultMethod;
};

// Encodes `source` as WebP into the stream through a view of it (the source is not
// changed but for its error text and detail and its metadata record's notes), lossless
// or lossy at source.props.jpeg_quality. For a caller that chooses the compression
// per call (an option such as --lossless).
bool EncodeWebp(CRasterImage& source, CImageStream& stream, bool lossless);
