#include "job/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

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

}  // namespace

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
    if (owner <= 0 || owner == self || (!host.empty() && host != HostTag())) continue;
    // kill with signal 0 only asks whether the process exists.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    const std::string path = JoinPath(folder, entry->d_name, "");
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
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

bool CReplacingFile::Commit() {
  if (file_ == nullptr) return false;
  // The final permission bits are set before the rename, so the file never shows
  // under its name with other bits.
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_) && ::fchmod(::fileno(file_), mode_) == 0;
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
