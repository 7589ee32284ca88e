// --keep-dates on a file system that refuses file times (some network shares and
// foreign file systems answer futimens with EPERM): the copies and thumbnails are
// written all the same, and the photo gets a note instead of a failure.
//
// The refusal is made here: this test program defines futimens itself, which the
// batch's calls bind to ahead of the C library's (the program's own symbols come first),
// and it refuses while g_refuse_times is set. Every other test runs with the real call.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "job/copy_sizes.h"
#include "job/job_test_support.h"
#include "job/resize_job.h"

namespace {
std::atomic<bool> g_refuse_times{false};
}  // namespace

extern "C" int futimens(int fd, const struct timespec times[2]) noexcept {
  if (g_refuse_times.load()) {
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_utimensat, fd, nullptr, times, 0));
}

namespace {

namespace fs = std::filesystem;

TEST(RefusedTimes, CopiesAreWrittenWithANoteInsteadOfAFailure) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  jobtest::WritePhoto(dir.path() / "in" / "a.png", FORMAT_PNG);
  jobtest::WritePhoto(dir.path() / "in" / "b.jpg", FORMAT_JPG);
  const timespec old_times[2] = {{1000000000, 0}, {1100000000, 0}};
  for (const char* name : {"a.png", "b.jpg"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "in" / name).c_str(), old_times, 0), 0);
  }
  struct Case {
    const char* what;
    bool refuse;
    const char* sizes;
  };
  for (const Case& c : {Case{"refused", true, ""}, Case{"refused, several sizes", true, "40,20"},
                        Case{"allowed", false, ""}}) {
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "thumbs");
    jobtest::RecordingOwner owner;
    JobSettings settings = jobtest::Settings(dir, &owner);
    settings.keepDates = true;
    std::string error;
    ASSERT_TRUE(ParseCopySizes(c.sizes, &settings.sizes, &error) || std::string(c.sizes).empty()) << error;
    g_refuse_times = c.refuse;
    ResizeJob(&settings);
    g_refuse_times = false;
    ASSERT_EQ(owner.outcomes.size(), 2u) << c.what;
    for (const PhotoOutcome& outcome : owner.outcomes) {
      EXPECT_TRUE(outcome.error.empty()) << c.what << ": " << outcome.error;
      EXPECT_TRUE(outcome.thumbnailed) << c.what;
      const std::string note = std::string("dates not kept: ") + std::strerror(EPERM);
      const bool noted = std::find(outcome.task.notes.begin(), outcome.task.notes.end(), note) != outcome.task.notes.end();
      EXPECT_EQ(noted, c.refuse) << c.what;
    }
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "out")) {
      if (!entry.is_regular_file()) continue;
      ++files;
      // No temporary file is left, and each copy has the times it could get.
      EXPECT_EQ(entry.path().filename().string().rfind(".velmarin-", 0), std::string::npos) << entry.path();
      struct stat info {};
      ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mtim.tv_sec == 1100000000, !c.refuse) << c.what << " " << entry.path();
    }
    EXPECT_EQ(files, std::string(c.sizes).empty() ? 2u : 4u) << c.what;
  }
}

}  // namespace
