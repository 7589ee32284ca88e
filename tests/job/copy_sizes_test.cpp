// Several copies of a photo from one decode (--sizes): the list as typed, the refusals
// the window's validation shares with the command line, copies byte for byte those of
// a batch at each size alone, and --skip-existing records that tell the sizes apart.
#include "job/copy_sizes.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "job/job_test_support.h"
#include "job/made_from.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using jobtest::RecordingOwner;

TEST(CopySizes, ListsAreParsedOrRefusedWithTheItem) {
  struct Case {
    const char* text;
    std::vector<std::string> names;  // empty: refused
    const char* reason_part;
  };
  const Case cases[] = {
      {"2048,1024,400x400", {"2048", "1024", "400x400"}, ""},
      {"400X300", {"400x300"}, ""},
      {"1", {"1"}, ""},
      {"100000", {"100000"}, ""},
      {"100001", {}, "'100001'"},
      {"0", {}, "'0'"},
      {"2048,", {}, "''"},
      {"20x", {}, "'20x'"},
      {"20x20x20", {}, "'20x20x20'"},
      {"1024,1024", {}, "the size 1024 is named twice"},
      {"abc", {}, "'abc'"},
  };
  for (const Case& c : cases) {
    std::vector<BatchSettings::CopySize> sizes;
    std::string error;
    const bool parsed = ParseCopySizes(c.text, &sizes, &error);
    EXPECT_EQ(parsed, !c.names.empty()) << c.text;
    if (!parsed) {
      EXPECT_NE(error.find(c.reason_part), std::string::npos) << c.text << ": " << error;
      continue;
    }
    std::vector<std::string> names;
    for (const auto& size : sizes) names.push_back(size.name);
    EXPECT_EQ(names, c.names) << c.text;
  }
}

std::vector<BatchSettings::CopySize> Sizes(const std::string& text) {
  std::vector<BatchSettings::CopySize> sizes;
  std::string error;
  EXPECT_TRUE(ParseCopySizes(text, &sizes, &error)) << error;
  return sizes;
}

TEST(CopySizes, ValidationRefusesWhatTheCommandLineRefuses) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "photos" / "400");
  BatchSettings base;
  base.inputDir = dir.str("photos/400");
  base.outputDir = dir.str("out");
  base.sizes = Sizes("2048,400x400");
  EXPECT_EQ(ValidateJobSettings(base), nullptr);
  struct Case {
    const char* what;
    void (*change)(BatchSettings&);
    const char* message;
  };
  const Case cases[] = {
      {"a long edge beside", [](BatchSettings& s) { s.longEdge = 100; }, kMessageSizesWithRule},
      {"a box beside", [](BatchSettings& s) { s.fitWidth = s.fitHeight = 100; }, kMessageSizesWithRule},
      {"a width beside", [](BatchSettings& s) { s.targetWidth = 100; }, kMessageSizesWithRule},
      {"a size of 0", [](BatchSettings& s) { s.sizes.front().longEdge = 0; }, kMessageSizesRange},
      {"a size named twice", [](BatchSettings& s) { s.sizes.push_back(s.sizes.front()); }, kMessageSizesRange},
      {"a suffix without {size}", [](BatchSettings& s) { s.sizeSuffix = "-small"; }, kMessageSizeSuffix},
      {"a suffix with a '/'", [](BatchSettings& s) { s.sizeSuffix = "/{size}"; }, kMessageSizeSuffix},
      {"a suffix without sizes", [](BatchSettings& s) { s.sizes.clear(), s.sizeSuffix = "-{size}"; }, kMessageSizeSuffix},
      // The sub-folder of the size 400 is the input folder: its copies would replace the photos.
      {"a size's folder that is the input", [](BatchSettings& s) { s.outputDir = fs::path(s.inputDir).parent_path(), s.sizes = Sizes("400"); },
       kMessageSameOutputFolder},
  };
  for (const Case& c : cases) {
    BatchSettings s = base;
    c.change(s);
    const char* message = ValidateJobSettings(s);
    EXPECT_STREQ(message, c.message) << c.what;
  }
  // With the suffix, the copies of the size 400 go into the output folder itself.
  BatchSettings suffixed = base;
  suffixed.outputDir = fs::path(base.inputDir).parent_path();
  suffixed.sizes = Sizes("400");
  suffixed.sizeSuffix = "-{size}";
  EXPECT_EQ(ValidateJobSettings(suffixed), nullptr);
}

