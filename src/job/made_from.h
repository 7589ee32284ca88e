// The record a copy or thumbnail carries of the photo it was made from, so that
// --skip-existing keeps a target only when an earlier run wrote it, whole, from this
// same photo as it is now and with the same settings.
//
// The record is an extended attribute on the target itself ("user.velmarin.made-from"),
// set on the private temporary file before it is renamed into place: it exists exactly
// when the file does, travels with it, and shards of one batch writing into a shared
// folder read each other's records (NFS 4.2, SMB3, ext4, xfs, btrfs and tmpfs hold user
// attributes). It holds the photo's absolute path (its folder resolved), its size and
// modification time in nanoseconds, the settings that shape the target, and the
// target's own size, so a file cut short, emptied, written for another photo or from an
// older state of this one never matches. A file system that holds no user attributes
// proves nothing: its targets are always written again.
//
// Plain functions and values without state; any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "job/batch_settings.h"

// The extended attribute's name.
inline constexpr char kMadeFromAttribute[] = "user.velmarin.made-from";

// A photo as it stands on disk.
struct PhotoStamp {
  std::string path;      // absolute, its folder resolved, its own name as it stands
  int64_t size = 0;      // bytes (a link followed)
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
};

// What a target is made from: the photo and the settings that shape the target.
struct MadeFrom {
  PhotoStamp photo;
  std::string shape;  // CopyShape or ThumbnailShape
};

// The stamp of the photo at `source` now; false when it cannot be read.
bool StampPhoto(const std::string& source, PhotoStamp& stamp);

// The settings that shape a copy written in copy_format: its size rule, scaling,
// quality and what it keeps of the photo's information.
std::string CopyShape(const BatchSettings& settings, int32_t copy_format);
// The settings that shape a thumbnail: its box.
std::string ThumbnailShape(const BatchSettings& settings);

// Records on the open file, whose bytes are all written, that it is made as
// `made_from` says; the file is flushed first and its size taken. Does nothing for a
// null made_from. 0, or the errno of the failure (ENOTSUP: the file system holds no
// user attributes); the file itself is unharmed either way.
int RecordMadeFrom(FILE* file, const MadeFrom* made_from);

// True when `target` is a regular file (not a link) whose record says it was made as
// `made_from` says and whose size is the one recorded.
bool MadeFromMatches(const std::string& target, const MadeFrom& made_from);

// The note a photo gets once when its targets could not carry their record (errno
// `failure`), so a later --skip-existing run cannot keep them.
std::string NoRecordNote(int failure);
