// libFuzzer entry point for the BMP reader: decodes the input from a memory stream
// through the image object's dispatch, and writes what it decoded back out, so the
// writer sees every picture shape the reader can produce.
#include <cstddef>
#include <cstdint>

#include "image/image_stream.h"
#include "image/raster_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return 0;
  CRasterImage image;
  if (image.Decode(stream, FORMAT_BMP)) {
    CImageStream out;
    image.Encode(out, FORMAT_BMP);
  }
  return 0;
}
