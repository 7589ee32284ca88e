// CJpegCodec: reads and writes JPEG files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
#pragma once

#include "image/raster_image.h"

class CJpegCodec : public CRasterImage {
 public:
  explicit CJpegCodec(int32_t format = FORMAT_JPG) : CRasterImage(format) {}
  ~CJpegCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};
