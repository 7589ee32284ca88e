// libFuzzer entry point for the TGA reader: decodes the input from a memory stream
// through the image object's dispatch and writes what it decoded back out as a TGA, so
// the writer sees every picture shape the reader produces (8-bit, 24-bit with and
// without an alpha plane).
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
constexpr uint64_t kFuzzPixelLimit = uint64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Width at byte 12, height at byte 14.
  if (size >= 16 && uint64_t{byte_order::Le16(data + 12)} * byte_order::Le16(data + 14) > kFuzzPixelLimit) return 0;
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return 0;
  CRasterImage image;
  if (image.Decode(stream, FORMAT_TGA)) {
    CImageStream out;
    image.Encode(out, FORMAT_TGA);
  }
  return 0;
}
