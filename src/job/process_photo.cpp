#include "job/process_photo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codecs/format_probe.h"
#include "codecs/format_table.h"
#include "codecs/jpeg_codec.h"
#include "codecs/metadata_location.h"
#include "codecs/photo_file.h"
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/copy_sizes.h"
#include "job/fit_bytes.h"
#include "job/flatten.h"
#include "job/made_from.h"
#include "job/photo_dates.h"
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

// The reason a photo failed to load, as the outcome says it: the damaged-photo message,
// or "cannot read: " and the loader's reason.
std::string LoadErrorText(PhotoLoad load, const std::string& reason) {
  return load == PhotoLoad::kDamaged ? std::string(kMessageDamaged) : "cannot read: " + reason;
}

// Decodes the photo (a JPEG or still WebP at 1/denominator of its size by its library's
// scaling when the plan asks for it, each side rounded up: DecodeShrunk); false with
// the reason when it cannot be read or its data ends early (a cut file would otherwise
// give a copy with a grey or black lower part).
bool DecodePhoto(CRasterImage& image, const PhotoTask& task, const ShrinkOnLoadPlan& plan, std::string& error) {
  if (plan.denominator <= 1) {
    const PhotoLoad load = LoadPhoto(image, task.source, task.format, &error);
    if (load == PhotoLoad::kLoaded) return true;
    error = LoadErrorText(load, error);
    return false;
  }
  image.props.keep_metadata = 1;
  FILE* file = OpenPhotoFor(image, task.source.c_str());
  bool ok = false;
  if (file != nullptr) {
    CImageStream stream(STREAM_FILE);
    stream.Attach(file);
    ok = DecodeShrunk(stream, image, plan);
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

// One copy's result in the outcome: written or not (the one copy, or its size among
// several), and the reason of its failure, named by its size among several.
void RecordCopy(const PhotoTask& task, const CopyToWrite& copy, bool written, std::string error, PhotoOutcome& outcome) {
  if (copy.sized < 0) {
    outcome.copied = written;
  } else {
    outcome.sized_copied[static_cast<size_t>(copy.sized)] = written;
    if (!error.empty()) error = task.sized[static_cast<size_t>(copy.sized)].size + ": " + error;
  }
  AppendError(outcome.error, error);
}

// The encoder's choices a copy under `settings` is written with: quality, lossless,
// the JPEG sampling, progression and tables.
void SetCopyEncoding(const BatchSettings& settings, const PhotoTask& task, CRasterImage& image) {
  if (FormatTakesQuality(task.copy_format)) image.props.jpeg_quality = static_cast<uint8_t>(settings.quality);
  image.props.lossless = settings.lossless ? 1 : 0;
  SetJpegEncoding(settings, image);
}

// A photo below the input folder (--recursive, --files-from) has its folder mirrored
// in the output folder; false with the reason when it cannot be made.
bool MirrorCopyFolder(const BatchSettings& settings, const PhotoTask& task, std::string& error) {
  std::string sub = task.relative;
  FolderPart(sub);
  return task.relative.find('/') == std::string::npos || MakeMirroredFolder(settings.outputDir, sub, "copies", &error);
}

// Shapes a picture into a copy of the upright size width x height (at `percent` of it,
// each side rounded down, at least 1) under `settings`: scaled, turned, with the
// encoder's settings, and laid over white for a format that keeps no transparency.
bool PrepareCopy(const BatchSettings& settings, const PhotoTask& task, CRasterImage& image, int orientation,
                 int64_t width, int64_t height, int percent, std::string& error) {
  if (percent >= 100) {
    if (!ShapeCopy(settings, image, orientation, width, height, error)) return false;
  } else {
    const PixelSize size = TargetSize(settings, width, height);
    if (!ShapeCopyTo(settings, image, orientation, std::max<int64_t>(1, size.width * percent / 100),
                     std::max<int64_t>(1, size.height * percent / 100), error)) {
      return false;
    }
  }
  SetCopyEncoding(settings, task, image);
  // A photo written in a format that keeps no transparency has it laid over white.
  const bool opaque_target = task.copy_format != task.format && !FormatKeepsTransparency(task.copy_format);
  if (opaque_target && !FlattenOntoWhite(image, task.copy_format == FORMAT_JPG)) {
    error = "cannot lay the transparency over white: out of memory";
    return false;
  }
  return true;
}

// True when --max-bytes reaches copies in `format`: the lossy formats, WebP only when it
// is not written losslessly.
bool FitsByQuality(const BatchSettings& settings, int32_t format) {
  return settings.maxBytes > 0 && FormatTakesQuality(format) && !(settings.lossless && format == FORMAT_WEBP);
}

// The copy of `image` (shaped at 100 %) fitted into settings.maxBytes: the highest
// quality that fits, else, with maxBytesShrink, the picture made from `decoded` 10 %
// smaller at a time until it fits at some quality (with a note). False with the reason,
// naming the smallest file reached, when none fits.
bool FitCopy(const BatchSettings& settings, const PhotoTask& task, CRasterImage& image, const CRasterImage* decoded,
             int orientation, int64_t width, int64_t height, FitResult& fit, std::vector<std::string>& notes,
             int32_t& encodes, std::string& error) {
  const std::string limit = ByteCountText(settings.maxBytes);
  fit = FitQuality(image, task.copy_format, settings.quality, settings.maxBytes);
  encodes += fit.encodes;
  int percent = 100;
  while (!fit.fitted && fit.error.empty() && settings.maxBytesShrink && decoded != nullptr && percent > 10) {
    percent -= 10;
    CRasterImage smaller(*decoded, true, false, true);
    if (!smaller.HasDib()) {
      error = "cannot copy the picture: out of memory";
      return false;
    }
    if (!PrepareCopy(settings, task, smaller, orientation, width, height, percent, error)) return false;
    // Quality 1 first: a size at which even it does not fit needs no search.
    FitResult lowest = FitQuality(smaller, task.copy_format, 1, settings.maxBytes);
    encodes += lowest.encodes;
    if (!lowest.error.empty()) {
      fit.error = lowest.error;
      break;
    }
    fit.smallest = std::min(fit.smallest, lowest.smallest);
    if (!lowest.fitted) continue;
    const int64_t smallest = fit.smallest;
    fit = settings.quality > 1 ? FitQuality(smaller, task.copy_format, settings.quality, settings.maxBytes) : lowest;
    if (settings.quality > 1) encodes += fit.encodes;
    fit.smallest = smallest;
    notes.push_back("copy made " + std::to_string(100 - percent) + " % smaller (" +
                    std::to_string(smaller.GetWidth()) + " x " + std::to_string(smaller.GetHeight()) +
                    ") to fit in " + limit + " bytes");
    image.AdoptFrom(smaller);
  }
  if (!fit.error.empty()) {
    error = "cannot write: " + fit.error;
    return false;
  }
  if (!fit.fitted) {
    error = "does not fit in " + limit + " bytes: the smallest file reached is " + std::to_string(fit.smallest) +
            " bytes (quality 1" + (percent < 100 ? ", " + std::to_string(percent) + " % of its size" : std::string()) +
            ")";
    return false;
  }
  return true;
}

// Notes of the photo's record (a damaged EXIF block left out) go with its outcome, each
// once however many copies carried it.
void AddRecordNotes(const PhotoMetadata& record, PhotoOutcome& outcome) {
  for (const std::string& note : record.notes) {
    if (std::find(outcome.task.notes.begin(), outcome.task.notes.end(), note) == outcome.task.notes.end()) {
      outcome.task.notes.push_back(note);
    }
  }
}

// Shapes the decoded picture into one copy under `settings` and writes it to `path`;
// false with the reason. `decoded`, when given, is the decoded picture kept unshaped for
// a copy that must shrink to fit --max-bytes.
bool MakeCopy(const BatchSettings& settings, const PhotoTask& task, CRasterImage& image, const CRasterImage* decoded,
              int orientation, int64_t width, int64_t height, const std::string& path, unsigned mode,
              const MadeFrom* made_from, int* record, TargetTimes* times, PhotoOutcome& outcome,
              std::string& error) {
  if (!PrepareCopy(settings, task, image, orientation, width, height, 100, error)) return false;
  if (!MirrorCopyFolder(settings, task, error)) return false;
  if (FitsByQuality(settings, task.copy_format)) {
    FitResult fit;
    const bool fitted =
        FitCopy(settings, task, image, decoded, orientation, width, height, fit, outcome.task.notes, outcome.fit_encodes, error);
    ++outcome.fitted_copies;
    if (!fitted) return false;
    return WriteEncoded(fit.bytes, path, mode, made_from, record, error, times) == PictureWrite::kWritten;
  }
  const PictureWrite written = WritePicture(image, task.copy_format, path, mode, made_from, record, error, times);
  if (written == PictureWrite::kEncodeFailed) error = "cannot write: " + error;
  return written == PictureWrite::kWritten;
}

// --copy-unchanged, as far as the settings and the photo's file decide it before its
// size and turn are known: its one copy in its own format, its record left as it is
// (no --strip, no --strip-location) and its file within any --max-bytes limit.
bool MayCopyUnchanged(const BatchSettings& settings, const PhotoTask& task) {
  if (!settings.copyUnchanged || !settings.noEnlarge || !settings.sizes.empty() || task.copy_path.empty()) return false;
  if (task.copy_format != task.format || !settings.keepMetadata || settings.stripLocation) return false;
  if (settings.maxBytes > 0) {
    struct stat info;
    if (::stat(task.source.c_str(), &info) != 0 || info.st_size > settings.maxBytes) return false;
  }
  return true;
}

// True when the copy of a photo of upright size width x height that needs the turn
// `orientation` would be the photo itself: no turn, and the size rule gives its size.
bool CopyIsUnchanged(const BatchSettings& settings, int orientation, int64_t width, int64_t height) {
  return orientation == 1 && width > 0 && height > 0 && TargetSize(settings, width, height) == PixelSize{width, height};
}

// Writes the photo's own bytes as its copy, through a replacing file and with its record
// as every copy is written; false with the reason.
bool CopyPhotoBytes(const BatchSettings& settings, const PhotoTask& task, unsigned mode, const MadeFrom* made_from,
                    int* record, TargetTimes* times, std::string& error) {
  if (!MirrorCopyFolder(settings, task, error)) return false;
  std::vector<uint8_t> bytes;
  // Opened as every photo is: without waiting on it, and only as a regular file (a pipe
  // put in its place since it was planned must not hang the worker).
  std::string why;
  FILE* file = OpenPhotoFile(task.source.c_str(), &why);
  bool read = file != nullptr;
  if (read) {
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    read = std::ferror(file) == 0;
    if (!read) why = std::strerror(errno);
    std::fclose(file);
  }
  if (!read) {
    error = "cannot read: " + why;
    return false;
  }
  return WriteEncoded(bytes, task.copy_path, mode, made_from, record, error, times) == PictureWrite::kWritten;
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
  // The times the targets get (--keep-dates, --date-from-exif), once the photo is read.
  TargetTimes times;
  std::string date_note;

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

  if (settings.maxBytes > 0 && !copies.empty() && !FitsByQuality(settings, task.copy_format)) {
    outcome.task.notes.push_back(std::string("--max-bytes does not reach a ") + FindImageFormat(task.copy_format)->label +
                                 (settings.lossless && task.copy_format == FORMAT_WEBP ? " lossless" : "") +
                                 " copy: written without a limit");
  }
  // --copy-unchanged: the photo's head says whether its copy would be the photo itself.
  // Then it is read whole or not at all (no shrunk decode, no rows): decoded for its
  // thumbnail or its EXIF date, else not decoded, a head the probe refuses going the
  // decoder's way and failing with its reason.
  bool copy_unchanged = false;
  PhotoHead probed;
  int64_t probed_width = 0, probed_height = 0;
  if (!copies.empty() && MayCopyUnchanged(settings, task) && ProbePhotoFile(task.source, task.format, &probed, nullptr)) {
    UprightSize(probed, &probed_width, &probed_height);
    copy_unchanged = CopyIsUnchanged(settings, probed.orientation, probed_width, probed_height);
  }
  const bool undecoded = copy_unchanged && task.thumb_path.empty() && !settings.dateFromExif;
  if (!copies.empty()) {
    CRasterImage image(FORMAT_BMP);
    // Always read: the colour profile stays even when the rest is left out.
    image.props.keep_metadata = 1;
    // Nothing is saved for a photo that did not load: its output path stays as it was.
    image.props.stop = stop;
    // A JPEG or still WebP that may be decoded shrunk has its head read first: its size
    // (and, for the size rule, its orientation) decide the scale, which must serve the
    // largest copy. Every other photo is only decoded, and the turn always comes from
    // the decode itself.
    // Each copy's own plan is kept: a copy that a run of its size alone would decode
    // shrunk further is made from such a decode (below), so its bytes are that run's.
    ShrinkableHead head;
    ShrinkOnLoadPlan plan;
    std::vector<ShrinkOnLoadPlan> copy_plans;
    if (!copy_unchanged && FilterShrinksOnLoad(settings) && !ShrinkOnLoadSwitchedOff() &&
        ReadShrinkableHead(task.format, task.source, head)) {
      for (size_t c = 0; c < copies.size(); ++c) {
        copy_plans.push_back(
            PlanShrinkOnLoad(*copies[c].settings, head, task.thumb_path.empty() ? 0 : settings.thumbSize));
        if (c == 0 || copy_plans.back().denominator < plan.denominator) plan = copy_plans.back();
      }
    }
    // A photo whose one copy can be made as it is read is never held whole: a worker
    // holds the copy's picture and a few of the photo's rows (CPhotoRows). One that
    // needs no turn has its copy written as its rows come (below), so not even the
    // copy's picture is held.
    CRasterImage streamed_thumb(FORMAT_BMP);
    CPhotoRows rows;
    const bool by_rows = !copy_unchanged && copies.size() == 1 && !FitsByQuality(settings, task.copy_format) &&
                         rows.Open(*copies.front().settings, task.source, task.format,
                                   task.thumb_path.empty() ? 0 : thumb_box.cx,
                                   task.thumb_path.empty() ? 0 : thumb_box.cy, stop);
    std::string mirror_error;
    const bool direct = by_rows && rows.orientation() == 1 && WritesByRows(task.copy_format) &&
                        MirrorCopyFolder(*copies.front().settings, task, mirror_error);
    if (by_rows && !direct) {
      // Turned as it is read: the copy below is shaped with orientation 1.
      const PhotoLoad load = rows.ReadPicture(image, streamed_thumb, &outcome.error, true);
      if (load != PhotoLoad::kLoaded) {
        outcome.error = LoadErrorText(load, outcome.error);
        outcome.stopped = StopRequested(stop);
        return outcome;
      }
    }
    if (!by_rows && !undecoded && !DecodePhoto(image, task, plan, outcome.error)) {
      outcome.stopped = StopRequested(stop);
      return outcome;
    }
    const int orientation = undecoded ? 1 : by_rows ? rows.orientation() : PictureOrientation(task.format, image);
    const bool turned = OrientationSwapsSides(orientation);
    if (!by_rows && plan.denominator > 1 && !DecodedAsPlanned(image, orientation, plan)) {
      // The file changed between its head and its decode: decoded whole, as it is now.
      plan = ShrinkOnLoadPlan{};
      copy_plans.clear();
      if (!DecodePhoto(image, task, plan, outcome.error)) {
        outcome.stopped = StopRequested(stop);
        return outcome;
      }
    }
    if (undecoded) {
      plan.width = probed_width;
      plan.height = probed_height;
    } else if (by_rows) {
      plan.width = rows.upright_width();
      plan.height = rows.upright_height();
    } else if (plan.denominator <= 1) {
      plan.width = turned ? image.GetHeight() : image.GetWidth();
      plan.height = turned ? image.GetWidth() : image.GetHeight();
    }
    // The photo's record (the copy and the thumbnail share it). Read before --strip
    // leaves the EXIF block out.
    const std::shared_ptr<PhotoMetadata> record = direct ? rows.Head().props.metadata : image.props.metadata;
    times = TimesForTargets(settings, task.source, record ? &record->exif : nullptr, &date_note);
    if (!settings.keepMetadata && record) record->StripPersonal();
    // With --strip there is no place left to take out.
    if (settings.keepMetadata && settings.stripLocation && record) StripLocation(*record);
    // The photo's whole upright size, whatever size it was decoded at.
    outcome.width = plan.width;
    outcome.height = plan.height;
    if (direct) {
      const CopyToWrite& copy = copies.front();
      CRasterImage encoding;
      encoding.props = rows.Head().props;
      SetCopyEncoding(*copy.settings, task, encoding);
      const MadeFrom made_from{stamp, CopyShape(*copy.settings, task.copy_format)};
      std::string error;
      PhotoLoad load = PhotoLoad::kLoaded;
      const PictureWrite written =
          WriteCopyByRows(rows, encoding, task.copy_format, *copy.path, mode, stamped ? &made_from : nullptr,
                          &copy_record, error, times.set ? &times : nullptr, streamed_thumb, &load);
      if (load != PhotoLoad::kLoaded) {
        outcome.error = LoadErrorText(load, error);
        outcome.stopped = StopRequested(stop);
        return outcome;
      }
      if (written == PictureWrite::kEncodeFailed) error = "cannot write: " + error;
      if (record) AddRecordNotes(*record, outcome);
      RecordCopy(task, copy, written == PictureWrite::kWritten, error, outcome);
      if (!task.thumb_path.empty()) {
        thumbnail = thumbnails.GetShellThumbnail(folder, name, thumb_box, kThumbnailDepth, &streamed_thumb,
                                                 &thumbnail_reason, orientation);
        thumbnail_tried = true;
      }
    }
    if (!direct && !task.thumb_path.empty()) {
      // The thumbnail comes from the picture just decoded (whole, or shrunk no further
      // than its thumbnail allows), before the scaling replaces it, so the photo is
      // decoded only once; a photo read by rows gave its thumbnail's picture on the way.
      thumbnail = thumbnails.GetShellThumbnail(folder, name, thumb_box, kThumbnailDepth,
                                               by_rows ? &streamed_thumb : &image, &thumbnail_reason,
                                               orientation);
      thumbnail_tried = true;
    }
    // The decode shrunk further for some copies, and its scale.
    std::unique_ptr<CRasterImage> further;
    int further_denominator = 0;
    for (size_t c = 0; c < copies.size() && !direct; ++c) {
      const CopyToWrite& copy = copies[c];
      CRasterImage* decoded = &image;
      if (c < copy_plans.size() && copy_plans[c].denominator > plan.denominator) {
        if (further_denominator != copy_plans[c].denominator) {
          further = std::make_unique<CRasterImage>(FORMAT_BMP);
          further->props.stop = stop;
          further_denominator = copy_plans[c].denominator;
          std::string decode_error;
          // A file changed since its head leaves this copy to the first decode.
          if (!DecodePhoto(*further, task, copy_plans[c], decode_error) ||
              !DecodedAsPlanned(*further, orientation, copy_plans[c])) {
            further.reset();
          } else {
            // The record as the first decode's, already stripped as asked.
            further->props.metadata = image.props.metadata;
          }
        }
        if (further) decoded = further.get();
      }
      // Each copy but the last is made from the decoded picture, which it leaves as it
      // is: scaled straight from it where ScaleTo scales it, else shaped from a copy of
      // it; the last takes the picture itself. A copy that may have to shrink to fit
      // --max-bytes keeps the decoded picture too.
      const bool keep_decoded = !undecoded && settings.maxBytesShrink && FitsByQuality(settings, task.copy_format);
      const bool unchanged = copy_unchanged && CopyIsUnchanged(*copy.settings, orientation, plan.width, plan.height);
      std::unique_ptr<CRasterImage> own;
      if ((c + 1 < copies.size() || keep_decoded || decoded != &image) && !unchanged) {
        own = std::make_unique<CRasterImage>(FORMAT_BMP);
        const PixelSize size = TargetSize(*copy.settings, plan.width, plan.height);
        if (!ScaleCopyInto(*copy.settings, *decoded, by_rows ? 1 : orientation, size.width, size.height, *own)) {
          own = std::make_unique<CRasterImage>(*decoded, true, false, true);
        }
      }
      CRasterImage& picture = own ? *own : image;
      std::string error;
      bool written = false;
      const MadeFrom made_from{stamp, CopyShape(*copy.settings, task.copy_format)};
      if (unchanged) {
        // Checked again on the decoded picture: a photo changed since its head is encoded.
        written = CopyPhotoBytes(*copy.settings, task, mode, stamped ? &made_from : nullptr, &copy_record,
                                 times.set ? &times : nullptr, error);
        outcome.unchanged = written;
      } else if (own && !picture.HasDib()) {
        error = "cannot copy the picture: out of memory";
      } else {
        written = MakeCopy(*copy.settings, task, picture, keep_decoded ? decoded : nullptr, by_rows ? 1 : orientation,
                           plan.width, plan.height, *copy.path, mode, stamped ? &made_from : nullptr, &copy_record,
                           times.set ? &times : nullptr, outcome, error);
      }
      if (picture.props.metadata) AddRecordNotes(*picture.props.metadata, outcome);
      RecordCopy(task, copy, written, error, outcome);
    }
  }

  if (!task.thumb_path.empty()) {
    if (!thumbnail_tried) {
      // Only the thumbnail is made: the photo is decoded by the maker, and its times
      // are the file's.
      times = TimesForTargets(settings, task.source, nullptr, &date_note);
      thumbnail = thumbnails.GetShellThumbnail(folder, name, thumb_box, kThumbnailDepth, nullptr, &thumbnail_reason);
    }
    if (thumbnail != nullptr) {
      std::string reason;
      outcome.thumbnailed = (!mirrored || MakeMirroredFolder(settings.thumbDir, sub, "thumbnails", &reason)) &&
                            SaveThumbnail(thumbnail.get(), task.thumb_path, &reason, mode,
                                          stamped ? &thumbnail_from : nullptr, &thumbnail_record,
                                          ThumbnailFile{settings.thumbFormat, settings.thumbQuality,
                                                        times.set ? &times : nullptr});
      if (!outcome.thumbnailed) AppendError(outcome.error, "thumbnail: " + reason);
    } else {
      AppendError(outcome.error, thumbnail_reason.empty() ? "no thumbnail" : thumbnail_reason);
    }
  }
  if (!date_note.empty()) outcome.task.notes.push_back(date_note);
  if (times.refused != 0) outcome.task.notes.push_back(TimesRefusedNote(times.refused));
  // Said once per photo, and only where it matters: the next --skip-existing run.
  if (settings.skipExisting && (copy_record != 0 || thumbnail_record != 0)) {
    outcome.task.notes.push_back(NoRecordNote(copy_record != 0 ? copy_record : thumbnail_record));
  }
  // Only a photo of which nothing was written counts as not processed: one whose copy
  // was written before its thumbnail was stopped is reported, with the reason.
  outcome.stopped = CopiesWritten(outcome) == 0 && !outcome.thumbnailed && !outcome.error.empty() && StopRequested(stop);
  return outcome;
}
