// libFuzzer entry point for the GIF reader: decodes the first image from a memory
// stream through the image object's dispatch and, for a file with several, one of the
// later ones too (which may be composed onto those before it). A successful decode
// must deliver an indexed picture; the sanitizers watch every buffer on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/image_stream.h"
#include "image/raster_image.h"

namespace {

bool DecodeFrame(const uint8_t* data, size_t size, int32_t frame, int32_t* frame_count) {
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return false;
  CRasterImage image;
  image.props.frame_index = frame;
  if (!image.Decode(stream, FORMAT_GIF)) return false;
  const int bits = image.GetBitCount();
  if (!image.HasDib() || (bits != 1 && bits != 4 && bits != 8) || image.props.frame_index != frame) std::abort();
  *frame_count = image.props.frame_count;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t frames = 0;
  if (!DecodeFrame(data, size, 0, &frames) || frames < 2) return 0;
  // The last of the first eight images: far enough to reach composition chains.
  int32_t ignored = 0;
  DecodeFrame(data, size, frames < 8 ? frames - 1 : 7, &ignored);
  return 0;
}
