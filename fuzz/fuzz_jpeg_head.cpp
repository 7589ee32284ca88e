// libFuzzer entry point for the reading of a JPEG file's head (frame size and EXIF
// orientation) that the thumbnail maker and the resize job do before decoding: the
// marker walk over a file, and the EXIF directory reader over the raw input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "job/jpeg_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file != nullptr) {
    JpegHead head;
    ReadJpegHead(file, head);
    std::fclose(file);
    if (head.orientation < 1 || head.orientation > 8 || head.width < 0 || head.height < 0) std::abort();
  }
  const int orientation = ExifOrientation(data, size);
  if (orientation < 1 || orientation > 8) std::abort();
  return 0;
}
