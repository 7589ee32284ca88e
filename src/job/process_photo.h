// One photo through the batch: load it, make its thumbnail from the decoded picture,
// scale it, turn it upright and write the copy; every failure comes back as a reason.
//
// No state of its own: ProcessPhoto touches only its arguments, the files of its photo
// and the thumbnail maker it is given, so several workers may run it at once as long as
// each has its own CThumbnailMaker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "job/batch_job.h"
#include "job/batch_plan.h"
#include "job/batch_settings.h"

class CThumbnailMaker;

// The texts of a photo's own failures.
extern const char* const kMessageDamaged;  // "photo is damaged: premature end of data"

// Makes what the task asks for (its copy, its thumbnail, either or both).
// `stop`, when given, is the batch's stop request: it reaches the photo's decodes, and a
// photo it ends comes back with `stopped` set.
PhotoOutcome ProcessPhoto(const BatchSettings& settings, const PhotoTask& task, CThumbnailMaker& thumbnails,
                          const std::atomic<bool>* stop = nullptr);
