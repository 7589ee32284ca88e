/*
 * Tests for the batch that copies each photo of an input folder at a scaled size and writes a BMP
 * thumbnail of it, plus the settings validation that runs before it. Each fixture test writes
 * photos into a fresh temporary folder, runs ResizeJob on settings built by jobtest::Settings, and
 * then checks the files on disk and what the RecordingOwner was told: progress, the listed and
 * photo counts, per-photo outcomes, passed-over notes, errors and the finish signal. The
 * validation tests call ValidateJobSettings directly and compare the message pointer it returns.
 */
#include "job/resize_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image/raster_image.h"
#include "job/job_test_support.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using jobtest::CountEntries;
using jobtest::LoadAs;
using jobtest::Loaded;
using jobtest::RecordingOwner;
using jobtest::Settings;
using jobtest::WritePhoto;

// Gives every test its own temporary folder holding an "in" folder; "out" and "thumbs" are left
// for the batch to create, so their existence afterwards is part of what is checked.
class ResizeJobTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir.path() / "in"); }
  fs::path In(const std::string& name) const { return dir.path() / "in" / name; }
  fs::path Out(const std::string& name) const { return dir.path() / "out" / name; }
  fs::path Thumb(const std::string& name) const { return dir.path() / "thumbs" / name; }
  // Takes the settings by value so a test can keep using and changing its own copy, and hands
  // ResizeJob a pointer to this local copy for the length of the synchronous run.
  void Run(JobSettings settings) { ResizeJob(&settings); }

  testsupport::TempDir dir;
  RecordingOwner owner;
};

TEST_F(ResizeJobTest, ProgressReadsZeroThirtyThreeSixtySixThenHundred) {
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WritePhoto(In(name), FORMAT_BMP);
  // g_progress_percent is a global that earlier tests may have left at 100, so it is reset to make
  // the first report observable.
  g_progress_percent = 0;
  Run(Settings(dir, &owner));
  // Progress is reported before each of the three photos as its index times 100 divided by 3,
  // truncated: 0, 100/3 = 33, 200/3 = 66. The final 100 comes only with the finish signal.
  EXPECT_EQ(owner.progress_seen, (std::vector<int32_t>{0, 33, 66}));
  EXPECT_EQ(owner.finished, 1);
  EXPECT_EQ(owner.progress_at_finish, 100);
  EXPECT_EQ(owner.listed, 3);
  EXPECT_EQ(owner.photo_count, 3);
}

TEST_F(ResizeJobTest, FormatsAreChosenByNameAndOthersLeftAlone) {
  WritePhoto(In("A.JPG"), FORMAT_JPG);
  WritePhoto(In("b.Png"), FORMAT_PNG);
  WritePhoto(In("c.BMP"), FORMAT_BMP);
  WritePhoto(In("d.jpeg"), FORMAT_JPG);
  WritePhoto(In("e.gif"), FORMAT_BMP);
  WritePhoto(In("f.tif"), FORMAT_BMP);
  WritePhoto(In("x.png.jpg"), FORMAT_JPG);  // ".jpg" is tested first
  Run(Settings(dir, &owner));

  struct Expect {
    const char* name;
    int32_t format;
    const char* thumb;
  };
  for (const Expect& e : {Expect{"A.JPG", FORMAT_JPG, "A.bmp"}, Expect{"b.Png", FORMAT_PNG, "b.bmp"},
                          Expect{"c.BMP", FORMAT_BMP, "c.bmp"}, Expect{"x.png.jpg", FORMAT_JPG, "x.bmp"}}) {
    // The copy is 20 x 15 while the thumbnail keeps the photo's own width of 40, so the copy is
    // scaled by the default percent and the thumbnail is not enlarged.
    const Loaded copy = LoadAs(Out(e.name), e.format);
    EXPECT_EQ(copy.width, 20) << e.name;
    EXPECT_EQ(copy.height, 15) << e.name;
    const Loaded thumb = LoadAs(Thumb(e.thumb), FORMAT_BMP);
    EXPECT_EQ(thumb.width, 40) << e.thumb;  // smaller than the square: kept at its size
    const PhotoOutcome* outcome = owner.Find(e.name);
    ASSERT_NE(outcome, nullptr);
    EXPECT_TRUE(outcome->copied && outcome->thumbnailed) << outcome->error;
  }
  for (const char* name : {"d.jpeg", "e.gif", "f.tif"}) {
    EXPECT_FALSE(fs::exists(Out(name))) << name;
    EXPECT_EQ(owner.Find(name), nullptr) << name;  // not a photo: no outcome
  }
  // Listed counts every file in the folder (7), while photo_count counts only the four with a
  // photo extension.
  EXPECT_EQ(owner.listed, 7);
  EXPECT_EQ(owner.photo_count, 4);
  EXPECT_EQ(CountEntries(dir.path() / "out"), 4u);
  EXPECT_EQ(CountEntries(dir.path() / "thumbs"), 4u);
}

