#include "job/batch_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "codecs/format_table.h"
#include "image/raster_image.h"
#include "job/copy_sizes.h"
#include "job/folder_walker.h"
#include "job/made_from.h"
#include "job/path_helpers.h"
#include "job/target_folders.h"

namespace {

namespace fs = std::filesystem;

// The folder a folder text leads to, so that "out", "./out/" and a link to it name
// the same targets. Falls back to the text when it cannot be worked out.
std::string FolderKey(const std::string& folder) {
  std::string key = ResolvedPath(folder);
  return key.empty() ? folder : key;
}

// Where a file's own name lies: its folder resolved, its name as it stands (a link
// keeps its own place).
std::string FileKey(const std::string& path) {
  std::string key = ResolvedFilePath(path);
  return key.empty() ? path : key;
}

bool IdOf(const std::string& path, FolderId& id) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

// The folder part of a relative path with its trailing '/', or "" at the top.
std::string RelativeFolder(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
}

std::string NameOf(const std::string& relative) {
  std::string name = relative;
  FileNamePart(name);
  return name;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The entries of a --files-from list inside the input folder; what cannot be taken
// goes to problems with its reason. A line names a file relative to the input folder,
// or, when there is none of that name, relative to the working folder (as find or ls
// print it: "in/a.JPG"), or absolutely; wherever it leads, it must lie inside the
// input folder. Only a final carriage return is dropped (a list written on Windows):
// a name may begin or end with a space. Empty lines are ignored.
std::vector<WalkedFile> ListedFiles(const BatchSettings& settings, const std::string& input,
                                    std::vector<std::string>& problems) {
  std::vector<WalkedFile> files;
  const fs::path root = fs::path(FolderKey(input));
  for (std::string entry : settings.fileList) {
    if (!entry.empty() && entry.back() == '\r') entry.pop_back();
    if (entry.empty()) continue;
    const fs::path given(entry);
    fs::path full = given;
    if (!given.is_absolute()) {
      full = fs::path(input) / given;
      if (!Exists(full) && Exists(given)) full = given;
    }
    full = full.lexically_normal();
    // Judged where the path leads, so neither ".." nor a link to a folder reaches out.
    const fs::path resolved = fs::path(FolderKey(full.parent_path().string())) / full.filename();
    const fs::path relative = resolved.lexically_relative(root);
    if (relative.empty() || *relative.begin() == ".." || relative.is_absolute()) {
      problems.push_back(entry + ": not inside the input folder " + input);
      continue;
    }
    if (full.string().size() >= PATH_MAX) {
      problems.push_back(entry + ": path longer than the system allows");
      continue;
    }
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) {
      problems.push_back(entry + ": " + (fs::exists(full, ec) ? "not a file" : "not found"));
      continue;
    }
    files.push_back({full.string(), relative.string(), false});
  }
  return files;
}

// Target paths claimed so far in one run, by their resolved form.
class TargetNames {
 public:
  bool Claim(const std::string& key) { return taken_.insert(key).second; }

 private:
  std::set<std::string> taken_;
};

// Where one kind of target (copies or thumbnails) goes.
struct TargetFolder {
  std::string folder;  // as typed
  std::string key;     // resolved
};

// Claims the first free name among `candidates` in the photo's mirrored folder below
// `where`; when all are taken, `base` + "-2", "-3", ... + `tail`. Returns the claim.
std::string ClaimName(TargetNames& names, const TargetFolder& where, const std::string& sub,
                      const std::vector<std::string>& candidates, const std::string& base, const std::string& tail) {
  for (const std::string& name : candidates) {
    if (names.Claim(where.key + "/" + sub + name)) return name;
  }
  for (int n = 2;; ++n) {
    const std::string name = base + "-" + std::to_string(n) + tail;
    if (names.Claim(where.key + "/" + sub + name)) return name;
  }
}

void NoteRenamed(PhotoTask& task, const char* what, const std::string& given, const std::string& wanted) {
  task.notes.push_back(std::string(what) + " written as " + given + " (" + wanted + " was taken)");
}

// The copy's names to try, the one it should have first, with the base and tail of
// numbered names: its own name, unless its format or a suffix changes it.
struct CopyNames {
  std::vector<std::string> candidates;
  std::string base;
  std::string tail;
};

CopyNames CopyNamesOf(const BatchSettings& settings, const PhotoTask& task) {
  const std::string name = NameOf(task.relative);
  const bool new_extension = task.copy_format != task.format || settings.outputFormat >= 0;
  if (!new_extension && settings.suffix.empty()) return {{name}, name, ""};
  const size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  std::string extension = has_extension ? name.substr(dot) : std::string();
  if (new_extension) extension = std::string(".") + FormatName(task.copy_format);
  CopyNames names{{stem + settings.suffix + extension}, stem + settings.suffix, extension};
  // Keeping the old extension too is the first step towards a name of its own.
  if (new_extension) names.candidates.push_back(name + settings.suffix + extension);
  return names;
}

// The thumbnail names to try, in order: the part before the first dot (its usual
// name), then ever more of the name up to the whole of it, each with the thumbnail
// format's extension (".bmp" unless another is asked for).
std::vector<std::string> ThumbnailNames(const std::string& name, const std::string& extension) {
  std::vector<std::string> names;
  for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
    names.push_back(name.substr(0, dot) + extension);
  }
  names.push_back(name + extension);
  return names;
}

