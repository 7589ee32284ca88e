#include "job/process_photo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "codecs/format_table.h"
#include "codecs/jpeg_codec.h"
#include "codecs/photo_file.h"
#include "image/convolve.h"
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/flatten.h"
#include "job/jpeg_head.h"
#include "job/made_from.h"
#include "job/path_helpers.h"
#include "job/replacing_file.h"
#include "job/shrink_on_load.h"
#include "job/target_folders.h"
#include "job/target_size.h"
#include "job/thumbnail_maker.h"

const char* const kMessageDamaged = "photo is damaged: premature end of data";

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

// Decodes the photo, a JPEG at 1/denominator of its size by the library's DCT scaling
// when the plan asks for it (the rounding up of each side is the library's).
bool DecodePhoto(CRasterImage& image, const PhotoTask& task, const ShrinkOnLoadPlan& plan, const JpegHead& head) {
  if (plan.denominator <= 1) return image.LoadFile(task.source.c_str(), task.format);
  FILE* file = OpenPhotoFor(image, task.source.c_str());
  if (file == nullptr) return false;
  CImageStream stream(STREAM_FILE);
  stream.Attach(file);
  const bool ok = DecodeJpegScaled(stream, image, static_cast<int>(ShrunkSide(head.width, plan.denominator)),
                                   static_cast<int>(ShrunkSide(head.height, plan.denominator)));
  std::fclose(file);
  return ok;
}

// Decodes the photo (see DecodePhoto); false with the reason when it cannot be read or
// its data ends early (a cut file would otherwise give a copy with a grey or black lower
// part).
bool LoadPhoto(CRasterImage& image, const PhotoTask& task, const ShrinkOnLoadPlan& plan, const JpegHead& head,
               std::string& error) {
  errno = 0;
  if (!DecodePhoto(image, task, plan, head)) {
    if (image.props.error_text[0] != '\0') {
      error = std::string("cannot read: ") + FailureText(image.props);
    } else {
      error = std::string("cannot open: ") + std::strerror(errno);
    }
    return false;
  }
  if (image.props.truncated) {
    error = kMessageDamaged;
    return false;
  }
  return true;
}

// Scales the loaded picture to the batch's size rule (computed in 64 bits) for the
// photo's whole upright size width x height, which is the picture's own unless it was
// decoded shrunk. The rule applies to the picture as it will stand (turned upright by
// `orientation` after the scaling), so a box or a width means the upright one. A size
// beyond the pixel limit fails; the picture's own size leaves it as loaded.
bool ScalePhoto(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t width, int64_t height,
                std::string& error) {
  const bool turned = OrientationSwapsSides(orientation);
  PixelSize size = TargetSize(settings, width, height);
  if (turned) std::swap(size.width, size.height);
  if (size.width == image.GetWidth() && size.height == image.GetHeight()) return true;
  if (!ImageSizeAllowed(size.width, size.height)) {
    error = ImageTooLargeText(size.width, size.height);
    return false;
  }
  ResizeFilter filter = ResizeFilter::kArea;
  if (!FilterFromName(settings.filter, &filter)) {
    error = "unknown scaling filter: " + settings.filter;
    return false;
  }
  // --fast is nearest neighbour whatever the filter. ScaleWithFilter takes exactly
  // ScaleTo's call for the described methods, so their copies keep their bytes.
  const bool scaled = ScaleWithFilter(image, static_cast<int32_t>(size.width), static_cast<int32_t>(size.height),
                                      settings.fast != 0 ? ResizeFilter::kNearest : filter, settings.linear);
  if (!scaled) {
    error = std::string("cannot scale: ") + image.props.error_text;
    return false;
  }
  return true;
}

// Scales the picture and then turns it upright, where it is smaller (the batch mostly
// shrinks); the turn also sets the photo's record to Orientation 1, so the copy's tags
// and pixels agree and every viewer shows it upright.
bool ShapeCopy(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t width, int64_t height,
               std::string& error) {
  if (!ScalePhoto(settings, image, orientation, width, height, error)) return false;
  if (!TurnUpright(image, orientation)) {
    error = "cannot turn the picture upright";
    return false;
  }
  return true;
}

// Writes the scaled copy of a loaded picture, with the record of what it is made from
// when `made_from` is given (*record_failure gets RecordMadeFrom's result); false with
// the reason on failure.
bool WriteCopy(CRasterImage& image, int32_t format, const std::string& target, unsigned mode,
               const MadeFrom* made_from, int* record_failure, std::string& error) {
  CReplacingFile out(target, mode);
  if (out.file() == nullptr) {
    error = out.ErrorText();
    return false;
  }
  if (!image.Encode(out.file(), format)) {
    error = std::string("cannot write: ") + FailureText(image.props);
    return false;
  }
  *record_failure = RecordMadeFrom(out.file(), made_from);
  if (!out.Commit()) {
    error = out.ErrorText();
    return false;
  }
  return true;
}

}  // namespace

