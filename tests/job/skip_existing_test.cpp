// --skip-existing keeps a copy or thumbnail only when an earlier run wrote it whole from
// the same photo, as the photo is now, with the same settings: the record on the file
// says so (made_from.h). Everything else under a target's name is written again.
#include "job/made_from.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "job/batch_plan.h"
#include "job/job_test_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using jobtest::LoadAs;
using jobtest::RecordingOwner;
using jobtest::WritePhoto;

// True when the folder's file system keeps user attributes; the tests that need a
// record skip with a notice where it does not.
bool HoldsUserAttributes(const fs::path& folder) {
  const fs::path probe = folder / "attribute-probe";
  std::ofstream(probe) << "x";
  const bool holds = ::setxattr(probe.c_str(), "user.velmarin.probe", "1", 1, 0) == 0;
  fs::remove(probe);
  return holds;
}

// A batch over in/ into out/ and thumbs/ with --skip-existing, run twice with something
// done in between.
class SkipExisting : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directory(dir.path() / "in");
    if (!HoldsUserAttributes(dir.path())) GTEST_SKIP() << "the temporary folder keeps no user attributes";
    settings = jobtest::Settings(dir, nullptr);
    settings.skipExisting = true;
  }
  fs::path In(const std::string& name) const { return dir.path() / "in" / name; }
  fs::path Out(const std::string& name) const { return dir.path() / "out" / name; }
  fs::path Thumb(const std::string& name) const { return dir.path() / "thumbs" / name; }
  // Runs the batch; `outcomes` holds its photos' outcomes.
  void Run() {
    RecordingOwner owner;
    JobSettings s = settings;
    s.owner = &owner;
    ResizeJob(&s);
    ASSERT_TRUE(owner.errors.empty()) << owner.errors.front();
    for (const PhotoOutcome& o : owner.outcomes) ASSERT_EQ(o.error, "") << o.path;
    outcomes = owner.outcomes;
  }
  // Dates the file an hour back, so a file written again shows by its time.
  static void Age(const fs::path& path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  }

  testsupport::TempDir dir;
  JobSettings settings;
  std::vector<PhotoOutcome> outcomes;
};

TEST_F(SkipExisting, KeepsOnlyATargetWrittenWholeFromThePhotoAsItIsNow) {
  struct Case {
    const char* what;
    std::function<void(SkipExisting&)> between;  // after the first run
    bool kept;                                    // the copy and thumbnail stay as they were
  };
  const std::vector<Case> cases = {
      {"nothing changed: the record matches", [](SkipExisting&) {}, true},
      {"the copy and thumbnail emptied",
       [](SkipExisting& t) {
         fs::resize_file(t.Out("a.jpg"), 0);
         fs::resize_file(t.Thumb("a.bmp"), 0);
       },
       false},
      {"the copy and thumbnail cut short",
       [](SkipExisting& t) {
         fs::resize_file(t.Out("a.jpg"), fs::file_size(t.Out("a.jpg")) / 2);
         fs::resize_file(t.Thumb("a.bmp"), fs::file_size(t.Thumb("a.bmp")) - 1);
       },
       false},
      {"empty files of no run in their place",
       [](SkipExisting& t) {
         fs::remove(t.Out("a.jpg"));
         fs::remove(t.Thumb("a.bmp"));
         std::ofstream(t.Out("a.jpg"));
         std::ofstream(t.Thumb("a.bmp"));
       },
       false},
      {"the photo changed under the same name",
       [](SkipExisting& t) { WritePhoto(t.In("a.jpg"), FORMAT_JPG, 120, 90); },
       false},
      {"the photo touched", [](SkipExisting& t) { Age(t.In("a.jpg")); }, false},
      {"other settings", [](SkipExisting& t) { t.settings.percent = 25, t.settings.thumbSize = 20; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "thumbs");
    settings.percent = 50;
    settings.thumbSize = 100;
    WritePhoto(In("a.jpg"), FORMAT_JPG, 80, 60);
    Run();
    c.between(*this);
    for (const fs::path& target : {Out("a.jpg"), Thumb("a.bmp")}) Age(target);
    const auto copy_time = fs::last_write_time(Out("a.jpg"));
    const auto copy_bytes = testsupport::ReadFileBytes(Out("a.jpg"));
    const auto thumb_bytes = testsupport::ReadFileBytes(Thumb("a.bmp"));

    const BatchPlan plan = PlanBatch(settings);
    ASSERT_EQ(plan.tasks.size(), 1u);
    EXPECT_EQ(plan.tasks[0].kept_copy.empty(), !c.kept);
    EXPECT_EQ(plan.tasks[0].kept_thumb.empty(), !c.kept);
    Run();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].copied, !c.kept);
    EXPECT_EQ(outcomes[0].thumbnailed, !c.kept);
    if (c.kept) {
      EXPECT_EQ(fs::last_write_time(Out("a.jpg")), copy_time);
      EXPECT_EQ(testsupport::ReadFileBytes(Out("a.jpg")), copy_bytes);
      EXPECT_EQ(testsupport::ReadFileBytes(Thumb("a.bmp")), thumb_bytes);
    } else {
      // Written again, whole, from the photo as it is now, and kept by the next run.
      const jobtest::Loaded photo = LoadAs(In("a.jpg"), FORMAT_JPG);
      EXPECT_EQ(LoadAs(Out("a.jpg"), FORMAT_JPG).width, photo.width * settings.percent / 100);
      EXPECT_GT(LoadAs(Thumb("a.bmp"), FORMAT_BMP).width, 0);
      const BatchPlan again = PlanBatch(settings);
      EXPECT_FALSE(again.tasks[0].kept_copy.empty());
      EXPECT_FALSE(again.tasks[0].kept_thumb.empty());
    }
  }
}

TEST_F(SkipExisting, ACopyWrittenForAnotherPhotoIsNeverKept) {
  // a.jpg's copy was written as out/a.png; then the photo a.png came, whose own copy
  // name that is.
  settings.outputFormat = FORMAT_PNG;
  settings.thumbDir.clear();
  WritePhoto(In("a.jpg"), FORMAT_JPG, 80, 60);
  Run();
  ASSERT_EQ(LoadAs(Out("a.png"), FORMAT_PNG).width, 40);
  WritePhoto(In("a.png"), FORMAT_PNG, 100, 100);
  Run();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(LoadAs(Out("a.png"), FORMAT_PNG).width, 50);  // a.png's own copy
  EXPECT_EQ(LoadAs(Out("a.jpg.png"), FORMAT_PNG).width, 40);
}

TEST_F(SkipExisting, TheRecordIsOnTheFileAndNamesThePhoto) {
  WritePhoto(In("a.jpg"), FORMAT_JPG, 80, 60);
  Run();
  for (const fs::path& target : {Out("a.jpg"), Thumb("a.bmp")}) {
    char record[8192];
    const ssize_t length = ::getxattr(target.c_str(), kMadeFromAttribute, record, sizeof(record));
    ASSERT_GT(length, 0) << target;
    const std::string text(record, static_cast<size_t>(length));
    EXPECT_TRUE(text.ends_with("\n" + fs::canonical(In("a.jpg")).string())) << text;
    EXPECT_NE(text.find("\n" + std::to_string(fs::file_size(target)) + "\n"), std::string::npos) << text;
  }
  EXPECT_TRUE(outcomes[0].task.notes.empty());
}

}  // namespace
