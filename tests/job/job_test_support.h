// What the batch tests share: an owner that records the job's signals, small photos
// written for the test, and the settings of a batch over a temporary folder laid out as
// in/, out/ and thumbs/.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "image/raster_image.h"
#include "job/resize_job.h"
#include "test_support.h"

namespace jobtest {

namespace fs = std::filesystem;

// Records what the job tells its owner, and the progress value seen after each file.
class RecordingOwner : public IJobOwner {
 public:
  void OnJobStarted(int32_t listed_files, int32_t photos) override {
    listed = listed_files;
    photo_count = photos;
  }
  void OnJobPassedOver(const std::vector<PassedOverFile>& files) override {
    for (const PassedOverFile& file : files) passed_over.push_back(file.relative + ": " + file.reason);
  }
  void OnPhotoDone(const PhotoOutcome& outcome) override {
    outcomes.push_back(outcome);
    progress_seen.push_back(g_progress_percent.load());
  }
  void OnJobError(const std::string& reason) override { errors.push_back(reason); }
  void OnJobCancelled(int32_t done, int32_t photos) override { cancelled.push_back({done, photos}); }
  void OnJobFinished() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++finished;
    progress_at_finish = g_progress_percent.load();
    done.notify_all();
  }
  const PhotoOutcome* Find(const std::string& name) const {
    for (const PhotoOutcome& o : outcomes) {
      if (fs::path(o.path).filename() == name) return &o;
    }
    return nullptr;
  }

  int32_t listed = -1;
  int32_t photo_count = -1;
  std::vector<PhotoOutcome> outcomes;
  std::vector<int32_t> progress_seen;
  std::vector<std::string> errors;
  std::vector<std::string> passed_over;  // "RELATIVE: REASON"
  std::vector<std::pair<int32_t, int32_t>> cancelled;
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;
  int32_t progress_at_finish = -1;
};

// A 24-bit picture of the given size with a soft pattern.
inline void MakePicture(CRasterImage& image, int32_t width, int32_t height) {
  ASSERT_NE(image.Allocate(width, height, 24, FORMAT_BMP), nullptr);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int32_t x = 0; x < width; ++x) {
      row[x * 3] = static_cast<uint8_t>(x * 7);
      row[x * 3 + 1] = static_cast<uint8_t>(y * 5);
      row[x * 3 + 2] = static_cast<uint8_t>((x + y) * 3);
    }
  }
}

inline void WritePhoto(const fs::path& path, int32_t format, int32_t width = 40, int32_t height = 30) {
  CRasterImage image;
  MakePicture(image, width, height);
  ASSERT_TRUE(image.SaveFile(path.c_str(), format)) << path << ": " << image.props.error_text;
}

// Width, height and format as read back; 0 x 0 when it does not load as that format.
struct Loaded {
  int32_t width = 0;
  int32_t height = 0;
};
inline Loaded LoadAs(const fs::path& path, int32_t format) {
  CRasterImage image;
  if (!image.LoadFile(path.c_str(), format)) return {};
  return {image.GetWidth(), image.GetHeight()};
}

inline JobSettings Settings(const testsupport::TempDir& dir, RecordingOwner* owner) {
  JobSettings s;
  s.inputDir = dir.str("in");
  s.outputDir = dir.str("out");
  s.thumbDir = dir.str("thumbs");
  s.percent = 50;
  s.thumbSize = 100;
  s.quality = 100;
  s.owner = owner;
  return s;
}

// Folders one inside the other below `root`, made through handles because their paths
// pass PATH_MAX, with a file "f<level>.jpg" at each level listed in `files` and an
// empty sibling folder holding "s<level>.jpg" beside each level listed in `siblings`.
// Returns the relative paths of those files.
inline std::vector<std::string> MakeChain(const fs::path& root, size_t levels, const std::string& name,
                                          const std::vector<size_t>& files, const std::vector<size_t>& siblings) {
  std::vector<std::string> made;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string prefix;
  for (size_t level = 0; level < levels && fd >= 0; ++level) {
    if (std::count(files.begin(), files.end(), level) != 0) {
      const std::string file = "f" + std::to_string(level) + ".jpg";
      ::close(::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      made.push_back(prefix + file);
    }
    if (std::count(siblings.begin(), siblings.end(), level) != 0) {
      const std::string file = "s" + std::to_string(level) + ".jpg";
      ::mkdirat(fd, "side", 0755);
      const int side = ::openat(fd, "side", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(::openat(side, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ::close(side);
      made.push_back(prefix + "side/" + file);
    }
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    prefix += name + "/";
  }
  if (fd >= 0) ::close(fd);
  return made;
}

inline size_t CountEntries(const fs::path& folder) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace jobtest