// A .jpg holding text gives an outcome with a "cannot read" error and no thumbnail. The unrelated
// file already at the output path must survive because nothing is saved for a photo that failed to
// load.
TEST_F(ResizeJobTest, AFileThatOnlyLooksLikeAPhotoProducesNothing) {
  std::ofstream(In("notes.jpg")) << "not a picture";
  fs::create_directory(dir.path() / "out");
  std::ofstream(Out("notes.jpg")) << "older file";
  Run(Settings(dir, &owner));
  ASSERT_EQ(owner.outcomes.size(), 1u);
  EXPECT_FALSE(owner.outcomes[0].copied);
  EXPECT_FALSE(owner.outcomes[0].thumbnailed);
  EXPECT_NE(owner.outcomes[0].error.find("cannot read"), std::string::npos) << owner.outcomes[0].error;
  // A photo that did not load is not saved: what was at its output path stays.
  std::ifstream older(Out("notes.jpg"));
  std::string text;
  std::getline(older, text);
  EXPECT_EQ(text, "older file");
  EXPECT_EQ(CountEntries(dir.path() / "thumbs"), 0u);
}

// Files named after a photo with an extra extension are reported one by one, sorted by name, with
// the reason they were skipped. The photo itself is processed without error.
TEST_F(ResizeJobTest, SidecarsBesidePhotosArePassedOverAndNamed) {
  WritePhoto(In("DSC_0001.jpg"), FORMAT_JPG);
  for (const char* sidecar : {"DSC_0001.jpg.xmp", "DSC_0001.jpg.json", "DSC_0001.jpg~"}) {
    std::ofstream(In(sidecar)) << "<x:xmpmeta/>";
  }
  Run(Settings(dir, &owner));
  EXPECT_EQ(owner.listed, 4);
  EXPECT_EQ(owner.photo_count, 1);
  ASSERT_EQ(owner.outcomes.size(), 1u);
  EXPECT_EQ(owner.outcomes[0].error, "");
  EXPECT_EQ(owner.passed_over, (std::vector<std::string>{
                                   "DSC_0001.jpg.json: no picture inside, and .json is not a photo extension",
                                   "DSC_0001.jpg.xmp: no picture inside, and .xmp is not a photo extension",
                                   "DSC_0001.jpg~: no picture inside, and .jpg~ is not a photo extension"}));
  EXPECT_EQ(CountEntries(dir.path() / "out"), 1u);
}

// Only the top level of the input folder is listed: the sub-folder is neither descended into nor
// recreated under out, so listed is 1.
TEST_F(ResizeJobTest, SubFoldersAreIgnored) {
  fs::create_directory(In("sub"));
  WritePhoto(In("sub") / "deep.bmp", FORMAT_BMP);
  WritePhoto(In("top.bmp"), FORMAT_BMP);
  Run(Settings(dir, &owner));
  EXPECT_EQ(owner.listed, 1);
  EXPECT_TRUE(fs::exists(Out("top.bmp")));
  EXPECT_FALSE(fs::exists(Out("deep.bmp")));
  EXPECT_FALSE(fs::exists(Out("sub")));
}

TEST_F(ResizeJobTest, ScaledSizesUseTruncatingPercentArithmetic) {
  struct Case {
    int32_t width, height, percent, out_w, out_h;
  };
  // Worked numbers: 1001 * 50 / 100 = 500.5 and 751 * 50 / 100 = 375.5 truncate to 500 and 375. 30
  // at 200% doubles to 60. 99 at 1% is 0.99, which truncates to 0, so the loaded size is kept.
  const Case cases[] = {
      {1001, 751, 50, 500, 375},
      {30, 20, 200, 60, 40},
      {99, 120, 1, 99, 120},  // a width of 0 keeps the size the photo was loaded with
  };
  for (const Case& c : cases) {
    // Each case needs its own folder because the output name p.bmp is the same every time.
    testsupport::TempDir local;
    fs::create_directory(local.path() / "in");
    WritePhoto(local.path() / "in" / "p.bmp", FORMAT_BMP, c.width, c.height);
    JobSettings s = Settings(local, nullptr);
    s.percent = c.percent;
    Run(s);
    const Loaded copy = LoadAs(local.path() / "out" / "p.bmp", FORMAT_BMP);
    EXPECT_EQ(copy.width, c.out_w) << c.width << " at " << c.percent;
    EXPECT_EQ(copy.height, c.out_h) << c.height << " at " << c.percent;
  }
}

