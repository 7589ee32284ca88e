// libFuzzer entry point for the PCX reader: decodes the input from a memory stream
// through the image object's dispatch. PCX is never written; the decoded picture is
// saved as a TGA (8 and 24 bits) so that every row the reader filled is read once.
#include <cstddef>
#include <cstdint>

#include "image/image_stream.h"
#include "image/raster_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return 0;
  CRasterImage image;
  if (image.Decode(stream, FORMAT_PCX)) {
    CImageStream out;
    image.Encode(out, FORMAT_TGA);
  }
  return 0;
}
