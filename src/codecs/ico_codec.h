// CIcoCodec: reads and writes ICO files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
#pragma once

#include "image/raster_image.h"

class CIcoCodec : public CRasterImage {
 public:
  explicit CIcoCodec(int32_t format = FORMAT_ICO) : CRasterImage(format) {}
  ~CIcoCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};
