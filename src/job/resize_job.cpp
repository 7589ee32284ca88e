/*
 * Checks batch settings and starts, runs and stops resize batches for both front ends.
 * ValidateJobSettings runs its checks in a fixed order and returns the first refusal, comparing
 * folders through SameFolder and the pixel size rules through SizeRuleRefusal. ResizeJob runs a
 * whole batch on the calling thread. StartResizeJob keeps the one running CBatchJob in
 * g_started_job, guarded by g_started_mutex, so StopResizeJob can reach it from another thread.
 */
#include "job/resize_job.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "codecs/format_table.h"
#include "image/convolve.h"
#include "image/raster_image.h"
#include "job/batch_plan.h"
#include "job/copy_sizes.h"
#include "job/path_helpers.h"
#include "job/target_folders.h"

std::atomic<int32_t> g_progress_percent{0};

const char* const kMessageFieldsEmpty = "Some fields are empty.";
const char* const kMessageNothingToDo = "Resizing by 100% does nothing.";
const char* const kMessageSameOutputFolder = "InputDirectory and OutpuDirectory cannot be the same.";
const char* const kMessageSameThumbnailFolder = "InputDirectory and ThumbDirectory cannot be the same.";
const char* const kMessagePercentRange = "Percent must be from 1 to 1000.";
const char* const kMessageQualityRange = "JPEG quality must be from 1 to 100.";
const char* const kMessageThumbSizeRange = "Thumbnail size must be from 1 to 1024.";
const char* const kMessageSizesWithRule =
    "--sizes gives every copy its own size: it cannot go with --percent, --fit, --long-edge, --width or --height.";
const char* const kMessageSizesRange =
    "Each of --sizes must be a long edge N or a box WxH from 1 to 100000, each named once.";
const char* const kMessageSizeSuffix = "--size-suffix needs --sizes, and its pattern must hold {size} and no '/'.";
const char* const kMessageMaxBytes = "--max-bytes must be a number of bytes, K (1024) or M, such as 300K.";
const char* const kMessageMaxBytesShrink = "--max-bytes-shrink needs --max-bytes.";
const char* const kMessageCopyUnchanged = "--copy-unchanged needs --no-enlarge.";
const char* const kMessageSubsampling = "--subsampling must be 444, 422 or 420.";
const char* const kMessageThumbFormat = "--thumb-format must be bmp, jpg, png or webp.";
const char* const kMessageThumbQuality = "Thumbnail quality must be from 1 to 100.";
// The messages spell out 100000, so changing kLargestSide stops the build until their texts are
// changed too.
static_assert(kLargestSide == 100000, "the messages of the sides name the largest one");
const char* const kMessageOneSizeRule =
    "--fit, --long-edge, --width and --height exclude each other: give one size rule";
const char* const kMessageFitRange = "--fit: wants WxH with whole numbers from 1 to 100000 (e.g. 1920x1080)";
const char* const kMessageLongEdgeRange = "--long-edge: wants a whole number from 1 to 100000";
const char* const kMessageWidthRange = "--width: wants a whole number from 1 to 100000";
const char* const kMessageHeightRange = "--height: wants a whole number from 1 to 100000";
const char* const kMessageSuffixSlash = "--suffix: a suffix cannot hold '/'";
const char* const kMessageMaxBytesFormat =
    "--max-bytes fits JPEG, WebP and AVIF copies by their quality: it cannot go with --format of a format without "
    "one (or with --lossless WebP).";

namespace {

namespace fs = std::filesystem;

// True when the two folder texts name one folder: equal as texts ignoring case, equal
// once resolved (ignoring case, as a case-insensitive disk would), or the same folder
// on disk.
bool SameFolder(const std::string& a, const std::string& b) {
  if (PathsEqual(a, b, true, false)) return true;
  const std::string ra = ResolvedPath(a);
  const std::string rb = ResolvedPath(b);
  // ResolvedPath may give an empty text, and two empty texts must not count as one folder.
  if (!ra.empty() && !rb.empty() && PathsEqual(ra, rb, true, false)) return true;
  std::error_code ec;
  // When either folder cannot be examined (for example, an output folder not yet made), ec is set
  // and the texts count as different folders.
  return fs::equivalent(fs::path(a), fs::path(b), ec) && !ec;
}

// Not a rule (0), or a side from 1 to kLargestSide.
bool SideUnsetOrInRange(int32_t side) { return side >= 0 && side <= kLargestSide; }

// What is wrong with the pixel size rules: two at once, or a side out of range (a box
// needs both of its sides).
const char* SizeRuleRefusal(const BatchSettings& s) {
  const bool fit = s.fitWidth != 0 || s.fitHeight != 0;
  // Each rule counts once, and a box counts once even with both sides set. For example, --fit
  // 800x600 with --long-edge 1200 counts 2 and is refused.
  if (int{fit} + int{s.longEdge != 0} + int{s.targetWidth != 0} + int{s.targetHeight != 0} > 1) {
    return kMessageOneSizeRule;
  }
  // A box missing a side is refused here. For example, fitWidth 1920 with fitHeight 0 sets fit,
  // but fitHeight < 1.
  if (fit && (s.fitWidth < 1 || s.fitHeight < 1 || s.fitWidth > kLargestSide || s.fitHeight > kLargestSide)) {
    return kMessageFitRange;
  }
  if (!SideUnsetOrInRange(s.longEdge)) return kMessageLongEdgeRange;
  if (!SideUnsetOrInRange(s.targetWidth)) return kMessageWidthRange;
  if (!SideUnsetOrInRange(s.targetHeight)) return kMessageHeightRange;
  return nullptr;
}

}  // namespace