// Names the copies and thumbnails of the sorted tasks. Copies under their own name
// claim first, then renamed copies, then thumbnails, each in the tasks' order, so a
// photo's own copy name is never taken by another photo's target.
void NameTargets(const BatchSettings& settings, std::vector<PhotoTask>& tasks) {
  TargetNames names;
  if (!settings.outputDir.empty()) {
    // Every copy of a photo, in the order of its sizes (or its one copy), is named as a
    // batch of that size alone would name it.
    const std::vector<BatchSettings> copies = CopySettingsOf(settings);
    for (size_t c = 0; c < copies.size(); ++c) {
      const BatchSettings& copy_settings = copies[c];
      const TargetFolder where{copy_settings.outputDir, FolderKey(copy_settings.outputDir)};
      for (const bool own_names : {true, false}) {
        for (PhotoTask& task : tasks) {
          const CopyNames copy = CopyNamesOf(copy_settings, task);
          if ((copy.candidates.front() == NameOf(task.relative)) != own_names) continue;
          const std::string sub = RelativeFolder(task.relative);
          const std::string given = ClaimName(names, where, sub, copy.candidates, copy.base, copy.tail);
          if (given != copy.candidates.front()) NoteRenamed(task, "copy", given, copy.candidates.front());
          std::string path = JoinPath(copy_settings.outputDir, sub + given, "");
          if (settings.sizes.empty()) {
            task.copy_path = std::move(path);
          } else {
            if (task.sized.size() <= c) task.sized.resize(copies.size());
            task.sized[c] = {CopySizeName(copy_settings), std::move(path), std::string()};
          }
        }
      }
    }
  }
  if (!settings.thumbDir.empty()) {
    const TargetFolder where{settings.thumbDir, FolderKey(settings.thumbDir)};
    for (PhotoTask& task : tasks) {
      const std::string name = NameOf(task.relative);
      if (name.front() == '.') {
        task.notes.push_back("hidden photo: no thumbnail");
        continue;
      }
      const std::string extension = std::string(".") + FormatName(settings.thumbFormat);
      const std::vector<std::string> candidates = ThumbnailNames(name, extension);
      const std::string sub = RelativeFolder(task.relative);
      const std::string given = ClaimName(names, where, sub, candidates, name, extension);
      if (given != candidates.front()) NoteRenamed(task, "thumbnail", given, candidates.front());
      task.thumb_path = JoinPath(settings.thumbDir, sub + given, "");
    }
  }
}

// A file's identity on disk.
using FileId = std::pair<dev_t, ino_t>;

// Why some copy or thumbnail of the plan would be written over a photo of the
// selection, or empty. A target is compared with every photo by where its name lies
// (resolved), and when it exists, by device and inode with the photo and what a photo
// that is a link leads to: so neither a link, a bind mount nor a layout the folder rules
// let through can turn a target into a photo of the same run.
std::string TargetOverPhoto(const std::vector<PhotoTask>& tasks) {
  std::map<std::string, const PhotoTask*> photo_at;
  std::map<FileId, const PhotoTask*> photo_id;
  for (const PhotoTask& task : tasks) {
    photo_at.emplace(FileKey(task.source), &task);
    std::error_code ec;
    const fs::path target = fs::canonical(task.source, ec);
    if (!ec) photo_at.emplace(target.string(), &task);
    struct stat info {};
    if (::stat(task.source.c_str(), &info) == 0) photo_id.emplace(FileId{info.st_dev, info.st_ino}, &task);
    if (::lstat(task.source.c_str(), &info) == 0) photo_id.emplace(FileId{info.st_dev, info.st_ino}, &task);
  }
  for (const PhotoTask& task : tasks) {
    std::vector<std::pair<const std::string*, const char*>> targets = {{&task.copy_path, "copy"},
                                                                       {&task.thumb_path, "thumbnail"}};
    for (const PhotoTask::SizedCopy& copy : task.sized) targets.emplace_back(&copy.path, "copy");
    for (const auto& [target, what] : targets) {
      if (target->empty()) continue;
      const PhotoTask* photo = nullptr;
      if (const auto at = photo_at.find(FileKey(*target)); at != photo_at.end()) photo = at->second;
      struct stat info {};
      for (const bool follow : {true, false}) {
        if (photo != nullptr || (follow ? ::stat(target->c_str(), &info) : ::lstat(target->c_str(), &info)) != 0) continue;
        if (const auto id = photo_id.find(FileId{info.st_dev, info.st_ino}); id != photo_id.end()) photo = id->second;
      }
      if (photo != nullptr) {
        return std::string("the ") + what + " " + *target + " of " + task.source + " would replace the photo " +
               photo->source;
      }
    }
  }
  return std::string();
}

