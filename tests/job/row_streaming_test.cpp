// Photos read by rows straight into their copies (LoadScaledByRows) against the whole
// way (VELMARIN_NO_ROW_STREAMING=1): the same copy and thumbnail bytes over the camera
// photos and the orientation set at the batch's usual percentages, PNG and TIFF photos,
// --fast copies (nearest neighbour, enlargements too), the convolution filters and
// bilinear (JPEGs shrunk on load included: their pictures against the whole way's
// steps), PNG photos with alpha into copies of every kind (the alpha plane by nearest
// neighbour, or laid over white), a cut photo refused as damaged with nothing written, a
// stop honoured; and the kinds that go the whole way (--linear, alpha under a
// convolution filter, JPEG-compressed TIFF pages, area enlargements) say so.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codecs/format_table.h"
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/batch_settings.h"
#include "job/photo_pipeline.h"
#include "job/process_photo.h"
#include "job/shrink_on_load.h"
#include "job/thumbnail_maker.h"
#include "codecs/tiff_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSwitch[] = "VELMARIN_NO_ROW_STREAMING";
// Every ratio by rows: small photos at ratios that split pixels go the whole way unless
// asked.
constexpr char kAllRatios[] = "VELMARIN_ROW_STREAMING";

// Takes every ratio by rows for one test, and clears both switches after it.
class RowSwitches {
 public:
  RowSwitches() { setenv(kAllRatios, "1", 1); }
  ~RowSwitches() {
    unsetenv(kAllRatios);
    unsetenv(kSwitch);
  }
};

BatchSettings Settings(const fs::path& root, int32_t percent) {
  BatchSettings settings;
  settings.inputDir = (root / "in").string();
  settings.outputDir = (root / "out").string();
  settings.thumbDir = (root / "thumbs").string();
  settings.percent = percent;
  settings.thumbSize = 100;
  return settings;
}

// The photo's task; its copy in `copy_format`, or the batch's format for it when -1.
PhotoTask Task(const fs::path& source, const fs::path& root, int32_t format, const std::string& tag,
               int32_t copy_format = -1) {
  PhotoTask task;
  task.source = source.string();
  task.relative = source.filename().string();
  task.format = format;
  task.copy_format = copy_format < 0 ? CopyFormatFor(format) : copy_format;
  task.copy_path = (root / ("copy-" + tag + "." + FormatName(task.copy_format))).string();
  task.thumb_path = (root / ("thumb-" + tag + ".bmp")).string();
  return task;
}

// The photo through ProcessPhoto by rows and the whole way; the files must be the same.
void CompareWays(const fs::path& photo, int32_t format, int32_t percent, bool fast = false,
                 const std::string& filter = "area", int32_t copy_format = -1) {
  SCOPED_TRACE(photo.filename().string() + " at " + std::to_string(percent) + " % by " + filter +
               (fast ? ", fast" : "") + (copy_format < 0 ? "" : std::string(" into ") + FormatName(copy_format)));
  testsupport::TempDir dir;
  BatchSettings settings = Settings(dir.path(), percent);
  settings.fast = fast ? 1 : 0;
  settings.filter = filter;
  std::vector<uint8_t> files[2][2];
  for (int whole = 0; whole < 2; ++whole) {
    if (whole) {
      setenv(kSwitch, "1", 1);
    } else {
      unsetenv(kSwitch);
    }
    const PhotoTask task = Task(photo, dir.path(), format, whole ? "whole" : "rows", copy_format);
    CThumbnailMaker thumbnails;
    const PhotoOutcome outcome = ProcessPhoto(settings, task, thumbnails);
    EXPECT_TRUE(outcome.copied) << outcome.error;
    EXPECT_TRUE(outcome.thumbnailed) << outcome.error;
    files[whole][0] = testsupport::ReadFileBytes(task.copy_path);
    files[whole][1] = testsupport::ReadFileBytes(task.thumb_path);
  }
  unsetenv(kSwitch);
  EXPECT_FALSE(files[0][0].empty());
  EXPECT_TRUE(files[0][0] == files[1][0]) << "copies differ";
  EXPECT_TRUE(files[0][1] == files[1][1]) << "thumbnails differ";
}

