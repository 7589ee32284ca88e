// libFuzzer entry point for the list of photos `velmarin-cli resize --files-from`
// reads: the input is the list's text, split into lines as the command reads them,
// planned against a small fixed input folder from the folder above it (so lines may
// name files from the working folder, "in/a.jpg", as well as from the input). Whatever
// the lines say, every planned photo lies inside the input folder, is a regular file
// there, no two targets are one file and no target is a photo of the list.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "job/batch_plan.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;

void RemoveRoot() {
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

// in/{a.jpg, b.png, sub/c.jpg, link -> /}, made once per process (and removed at its
// exit) and never written to: the plan only reads.
const std::string& InputFolder() {
  static const std::string folder = [] {
    g_root = fs::temp_directory_path() / ("velmarin-fuzz-list-" + std::to_string(::getpid()));
    const fs::path& root = g_root;
    std::atexit(RemoveRoot);
    fs::create_directories(root / "in" / "sub");
    std::ofstream(root / "in" / "a.jpg") << "\xFF\xD8\xFF";
    std::ofstream(root / "in" / "b.png") << "\x89PNG\r\n\x1A\n";
    std::ofstream(root / "in" / "sub" / "c.jpg") << "\xFF\xD8\xFF";
    std::error_code ec;
    fs::create_directory_symlink("/", root / "in" / "link", ec);
    fs::current_path(root, ec);
    return (root / "in").string();
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BatchSettings settings;
  settings.inputDir = InputFolder();
  settings.outputDir = InputFolder() + "/../out";
  settings.thumbDir = InputFolder() + "/../out";
  settings.useFileList = true;
  // Lines as std::getline gives them: everything between line feeds, spaces and a
  // final carriage return included.
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    settings.fileList.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const BatchPlan plan = PlanBatch(settings);
  std::set<std::string> targets, photos;
  const fs::path root = fs::canonical(InputFolder());
  for (const PhotoTask& task : plan.tasks) {
    const fs::path source = fs::weakly_canonical(task.source);
    const std::string relative = source.lexically_relative(root).string();
    if (relative.empty() || relative.rfind("..", 0) == 0 || !fs::is_regular_file(source)) std::abort();
    photos.insert(source.string());
    for (const std::string* target : {&task.copy_path, &task.thumb_path}) {
      if (!target->empty() && !targets.insert(fs::weakly_canonical(*target).string()).second) std::abort();
    }
  }
  for (const std::string& target : targets) {
    if (photos.count(target) != 0) std::abort();
  }
  return 0;
}
