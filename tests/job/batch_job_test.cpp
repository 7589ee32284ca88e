/*
 * Runs CBatchJob and ResizeJob on photo folders built in a temporary directory, and checks what
 * lands in the output and thumbnail folders and what the RecordingOwner is told. BatchJobTest
 * gives each test a fresh TempDir with an empty in/ folder. Settings from the job test support
 * fills JobSettings for that folder and owner, and each test then changes the output folders,
 * worker count or other options before running. CBatchJob tests call Start and then Wait before
 * reading any result; the others call ResizeJob and read the owner as soon as it returns. The
 * checks cover equal bytes across worker counts, report order, cancellation, leftover temporaries,
 * links in mirrored folders, file modes, pixel limits and truncated photos.
 */
#include "job/batch_job.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "job/job_test_support.h"
#include "job/process_photo.h"
#include "job/replacing_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using jobtest::CountEntries;
using jobtest::LoadAs;
using jobtest::RecordingOwner;
using jobtest::Settings;
using jobtest::WritePhoto;

// Every file of a folder with its bytes, by name.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const fs::path& folder) {
  // Only the folder's direct entries are read, keyed by bare file name, so folders with the same
  // files and bytes give equal maps.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = testsupport::ReadFileBytes(entry.path());
  }
  return files;
}

// Names in the folder that look like our temporary files.
std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends at
  // once and the list stays empty.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // rfind from position 0 can only match at the start, so this is a prefix test for the
    // temporary-file prefix.
    if (name.rfind(".velmarin-", 0) == 0) names.push_back(name);
  }
  return names;
}

unsigned ModeOf(const fs::path& path) {
  struct stat info {};
  // 0xFFFF marks a path stat cannot read; it lies outside the 07777 range a real mode can give, so
  // a comparison with an expected mode fails.
  if (::stat(path.c_str(), &info) != 0) return 0xFFFF;
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  return static_cast<unsigned>(info.st_mode) & 07777;
}

class BatchJobTest : public ::testing::Test {
 protected:
  // Only in/ is made here; out/ and thumbs/ are left to the job, so a test can check that a failed
  // run never created out/.
  void SetUp() override { fs::create_directory(dir.path() / "in"); }
  fs::path In(const std::string& name) const { return dir.path() / "in" / name; }
  fs::path Out(const std::string& name) const { return dir.path() / "out" / name; }
  fs::path Thumb(const std::string& name) const { return dir.path() / "thumbs" / name; }
  // A folder of photos of every batch format and several sizes, plus a file that is
  // not a photo; listed in an order that is not the sorted one.
  void WriteMixedFolder(int photos) {
    // Photo i gets format and extension from i % 3 (jpg, png, bmp) and measures 60 + 13i by 40 +
    // 7i, so p0 is 60 x 40 and p8 is 164 x 96.
    const int32_t formats[] = {FORMAT_JPG, FORMAT_PNG, FORMAT_BMP};
    const char* extensions[] = {"jpg", "png", "bmp"};
    // Counting down creates the files from p8 to p0, the reverse of their sorted order.
    for (int i = photos - 1; i >= 0; --i) {
      const std::string name = "p" + std::to_string(i) + "." + extensions[i % 3];
      WritePhoto(In(name), formats[i % 3], 60 + 13 * i, 40 + 7 * i);
    }
    // notes.txt gets no outcome: the expected report below lists only the nine photos.
    std::ofstream(In("notes.txt")) << "not a photo";
  }

  testsupport::TempDir dir;
};