// Whether LoadScaledByRows takes the photo.
bool Streams(const fs::path& photo, int32_t format, const BatchSettings& settings) {
  CRasterImage copy, thumb;
  std::string reason;
  const ScaledByRows rows = LoadScaledByRows(settings, photo.string(), format, 100, 100, copy, thumb, &reason);
  return rows.streamed && rows.load == PhotoLoad::kLoaded;
}

// A 301 x 203 PNG photo of a busy pattern.
bool SavePatternPng(const fs::path& path) {
  CRasterImage picture;
  if (!picture.Allocate(301, 203, 24, FORMAT_PNG)) return false;
  for (int32_t y = 0; y < picture.GetHeight(); ++y) {
    uint8_t* row = picture.RowPtr(y);
    for (int32_t x = 0; x < 3 * picture.GetWidth(); ++x) row[x] = static_cast<uint8_t>(x * 5 + y * 3 + (x * y) % 7);
  }
  return picture.SaveFile(path.string().c_str(), FORMAT_PNG);
}

// A 301 x 203 photo of a busy pattern as `format` with an alpha plane of every level:
// a clear band, an opaque one, and ramps between.
bool SavePatternWithAlpha(const fs::path& path, int32_t format) {
  CRasterImage picture;
  if (!picture.Allocate(301, 203, 24, format)) return false;
  picture.CreateAlphaPlane();
  if (!picture.HasAlpha()) return false;
  const int32_t width = picture.GetWidth();
  for (int32_t y = 0; y < picture.GetHeight(); ++y) {
    uint8_t* row = picture.RowPtr(y);
    for (int32_t x = 0; x < 3 * width; ++x) row[x] = static_cast<uint8_t>(x * 5 + y * 3 + (x * y) % 7);
    uint8_t* alpha = picture.alpha + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      alpha[x] = y < 20 ? 0 : y > 180 ? 255 : static_cast<uint8_t>(x * 7 + y * 3 + (x ^ y) % 11);
    }
  }
  return picture.SaveFile(path.string().c_str(), format);
}

const int32_t kPercents[] = {25, 33, 50, 66, 75, 90};
const char* const kFilters[] = {"lanczos3", "mitchell", "catmull-rom", "bilinear"};

