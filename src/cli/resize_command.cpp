// `velmarin-cli resize`: the window's batch from a terminal. The job runs on its own
// threads as it does under the window; the main thread draws the progress bar and
// waits for the finish signal. SIGINT and SIGTERM ask the job to stop (the window's
// Cancel does the same): photos in flight end, nothing new starts, the summary of what
// was done is printed and the exit status is 128 + the signal's number.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/resize_report.h"
#include "codecs/format_table.h"
#include "image/convolve.h"
#include "job/batch_plan.h"
#include "job/batch_report.h"
#include "job/copy_sizes.h"
#include "job/fit_bytes.h"
#include "job/json_report.h"
#include "job/resize_job.h"
#include "job/target_folders.h"
#include "job/thumbnail_maker.h"

namespace {

// Records the job's signals and wakes the main thread at the end.
class CliOwner : public CReportingOwner {
 public:
  void OnPhotoDone(const PhotoOutcome& outcome) override {
    CReportingOwner::OnPhotoDone(outcome);
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_.push_back(outcome);
  }

  std::vector<PhotoOutcome> Outcomes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_;
  }

  void OnJobFinished() override {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    finish_.notify_all();
  }

  // Waits up to `period` for the end of the batch; true once it has ended.
  bool WaitFinished(std::chrono::milliseconds period) {
    std::unique_lock<std::mutex> lock(mutex_);
    return finish_.wait_for(lock, period, [this] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable finish_;
  bool finished_ = false;
  std::vector<PhotoOutcome> outcomes_;
};

// The running job and the signal that stopped it, for the handler. Both are lock-free
// atomics, and RequestStop is one lock-free store: all a signal handler may touch.
std::atomic<CBatchJob*> g_signalled_job{nullptr};
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<CBatchJob*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void OnStopSignal(int signal_number) {
  g_stop_signal.store(signal_number);
  if (CBatchJob* job = g_signalled_job.load()) job->RequestStop();
}

// Catches SIGINT and SIGTERM once; a second one ends the process as usual (a later run
// removes the temporary files it leaves).
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The columns of the terminal on standard error: its window size, else the COLUMNS
// variable, else 0 (not known).
int TerminalColumns() {
  struct winsize size = {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long value = std::strtol(columns, &end, 10);
    if (end != columns && *end == '\0' && value > 0 && value <= 10000) return static_cast<int>(value);
  }
  return 0;
}

// The progress line on a terminal, "[####......] 40%  2/5 photos  0:03", redrawn in place.
// It never takes the terminal's last column (some terminals wrap once it is written, and
// every later redraw would then start a new line): the bar shrinks first, down to
// nothing, and only then is the rest cut. A width that is not known counts as 80.
class CProgressLine {
 public:
  void Draw(int percent, int done, int photos, std::chrono::steady_clock::duration elapsed) {
    constexpr int kBarWidth = 30;
    constexpr int kSmallestBar = 5;  // a narrower bar tells nothing: none is drawn then
    constexpr int kUnknownColumns = 80;
    const int columns = TerminalColumns();
    const size_t room = static_cast<size_t>(std::max((columns > 0 ? columns : kUnknownColumns) - 1, 1));
    const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    char clock[32];
    std::snprintf(clock, sizeof clock, "%ld:%02ld", seconds / 60, seconds % 60);
    const int shown_percent = std::clamp(percent, 0, 100);
    const std::string share = std::to_string(shown_percent) + "%";
    const std::string count = std::to_string(done) + "/" + CountText(photos, "photo", "photos");
    const std::string rest = "  " + count + "  " + clock + " ";
    std::string line;
    // "[", "] " and the percentage right-aligned in four columns take 7 beside the bar.
    const int bar_width = std::min<int>(kBarWidth, static_cast<int>(room) - 7 - static_cast<int>(rest.size()));
    if (bar_width >= kSmallestBar) {
      const int filled = shown_percent * bar_width / 100;
      line = "[" + std::string(static_cast<size_t>(filled), '#') +
             std::string(static_cast<size_t>(bar_width - filled), '.') + "] " + std::string(4 - share.size(), ' ') +
             share + rest;
    } else {
      // Without the bar the clock goes next, then the count.
      for (const std::string& shorter : {share + rest, share + "  " + count, share}) {
        line = shorter;
        if (line.size() <= room) break;
      }
      line.resize(std::min(line.size(), room));
    }
    // Blanks over what a longer line before it left (the count shrinks when the terminal does).
    const size_t drawn = line.size();
    if (line.size() < last_length_) line.append(std::min(last_length_, room) - line.size(), ' ');
    last_length_ = drawn;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
  }

 private:
  size_t last_length_ = 0;
};

// A side as given on the command line, as the settings hold it for ValidateJobSettings
// to check: in the settings 0 means "no such rule", so a side given as 0 or below is
// passed on as -1, and one beyond the largest as kLargestSide + 1; both are refused
// there with the message the window shows.
int32_t GivenSide(int64_t side) {
  if (side < 1) return -1;
  return static_cast<int32_t>(std::min<int64_t>(side, int64_t{kLargestSide} + 1));
}

// "WxH" (or "W*H") with whole numbers; throws the option's error when the text is not
// of that form. The sides' range is ValidateJobSettings's to check.
void ParseBox(const std::string& text, int32_t& width, int32_t& height) {
  long long w = 0, h = 0;
  char separator = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%lld%c%lld%c", &w, &separator, &h, &rest) != 3 ||
      (separator != 'x' && separator != 'X' && separator != '*')) {
    throw CLI::ValidationError(std::string(kMessageFitRange) + ", not '" + text + "'");
  }
  width = GivenSide(w);
  height = GivenSide(h);
}

// "K/N" with 1 <= K <= N; throws the option's error.
void ParseShard(const std::string& text, int32_t& index, int32_t& count) {
  int k = 0, n = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%d/%d%c", &k, &n, &rest) != 2 || n < 1 || k < 1 || k > n) {
    throw CLI::ValidationError("--shard", "wants K/N with K from 1 to N (e.g. 2/4), not '" + text + "'");
  }
  index = k;
  count = n;
}

