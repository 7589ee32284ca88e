#include "job/process_photo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/jpeg_head.h"
#include "job/path_helpers.h"
#include "job/replacing_file.h"
#include "job/thumbnail_maker.h"

const char* const kMessageDamaged = "photo is damaged: premature end of data";

std::string TooLargeText(int64_t width, int64_t height) {
  return "image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

namespace {

// The colour depth recommended to the thumbnail extractor.
constexpr int kThumbnailDepth = 16;

void AppendError(std::string& error, const std::string& more) {
  if (more.empty()) return;
  if (!error.empty()) error += "; ";
  error += more;
}

// The permission bits the photo's copy and thumbnail get: the source's read and write
// bits (never execute), so a private photo gives private copies. The umask applies on
// top when the file is written.
unsigned ResultMode(const std::string& source) {
  struct stat info;
  if (::stat(source.c_str(), &info) != 0) return kNewFileMode;
  return static_cast<unsigned>(info.st_mode) & kNewFileMode;
}

// True when the decoder ran out of data before the picture was complete. Codecs that
// cannot tell leave no mark.
template <typename Props>
bool DataEndedEarly(const Props& props) {
  if constexpr (requires { props.truncated; }) {
    return props.truncated;
  } else {
    return false;
  }
}

// Decodes the photo; false with the reason when it cannot be read or its data ends
// early (a cut file would otherwise give a copy with a grey or black lower part).
bool LoadPhoto(CRasterImage& image, const PhotoWork& work, std::string& error) {
  errno = 0;
  if (!image.LoadFile(work.source.c_str(), work.format)) {
    if (image.props.error_text[0] != '\0') {
      error = std::string("cannot read: ") + image.props.error_text;
    } else {
      error = std::string("cannot open: ") + std::strerror(errno);
    }
    return false;
  }
  if (DataEndedEarly(image.props)) {
    error = kMessageDamaged;
    return false;
  }
  return true;
}

// Scales the loaded picture by the batch's percentage, computed in 64 bits. A side that
// comes out 0 keeps the picture as loaded; a size beyond the pixel limit fails.
bool ScalePhoto(const BatchSettings& settings, CRasterImage& image, std::string& error) {
  const int64_t width = int64_t{image.GetWidth()} * settings.percent / 100;
  const int64_t height = int64_t{image.GetHeight()} * settings.percent / 100;
  if (width <= 0 || height <= 0) return true;
  if (!ImageSizeAllowed(width, height)) {
    error = TooLargeText(width, height);
    return false;
  }
  if (!image.ScaleTo(static_cast<int32_t>(width), static_cast<int32_t>(height), settings.fast != 0 ? 1 : 0)) {
    error = std::string("cannot scale: ") + image.props.error_text;
    return false;
  }
  return true;
}

// Writes the scaled copy of a loaded picture; false with the reason on failure.
bool WriteCopy(CRasterImage& image, int32_t format, const std::string& target, unsigned mode, std::string& error) {
  CReplacingFile out(target, mode);
  if (out.file() == nullptr) {
    error = out.ErrorText();
    return false;
  }
  if (!image.Encode(out.file(), format)) {
    error = std::string("cannot write: ") + image.props.error_text;
    return false;
  }
  if (!out.Commit()) {
    error = out.ErrorText();
    return false;
  }
  return true;
}

}  // namespace

PhotoOutcome ProcessPhoto(const BatchSettings& settings, const PhotoWork& work, CThumbnailMaker& thumbnails) {
  PhotoOutcome outcome;
  outcome.path = work.source;
  if (work.format < 0) {
    outcome.skipped = true;
    return outcome;
  }
  std::string name = work.source;
  FileNamePart(name);
  std::string folder = work.source;
  FolderPart(folder);
  const SizePair thumb_box{settings.thumbSize, settings.thumbSize};
  const unsigned mode = ResultMode(work.source);

  std::unique_ptr<DeviceBitmap> thumbnail;
  std::string thumbnail_reason;
  bool thumbnail_tried = false;

  if (!work.copy_path.empty()) {
    CRasterImage image(FORMAT_BMP);
    // Nothing is saved for a photo that did not load: its output path stays as it was.
    if (!LoadPhoto(image, work, outcome.error)) return outcome;
    // Read once: the orientation turns both the thumbnail and the copy upright.
    JpegHead head;
    if (work.format == FORMAT_JPG) ReadJpegHead(work.source, head);
    if (!work.thumb_path.empty()) {
      // The thumbnail comes from the full picture just decoded, before the scaling
      // replaces it, so the photo is decoded only once.
      thumbnail = thumbnails.GetShellThumbnail(folder, name, thumb_box, kThumbnailDepth, &image, &thumbnail_reason,
                                               head.orientation);
      thumbnail_tried = true;
    }
    std::string error;
    if (ScalePhoto(settings, image, error)) {
      // Turned after the scaling, where the picture is smaller (the batch mostly shrinks).
      // Our JPEG writer keeps no EXIF block, so a copy left as stored would show a
      // camera's portrait lying on its side.
      TurnUpright(image, head.orientation);
      if (work.copy_format == FORMAT_JPG) image.props.jpeg_quality = static_cast<uint8_t>(settings.quality);
      outcome.copied = WriteCopy(image, work.copy_format, work.copy_path, mode, error);
    }
    AppendError(outcome.error, error);
  }

  if (!work.thumb_path.empty()) {
    if (!thumbnail_tried) {
      thumbnail = thumbnails.GetShellThumbnail(folder, name, thumb_box, kThumbnailDepth, nullptr, &thumbnail_reason);
    }
    if (thumbnail != nullptr) {
      std::string reason;
      outcome.thumbnailed = SaveThumbnail(thumbnail.get(), work.thumb_path, &reason, mode);
      if (!outcome.thumbnailed) AppendError(outcome.error, "thumbnail: " + reason);
    } else {
      AppendError(outcome.error, thumbnail_reason.empty() ? "no thumbnail" : thumbnail_reason);
    }
  }
  return outcome;
}
