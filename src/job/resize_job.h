// The resize job: one batch over the photos lying directly in an input folder.
//
// ResizeJob runs on a worker thread of its own. It copies its JobSettings at once and
// from then on shares only g_progress_percent (written by the job, read by the front
// end) and the calls it makes on the owner from the worker thread: one OnPhotoDone per
// listed photo and one OnJobFinished after the final 100 was stored. A front end that
// needs the finish on its own thread forwards it there (the window posts a queued call).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// 0..100; written only by the job, read by the front end's progress timer.
extern std::atomic<int32_t> g_progress_percent;

// What happened to one listed photo; handed to the owner on the worker thread.
struct PhotoOutcome {
  std::string path;        // full path of the photo as listed
  bool skipped = false;    // not a photo by its name: neither copied nor thumbnailed
  bool copied = false;     // the resized copy was written
  bool thumbnailed = false;  // the thumbnail was written
  std::string error;       // the reason of a failure (the codec's error_text or what failed), empty on success
};

// Receiver of the job's signals. Both calls arrive on the worker thread.
class IJobOwner {
 public:
  virtual ~IJobOwner() = default;
  virtual void OnPhotoDone(const PhotoOutcome& /*outcome*/) {}
  virtual void OnJobFinished() = 0;
};

struct JobSettings {
  std::string inputDir;
  std::string outputDir;
  int32_t percent = 50;
  int32_t fast = 0;
  std::string thumbDir;
  int32_t thumbSize = 100;
  int32_t quality = 100;
  IJobOwner* owner = nullptr;
};

// The validation both front ends run before a batch, in this order: empty fields,
// 100 %, input and output (or thumbnail) folder resolving to the same folder. Returns
// null when the settings may run, else the message to show.
const char* ValidateJobSettings(const JobSettings& settings);

// The thread procedure: argument points to the JobSettings to copy. Null returns at once.
void ResizeJob(void* settings);

// Starts ResizeJob on a new detached std::thread with a copy of the settings.
// Returns false when the thread cannot be started (nothing ran; no signal will come).
bool StartResizeJob(const JobSettings& settings);
