#include "job/process_photo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codecs/format_table.h"
#include "codecs/jpeg_codec.h"
#include "codecs/photo_file.h"
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/copy_sizes.h"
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

// One copy a photo gets: the settings it is made with, where it goes, and its place
// among the sized copies (-1: the one copy).
struct CopyToWrite {
  const BatchSettings* settings;
  const std::string* path;
  int sized;
};

// Shapes the decoded picture into one copy under `settings` and writes it to `path`;
// false with the reason.
bool MakeCopy(const BatchSettings& settings, const PhotoTask& task, CRasterImage& image, int orientation,
              int64_t width, int64_t height, const std::string& path, unsigned mode, const MadeFrom* made_from,
              int* record, std::string& error) {
  if (!ShapeCopy(settings, image, orientation, width, height, error)) return false;
  if (FormatTakesQuality(task.copy_format)) image.props.jpeg_quality = static_cast<uint8_t>(settings.quality);
  image.props.lossless = settings.lossless ? 1 : 0;
  // A photo below the input folder (--recursive, --files-from) has its folder mirrored.
  std::string sub = task.relative;
  FolderPart(sub);
  if (task.relative.find('/') != std::string::npos &&
      !MakeMirroredFolder(settings.outputDir, sub, "copies", &error)) {
    return false;
  }
  // A photo written in a format that keeps no transparency has it laid over white.
  const bool opaque_target = task.copy_format != task.format && !FormatKeepsTransparency(task.copy_format);
  if (opaque_target && !FlattenOntoWhite(image, task.copy_format == FORMAT_JPG)) {
    error = "cannot lay the transparency over white: out of memory";
    return false;
  }
  const PictureWrite written = WritePicture(image, task.copy_format, path, mode, made_from, record, error);
  if (written == PictureWrite::kEncodeFailed) error = "cannot write: " + error;
  return written == PictureWrite::kWritten;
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
  const MadeFrom thumbnail_from{stamp, ThumbnailShape(settings)};
  int copy_record = 0, thumbnail_record = 0;

  // The copies to write: the one copy, or one per size, each with the settings a batch of
  // that size alone runs with.
  const std::vector<BatchSettings> copy_settings = CopySettingsOf(settings);
  std::vector<CopyToWrite> copies;
  if (settings.sizes.empty()) {
    if (!task.copy_path.empty()) copies.push_back({&copy_settings.front(), &task.copy_path, -1});
  } else {
    for (size_t c = 0; c < task.sized.size() && c < copy_settings.size(); ++c) {
      if (!task.sized[c].path.empty()) copies.push_back({&copy_settings[c], &task.sized[c].path, static_cast<int>(c)});
    }
    outcome.sized_copied.assign(task.sized.size(), false);
  }

  if (!copies.empty()) {
    CRasterImage image(FORMAT_BMP);
    // Always read: the colour profile stays even when the rest is left out.
    image.props.keep_metadata = 1;
    // Nothing is saved for a photo that did not load: its output path stays as it was.
    image.props.stop = stop;
    // A JPEG that may be decoded shrunk has its head read first: its frame size (and,
    // for the size rule, its orientation) decide the DCT scale, which must serve the
    // largest copy. Every other photo is only decoded, and the turn always comes from
    // the decode itself.
    JpegHead head;
    ShrinkOnLoadPlan plan;
    if (task.format == FORMAT_JPG && FilterShrinksOnLoad(settings) && !ShrinkOnLoadSwitchedOff()) {
      ReadJpegHead(task.source, head);
      for (size_t c = 0; c < copies.size(); ++c) {
        const ShrinkOnLoadPlan one =
            PlanShrinkOnLoad(*copies[c].settings, head, task.thumb_path.empty() ? 0 : settings.thumbSize);
        if (c == 0 || one.denominator < plan.denominator) plan = one;
      }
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
    // The photo's whole upright size, whatever size it was decoded at.
    outcome.width = plan.width;
    outcome.height = plan.height;
    for (size_t c = 0; c < copies.size(); ++c) {
      const CopyToWrite& copy = copies[c];
      // Each copy but the last is shaped from a copy of the decoded picture; the last
      // takes the picture itself.
      std::unique_ptr<CRasterImage> own;
      if (c + 1 < copies.size()) own = std::make_unique<CRasterImage>(image, true, false, true);
      CRasterImage& picture = own ? *own : image;
      std::string error;
      if (own && !picture.HasDib()) {
        error = "cannot copy the picture: out of memory";
      } else {
        const MadeFrom made_from{stamp, CopyShape(*copy.settings, task.copy_format)};
        const bool written = MakeCopy(*copy.settings, task, picture, orientation, plan.width, plan.height,
                                      *copy.path, mode, stamped ? &made_from : nullptr, &copy_record, error);
        if (copy.sized < 0) {
          outcome.copied = written;
        } else {
          outcome.sized_copied[static_cast<size_t>(copy.sized)] = written;
        }
      }
      // Notes of the photo's record (a damaged EXIF block left out) go with its
      // outcome, each once however many copies carried it.
      if (picture.props.metadata) {
        for (const std::string& note : picture.props.metadata->notes) {
          if (std::find(outcome.task.notes.begin(), outcome.task.notes.end(), note) == outcome.task.notes.end()) {
            outcome.task.notes.push_back(note);
          }
        }
      }
      if (!error.empty() && copy.sized >= 0) error = task.sized[static_cast<size_t>(copy.sized)].size + ": " + error;
      AppendError(outcome.error, error);
    }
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
  outcome.stopped = CopiesWritten(outcome) == 0 && !outcome.thumbnailed && !outcome.error.empty() && StopRequested(stop);
  return outcome;
}
