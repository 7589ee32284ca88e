// CPngCodec: reads and writes PNG files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
#pragma once

#include "image/raster_image.h"

class CPngCodec : public CRasterImage {
 public:
  explicit CPngCodec(int32_t format = FORMAT_PNG) : CRasterImage(format) {}
  ~CPngCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};
