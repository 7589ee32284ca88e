// libFuzzer entry point for the icon reader: decodes the first entry of the input and,
// when the directory names more, its last one (entries are read by offset, so the
// last one is as likely as any to point somewhere odd), then writes each decoded
// picture back out as an icon to exercise the mask builder.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_order.h"
#include "image/image_stream.h"
#include "image/raster_image.h"

namespace {

// PNG-compressed entries go to the PNG codec, which accepts pictures up to
// kMaxImagePixels and lets libpng reserve row buffers for the full width before any
// image data arrives. A 100-byte icon can thus ask for gigabytes; that is allowed by
// design, but here it would only make the fuzzer report its own memory limit, so such
// entries are passed over.
constexpr uint64_t kFuzzPixelLimit = uint64_t{1} << 22;

uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

bool HugePngEntry(const uint8_t* data, size_t size, int32_t frame) {
  const uint64_t entry = 6 + 16 * static_cast<uint64_t>(frame);
  if (entry + 16 > size) return false;
  const uint64_t offset = byte_order::Le32(data + entry + 12);
  if (offset + 24 > size || data[offset] != 0x89 || data[offset + 1] != 'P') return false;
  return uint64_t{Be32(data + offset + 16)} * Be32(data + offset + 20) > kFuzzPixelLimit;
}

int32_t DecodeAndWrite(const uint8_t* data, size_t size, int32_t frame) {
  if (HugePngEntry(data, size, frame)) return 0;
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return 0;
  CRasterImage image;
  image.props.frame_index = frame;
  if (!image.Decode(stream, FORMAT_ICO)) return 0;
  CImageStream out;
  image.Encode(out, FORMAT_ICO);
  return image.props.frame_count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t count = DecodeAndWrite(data, size, 0);
  if (count > 1) DecodeAndWrite(data, size, count - 1);
  return 0;
}
