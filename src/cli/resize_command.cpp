// `velmarin-cli resize`: the window's batch from a terminal. The job runs on its own
// thread as it does under the window; the main thread draws the progress bar and
// waits for the finish signal.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "job/resize_job.h"

namespace {

// Collects the job's signals (they arrive on the worker thread).
class CliOwner : public IJobOwner {
 public:
  void OnJobStarted(int32_t /*listed_files*/, int32_t photo_count) override { photos = photo_count; }

  void OnPhotoDone(const PhotoOutcome& outcome) override {
    if (outcome.skipped) return;
    if (outcome.copied) ++copies;
    if (outcome.thumbnailed) ++thumbnails;
    if (!outcome.error.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      failures_.push_back(outcome);
    }
    ++done;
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

  std::vector<PhotoOutcome> Failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

  std::atomic<int32_t> photos{0};
  std::atomic<int32_t> done{0};
  std::atomic<int32_t> copies{0};
  std::atomic<int32_t> thumbnails{0};

 private:
  std::mutex mutex_;
  std::condition_variable finish_;
  bool finished_ = false;
  std::vector<PhotoOutcome> failures_;
};

void DrawProgress(int percent, int done, int photos, std::chrono::steady_clock::duration elapsed) {
  constexpr int kBarWidth = 30;
  const int filled = percent * kBarWidth / 100;
  const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %d/%d photos  %ld:%02ld ", bar.c_str(), percent, done, photos, seconds / 60,
               seconds % 60);
  std::fflush(stderr);
}

}  // namespace

CLI::App* AddResizeCommand(CLI::App& app, BatchSettings& settings) {
  CLI::App* command = app.add_subcommand(
      "resize", "Write a scaled copy of every JPEG, PNG and BMP photo directly in INPUT into OUTPUT, "
                "and a BMP thumbnail of each into the thumbnail folder.");
  command->add_option("INPUT", settings.inputDir, "Folder the photos are in")->required();
  command->add_option("OUTPUT", settings.outputDir, "Folder for the scaled copies (created if missing)")->required();
  command->add_option("--thumbs", settings.thumbDir, "Folder for the thumbnails (none when not given)");
  command->add_option("--percent", settings.percent, "New size in percent of the old one, 1 to 1000")
      ->capture_default_str();
  command->add_option("--quality", settings.quality, "JPEG quality, 1 to 100")->capture_default_str();
  command->add_option("--thumb-size", settings.thumbSize, "Edge of the thumbnail square in pixels, 1 to 1024")
      ->capture_default_str();
  command->add_flag_callback("--fast", [&settings] { settings.fast = 1; },
                             "Nearest-neighbour scaling (lower quality)");
  command->add_flag_callback("--strip", [&settings] { settings.keepMetadata = false; },
                             "Leave out the photo information (EXIF, XMP, IPTC, comments, text); "
                             "the colour profile stays");
  command->add_option("--jobs", settings.jobs, "Photos processed side by side, 0 to 256 (0: one per core)")
      ->capture_default_str()
      ->check(CLI::Range(0, 256));
  return command;
}

int RunResize(const BatchSettings& values) {
  CliOwner owner;
  JobSettings settings;
  static_cast<BatchSettings&>(settings) = values;
  settings.owner = &owner;

  if (const char* message = ValidateJobSettings(settings)) {
    std::fprintf(stderr, "velmarin-cli: %s\n", message);
    return kExitUsage;
  }
  // The window would run an empty batch; a command line more likely has a typo.
  std::error_code ec;
  if (!std::filesystem::is_directory(settings.inputDir, ec)) {
    std::fprintf(stderr, "velmarin-cli: input folder not found: %s\n", settings.inputDir.c_str());
    return kExitUsage;
  }

  const bool show_progress = ::isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  g_progress_percent = 0;
  if (!StartResizeJob(settings)) {
    std::fprintf(stderr, "velmarin-cli: cannot start the batch thread\n");
    return kExitFailures;
  }
  while (!owner.WaitFinished(std::chrono::milliseconds(100))) {
    if (show_progress) {
      DrawProgress(g_progress_percent.load(), owner.done.load(), owner.photos.load(),
                   std::chrono::steady_clock::now() - start);
    }
  }
  if (show_progress) {
    DrawProgress(100, owner.done.load(), owner.photos.load(), std::chrono::steady_clock::now() - start);
    std::fputc('\n', stderr);
  }

  const std::vector<PhotoOutcome> failures = owner.Failures();
  std::printf("%d photos found, %d copies written, %d thumbnails written, %zu failed\n", owner.photos.load(),
              owner.copies.load(), owner.thumbnails.load(), failures.size());
  for (const PhotoOutcome& failure : failures) {
    std::printf("failed: %s: %s\n", failure.path.c_str(), failure.error.c_str());
  }
  std::fflush(stdout);
  return failures.empty() ? kExitOk : kExitFailures;
}
