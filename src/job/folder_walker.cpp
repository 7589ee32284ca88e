#include "job/folder_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "job/path_helpers.h"

// The folders on the way down from the scan's root, so that a symbolic link pointing
// back up the tree becomes an empty node instead of an endless descent.
struct FolderWalker::Ancestor {
  dev_t device;
  ino_t inode;
  const Ancestor* parent;
};

namespace {

// A folder below the walked one is opened as itself, never through a link.
constexpr int kSubFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The root, as the user named it, may be a link.
constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Handles kept open on the way down; deeper folders let their parent's handle go and
// find it again through "..", so no tree can exhaust the process's handles.
constexpr size_t kHeldHandles = 64;

struct FolderEntries {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

// Pipes, sockets and devices are not files a photo could lie in: opening a pipe named
// like a photo would block the batch for good.
bool IsListableFile(mode_t mode) { return !(S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode)); }

// The entries of the folder open as `fd`, in listing order: files (a link to a file
// counts as the file; a link that leads nowhere is listed too, so a photo's name says
// why it cannot be read) and sub-folders (links to folders only when
// follow_folder_links). 0, or the errno of the failed listing.
int ReadFolderEntries(int fd, bool follow_folder_links, FolderEntries& entries) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int failure = errno;
    ::close(copy);
    return failure;
  }
  // The copy shares the handle's position: start at the first entry.
  ::rewinddir(dir);
  int failure = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The entry's own type, when the file system gives it, spares a look-up per file.
    switch (entry->d_type) {
      case DT_REG: entries.files.emplace_back(name); continue;
      case DT_DIR: entries.folders.emplace_back(name); continue;
      case DT_FIFO: case DT_SOCK: case DT_CHR: case DT_BLK: continue;
      default: break;  // a link, or a type the file system does not say
    }
    struct stat target {};
    if (::fstatat(fd, name, &target, 0) != 0) {
      entries.files.emplace_back(name);
      continue;
    }
    if (S_ISDIR(target.st_mode)) {
      struct stat own {};
      if (follow_folder_links || (::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode))) {
        entries.folders.emplace_back(name);
      }
      continue;
    }
    if (IsListableFile(target.st_mode)) entries.files.emplace_back(name);
  }
  ::closedir(dir);
  return failure;
}

// The handle of the folder above `fd`, when it is still the folder `expected`; else -1.
int ReopenParent(int fd, const FolderId& expected) {
  const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -1;
  struct stat info {};
  if (::fstat(parent, &info) != 0 || FolderId{info.st_dev, info.st_ino} != expected) {
    ::close(parent);
    return -1;
  }
  return parent;
}

// The path of a folder of the walk: the root, or the root joined with the folder's
// relative prefix (which ends in '/').
std::string WalkedFolderPath(const std::string& root, const std::string& prefix) {
  return prefix.empty() ? root : JoinPath(root, prefix.substr(0, prefix.size() - 1), "");
}

// One folder on the walk's way down.
struct Frame {
  int fd = -1;  // -1 while let go (see kHeldHandles)
  FolderId id;
  size_t prefix_length = 0;          // its relative prefix's length
  std::vector<std::string> folders;  // its sub-folders, walked in this order
  size_t next = 0;                   // the next of them to enter
};

// Reads the folder open as `fd`, whose relative prefix is `prefix`, into `frame`, and
// hands its files to the walk. False with the reason when it cannot be listed; its
// files are then left out.
bool ReadFrame(int fd, const std::string& root, const std::string& prefix, FolderTreeWalk& walk, Frame& frame,
               std::string& reason) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  FolderEntries entries;
  if (const int failure = ReadFolderEntries(fd, false, entries); failure != 0) {
    reason = std::strerror(failure);
    return false;
  }
  frame.fd = fd;
  frame.id = {info.st_dev, info.st_ino};
  frame.prefix_length = prefix.size();
  for (const std::string& name : entries.files) {
    WalkedFile file;
    file.relative = prefix + name;
    file.path = JoinPath(root, file.relative, "");
    file.too_long = file.path.size() >= PATH_MAX;
    walk.files.push_back(std::move(file));
  }
  if (walk.recursive) frame.folders = std::move(entries.folders);
  return true;
}

}  // namespace

bool FolderWalker::Scan() { return ScanBelow(nullptr); }

