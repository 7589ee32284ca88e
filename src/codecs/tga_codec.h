// CTgaCodec: reads and writes TGA files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread and owns
// nothing beyond the image it fills (plus row buffers local to each call).
//
// Reading: colour-mapped, true-colour and grey files of 8, 16, 24 and 32 bits per
// pixel, uncompressed or run-length encoded, in either row order and either row
// direction. 16- and 32-bit files become 24-bit images with an alpha plane.
// Writing: 8-bit images as colour-mapped files, 24-bit images as true-colour files
// (32 bits per pixel when the image has an alpha plane).
#pragma once

#include "image/raster_image.h"

class CTgaCodec : public CRasterImage {
 public:
  explicit CTgaCodec(int32_t format = FORMAT_TGA) : CRasterImage(format) {}
  ~CTgaCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};
