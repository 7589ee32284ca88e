// libFuzzer target for the HEIF reader: decodes the input from a memory stream with the
// photo's metadata kept, so libheif's parser and decoders, the size checks before
// decoding, the sample rounding and the metadata items (EXIF offsets, XMP, IPTC,
// colour descriptions) all meet the mutated files. Read only: nothing is written back.
#include <cstddef>
#include <cstdint>

#include "codecs/heif_codec.h"

namespace {

// The reader accepts pictures up to kMaxImagePixels and sets libheif's side limit from
// it; a few bytes claiming a picture of that size would make libheif allocate its
// canvas, which is allowed by design (and tested in the unit tests) but would only make
// the fuzzer report its own memory limit (and a 2048-square canvas already takes
// seconds under the sanitizers). Lowering the codec's limit lowers libheif's side
// limit with it (to 1025).
constexpr int64_t kFuzzPixelLimit = int64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)SniffHeif(data, size);
  CImageStream input;
  if (!CImageStream::FromBytes(input, data, size)) return 0;
  CHeifCodec image;
  image.max_pixels = kFuzzPixelLimit;
  image.props.keep_metadata = 1;
  if (!image.Decode(input)) {
    if (image.props.error_text[0] == '\0') __builtin_trap();  // every failure carries its reason
    if (image.HasDib()) __builtin_trap();
    return 0;
  }
  const int64_t w = image.GetWidth(), h = image.GetHeight();
  if (!image.HasDib() || w <= 0 || h <= 0 || w * h > kFuzzPixelLimit) __builtin_trap();
  if (image.props.metadata == nullptr || image.props.metadata->orientation != 1) __builtin_trap();
  return 0;
}