// With skipExisting, a target that an earlier run wrote whole from this same photo as
// it is now, with the same settings (its record says so, see made_from.h), stays
// untouched: its path moves to kept_*. Any other file under a target's name (one
// written for another photo, emptied, cut short, from an older state of the photo, or
// on a file system that keeps no record) is written again.
void KeepExisting(const BatchSettings& settings, std::vector<PhotoTask>& tasks) {
  const std::string thumbnail_shape = ThumbnailShape(settings);
  const std::vector<BatchSettings> copies = CopySettingsOf(settings);
  for (PhotoTask& task : tasks) {
    PhotoStamp photo;
    if (!StampPhoto(task.source, photo)) continue;
    if (!task.copy_path.empty() &&
        MadeFromMatches(task.copy_path, {photo, CopyShape(settings, task.copy_format)})) {
      task.kept_copy = std::exchange(task.copy_path, std::string());
    }
    for (size_t c = 0; c < task.sized.size() && c < copies.size(); ++c) {
      PhotoTask::SizedCopy& copy = task.sized[c];
      if (!copy.path.empty() && MadeFromMatches(copy.path, {photo, CopyShape(copies[c], task.copy_format)})) {
        copy.kept = std::exchange(copy.path, std::string());
      }
    }
    if (!task.thumb_path.empty() && MadeFromMatches(task.thumb_path, {photo, thumbnail_shape})) {
      task.kept_thumb = std::exchange(task.thumb_path, std::string());
    }
  }
}

}  // namespace

int32_t PhotoFormatOfName(const std::string& name, bool all_formats) {
  const int32_t photo = BatchFormatOfPath(name);
  if (photo >= 0 || !all_formats) return photo;
  return PhotoFormatOfExtension(name, true);
}

int32_t PhotoFormatOfExtension(const std::string& name, bool all_formats) {
  const std::string lower = LowerAscii(name);
  const size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return -1;
  const std::string extension = lower.substr(dot + 1);
  const int32_t batch = BatchFormatOfPath("." + extension);
  if (batch >= 0 && extension == FormatName(batch)) return batch;
  if (!all_formats) return -1;
  const int32_t format = FormatFromName(extension);
  const ImageFormatEntry* entry = FindImageFormat(format);
  return entry != nullptr && entry->all_formats ? format : -1;
}

int32_t ShardOf(const std::string& relative, int32_t count) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : relative) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return count <= 1 ? 0 : static_cast<int32_t>(hash % static_cast<uint64_t>(count));
}

std::string CleanInputFolder(std::string folder) {
  if (folder.size() > 1 && folder.back() == '/') {
    folder.back() = ' ';
    Trim(folder);
  }
  return folder;
}

