// One photo through the batch: load it, make its thumbnail from the decoded picture,
// scale it, turn it upright and write the copy; every failure comes back as a reason.
//
// No state of its own: ProcessPhoto touches only its arguments, the files of its photo
// and the thumbnail maker it is given, so several workers may run it at once as long as
// each has its own CThumbnailMaker.
#pragma once

#include <cstdint>
#include <string>

#include "job/batch_job.h"
#include "job/batch_settings.h"

class CThumbnailMaker;

// One listed file and where its results go.
struct PhotoWork {
  std::string source;      // full path of the file as listed
  int32_t format = -1;     // the format it is read as; -1: not a photo, skipped
  std::string copy_path;   // where the scaled copy goes; empty: no copy
  int32_t copy_format = -1;
  std::string thumb_path;  // where the thumbnail goes; empty: none
};

// The texts of a photo's own failures.
extern const char* const kMessageDamaged;  // "photo is damaged: premature end of data"

// "image too large (W x H)".
std::string TooLargeText(int64_t width, int64_t height);

PhotoOutcome ProcessPhoto(const BatchSettings& settings, const PhotoWork& work, CThumbnailMaker& thumbnails);
