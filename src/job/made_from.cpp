#include "job/made_from.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "job/copy_sizes.h"
#include "job/target_folders.h"

namespace {

// The first line of every record, naming its layout.
constexpr char kRecordTag[] = "velmarin-made-from 1";

// Records longer than this are not ours (a path is at most PATH_MAX bytes).
constexpr size_t kLongestRecord = 16384;

// The record's text: the tag, the photo's size and time, the target's size and the
// shape, one a line, then the photo's path, last because only it may hold a line feed.
std::string RecordText(const MadeFrom& made_from, int64_t target_size) {
  return std::string(kRecordTag) + "\n" + std::to_string(made_from.photo.size) + "\n" +
         std::to_string(made_from.photo.mtime_ns) + "\n" + std::to_string(target_size) + "\n" + made_from.shape +
         "\n" + made_from.photo.path;
}

// The dates a target carries, said only when asked for: a target written before with
// other dates is written again rather than kept with the wrong time.
std::string DatesShape(const BatchSettings& settings) {
  if (settings.dateFromExif) return " dates=exif";
  return settings.keepDates ? " dates=photo" : "";
}

}  // namespace

bool StampPhoto(const std::string& source, PhotoStamp& stamp) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return false;
  stamp.path = ResolvedFilePath(source);
  if (stamp.path.empty()) return false;
  stamp.size = static_cast<int64_t>(info.st_size);
  stamp.mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

std::string CopyShape(const BatchSettings& settings, int32_t copy_format) {
  std::ostringstream shape;
  // The nearest filter is the fast scaling, and is recorded as it.
  const bool nearest = settings.filter == "nearest";
  shape << "copy format=" << copy_format << " percent=" << settings.percent << " fit=" << settings.fitWidth << "x"
        << settings.fitHeight << " long-edge=" << settings.longEdge << " width=" << settings.targetWidth
        << " height=" << settings.targetHeight << " no-enlarge=" << settings.noEnlarge
        << " fast=" << (nearest ? 1 : settings.fast) << " quality=" << settings.quality
        << " metadata=" << settings.keepMetadata;
  // Said only when asked for, so the records of copies written before the options stay valid.
  if (settings.lossless) shape << " lossless=1";
  if (settings.filter != "area" && !nearest) shape << " filter=" << settings.filter;
  if (settings.linear) shape << " linear=1";
  if (settings.copyUnchanged) shape << " copy-unchanged=1";
  if (const std::string size = CopySizeName(settings); !size.empty()) shape << " size=" << size;
  if (settings.keepMetadata && settings.stripLocation) shape << " location=0";
  shape << DatesShape(settings);
  if (settings.jpegSubsampling != 0) shape << " subsampling=" << settings.jpegSubsampling;
  if (settings.jpegProgressive) shape << " progressive=1";
  if (settings.jpegOptimize) shape << " optimize=1";
  if (settings.maxBytes > 0) shape << " max-bytes=" << settings.maxBytes << (settings.maxBytesShrink ? " shrink=1" : "");
  return shape.str();
}

std::string ThumbnailShape(const BatchSettings& settings) {
  std::string shape = "thumbnail size=" + std::to_string(settings.thumbSize);
  // Said only for a format other than the described BMP, so earlier records stay valid.
  if (settings.thumbFormat != 0) {
    shape += " format=" + std::to_string(settings.thumbFormat) + " quality=" + std::to_string(settings.thumbQuality);
  }
  return shape + DatesShape(settings);
}

int RecordMadeFrom(FILE* file, const MadeFrom* made_from) {
  if (made_from == nullptr) return 0;
  struct stat info {};
  if (std::fflush(file) != 0 || ::fstat(::fileno(file), &info) != 0) return errno;
  const std::string text = RecordText(*made_from, static_cast<int64_t>(info.st_size));
  if (::fsetxattr(::fileno(file), kMadeFromAttribute, text.data(), text.size(), 0) != 0) return errno;
  return 0;
}

bool MadeFromMatches(const std::string& target, const MadeFrom& made_from) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::vector<char> record(kLongestRecord);
  const ssize_t length = ::lgetxattr(target.c_str(), kMadeFromAttribute, record.data(), record.size());
  if (length < 0) return false;  // none, or a file system that holds none
  return std::string(record.data(), static_cast<size_t>(length)) ==
         RecordText(made_from, static_cast<int64_t>(info.st_size));
}

std::string NoRecordNote(int failure) {
  return std::string("its targets cannot carry the record of the photo they were made from (") +
         std::strerror(failure) + "): --skip-existing will write them again";
}
