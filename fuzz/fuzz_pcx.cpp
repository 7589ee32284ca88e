// libFuzzer entry point for the PCX reader: decodes the input from a memory stream
// through the image object's dispatch. PCX is never written; the decoded picture is
// saved as a TGA (8 and 24 bits) so that every row the reader filled is read once.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_order.h"
#include "image/image_stream.h"
#include "image/raster_image.h"

namespace {

// The reader allocates the picture its header names before the first pixel arrives,
// up to kMaxImagePixels (tested in the unit tests). Under AddressSanitizer each such
// allocation costs tens of milliseconds, so headers naming more pixels than this are
// passed over to keep the fuzzer on the parsing paths.
constexpr int64_t kFuzzPixelLimit = int64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // x min, y min, x max, y max at bytes 4 to 11.
  if (size >= 12) {
    using byte_order::Le16;
    const int64_t width = int64_t{Le16(data + 8)} - Le16(data + 4) + 1;
    const int64_t height = int64_t{Le16(data + 10)} - Le16(data + 6) + 1;
    if (width * height > kFuzzPixelLimit) return 0;
  }
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return 0;
  CRasterImage image;
  if (image.Decode(stream, FORMAT_PCX)) {
    CImageStream out;
    image.Encode(out, FORMAT_TGA);
  }
  return 0;
}
