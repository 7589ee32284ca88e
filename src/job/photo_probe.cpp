#include "job/photo_probe.h"

#include "codecs/format_probe.h"
#include "codecs/format_table.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/photo_pipeline.h"

bool ProbePhotoSize(const std::string& path, int64_t* width, int64_t* height, int32_t* format, std::string* reason) {
  *width = *height = 0;
  if (*format < 0) {
    *format = SniffFormat(path);
    if (*format < 0) *format = FormatFromExtension(path);
  }
  if (*format < 0) {
    if (reason != nullptr) *reason = "not a picture format Velmarin reads";
    return false;
  }
  PhotoHead head;
  if (ProbePhotoFile(path, *format, &head, nullptr)) {
    UprightSize(head, width, height);
    return true;
  }
  // A head the probe refuses (or a file that cannot be opened): the decoder decides,
  // with its own reason when it refuses too.
  CRasterImage image(FORMAT_BMP);
  std::string why;
  if (LoadPhoto(image, path, *format, &why) == PhotoLoad::kUnreadable) {
    if (reason != nullptr) *reason = why;
    return false;
  }
  const bool turned = OrientationSwapsSides(PictureOrientation(*format, image));
  *width = turned ? image.GetHeight() : image.GetWidth();
  *height = turned ? image.GetWidth() : image.GetHeight();
  return true;
}