TEST_F(ResizeJobTest, QualityIsClampedToOneToHundred) {
  // The same photo at the quality given and at the bound it is clamped to gives the
  // same file.
  WritePhoto(In("q.jpg"), FORMAT_JPG, 64, 64);
  // Thumbnails are switched off so only the copy is written. The same q.jpg is overwritten on each
  // call, and the bytes are read back straight after.
  auto copy_at = [&](int32_t quality) {
    JobSettings s = Settings(dir, nullptr);
    s.thumbDir.clear();
    s.quality = quality;
    Run(s);
    return testsupport::ReadFileBytes(Out("q.jpg"));
  };
  // 0 must clamp up to 1 and 250 down to 100. Identical bytes prove the clamp, and the smaller
  // file at quality 1 proves quality reaches the encoder at all.
  const auto at_zero = copy_at(0), at_one = copy_at(1), at_250 = copy_at(250), at_100 = copy_at(100);
  EXPECT_EQ(at_zero, at_one);
  EXPECT_EQ(at_250, at_100);
  EXPECT_NE(at_one, at_100);
  EXPECT_LT(at_one.size(), at_100.size());
}

// A trailing '/' on each folder must not change the joined paths: the outcome's path is compared
// as a string with no doubled separator.
TEST_F(ResizeJobTest, TrailingSeparatorsGiveTheSamePaths) {
  WritePhoto(In("a.bmp"), FORMAT_BMP);
  JobSettings s = Settings(dir, &owner);
  s.inputDir += "/";
  s.outputDir += "/";
  s.thumbDir += "/";
  Run(s);
  ASSERT_EQ(owner.outcomes.size(), 1u);
  EXPECT_EQ(owner.outcomes[0].path, In("a.bmp").string());
  EXPECT_TRUE(fs::exists(Out("a.bmp")));
  EXPECT_TRUE(fs::exists(Thumb("a.bmp")));
}

TEST_F(ResizeJobTest, EmptyThumbnailFolderMakesCopiesOnly) {
  WritePhoto(In("a.png"), FORMAT_PNG);
  JobSettings s = Settings(dir, &owner);
  // An empty thumbnail folder turns thumbnails off entirely: no folder is created and no error is
  // recorded.
  s.thumbDir.clear();
  Run(s);
  EXPECT_TRUE(fs::exists(Out("a.png")));
  EXPECT_FALSE(fs::exists(dir.path() / "thumbs"));
  ASSERT_EQ(owner.outcomes.size(), 1u);
  EXPECT_TRUE(owner.outcomes[0].error.empty()) << owner.outcomes[0].error;
}

TEST_F(ResizeJobTest, ThumbnailIsNamedByThePartBeforeTheFirstDot) {
  // Thumbnail names take the part before the first dot, so IMG.0001.jpg gives IMG.bmp. The 300 x
  // 200 photo is fitted into 100: 200 * 100 / 300 = 66.7, which is expected as 67, so the height
  // is rounded rather than truncated.
  WritePhoto(In("IMG.0001.jpg"), FORMAT_JPG, 300, 200);
  Run(Settings(dir, &owner));
  const Loaded thumb = LoadAs(Thumb("IMG.bmp"), FORMAT_BMP);
  EXPECT_EQ(thumb.width, 100);
  EXPECT_EQ(thumb.height, 67);
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(Thumb("IMG.bmp"));
  ASSERT_GE(bytes.size(), 54u);
  // In a BMP file, byte 10 starts the offset of the pixel data; 54 is the 14-byte file header plus
  // the 40-byte info header, with no palette. Byte 28 is the bits-per-pixel field.
  EXPECT_EQ(bytes[10], 54);  // 24-bit, pixels right after the headers
  EXPECT_EQ(bytes[28], 24);
}

