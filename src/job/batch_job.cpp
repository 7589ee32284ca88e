#include "job/batch_job.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "job/copy_sizes.h"
#include "job/path_helpers.h"
#include "job/process_photo.h"
#include "job/replacing_file.h"
#include "job/resize_job.h"
#include "job/target_folders.h"
#include "job/thumbnail_maker.h"

namespace {

int32_t ClampQuality(int32_t quality) {
  if (quality > 100) return 100;
  if (quality < 1) return 1;
  return quality;
}

// One photo, with running out of memory turned into that photo's failure.
PhotoOutcome ProcessGuarded(const BatchSettings& settings, const PhotoTask& task, CThumbnailMaker& thumbnails,
                            const std::atomic<bool>& stop) {
  try {
    return ProcessPhoto(settings, task, thumbnails, &stop);
  } catch (const std::bad_alloc&) {
    PhotoOutcome outcome;
    outcome.path = task.source;
    outcome.task = task;
    outcome.error = "out of memory";
    return outcome;
  }
}

// Runs files 0..count-1 on `workers` threads (the calling thread alone when fewer than
// two) and hands each outcome to report(index, outcome) on the calling thread in index
// order; one finished ahead of an earlier one waits for it. No file starts once stop is
// set; those started end and are reported. Returns how many were reported: a prefix
// (a photo a stop request ended is among them, with its `stopped` set).
template <typename Process, typename Report>
size_t RunInOrder(size_t count, size_t workers, const std::atomic<bool>& stop, Process process, Report report) {
  std::vector<std::optional<PhotoOutcome>> results(count);
  size_t reported = 0;  // changed by the calling thread only; under the mutex once workers run
  if (workers < 2) {
    for (; reported < count && !stop.load(std::memory_order_relaxed); ++reported) {
      report(reported, process(reported, 0));
    }
    return reported;
  }
  std::mutex mutex;
  std::condition_variable ready, room;
  size_t next = 0;     // the next file a worker takes (under mutex)
  size_t running = 0;  // workers still taking files (under mutex)
  // Workers run at most this many files ahead of the last one reported: a stop asked
  // for on seeing the progress (Cancel, or a signal) then ends the batch within a few
  // files of what was shown, however long one slow photo holds up the report.
  const size_t ahead = 4 * workers;
  auto work = [&](size_t worker) {
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [&] { return next >= count || stop.load(std::memory_order_relaxed) || next < reported + ahead; });
        if (next >= count || stop.load(std::memory_order_relaxed)) break;
        index = next++;
      }
      PhotoOutcome outcome = process(index, worker);
      std::lock_guard<std::mutex> lock(mutex);
      results[index] = std::move(outcome);
      ready.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    ready.notify_all();
  };
  std::vector<std::jthread> pool;
  for (size_t w = 0; w < workers; ++w) {
    std::lock_guard<std::mutex> lock(mutex);
    try {
      pool.emplace_back(work, w);
      ++running;
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for still finish the batch
    }
  }
  if (pool.empty()) return RunInOrder(count, 1, stop, process, report);
  std::unique_lock<std::mutex> lock(mutex);
  auto next_ready = [&] { return reported < count && results[reported].has_value(); };
  for (;;) {
    ready.wait(lock, [&] { return next_ready() || running == 0; });
    // Outcomes are handed over without the lock, so the workers go on meanwhile.
    while (next_ready()) {
      PhotoOutcome outcome = std::move(*results[reported]);
      results[reported].reset();
      lock.unlock();
      report(reported, outcome);
      lock.lock();
      ++reported;
      room.notify_all();
    }
    if (running == 0) break;
  }
  lock.unlock();
  pool.clear();
  return reported;
}

}  // namespace

int32_t CopiesWritten(const PhotoOutcome& outcome) {
  return (outcome.copied ? 1 : 0) +
         static_cast<int32_t>(std::count(outcome.sized_copied.begin(), outcome.sized_copied.end(), true));
}

std::string CancelledText(int32_t done, int32_t photos) {
  return "Cancelled after " + std::to_string(done) + " of " + std::to_string(photos) + " photos";
}

int32_t WorkerCount(int32_t jobs) {
  if (jobs > 0) return jobs;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int cores = CPU_COUNT(&set);
    if (cores > 0) return cores;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int32_t>(hardware) : 1;
}

CBatchJob::CBatchJob(const JobSettings& settings) : settings_(settings) {
  settings_.quality = ClampQuality(settings_.quality);
}

CBatchJob::~CBatchJob() {
  RequestStop();
  Wait();
}