// The photo's copy and thumbnail read by rows (LoadScaledByRows, then turned and made a
// thumbnail of) against the whole way's own steps, which ProcessPhoto takes: the decode
// (shrunk where its plan says), the thumbnail from that decode, ShapeCopy. Pixel for
// pixel, so JPEGs shrunk on load are compared however the batch routes them. `shrunk`
// gets the denominator the photo was decoded at.
void ComparePictures(const fs::path& photo, int32_t format, int32_t percent, const std::string& filter,
                     int* shrunk = nullptr) {
  SCOPED_TRACE(photo.filename().string() + " at " + std::to_string(percent) + " % by " + filter);
  BatchSettings settings = Settings(photo.parent_path(), percent);
  settings.filter = filter;
  const SizePair box{settings.thumbSize, settings.thumbSize};
  const std::string path = photo.string();
  std::string error;
  CRasterImage copy, small;
  const ScaledByRows rows = LoadScaledByRows(settings, path, format, box.cx, box.cy, copy, small, &error);
  ASSERT_TRUE(rows.streamed);
  ASSERT_EQ(rows.load, PhotoLoad::kLoaded) << error;
  ASSERT_TRUE(TurnPicture(copy, rows.orientation, error));
  const auto thumb = MakeThumbnailBitmap(small, box, rows.orientation, 24);

  const ShrinkOnLoadPlan plan = PlanPhotoShrinkOnLoad(settings, format, path, settings.thumbSize);
  if (shrunk != nullptr) *shrunk = plan.denominator;
  CRasterImage image;
  image.props.keep_metadata = 1;
  if (plan.denominator > 1) {
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    CImageStream stream(STREAM_FILE);
    stream.Attach(file);
    const bool decoded = DecodeShrunk(stream, image, plan);
    std::fclose(file);
    ASSERT_TRUE(decoded);
  } else {
    ASSERT_EQ(LoadPhoto(image, path, format, &error), PhotoLoad::kLoaded) << error;
  }
  const int orientation = PictureOrientation(format, image);
  const bool turned = OrientationSwapsSides(orientation);
  const int64_t width = plan.denominator > 1 ? plan.width : turned ? image.GetHeight() : image.GetWidth();
  const int64_t height = plan.denominator > 1 ? plan.height : turned ? image.GetWidth() : image.GetHeight();
  EXPECT_EQ(rows.orientation, orientation);
  EXPECT_EQ(rows.upright_width, width);
  EXPECT_EQ(rows.upright_height, height);
  const auto whole_thumb = MakeThumbnailBitmap(image, box, orientation, 24);
  ASSERT_TRUE(ShapeCopy(settings, image, orientation, width, height, error)) << error;

  ASSERT_EQ(copy.GetWidth(), image.GetWidth());
  ASSERT_EQ(copy.GetHeight(), image.GetHeight());
  int32_t differing = 0;
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    if (std::memcmp(copy.RowPtr(y), image.RowPtr(y), 3 * static_cast<size_t>(image.GetWidth())) != 0) ++differing;
  }
  EXPECT_EQ(differing, 0) << "copy rows differ";
  ASSERT_EQ(copy.HasAlpha(), image.HasAlpha());
  if (image.HasAlpha()) {
    const size_t plane = static_cast<size_t>(image.GetWidth()) * static_cast<size_t>(image.GetHeight());
    EXPECT_EQ(std::memcmp(copy.alpha, image.alpha, plane), 0) << "alpha planes differ";
  }
  ASSERT_TRUE(thumb && whole_thumb);
  ASSERT_EQ(thumb->width, whole_thumb->width);
  ASSERT_EQ(thumb->height, whole_thumb->height);
  differing = 0;
  for (int32_t y = 0; y < thumb->height; ++y) {
    if (std::memcmp(thumb->Row(y), whole_thumb->Row(y), 3 * static_cast<size_t>(thumb->width)) != 0) ++differing;
  }
  EXPECT_EQ(differing, 0) << "thumbnail rows differ";
}

TEST(RowStreaming, CameraPhotosGiveTheWholeWaysFiles) {
  const RowSwitches switches;
  VELMARIN_REQUIRE_TESTDATA(dir, "photos");
  int photos = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".jpg" && ext != ".JPG") continue;
    ASSERT_TRUE(Streams(entry.path(), FORMAT_JPG, Settings(dir, 50))) << entry.path();
    // Every percentage for a few photos, 50 % for the rest: the time a unit test may take.
    if (photos++ < 2) {
      for (const int32_t percent : kPercents) CompareWays(entry.path(), FORMAT_JPG, percent);
    } else {
      CompareWays(entry.path(), FORMAT_JPG, 50);
    }
  }
  EXPECT_GT(photos, 0);
}

TEST(RowStreaming, TurnedPhotosGiveTheWholeWaysFiles) {
  const RowSwitches switches;
  VELMARIN_REQUIRE_TESTDATA(dir, "exif-orientation");
  for (int orientation = 0; orientation <= 8; ++orientation) {
    const fs::path photo = dir / ("Landscape_" + std::to_string(orientation) + ".jpg");
    if (!fs::exists(photo)) continue;
    for (const int32_t percent : kPercents) CompareWays(photo, FORMAT_JPG, percent);
  }
}