TEST_F(ResizeJobTest, MissingFoldersAreMadeWithTheirParentsOrTheBatchIsRefusedBeforeAnyPhoto) {
  struct Case {
    const char* what;
    // Folder paths are given relative to the case's temporary folder. "{out}" and "{thumbs}" in
    // the refusal are replaced below with the full paths the message will carry.
    const char* out;     // below the temporary folder
    const char* thumbs;
    const char* refusal;  // "" when the batch runs; {out} and {thumbs} stand for the folders
  };
  const std::vector<Case> cases = {
      {"missing parents of the output folder", "missing/deeper/out", "thumbs", ""},
      {"missing parents of both, written with '..' and a trailing '/'", "a/../b/out/", "t/u/v/", ""},
      {"a file where a parent should be", "file/out", "thumbs", "cannot create the output folder {out}: Not a directory"},
      {"the thumbnail folder is a file", "out", "file", "cannot create the thumbnail folder {thumbs}: Not a directory"},
      {"a link leading nowhere on the way", "dangling/out", "thumbs",
       "cannot create the output folder {out}: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case, holding a regular file and a dangling symbolic link, so the bad
    // parents can be named by path.
    testsupport::TempDir dir;
    fs::create_directory(dir.path() / "in");
    WritePhoto(dir.path() / "in" / "a.bmp", FORMAT_BMP);
    std::ofstream(dir.path() / "file") << "not a folder";
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    // The entry count taken before any call lets the test prove that PlanBatch, the dry run,
    // creates no folders even in the cases that succeed.
    const size_t entries = CountEntries(dir.path());
    RecordingOwner run;
    JobSettings s = Settings(dir, &run);
    s.outputDir = dir.str(c.out);
    s.thumbDir = dir.str(c.thumbs);
    std::string refusal = c.refusal;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{out}", s.outputDir}, {"{thumbs}", s.thumbDir}}) {
      if (const size_t at = refusal.find(key); at != std::string::npos) refusal.replace(at, key.size(), value);
    }
    // The dry run refuses alike and makes nothing.
    EXPECT_EQ(PlanBatch(s).error, refusal);
    EXPECT_EQ(CountEntries(dir.path()), entries);
    Run(s);
    EXPECT_EQ(run.finished, 1);
    if (refusal.empty()) {
      // When the batch runs, both destination chains, including '..' and trailing-slash spellings,
      // are created and the one photo is fully processed.
      EXPECT_TRUE(run.errors.empty()) << run.errors.front();
      ASSERT_EQ(run.outcomes.size(), 1u);
      EXPECT_TRUE(run.outcomes[0].copied && run.outcomes[0].thumbnailed) << run.outcomes[0].error;
      EXPECT_TRUE(fs::exists(fs::path(s.outputDir) / "a.bmp"));
      EXPECT_TRUE(fs::exists(fs::path(s.thumbDir) / "a.bmp"));
    } else {
      EXPECT_EQ(run.errors, std::vector<std::string>{refusal});
      EXPECT_TRUE(run.outcomes.empty());  // no photo was read
      // A refused batch still sends the finish signal, but it reports the error before listing any
      // photos, so listed stays at -1.
      EXPECT_EQ(run.listed, -1);
    }
  }
}

// An empty input folder still creates both destinations and ends with progress 100, with no
// outcomes.
TEST_F(ResizeJobTest, EmptyInputFolderStillCreatesTheDestinations) {
  g_progress_percent = 0;
  Run(Settings(dir, &owner));
  EXPECT_TRUE(fs::is_directory(dir.path() / "out"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "thumbs"));
  EXPECT_EQ(owner.finished, 1);
  EXPECT_EQ(owner.progress_at_finish, 100);
  EXPECT_TRUE(owner.outcomes.empty());
}

TEST_F(ResizeJobTest, AFailedSaveLeavesNoFileOrTemporaryBehind) {
  WritePhoto(In("a.bmp"), FORMAT_BMP);
  // A folder sitting at the copy's path makes the save fail. The folder must remain the only entry
  // in out, so no temporary file is left next to it.
  fs::create_directories(Out("a.bmp"));  // a folder where the copy should go
  Run(Settings(dir, &owner));
  ASSERT_EQ(owner.outcomes.size(), 1u);
  EXPECT_FALSE(owner.outcomes[0].copied);
  EXPECT_TRUE(fs::is_directory(Out("a.bmp")));
  EXPECT_EQ(CountEntries(dir.path() / "out"), 1u);
}