bool FolderWalker::ScanBelow(const Ancestor* ancestors) {
  m_subFolders.clear();
  m_fileNames.clear();

  struct stat own {};
  if (::stat(m_path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return true;
  for (const Ancestor* a = ancestors; a != nullptr; a = a->parent) {
    if (a->device == own.st_dev && a->inode == own.st_ino) return true;
  }
  const Ancestor self{own.st_dev, own.st_ino, ancestors};
  ReadEntries(true, nullptr);
  for (const auto& node : m_subFolders) node->ScanBelow(&self);
  return true;
}

bool FolderWalker::ScanOwnEntries(std::string* error) { return ReadEntries(false, error); }

bool FolderWalker::ReadEntries(bool follow_folder_links, std::string* error) {
  m_subFolders.clear();
  m_fileNames.clear();
  const int fd = ::open(m_path.empty() ? "." : m_path.c_str(), kRootFlags);
  FolderEntries entries;
  const int failure = fd < 0 ? errno : ReadFolderEntries(fd, follow_folder_links, entries);
  if (fd >= 0) ::close(fd);
  if (failure != 0) {
    if (error != nullptr) *error = std::strerror(failure);
    return false;
  }
  m_fileNames = std::move(entries.files);
  for (const std::string& name : entries.folders) {
    auto node = std::make_unique<FolderWalker>();
    node->m_path = JoinPath(m_path, name, "");
    node->m_name = name;
    m_subFolders.push_back(std::move(node));
  }
  return true;
}

void FolderWalker::CollectFiles(std::vector<std::string>& list, const std::string& filter,
                                bool recursive) const {
  std::vector<std::string> tokens;
  SplitTokens(filter, tokens, 2);
  for (std::string& token : tokens) token = UpperAscii(std::move(token));
  CollectWithTokens(list, tokens, recursive);
}

void FolderWalker::CollectWithTokens(std::vector<std::string>& list, const std::vector<std::string>& upper_tokens,
                                     bool recursive) const {
  for (const std::string& name : m_fileNames) {
    bool keep = upper_tokens.empty();
    if (!keep) {
      const std::string upper = UpperAscii(name);
      keep = std::any_of(upper_tokens.begin(), upper_tokens.end(),
                         [&](const std::string& token) { return upper.find(token) != std::string::npos; });
    }
    if (keep) list.push_back(JoinPath(m_path, name, ""));
  }
  if (!recursive) return;
  for (const auto& node : m_subFolders) node->CollectWithTokens(list, upper_tokens, true);
}

bool WalkFolderTree(const std::string& root, FolderTreeWalk& walk, std::string* error) {
  const int root_fd = ::open(root.empty() ? "." : root.c_str(), kRootFlags);
  std::string reason;
  std::string prefix;  // the relative prefix of the folder on top of the stack
  std::vector<Frame> stack(1);
  if (root_fd < 0 || !ReadFrame(root_fd, root, prefix, walk, stack[0], reason)) {
    if (root_fd < 0) reason = std::strerror(errno);
    else ::close(root_fd);
    if (error != nullptr) *error = reason;
    return false;
  }
  std::set<FolderId> seen{stack[0].id};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.folders.size()) {
      const Frame done = std::move(frame);
      stack.pop_back();
      if (!stack.empty()) {
        Frame& parent = stack.back();
        prefix.resize(parent.prefix_length);
        if (parent.fd < 0) {
          parent.fd = ReopenParent(done.fd, parent.id);
          if (parent.fd < 0) {
            walk.problems.push_back("cannot read the folder " + WalkedFolderPath(root, prefix) +
                                    ": it was moved while it was read");
            parent.next = parent.folders.size();
          }
        }
      }
      if (done.fd >= 0) ::close(done.fd);
      continue;
    }
    const std::string& name = frame.folders[frame.next++];
    const std::string path = WalkedFolderPath(root, prefix + name + "/");
    const int child = ::openat(frame.fd, name.c_str(), kSubFolderFlags);
    if (child < 0) {
      // A folder replaced by a link since it was listed is not followed either.
      if (errno != ELOOP) walk.problems.push_back("cannot read the folder " + path + ": " + std::strerror(errno));
      continue;
    }
    struct stat info {};
    if (::fstat(child, &info) == 0 && walk.guarded.count({info.st_dev, info.st_ino}) != 0) {
      if (walk.guarded_met.empty()) {
        walk.guarded_met = path;
        walk.guarded_met_id = {info.st_dev, info.st_ino};
      }
      ::close(child);
      continue;
    }
    if (!seen.insert({info.st_dev, info.st_ino}).second) {
      ::close(child);
      continue;
    }
    Frame next;
    if (!ReadFrame(child, root, prefix + name + "/", walk, next, reason)) {
      walk.problems.push_back("cannot read the folder " + path + ": " + reason);
      ::close(child);
      continue;
    }
    prefix += name + "/";
    if (stack.size() >= kHeldHandles) {
      ::close(frame.fd);
      frame.fd = -1;
    }
    stack.push_back(std::move(next));
  }
  return true;
}