bool CBatchJob::Start() {
  if (thread_.joinable() || finished_.load()) return false;
  try {
    thread_ = std::jthread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CBatchJob::Wait() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Called from the owner's OnJobFinished: the thread touches nothing of the job after
    // that call, so it may run out on its own.
    thread_.detach();
    return;
  }
  thread_.join();
}

namespace {

// Every folder this batch writes into or keeps files in: the output and thumbnail
// folders, and with --recursive or several sizes the sub-folders below them where the
// planned targets lie. A run killed in any of them left its temporary files there.
std::set<std::string> TargetFoldersOf(const BatchSettings& settings, const BatchPlan& plan) {
  std::set<std::string> folders;
  for (const BatchSettings& copy : CopySettingsOf(settings)) {
    if (!copy.outputDir.empty()) folders.insert(copy.outputDir);
  }
  if (!settings.thumbDir.empty()) folders.insert(settings.thumbDir);
  auto add_folder_of = [&folders](std::string path) {
    if (path.find('/') == std::string::npos) return;  // targets are always joined to a folder
    FolderPart(path);
    folders.insert(path);
  };
  for (const PhotoTask& task : plan.tasks) {
    add_folder_of(task.copy_path);
    add_folder_of(task.kept_copy);
    add_folder_of(task.thumb_path);
    add_folder_of(task.kept_thumb);
    for (const PhotoTask::SizedCopy& sized : task.sized) {
      add_folder_of(sized.path);
      add_folder_of(sized.kept);
    }
  }
  return folders;
}

}  // namespace

void CBatchJob::SetProgress(int32_t percent) {
  progress_.store(percent);
  g_progress_percent.store(percent);
}

void CBatchJob::Run() {
  IJobOwner* const owner = settings_.owner;
  RunBatch();
  SetProgress(100);
  finished_.store(true);
  // Last: the owner may destroy the job from here on.
  if (owner != nullptr) owner->OnJobFinished();
}

void CBatchJob::RunBatch() {
  IJobOwner* const owner = settings_.owner;
  const BatchPlan plan = PlanBatch(settings_);
  if (!plan.error.empty()) {
    if (owner != nullptr) owner->OnJobError(plan.error);
    return;
  }
  // The folders, with any missing ones above them, before any photo is read: a folder
  // that cannot be made stops the batch with the system's reason. A run killed earlier
  // may have left its temporary files in them.
  std::string error;
  for (const BatchSettings& copy : CopySettingsOf(settings_)) {
    if (!MakeTargetFolders(copy, &error)) {
      if (owner != nullptr) owner->OnJobError(error);
      return;
    }
  }
  for (const std::string& folder : TargetFoldersOf(settings_, plan)) RemoveStaleTemporaries(folder);
  const size_t count = plan.tasks.size();
  if (owner != nullptr) {
    owner->OnJobStarted(plan.listed_files, static_cast<int32_t>(count));
    if (!plan.problems.empty()) owner->OnJobProblems(plan.problems);
    if (!plan.passed_over.empty()) owner->OnJobPassedOver(plan.passed_over);
  }
  SetProgress(0);

  // Every worker has its own thumbnail maker (it caches the folder it looked in last),
  // so no lookup state is shared between threads.
  const size_t workers = std::min(static_cast<size_t>(WorkerCount(settings_.jobs)), count);
  std::vector<CThumbnailMaker> makers(std::max<size_t>(workers, 1));
  for (CThumbnailMaker& maker : makers) maker.SetStop(&stop_);
  // A photo a stop request ended before anything of it was written is left out of the
  // report: neither done nor failed. Photos after it that had finished are reported, so
  // every copy on disk is one the owner heard of.
  size_t stopped = 0;
  const size_t reported = RunInOrder(
      count, workers, stop_,
      [&](size_t index, size_t worker) { return ProcessGuarded(settings_, plan.tasks[index], makers[worker], stop_); },
      [&](size_t index, const PhotoOutcome& outcome) {
        if (outcome.stopped) {
          ++stopped;
        } else if (owner != nullptr) {
          owner->OnPhotoDone(outcome);
        }
        SetProgress(static_cast<int32_t>(static_cast<int64_t>(index + 1) * 100 / static_cast<int64_t>(count)));
      });
  // The new names reach the disk as the files' data did: each folder that received a
  // file is flushed once, at the end. A failure there is the batch's, not a photo's.
  std::string sync_error;
  if (!SyncCommittedFolders(&sync_error) && owner != nullptr) owner->OnJobProblems({sync_error});
  if ((reported < count || stopped > 0) && owner != nullptr) {
    owner->OnJobCancelled(static_cast<int32_t>(reported - stopped), static_cast<int32_t>(count));
  }
}
