// The replacing writer's temporary files: which ones a later run may remove, and that a
// photo swapped for a pipe after planning cannot hang a worker.
#include "job/replacing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "job/job_test_support.h"
#include "job/process_photo.h"
#include "job/thumbnail_maker.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string Host() {
  char name[256] = {};
  ::gethostname(name, sizeof(name) - 1);
  return name;
}

// A process id that no process has: a child that has ended and been reaped.
std::string DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return std::to_string(child);
}

// Holds a lock on a file the way a live writer does, through its own open file.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path;
  }
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_;
};

TEST(StaleTemporaries, RemovedOnlyWhenNoLiveWriterHoldsTheirLock) {
  testsupport::TempDir dir;
  const std::string dead = DeadPid();
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool locked;   // a live writer holds it
    bool removed;  // what cleanup does
  };
  const Case cases[] = {
      {".velmarin-" + dead + "-7-" + Host() + ".tmp", false, true},
      {".velmarin-" + dead + "-7.tmp", false, true},
      // The process id of a name says nothing: pid 1 exists here, yet nobody writes
      // this file; and another machine's files are judged by their lock too.
      {".velmarin-1-7-" + Host() + ".tmp", false, true},
      {".velmarin-" + dead + "-8-other-machine.example.tmp", false, true},
      // A live run in another PID namespace (a container) or on another machine: its
      // process id may mean nothing here, but it holds the lock.
      {".velmarin-" + dead + "-9-" + Host() + ".tmp", true, false},
      {".velmarin-" + dead + "-9-other-machine.example.tmp", true, false},
      // This process's own files are never touched.
      {".velmarin-" + self + "-99999-" + Host() + ".tmp", false, false},
      // Not our pattern.
      {".velmarin-" + dead + ".tmp", false, false},
      {"velmarin-" + dead + "-7.tmp", false, false},
      {".velmarin-" + dead + "-7.tmp.jpg", false, false},
      {".velmarin-x" + dead + "-7.tmp", false, false},
      {".velmarin-" + dead + "--other.tmp", false, false},
  };
  std::vector<std::unique_ptr<HeldLock>> locks;
  for (const Case& c : cases) {
    std::ofstream(dir.path() / c.name) << "partial";
    if (c.locked) locks.push_back(std::make_unique<HeldLock>(dir.path() / c.name));
  }
  // Neither a pipe nor a link of our pattern is a temporary file: left alone, and the
  // pipe does not block the cleanup.
  const std::string pipe = ".velmarin-" + dead + "-10.tmp";
  const std::string link = ".velmarin-" + dead + "-11.tmp";
  ASSERT_EQ(::mkfifo((dir.path() / pipe).c_str(), 0600), 0);
  fs::create_symlink(dir.path() / cases[0].name, dir.path() / link);

  EXPECT_EQ(RemoveStaleTemporaries(dir.str()), 4);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_fifo(dir.path() / pipe));
  EXPECT_TRUE(fs::is_symlink(dir.path() / link));
}

TEST(ReplacingFile, TemporaryNamesCarryTheHostNameAndArePrivateUntilTheRename) {
  testsupport::TempDir dir;
  CReplacingFile file((dir.path() / "a.bin").string(), 0644);
  ASSERT_NE(file.file(), nullptr);
  std::vector<std::string> temporaries;
  for (const auto& entry : fs::directory_iterator(dir.path())) temporaries.push_back(entry.path().filename().string());
  ASSERT_EQ(temporaries.size(), 1u);
  EXPECT_EQ(temporaries[0].rfind(".velmarin-" + std::to_string(::getpid()) + "-", 0), 0u) << temporaries[0];
  EXPECT_TRUE(temporaries[0].ends_with("-" + Host() + ".tmp")) << temporaries[0];
  struct stat info {};
  ASSERT_EQ(::fstat(::fileno(file.file()), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::fputs("data", file.file());
  ASSERT_TRUE(file.Commit());
  ASSERT_EQ(::stat((dir.path() / "a.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~ProcessUmask());
}

// Another run's cleanup while a writer in another process is half-way: the writer's
// file stays, and its commit lands.
TEST(StaleTemporaries, ALiveWriterInAnotherProcessKeepsItsFile) {
  testsupport::TempDir dir;
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    CReplacingFile file((dir.path() / "a.jpg").string());
    std::fputs("half", file.file());
    std::fflush(file.file());
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
    std::fputs(" and whole", file.file());
    ::_exit(file.Commit() ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(RemoveStaleTemporaries(dir.str()), 0);
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "a.jpg").size(), std::string("half and whole").size());
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(CommittedFolders, AreFlushedOnceAndAFolderGoneIsReported) {
  SyncCommittedFolders();  // what earlier tests committed
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "kept");
  fs::create_directories(dir.path() / "gone");
  for (const char* name : {"kept/a.bin", "kept/b.bin", "gone/c.bin"}) {
    CReplacingFile file((dir.path() / name).string());
    ASSERT_NE(file.file(), nullptr);
    std::fputs("data", file.file());
    ASSERT_TRUE(file.Commit()) << file.ErrorText();
  }
  fs::remove_all(dir.path() / "gone");
  std::string error;
  if (!FlushingToDisk()) GTEST_SKIP() << "VELMARIN_NO_FSYNC is set: nothing is flushed";
  EXPECT_FALSE(SyncCommittedFolders(&error));
  EXPECT_NE(error.find("cannot flush the folder " + (dir.path() / "gone").string()), std::string::npos) << error;
  // The list was taken: a second call has nothing left to flush.
  EXPECT_TRUE(SyncCommittedFolders(&error));
}

// A photo swapped for a pipe (or another file that is not regular) between the plan
// and its turn fails at once with the reason, instead of blocking its worker for good.
TEST(PhotoSwappedAfterPlanning, APipeOrADeviceFailsAtOnce) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  fs::create_directories(dir.path() / "out");
  fs::create_directories(dir.path() / "thumbs");
  const fs::path photo = dir.path() / "in" / "a.jpg";
  ASSERT_EQ(::mkfifo(photo.c_str(), 0600), 0);
  BatchSettings settings;
  settings.inputDir = dir.str("in");
  settings.outputDir = dir.str("out");
  settings.thumbDir = dir.str("thumbs");
  struct Case {
    std::string source;
    std::string reason;
  };
  const Case cases[] = {{photo.string(), "not a regular file (a pipe)"},
                        {"/dev/zero", "not a regular file (a device)"}};
  for (const Case& c : cases) {
    PhotoTask task;
    task.source = c.source;
    task.relative = "a.jpg";
    task.format = FORMAT_JPG;
    task.copy_format = FORMAT_JPG;
    task.copy_path = (dir.path() / "out" / "a.jpg").string();
    task.thumb_path = (dir.path() / "thumbs" / "a.bmp").string();
    CThumbnailMaker thumbnails;
    const auto start = std::chrono::steady_clock::now();
    const PhotoOutcome outcome = ProcessPhoto(settings, task, thumbnails);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.source;
    EXPECT_FALSE(outcome.copied);
    EXPECT_NE(outcome.error.find(c.reason), std::string::npos) << outcome.error;
    EXPECT_FALSE(fs::exists(task.copy_path));
  }
}

}  // namespace