BatchPlan PlanBatch(const BatchSettings& settings) {
  BatchPlan plan;
  if (settings.inputDir.empty()) return plan;
  const std::string input = CleanInputFolder(settings.inputDir);
  // Before anything is read: a layout that would mix copies and photos is no batch.
  // Each copy size's own folder is judged as the output folder is.
  for (const BatchSettings& copy : CopySettingsOf(settings)) {
    if (plan.error.empty()) plan.error = RecursiveLayoutRefusal(copy, input);
    // A folder that could not be made would fail every photo after its decode.
    if (plan.error.empty()) plan.error = TargetFolderRefusal(copy);
  }
  if (!plan.error.empty()) return plan;

  std::vector<WalkedFile> files;
  if (settings.useFileList) {
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
      plan.error = "cannot read the input folder " + input + ": " + (ec ? ec.message() : "not a folder");
      return plan;
    }
    files = ListedFiles(settings, input, plan.problems);
  } else {
    FolderTreeWalk tree;
    tree.recursive = settings.recursive;
    FolderId output_id{}, id;
    if (IdOf(settings.outputDir, output_id)) tree.guarded.insert(output_id);
    if (IdOf(settings.thumbDir, id)) tree.guarded.insert(id);
    for (const BatchSettings& copy : CopySettingsOf(settings)) {
      if (copy.outputDir != settings.outputDir && IdOf(copy.outputDir, id)) tree.guarded.insert(id);
    }
    std::string reason;
    if (!WalkFolderTree(input, tree, &reason)) {
      plan.error = "cannot read the input folder " + input + ": " + reason;
      return plan;
    }
    if (!tree.guarded_met.empty()) {
      plan.error = InsideInputRefusal(settings, input, tree.guarded_met_id == output_id);
      return plan;
    }
    files = std::move(tree.files);
    plan.problems = std::move(tree.problems);
  }

  plan.listed_files = static_cast<int32_t>(files.size());
  std::set<std::string> taken;
  for (WalkedFile& file : files) {
    if (!taken.insert(file.relative).second) continue;  // a list may name a photo twice
    const int32_t by_name = PhotoFormatOfName(NameOf(file.relative), settings.allFormats);
    if (file.too_long) {
      // No reader can open it by its name; a photo among such files is said, not lost.
      if (by_name >= 0) plan.problems.push_back(file.path + ": path longer than the system allows");
      continue;
    }
    const int32_t by_content = SniffFormat(file.path);
    if (by_name < 0 && !(settings.useFileList && by_content >= 0)) {
      if (settings.useFileList) {
        plan.problems.push_back(file.relative + ": not a photo");
      } else if (const int32_t other = PhotoFormatOfExtension(NameOf(file.relative), true); other >= 0) {
        // Not the batch's by default, but a photo all the same: said, so that a folder of
        // phone photos does not give "0 photos found" in silence.
        PassedOverFile over{std::move(file.path), std::move(file.relative), "", other};
        over.reason = std::string(FindImageFormat(other)->label) + " photo: --all-formats takes it";
        plan.passed_over.push_back(std::move(over));
      }
      continue;
    }
    const std::string name = NameOf(file.relative);
    if (by_content < 0 && PhotoFormatOfExtension(name, settings.allFormats) < 0) {
      const std::string extension = name.substr(name.rfind('.'));
      plan.passed_over.push_back({std::move(file.path), std::move(file.relative),
                                  "no picture inside, and " + extension + " is not a photo extension"});
      continue;
    }
    PhotoTask task;
    task.source = std::move(file.path);
    task.relative = std::move(file.relative);
    task.format = by_content >= 0 ? by_content : by_name;
    // A format that is only read gives copies in its row's copy format (PCX: PNG,
    // HEIF: JPEG).
    task.copy_format = settings.outputFormat >= 0 ? settings.outputFormat : CopyFormatFor(task.format);
    plan.tasks.push_back(std::move(task));
  }
  std::sort(plan.tasks.begin(), plan.tasks.end(),
            [](const PhotoTask& a, const PhotoTask& b) { return a.relative < b.relative; });
  std::sort(plan.passed_over.begin(), plan.passed_over.end(),
            [](const PassedOverFile& a, const PassedOverFile& b) { return a.relative < b.relative; });
  // Every photo is named before the shard is taken, so N shards name each target as
  // one run would.
  NameTargets(settings, plan.tasks);
  plan.error = TargetOverPhoto(plan.tasks);
  if (!plan.error.empty()) {
    plan.tasks.clear();
    return plan;
  }
  if (settings.shardCount > 1) {
    const auto others = std::remove_if(plan.tasks.begin(), plan.tasks.end(), [&](const PhotoTask& task) {
      return ShardOf(task.relative, settings.shardCount) != settings.shardIndex - 1;
    });
    plan.other_shards = static_cast<int32_t>(plan.tasks.end() - others);
    plan.tasks.erase(others, plan.tasks.end());
    // Each shard names the files it passes over by the same rule, so a sharded run
    // names each once.
    std::erase_if(plan.passed_over, [&](const PassedOverFile& file) {
      return ShardOf(file.relative, settings.shardCount) != settings.shardIndex - 1;
    });
  }
  if (settings.skipExisting) KeepExisting(settings, plan.tasks);
  return plan;
}