TEST(RowStreaming, FastCopiesGiveTheWholeWaysFiles) {
  const RowSwitches switches;
  VELMARIN_REQUIRE_TESTDATA(dir, "exif-orientation");
  for (const char* name : {"Landscape_1.jpg", "Landscape_6.jpg"}) {
    for (const int32_t percent : {25, 50, 90, 150}) CompareWays(dir / name, FORMAT_JPG, percent, true);
  }
}

// Every filter at every percentage on an upright and a turned photo; the whole
// orientation set at 25 %, where the JPEG is shrunk on load (to 1/2) for the convolution
// filters; camera photos shrunk on load, at 25 % (1/2) and 10 % (1/4).
TEST(RowStreaming, FiltersGiveTheWholeWaysPictures) {
  VELMARIN_REQUIRE_TESTDATA(dir, "exif-orientation");
  for (const char* filter : kFilters) {
    for (const char* name : {"Landscape_1.jpg", "Landscape_6.jpg"}) {
      for (const int32_t percent : kPercents) ComparePictures(dir / name, FORMAT_JPG, percent, filter);
    }
  }
  int shrunk = 1;
  for (int orientation = 0; orientation <= 8; ++orientation) {
    for (const char* name : {"Landscape_", "Portrait_"}) {
      const fs::path photo = dir / (name + std::to_string(orientation) + ".jpg");
      if (!fs::exists(photo)) continue;
      ComparePictures(photo, FORMAT_JPG, 25, "lanczos3", &shrunk);
      EXPECT_EQ(shrunk, 2);
    }
  }
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  for (const char* name : {"Canon_EOS_20D_2.jpg", "Nikon_D90.jpg"}) {
    ComparePictures(photos / name, FORMAT_JPG, 25, "mitchell", &shrunk);
    EXPECT_EQ(shrunk, 2);
    ComparePictures(photos / name, FORMAT_JPG, 10, "catmull-rom", &shrunk);
    EXPECT_EQ(shrunk, 4);
  }
}

// Through the batch (ProcessPhoto): the files by rows and the whole way's, for each
// filter on a PNG photo and a turned JPEG.
TEST(RowStreaming, FilteredCopiesGiveTheWholeWaysFiles) {
  testsupport::TempDir dir;
  const fs::path png = dir.path() / "a.png";
  ASSERT_TRUE(SavePatternPng(png));
  VELMARIN_REQUIRE_TESTDATA(turned, "exif-orientation");
  for (const char* filter : kFilters) {
    for (const int32_t percent : kPercents) {
      CompareWays(png, FORMAT_PNG, percent, false, filter);
      ComparePictures(png, FORMAT_PNG, percent, filter);
    }
    CompareWays(turned / "Landscape_6.jpg", FORMAT_JPG, 50, false, filter);
  }
}

TEST(RowStreaming, PngAndTiffPhotos) {
  const RowSwitches switches;
  testsupport::TempDir dir;
  const fs::path png = dir.path() / "a.png";
  ASSERT_TRUE(SavePatternPng(png));
  ASSERT_TRUE(Streams(png, FORMAT_PNG, Settings(dir.path(), 50)));
  for (const int32_t percent : kPercents) CompareWays(png, FORMAT_PNG, percent);
  VELMARIN_REQUIRE_TESTDATA(tiffs, "tiff");
  const fs::path tiff = tiffs / "rgb-3c-8b.tiff";
  ASSERT_TRUE(Streams(tiff, FORMAT_TIF, Settings(dir.path(), 50)));
  for (const int32_t percent : kPercents) CompareWays(tiff, FORMAT_TIF, percent);
  for (const char* filter : kFilters) ComparePictures(tiff, FORMAT_TIF, 66, filter);
}

