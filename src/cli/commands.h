// The sub-commands of velmarin-cli. Each runs on the main thread and returns the
// process exit status: 0 success, 1 some work failed, 2 usage or validation error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/convolve.h"
#include "job/batch_settings.h"

namespace CLI {
class App;
class Option;
}

struct ConvertOptions {
  std::string input;
  std::string output;
  std::string format;        // output format name; empty: by the output's extension
  std::string input_format;  // empty: by the input's extension, else by its first bytes
  int frame = 0;
  std::optional<int> quality;
  std::optional<int> scale;
  bool fast = false;
  bool keep_metadata = true;  // false: --strip
  bool strip_location = false;  // --strip-location: everything but the place
  bool lossless = false;      // --lossless: a format with a lossless mode (WebP) uses it
  ResizeFilter filter = ResizeFilter::kArea;  // --filter; --fast is nearest neighbour whatever it says
  bool linear = false;                        // --linear: the filter works in linear light
};

// What `velmarin-cli resize` does beside the batch itself.
struct ResizeRun {
  bool dry_run = false;    // plan and list, write nothing
  std::string json;        // the report's file; "-": standard output; empty: none
  bool quiet = false;      // print nothing unless something fails
  std::string files_from;  // the list of photos' file; "-": standard input; empty: none
};

// Adds the `resize` sub-command to `app`, its arguments and options bound to
// `settings` and `run`.
CLI::App* AddResizeCommand(CLI::App& app, BatchSettings& settings, ResizeRun& run);
// Adds --filter (its choice handed to `choose`) and --linear to a command whose --fast
// option is `fast`; --fast with a --filter other than nearest is a usage error.
void AddFilterOptions(CLI::App& command, CLI::Option* fast, std::function<void(ResizeFilter)> choose, bool& linear);
int RunResize(const BatchSettings& settings, const ResizeRun& run);
int RunConvert(const ConvertOptions& options);
int RunInfo(const std::vector<std::string>& files);

constexpr int kExitOk = 0;
constexpr int kExitFailures = 1;
constexpr int kExitUsage = 2;
