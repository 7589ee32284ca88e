// The resize job's described entry points, thin wrappers over CBatchJob (batch_job.h):
// the thread procedure ResizeJob, StartResizeJob, the shared g_progress_percent and the
// validation both front ends run before a batch.
//
// A batch copies its JobSettings at once and from then on shares only
// g_progress_percent (written by the job, read by the front end) and the calls it makes
// on the owner from the job's thread (see IJobOwner). A front end that needs the finish
// on its own thread forwards it there (the window posts a queued call).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "job/batch_job.h"
#include "job/batch_settings.h"

// 0..100; written only by the running job, read by the front end's progress timer.
extern std::atomic<int32_t> g_progress_percent;

// The messages of ValidateJobSettings.
extern const char* const kMessageFieldsEmpty;          // "Some fields are empty."
extern const char* const kMessageNothingToDo;          // "Resizing by 100% does nothing."
extern const char* const kMessageSameOutputFolder;     // "InputDirectory and OutpuDirectory cannot be the same."
extern const char* const kMessageSameThumbnailFolder;  // "InputDirectory and ThumbDirectory cannot be the same."
extern const char* const kMessagePercentRange;         // "Percent must be from 1 to 1000."
extern const char* const kMessageQualityRange;         // "JPEG quality must be from 1 to 100."
extern const char* const kMessageThumbSizeRange;       // "Thumbnail size must be from 1 to 1024."
// The messages of the options beyond the window's, the same on the command line.
extern const char* const kMessageSizesWithRule;  // --sizes beside --percent, --fit, --long-edge, --width, --height
extern const char* const kMessageSizesRange;     // a size out of range or named twice
extern const char* const kMessageSizeSuffix;     // --size-suffix without --sizes, without {size}, or with '/'
extern const char* const kMessageMaxBytes;        // --max-bytes below 0 (or unreadable on the command line)
extern const char* const kMessageMaxBytesShrink;  // --max-bytes-shrink without --max-bytes
extern const char* const kMessageCopyUnchanged;   // --copy-unchanged without --no-enlarge
extern const char* const kMessageMaxBytesFormat;  // --max-bytes with --format of a format without a quality
extern const char* const kMessageSubsampling;     // a JPEG sampling other than 444, 422, 420
extern const char* const kMessageThumbFormat;     // a thumbnail format other than bmp, jpg, png, webp
extern const char* const kMessageThumbQuality;    // a thumbnail quality outside 1..100
// The size rules and the copies' names, said as the command line says them.
extern const char* const kMessageOneSizeRule;     // two of --fit, --long-edge, --width, --height
extern const char* const kMessageFitRange;        // --fit with a side outside 1..kLargestSide
extern const char* const kMessageLongEdgeRange;   // --long-edge outside 1..kLargestSide
extern const char* const kMessageWidthRange;      // --width outside 1..kLargestSide
extern const char* const kMessageHeightRange;     // --height outside 1..kLargestSide
extern const char* const kMessageSuffixSlash;     // a --suffix holding '/'

// The largest side a size rule may ask for (--fit, --long-edge, --width, --height,
// each of --sizes). A side of 0 in the settings means "no such rule".
constexpr int32_t kLargestSide = 100000;

// "--fast: nearest-neighbour scaling cannot go with --filter NAME; give one of them":
// the refusal of --fast beside another filter than nearest, for the filter named.
// The text lives as long as the process.
const char* FastFilterMessage(const std::string& filter);

// The validation both front ends run before a batch, in this order: empty fields
// (percent 0, no input or no output folder), percent 100, the output folder being
// the input folder, the thumbnail folder being the input folder, then the numbers:
// percent outside 1..1000, quality outside 1..100, and (when thumbnails are wanted) a
// thumbnail size outside 1..1024; then the options the window does not show: the copy
// size rules (one at a time, each side from 1 to kLargestSide), the copy sizes
// (CopySizesRefusal, and each size's sub-folder being the input folder), a suffix
// holding '/', "Do It Fast" beside a filter other than nearest (the default, area,
// cannot be told from one not chosen and passes) and the others, each with the command
// line's message. Folders are compared as they resolve on disk
// (relative to the current folder, with '.', '..', symbolic links and trailing '/'
// resolved, ignoring ASCII letter case, and as the same folder when both exist and are
// one), so no spelling lets a batch write over the photos.
// Returns null when the settings may run, else the message to show.
const char* ValidateJobSettings(const BatchSettings& settings);

// The thread procedure: argument points to the JobSettings to copy; the whole batch
// runs on the calling thread. Null returns at once.
void ResizeJob(void* settings);

// Starts a CBatchJob with a copy of the settings on a thread of its own, kept until the
// next StartResizeJob or the end of the process. Returns false when the thread cannot
// be started (nothing ran; no signal will come). Call it from one thread, and not from
// the owner's OnJobFinished.
bool StartResizeJob(const JobSettings& settings);

// Asks the batch started by StartResizeJob to stop (see CBatchJob::RequestStop); no
// effect when none runs. Any thread, but not a signal handler: a handler sets a flag
// the front end's loop turns into this call, or calls RequestStop on a job it holds.
void StopResizeJob();
