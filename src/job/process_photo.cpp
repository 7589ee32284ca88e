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
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/flatten.h"
#include "job/jpeg_head.h"
#include "job/made_from.h"
#include "job/photo_pipeline.h"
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

// Decodes the photo (a JPEG at 1/denominator of its size by the library's DCT scaling
// when the plan asks for it; the rounding up of each side is the library's); false with
// the reason when it cannot be read or its data ends early (a cut file would otherwise
// give a copy with a grey or black lower part).
bool DecodePhoto(CRasterImage& image, const PhotoTask& task, const ShrinkOnLoadPlan& plan, const JpegHead& head,
                 std::string& error) {
  if (plan.denominator <= 1) {
    const PhotoLoad load = LoadPhoto(image, task.source, task.format, &error);
    if (load == PhotoLoad::kLoaded) return true;
    error = load == PhotoLoad::kDamaged ? std::string(kMessageDamaged) : "cannot read: " + error;
    return false;
  }
  image.props.keep_metadata = 1;
  FILE* file = OpenPhotoFor(image, task.source.c_str());
  bool ok = false;
  if (file != nullptr) {
    CImageStream stream(STREAM_FILE);
    stream.Attach(file);
    ok = DecodeJpegScaled(stream, image, static_cast<int>(ShrunkSide(head.width, plan.denominator)),
                          static_cast<int>(ShrunkSide(head.height, plan.denominator)));
    std::fclose(file);
  }
  if (!ok) {
    error = "cannot read: " + LoadFailureReason(image, task.source);
    return false;
  }
  if (image.props.truncated) {
    error = kMessageDamaged;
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
    // A JPEG that may be decoded shrunk has its head read first: its frame size (and,
    // for the size rule, its orientation) decide the DCT scale. Every other photo is
    // only decoded, and the turn always comes from the decode itself.
    JpegHead head;
    ShrinkOnLoadPlan plan;
    if (task.format == FORMAT_JPG && FilterShrinksOnLoad(settings) && !ShrinkOnLoadSwitchedOff()) {
      ReadJpegHead(task.source, head);
      plan = PlanShrinkOnLoad(settings, head, task.thumb_path.empty() ? 0 : settings.thumbSize);
    }
    if (!DecodePhoto(image, task, plan, head, outcome.error)) {
      outcome.stopped = StopRequested(stop);
      return outcome;
    }
    const int orientation = PictureOrientation(task.format, image);
    const bool turned = OrientationSwapsSides(orientation);
    if (plan.denominator > 1 &&
        (image.GetWidth() != ShrunkSide(head.width, plan.denominator) ||
         image.GetHeight() != ShrunkSide(head.height, plan.denominator) || orientation != head.orientation)) {
      // The file changed between its head and its decode: decoded whole, as it is now.
      plan = ShrinkOnLoadPlan{};
      if (!DecodePhoto(image, task, plan, head, outcome.error)) {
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
          const PictureWrite written = WritePicture(image, task.copy_format, task.copy_path, mode,
                                                    stamped ? &copy_from : nullptr, &copy_record, error);
          if (written == PictureWrite::kEncodeFailed) error = "cannot write: " + error;
          outcome.copied = written == PictureWrite::kWritten;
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
