// CGifCodec: reads and writes GIF files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
#pragma once

#include "image/raster_image.h"

class CGifCodec : public CRasterImage {
 public:
  explicit CGifCodec(int32_t format = FORMAT_GIF) : CRasterImage(format) {}
  ~CGifCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};
