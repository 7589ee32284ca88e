// Helpers shared by the test executables: where the public test data lies, private
// temporary folders, and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The folder of public conformance suites and camera photos: $VELMARIN_TESTDATA when
// set, else the path configured at build time. Empty when neither exists.
std::filesystem::path TestDataDir();

// TestDataDir()/sub when it exists, else empty. Tests call GTEST_SKIP() with a notice
// when it is empty: use VELMARIN_REQUIRE_TESTDATA below.
std::filesystem::path TestDataSubdir(const std::string& sub);

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& name = "") const;

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The regular files below root (at any depth), as sorted paths relative to it; empty
// when root does not exist.
std::vector<std::string> FilesBelow(const std::filesystem::path& root);

// Runs a shell command; returns its exit status and (optionally) its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

// True when a program is on PATH.
bool HaveProgram(const std::string& name);

}  // namespace testsupport

#define VELMARIN_REQUIRE_TESTDATA(var, sub)                                              \
  const std::filesystem::path var = ::testsupport::TestDataSubdir(sub);                  \
  if (var.empty()) {                                                                      \
    GTEST_SKIP() << "test data folder '" << (sub)                                         \
                 << "' not found (set VELMARIN_TESTDATA to the shared testdata folder)";  \
  }
