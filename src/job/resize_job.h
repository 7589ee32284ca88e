// The resize job: one batch over the photos lying directly in an input folder.
//
// ResizeJob runs on a worker thread of its own. It copies its JobSettings at once and
// from then on shares only g_progress_percent (written by the job, read by the front
// end) and the calls it makes on the owner from the worker thread: one OnPhotoDone per
// listed file and one OnJobFinished after the final 100 was stored. A front end that
// needs the finish on its own thread forwards it there (the window posts a queued call).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "job/batch_settings.h"

// 0..100; written only by the job, read by the front end's progress timer.
extern std::atomic<int32_t> g_progress_percent;

// What happened to one listed file; handed to the owner on the worker thread.
struct PhotoOutcome {
  std::string path;        // full path of the photo as listed
  bool skipped = false;    // not a photo by its name: neither copied nor thumbnailed
  bool copied = false;     // the resized copy was written
  bool thumbnailed = false;  // the thumbnail was written
  std::string error;       // the reason of a failure (the codec's error_text or what failed), empty on success
};

// Receiver of the job's signals. All calls arrive on the worker thread, in this order:
// OnJobStarted once the folder is listed, OnPhotoDone per listed file, OnJobFinished
// last. The owner must outlive the job until OnJobFinished has returned; the job
// touches nothing of its own after that call.
class IJobOwner {
 public:
  virtual ~IJobOwner() = default;
  // listed_files: every file directly in the input folder; photos: those of them
  // whose name makes them a JPEG, BMP or PNG photo (the rest are skipped).
  virtual void OnJobStarted(int32_t /*listed_files*/, int32_t /*photos*/) {}
  virtual void OnPhotoDone(const PhotoOutcome& /*outcome*/) {}
  virtual void OnJobFinished() = 0;
};

// The messages of ValidateJobSettings.
extern const char* const kMessageFieldsEmpty;          // "Some fields are empty."
extern const char* const kMessageNothingToDo;          // "Resizing by 100% does nothing."
extern const char* const kMessageSameOutputFolder;     // "InputDirectory and OutpuDirectory cannot be the same."
extern const char* const kMessageSameThumbnailFolder;  // "InputDirectory and ThumbDirectory cannot be the same."

// The validation both front ends run before a batch, in this order: empty fields
// (percent 0, no input or no output folder), percent 100, the output folder being
// the input folder, the thumbnail folder being the input folder. Folders are compared
// as they resolve on disk (relative to the current folder, with '.', '..', symbolic
// links and trailing '/' resolved, ignoring ASCII letter case, and as the same folder
// when both exist and are one), so no spelling lets a batch write over the photos.
// Returns null when the settings may run, else the message to show.
const char* ValidateJobSettings(const JobSettings& settings);

// The format a listed file is processed as, from its lower-cased full path: the first
// of ".jpg", ".bmp", ".png" occurring anywhere in it, or -1 (the file is skipped).
int32_t PhotoFormatOfPath(const std::string& path);

// The thread procedure: argument points to the JobSettings to copy. Null returns at once.
void ResizeJob(void* settings);

// Starts ResizeJob on a new detached std::thread with a copy of the settings.
// Returns false when the thread cannot be started (nothing ran; no signal will come).
bool StartResizeJob(const JobSettings& settings);