TEST_F(BatchJobTest, FourWorkersWriteTheSameBytesAndReportInListingOrder) {
  WriteMixedFolder(9);
  std::vector<std::vector<std::string>> reports;
  std::vector<std::map<std::string, std::vector<uint8_t>>> copies, thumbs;
  // The same input is run once with one worker and once with four, each writing to its own out and
  // thumbs folders, so reports and bytes of the two runs can be compared.
  for (int32_t jobs : {1, 4}) {
    RecordingOwner owner;
    JobSettings s = Settings(dir, &owner);
    s.outputDir = dir.str("out" + std::to_string(jobs));
    s.thumbDir = dir.str("thumbs" + std::to_string(jobs));
    s.jobs = jobs;
    s.quality = 85;
    CBatchJob job(s);
    ASSERT_TRUE(job.Start());
    // Every check below reads state only after Wait has returned.
    job.Wait();
    EXPECT_TRUE(job.Finished());
    EXPECT_EQ(job.Progress(), 100);
    EXPECT_EQ(owner.finished, 1);
    EXPECT_EQ(owner.progress_at_finish, 100);
    EXPECT_TRUE(owner.cancelled.empty());
    // Progress counts the files reported before each one, so it only grows.
    EXPECT_TRUE(std::is_sorted(owner.progress_seen.begin(), owner.progress_seen.end()));
    std::vector<std::string> report;
    // Each outcome becomes a line such as "p0.jpg copied thumbnailed"; an error text is appended
    // as it is, so a failed photo cannot match the expected lines.
    for (const PhotoOutcome& o : owner.outcomes) {
      report.push_back(fs::path(o.path).filename().string() + (o.copied ? " copied" : "") +
                       (o.thumbnailed ? " thumbnailed" : "") + o.error);
    }
    reports.push_back(report);
    copies.push_back(FolderBytes(s.outputDir));
    thumbs.push_back(FolderBytes(s.thumbDir));
  }
  const std::vector<std::string> expected = {
      "p0.jpg copied thumbnailed", "p1.png copied thumbnailed", "p2.bmp copied thumbnailed",
      "p3.jpg copied thumbnailed", "p4.png copied thumbnailed", "p5.bmp copied thumbnailed", "p6.jpg copied thumbnailed",
      "p7.png copied thumbnailed", "p8.bmp copied thumbnailed"};
  EXPECT_EQ(reports[0], expected);
  EXPECT_EQ(reports[1], expected);
  EXPECT_EQ(copies[0].size(), 9u);
  // copies[1][name] inserts an empty vector when the four-worker run lacks that file, so a missing
  // copy shows up as a byte mismatch under its name.
  for (const auto& [name, bytes] : copies[0]) EXPECT_TRUE(bytes == copies[1][name]) << name;
  EXPECT_EQ(thumbs[0].size(), 9u);
  for (const auto& [name, bytes] : thumbs[0]) EXPECT_TRUE(bytes == thumbs[1][name]) << name;
}

// Asks its job to stop once `after` photos were reported.
class StoppingOwner : public RecordingOwner {
 public:
  // The base call records this outcome first, so outcomes.size() already counts it; with after at
  // 0 or -1 the size, at least 1 by then, never equals it and no stop is asked from here.
  void OnPhotoDone(const PhotoOutcome& outcome) override {
    RecordingOwner::OnPhotoDone(outcome);
    if (static_cast<int>(outcomes.size()) == after && job != nullptr) job->RequestStop();
  }
  CBatchJob* job = nullptr;
  int after = 0;
};

TEST_F(BatchJobTest, CancelEndsWithCompleteCopiesOnlyAndNoTemporaryFile) {
  constexpr int kPhotos = 24;
  // The names run c10 to c33, all with two digits, so their string order is their numeric order;
  // each is a 400 x 300 PNG.
  for (int i = 0; i < kPhotos; ++i) WritePhoto(In("c" + std::to_string(10 + i) + ".png"), FORMAT_PNG, 400, 300);
  struct Case {
    int32_t jobs;
    int after;  // photos reported before the stop request; -1: stop before any
  };
  // One worker stopping after two reports, three workers stopping after two, and three workers
  // asked to stop before Start.
  for (const Case c : {Case{1, 2}, Case{3, 2}, Case{3, -1}}) {
    SCOPED_TRACE(testing::Message() << c.jobs << " jobs, stop after " << c.after);
    testsupport::TempDir run;
    StoppingOwner owner;
    JobSettings s = Settings(dir, &owner);
    s.outputDir = run.str("out");
    s.thumbDir = run.str("thumbs");
    s.jobs = c.jobs;
    CBatchJob job(s);
    owner.job = &job;
    owner.after = c.after;
    // The stop is requested before Start, so the run is expected to report no photo at all.
    if (c.after < 0) job.RequestStop();
    ASSERT_TRUE(job.Start());
    job.Wait();
    ASSERT_EQ(owner.cancelled.size(), 1u);
    // The owner gets exactly one cancellation, holding the count done and the count of photos
    // planned.
    const auto [done, photos] = owner.cancelled[0];
    EXPECT_EQ(photos, kPhotos);
    // The photos in flight when the stop came end and are reported, in order (one whose
    // decode the stop reached is left out, written nowhere); nothing else starts.
    EXPECT_EQ(done, static_cast<int32_t>(owner.outcomes.size()));
    // With one worker the stop falls exactly after the after-th report; with three, photos already
    // in flight may add to the count, so there only done matching the outcomes and staying below
    // 24 is checked.
    EXPECT_EQ(done, c.after < 0 ? 0 : c.jobs == 1 ? c.after : done);
    EXPECT_LT(done, kPhotos);
    EXPECT_EQ(owner.finished, 1);
    EXPECT_EQ(owner.progress_at_finish, 100);
    // The out folder holds exactly one entry per reported photo, so no unreported photo has a file
    // there under a real name.
    EXPECT_EQ(CountEntries(run.path() / "out"), static_cast<size_t>(done));
    std::string last;
    for (int32_t i = 0; i < done; ++i) {
      const PhotoOutcome& o = owner.outcomes[static_cast<size_t>(i)];
      const std::string name = fs::path(o.path).filename().string();
      // The comparison starts from an empty string, which sorts before every name, and needs each
      // name to be strictly greater than the last.
      EXPECT_LT(last, name);  // in the plan's order
      last = name;
      if (c.jobs == 1) {
        EXPECT_EQ(name, "c" + std::to_string(10 + i) + ".png");
      }
      EXPECT_TRUE(o.copied && o.thumbnailed) << o.path << ": " << o.error;
      // A 400-wide photo is expected to give a 200-wide copy under the Settings defaults.
      EXPECT_EQ(LoadAs(run.path() / "out" / fs::path(o.path).filename(), FORMAT_PNG).width, 200);
    }
    // Temporaries also returns an empty list for a folder that does not exist, as when the stop
    // came before any photo.
    EXPECT_TRUE(Temporaries(run.path() / "out").empty());
    EXPECT_TRUE(Temporaries(run.path() / "thumbs").empty());
  }
  EXPECT_EQ(CancelledText(2, 12), "Cancelled after 2 of 12 photos");
}

