// The batch job: one pass over the photos of an input folder, writing a scaled copy
// and a thumbnail of each.
//
// A CBatchJob owns a copy of its settings, its thread (a std::jthread), its progress
// and a stop request. Started, its thread plans the batch (PlanBatch: which photos, in
// which order, under which names) and hands the photos to a pool of `jobs` worker
// threads (0: one per core the process may use), at most one photo per worker in
// flight. Whatever order the workers finish in, the owner hears the outcomes in the
// plan's order, and the copies are byte for byte those of a run on one thread.
//
// Threads: the owner's calls (OnJobStarted, OnJobProblems, OnJobPassedOver, OnPhotoDone,
// OnJobError, OnJobCancelled, OnJobFinished) all come from the job's own thread, one at a
// time; OnJobFinished comes exactly once per started job, last. RequestStop, StopRequested, Progress and
// Finished may be called from any thread; RequestStop is a single lock-free atomic
// store and so may also be called from a signal handler. Start and Wait belong to the
// thread that made the object, and the destructor (which requests a stop and waits for
// the thread) too. The owner must outlive the job until OnJobFinished has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "job/batch_plan.h"
#include "job/batch_settings.h"

// What happened to one photo of the plan; handed to the owner on the job's thread.
struct PhotoOutcome {
  std::string path;          // full path of the photo (task.source)
  bool copied = false;       // the scaled copy was written (to task.copy_path)
  bool unchanged = false;    // ... and it is the photo's own bytes (--copy-unchanged)
  // With several copy sizes: which of task.sized were written, in their order.
  std::vector<bool> sized_copied;
  // --max-bytes: the copies fitted into the limit (written or not) and the encodes spent.
  int32_t fitted_copies = 0;
  int32_t fit_encodes = 0;
  bool thumbnailed = false;  // the thumbnail was written (to task.thumb_path)
  std::string error;         // the reason of a failure, empty on success
  PhotoTask task;            // the plan's entry: targets, notes, targets kept as they were
  int64_t width = 0;         // the photo's upright size once decoded for its copy; 0 when it was not
  int64_t height = 0;
  // A stop request ended the photo's work before it was done: it counts as not
  // processed (no copy or thumbnail of this run is under its names), not as failed.
  bool stopped = false;
};

// Receiver of the job's signals, in this order: OnJobStarted once the batch is planned,
// OnJobProblems when the plan could not take some files, OnJobPassedOver when it passed
// over files that only look like photos (sidecars, backups), OnPhotoDone per photo in the
// plan's order, OnJobCancelled when a stop request ended the batch early, OnJobFinished
// last. When the batch cannot run at all (BatchPlan::error: the input folder is missing
// or unreadable, a layout that would mix copies and photos, a target that would replace
// a photo; or an output or thumbnail folder that cannot be made) OnJobError comes
// instead of the others and OnJobFinished still ends it. The job touches nothing of the owner after
// OnJobFinished.
class IJobOwner {
 public:
  virtual ~IJobOwner() = default;
  // listed_files: the files considered, photos or not; photos: the plan's photos.
  virtual void OnJobStarted(int32_t /*listed_files*/, int32_t /*photos*/) {}
  // What the plan could not take, each with its reason (BatchPlan::problems).
  virtual void OnJobProblems(const std::vector<std::string>& /*problems*/) {}
  // The files the plan passed over (BatchPlan::passed_over), each with its reason: no
  // failures, but counted and named in a report ("passed over: PATH: REASON").
  virtual void OnJobPassedOver(const std::vector<PassedOverFile>& /*files*/) {}
  virtual void OnPhotoDone(const PhotoOutcome& /*outcome*/) {}
  // The batch did not run; reason says why (e.g. "cannot read the input folder in: No
  // such file or directory"). No photo was decoded and no file written; only the output
  // folder may have been made when the thumbnail folder then could not be.
  virtual void OnJobError(const std::string& /*reason*/) {}
  // A stop request ended the batch after `done` of `photos` photos (every one of the
  // `done` was reported by OnPhotoDone and is complete; a photo whose decode the stop
  // ended is left out, neither done nor failed; no temporary file is left).
  // CancelledText(done, photos) is the text the front ends show.
  virtual void OnJobCancelled(int32_t /*done*/, int32_t /*photos*/) {}
  virtual void OnJobFinished() = 0;
};

// How many copies of the photo were written: its one copy, or its sized copies.
int32_t CopiesWritten(const PhotoOutcome& outcome);

// "Cancelled after N of M photos".
std::string CancelledText(int32_t done, int32_t photos);

// The number of photos a pool of `jobs` workers runs side by side: jobs itself when
// positive, else the cores this process may run on (its affinity mask), at least 1.
int32_t WorkerCount(int32_t jobs);

class CBatchJob {
 public:
  explicit CBatchJob(const JobSettings& settings);
  // Requests a stop and waits for the thread, when one was started.
  ~CBatchJob();
  CBatchJob(const CBatchJob&) = delete;
  CBatchJob& operator=(const CBatchJob&) = delete;

  // Runs the batch on the job's own thread. False when the thread cannot be started
  // (nothing ran; no signal will come) or the job was started before.
  bool Start();
  // Runs the whole batch on the calling thread, signals included (what ResizeJob does).
  void Run();
  // Waits for the thread started by Start.
  void Wait();

  // Stop taking photos: those in flight end and are reported, nothing else starts.
  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
  // 0..100: photos reported so far x 100 / photos; 100 once finished.
  int32_t Progress() const { return progress_.load(); }
  // True once OnJobFinished has returned (or would have, without an owner).
  bool Finished() const { return finished_.load(); }

 private:
  void RunBatch();
  void SetProgress(int32_t percent);

  JobSettings settings_;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> progress_{0};
  std::atomic<bool> finished_{false};
  std::jthread thread_;
  static_assert(std::atomic<bool>::is_always_lock_free, "RequestStop must be usable from a signal handler");
};