// The bytes of every file below `root`, by path relative to it.
std::map<std::string, std::vector<uint8_t>> Files(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string& relative : testsupport::FilesBelow(root)) {
    files[relative] = testsupport::ReadFileBytes(root / relative);
  }
  return files;
}

void RunBatch(JobSettings settings) {
  RecordingOwner owner;
  settings.owner = &owner;
  ResizeJob(&settings);
  ASSERT_TRUE(owner.errors.empty()) << owner.errors.front();
  for (const PhotoOutcome& outcome : owner.outcomes) ASSERT_EQ(outcome.error, "") << outcome.path;
}

// Each copy of a sized batch is the copy a batch at that size alone writes, byte for
// byte (a turned JPEG, a PNG with transparency, a BMP; sub-folders and suffixes alike),
// and the thumbnails are those of a batch without sizes.
TEST(CopySizes, EachCopyIsTheCopyOfABatchAtThatSizeAlone) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in" / "sub");
  CRasterImage picture;
  fixtures::FillQuadrants(picture, 97, 61);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "in" / "turned.jpg", fixtures::JpegWithOrientation(picture, 6)));
  CRasterImage clear;
  jobtest::MakePicture(clear, 80, 50);
  clear.CreateAlphaPlane();
  clear.FillAlpha(128);
  ASSERT_TRUE(clear.SaveFile(dir.str("in/sub/clear.png").c_str(), FORMAT_PNG));
  jobtest::WritePhoto(dir.path() / "in" / "plain.bmp", FORMAT_BMP, 64, 64);

  for (const char* suffix : {"", "-{size}"}) {
    for (const char* filter : {"area", "lanczos3"}) {
      const fs::path root = dir.path() / (std::string("run") + suffix + filter);
      JobSettings sized = jobtest::Settings(dir, nullptr);
      sized.recursive = true;
      sized.filter = filter;
      sized.outputDir = (root / "sized").string();
      sized.thumbDir = (root / "thumbs-sized").string();
      sized.sizes = Sizes("40,30x30,200x20");
      sized.sizeSuffix = suffix;
      RunBatch(sized);

      std::map<std::string, std::vector<uint8_t>> alone;
      for (const BatchSettings::CopySize& size : sized.sizes) {
        JobSettings one = jobtest::Settings(dir, nullptr);
        one.recursive = true;
        one.filter = filter;
        // With thumbnails, as the sized batch: a sharp filter's shrink-on-load heeds them.
        one.thumbDir = (root / "thumbs-alone" / size.name).string();
        one.longEdge = size.longEdge;
        one.fitWidth = size.fitWidth;
        one.fitHeight = size.fitHeight;
        one.outputDir = (root / "alone" / size.name).string();
        if (*suffix != '\0') one.suffix = "-" + size.name;
        RunBatch(one);
        for (auto& [path, bytes] : Files(one.outputDir)) {
          alone[(*suffix != '\0' ? "" : size.name + "/") + path] = std::move(bytes);
        }
      }
      const auto copies = Files(sized.outputDir);
      EXPECT_EQ(copies.size(), 9u) << suffix << " " << filter;
      for (const auto& [path, bytes] : copies) {
        ASSERT_EQ(alone.count(path), 1u) << path;
        EXPECT_EQ(bytes, alone[path]) << suffix << " " << filter << " " << path;
      }
      JobSettings plain = jobtest::Settings(dir, nullptr);
      plain.recursive = true;
      plain.filter = filter;
      plain.outputDir = (root / "plain").string();
      plain.thumbDir = (root / "thumbs-plain").string();
      RunBatch(plain);
      EXPECT_EQ(Files(sized.thumbDir), Files(plain.thumbDir)) << suffix << " " << filter;
    }
  }
}

