#include "job/resize_job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/folder_walker.h"
#include "job/jpeg_head.h"
#include "job/path_helpers.h"
#include "job/replacing_file.h"
#include "job/thumbnail_maker.h"

std::atomic<int32_t> g_progress_percent{0};

const char* const kMessageFieldsEmpty = "Some fields are empty.";
const char* const kMessageNothingToDo = "Resizing by 100% does nothing.";
const char* const kMessageSameOutputFolder = "InputDirectory and OutpuDirectory cannot be the same.";
const char* const kMessageSameThumbnailFolder = "InputDirectory and ThumbDirectory cannot be the same.";

namespace {

namespace fs = std::filesystem;

// The colour depth recommended to the thumbnail extractor.
constexpr int kThumbnailDepth = 16;

int32_t ClampQuality(int32_t quality) {
  if (quality > 100) return 100;
  if (quality < 1) return 1;
  return quality;
}

// The input folder as the job reads it: one trailing '/' is dropped together with
// the white space around the text (a text without one is used exactly as typed).
// The root "/" stays the root.
std::string InputFolderOf(std::string folder) {
  if (folder.size() > 1 && folder.back() == '/') {
    folder.back() = ' ';
    Trim(folder);
  }
  return folder;
}

// Where a folder text leads on disk: absolute, with '.', '..' and the symbolic links
// of its existing part resolved. Empty when it cannot be worked out.
std::string ResolvedFolder(const std::string& text) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(text), ec);
  if (ec) return std::string();
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return std::string();
  std::string result = resolved.lexically_normal().string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

// True when the two folder texts name one folder: equal as texts ignoring case, equal
// once resolved (ignoring case, as a case-insensitive disk would), or the same folder
// on disk.
bool SameFolder(const std::string& a, const std::string& b) {
  if (PathsEqual(a, b, true, false)) return true;
  const std::string ra = ResolvedFolder(a);
  const std::string rb = ResolvedFolder(b);
  if (!ra.empty() && !rb.empty() && PathsEqual(ra, rb, true, false)) return true;
  std::error_code ec;
  return fs::equivalent(fs::path(a), fs::path(b), ec) && !ec;
}

std::string ReadFailure(const CRasterImage& image, int open_errno) {
  if (image.props.error_text[0] != '\0') return std::string("cannot read: ") + image.props.error_text;
  return std::string("cannot open: ") + std::strerror(open_errno);
}

void AppendError(std::string& error, const std::string& more) {
  if (more.empty()) return;
  if (!error.empty()) error += "; ";
  error += more;
}

// The snapshot one batch runs with: the settings as given, with the quality clamped.
using Batch = JobSettings;

