// `velmarin-cli resize`: the window's batch from a terminal. The job runs on its own
// threads as it does under the window; the main thread draws the progress bar and
// waits for the finish signal. SIGINT and SIGTERM ask the job to stop (the window's
// Cancel does the same): photos in flight end, nothing new starts, the summary of what
// was done is printed and the exit status is 128 + the signal's number.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "cli/commands.h"
#include "job/batch_report.h"
#include "job/resize_job.h"

namespace {

// Records the job's signals and wakes the main thread at the end.
class CliOwner : public CReportingOwner {
 public:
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
  // Said before anything is created: a missing folder is most often a typo.
  std::error_code ec;
  if (!std::filesystem::is_directory(settings.inputDir, ec)) {
    std::fprintf(stderr, "velmarin-cli: input folder not found: %s\n", settings.inputDir.c_str());
    return kExitUsage;
  }

  const bool show_progress = ::isatty(STDERR_FILENO) != 0;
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
      DrawProgress(job.Progress(), now.done, now.photos, std::chrono::steady_clock::now() - start);
    }
  }
  job.Wait();
  g_signalled_job.store(nullptr);
  const BatchReport report = owner.Report();
  if (show_progress) {
    DrawProgress(job.Progress(), report.done, report.photos, std::chrono::steady_clock::now() - start);
    std::fputc('\n', stderr);
  }
  if (!report.error.empty()) {
    std::fprintf(stderr, "velmarin-cli: %s\n", report.error.c_str());
    return kExitUsage;
  }

  std::printf("%s\n%s", SummaryText(report).c_str(), ReportLines(report).c_str());
  std::fflush(stdout);
  if (report.cancelled) std::fprintf(stderr, "velmarin-cli: %s\n", CancelledText(report.done, report.photos).c_str());
  if (const int signal_number = g_stop_signal.load()) return 128 + signal_number;
  return HasFailures(report) ? kExitFailures : kExitOk;
}
