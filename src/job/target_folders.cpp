#include "job/target_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "job/path_helpers.h"

namespace {

namespace fs = std::filesystem;

// What a folder holds of the batch's and how its refusal names it.
struct FolderRole {
  const char* name;     // "output folder"
  const char* targets;  // "copies"
};

constexpr FolderRole kOutputRole{"output folder", "copies"};
constexpr FolderRole kThumbnailRole{"thumbnail folder", "thumbnails"};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the folder open as `fd` (taken, closed here) or a folder above it is
// `outer`. Goes up through "..", which crosses bind mounts back to where they are
// mounted, until the root (whose ".." is itself).
bool FolderOrAboveIs(int fd, const struct stat& outer) {
  struct stat here {};
  bool found = false;
  while (fd >= 0 && ::fstat(fd, &here) == 0) {
    if (SameFile(here, outer)) {
      found = true;
      break;
    }
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat above {};
    if (up < 0 || ::fstat(up, &above) != 0 || SameFile(above, here)) {
      if (up >= 0) ::close(up);
      break;
    }
    ::close(fd);
    fd = up;
  }
  if (fd >= 0) ::close(fd);
  return found;
}

// The refusal text of a folder of `role` lying in (or being) the input folder, or of
// the input folder lying in it.
std::string LayoutText(const FolderRole& role, const std::string& folder, const std::string& input, FolderPlace place,
                       bool folder_inside_input) {
  const std::string where = std::string(role.name) + " " + folder;
  if (place == FolderPlace::kSame) {
    return "the " + where + " is the input folder " + input + ": with --recursive its " + role.targets +
           " would land among the photos";
  }
  if (folder_inside_input) {
    return "the " + where + " lies inside the input folder " + input + ": with --recursive its " + role.targets +
           " would land among the photos";
  }
  return "the input folder " + input + " lies inside the " + where + ": with --recursive the " + role.targets +
         " of photos in its sub-folders would land on the photos";
}

// The batch's folders that receive files, each with its role.
std::array<std::pair<const std::string*, const FolderRole*>, 2> TargetFolders(const BatchSettings& settings) {
  return {{{&settings.outputDir, &kOutputRole}, {&settings.thumbDir, &kThumbnailRole}}};
}

std::string CannotCreateText(const FolderRole& role, const std::string& folder, int failure) {
  return std::string("cannot create the ") + role.name + " " + folder + ": " + std::strerror(failure);
}

// 0 when `folder` is a folder (links followed); else the errno its stat gave, or
// ENOTDIR for something that is not a folder.
int FolderState(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// The folder text without the empty name a trailing '/' leaves; "." for "".
fs::path FolderPath(const std::string& folder) {
  fs::path path(folder);
  while (path.filename().empty() && path.has_relative_path()) path = path.parent_path();
  return path.empty() ? fs::path(".") : path;
}

// 0 when `folder` exists or could be made now: the nearest part of it that exists is a
// folder this process may create entries in. Else the errno making it would meet.
int FolderCannotBeMade(const std::string& folder) {
  fs::path path = FolderPath(folder);
  for (bool missing_below = false;; missing_below = true) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) == 0) {
      if (const int state = FolderState(path); state != 0) return state;
      return !missing_below || ::access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
    }
    if (errno != ENOENT) return errno;
    const fs::path parent = path.parent_path();
    if (parent == path) return ENOENT;
    path = parent.empty() ? fs::path(".") : parent;
  }
}

// Makes `folder` and the folders above it that are missing, part by part as written
// (as mkdir -p does). 0, or the errno of the step that failed.
int MakeFolderWithParents(const std::string& folder) {
  fs::path path;
  for (const fs::path& part : FolderPath(folder)) {
    path /= part;
    if (FolderState(path) == 0) continue;
    // Another run (a shard) may make the same folder meanwhile: what is there then counts.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (const int state = FolderState(path); state != 0) return state;
  }
  return 0;
}

}  // namespace

