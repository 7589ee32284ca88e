// CPcxCodec: reads PCX files for one Decode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
#pragma once

#include "image/raster_image.h"

class CPcxCodec : public CRasterImage {
 public:
  explicit CPcxCodec(int32_t format = FORMAT_PCX) : CRasterImage(format) {}
  ~CPcxCodec() override = default;

  bool Decode(CImageStream& stream);

};
