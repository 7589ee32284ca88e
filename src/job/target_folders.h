// The folders a batch writes into, judged against the folder it reads: where a folder
// text leads on disk, which layouts a recursive batch refuses, and whether one folder
// lies inside another, by resolved path and by device and inode.
//
// Plain functions without state; any thread. They read the file system and change
// nothing on it.
#pragma once

#include <string>

#include "job/batch_settings.h"

// Where a path text leads: absolute, with '.', '..' and the links of its existing
// part resolved, without a trailing '/' (except "/"). Empty when it cannot be worked
// out.
std::string ResolvedPath(const std::string& text);

// How folder `inner` stands to folder `outer`.
enum class FolderPlace {
  kApart,   // neither is the other nor lies inside it
  kSame,    // one folder
  kInside,  // inner lies below outer
};

// Judged by their resolved paths, and on disk: `outer` (when it exists) is compared by
// device and inode with the nearest existing part of `inner` and every folder above it
// (reached through ".."), so bind mounts and links are seen through whatever the texts
// say.
FolderPlace PlaceOfFolder(const std::string& inner, const std::string& outer);

// Why the batch may not run with its folders laid out as they are, or empty. With
// --recursive the output or thumbnail folder may neither be the input folder, nor lie
// inside it (its copies would land among the photos and be read as photos next time),
// nor hold it (the copies of photos in sub-folders would land on the photos). Without
// --recursive nothing is refused here; the plan's check of every target against every
// photo still applies. `input` is the input folder as the plan uses it.
std::string RecursiveLayoutRefusal(const BatchSettings& settings, const std::string& input);

// The refusal of RecursiveLayoutRefusal for the output folder (is_output) or the
// thumbnail folder lying inside the input folder, for when the walk of the input meets
// it below (a bind mount the texts and the folders above it did not show).
std::string InsideInputRefusal(const BatchSettings& settings, const std::string& input, bool is_output);