TEST_F(ResizeJobTest, HiddenPhotoIsCopiedButGetsNoThumbnail) {
  // A name starting with a dot is copied but gets no thumbnail; that name's part before the first
  // dot would be empty.
  WritePhoto(In(".h.bmp"), FORMAT_BMP);
  Run(Settings(dir, &owner));
  EXPECT_TRUE(fs::exists(Out(".h.bmp")));
  EXPECT_EQ(CountEntries(dir.path() / "thumbs"), 0u);
  ASSERT_EQ(owner.outcomes.size(), 1u);
  EXPECT_TRUE(owner.outcomes[0].copied);
  EXPECT_FALSE(owner.outcomes[0].thumbnailed);
}

// With no output folder the thumbnails are decoded straight from the photos. 800 x 600 fits to 100
// x 75, the 30-wide photo keeps its size, and out is never created.
TEST_F(ResizeJobTest, ThumbnailsWithoutCopiesDecodeThePhotoThemselves) {
  WritePhoto(In("big.jpg"), FORMAT_JPG, 800, 600);
  WritePhoto(In("small.png"), FORMAT_PNG, 30, 20);
  JobSettings s = Settings(dir, &owner);
  s.outputDir.clear();
  Run(s);
  EXPECT_EQ(LoadAs(Thumb("big.bmp"), FORMAT_BMP).width, 100);
  EXPECT_EQ(LoadAs(Thumb("big.bmp"), FORMAT_BMP).height, 75);
  EXPECT_EQ(LoadAs(Thumb("small.bmp"), FORMAT_BMP).width, 30);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST_F(ResizeJobTest, CopiesOfTurnedJpegsAreWrittenUpright) {
  // Stored 80 x 40 with orientation 6: seen upright it is 40 x 80, with the stored
  // bottom-left quadrant (blue) at its top-left.
  CRasterImage stored;
  fixtures::FillQuadrants(stored, 80, 40);
  testsupport::WriteFileBytes(In("portrait.jpg"), fixtures::JpegWithOrientation(stored, 6));
  Run(Settings(dir, &owner));
  CRasterImage copy;
  ASSERT_TRUE(copy.LoadFile(Out("portrait.jpg").c_str(), FORMAT_JPG));
  ASSERT_EQ(copy.GetWidth(), 20);
  ASSERT_EQ(copy.GetHeight(), 40);
  // The copy is the upright 40 x 80 at the default scale, 20 x 40. Row 37 counted from the bottom
  // is near the top. Turning the stored picture upright puts its blue bottom-left quadrant at the
  // top-left and its red top-left quadrant at the top-right, which is what these two pixels check.
  const RGBQUAD top_left = copy.PixelColorAt(2, 37);  // DIB rows count from the bottom
  EXPECT_GT(top_left.rgbBlue, 200);
  EXPECT_LT(top_left.rgbRed, 60);
  const RGBQUAD top_right = copy.PixelColorAt(17, 37);
  EXPECT_GT(top_right.rgbRed, 200);
  EXPECT_LT(top_right.rgbGreen, 60);
  // The thumbnail is upright too, 40 x 80, and kept at size because it fits the square.
  const Loaded thumb = LoadAs(Thumb("portrait.bmp"), FORMAT_BMP);
  EXPECT_EQ(thumb.width, 40);
  EXPECT_EQ(thumb.height, 80);
}

TEST_F(ResizeJobTest, NullArgumentSignalsNothing) {
  // With no settings there is no owner to notify, so the fixture's owner must see no finish.
  ResizeJob(nullptr);
  EXPECT_EQ(owner.finished, 0);
}

TEST_F(ResizeJobTest, StartedOnItsOwnThreadItSignalsTheEnd) {
  WritePhoto(In("a.bmp"), FORMAT_BMP);
  ASSERT_TRUE(StartResizeJob(Settings(dir, &owner)));
  // StartResizeJob returns at once, so the test waits on the owner's condition variable, under its
  // mutex, for the finish count to reach 1. The 60-second limit turns a hang into a failure.
  std::unique_lock<std::mutex> lock(owner.mutex);
  ASSERT_TRUE(owner.done.wait_for(lock, std::chrono::seconds(60), [&] { return owner.finished == 1; }));
  EXPECT_TRUE(fs::exists(Out("a.bmp")));
  EXPECT_EQ(owner.progress_at_finish, 100);
}

// ---- validation ----

TEST(ValidateJobSettings, MessagesInOrder) {
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "in");
  fs::create_directory_symlink(dir.path() / "in", dir.path() / "link");
  const std::string in = dir.str("in");
  struct Case {
    std::string input, output, thumbs;
    int32_t percent;
    const char* expected;
  };
  // The cases fix the order of the checks: empty fields first, then a percent of 100 with no
  // thumbnails being nothing to do, then an output folder that is the input (by letter case,
  // trailing '/', '.', '..' or a link), then the thumbnail folder, and only then the numbers.
  const Case cases[] = {
      {in, dir.str("out"), "", 0, kMessageFieldsEmpty},
      {"", dir.str("out"), "", 100, kMessageFieldsEmpty},  // emptiness comes first
      {in, "", "", 50, kMessageFieldsEmpty},
      {in, dir.str("out"), "", 100, kMessageNothingToDo},
      {in, dir.str("IN"), "", 50, kMessageSameOutputFolder},  // letter case ignored
      {in, in + "/", "", 50, kMessageSameOutputFolder},
      {in + "/", in, "", 50, kMessageSameOutputFolder},
      {in, in + "/.", "", 50, kMessageSameOutputFolder},
      {in, in + "/../in", "", 50, kMessageSameOutputFolder},
      {in, dir.str("link"), "", 50, kMessageSameOutputFolder},  // a symbolic link to it
      {in, dir.str("out"), dir.str("link") + "/", 50, kMessageSameThumbnailFolder},
      {in, dir.str("out"), in, 50, kMessageSameThumbnailFolder},
      {in, dir.str("out"), "", 50, nullptr},  // no thumbnail folder is fine
      {in, dir.str("out"), dir.str("thumbs"), 150, nullptr},
      {in, in + "/out", dir.str("out"), 50, nullptr},
      {in, in, "", 5000, kMessageSameOutputFolder},  // the folder messages come before the numbers
  };
  for (const Case& c : cases) {
    JobSettings s;
    s.inputDir = c.input;
    s.outputDir = c.output;
    s.thumbDir = c.thumbs;
    s.percent = c.percent;
    const char* message = ValidateJobSettings(s);
    EXPECT_STREQ(message, c.expected) << c.input << " | " << c.output << " | " << c.thumbs << " | " << c.percent;
  }
}

