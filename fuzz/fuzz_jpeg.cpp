// libFuzzer target for the JPEG decoder: decodes the input from a memory stream through
// the image object's dispatch and, when that succeeds, once more with DCT scaling to a
// quarter of the size, so the library's scaled inverse transforms and our row placement
// for every output size are exercised too. The scaled decode keeps the photo's
// metadata, so the colour profile's APP2 parts are put together as well.
//
// Inputs whose frame header claims more than kFuzzMaxPixels are passed over: a header
// of a few bytes can claim a picture of 200 megapixels, whose decode takes the same
// paths as a small one but seconds under the sanitizers, and such inputs would soon
// fill the corpus and the fuzzer's time. (Large pictures and the size limit are covered
// by the unit tests and the camera photos.)
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/jpeg_codec.h"
#include "image/raster_image.h"

namespace {

constexpr int64_t kFuzzMaxPixels = int64_t{1} << 22;

// True when some start-of-frame marker in the data claims more than kFuzzMaxPixels.
// A plain byte scan: it may also meet a marker-like pair inside other data, which
// only makes it pass over a few more inputs.
bool ClaimsHugeFrame(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 8 < size; ++i) {
    if (data[i] != 0xFF) continue;
    const uint8_t marker = data[i + 1];
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame) continue;
    const int64_t height = (data[i + 5] << 8) | data[i + 6];
    const int64_t width = (data[i + 7] << 8) | data[i + 8];
    if (width * height > kFuzzMaxPixels) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ClaimsHugeFrame(data, size)) return 0;
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return 0;
  CRasterImage image;
  if (!image.Decode(stream, FORMAT_JPG)) return 0;
  const int box_width = image.GetWidth() / 4;
  const int box_height = image.GetHeight() / 4;
  if (stream.Seek(0, SEEK_SET) != 0) return 0;
  CRasterImage scaled;
  scaled.props.keep_metadata = 1;
  DecodeJpegScaled(stream, scaled, box_width, box_height);
  return 0;
}
