// --copy-unchanged: with --no-enlarge, a photo whose copy would be the photo itself (its
// own size and format, no turn, no metadata change) is copied byte for byte; every
// other photo is encoded as before.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "job/json_report.h"
#include "job/job_test_support.h"
#include "job/picture_fixtures.h"
#include "job/resize_job.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using jobtest::RecordingOwner;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// A 40 x 30 JPEG carrying the EXIF orientation `orientation`.
std::vector<uint8_t> JpegPhoto(uint16_t orientation) {
  CRasterImage image;
  fixtures::FillQuadrants(image, 40, 30);
  return fixtures::JpegWithOrientation(image, orientation);
}

// The settings every case starts from: a long edge the 40 x 30 photo fits in, never
// enlarged, copied unchanged, no thumbnails.
JobSettings CopyUnchangedSettings(const testsupport::TempDir& dir, RecordingOwner* owner) {
  JobSettings s = jobtest::Settings(dir, owner);
  s.thumbDir.clear();
  s.longEdge = 100;
  s.noEnlarge = true;
  s.copyUnchanged = true;
  return s;
}

PhotoOutcome RunOne(JobSettings s) {
  RecordingOwner owner;
  s.owner = &owner;
  ResizeJob(&s);
  EXPECT_TRUE(owner.errors.empty());
  EXPECT_EQ(owner.outcomes.size(), 1u);
  return owner.outcomes.empty() ? PhotoOutcome{} : owner.outcomes.front();
}

struct CopyCase {
  const char* name;
  uint16_t orientation;
  std::function<void(BatchSettings&)> change;
  const char* copy;  // the copy's name in out/
  bool unchanged;    // the copy is the photo's bytes
};

TEST(CopyUnchanged, CopiedOnlyWhenTheCopyWouldBeThePhoto) {
  const std::vector<CopyCase> cases = {
      {"fits, upright", 1, [](BatchSettings&) {}, "a.jpg", true},
      {"fits, with a thumbnail", 1, [](BatchSettings& s) { s.thumbDir = s.outputDir + "/../thumbs"; }, "a.jpg", true},
      {"within --max-bytes", 1, [](BatchSettings& s) { s.maxBytes = 1 << 20; }, "a.jpg", true},
      {"with --keep-dates", 1, [](BatchSettings& s) { s.keepDates = true; }, "a.jpg", true},
      {"needs a turn", 6, [](BatchSettings&) {}, "a.jpg", false},
      {"needs a turn, with a thumbnail", 6, [](BatchSettings& s) { s.thumbDir = s.outputDir + "/../thumbs"; },
       "a.jpg", false},
      {"another format", 1, [](BatchSettings& s) { s.outputFormat = FORMAT_PNG; }, "a.png", false},
      {"--strip", 1, [](BatchSettings& s) { s.keepMetadata = false; }, "a.jpg", false},
      {"--strip-location", 1, [](BatchSettings& s) { s.stripLocation = true; }, "a.jpg", false},
      {"does not fit", 1, [](BatchSettings& s) { s.longEdge = 20; }, "a.jpg", false},
      {"over --max-bytes", 1, [](BatchSettings& s) { s.maxBytes = 200; }, "a.jpg", false},
      {"without the option", 1, [](BatchSettings& s) { s.copyUnchanged = false; }, "a.jpg", false},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    fs::create_directory(dir.path() / "in");
    const std::vector<uint8_t> photo = JpegPhoto(c.orientation);
    ASSERT_TRUE(WriteFileBytes(dir.path() / "in" / "a.jpg", photo));
    JobSettings s = CopyUnchangedSettings(dir, nullptr);
    c.change(s);
    const PhotoOutcome outcome = RunOne(s);
    const fs::path copy = dir.path() / "out" / c.copy;
    if (c.unchanged) {
      EXPECT_EQ(outcome.error, "");
      EXPECT_TRUE(outcome.copied);
      EXPECT_EQ(ReadFileBytes(copy), photo);
      EXPECT_EQ(DoneRecord(s, outcome).status, "copied");
      EXPECT_EQ(outcome.width, 40);
      EXPECT_EQ(outcome.height, 30);
    } else {
      // Encoded: written unless the limit cannot be met, never the photo's bytes.
      if (fs::exists(copy)) {
        EXPECT_NE(ReadFileBytes(copy), photo);
      }
      EXPECT_NE(DoneRecord(s, outcome).status, "copied");
    }
    if (!s.thumbDir.empty()) {
      EXPECT_TRUE(outcome.thumbnailed);
      EXPECT_TRUE(fs::exists(dir.path() / "thumbs" / "a.bmp"));
    }
    // Never a temporary file left beside the copy.
    EXPECT_EQ(jobtest::CountEntries(dir.path() / "out"), fs::exists(copy) ? 1u : 0u);
  }
}

// A PNG photo is copied as its own bytes too.
TEST(CopyUnchanged, PngPhotoCopied) {
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "in");
  jobtest::WritePhoto(dir.path() / "in" / "a.png", FORMAT_PNG);
  const PhotoOutcome outcome = RunOne(CopyUnchangedSettings(dir, nullptr));
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(ReadFileBytes(dir.path() / "out" / "a.png"), ReadFileBytes(dir.path() / "in" / "a.png"));
}

// A file whose head cannot be read fails with the decoder's reason and leaves no copy,
// decoded or not.
TEST(CopyUnchanged, UnreadablePhotoStillFails) {
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "in");
  ASSERT_TRUE(WriteFileBytes(dir.path() / "in" / "a.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x12, 0x34}));
  const PhotoOutcome outcome = RunOne(CopyUnchangedSettings(dir, nullptr));
  EXPECT_NE(outcome.error, "");
  EXPECT_FALSE(outcome.copied);
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "a.jpg"));
}

TEST(CopyUnchanged, NeedsNoEnlarge) {
  testsupport::TempDir dir;
  JobSettings s = CopyUnchangedSettings(dir, nullptr);
  s.noEnlarge = false;
  EXPECT_STREQ(ValidateJobSettings(s), kMessageCopyUnchanged);
}

// --skip-existing keeps a copied copy on a second run; the record names the option, so
// a run without it writes the copy again.
TEST(CopyUnchanged, SkipExistingKeepsTheCopy) {
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "in");
  const fs::path probe = dir.path() / "attribute-probe";
  ASSERT_TRUE(WriteFileBytes(probe, {1}));
  if (::setxattr(probe.c_str(), "user.velmarin.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the temporary folder keeps no user attributes";
  }
  ASSERT_TRUE(WriteFileBytes(dir.path() / "in" / "a.jpg", JpegPhoto(1)));
  JobSettings s = CopyUnchangedSettings(dir, nullptr);
  s.skipExisting = true;
  EXPECT_EQ(DoneRecord(s, RunOne(s)).status, "copied");
  const PhotoOutcome again = RunOne(s);
  EXPECT_FALSE(again.task.kept_copy.empty());
  EXPECT_EQ(DoneRecord(s, again).status, "skipped");
  s.copyUnchanged = false;
  const PhotoOutcome encoded = RunOne(s);
  EXPECT_TRUE(encoded.task.kept_copy.empty());
  EXPECT_EQ(DoneRecord(s, encoded).status, "written");
}

}  // namespace
