// The plan of one batch: which photos it takes, in which order, and under which names
// their copies and thumbnails are written.
//
// PlanBatch lists the input folder (its own entries; see BatchSettings for the
// options that widen the selection), keeps the files whose own name makes them photos
// (passing over those whose content is no picture and whose last extension is no
// photo's: the sidecars and backups beside photos),
// sorts them by their path relative to the input folder, so that a batch never depends
// on the order the system lists a folder in, and names every target so that no two
// targets of one run are the same file. Nothing is written; the plan is a plain value
// that belongs to whoever holds it, and PlanBatch may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/batch_settings.h"

struct PhotoTask {
  std::string source;      // full path of the photo
  std::string relative;    // its path relative to the input folder
  int32_t format = -1;     // the format its content announces (else its name's)
  std::string copy_path;   // where the scaled copy goes; empty: no copy
  int32_t copy_format = -1;
  std::string thumb_path;  // where the thumbnail goes; empty: none
  std::vector<std::string> notes;  // e.g. "thumbnail written as a.1.bmp (a.bmp was taken)"
  // With skipExisting: the copy or thumbnail that an earlier run wrote whole from this
  // same photo as it is now, with the same settings, and that stays untouched (its
  // copy_path or thumb_path is then empty). See made_from.h.
  std::string kept_copy;
  std::string kept_thumb;
  // With several copy sizes (BatchSettings::sizes): one copy per size, in the sizes'
  // order, instead of copy_path and kept_copy (which stay empty).
  struct SizedCopy {
    std::string size;  // the size's name: "2048", "400x400"
    std::string path;  // where the copy goes; empty when kept
    std::string kept;  // the copy an earlier run wrote (see kept_copy)
  };
  std::vector<SizedCopy> sized;
};

// A file passed over, counted and named, and never failed: a sidecar or backup beside a
// photo (DSC_0001.jpg.xmp, .jpg.json, .jpg.pp3, .jpg~, .jpg.bak), whose name holds a
// photo's extension but whose own last extension is none and whose content is no
// picture; or, without --all-formats, a photo in a format only that option takes (a
// phone's HEIC, a WebP), so the user learns of it.
struct PassedOverFile {
  std::string path;      // full path, as a task's source would be
  std::string relative;  // its path relative to the input folder
  std::string reason;    // e.g. "no picture inside, and .xmp is not a photo extension"
  int32_t format = -1;   // the photo's format when --all-formats would take it, else -1
};

struct BatchPlan {
  std::vector<PhotoTask> tasks;  // the photos, sorted by their relative paths
  int32_t listed_files = 0;      // files considered, photos or not
  int32_t other_shards = 0;      // photos left to the other shards of a sharded run
  // Files passed over (see PassedOverFile), sorted by relative path; in a sharded run those
  // of this shard (by the same ShardOf rule as the photos).
  std::vector<PassedOverFile> passed_over;
  // What could not be taken, each with its reason: a sub-folder that cannot be read,
  // a photo whose path is longer than the system allows (a tree deeper than PATH_MAX),
  // a listed path that is missing, outside the input folder or not a photo.
  std::vector<std::string> problems;
  // Why the batch cannot run at all, empty when it can: the input folder cannot be
  // listed, its folders are laid out so that copies would mix with the photos
  // (RecursiveLayoutRefusal), the output or thumbnail folder is missing and cannot be
  // made (TargetFolderRefusal), or some target would replace a photo of the selection.
  // Nothing has been written then, and the plan has no tasks.
  std::string error;
};

// The format a file's own name (not its folder's) makes it a photo of: the first of
// ".jpg", ".bmp", ".png" occurring anywhere in its lower-cased name; with all_formats
// also a last extension of .jpeg, .jpe, .tif, .tiff, .gif, .tga, .pcx or .ico (any
// letter case). -1 when it is none of them.
int32_t PhotoFormatOfName(const std::string& name, bool all_formats = false);

// The format the name's own last extension names, any letter case: .jpg, .bmp or .png;
// with all_formats also those PhotoFormatOfName takes. -1 for any other ending: a file
// that holds ".jpg" only further in (a.jpg.xmp) is a photo by its name but not by its
// extension.
int32_t PhotoFormatOfExtension(const std::string& name, bool all_formats = false);

// The shard (0 .. count-1) a photo belongs to: FNV-1a 64 of its path relative to the
// input folder, modulo count. The same on every machine and in every run.
int32_t ShardOf(const std::string& relative, int32_t count);

// The input folder as typed, with one trailing '/' dropped together with the white
// space around the text (a text without one is used exactly as typed); "/" stays "/".
std::string CleanInputFolder(std::string folder);

// The plan for these settings. A batch that cannot run (see `error`) gives no tasks
// and the reason in `error`.
BatchPlan PlanBatch(const BatchSettings& settings);