TEST(ValidateJobSettings, NumbersOutsideTheirRangesAreRefused) {
  testsupport::TempDir dir;
  struct Case {
    int32_t percent, quality, thumb_size;
    bool thumbnails;
    const char* expected;
  };
  // The accepted ranges shown are percent 1 to 1000, quality 1 to 100 and thumbnail size 1 to
  // 1024. The thumbnail size is checked only when a thumbnail folder is set. When several values
  // are out of range, the first in the order percent, quality, size wins.
  const Case cases[] = {
      {1, 1, 1, true, nullptr},
      {1000, 100, 1024, true, nullptr},
      {-5, 80, 100, true, kMessagePercentRange},
      {1001, 80, 100, true, kMessagePercentRange},
      {100000, 80, 100, true, kMessagePercentRange},
      {50, 0, 100, true, kMessageQualityRange},
      {50, 101, 100, true, kMessageQualityRange},
      {50, 80, 0, true, kMessageThumbSizeRange},
      {50, 80, 1025, true, kMessageThumbSizeRange},
      {50, 80, 0, false, nullptr},  // the size of thumbnails nobody asked for does not matter
      {-5, 0, 0, true, kMessagePercentRange},  // percent first, then quality, then size
      {50, 0, 0, true, kMessageQualityRange},
  };
  for (const Case& c : cases) {
    BatchSettings s;
    s.inputDir = dir.str("in");
    s.outputDir = dir.str("out");
    s.thumbDir = c.thumbnails ? dir.str("thumbs") : "";
    s.percent = c.percent;
    s.quality = c.quality;
    s.thumbSize = c.thumb_size;
    EXPECT_STREQ(ValidateJobSettings(s), c.expected) << c.percent << " " << c.quality << " " << c.thumb_size;
  }
}

