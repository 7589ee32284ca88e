// CJpegCodec: reads and writes JPEG files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
//
// The codec is a thin layer over libjpeg (the 62 interface of libjpeg-turbo): the
// library reads and writes through the caller's CImageStream by way of our own source
// and destination managers, and a library error comes back through our own error exit
// as false plus the library's message in error_text. All library state lives in plain
// records of one call; the picture itself is the codec's own DIB (it is a CRasterImage),
// so nothing is left behind when a decode fails half-way.
#pragma once

#include "image/raster_image.h"

// More scans than this in one JPEG file is treated as a damaged (or hostile) file: a
// progressive file may otherwise repeat near-empty scans without end, each a full pass
// over the picture, and keep the decoder busy for minutes. Real encoders write about ten.
constexpr int kJpegMaxScans = 100;

class CJpegCodec : public CRasterImage {
 public:
  explicit CJpegCodec(int32_t format = FORMAT_JPG) : CRasterImage(format) {}
  ~CJpegCodec() override = default;

  // Decodes a whole JPEG file at full size: greyscale into an 8-bit image with the
  // identity grey palette, everything else into 24 bits (Adobe CMYK and YCCK are
  // converted to blue, green, red).
  //
  // Damage ends the decode at the library's first corrupt-data warning (a scan that
  // breaks off at a marker, a bad Huffman code, junk before a marker, a restart marker
  // out of place, a scan out of progression order): it fails with "photo is damaged" in
  // error_text and the library's words in error_detail. A file that ends early is
  // damaged the same way, except that once rows had come out of a sequential file the
  // picture is kept as far as it came, black below, and props.truncated is set (with
  // the library's "Premature end of JPEG file" in error_detail).
  //
  // props.stop, when set, is read between rows and between the steps that read the
  // scans of a multi-scan file; once it reads true the decode fails with "stopped".
  // More than kJpegMaxScans scans fail, and so does a frame whose whole-picture buffers
  // would exceed what four full-size components of its size need.
  bool Decode(CImageStream& stream);
  // Writes a baseline JFIF file at props.jpeg_quality. Accepts 24-bit images and
  // 8-bit images whose palette is the identity grey ramp. For copies meant for the web,
  // props.jpeg_subsampling (1 4:4:4, 2 4:2:2, 3 4:2:0; 0 the library's 4:2:0 default;
  // any other value fails before anything is written), props.jpeg_progressive (the
  // library's simple progression: an SOF2 file) and props.jpeg_optimize (Huffman tables
  // computed for the picture) change the encoding; with all three 0 the file is byte
  // for byte the baseline one. The photo's metadata segments are written in every mode.
  bool Encode(CImageStream& stream);

  // Decodes with the library's DCT scaling at the smallest scale n/8 (n = 1..8) whose
  // output is at least min_width wide and min_height high; a picture smaller than the
  // box is decoded at full size (the scaling never enlarges). A minimum of 0 or less
  // makes no demand in that direction. Used through DecodeJpegScaled.
  bool DecodeScaled(CImageStream& stream, int min_width, int min_height);
};

// Decodes the JPEG file in `stream` into `out` at the smallest DCT scale n/8 (n = 1..8)
// that still covers a min_width x min_height box, which is several times faster than a
// full decode followed by a resample when a small picture is wanted (thumbnails).
// Both output dimensions are then >= the box, unless the picture itself is smaller, in
// which case it is decoded at full size.
// The decode reads `out`'s props.keep_metadata and props.stop and reports damage as
// CJpegCodec::Decode does.
// On success `out` takes over the picture (its format becomes FORMAT_JPG) and true is
// returned; on failure `out` keeps its picture, gets the reason in error_text, and
// false is returned. The stream is read from its current position and stays the
// caller's (it is neither closed nor taken over).
bool DecodeJpegScaled(CImageStream& stream, CRasterImage& out, int min_width, int min_height);
