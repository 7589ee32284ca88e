// libFuzzer target for the PNG codec: decodes the input from a memory stream through
// the image object's dispatch and, when that succeeds, writes the picture back out and
// reads it again, so the writer meets every layout and transparency the reader makes.
#include <cstddef>
#include <cstdint>

#include "image/raster_image.h"

namespace {

// Headers asking for more than this many pixels are passed over. The codec accepts
// pictures up to kMaxImagePixels, and libpng allocates its row buffers for the full
// width before the first byte of image data arrives, so a 60-byte file can make it
// reserve gigabytes; that is allowed by design and tested in the unit tests, but it
// would only make the fuzzer report its own memory limit.
constexpr uint64_t kFuzzPixelLimit = uint64_t{1} << 22;

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first chunk of a PNG file is IHDR: width at byte 16, height at byte 20.
  if (size >= 24 && uint64_t{BigEndian32(data + 16)} * BigEndian32(data + 20) > kFuzzPixelLimit) return 0;

  CImageStream input;
  if (!CImageStream::FromBytes(input, data, size)) return 0;
  CRasterImage image;
  if (!image.Decode(input, FORMAT_PNG)) return 0;

  CImageStream output;
  if (!image.Encode(output, FORMAT_PNG)) __builtin_trap();  // a decoded picture must be writable
  output.Seek(0, SEEK_SET);
  CRasterImage again;
  if (!again.Decode(output, FORMAT_PNG)) __builtin_trap();  // and what we write must read back
  if (again.GetWidth() != image.GetWidth() || again.GetHeight() != image.GetHeight()) __builtin_trap();
  return 0;
}