// An LZW TIFF of RGB with an unassociated alpha sample (as most programs write one),
// which the TIFF row source reads.
bool SaveLzwTiffWithAlpha(const fs::path& path) {
  tiff_test::Page page;
  page.width = 257;
  page.height = 181;
  page.samples = 4;
  page.photometric = PHOTOMETRIC_RGB;
  page.compression = COMPRESSION_LZW;
  page.extra_samples = {EXTRASAMPLE_UNASSALPHA};
  for (uint32_t y = 0; y < page.height; ++y) {
    std::vector<uint8_t> row(4 * page.width);
    for (uint32_t x = 0; x < page.width; ++x) {
      for (uint32_t c = 0; c < 3; ++c) row[4 * x + c] = static_cast<uint8_t>(x * (5 + c) + y * 3);
      row[4 * x + 3] = y < 20 ? 0 : y > 160 ? 255 : static_cast<uint8_t>(x * 7 + y * 3 + (x ^ y) % 11);
    }
    page.rows.push_back(std::move(row));
  }
  const std::vector<uint8_t> file = tiff_test::WriteTiff({page});
  return !file.empty() && testsupport::WriteFileBytes(path, file);
}

// Photos with an alpha plane: PNG and LZW TIFF by rows (colour by the method, alpha by
// nearest neighbour; copies that keep transparency take the alpha rows, a JPEG or BMP
// copy has them laid over white; the thumbnail shrinks the rows laid over white), the
// JPEG-compressed TIFF Velmarin writes the whole way (its row source declines JPEG
// pages): the same files either way.
TEST(RowStreaming, PhotosWithAlphaGiveTheWholeWaysFiles) {
  const RowSwitches switches;
  testsupport::TempDir dir;
  const fs::path png = dir.path() / "alpha.png";
  const fs::path tiff = dir.path() / "alpha.tif";
  const fs::path lzw = dir.path() / "alpha-lzw.tif";
  ASSERT_TRUE(SavePatternWithAlpha(png, FORMAT_PNG));
  ASSERT_TRUE(SavePatternWithAlpha(tiff, FORMAT_TIF));
  ASSERT_TRUE(SaveLzwTiffWithAlpha(lzw));
  struct Method {
    const char* filter;
    bool fast;
  };
  const Method methods[] = {{"area", false}, {"area", true}, {"bilinear", false}};
  const int32_t copies[] = {FORMAT_PNG, FORMAT_JPG, FORMAT_TIF, FORMAT_BMP, FORMAT_WEBP};
  for (const Method& method : methods) {
    BatchSettings settings = Settings(dir.path(), 50);
    settings.filter = method.filter;
    settings.fast = method.fast ? 1 : 0;
    EXPECT_TRUE(Streams(png, FORMAT_PNG, settings)) << method.filter;
    EXPECT_FALSE(Streams(tiff, FORMAT_TIF, settings)) << method.filter;
    EXPECT_TRUE(Streams(lzw, FORMAT_TIF, settings)) << method.filter;
    for (const int32_t percent : {33, 50, 66, 75}) {
      ComparePictures(png, FORMAT_PNG, percent, method.fast ? "nearest" : method.filter);
      for (const int32_t copy : copies) {
        CompareWays(png, FORMAT_PNG, percent, method.fast, method.filter, copy);
        CompareWays(tiff, FORMAT_TIF, percent, method.fast, method.filter, copy);
        CompareWays(lzw, FORMAT_TIF, percent, method.fast, method.filter, copy);
      }
    }
  }
  // Enlarged by nearest neighbour and by bilinear.
  for (const int32_t copy : copies) {
    CompareWays(png, FORMAT_PNG, 150, true, "area", copy);
    CompareWays(png, FORMAT_PNG, 150, false, "bilinear", copy);
  }
}