// "a, b or c".
std::string JoinedList(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

// The --all-formats help, from the format catalogue: the extensions it adds and what
// copies of the formats that are only read become.
std::string AllFormatsHelp() {
  std::string text = "Also take";
  for (const std::string& extension : AllFormatsExtensions()) text += " " + extension;
  text += " files";
  std::vector<std::string> read_only;
  for (const ImageFormatEntry& entry : ImageFormats()) {
    if (entry.all_formats && entry.encode == nullptr && entry.copy_format >= 0) {
      read_only.push_back(std::string(entry.label) + " copies become " + FindImageFormat(entry.copy_format)->label);
    }
  }
  if (!read_only.empty()) {
    text += " (";
    for (size_t i = 0; i < read_only.size(); ++i) text += (i > 0 ? ", " : "") + read_only[i];
    text += ")";
  }
  return text;
}

// The --format help, from the format catalogue.
std::string FormatHelp() {
  std::vector<std::string> opaque;
  for (const std::string& name : CopyFormatNames()) {
    if (!FormatKeepsTransparency(FormatFromName(name))) opaque.push_back(name);
  }
  return "Write every copy as " + JoinedList(CopyFormatNames()) +
         ", extension replaced (transparency laid over white for " + JoinedList(opaque) + ")";
}

// The options that choose sizes, photos, outputs and reports.
void AddBatchOptions(CLI::App& command, CLI::Option* percent, BatchSettings& settings, ResizeRun& run) {
  CLI::Option* fit = command.add_option_function<std::string>(
      "--fit", [&settings](const std::string& box) { ParseBox(box, settings.fitWidth, settings.fitHeight); },
      "Largest size inside a W x H box, aspect kept (e.g. 1920x1080)");
  fit->type_name("WxH");
  const auto side = [&command](const char* name, int32_t& field, const char* help) {
    return command.add_option_function<int64_t>(name, [&field](int64_t given) { field = GivenSide(given); }, help)
        ->type_name("INT");
  };
  CLI::Option* long_edge = side("--long-edge", settings.longEdge, "Longer side in pixels, the other by aspect");
  CLI::Option* width = side("--width", settings.targetWidth, "Width in pixels, the height by aspect");
  CLI::Option* height = side("--height", settings.targetHeight, "Height in pixels, the width by aspect");
  // One size rule at a time.
  const std::vector<CLI::Option*> rules = {percent, fit, long_edge, width, height};
  for (size_t i = 0; i < rules.size(); ++i) {
    for (size_t j = i + 1; j < rules.size(); ++j) rules[i]->excludes(rules[j]);
  }
  CLI::Option* sizes = command.add_option_function<std::string>(
      "--sizes",
      [&settings](const std::string& text) {
        std::string error;
        if (!ParseCopySizes(text, &settings.sizes, &error)) throw CLI::ValidationError("--sizes", error);
      },
      "Several copies from one decode, each into a sub-folder of OUTPUT named after its size: a number is the "
      "long edge, WxH a box (e.g. 2048,1024,400x400)");
  sizes->type_name("LIST");
  CLI::Option* size_suffix =
      command
          .add_option("--size-suffix", settings.sizeSuffix,
                      "With --sizes: every copy into OUTPUT itself, PATTERN before its extension with {size} "
                      "replaced by the size (e.g. -{size})")
          ->type_name("PATTERN");
  // Said as the window's validation says it, before anything else is looked at.
  command.final_callback([rules, sizes, size_suffix] {
    const bool another_rule = std::any_of(rules.begin(), rules.end(), [](CLI::Option* rule) { return rule->count() > 0; });
    if (sizes->count() > 0 && another_rule) throw CLI::ValidationError("--sizes", kMessageSizesWithRule);
    if (size_suffix->count() > 0) {
      const std::string pattern = size_suffix->as<std::string>();
      if (sizes->count() == 0 || pattern.find("{size}") == std::string::npos || pattern.find('/') != std::string::npos) {
        throw CLI::ValidationError("--size-suffix", kMessageSizeSuffix);
      }
    }
  });
  command.add_flag("--no-enlarge", settings.noEnlarge,
                   "Never enlarge: a size larger than the photo writes the copy at the photo's size");
  command.add_flag("--copy-unchanged", settings.copyUnchanged,
                   "With --no-enlarge: a photo that already fits, in the copy's format and needing no turn, is "
                   "copied byte for byte (not with --strip, --strip-location, or --max-bytes below its size)");

  CLI::Option* recursive = command.add_flag(
      "--recursive", settings.recursive,
      "Walk sub-folders too, mirrored in OUTPUT and the thumbnail folder (links to folders are not followed)");
  command.add_flag("--all-formats", settings.allFormats, AllFormatsHelp());
  command
      .add_option("--files-from", run.files_from,
                  "Take the photos listed in FILE (- for standard input), one path a line, relative to INPUT or "
                  "inside it")
      ->type_name("FILE")
      ->excludes(recursive);

  command
      .add_option_function<std::string>(
          "--format", [&settings](const std::string& name) { settings.outputFormat = FormatFromName(name); },
          FormatHelp())
      ->type_name("FORMAT")
      ->check(CLI::IsMember(CopyFormatNames(), CLI::ignore_case));
  command
      .add_option_function<std::string>(
          "--max-bytes",
          [&settings](const std::string& text) {
            settings.maxBytes = ParseByteCount(text);
            if (settings.maxBytes < 0) throw CLI::ValidationError("--max-bytes", kMessageMaxBytes);
          },
          "Write each JPEG, WebP and AVIF copy at the highest quality up to --quality whose file fits in SIZE "
          "bytes (K = 1024, M = 1024 K: 300K); a copy that does not fit at quality 1 fails")
      ->type_name("SIZE");
  command.add_flag("--max-bytes-shrink", settings.maxBytesShrink,
                   "With --max-bytes: a copy that does not fit at quality 1 is made 10 % smaller at a time until it "
                   "fits (a note says how much)");
  command
      .add_option_function<std::string>(
          "--subsampling", [&settings](const std::string& text) { settings.jpegSubsampling = std::stoi(text); },
          "Chroma sampling of JPEG copies: 444 (full colour detail), 422 or 420 (the encoder's default)")
      ->type_name("N")
      ->check(CLI::IsMember({"444", "422", "420"}));
  command.add_flag("--progressive", settings.jpegProgressive,
                   "Write progressive JPEG copies (shown coarse first while they load) instead of baseline ones");
  command.add_flag("--optimize", settings.jpegOptimize,
                   "Compute each JPEG copy's Huffman tables: a smaller file for the same pixels, a little slower");
  command.add_flag("--lossless", settings.lossless,
                   "Write copies in a format with a lossless mode (webp) losslessly instead of at --quality");
  command.add_option("--suffix", settings.suffix, "Add TEXT to each copy's name before its extension")
      ->type_name("TEXT");
  command.add_flag("--skip-existing", settings.skipExisting,
                   "Keep a copy or thumbnail an earlier run wrote, whole, from the same unchanged photo with the same "
                   "settings, and count the photo as skipped; anything else under a target's name is written again");

  command.add_flag("--keep-dates", settings.keepDates,
                   "Give each copy and thumbnail the photo file's access and modification times");
  command.add_flag("--date-from-exif", settings.dateFromExif,
                   "Give each copy and thumbnail the time the photo was taken, from its EXIF (DateTimeOriginal at "
                   "OffsetTimeOriginal, else local time); a photo without one keeps its file's time, with a note");
  command.add_flag("--dry-run", run.dry_run,
                   "List each planned copy and thumbnail with its size; write nothing, create no folder");
  command.add_option("--json", run.json, "Write a report of every photo and the totals to FILE (- for standard output)")
      ->type_name("FILE");
  command.add_flag("-q,--quiet", run.quiet, "Print nothing unless something fails");
  command
      .add_option_function<std::string>(
          "--shard", [&settings](const std::string& text) { ParseShard(text, settings.shardIndex, settings.shardCount); },
          "Process only the K-th of N disjoint parts of the photos (by a hash of each path), for N machines")
      ->type_name("K/N");
}

// The lines of the list file (or standard input for "-").
bool ReadFileList(const std::string& source, std::vector<std::string>& lines, std::string& error) {
  std::ifstream file;
  if (source != "-") {
    file.open(source);
    if (!file) {
      error = std::strerror(errno);
      return false;
    }
  }
  std::istream& in = source == "-" ? std::cin : file;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

// Writes text to a stream of ours and flushes it. False when the write fails (a full
// disk, a closed pipe), the reason then said on standard error: what nobody could read
// was not reported.
bool WriteText(FILE* stream, const std::string& text, const char* what) {
  std::fputs(text.c_str(), stream);
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return true;
  const int error = errno;
  std::fprintf(stderr, "velmarin-cli: cannot write the %s to %s: %s\n", what,
               stream == stdout ? "standard output" : "standard error", std::strerror(error));
  return false;
}

// Writes the report to its file (WriteReportFile) or standard output; the exit status
// of that step.
int WriteJsonReport(const std::string& target, const std::string& json) {
  if (target.empty()) return kExitOk;
  if (target == "-") return WriteText(stdout, json, "report") ? kExitOk : kExitFailures;
  if (const std::string error = WriteReportFile(target, json); !error.empty()) {
    std::fprintf(stderr, "velmarin-cli: %s\n", error.c_str());
    return kExitFailures;
  }
  return kExitOk;
}

// --dry-run: the plan with the sizes it would give; nothing is written or created.
int DryRun(const BatchSettings& settings, const ResizeRun& run, FILE* text) {
  const BatchPlan plan = PlanBatch(settings);
  if (!plan.error.empty()) {
    std::fprintf(stderr, "velmarin-cli: %s\n", TerminalText(plan.error).c_str());
    return kExitUsage;
  }
  std::vector<PhotoRecord> records;
  std::string lines;
  for (const PhotoTask& task : plan.tasks) {
    records.push_back(PlannedRecord(settings, task));
    if (!run.quiet || records.back().status == "failed") lines += DryRunLines(records.back());
  }
  const ReportTotals totals = TotalsOf(records);
  BatchReport unlisted;  // what the plan could not take or passed over, as a run reports it
  unlisted.problems = plan.problems;
  unlisted.passed_over = plan.passed_over;
  const bool failed = totals.failed > 0 || HasFailures(unlisted);
  int copies = 0, thumbnails = 0, kept = 0;
  for (const PhotoTask& task : plan.tasks) {
    copies += task.copy_path.empty() ? 0 : 1;
    thumbnails += task.thumb_path.empty() ? 0 : 1;
    kept += (task.kept_copy.empty() ? 0 : 1) + (task.kept_thumb.empty() ? 0 : 1);
    for (const PhotoTask::SizedCopy& copy : task.sized) {
      copies += copy.path.empty() ? 0 : 1;
      kept += copy.kept.empty() ? 0 : 1;
    }
  }
  bool shown = true;
  if (!run.quiet || failed) {
    // What cannot be read counts every "failed:" line above it: the photos and the
    // listed files the plan could not take.
    const int64_t unreadable = totals.failed + static_cast<int64_t>(plan.problems.size());
    const std::string passed_over = PassedOverText(plan.passed_over);
    shown = WriteText(text,
                      lines + ReportLines(unlisted) + CountText(static_cast<int64_t>(plan.tasks.size()), "photo", "photos") +
                          " planned: " + CountText(copies, "copy", "copies") + ", " +
                          CountText(thumbnails, "thumbnail", "thumbnails") + ", " + std::to_string(kept) + " kept, " +
                          std::to_string(unreadable) + " cannot be read" + passed_over + "; nothing written\n",
                      "summary");
  }
  const int written = WriteJsonReport(run.json, JsonReport(settings, true, records, unlisted, totals));
  if (written != kExitOk || !shown) return kExitFailures;
  return failed ? kExitFailures : kExitOk;
}

}  // namespace

void AddFilterOptions(CLI::App& command, CLI::Option* fast, std::function<void(ResizeFilter)> choose, bool& linear) {
  CLI::Option* filter = command
      .add_option_function<std::string>(
          "--filter",
          [choose](const std::string& name) {
            ResizeFilter chosen = ResizeFilter::kArea;
            FilterFromName(name, &chosen);
            choose(chosen);
          },
          "Scaling filter: area (the default: area averaging, bilinear where it enlarges), bilinear, nearest "
          "(as --fast), or the sharper lanczos3, mitchell or catmull-rom")
      ->type_name("FILTER")
      ->check(CLI::IsMember(FilterNames()))
      ->default_str("area");
  command.add_flag("--linear", linear,
                   "Scale in linear light (sRGB decoded, filtered, encoded again): fine patterns keep their "
                   "brightness; nearest is unchanged by it");
  // Said here for convert, which has no batch settings, and for a --filter area the
  // settings cannot tell from no --filter; ValidateJobSettings says the same.
  command.parse_complete_callback([fast, filter] {
    if (fast->count() > 0 && filter->count() > 0 && filter->as<std::string>() != "nearest") {
      throw CLI::ValidationError(FastFilterMessage(filter->as<std::string>()));
    }
  });
}

CLI::App* AddResizeCommand(CLI::App& app, BatchSettings& settings, ResizeRun& run) {
  CLI::App* command = app.add_subcommand(
      "resize", "Write a scaled copy of every JPEG, PNG and BMP photo directly in INPUT into OUTPUT, "
                "and a BMP thumbnail of each into the thumbnail folder.");
  command->add_option("INPUT", settings.inputDir, "Folder the photos are in")->required();
  command->add_option("OUTPUT", settings.outputDir, "Folder for the scaled copies (created if missing)")->required();
  command->add_option("--thumbs", settings.thumbDir, "Folder for the thumbnails (none when not given)");
  CLI::Option* percent = command->add_option("--percent", settings.percent, "New size in percent of the old one, 1 to 1000")
      ->capture_default_str();
  command->add_option("--quality", settings.quality, "Quality of JPEG, WebP and AVIF copies, 1 to 100")->capture_default_str();
  command->add_option("--thumb-size", settings.thumbSize, "Edge of the thumbnail square in pixels, 1 to 1024")
      ->capture_default_str();
  command
      ->add_option_function<std::string>(
          "--thumb-format", [&settings](const std::string& name) { settings.thumbFormat = FormatFromName(name); },
          "Format of the thumbnails: bmp (the default), jpg, png or webp; their extension follows it")
      ->type_name("FORMAT")
      ->check(CLI::IsMember(ThumbnailFormatNames(), CLI::ignore_case));
  command->add_option("--thumb-quality", settings.thumbQuality, "Quality of jpg and webp thumbnails, 1 to 100")
      ->capture_default_str();
  CLI::Option* fast = command->add_flag_callback("--fast", [&settings] { settings.fast = 1; },
                                                 "Nearest-neighbour scaling (lower quality)");
  AddFilterOptions(
      *command, fast, [&settings](ResizeFilter filter) { settings.filter = FilterName(filter); }, settings.linear);
  command->add_flag_callback("--strip", [&settings] { settings.keepMetadata = false; },
                             "Leave out the photo information (EXIF, XMP, IPTC, comments, text); "
                             "the colour profile stays");
  command->add_flag("--strip-location", settings.stripLocation,
                    "Leave out only where the photo was taken (GPS position, place names in EXIF, XMP and IPTC); "
                    "the rest of the photo information stays");
  command->add_option("--jobs", settings.jobs, "Photos processed side by side, 0 to 256 (0: one per core)")
      ->capture_default_str()
      ->check(CLI::Range(0, 256));
  AddBatchOptions(*command, percent, settings, run);
  return command;
}

int RunResize(const BatchSettings& values, const ResizeRun& run) {
  CliOwner owner;
  JobSettings settings;
  static_cast<BatchSettings&>(settings) = values;
  settings.owner = &owner;

  if (!run.files_from.empty()) {
    std::string error;
    if (!ReadFileList(run.files_from, settings.fileList, error)) {
      std::fprintf(stderr, "velmarin-cli: cannot read the list %s: %s\n", TerminalText(run.files_from).c_str(),
                   error.c_str());
      return kExitUsage;
    }
    settings.useFileList = true;
  }
  if (const char* message = ValidateJobSettings(settings)) {
    std::fprintf(stderr, "velmarin-cli: %s\n", message);
    return kExitUsage;
  }
  // Said before anything is created: a missing folder is most often a typo.
  std::error_code ec;
  if (!std::filesystem::is_directory(settings.inputDir, ec)) {
    std::fprintf(stderr, "velmarin-cli: input folder not found: %s\n", TerminalText(settings.inputDir).c_str());
    return kExitUsage;
  }
  if (!run.json.empty() && run.json != "-") {
    if (const std::string clash = ReportClash(settings, run.json); !clash.empty()) {
      std::fprintf(stderr, "velmarin-cli: %s\n", clash.c_str());
      return kExitUsage;
    }
  }
  // With the report on standard output, what people read goes to standard error.
  FILE* const text = run.json == "-" ? stderr : stdout;
  if (run.dry_run) return DryRun(settings, run, text);

  const bool show_progress = !run.quiet && ::isatty(STDERR_FILENO) != 0;
  CProgressLine progress;
  const auto start = std::chrono::steady_clock::now();
  CBatchJob job(settings);
  g_signalled_job.store(&job);
  CatchStopSignals();
  if (!job.Start()) {
    g_signalled_job.store(nullptr);
    std::fprintf(stderr, "velmarin-cli: cannot start the batch thread\n");
    return kExitFailures;
  }
  while (!owner.WaitFinished(std::chrono::milliseconds(100))) {
    if (show_progress) {
      const BatchReport now = owner.Report();
      progress.Draw(job.Progress(), now.done, now.photos, std::chrono::steady_clock::now() - start);
    }
  }
  job.Wait();
  g_signalled_job.store(nullptr);
  const BatchReport report = owner.Report();
  if (show_progress) {
    progress.Draw(job.Progress(), report.done, report.photos, std::chrono::steady_clock::now() - start);
    std::fputc('\n', stderr);
  }
  if (!report.error.empty()) {
    std::fprintf(stderr, "velmarin-cli: %s\n", TerminalText(report.error).c_str());
    return kExitUsage;
  }

  const std::vector<PhotoRecord> records = DoneRecords(settings, owner.Outcomes());
  const ReportTotals totals = RunTotals(records, report);
  const bool failed = HasFailures(report);
  bool shown = true;
  if (!run.quiet || failed) {
    std::string summary = SummaryText(report);
    if (settings.skipExisting) summary += ", " + std::to_string(totals.skipped) + " skipped";
    if (settings.copyUnchanged) summary += ", " + std::to_string(totals.unchanged) + " copied unchanged";
    shown = WriteText(text, summary + "\n" + ReportLines(report), "summary");
  }
  const int written = WriteJsonReport(run.json, JsonReport(settings, false, records, report, totals));
  if (report.cancelled) std::fprintf(stderr, "velmarin-cli: %s\n", CancelledText(report.done, report.photos).c_str());
  if (const int signal_number = g_stop_signal.load()) return 128 + signal_number;
  if (written != kExitOk || !shown) return kExitFailures;
  return failed ? kExitFailures : kExitOk;
}
