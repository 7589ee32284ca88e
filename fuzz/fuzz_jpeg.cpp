// libFuzzer target for the JPEG decoder: decodes the input from a memory stream through
// the image object's dispatch and, when that succeeds, once more with DCT scaling to a
// quarter of the size, so the library's scaled inverse transforms and our row placement
// for every output size are exercised too.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/jpeg_codec.h"
#include "image/raster_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return 0;
  CRasterImage image;
  if (!image.Decode(stream, FORMAT_JPG)) return 0;
  const int box_width = image.GetWidth() / 4;
  const int box_height = image.GetHeight() / 4;
  if (stream.Seek(0, SEEK_SET) != 0) return 0;
  CRasterImage scaled;
  DecodeJpegScaled(stream, scaled, box_width, box_height);
  return 0;
}
