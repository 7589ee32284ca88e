// CTiffCodec: reads and writes TIFF files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
#pragma once

#include "image/raster_image.h"

class CTiffCodec : public CRasterImage {
 public:
  explicit CTiffCodec(int32_t format = FORMAT_TIF) : CRasterImage(format) {}
  ~CTiffCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};
