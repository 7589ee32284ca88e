// CPngCodec: reads and writes PNG files for one Decode or Encode call of the image
// object's dispatch, over libpng with our own read, write and flush callbacks on a
// CImageStream. It owns nothing beyond the image it is (and, during one call, that
// call's libpng records and row buffer); it lives for that one call on the caller's
// thread.
//
// Reading maps every PNG colour type and bit depth onto the image object's layouts:
// 1-, 4- and 8-bit indexed (2-bit files widened to 4 bits), 24-bit BGR, and 24-bit
// BGR with a separate alpha plane. Transparency is kept: a palette's tRNS as palette
// alphas, every other alpha channel or tRNS colour key as the alpha plane (16-bit
// samples scaled to 8 bits with rounding). Writing does the reverse: indexed images
// become palette PNGs (with tRNS for a transparent index or palette alphas), 24-bit
// images RGB or RGBA, and indexed images with an alpha plane RGBA.
#pragma once

#include "image/raster_image.h"

class CPngCodec : public CRasterImage {
 public:
  explicit CPngCodec(int32_t format = FORMAT_PNG) : CRasterImage(format) {}
  ~CPngCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);

  // Widens a row of biWidth 2-bit pixels into 4-bit pixels in place, working from the
  // right end so unread input is never overwritten. Values are not scaled: 2-bit value
  // v becomes index v. The row must hold 2 * ((biWidth + 3) / 4) bytes: whole input
  // bytes are widened, so the nibble past an odd last pixel takes padding.
  void ExpandTwoBitRow(uint8_t* row) const;
};