// A sharp filter decodes a JPEG shrunk by as much as each size allows: a size that a run
// of its own would decode shrunk further than the largest gets such a decode, so every
// copy is still that run's, byte for byte (here the three sizes decode at 1, 1/2 and 1/8).
TEST(CopySizes, SharpFilterCopiesAreThoseOfRunsAtEachSizeAlone) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  CRasterImage picture;
  fixtures::FillQuadrants(picture, 800, 600);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "in" / "turned.jpg", fixtures::JpegWithOrientation(picture, 6)));
  JobSettings sized = jobtest::Settings(dir, nullptr);
  sized.filter = "lanczos3";
  sized.thumbSize = 20;
  sized.outputDir = dir.str("sized");
  sized.thumbDir = dir.str("thumbs-sized");
  sized.sizes = Sizes("320,160,40");
  RunBatch(sized);
  for (const BatchSettings::CopySize& size : sized.sizes) {
    JobSettings one = jobtest::Settings(dir, nullptr);
    one.filter = "lanczos3";
    one.thumbSize = 20;
    one.longEdge = size.longEdge;
    one.outputDir = dir.str("alone/" + size.name);
    one.thumbDir = dir.str("thumbs-alone/" + size.name);
    RunBatch(one);
    const auto alone = Files(one.outputDir);
    ASSERT_EQ(alone.size(), 1u) << size.name;
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "sized" / size.name / "turned.jpg"), alone.begin()->second)
        << size.name;
  }
  EXPECT_EQ(Files(sized.thumbDir), Files(dir.path() / "thumbs-alone" / "320"));
}

TEST(CopySizes, SkipExistingKeepsEachSizeByItsOwnRecord) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  {
    std::ofstream(dir.path() / "probe") << "x";
    if (::setxattr((dir.path() / "probe").c_str(), "user.velmarin.probe", "1", 1, 0) != 0) {
      GTEST_SKIP() << "the temporary folder keeps no user attributes";
    }
  }
  jobtest::WritePhoto(dir.path() / "in" / "a.png", FORMAT_PNG, 90, 60);
  JobSettings settings = jobtest::Settings(dir, nullptr);
  settings.skipExisting = true;
  settings.sizes = Sizes("40,20x20");
  RunBatch(settings);
  // A copy written alone at the long edge 40 has no size in its record: not kept.
  JobSettings alone = settings;
  alone.sizes.clear();
  alone.longEdge = 40;
  alone.outputDir = dir.str("out/40");
  alone.thumbDir.clear();
  alone.skipExisting = false;
  RunBatch(alone);

  RecordingOwner owner;
  settings.owner = &owner;
  ResizeJob(&settings);
  ASSERT_EQ(owner.outcomes.size(), 1u);
  const PhotoTask& task = owner.outcomes[0].task;
  ASSERT_EQ(task.sized.size(), 2u);
  EXPECT_EQ(task.sized[0].kept, "") << "written again: its record names no size";
  EXPECT_EQ(task.sized[0].path, dir.str("out/40/a.png"));
  EXPECT_EQ(task.sized[1].kept, dir.str("out/20x20/a.png"));
  EXPECT_EQ(owner.outcomes[0].sized_copied, (std::vector<bool>{true, false}));
  EXPECT_EQ(CopiesWritten(owner.outcomes[0]), 1);
  EXPECT_NE(CopyShape(CopySettingsOf(settings)[1], FORMAT_PNG).find(" size=20x20"), std::string::npos);
}

}  // namespace
