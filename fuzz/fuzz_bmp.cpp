// libFuzzer entry point for the BMP reader: decodes the input from a memory stream
// through the image object's dispatch; a decoded picture is then written out and read
// back, and must come back with the same size and depth.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/byte_order.h"
#include "image/image_stream.h"
#include "image/raster_image.h"

namespace {

// The reader allocates and clears the picture its header names before the pixel data
// is read, up to kMaxImagePixels (tested in the unit tests), so a 60-byte file may
// cost hundreds of megabytes of page faults. While searching, headers naming more
// pixels than this are passed over to keep the fuzzer on the parsing paths; the
// replay of seeds and fixtures in ctest (which does not call LLVMFuzzerInitialize)
// decodes every file.
constexpr uint64_t kFuzzPixelLimit = uint64_t{1} << 22;
bool g_searching = false;

uint64_t DeclaredPixels(const uint8_t* data, size_t size) {
  const size_t info = size >= 2 && data[0] == 'B' && data[1] == 'M' ? 14 : 0;
  if (size < info + 12) return 0;
  const uint8_t* h = data + info;
  if (byte_order::Le32(h) == 12) return uint64_t{byte_order::Le16(h + 4)} * byte_order::Le16(h + 6);
  const int64_t width = static_cast<int32_t>(byte_order::Le32(h + 4));
  const int64_t height = static_cast<int32_t>(byte_order::Le32(h + 8));
  return static_cast<uint64_t>(std::llabs(width)) * static_cast<uint64_t>(std::llabs(height));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_searching = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_searching && DeclaredPixels(data, size) > kFuzzPixelLimit) return 0;
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return 0;
  CRasterImage image;
  if (!image.Decode(stream, FORMAT_BMP)) return 0;

  CImageStream out;
  if (!image.Encode(out, FORMAT_BMP)) __builtin_trap();  // a decoded picture must be writable
  out.Seek(0, SEEK_SET);
  CRasterImage again;
  if (!again.Decode(out, FORMAT_BMP)) __builtin_trap();  // and what we write must read back
  if (again.GetWidth() != image.GetWidth() || again.GetHeight() != image.GetHeight() ||
      again.GetBitCount() != image.GetBitCount()) {
    __builtin_trap();
  }
  return 0;
}