TEST_F(BatchJobTest, TargetsGoWhereThePlanNamesThemSubFoldersIncluded) {
  fs::create_directories(In("trip/day1"));
  WritePhoto(In("a.1.jpg"), FORMAT_JPG);
  WritePhoto(In("a.2.jpg"), FORMAT_JPG);
  WritePhoto(In("trip/day1/b.png"), FORMAT_PNG);
  RecordingOwner owner;
  JobSettings s = Settings(dir, &owner);
  s.recursive = true;
  s.jobs = 2;
  // ResizeJob runs the whole job on s and returns after it, so the owner can be read at once.
  ResizeJob(&s);
  ASSERT_EQ(owner.outcomes.size(), 3u);
  for (const PhotoOutcome& o : owner.outcomes) {
    EXPECT_TRUE(o.copied && o.thumbnailed) << o.path << ": " << o.error;
    EXPECT_TRUE(fs::exists(o.task.copy_path)) << o.task.copy_path;
    EXPECT_TRUE(fs::exists(o.task.thumb_path)) << o.task.thumb_path;
  }
  // The recursive run mirrors trip/day1 under out/.
  EXPECT_TRUE(fs::exists(Out("trip/day1/b.png")));
  // The second a.*.jpg keeps more of its name instead of replacing the first thumbnail,
  // and its outcome says so.
  EXPECT_EQ(CountEntries(dir.path() / "thumbs"), 3u);  // a.bmp, a.2.bmp, trip
  // a.1.jpg sorts first and takes a.bmp, so only the second photo carries a note.
  EXPECT_TRUE(owner.outcomes[0].task.notes.empty());
  EXPECT_FALSE(owner.outcomes[1].task.notes.empty());
}

TEST_F(BatchJobTest, TemporariesAKilledRunLeftInSubFoldersAreRemovedByTheNextRun) {
  fs::create_directories(In("trip/day1"));
  WritePhoto(In("trip/day1/b.png"), FORMAT_PNG);
  // What a run killed while writing leaves: a temporary file nobody holds a lock on,
  // in the mirrored sub-folders as well as at the top.
  const std::string left = ".velmarin-1-7.tmp";
  for (const fs::path& folder : {dir.path() / "out", dir.path() / "out" / "trip" / "day1",
                                dir.path() / "thumbs" / "trip" / "day1"}) {
    fs::create_directories(folder);
    std::ofstream(folder / left) << "cut";
  }
  RecordingOwner owner;
  JobSettings s = Settings(dir, &owner);
  s.recursive = true;
  // recursive makes the run enter trip/day1, the folder under out and thumbs where two of the
  // leftovers sit.
  ResizeJob(&s);
  ASSERT_EQ(owner.outcomes.size(), 1u);
  EXPECT_TRUE(owner.outcomes[0].copied) << owner.outcomes[0].error;
  EXPECT_TRUE(Temporaries(dir.path() / "out").empty());
  EXPECT_TRUE(Temporaries(dir.path() / "out" / "trip" / "day1").empty());
  EXPECT_TRUE(Temporaries(dir.path() / "thumbs" / "trip" / "day1").empty());
}

