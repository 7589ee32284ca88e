// The folders a batch writes into, judged against the folder it reads: where a folder
// text leads on disk, which layouts a recursive batch refuses, and whether one folder
// lies inside another, by resolved path and by device and inode.
//
// Plain functions without state; any thread. Only MakeTargetFolders and
// MakeMirroredFolder change the file system.
#pragma once

#include <string>

#include "job/batch_settings.h"

// Where a path text leads: absolute, with '.', '..' and the links of its existing
// part resolved, without a trailing '/' (except "/"). Empty when it cannot be worked
// out.
std::string ResolvedPath(const std::string& text);

// Where a file's own name lies: its folder resolved (ResolvedPath) and its name as it
// stands, so a link keeps its own place. Empty when the folder cannot be worked out.
std::string ResolvedFilePath(const std::string& path);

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

// Why the output or thumbnail folder could not be made, or empty. A folder that exists
// is fine; a missing one needs its nearest existing ancestor to be a folder this
// process may write into. Checks only, so a dry run refuses what the batch would.
// The text is "cannot create the output folder FOLDER: REASON" with the system's reason.
std::string TargetFolderRefusal(const BatchSettings& settings);

// Makes the output and thumbnail folders with every missing folder above them (as
// mkdir -p does); folders that exist are fine. False, with the text of
// TargetFolderRefusal in *error, when one cannot be made.
bool MakeTargetFolders(const BatchSettings& settings, std::string* error);

// Makes the mirrored folder `sub` (a relative folder path such as "trip/day1") below
// the target folder `root`, level by level through folder handles: each level is made
// when missing and entered without following a link (O_NOFOLLOW), so no link inside
// the root leads a batch's files out of it. `targets` names what goes there
// ("copies"). False with the reason, e.g. "out/trip is a link: copies are not written
// through links".
bool MakeMirroredFolder(const std::string& root, const std::string& sub, const char* targets, std::string* reason);
