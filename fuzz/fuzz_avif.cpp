// libFuzzer target for the AVIF codec: decodes the input from a memory stream with
// its record kept and, when that succeeds, writes the picture (and record) back out
// and reads it again, so the writer meets every layout, transparency and record the
// reader makes.
#include <avif/avif.h>

#include <cstddef>
#include <cstdint>

#include "codecs/avif_codec.h"

namespace {

// Pictures the container says are larger than this are passed over: the codec takes
// pictures up to kMaxImagePixels, which is tested in the unit tests, but AV1 decoding
// and encoding of such sizes would only make the fuzzer slow.
constexpr uint64_t kFuzzPixelLimit = uint64_t{1} << 20;
// Pictures written back out are at most this large, which keeps the encoder quick.
constexpr uint64_t kRoundTripPixelLimit = uint64_t{1} << 16;

// The picture size the container declares, 0 when libavif cannot parse it.
uint64_t DeclaredPixels(const uint8_t* data, size_t size) {
  avifDecoder* decoder = avifDecoderCreate();
  if (decoder == nullptr) return 0;
  decoder->strictFlags = AVIF_STRICT_DISABLED;
  uint64_t pixels = 0;
  if (avifDecoderSetIOMemory(decoder, data, size) == AVIF_RESULT_OK && avifDecoderParse(decoder) == AVIF_RESULT_OK) {
    pixels = uint64_t{decoder->image->width} * decoder->image->height;
  }
  avifDecoderDestroy(decoder);
  return pixels;
}

bool Opaque(const CRasterImage& image) {
  const size_t n = static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetHeight());
  for (size_t i = 0; i < n; ++i) {
    if (image.alpha[i] != 255) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SniffAvif(data, size);
  if (DeclaredPixels(data, size) > kFuzzPixelLimit) return 0;

  CImageStream input;
  if (!CImageStream::FromBytes(input, data, size)) return 0;
  CAvifCodec image;
  image.props.keep_metadata = 1;
  if (!image.Decode(input)) {
    if (image.props.error_text[0] == '\0') __builtin_trap();  // every failure has a reason
    return 0;
  }
  if (uint64_t{static_cast<uint32_t>(image.GetWidth())} * static_cast<uint32_t>(image.GetHeight()) >
      kRoundTripPixelLimit) {
    return 0;
  }

  CImageStream output;
  image.encode_speed = AVIF_SPEED_FASTEST;
  if (!image.Encode(output)) __builtin_trap();  // a decoded picture must be writable
  output.Seek(0, SEEK_SET);
  CAvifCodec again;
  again.props.keep_metadata = 1;
  if (!again.Decode(output)) __builtin_trap();  // and what we write must read back
  if (again.GetWidth() != image.GetWidth() || again.GetHeight() != image.GetHeight()) __builtin_trap();
  // libavif writes no alpha picture for alpha that is opaque everywhere.
  if (again.HasAlpha() != (image.HasAlpha() && !Opaque(image))) __builtin_trap();
  return 0;
}
