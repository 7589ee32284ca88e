#include "job/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "job/path_helpers.h"

namespace {
std::atomic<unsigned> g_temp_counter{0};
}

CReplacingFile::CReplacingFile(const std::string& target) : target_(target) {
  std::string folder = target;
  FolderPart(folder);
  if (folder == target) folder = ".";  // a bare name lies in the current folder
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".velmarin-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
    const std::string temp = JoinPath(folder, name, "");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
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
