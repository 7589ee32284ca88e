/*
 * Implements the shared test helpers with std::filesystem, file streams and popen. The test data
 * root comes from VELMARIN_TESTDATA when it is set and non-empty, else from a build-time default,
 * and subfolders are looked up under it. TempDir makes a randomly named folder and removes it,
 * with everything in it, when destroyed.
 */
#include "test_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/wait.h>

namespace testsupport {

std::filesystem::path TestDataDir() {
  std::error_code ec;
  // A set VELMARIN_TESTDATA that is not a folder gives empty; the build-time path is not tried.
  if (const char* env = std::getenv("VELMARIN_TESTDATA"); env && *env) {
    if (std::filesystem::is_directory(env, ec)) return std::filesystem::path(env);
    return {};
  }
#ifdef VELMARIN_TESTDATA_DEFAULT
  if (std::filesystem::is_directory(VELMARIN_TESTDATA_DEFAULT, ec)) return VELMARIN_TESTDATA_DEFAULT;
#endif
  return {};
}

std::filesystem::path TestDataSubdir(const std::string& sub) {
  std::filesystem::path root = TestDataDir();
  if (root.empty()) return {};
  std::error_code ec;
  std::filesystem::path p = root / sub;
  return std::filesystem::exists(p, ec) ? p : std::filesystem::path();
}

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  // Names come from random 64-bit numbers; create_directory returns false when the name is taken,
  // so the loop tries another.
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("velmarin-test-" + std::to_string(gen()));
    std::error_code ec;
    if (std::filesystem::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // With the error_code overload, a failed removal is ignored instead of throwing from the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::str(const std::string& name) const {
  // An empty name gives the folder itself, as dir.str() does.
  return name.empty() ? path_.string() : (path_ / name).string();
}

std::vector<std::string> FilesBelow(const std::filesystem::path& root) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 65536> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    if (output) output->append(buffer.data(), n);
  }
  int status = pclose(pipe);
  // A command ended by a signal gives -1, like a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
  // command -v exits 0 only when the name is found; all its output is discarded.
  return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

}  // namespace testsupport
