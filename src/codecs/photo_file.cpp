#include "codecs/photo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image/raster_image.h"

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

FILE* Fail(std::string* reason, const std::string& text, int error) {
  if (reason != nullptr) *reason = text;
  errno = error;
  return nullptr;
}

}  // namespace

FILE* OpenPhotoFor(CRasterImage& image, const char* path) {
  std::string reason;
  FILE* file = OpenPhotoFile(path, &reason);
  if (file == nullptr) {
    const int error = errno;
    image.SetErrorText(reason.c_str());
    image.SetErrorDetail("");
    errno = error;
  }
  return file;
}

FILE* OpenPhotoFile(const char* path, std::string* reason) {
  if (path == nullptr) return Fail(reason, std::strerror(EINVAL), EINVAL);
  // O_NONBLOCK makes the open of a pipe without a writer (or a device that waits for a
  // carrier) return at once; O_NOCTTY keeps a terminal from becoming ours.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Fail(reason, std::strerror(error), error);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(reason, std::strerror(error), error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Fail(reason, std::string("not a regular file (") + KindOf(info.st_mode) + ")", EINVAL);
  }
  // Reads of a regular file never wait on O_NONBLOCK, but a file on some network file
  // systems may answer EAGAIN to it; the usual blocking reads are what the decoders expect.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(reason, std::strerror(error), error);
  }
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return Fail(reason, std::strerror(error), error);
  }
  return file;
}
