// libFuzzer target for the WebP codec: decodes the input from a memory stream with its
// metadata (the demuxer walks every chunk), the last of the first four frames of an
// animation too, and writes a small decoded picture back losslessly, which must read
// back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <webp/decode.h>

#include "codecs/webp_codec.h"

namespace {

// Canvases larger than this are passed over: the codec takes pictures up to the image
// layer's limit (tested in the unit tests), but a 40-byte header may announce one that
// needs gigabytes, which would only make the fuzzer report its own memory limit.
constexpr uint64_t kFuzzPixelLimit = uint64_t{1} << 22;
// Pictures re-encoded: lossless encoding is slow, and the writer meets every layout
// the reader makes at any size.
constexpr uint64_t kRoundTripPixelLimit = uint64_t{1} << 16;

bool Decode(const uint8_t* data, size_t size, int32_t frame, CWebpCodec& image) {
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return false;
  image.props.keep_metadata = 1;
  image.props.frame_index = frame;
  if (!image.Decode(stream)) {
    if (image.props.error_text[0] == '\0') __builtin_trap();  // every failure has a reason
    return false;
  }
  if (!image.HasDib() || image.GetBitCount() != 24 || image.props.metadata == nullptr) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width = 0;
  int height = 0;
  if (WebPGetInfo(data, size, &width, &height) && uint64_t(width) * uint64_t(height) > kFuzzPixelLimit) return 0;

  CWebpCodec image;
  if (!Decode(data, size, 0, image)) return 0;
  if (image.props.frame_count > 1) {
    CWebpCodec later;
    Decode(data, size, image.props.frame_count < 4 ? image.props.frame_count - 1 : 3, later);
  }
  const int32_t w = image.GetWidth();
  const int32_t h = image.GetHeight();
  if (uint64_t(w) * uint64_t(h) > kRoundTripPixelLimit) return 0;

  image.props.metadata = nullptr;
  image.lossless = true;
  CImageStream output;
  if (!image.Encode(output)) __builtin_trap();  // a decoded picture must be writable
  output.Seek(0, SEEK_SET);
  CWebpCodec again;
  if (!again.Decode(output)) __builtin_trap();  // and what we write must read back
  if (again.GetWidth() != w || again.GetHeight() != h) __builtin_trap();
  for (int32_t y = 0; y < h; ++y) {
    if (std::memcmp(again.RowPtr(y), image.RowPtr(y), static_cast<size_t>(w) * 3) != 0) __builtin_trap();
  }
  // Alpha that is all opaque is not written; otherwise it comes back exactly.
  if (again.HasAlpha() && (!image.HasAlpha() || std::memcmp(again.alpha, image.alpha, size_t(w) * size_t(h)) != 0)) {
    __builtin_trap();
  }
  return 0;
}