TEST(RowStreaming, LinearLightAlphaAndEnlargementsGoTheWholeWay) {
  testsupport::TempDir dir;
  CRasterImage picture;
  ASSERT_TRUE(picture.Allocate(64, 48, 24, FORMAT_PNG));
  const fs::path plain = dir.path() / "plain.png";
  ASSERT_TRUE(picture.SaveFile(plain.string().c_str(), FORMAT_PNG));
  picture.CreateAlphaPlane();
  picture.FillAlpha(128);
  const fs::path alpha = dir.path() / "alpha.png";
  ASSERT_TRUE(picture.SaveFile(alpha.string().c_str(), FORMAT_PNG));
  BatchSettings settings = Settings(dir.path(), 50);
  EXPECT_TRUE(Streams(plain, FORMAT_PNG, settings));
  // Alpha follows by nearest neighbour under area averaging, not under a convolution.
  EXPECT_TRUE(Streams(alpha, FORMAT_PNG, settings));
  settings.filter = "lanczos3";
  EXPECT_FALSE(Streams(alpha, FORMAT_PNG, settings));
  settings.filter = "area";
  settings.percent = 150;
  EXPECT_FALSE(Streams(plain, FORMAT_PNG, settings));
  settings.percent = 100;
  settings.fast = 1;
  EXPECT_FALSE(Streams(plain, FORMAT_PNG, settings));
  settings.percent = 50;
  settings.fast = 0;
  settings.filter = "lanczos3";
  EXPECT_TRUE(Streams(plain, FORMAT_PNG, settings));
  settings.linear = true;
  EXPECT_FALSE(Streams(plain, FORMAT_PNG, settings));
  settings.linear = false;
  settings.filter = "area";
  setenv(kSwitch, "1", 1);
  EXPECT_FALSE(Streams(plain, FORMAT_PNG, settings));
  unsetenv(kSwitch);
  // A small photo at a ratio that splits pixels goes the whole way unless asked.
  settings.percent = 75;
  EXPECT_FALSE(Streams(plain, FORMAT_PNG, settings));
  const RowSwitches switches;
  EXPECT_TRUE(Streams(plain, FORMAT_PNG, settings));
}

// A 640 x 480 photo of noise (with noise alpha when asked) saved as `format` in `dir`
// as whole.EXT and, its first half only, as cut.EXT; false when either cannot be saved.
bool SaveNoiseAndItsCut(const fs::path& dir, int32_t format, bool with_alpha) {
  CRasterImage picture;
  if (!picture.Allocate(640, 480, 24, format)) return false;
  if (with_alpha) {
    picture.CreateAlphaPlane();
    if (!picture.HasAlpha()) return false;
  }
  const int32_t width = picture.GetWidth();
  uint32_t state = 1;
  for (int32_t y = 0; y < picture.GetHeight(); ++y) {
    uint8_t* row = picture.RowPtr(y);
    uint8_t* alpha = with_alpha ? picture.alpha + static_cast<size_t>(y) * static_cast<size_t>(width) : nullptr;
    for (int32_t x = 0; x < 3 * width; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>(state >> 24);
      if (alpha != nullptr && x < width) alpha[x] = static_cast<uint8_t>(state >> 16);
    }
  }
  const std::string ext = std::string(".") + FormatName(format);
  const fs::path whole = dir / ("whole" + ext);
  if (!picture.SaveFile(whole.string().c_str(), format)) return false;
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(whole);
  bytes.resize(bytes.size() / 2);
  return testsupport::WriteFileBytes(dir / ("cut" + ext), bytes);
}

TEST(RowStreaming, CutPhotoIsDamagedAndAStopIsHonoured) {
  testsupport::TempDir dir;
  ASSERT_TRUE(SaveNoiseAndItsCut(dir.path(), FORMAT_JPG, false));
  const fs::path whole = dir.path() / "whole.jpg";
  const fs::path cut = dir.path() / "cut.jpg";
  const BatchSettings settings = Settings(dir.path(), 50);
  {
    const PhotoTask task = Task(cut, dir.path(), FORMAT_JPG, "cut");
    CThumbnailMaker thumbnails;
    const PhotoOutcome outcome = ProcessPhoto(settings, task, thumbnails);
    EXPECT_FALSE(outcome.copied);
    EXPECT_FALSE(outcome.thumbnailed);
    EXPECT_EQ(outcome.error, "photo is damaged: premature end of data");
    EXPECT_FALSE(fs::exists(task.copy_path));
    EXPECT_FALSE(fs::exists(task.thumb_path));
  }
  {
    const PhotoTask task = Task(whole, dir.path(), FORMAT_JPG, "stopped");
    std::atomic<bool> stop{true};
    CThumbnailMaker thumbnails;
    thumbnails.SetStop(&stop);
    const PhotoOutcome outcome = ProcessPhoto(settings, task, thumbnails, &stop);
    EXPECT_FALSE(outcome.copied);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(fs::exists(task.copy_path));
  }
}

