// CTgaCodec: reads and writes TGA files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
#pragma once

#include "image/raster_image.h"

class CTgaCodec : public CRasterImage {
 public:
  explicit CTgaCodec(int32_t format = FORMAT_TGA) : CRasterImage(format) {}
  ~CTgaCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};
