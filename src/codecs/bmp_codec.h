// CBmpCodec: reads and writes BMP files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
#pragma once

#include "image/raster_image.h"

class CBmpCodec : public CRasterImage {
 public:
  explicit CBmpCodec(int32_t format = FORMAT_BMP) : CRasterImage(format) {}
  ~CBmpCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};
