#include "job/photo_pipeline.h"

#include <cstdio>
#include <utility>

#include "codecs/format_table.h"
#include "codecs/photo_file.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/made_from.h"
#include "job/replacing_file.h"
#include "job/target_size.h"
#include "job/turn_upright.h"

std::string LoadFailureReason(const CRasterImage& image, const std::string& path) {
  if (image.props.error_text[0] != '\0') return FailureText(image.props);
  // No codec text: either the file does not open, or its codec refused it silently.
  std::string why;
  if (FILE* file = OpenPhotoFile(path.c_str(), &why)) {
    std::fclose(file);
    return "not a readable image of this format";
  }
  return "cannot open: " + why;
}

PhotoLoad LoadPhoto(CRasterImage& image, const std::string& path, int32_t format, std::string* reason) {
  // Always read: the colour profile and the orientation come with it, and a caller that
  // leaves the rest out strips it afterwards.
  image.props.keep_metadata = 1;
  if (!image.LoadFile(path.c_str(), format)) {
    if (reason != nullptr) *reason = LoadFailureReason(image, path);
    return PhotoLoad::kUnreadable;
  }
  // A cut file decodes with a grey or black lower part, which is no picture of the photo.
  if (image.props.truncated) {
    if (reason != nullptr) *reason = image.props.error_detail;
    return PhotoLoad::kDamaged;
  }
  return PhotoLoad::kLoaded;
}

int PictureOrientation(int32_t format, const CRasterImage& picture) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  if (entry == nullptr || entry->turn == TurnSource::kNone || !picture.props.metadata) return 1;
  return picture.props.metadata->orientation;
}

bool ScalePicture(CRasterImage& image, int64_t width, int64_t height, ResizeFilter filter, bool fast, bool linear,
                  std::string& error) {
  if (!ImageSizeAllowed(width, height)) {
    error = ImageTooLargeText(width, height);
    return false;
  }
  // --fast is nearest neighbour whatever the filter. ScaleWithFilter takes exactly
  // ScaleTo's call for the described methods, so their copies keep their bytes.
  if (!ScaleWithFilter(image, static_cast<int32_t>(width), static_cast<int32_t>(height),
                       fast ? ResizeFilter::kNearest : filter, linear)) {
    error = std::string("cannot scale: ") + image.props.error_text;
    return false;
  }
  return true;
}

void SetJpegEncoding(const BatchSettings& settings, CRasterImage& image) {
  switch (settings.jpegSubsampling) {
    case 444: image.props.jpeg_subsampling = 1; break;
    case 422: image.props.jpeg_subsampling = 2; break;
    case 420: image.props.jpeg_subsampling = 3; break;
    default: image.props.jpeg_subsampling = 0; break;
  }
  image.props.jpeg_progressive = settings.jpegProgressive ? 1 : 0;
  image.props.jpeg_optimize = settings.jpegOptimize ? 1 : 0;
}

bool TurnPicture(CRasterImage& image, int orientation, std::string& error) {
  if (TurnUprightOnePass(image, orientation)) return true;
  error = "cannot turn the picture upright";
  return false;
}

bool ShapeCopy(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t width, int64_t height,
               std::string& error) {
  const PixelSize size = TargetSize(settings, width, height);
  return ShapeCopyTo(settings, image, orientation, size.width, size.height, error);
}

bool ShapeCopyTo(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t upright_width,
                 int64_t upright_height, std::string& error) {
  PixelSize size{upright_width, upright_height};
  // The rule means the upright picture; the scaling works on it as stored.
  if (OrientationSwapsSides(orientation)) std::swap(size.width, size.height);
  if (size.width != image.GetWidth() || size.height != image.GetHeight()) {
    ResizeFilter filter = ResizeFilter::kArea;
    if (!FilterFromName(settings.filter, &filter)) {
      error = "unknown scaling filter: " + settings.filter;
      return false;
    }
    if (!ScalePicture(image, size.width, size.height, filter, settings.fast != 0, settings.linear, error)) return false;
  }
  return TurnPicture(image, orientation, error);
}

namespace {

// Writes through a replacing file whatever `write` puts into it: the encoder's output or
// bytes encoded before.
template <typename Write>
PictureWrite WriteThrough(const std::string& target, unsigned mode, const MadeFrom* made_from, int* record_failure,
                          std::string& error, const struct timespec* times, Write write) {
  CReplacingFile out(target, mode);
  if (times != nullptr) out.SetTimes(times);
  if (out.file() == nullptr) {
    error = out.ErrorText();
    return PictureWrite::kFileFailed;
  }
  if (const PictureWrite written = write(out.file()); written != PictureWrite::kWritten) return written;
  const int recorded = RecordMadeFrom(out.file(), made_from);
  if (record_failure != nullptr) *record_failure = recorded;
  if (!out.Commit()) {
    error = out.ErrorText();
    return PictureWrite::kFileFailed;
  }
  return PictureWrite::kWritten;
}

}  // namespace

PictureWrite WritePicture(CRasterImage& image, int32_t format, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          const struct timespec* times) {
  return WriteThrough(target, mode, made_from, record_failure, error, times, [&](FILE* file) {
    if (image.Encode(file, format)) return PictureWrite::kWritten;
    error = FailureText(image.props);
    return PictureWrite::kEncodeFailed;
  });
}

PictureWrite WriteEncoded(const std::vector<uint8_t>& bytes, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          const struct timespec* times) {
  return WriteThrough(target, mode, made_from, record_failure, error, times, [&](FILE* file) {
    // A short write leaves the stream's error set, which the commit reports with the
    // system's reason.
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    return PictureWrite::kWritten;
  });
}
