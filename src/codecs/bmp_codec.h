// CBmpCodec: reads and writes BMP files for one Decode or Encode call of the image
// object's dispatch. It lives for that one call on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/raster_image.h"

class CBmpCodec : public CRasterImage {
 public:
  explicit CBmpCodec(int32_t format = FORMAT_BMP) : CRasterImage(format) {}
  ~CBmpCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};

// Writes a packed DIB block (BITMAPINFOHEADER, a colour table of `table_bytes`, the
// pixel rows) as a BMP file: the 14-byte file header ("BM", file size, two zero
// reserved words, pixel offset 14 + biSize + table_bytes), then the block as it is.
// The one BMP file writer: the codec's Encode and the thumbnail writer both use it.
// False when the stream takes less than all of it.
bool WriteBmpFile(CImageStream& stream, const uint8_t* dib, size_t dib_size, size_t table_bytes);
