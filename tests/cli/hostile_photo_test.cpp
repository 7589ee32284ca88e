// velmarin-cli against hostile and damaged JPEG photos: a few hundred bytes claiming a
// huge progressive frame fail at once in the batch (two workers at a time) and in
// convert, with the library's words and no copy; and a stop signal reaches a photo
// whose decode is under way instead of waiting for it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "codecs/jpeg_test_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kCli = std::string(VELMARIN_BINARY_DIR) + "/src/cli/velmarin-cli";
const fs::path kHostile =
    fs::path(VELMARIN_SOURCE_DIR) / "fuzz/regressions/jpeg/progressive-16384-square-hundred-empty-dc-scans.jpg";
constexpr char kLibraryWords[] = "photo is damaged: Corrupt JPEG data: premature end of data segment";

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

int Cli(const std::string& arguments, std::string* output) {
  return testsupport::RunCommand(kCli + " " + arguments + " 2>&1", output);
}

// Resident memory of a running process in KiB, or -1 once it is gone.
long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(CliHostilePhoto, HugeProgressiveFramesFailWithoutCopies) {
  ASSERT_TRUE(fs::exists(kHostile));
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directory(in);
  fs::copy_file(kHostile, in / "a.jpg");
  fs::copy_file(kHostile, in / "b.jpg");
  std::string output;
  const int status = Cli("resize " + Quote(in) + " " + Quote(dir.path() / "out") + " --thumbs " +
                             Quote(dir.path() / "th") + " --jobs 2",
                         &output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("2 photos found, 0 copies written, 0 thumbnails written, 2 failed"), std::string::npos)
      << output;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    EXPECT_NE(output.find((in / name).string() + ": cannot read: " + kLibraryWords), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir.path() / "out" / name));
  }

  output.clear();
  EXPECT_EQ(Cli("convert " + Quote(in / "a.jpg") + " " + Quote(dir.path() / "a.bmp"), &output), 1);
  EXPECT_NE(output.find(kLibraryWords), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(dir.path() / "a.bmp"));
}

// SIGINT once the decode of a large progressive photo holds its coefficients (its
// resident memory has grown): the batch ends with the photo left out of the report,
// neither copied nor failed, and no copy or temporary file is left.
TEST(CliHostilePhoto, StopSignalReachesADecodeUnderWay) {
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  const fs::path out = dir.path() / "out";
  fs::create_directory(in);
  ASSERT_TRUE(jpegtest::WriteLargeProgressive((in / "large.jpg").string(), 8000, 8000, 10));
  const fs::path log = dir.path() / "stdout.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!std::freopen(log.c_str(), "w", stdout)) _exit(99);
    execl(kCli.c_str(), kCli.c_str(), "resize", in.c_str(), out.c_str(), "--percent", "50",
          static_cast<char*>(nullptr));
    _exit(98);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The job makes the output folder once the signals are caught and before any photo is
  // read; the decode is under way once the process has grown from there (a sanitizer's
  // own memory makes any fixed figure meaningless).
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const long start = ResidentKib(pid);
  ASSERT_GE(start, 0) << "the batch ended before its output folder was made";
  long resident = 0;
  while ((resident = ResidentKib(pid)) >= 0 && resident < start + 64 * 1024 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(resident, start + 64 * 1024) << "the decode never got under way";
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int wait_status = 0;
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  std::printf("[ stop     ] the batch ended %.3f s after SIGINT, its decode at %ld MiB\n", took, resident / 1024);
  ASSERT_TRUE(WIFEXITED(wait_status)) << "ended by signal " << WTERMSIG(wait_status);
  EXPECT_EQ(WEXITSTATUS(wait_status), 130);
  std::ifstream summary_file(log);
  std::string summary;
  std::getline(summary_file, summary);
  EXPECT_EQ(summary, "1 photo found, 0 copies written, 0 thumbnails written, 0 failed");
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out, ec)) << "a copy or temporary file was left";
}

}  // namespace
