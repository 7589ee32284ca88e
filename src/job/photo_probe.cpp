#include "job/photo_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/byte_order.h"
#include "codecs/format_table.h"
#include "codecs/photo_file.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/jpeg_head.h"
#include "job/photo_pipeline.h"

namespace {

// The stored size from the first bytes of a PNG (signature, then IHDR) or a BMP (file
// header, then the info header: OS/2's 12 bytes with 16-bit sides, or 40 and more with
// 32-bit ones, a negative height meaning top-down rows). False when the bytes hold no
// such header; the caller then decodes.
bool HeaderSize(int32_t format, const uint8_t* head, size_t size, int64_t* width, int64_t* height) {
  if (format == FORMAT_PNG) {
    if (size < 24 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    *width = byte_order::Be32(head + 16);
    *height = byte_order::Be32(head + 20);
    return true;
  }
  if (format == FORMAT_BMP) {
    if (size < 26 || head[0] != 'B' || head[1] != 'M') return false;
    const uint32_t info = byte_order::Get(head + 14, 4, false);
    if (info == 12) {
      *width = byte_order::Get(head + 18, 2, false);
      *height = byte_order::Get(head + 20, 2, false);
      return true;
    }
    if (info < 40) return false;
    *width = static_cast<int32_t>(byte_order::Get(head + 18, 4, false));
    *height = std::llabs(static_cast<int32_t>(byte_order::Get(head + 22, 4, false)));
    return true;
  }
  return false;
}

}  // namespace

bool ProbePhotoSize(const std::string& path, int64_t* width, int64_t* height, int32_t* format, std::string* reason) {
  *width = *height = 0;
  if (*format < 0) {
    *format = SniffFormat(path);
    if (*format < 0) *format = FormatFromExtension(path);
  }
  if (*format == FORMAT_JPG) {
    JpegHead head;
    if (ReadJpegHead(path, head) && ImageSizeAllowed(head.width, head.height)) {
      // Orientations 5 to 8 turn the picture a quarter: its upright size is swapped.
      const bool turned = OrientationSwapsSides(head.orientation);
      *width = turned ? head.height : head.width;
      *height = turned ? head.width : head.height;
      return true;
    }
  } else if (*format == FORMAT_PNG || *format == FORMAT_BMP) {
    if (FILE* file = OpenPhotoFile(path.c_str())) {
      uint8_t head[26] = {};
      const size_t got = std::fread(head, 1, sizeof head, file);
      std::fclose(file);
      if (HeaderSize(*format, head, got, width, height) && ImageSizeAllowed(*width, *height)) return true;
    }
  }
  // No header that says it plainly (or one that says something odd): the decoder decides,
  // with its own reason when it refuses.
  CRasterImage image(FORMAT_BMP);
  std::string why;
  if (*format < 0) {
    if (reason != nullptr) *reason = "not a picture format Velmarin reads";
    return false;
  }
  if (LoadPhoto(image, path, *format, &why) == PhotoLoad::kUnreadable) {
    if (reason != nullptr) *reason = why;
    *width = *height = 0;
    return false;
  }
  const bool turned = OrientationSwapsSides(PictureOrientation(*format, image));
  *width = turned ? image.GetHeight() : image.GetWidth();
  *height = turned ? image.GetWidth() : image.GetHeight();
  return true;
}
