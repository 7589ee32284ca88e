// CPcxCodec: reads run-length encoded PCX files for one Decode call of the image
// object's dispatch (PCX is never written). It lives for that one call on the
// caller's thread and owns nothing beyond the image it fills and its row buffers.
//
// Packed files of 1, 2, 4 and 8 bits per pixel become 1-, 4- and 8-bit images;
// planar 1-bit files (2 to 4 planes) become 4-bit images through the header's
// 16-colour table; 8-bit, 3-plane files become 24-bit images. The picture is made
// with format code FORMAT_BMP.
#pragma once

#include "image/raster_image.h"

class CPcxCodec : public CRasterImage {
 public:
  explicit CPcxCodec(int32_t format = FORMAT_PCX) : CRasterImage(format) {}
  ~CPcxCodec() override = default;

  bool Decode(CImageStream& stream);
};
