/*
 * Finds the moment a photo was taken from its EXIF block and chooses the times a photo's targets
 * get. ExifTakenTime goes from IFD0 through the EXIF link to DateTimeOriginal, with an optional
 * OffsetTimeOriginal, and turns them into seconds. TimesForTargets uses that moment under
 * dateFromExif and otherwise, or when it fails, the photo file's stat times.
 */
#include "job/photo_dates.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "codecs/metadata_exif.h"

namespace {

constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagOffsetTimeOriginal = 0x9011;

// The ASCII value of the entry (at most `longest` bytes, without its terminating zero),
// or false when it is no ASCII entry or lies outside the block.
bool AsciiValue(const std::vector<uint8_t>& exif, const ExifBlock& block, uint64_t entry, size_t longest,
                std::string* text) {
  // The count includes the terminating zero, hence longest + 1; a value of four bytes or fewer
  // sits inside the entry at entry + 8, and a longer one lies at the offset stored there.
  if (block.Get16(entry + 2) != exif_tags::kTypeAscii) return false;
  const uint32_t count = block.Get32(entry + 4);
  if (count == 0 || count > longest + 1) return false;
  const uint64_t at = count <= 4 ? entry + 8 : block.Get32(entry + 8);
  if (!block.Fits(at, count)) return false;
  text->assign(exif.begin() + static_cast<ptrdiff_t>(at), exif.begin() + static_cast<ptrdiff_t>(at + count));
  const size_t zero = text->find('\0');
  if (zero != std::string::npos) text->resize(zero);
  return true;
}

}  // namespace

bool ExifTakenTime(const std::vector<uint8_t>& exif, struct timespec* when, bool* with_offset) {
  ExifBlock block(exif);
  if (!block.Open()) return false;
  uint32_t count = 0;
  // The TIFF header holds IFD0's offset at byte 4.
  const uint64_t ifd0 = block.Get32(4);
  if (!block.Directory(ifd0, &count)) return false;
  uint32_t exif_ifd = 0;
  const uint64_t link = block.Find(ifd0, count, exif_tags::kTagExifIfd);
  if (link == 0 || !block.Number(link, &exif_ifd) || !block.Directory(exif_ifd, &count)) return false;
  std::string date, offset;
  const uint64_t date_entry = block.Find(exif_ifd, count, kTagDateTimeOriginal);
  // 19 is the length of "YYYY:MM:DD HH:MM:SS".
  if (date_entry == 0 || !AsciiValue(exif, block, date_entry, 19, &date)) return false;
  std::tm tm{};
  char rest = 0;
  // %c catches anything after the seconds, so sscanf then returns 7 and the date is refused;
  // "2021:07:04 18:30:05" gives exactly 6.
  if (std::sscanf(date.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &rest) != 6 ||
      tm.tm_year < 1900 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60) {
    return false;
  }
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  int sign = 0, hours = 0, minutes = 0;
  const uint64_t offset_entry = block.Find(exif_ifd, count, kTagOffsetTimeOriginal);
  // %*[+-] demands a sign and skips it; "+02:00" gives hours 2 and minutes 0, and offset[0] later
  // gives the sign.
  const bool offset_given = offset_entry != 0 && AsciiValue(exif, block, offset_entry, 6, &offset) &&
                            std::sscanf(offset.c_str(), "%*[+-]%2d:%2d%c", &hours, &minutes, &rest) == 2 &&
                            hours <= 14 && minutes <= 59;
  time_t seconds;
  if (offset_given) {
    sign = offset[0] == '-' ? -1 : 1;
    // timegm reads the fields as UTC, so 12:00 at +02:00 gives 12:00 UTC minus 7200 seconds, which
    // is 10:00 UTC.
    seconds = ::timegm(&tm) - sign * (hours * 3600 + minutes * 60);
  } else {
    // With tm_isdst at -1, mktime lets the local zone's rules decide daylight saving.
    tm.tm_isdst = -1;
    seconds = std::mktime(&tm);
  }
  if (seconds == static_cast<time_t>(-1)) return false;
  when->tv_sec = seconds;
  when->tv_nsec = 0;
  if (with_offset != nullptr) *with_offset = offset_given;
  return true;
}

TargetTimes TimesForTargets(const BatchSettings& settings, const std::string& source, const std::vector<uint8_t>* exif,
                            std::string* note) {
  TargetTimes targets;
  if (!settings.keepDates && !settings.dateFromExif) return targets;
  // The EXIF moment is used for both the access and the modification time.
  if (settings.dateFromExif && exif != nullptr && ExifTakenTime(*exif, &targets.times[1])) {
    targets.times[0] = targets.times[1];
    targets.set = true;
    return targets;
  }
  struct stat info {};
  // A photo that cannot be read through stat gives no times and no note.
  if (::stat(source.c_str(), &info) != 0) return targets;
  targets.times[0] = info.st_atim;
  targets.times[1] = info.st_mtim;
  targets.set = true;
  // The note is given only when the EXIF date was asked for but the file's times had to be used.
  if (settings.dateFromExif && note != nullptr) *note = "no EXIF date taken: the copies keep the photo file's time";
  return targets;
}

std::string TimesRefusedNote(int refused) { return std::string("dates not kept: ") + std::strerror(refused); }