PhotoOutcome ProcessPhoto(const BatchSettings& settings, const PhotoTask& task, CThumbnailMaker& thumbnails,
                          const std::atomic<bool>* stop) {
  PhotoOutcome outcome;
  outcome.path = task.source;
  outcome.task = task;
  std::string name = task.source;
  FileNamePart(name);
  std::string folder = task.source;
  FolderPart(folder);
  const SizePair thumb_box{settings.thumbSize, settings.thumbSize};
  const unsigned mode = ResultMode(task.source);
  // A photo below the input folder (--recursive, --files-from) has its folder mirrored.
  const bool mirrored = task.relative.find('/') != std::string::npos;
  std::string sub = task.relative;
  FolderPart(sub);

  std::unique_ptr<DeviceBitmap> thumbnail;
  std::string thumbnail_reason;
  bool thumbnail_tried = false;

  // The photo as it is before it is read: a change while it is being read leaves a
  // record that no longer matches it, so a later --skip-existing run writes again.
  PhotoStamp stamp;
  const bool stamped = StampPhoto(task.source, stamp);
  const MadeFrom copy_from{stamp, CopyShape(settings, task.copy_format)};
  const MadeFrom thumbnail_from{stamp, ThumbnailShape(settings)};
  int copy_record = 0, thumbnail_record = 0;

  if (!task.copy_path.empty()) {
    CRasterImage image(FORMAT_BMP);
    // Always read: the colour profile stays even when the rest is left out.
    image.props.keep_metadata = 1;
    // Nothing is saved for a photo that did not load: its output path stays as it was.
    image.props.stop = stop;
    // Read once, before the decode: the head's frame size decides whether a JPEG is
    // decoded shrunk, and its orientation turns both the thumbnail and the copy upright.
    JpegHead head;
    if (task.format == FORMAT_JPG) ReadJpegHead(task.source, head);
    ShrinkOnLoadPlan plan;
    if (task.format == FORMAT_JPG && !ShrinkOnLoadSwitchedOff()) {
      plan = PlanShrinkOnLoad(settings, head, task.thumb_path.empty() ? 0 : settings.thumbSize);
    }
    if (!LoadPhoto(image, task, plan, head, outcome.error)) {
      outcome.stopped = StopRequested(stop);
      return outcome;
    }
    const int orientation = OrientationToTurn(task.format, image, head);
    const bool turned = OrientationSwapsSides(orientation);
    if (plan.denominator > 1 && (image.GetWidth() != ShrunkSide(head.width, plan.denominator) ||
                                 image.GetHeight() != ShrunkSide(head.height, plan.denominator))) {
      // The file changed between its head and its decode: decoded whole, as it is now.
      plan = ShrinkOnLoadPlan{};
      if (!LoadPhoto(image, task, plan, head, outcome.error)) {
        outcome.stopped = StopRequested(stop);
        return outcome;
      }
    }
    if (plan.denominator <= 1) {
      plan.width = turned ? image.GetHeight() : image.GetWidth();
      plan.height = turned ? image.GetWidth() : image.GetHeight();
    }
    if (!settings.keepMetadata && image.props.metadata) image.props.metadata->StripPersonal();
    if (!task.thumb_path.empty()) {
      // The thumbnail comes from the picture just decoded (whole, or shrunk no further
      // than its thumbnail allows), before the scaling replaces it, so the photo is
      // decoded only once.
      thumbnail = thumbnails.GetShellThumbnail(folder, name, thumb_box, kThumbnailDepth, &image, &thumbnail_reason,
                                               orientation);
      thumbnail_tried = true;
    }
    std::string error;
    // The photo's whole upright size, whatever size it was decoded at.
    outcome.width = plan.width;
    outcome.height = plan.height;
    if (ShapeCopy(settings, image, orientation, plan.width, plan.height, error)) {
      if (FormatTakesQuality(task.copy_format)) image.props.jpeg_quality = static_cast<uint8_t>(settings.quality);
      image.props.lossless = settings.lossless ? 1 : 0;
      // A photo written in a format that keeps no transparency has it laid over white.
      const bool opaque_target = task.copy_format != task.format && !FormatKeepsTransparency(task.copy_format);
      if (!mirrored || MakeMirroredFolder(settings.outputDir, sub, "copies", &error)) {
        if (opaque_target && !FlattenOntoWhite(image, task.copy_format == FORMAT_JPG)) {
          error = "cannot lay the transparency over white: out of memory";
        } else {
          outcome.copied = WriteCopy(image, task.copy_format, task.copy_path, mode, stamped ? &copy_from : nullptr,
                                     &copy_record, error);
        }
      }
      // Notes of the photo's record (a damaged EXIF block left out) go with its outcome.
      if (image.props.metadata) {
        outcome.task.notes.insert(outcome.task.notes.end(), image.props.metadata->notes.begin(),
                                  image.props.metadata->notes.end());
      }
    }
    AppendError(outcome.error, error);
  }

  if (!task.thumb_path.empty()) {
    if (!thumbnail_tried) {
      thumbnail = thumbnails.GetShellThumbnail(folder, name, thumb_box, kThumbnailDepth, nullptr, &thumbnail_reason);
    }
    if (thumbnail != nullptr) {
      std::string reason;
      outcome.thumbnailed = (!mirrored || MakeMirroredFolder(settings.thumbDir, sub, "thumbnails", &reason)) &&
                            SaveThumbnail(thumbnail.get(), task.thumb_path, &reason, mode,
                                          stamped ? &thumbnail_from : nullptr, &thumbnail_record);
      if (!outcome.thumbnailed) AppendError(outcome.error, "thumbnail: " + reason);
    } else {
      AppendError(outcome.error, thumbnail_reason.empty() ? "no thumbnail" : thumbnail_reason);
    }
  }
  // Said once per photo, and only where it matters: the next --skip-existing run.
  if (settings.skipExisting && (copy_record != 0 || thumbnail_record != 0)) {
    outcome.task.notes.push_back(NoRecordNote(copy_record != 0 ? copy_record : thumbnail_record));
  }
  // Only a photo of which nothing was written counts as not processed: one whose copy
  // was written before its thumbnail was stopped is reported, with the reason.
  outcome.stopped = !outcome.copied && !outcome.thumbnailed && !outcome.error.empty() && StopRequested(stop);
  return outcome;
}