// Writes the scaled copy of a loaded picture; false with the reason on failure.
bool WriteCopy(CRasterImage& image, int32_t format, const std::string& target, std::string& error) {
  CReplacingFile out(target);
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

PhotoOutcome ProcessFile(const Batch& batch, const std::string& path, CThumbnailMaker& thumbnails) {
  PhotoOutcome outcome;
  outcome.path = path;
  const int32_t format = PhotoFormatOfPath(path);
  if (format < 0) {
    outcome.skipped = true;
    return outcome;
  }
  std::string name = path;
  FileNamePart(name);
  std::string folder = path;
  FolderPart(folder);
  const SizePair thumb_box{batch.thumbSize, batch.thumbSize};
  const bool want_thumbnail = !batch.thumbDir.empty();

  std::unique_ptr<DeviceBitmap> thumbnail;
  std::string thumbnail_reason;
  bool thumbnail_tried = false;
  bool unreadable = false;

  if (!batch.outputDir.empty()) {
    CRasterImage image(FORMAT_BMP);
    errno = 0;
    if (!image.LoadFile(path.c_str(), format)) {
      // Nothing is saved for a photo that did not load: its output path stays as it was.
      unreadable = true;
      outcome.error = ReadFailure(image, errno);
    } else {
      // Read once: the orientation turns both the thumbnail and the copy upright.
      JpegHead head;
      if (format == FORMAT_JPG) ReadJpegHead(path, head);
      if (want_thumbnail) {
        // The thumbnail comes from the full picture just decoded, before the scaling
        // replaces it, so the photo is decoded only once.
        thumbnail = thumbnails.GetShellThumbnail(folder, name, thumb_box, kThumbnailDepth, &image, &thumbnail_reason,
                                                 head.orientation);
        thumbnail_tried = true;
      }
      // Unsigned 32-bit arithmetic, as the sizes have always been computed: the product
      // wraps modulo 2^32 before the division.
      const uint32_t new_width = static_cast<uint32_t>(image.GetWidth()) * static_cast<uint32_t>(batch.percent) / 100;
      const uint32_t new_height =
          static_cast<uint32_t>(image.GetHeight()) * static_cast<uint32_t>(batch.percent) / 100;
      // A size of 0 or one too large to hold keeps the picture as loaded.
      if (ImageSizeAllowed(new_width, new_height)) {
        image.ScaleTo(static_cast<int32_t>(new_width), static_cast<int32_t>(new_height), batch.fast != 0 ? 1 : 0);
      }
      if (format == FORMAT_JPG) {
        // Turned after the scaling, where the picture is smaller (the batch mostly shrinks).
        // Our JPEG writer keeps no EXIF block, so a copy left as stored would show a
        // camera's portrait lying on its side.
        TurnUpright(image, head.orientation);
        image.props.jpeg_quality = static_cast<uint8_t>(batch.quality);
      }
      std::string error;
      outcome.copied = WriteCopy(image, format, JoinPath(batch.outputDir, name, ""), error);
      AppendError(outcome.error, error);
      image.FreeBuffers();
    }
  }

  if (want_thumbnail && !unreadable) {
    if (!thumbnail_tried) {
      thumbnail = thumbnails.GetShellThumbnail(folder, name, thumb_box, kThumbnailDepth, nullptr, &thumbnail_reason);
    }
    if (thumbnail != nullptr) {
      std::string stem = name;
      CutAtFirst(stem, ".");
      const std::string target = JoinPath(batch.thumbDir, stem, "bmp");
      std::string reason;
      outcome.thumbnailed = SaveThumbnail(thumbnail.get(), target, &reason);
      if (!outcome.thumbnailed) AppendError(outcome.error, "thumbnail: " + reason);
    } else {
      AppendError(outcome.error, thumbnail_reason.empty() ? "no thumbnail" : thumbnail_reason);
    }
  }
  return outcome;
}

// Everything of one batch but the finish signal; all it holds is released on return.
void RunBatch(const Batch& batch) {
  FolderWalker walker;
  if (!batch.inputDir.empty()) {
    walker.m_path = InputFolderOf(batch.inputDir);
    walker.m_name = walker.m_path;
    FileNamePart(walker.m_name);
    walker.Scan();
  }
  std::vector<std::string> files;
  walker.CollectFiles(files, "", false);

  CThumbnailMaker thumbnails;
  if (!files.empty()) {
    // The listing just made serves the thumbnail lookups too; FolderPart of a listed
    // path gives the key the lookups will use.
    std::string folder = files.front();
    FolderPart(folder);
    thumbnails.SetFolderEntries(folder, walker.m_fileNames);
  }

  int32_t photos = 0;
  for (const std::string& file : files) photos += PhotoFormatOfPath(file) >= 0 ? 1 : 0;
  if (batch.owner != nullptr) batch.owner->OnJobStarted(static_cast<int32_t>(files.size()), photos);

  // One level each; an existing folder is fine and a failure shows in the saves.
  if (!batch.outputDir.empty()) ::mkdir(batch.outputDir.c_str(), 0777);
  if (!batch.thumbDir.empty()) ::mkdir(batch.thumbDir.c_str(), 0777);

  const int64_t count = static_cast<int64_t>(files.size());
  for (int64_t i = 0; i < count; ++i) {
    g_progress_percent.store(static_cast<int32_t>(i * 100 / count));
    const PhotoOutcome outcome = ProcessFile(batch, files[static_cast<size_t>(i)], thumbnails);
    if (batch.owner != nullptr) batch.owner->OnPhotoDone(outcome);
  }
  g_progress_percent.store(100);
}

}  // namespace

int32_t PhotoFormatOfPath(const std::string& path) {
  const std::string lower = LowerAscii(path);
  if (lower.find(".jpg") != std::string::npos) return FORMAT_JPG;
  if (lower.find(".bmp") != std::string::npos) return FORMAT_BMP;
  if (lower.find(".png") != std::string::npos) return FORMAT_PNG;
  return -1;
}

const char* ValidateJobSettings(const JobSettings& settings) {
  if (settings.percent == 0 || settings.inputDir.empty() || settings.outputDir.empty()) return kMessageFieldsEmpty;
  if (settings.percent == 100) return kMessageNothingToDo;
  const std::string input = InputFolderOf(settings.inputDir);
  if (SameFolder(input, settings.outputDir)) return kMessageSameOutputFolder;
  // A thumbnail a.bmp written into the input folder would replace the photo a.bmp.
  if (!settings.thumbDir.empty() && SameFolder(input, settings.thumbDir)) return kMessageSameThumbnailFolder;
  return nullptr;
}

void ResizeJob(void* settings) {
  if (settings == nullptr) return;
  const JobSettings& given = *static_cast<const JobSettings*>(settings);
  Batch batch = given;
  batch.quality = ClampQuality(given.quality);
  IJobOwner* const owner = batch.owner;
  RunBatch(batch);
  if (owner != nullptr) owner->OnJobFinished();
}

bool StartResizeJob(const JobSettings& settings) {
  try {
    std::thread([copy = settings]() mutable { ResizeJob(&copy); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}