TEST_F(BatchJobTest, MirroredFoldersAreNeverWrittenThroughLinks) {
  struct Case {
    const char* what;
    const char* photo;   // below in/
    const char* level;   // the level of out/ or thumbs/ that is in the way
    const char* points;  // where the link there leads ("" for a plain file instead)
    const char* error;   // the photo's failure, the level's path standing for {level}
    bool copied, thumbnailed;
  };
  // Each case puts a link or a plain file at one level that the photo's mirrored path passes
  // through, in out/ or in thumbs/; only the blocked side fails and the other target is still
  // written.
  const std::vector<Case> cases = {
      {"a link in the output folder leading out of it", "sub/a.jpg", "out/sub", "../elsewhere",
       "{level} is a link: copies are not written through links", false, true},
      {"a link in the thumbnail folder", "sub/a.jpg", "thumbs/sub", "../elsewhere",
       "thumbnail: {level} is a link: thumbnails are not written through links", true, false},
      {"a deeper level", "sub/deeper/c.png", "out/sub/deeper", "../../elsewhere",
       "{level} is a link: copies are not written through links", false, true},
      {"a link leading inside the output folder", "sub/a.jpg", "out/sub", "real",
       "{level} is a link: copies are not written through links", false, true},
      {"a file where a folder should be", "sub/a.jpg", "out/sub", "",
       "cannot enter the folder {level}: Not a directory", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir run;
    fs::create_directories(run.path() / "in" / fs::path(c.photo).parent_path());
    fs::create_directories(run.path() / "elsewhere");
    fs::create_directories(run.path() / "out" / "real");
    // Only the level's parent is made, so the level itself stays free for the link or file.
    fs::create_directories((run.path() / c.level).parent_path());
    WritePhoto(run.path() / "in" / c.photo, PhotoFormatOfName(c.photo));
    if (*c.points) {
      // Link targets resolve from the folder holding the link: ../elsewhere from out/sub reaches
      // run/elsewhere, ../../elsewhere from out/sub/deeper reaches it too, and real reaches
      // out/real.
      fs::create_directory_symlink(c.points, run.path() / c.level);
    } else {
      std::ofstream(run.path() / c.level) << "a file";
    }
    RecordingOwner owner;
    JobSettings s = Settings(run, &owner);
    s.recursive = true;
    ResizeJob(&s);
    ASSERT_EQ(owner.outcomes.size(), 1u);
    const PhotoOutcome& o = owner.outcomes[0];
    std::string error = c.error;
    // 7 is the length of {level}; the expected text names the blocked level by its full path in
    // this run.
    error.replace(error.find("{level}"), 7, run.str(c.level));
    EXPECT_EQ(o.error, error);
    EXPECT_EQ(o.copied, c.copied);
    EXPECT_EQ(o.thumbnailed, c.thumbnailed);
    // Neither place a link can lead to may gain any entry, in any case.
    EXPECT_EQ(CountEntries(run.path() / "elsewhere"), 0u);
    EXPECT_EQ(CountEntries(run.path() / "out" / "real"), 0u);
  }
}

TEST_F(BatchJobTest, AnInputFolderThatCannotBeReadIsAnError) {
  std::ofstream(dir.path() / "file") << "not a folder";
  // A missing name and a plain file both stand for an input folder that cannot be listed.
  for (const std::string& input : {dir.str("missing"), dir.str("file")}) {
    RecordingOwner owner;
    JobSettings s = Settings(dir, &owner);
    s.inputDir = input;
    ResizeJob(&s);
    ASSERT_EQ(owner.errors.size(), 1u) << input;
    // Only the start of the message is fixed; the text after the colon comes from the system.
    EXPECT_EQ(owner.errors[0].rfind("cannot read the input folder " + input + ": ", 0), 0u) << owner.errors[0];
    EXPECT_EQ(owner.listed, -1);  // no start, no photos
    EXPECT_EQ(owner.finished, 1);
    EXPECT_EQ(owner.progress_at_finish, 100);
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

TEST_F(BatchJobTest, CopiesAndThumbnailsTakeThePhotosPermissionBitsWithoutExecute) {
  // The expected mode is the photo's mode with the execute bits cleared (& 0666) and then the
  // umask applied: 0755 with umask 022 gives 0644, and 0640 stays 0640.
  const unsigned umask = ProcessUmask();
  const std::pair<const char*, unsigned> cases[] = {{"private.png", 0600}, {"group.bmp", 0640}, {"exec.jpg", 0755}};
  for (const auto& [name, mode] : cases) {
    WritePhoto(In(name), PhotoFormatOfName(name));
    fs::permissions(In(name), static_cast<fs::perms>(mode));
  }
  RecordingOwner owner;
  JobSettings s = Settings(dir, &owner);
  ResizeJob(&s);
  for (const auto& [name, mode] : cases) {
    std::string stem = name;
    // The thumbnail takes the part before the first dot plus .bmp, so group.bmp's thumbnail is
    // thumbs/group.bmp.
    stem = stem.substr(0, stem.find('.'));
    EXPECT_EQ(ModeOf(Out(name)), mode & 0666 & ~umask) << name;
    EXPECT_EQ(ModeOf(Thumb(stem + ".bmp")), mode & 0666 & ~umask) << name;
  }
}

TEST_F(BatchJobTest, ACopyBeyondThePixelLimitFailsThatPhotoWithItsSize) {
  WritePhoto(In("big.png"), FORMAT_PNG, 1700, 1600);
  WritePhoto(In("small.png"), FORMAT_PNG, 30, 20);
  RecordingOwner owner;
  JobSettings s = Settings(dir, &owner);
  // With no thumbnail folder only copies are made.
  s.thumbDir.clear();
  // At 1000 percent each side grows tenfold: 1700 x 1600 becomes 17000 x 16000, which is refused,
  // while 30 x 20 becomes 300 x 200 and is written.
  s.percent = 1000;
  ResizeJob(&s);
  ASSERT_NE(owner.Find("big.png"), nullptr);
  EXPECT_EQ(owner.Find("big.png")->error, "image too large (17000 x 16000)");
  EXPECT_FALSE(owner.Find("big.png")->copied);
  EXPECT_FALSE(fs::exists(Out("big.png")));
  EXPECT_EQ(LoadAs(Out("small.png"), FORMAT_PNG).width, 300);
}

TEST_F(BatchJobTest, APhotoCutShortFailsAndGetsNoCopy) {
  for (const auto& [name, format] : {std::pair{"cut.jpg", FORMAT_JPG}, std::pair{"cut.bmp", FORMAT_BMP}}) {
    WritePhoto(In(name), format, 200, 150);
    // Each file is rewritten with only its first half, so its start is kept and its data ends
    // early.
    const std::vector<uint8_t> whole = testsupport::ReadFileBytes(In(name));
    testsupport::WriteFileBytes(In(name), std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
  }
  WritePhoto(In("whole.jpg"), FORMAT_JPG, 200, 150);
  RecordingOwner owner;
  JobSettings s = Settings(dir, &owner);
  ResizeJob(&s);
  for (const char* name : {"cut.jpg", "cut.bmp"}) {
    ASSERT_NE(owner.Find(name), nullptr);
    EXPECT_EQ(owner.Find(name)->error, kMessageDamaged) << name;
    EXPECT_FALSE(owner.Find(name)->copied || owner.Find(name)->thumbnailed) << name;
    EXPECT_FALSE(fs::exists(Out(name))) << name;
  }
  ASSERT_NE(owner.Find("whole.jpg"), nullptr);
  EXPECT_TRUE(owner.Find("whole.jpg")->error.empty()) << owner.Find("whole.jpg")->error;
  // Only whole.jpg has a copy in out/.
  EXPECT_EQ(CountEntries(dir.path() / "out"), 1u);
}

}  // namespace

namespace {

TEST(WorkerCount, PositiveIsTakenAsGivenZeroMeansTheCoresThisProcessMayUse) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(set), &set), 0);
  // CPU_COUNT of the affinity mask counts the cores this process may run on, which can be fewer
  // than the machine has; zero and negative requests both give that count.
  EXPECT_EQ(WorkerCount(0), CPU_COUNT(&set));
  EXPECT_EQ(WorkerCount(-3), CPU_COUNT(&set));
  EXPECT_EQ(WorkerCount(1), 1);
  EXPECT_EQ(WorkerCount(7), 7);
}

}  // namespace