const char* FastFilterMessage(const std::string& filter) {
  // One text per filter, made once: the refusal names the filter as the command line
  // always has, and callers keep a plain pointer.
  static const std::vector<std::pair<std::string, std::string>> messages = [] {
    std::vector<std::pair<std::string, std::string>> made;
    for (const std::string& name : FilterNames()) {
      made.emplace_back(name, "--fast: nearest-neighbour scaling cannot go with --filter " + name + "; give one of them");
    }
    return made;
  }();
  for (const auto& [name, message] : messages) {
    if (name == filter) return message.c_str();
  }
  // A filter FilterNames does not list gets this text, which names no filter.
  return "--fast: nearest-neighbour scaling cannot go with another --filter; give one of them";
}

const char* ValidateJobSettings(const BatchSettings& settings) {
  // Percent 0 is taken as an empty field, so it gets this message rather than the range message
  // further down.
  if (settings.percent == 0 || settings.inputDir.empty() || settings.outputDir.empty()) return kMessageFieldsEmpty;
  if (settings.percent == 100) return kMessageNothingToDo;
  // Every folder check below, including the copies' sub-folders, uses this cleaned input folder.
  const std::string input = CleanInputFolder(settings.inputDir);
  if (SameFolder(input, settings.outputDir)) return kMessageSameOutputFolder;
  // A thumbnail a.bmp written into the input folder would replace the photo a.bmp.
  if (!settings.thumbDir.empty() && SameFolder(input, settings.thumbDir)) return kMessageSameThumbnailFolder;
  // Beyond these the batch would wrap sizes, write full-size copies or fail every
  // thumbnail after the whole run.
  if (settings.percent < 1 || settings.percent > 1000) return kMessagePercentRange;
  if (settings.quality < 1 || settings.quality > 100) return kMessageQualityRange;
  if (!settings.thumbDir.empty() && (settings.thumbSize < 1 || settings.thumbSize > 1024)) {
    return kMessageThumbSizeRange;
  }
  if (const char* refusal = SizeRuleRefusal(settings)) return refusal;
  if (const char* refusal = CopySizesRefusal(settings)) return refusal;
  if (settings.suffix.find('/') != std::string::npos) return kMessageSuffixSlash;
  // A filter equal to the default passes, because it cannot be told apart from one never chosen.
  if (settings.fast != 0 && settings.filter != "nearest" && settings.filter != BatchSettings().filter) {
    return FastFilterMessage(settings.filter);
  }
  if (settings.thumbFormat != FORMAT_BMP && settings.thumbFormat != FORMAT_JPG && settings.thumbFormat != FORMAT_PNG &&
      settings.thumbFormat != FORMAT_WEBP) {
    return kMessageThumbFormat;
  }
  if (!settings.thumbDir.empty() && (settings.thumbQuality < 1 || settings.thumbQuality > 100)) {
    return kMessageThumbQuality;
  }
  if (settings.maxBytes < 0) return kMessageMaxBytes;
  if (settings.jpegSubsampling != 0 && settings.jpegSubsampling != 444 && settings.jpegSubsampling != 422 &&
      settings.jpegSubsampling != 420) {
    return kMessageSubsampling;
  }
  if (settings.maxBytesShrink && settings.maxBytes == 0) return kMessageMaxBytesShrink;
  if (settings.copyUnchanged && !settings.noEnlarge) return kMessageCopyUnchanged;
  // A negative outputFormat skips this check.
  if (settings.maxBytes > 0 && settings.outputFormat >= 0 &&
      (!FormatTakesQuality(settings.outputFormat) || (settings.lossless && settings.outputFormat == FORMAT_WEBP))) {
    return kMessageMaxBytesFormat;
  }
  // A copy writing to the main output folder was already judged by the check on outputDir above,
  // so only the other folders are compared.
  for (const BatchSettings& copy : CopySettingsOf(settings)) {
    if (copy.outputDir != settings.outputDir && SameFolder(input, copy.outputDir)) return kMessageSameOutputFolder;
  }
  return nullptr;
}

void ResizeJob(void* settings) {
  if (settings == nullptr) return;
  // The job is built, run and destroyed on this thread, so ResizeJob returns only after the batch
  // has ended.
  CBatchJob job(*static_cast<const JobSettings*>(settings));
  job.Run();
}

namespace {
// The job StartResizeJob started last; replaced (after its thread ended) by the next.
std::mutex g_started_mutex;
std::unique_ptr<CBatchJob> g_started_job;
}  // namespace

bool StartResizeJob(const JobSettings& settings) {
  // The new job is started before the old one is touched. If Start fails, the new job is destroyed
  // here, and g_started_job still holds the previous one.
  auto job = std::make_unique<CBatchJob>(settings);
  if (!job->Start()) return false;
  std::unique_ptr<CBatchJob> previous;
  {
    // The swap happens under the lock, so StopResizeJob reaches either the old job or the new one,
    // never a job that is being destroyed.
    std::lock_guard<std::mutex> lock(g_started_mutex);
    previous = std::move(g_started_job);
    g_started_job = std::move(job);
  }
  // Destroyed outside the lock: it waits for its thread, which has normally ended.
  previous.reset();
  return true;
}

void StopResizeJob() {
  std::lock_guard<std::mutex> lock(g_started_mutex);
  // Holding the lock keeps StartResizeJob from swapping the job out while RequestStop runs on it.
  if (g_started_job != nullptr) g_started_job->RequestStop();
}
