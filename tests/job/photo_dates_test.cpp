// --keep-dates and --date-from-exif: the moment an EXIF block says a photo was taken,
// and the times the batch's copies and thumbnails get (set before their rename).
#include "job/photo_dates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image_stream.h"
#include "image/raster_image.h"
#include "job/job_test_support.h"
#include "job/made_from.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// An EXIF block whose EXIF directory holds DateTimeOriginal `date` and, when not empty,
// OffsetTimeOriginal `offset`, in either byte order.
std::vector<uint8_t> ExifWithDate(bool big, const std::string& date, const std::string& offset) {
  std::vector<uint8_t> t;
  const auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
      t.push_back(static_cast<uint8_t>(v >> shift));
    }
  };
  const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put(tag, 2), put(type, 2), put(count, 4), put(value, 4);
  };
  t.push_back(big ? 'M' : 'I'), t.push_back(big ? 'M' : 'I');
  put(42, 2), put(8, 4);
  put(1, 2);                        // IFD0 at 8: one entry
  entry(0x8769, 4, 1, 26);          // the EXIF directory at 26
  put(0, 4);
  const uint16_t entries = offset.empty() ? 1 : 2;
  put(entries, 2);                  // EXIF directory at 26
  const uint32_t strings = 26 + 2 + 12u * entries + 4;
  entry(0x9003, 2, static_cast<uint32_t>(date.size() + 1), strings);
  if (!offset.empty()) entry(0x9011, 2, static_cast<uint32_t>(offset.size() + 1), strings + static_cast<uint32_t>(date.size() + 1));
  put(0, 4);
  t.insert(t.end(), date.begin(), date.end()), t.push_back(0);
  t.insert(t.end(), offset.begin(), offset.end());
  if (!offset.empty()) t.push_back(0);
  return t;
}

// Seconds since the epoch of a local time.
time_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second, tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(PhotoDates, TheTakenMomentIsReadWithItsOffsetOrAsLocalTime) {
  struct Case {
    const char* date;
    const char* offset;
    time_t expected;  // -1: no moment
    bool with_offset;
  };
  const Case cases[] = {
      {"2024:06:01 12:30:15", "+02:00", 1717237815, true},
      {"2024:06:01 12:30:15", "-05:30", 1717264815, true},
      {"2024:06:01 12:30:15", "", Local(2024, 6, 1, 12, 30, 15), false},
      {"2024:06:01 12:30:15", "junk", Local(2024, 6, 1, 12, 30, 15), false},
      {"    :  :     :  :  ", "", -1, false},
      {"0000:00:00 00:00:00", "", -1, false},
      {"2024:13:01 12:30:15", "", -1, false},
      {"2024-06-01 12:30:15", "", -1, false},
  };
  for (const bool big : {false, true}) {
    for (const Case& c : cases) {
      timespec when{};
      bool with_offset = false;
      const bool read = ExifTakenTime(ExifWithDate(big, c.date, c.offset), &when, &with_offset);
      EXPECT_EQ(read, c.expected != -1) << c.date << " " << c.offset;
      if (!read) continue;
      EXPECT_EQ(when.tv_sec, c.expected) << c.date << " " << c.offset;
      EXPECT_EQ(with_offset, c.with_offset) << c.date << " " << c.offset;
    }
  }
  // Every cut of a block is refused or read, never read past.
  const std::vector<uint8_t> whole = ExifWithDate(false, "2024:06:01 12:30:15", "+02:00");
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    timespec when{};
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
    bool with_offset = false;
    if (ExifTakenTime(part, &when, &with_offset)) {
      // A cut through the offset leaves the date, read as local time.
      EXPECT_EQ(when.tv_sec, with_offset ? 1717237815 : Local(2024, 6, 1, 12, 30, 15)) << cut;
    }
  }
}

// A JPEG file of a small picture with the EXIF block.
std::vector<uint8_t> JpegWithExif(const std::vector<uint8_t>& tiff) {
  CRasterImage image;
  jobtest::MakePicture(image, 40, 30);
  return fixtures::JpegWithExif(image, tiff);
}

timespec ModifiedAt(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}

TEST(PhotoDates, CopiesAndThumbnailsTakeThePhotosTimes) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "in" / "dated.jpg",
                                          JpegWithExif(ExifWithDate(false, "2021:03:04 05:06:07", "+01:00"))));
  jobtest::WritePhoto(dir.path() / "in" / "plain.png", FORMAT_PNG);
  // The photo files dated long ago, to the nanosecond.
  const timespec file_times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  for (const char* name : {"dated.jpg", "plain.png"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "in" / name).c_str(), file_times, 0), 0);
  }
  struct Case {
    const char* what;
    bool keep;
    bool exif;
    time_t dated;  // the expected time of dated.jpg's targets
    long dated_nanoseconds;
  };
  for (const Case& c : {Case{"--keep-dates", true, false, 1100000000, 987654321},
                        Case{"--date-from-exif", false, true, 1614830767, 0},
                        Case{"both", true, true, 1614830767, 0}}) {
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "thumbs");
    jobtest::RecordingOwner owner;
    JobSettings settings = jobtest::Settings(dir, &owner);
    settings.keepDates = c.keep;
    settings.dateFromExif = c.exif;
    settings.keepMetadata = false;  // --strip: the date is read before the EXIF is left out
    ResizeJob(&settings);
    ASSERT_EQ(owner.outcomes.size(), 2u);
    for (const fs::path& target : {dir.path() / "out" / "dated.jpg", dir.path() / "thumbs" / "dated.bmp"}) {
      const timespec at = ModifiedAt(target);
      EXPECT_EQ(at.tv_sec, c.dated) << c.what << " " << target;
      EXPECT_EQ(at.tv_nsec, c.dated_nanoseconds) << c.what << " " << target;
    }
    for (const fs::path& target : {dir.path() / "out" / "plain.png", dir.path() / "thumbs" / "plain.bmp"}) {
      EXPECT_EQ(ModifiedAt(target).tv_sec, 1100000000) << c.what << " " << target;
    }
    const PhotoOutcome* plain = owner.Find("plain.png");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->task.notes.size(), c.exif ? 1u : 0u) << c.what;
    // The targets' records stay valid: they hold sizes, not the targets' times.
    PhotoStamp stamp;
    ASSERT_TRUE(StampPhoto((dir.path() / "in" / "dated.jpg").string(), stamp));
    const fs::path copy = dir.path() / "out" / "dated.jpg";
    if (::getxattr(copy.c_str(), kMadeFromAttribute, nullptr, 0) >= 0) {
      EXPECT_TRUE(MadeFromMatches(copy.string(), {stamp, CopyShape(settings, FORMAT_JPG)})) << c.what;
    }
  }
}

}  // namespace