// The checks the command line made alone before are the batch's, so the window refuses
// the same values with the same text: each pixel rule's sides from 1 to the largest,
// one rule at a time, a suffix without '/', and "fast" only beside nearest (or the
// default filter, which cannot be told from none).
TEST(ValidateJobSettings, SizeRulesSuffixAndFastFilterAreRefusedAsTheCommandLineRefusesThem) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    void (*set)(BatchSettings&);
    const char* expected;
  };
  // A fit rule needs both sides from 1 to kLargestSide. Giving two rules is reported before any
  // rule's range. A '/' in the suffix is refused. "fast" is refused only beside a named filter
  // other than nearest.
  const Case cases[] = {
      {"fit", [](BatchSettings& s) { s.fitWidth = 1920, s.fitHeight = 1080; }, nullptr},
      {"largest sides", [](BatchSettings& s) { s.fitWidth = s.fitHeight = kLargestSide; }, nullptr},
      {"fit 0 high", [](BatchSettings& s) { s.fitWidth = 10; }, kMessageFitRange},
      {"fit too wide", [](BatchSettings& s) { s.fitWidth = kLargestSide + 1, s.fitHeight = 10; }, kMessageFitRange},
      {"fit negative", [](BatchSettings& s) { s.fitWidth = -1, s.fitHeight = -1; }, kMessageFitRange},
      {"long edge", [](BatchSettings& s) { s.longEdge = kLargestSide; }, nullptr},
      {"long edge too long", [](BatchSettings& s) { s.longEdge = kLargestSide + 1; }, kMessageLongEdgeRange},
      {"width negative", [](BatchSettings& s) { s.targetWidth = -1; }, kMessageWidthRange},
      {"height too high", [](BatchSettings& s) { s.targetHeight = 200000; }, kMessageHeightRange},
      {"width and height", [](BatchSettings& s) { s.targetWidth = s.targetHeight = 100; }, kMessageOneSizeRule},
      {"fit and long edge", [](BatchSettings& s) { s.fitWidth = s.fitHeight = s.longEdge = 100; }, kMessageOneSizeRule},
      {"two rules, one out of range", [](BatchSettings& s) { s.longEdge = -1, s.targetWidth = 5; }, kMessageOneSizeRule},
      {"suffix", [](BatchSettings& s) { s.suffix = "_small"; }, nullptr},
      {"suffix with a folder", [](BatchSettings& s) { s.suffix = "a/b"; }, kMessageSuffixSlash},
      {"fast", [](BatchSettings& s) { s.fast = 1; }, nullptr},
      {"fast and nearest", [](BatchSettings& s) { s.fast = 1, s.filter = "nearest"; }, nullptr},
      {"lanczos3", [](BatchSettings& s) { s.filter = "lanczos3"; }, nullptr},
      {"fast and lanczos3", [](BatchSettings& s) { s.fast = 1, s.filter = "lanczos3"; }, FastFilterMessage("lanczos3")},
  };
  for (const Case& c : cases) {
    BatchSettings s;
    s.inputDir = dir.str("in");
    s.outputDir = dir.str("out");
    c.set(s);
    EXPECT_STREQ(ValidateJobSettings(s), c.expected) << c.what;
  }
  // FastFilterMessage builds its text from the filter name.
  EXPECT_STREQ(FastFilterMessage("mitchell"),
               "--fast: nearest-neighbour scaling cannot go with --filter mitchell; give one of them");
  // EXPECT_EQ on two const char* compares addresses, so this checks that the same stored text
  // comes back for the same filter, a pointer that stays valid after the call.
  EXPECT_EQ(FastFilterMessage("mitchell"), FastFilterMessage("mitchell"));  // one text, kept
}

TEST(ValidateJobSettings, RelativeSpellingsOfTheCurrentFolderAreOneFolder) {
  testsupport::TempDir dir;
  const fs::path before = fs::current_path();
  // The working folder is process-wide state, so it is restored at the end. EXPECT rather than
  // ASSERT is used so a failure cannot skip that restore.
  fs::current_path(dir.path());
  JobSettings s;
  s.inputDir = ".";
  s.outputDir = dir.str();
  s.percent = 50;
  // "." and the absolute path of the working folder resolve to one folder, while the relative
  // "out" names a different one and passes.
  EXPECT_STREQ(ValidateJobSettings(s), kMessageSameOutputFolder);
  s.outputDir = "out";
  EXPECT_EQ(ValidateJobSettings(s), nullptr);
  fs::current_path(before);
}

}  // namespace