std::string ResolvedPath(const std::string& text) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(text), ec);
  if (ec) return std::string();
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return std::string();
  std::string result = resolved.lexically_normal().string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string ResolvedFilePath(const std::string& path) {
  const fs::path given(path);
  const std::string folder = given.parent_path().string();
  const std::string resolved = ResolvedPath(folder.empty() ? "." : folder);
  if (resolved.empty()) return std::string();
  return (resolved == "/" ? "" : resolved) + "/" + given.filename().string();
}

FolderPlace PlaceOfFolder(const std::string& inner, const std::string& outer) {
  const std::string inner_path = ResolvedPath(inner);
  const std::string outer_path = ResolvedPath(outer);
  if (!inner_path.empty() && !outer_path.empty()) {
    if (inner_path == outer_path) return FolderPlace::kSame;
    const std::string prefix = outer_path == "/" ? outer_path : outer_path + "/";
    if (inner_path.compare(0, prefix.size(), prefix) == 0) return FolderPlace::kInside;
  }
  struct stat outer_info {};
  if (::stat(outer.c_str(), &outer_info) != 0 || !S_ISDIR(outer_info.st_mode)) return FolderPlace::kApart;
  struct stat inner_info {};
  if (::stat(inner.c_str(), &inner_info) == 0 && SameFile(inner_info, outer_info)) return FolderPlace::kSame;
  // A folder that does not exist yet will lie where its nearest existing part lies.
  std::error_code ec;
  fs::path existing = fs::absolute(fs::path(inner), ec).lexically_normal();
  if (ec) return FolderPlace::kApart;
  while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
  const int fd = ::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return FolderOrAboveIs(fd, outer_info) ? FolderPlace::kInside : FolderPlace::kApart;
}

std::string RecursiveLayoutRefusal(const BatchSettings& settings, const std::string& input) {
  if (!settings.recursive) return std::string();
  for (const auto& [folder, role] : TargetFolders(settings)) {
    if (folder->empty()) continue;
    const FolderPlace in_input = PlaceOfFolder(*folder, input);
    if (in_input != FolderPlace::kApart) return LayoutText(*role, *folder, input, in_input, true);
    if (PlaceOfFolder(input, *folder) == FolderPlace::kInside) {
      return LayoutText(*role, *folder, input, FolderPlace::kInside, false);
    }
  }
  return std::string();
}

std::string TargetFolderRefusal(const BatchSettings& settings) {
  for (const auto& [folder, role] : TargetFolders(settings)) {
    if (folder->empty()) continue;
    if (const int failure = FolderCannotBeMade(*folder); failure != 0) return CannotCreateText(*role, *folder, failure);
  }
  return std::string();
}

bool MakeTargetFolders(const BatchSettings& settings, std::string* error) {
  for (const auto& [folder, role] : TargetFolders(settings)) {
    if (folder->empty()) continue;
    if (const int failure = MakeFolderWithParents(*folder); failure != 0) {
      if (error != nullptr) *error = CannotCreateText(*role, *folder, failure);
      return false;
    }
  }
  return true;
}

std::string InsideInputRefusal(const BatchSettings& settings, const std::string& input, bool is_output) {
  return is_output ? LayoutText(kOutputRole, settings.outputDir, input, FolderPlace::kInside, true)
                   : LayoutText(kThumbnailRole, settings.thumbDir, input, FolderPlace::kInside, true);
}

bool MakeMirroredFolder(const std::string& root, const std::string& sub, const char* targets, std::string* reason) {
  auto fail = [&](const std::string& text) {
    if (reason != nullptr) *reason = text;
    return false;
  };
  // The root itself is the user's choice and may be a link.
  int fd = ::open(FolderPath(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open the folder " + root + ": " + std::strerror(errno));
  std::string path = root;
  for (const fs::path& part : fs::path(sub)) {
    const std::string name = part.string();
    if (name.empty()) continue;
    path = JoinPath(path, name, "");
    if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int failure = errno;
      ::close(fd);
      return fail("cannot create the folder " + path + ": " + std::strerror(failure));
    }
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int failure = errno;
    struct stat own {};
    const bool link = next < 0 && ::fstatat(fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    ::close(fd);
    if (link) return fail(path + " is a link: " + targets + " are not written through links");
    if (next < 0) return fail("cannot enter the folder " + path + ": " + std::strerror(failure));
    fd = next;
  }
  ::close(fd);
  return true;
}
