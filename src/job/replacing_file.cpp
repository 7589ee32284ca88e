#include "job/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "job/path_helpers.h"

namespace {

std::atomic<unsigned> g_temp_counter{0};

constexpr char kTempPrefix[] = ".velmarin-";
constexpr char kTempSuffix[] = ".tmp";

// This machine's name as it goes into temporary names: the bytes a host name may hold
// (letters, digits, '.', '-'), empty when it cannot be read.
const std::string& HostTag() {
  static const std::string tag = [] {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return std::string();
    std::string kept;
    for (const char* c = name; *c != '\0'; ++c) {
      const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                           *c == '.' || *c == '-';
      if (allowed) kept.push_back(*c);
    }
    return kept;
  }();
  return tag;
}

// The process id in a name of our temporary pattern ".velmarin-<pid>-<n>-<host>.tmp"
// (or, without a host, ".velmarin-<pid>-<n>.tmp"), or 0 when the name is not of that
// pattern; *host gets the host part.
pid_t TemporaryOwner(const std::string& name, std::string* host) {
  const size_t prefix = sizeof(kTempPrefix) - 1;
  const size_t suffix = sizeof(kTempSuffix) - 1;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kTempPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0) {
    return 0;
  }
  std::string middle = name.substr(prefix, name.size() - prefix - suffix);
  const size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == middle.size()) return 0;
  const size_t host_dash = middle.find('-', dash + 1);
  *host = host_dash == std::string::npos ? std::string() : middle.substr(host_dash + 1);
  if (host_dash != std::string::npos) {
    if (host_dash == dash + 1 || host->empty()) return 0;
    middle.resize(host_dash);
  }
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i != dash && (middle[i] < '0' || middle[i] > '9')) return 0;
  }
  return static_cast<pid_t>(std::strtol(middle.substr(0, dash).c_str(), nullptr, 10));
}

// The folders that received a committed file and have not been flushed since.
std::mutex g_folders_mutex;
std::set<std::string> g_committed_folders;

std::string FolderOf(const std::string& path) {
  std::string folder = path;
  FolderPart(folder);
  return folder == path ? std::string(".") : folder;
}

// True when `name` in the folder open as `dir_fd` is a regular file of our pattern that
// no live writer holds: the lock a writer keeps while it writes can be taken. The file
// is removed while the lock is held, and only if the name still leads to the file locked.
bool RemoveIfAbandoned(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    removed = ::unlinkat(dir_fd, name, 0) == 0;
  }
  ::close(fd);  // releases the lock
  return removed;
}

}  // namespace

bool FlushingToDisk() {
  static const bool flushing = std::getenv("VELMARIN_NO_FSYNC") == nullptr;
  return flushing;
}

bool SyncCommittedFolders(std::string* error) {
  std::set<std::string> folders;
  {
    std::lock_guard<std::mutex> lock(g_folders_mutex);
    folders.swap(g_committed_folders);
  }
  if (!FlushingToDisk()) return true;
  bool ok = true;
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // EINVAL: a file system that cannot flush a folder (it has nothing to flush).
    if (fd >= 0 && ::fsync(fd) == 0) {
      ::close(fd);
      continue;
    }
    const int failure = errno;
    if (fd >= 0) ::close(fd);
    if (failure == EINVAL || failure == EROFS) continue;
    if (ok && error != nullptr) *error = "cannot flush the folder " + folder + ": " + std::strerror(failure);
    ok = false;
  }
  return ok;
}

unsigned ProcessUmask() {
  static const unsigned mask = [] {
    // The kernel shows the umask in /proc/self/status; umask() itself can only be read
    // by setting it, which would race with files other threads create meanwhile.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, 6, "Umask:") == 0) return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    const mode_t old = ::umask(022);
    ::umask(old);
    return static_cast<unsigned>(old);
  }();
  return mask;
}

int RemoveStaleTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    std::string host;
    const pid_t owner = TemporaryOwner(entry->d_name, &host);
    if (owner <= 0) continue;
    // This process's own files are never touched: on a network file system the lock
    // may be a process-wide record lock, which another open file of ours would not see.
    if (owner == self && (host.empty() || host == HostTag())) continue;
    if (RemoveIfAbandoned(::dirfd(dir), entry->d_name)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

CReplacingFile::CReplacingFile(const std::string& target, unsigned mode)
    : target_(target), mode_(mode & kNewFileMode & ~ProcessUmask()) {
  std::string folder = target;
  FolderPart(folder);
  if (folder == target) folder = ".";  // a bare name lies in the current folder
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string host = HostTag().empty() ? std::string() : "-" + HostTag();
    const std::string name = kTempPrefix + std::to_string(::getpid()) + "-" +
                             std::to_string(g_temp_counter.fetch_add(1)) + host + kTempSuffix;
    const std::string temp = JoinPath(folder, name, "");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error_ = errno;
      failed_step_ = "cannot create a file in";
      return;
    }
    // The lock says "alive" to other runs' cleanup. Between the open and the lock a
    // cleanup may have taken the file for abandoned and removed it: then it has no
    // name any more, and a new one is made. Where the file system keeps no locks
    // (ENOLCK), no cleanup can take one either, so the file is safe without it.
    ::flock(fd, LOCK_EX);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) {
      if (info.st_nlink != 0) ::unlink(temp.c_str());
      ::close(fd);
      continue;
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      error_ = errno;
      failed_step_ = "cannot create a file in";
      ::close(fd);
      ::unlink(temp.c_str());
      return;
    }
    temp_ = temp;
    return;
  }
  error_ = EEXIST;
  failed_step_ = "cannot create a file in";
}

CReplacingFile::~CReplacingFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void CReplacingFile::SetTimes(const struct timespec times[2]) {
  times_[0] = times[0];
  times_[1] = times[1];
  set_times_ = true;
}

bool CReplacingFile::Commit() {
  if (file_ == nullptr) return false;
  // The final permission bits are set before the rename, so the file never shows
  // under its name with other bits.
  // The data reaches the disk before the name does, so a crash never leaves the
  // target's name on a file whose blocks were not written yet.
  // The times go on once the last byte is written (no later write moves them); a file
  // system that refuses them still gets the file.
  bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  if (flushed && set_times_ && ::futimens(::fileno(file_), times_) != 0) times_refused_ = errno;
  flushed = flushed && (!FlushingToDisk() || ::fdatasync(::fileno(file_)) == 0) &&
            ::fchmod(::fileno(file_), mode_) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    error_ = flushed ? errno : flush_errno;
    failed_step_ = "cannot write";
    return false;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    failed_step_ = "cannot rename into";
    return false;
  }
  temp_.clear();
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  g_committed_folders.insert(FolderOf(target_));
  return true;
}

std::string CReplacingFile::ErrorText() const {
  if (failed_step_ == nullptr) return std::string();
  std::string where = target_;
  if (std::strcmp(failed_step_, "cannot create a file in") == 0) {
    FolderPart(where);
    if (where == target_) where = ".";
  }
  return std::string(failed_step_) + " " + where + ": " + std::strerror(error_);
}