// A PNG with alpha cut short: by rows (into a PNG copy written as its rows come, and a
// BMP copy held whole) it fails with the reason the whole way gives, and leaves no file.
TEST(RowStreaming, CutPngWithAlphaFailsAsTheWholeWay) {
  testsupport::TempDir dir;
  ASSERT_TRUE(SaveNoiseAndItsCut(dir.path(), FORMAT_PNG, true));
  const fs::path cut = dir.path() / "cut.png";
  const BatchSettings settings = Settings(dir.path(), 50);
  {
    CRasterImage copy, thumb;
    std::string reason;
    const ScaledByRows rows = LoadScaledByRows(settings, cut.string(), FORMAT_PNG, 100, 100, copy, thumb, &reason);
    EXPECT_TRUE(rows.streamed);
    EXPECT_NE(rows.load, PhotoLoad::kLoaded);
    EXPECT_FALSE(copy.HasDib());
  }
  for (const int32_t copy_format : {FORMAT_PNG, FORMAT_BMP}) {
    std::string errors[2];
    for (int way = 0; way < 2; ++way) {
      if (way == 1) setenv(kSwitch, "1", 1);
      const PhotoTask task = Task(cut, dir.path(), FORMAT_PNG, way == 0 ? "rows" : "whole", copy_format);
      CThumbnailMaker thumbnails;
      const PhotoOutcome outcome = ProcessPhoto(settings, task, thumbnails);
      unsetenv(kSwitch);
      EXPECT_FALSE(outcome.copied);
      EXPECT_FALSE(outcome.thumbnailed);
      EXPECT_FALSE(fs::exists(task.copy_path));
      EXPECT_FALSE(fs::exists(task.thumb_path));
      errors[way] = outcome.error;
    }
    EXPECT_FALSE(errors[0].empty());
    EXPECT_EQ(errors[0], errors[1]);
  }
}

// A stop that comes while a photo is being read by rows (its copy's temporary file is
// open and half written) ends the photo as stopped and leaves no file at all, for a copy
// written as its rows come and for one held whole (turned).
TEST(RowStreaming, StopMidPhotoLeavesNoFile) {
  testsupport::TempDir dir;
  CRasterImage picture;
  ASSERT_TRUE(picture.Allocate(3000, 2000, 24, FORMAT_PNG));
  uint32_t state = 7;
  for (int32_t y = 0; y < picture.GetHeight(); ++y) {
    uint8_t* row = picture.RowPtr(y);
    for (int32_t x = 0; x < 3 * picture.GetWidth(); ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>(state >> 24);
    }
  }
  // Noise: slow to inflate and to deflate, so the stop lands mid-photo.
  const fs::path photo = dir.path() / "noise.png";
  ASSERT_TRUE(picture.SaveFile(photo.string().c_str(), FORMAT_PNG));
  for (const char* filter : {"area", "lanczos3"}) {
    SCOPED_TRACE(filter);
    const fs::path out = dir.path() / filter;
    fs::create_directories(out);
    BatchSettings settings = Settings(dir.path(), 50);
    settings.filter = filter;
    const PhotoTask task = Task(photo, out, FORMAT_PNG, "stopped");
    std::atomic<bool> stop{false};
    CThumbnailMaker thumbnails;
    thumbnails.SetStop(&stop);
    PhotoOutcome outcome;
    std::thread worker([&] { outcome = ProcessPhoto(settings, task, thumbnails, &stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    worker.join();
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.copied);
    EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
  }
}

}  // namespace
