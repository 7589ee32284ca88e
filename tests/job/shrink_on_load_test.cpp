// Shrink-on-load: a JPEG photo whose convolution-filtered copy is at most a quarter of
// its size on each side is decoded at 1/2, 1/4 or 1/8 by the DCT scaling, a still WebP
// photo by libwebp's scaling. The copy keeps the size and nearly the pixels of the one
// made from the whole picture, the thumbnail its size, the outcome the photo's whole
// upright size, the copy the photo's record; area and nearest copies never start from a
// shrunk decode, and other formats are decoded whole.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/format_probe.h"
#include "codecs/webp_codec.h"
#include "image/convolve.h"
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/job_test_support.h"
#include "job/picture_fixtures.h"
#include "job/process_photo.h"
#include "job/shrink_on_load.h"
#include "job/target_size.h"
#include "job/thumbnail_maker.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(ShrinkOnLoad, DenominatorKeepsTheDecodeAtLeastTwiceTheCopy) {
  struct Case {
    int64_t width, height, copy_width, copy_height;
    int denominator;
  };
  const Case cases[] = {
      {1600, 1200, 800, 600, 1},   // exactly half: a 1/2 decode would be the copy itself
      {1600, 1200, 801, 600, 1},
      {1600, 1200, 400, 300, 2},   // exactly a quarter: the 1/2 decode is twice the copy
      {1600, 1200, 400, 301, 1},   // one side too large for 1/2
      {1600, 1200, 160, 120, 4},
      {1600, 1200, 100, 75, 8},
      {1600, 1200, 1, 1, 8},       // never below 1/8
      {1599, 1199, 400, 300, 2},   // odd sides round up in the decode: 800 x 600
      {1597, 1200, 400, 300, 1},   // 799 wide at 1/2
      {15, 15, 1, 1, 8},           // 2 x 2 at 1/8
      {1600, 1200, 1600, 1200, 1}, // the photo's own size
      {1600, 1200, 3200, 2400, 1}, // enlargement
      {0, 1200, 100, 75, 1},
      {1600, 1200, 0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShrinkOnLoadDenominator(c.width, c.height, c.copy_width, c.copy_height), c.denominator)
        << c.width << "x" << c.height << " -> " << c.copy_width << "x" << c.copy_height;
  }
}

TEST(ShrinkOnLoad, PlanAppliesTheSizeRuleToTheUprightPhoto) {
  BatchSettings settings;
  settings.filter = "lanczos3";
  settings.targetWidth = 200;
  // Stored 1600 x 1200. Upright it is 1200 x 1600 for orientations 5 to 8: a copy 200 x
  // 267, whose 534 rows need the 1/2 decode (800 rows); as stored, 200 x 150 takes 1/4.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    PhotoHead head;
    head.width = 1600;
    head.height = 1200;
    head.orientation = orientation;
    const ShrinkOnLoadPlan plan = PlanShrinkOnLoad(settings, ShrinkableHeadOf(FORMAT_JPG, head), 0);
    const bool turned = OrientationSwapsSides(orientation);
    EXPECT_EQ(plan.denominator, turned ? 2 : 4) << orientation;
    EXPECT_EQ(plan.width, turned ? 1200 : 1600) << orientation;
    EXPECT_EQ(plan.height, turned ? 1600 : 1200) << orientation;
  }
}

TEST(ShrinkOnLoad, OnlyTheConvolutionFiltersShrinkAndTheThumbnailBoxLimitsIt) {
  PhotoHead head;
  head.width = 1600;
  head.height = 1200;
  struct Case {
    const char* filter;
    int fast;
    int32_t thumb_box;
    int denominator;
  };
  const Case cases[] = {
      {"lanczos3", 0, 0, 4},    {"mitchell", 0, 0, 4},  {"catmull-rom", 0, 0, 4},
      {"area", 0, 0, 1},        {"bilinear", 0, 0, 1},  {"nearest", 0, 0, 1},
      {"lanczos3", 1, 0, 1},    // --fast is nearest whatever the filter
      {"lanczos3", 0, 100, 4},  // a 100 x 75 thumbnail is covered even at 1/8
      {"lanczos3", 0, 500, 2},  // 500 x 375 needs 800 x 600
      {"lanczos3", 0, 1000, 1}, // 1000 x 750 needs the whole picture
  };
  for (const Case& c : cases) {
    BatchSettings settings;
    settings.percent = 10;  // 160 x 120
    settings.filter = c.filter;
    settings.fast = c.fast;
    EXPECT_EQ(PlanShrinkOnLoad(settings, ShrinkableHeadOf(FORMAT_JPG, head), c.thumb_box).denominator, c.denominator)
        << c.filter << " fast " << c.fast << " box " << c.thumb_box;
  }
  PhotoHead empty;
  BatchSettings settings;
  settings.filter = "lanczos3";
  settings.percent = 10;
  EXPECT_EQ(PlanShrinkOnLoad(settings, ShrinkableHeadOf(FORMAT_JPG, empty), 0).denominator, 1);  // no frame size read
}

TEST(ShrinkOnLoad, ThumbnailDenominatorKeepsTheThumbnailsSize) {
  for (int64_t width = 200; width < 1200; width += 37) {
    for (int64_t height = 3; height < 900; height += 41) {
      for (const int32_t box : {64, 100, 160}) {
        const int d = ThumbnailDenominator(width, height, box);
        const PixelSize whole = ThumbnailSize(width, height, box);
        const int64_t w = ShrunkSide(width, d), h = ShrunkSide(height, d);
        ASSERT_TRUE(w >= whole.width && h >= whole.height) << width << "x" << height << " box " << box;
        ASSERT_EQ(ThumbnailSize(w, h, box), whole) << width << "x" << height << " box " << box;
      }
    }
  }
  EXPECT_EQ(ThumbnailDenominator(1600, 1200, 100), 8);
  EXPECT_EQ(ThumbnailDenominator(1600, 1200, 800), 2);
  EXPECT_EQ(ThumbnailDenominator(1600, 1200, 801), 1);
}

// ---- whole photos through the batch ----

// A smooth 24-bit picture: slow waves in each channel, as a photo's sky or skin.
void MakeSmoothPicture(CRasterImage& image, int32_t width, int32_t height) {
  ASSERT_NE(image.Allocate(width, height, 24, FORMAT_BMP), nullptr);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.RowPtr(height - 1 - y);
    for (int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      row[x * 3] = static_cast<uint8_t>(128 + 100 * std::sin(6.0 * u + 2.0 * v));
      row[x * 3 + 1] = static_cast<uint8_t>(128 + 100 * std::cos(4.0 * v - 3.0 * u));
      row[x * 3 + 2] = static_cast<uint8_t>(128 + 100 * std::sin(5.0 * (u + v)));
    }
  }
}

// Writes the smooth picture as a JPEG photo with the given EXIF orientation.
void WriteSmoothJpeg(const fs::path& path, int32_t width, int32_t height, uint16_t orientation) {
  CRasterImage picture;
  MakeSmoothPicture(picture, width, height);
  picture.props.jpeg_quality = 95;
  ASSERT_TRUE(testsupport::WriteFileBytes(path, fixtures::JpegWithOrientation(picture, orientation)));
}

// PSNR of two 24-bit pictures of one size, in dB (a large value when they are equal).
double Psnr(const CRasterImage& a, const CRasterImage& b) {
  double sum = 0;
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    const uint8_t* p = a.RowPtr(y);
    const uint8_t* q = b.RowPtr(y);
    for (int32_t i = 0; i < a.GetWidth() * 3; ++i) sum += (p[i] - q[i]) * (p[i] - q[i]);
  }
  const double mse = sum / (3.0 * a.GetWidth() * a.GetHeight());
  return mse == 0 ? 999.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool SamePixels(const CRasterImage& a, const CRasterImage& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    if (std::memcmp(a.RowPtr(y), b.RowPtr(y), static_cast<size_t>(a.GetWidth()) * 3) != 0) return false;
  }
  return true;
}

// The copy and thumbnail the batch made before shrink-on-load: the whole picture
// decoded, scaled by `filter`, turned upright; the thumbnail from the same decode.
struct Reference {
  CRasterImage copy;
  CRasterImage thumbnail;
};
void MakeReference(const fs::path& photo, const std::string& filter_name, int64_t copy_width, int64_t copy_height,
                   int32_t thumb_box, const fs::path& thumb_file, Reference& out) {
  PhotoHead head;
  ASSERT_TRUE(ProbePhotoFile(photo.string(), FORMAT_JPG, &head, nullptr));
  ASSERT_TRUE(out.copy.LoadFile(photo.c_str(), FORMAT_JPG)) << out.copy.props.error_text;
  auto thumbnail = MakeThumbnailBitmap(out.copy, {thumb_box, thumb_box}, head.orientation, 16);
  ASSERT_NE(thumbnail, nullptr);
  ASSERT_TRUE(SaveBitmapAsBmp(thumb_file.string(), *thumbnail));
  ASSERT_TRUE(out.thumbnail.LoadFile(thumb_file.c_str(), FORMAT_BMP));
  ResizeFilter filter = ResizeFilter::kArea;
  ASSERT_TRUE(FilterFromName(filter_name, &filter));
  const bool turned = OrientationSwapsSides(head.orientation);
  ASSERT_TRUE(ScaleWithFilter(out.copy, static_cast<int32_t>(turned ? copy_height : copy_width),
                              static_cast<int32_t>(turned ? copy_width : copy_height), filter, false));
  ASSERT_TRUE(TurnUpright(out.copy, head.orientation));
}

// The settings of a batch over dir's in/, out/ and thumbs/ (made here) with `filter`.
BatchSettings FolderSettings(const testsupport::TempDir& dir, int32_t percent, const char* filter) {
  for (const char* sub : {"in", "out", "thumbs"}) fs::create_directories(dir.path() / sub);
  BatchSettings settings;
  settings.inputDir = dir.str("in");
  settings.outputDir = dir.str("out");
  settings.thumbDir = dir.str("thumbs");
  settings.percent = percent;
  settings.filter = filter;
  settings.thumbSize = 100;
  return settings;
}

// The task of in/NAME: a copy out/COPY_NAME in copy_format, and a thumbnail
// thumbs/NAME.bmp unless `thumbnail` is false.
PhotoTask FolderTask(const testsupport::TempDir& dir, const std::string& name, int32_t copy_format,
                     const std::string& copy_name, bool thumbnail) {
  PhotoTask task;
  task.source = (dir.path() / "in" / name).string();
  task.relative = name;
  task.format = FORMAT_JPG;
  task.copy_format = copy_format;
  task.copy_path = (dir.path() / "out" / copy_name).string();
  if (thumbnail) task.thumb_path = (dir.path() / "thumbs" / (name + ".bmp")).string();
  return task;
}

struct BatchCase {
  const char* filter;
  int32_t percent;
  uint16_t orientation;
  int denominator;  // the decode the plan chooses
};

class ShrinkOnLoadBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ShrinkOnLoadBatch, CopyAndThumbnailMatchTheWholeDecode) {
  const BatchCase c = GetParam();
  testsupport::TempDir dir;
  const BatchSettings settings = FolderSettings(dir, c.percent, c.filter);
  fs::create_directories(dir.path() / "ref");
  const fs::path photo = dir.path() / "in" / "a.jpg";
  WriteSmoothJpeg(photo, 1600, 1200, c.orientation);
  const bool turned = OrientationSwapsSides(c.orientation);
  const int64_t upright_w = turned ? 1200 : 1600, upright_h = turned ? 1600 : 1200;
  PhotoHead head;
  ASSERT_TRUE(ProbePhotoFile(photo.string(), FORMAT_JPG, &head, nullptr));
  EXPECT_EQ(PlanShrinkOnLoad(settings, ShrinkableHeadOf(FORMAT_JPG, head), settings.thumbSize).denominator, c.denominator);

  // A PNG copy: lossless, so its pixels are the scaled ones.
  const PhotoTask task = FolderTask(dir, "a.jpg", FORMAT_PNG, "a.png", true);
  CThumbnailMaker thumbnails;
  const PhotoOutcome outcome = ProcessPhoto(settings, task, thumbnails);
  ASSERT_TRUE(outcome.copied) << outcome.error;
  ASSERT_TRUE(outcome.thumbnailed) << outcome.error;
  // The photo's whole upright size, not the decode's.
  EXPECT_EQ(outcome.width, upright_w);
  EXPECT_EQ(outcome.height, upright_h);

  const PixelSize size = TargetSize(settings, upright_w, upright_h);
  Reference reference;
  MakeReference(photo, c.filter, size.width, size.height, 100, dir.path() / "ref" / "a.bmp", reference);
  CRasterImage copy;
  ASSERT_TRUE(copy.LoadFile(task.copy_path.c_str(), FORMAT_PNG));
  ASSERT_EQ(copy.GetWidth(), size.width);
  ASSERT_EQ(copy.GetHeight(), size.height);
  ASSERT_EQ(copy.GetWidth(), reference.copy.GetWidth());
  ASSERT_EQ(copy.GetHeight(), reference.copy.GetHeight());
  ASSERT_EQ(copy.header.biBitCount, 24);
  // The whole decode gives the reference exactly; a shrunk one comes within 40 dB.
  EXPECT_EQ(SamePixels(copy, reference.copy), c.denominator == 1);
  EXPECT_GT(Psnr(copy, reference.copy), 40.0);

  CRasterImage thumbnail;
  ASSERT_TRUE(thumbnail.LoadFile(task.thumb_path.c_str(), FORMAT_BMP));
  ASSERT_EQ(thumbnail.GetWidth(), reference.thumbnail.GetWidth());
  ASSERT_EQ(thumbnail.GetHeight(), reference.thumbnail.GetHeight());
  ASSERT_EQ(thumbnail.header.biBitCount, 24);
  EXPECT_GT(Psnr(thumbnail, reference.thumbnail), 35.0);
}

INSTANTIATE_TEST_SUITE_P(
    ShrinkOnLoad, ShrinkOnLoadBatch,
    ::testing::Values(BatchCase{"lanczos3", 50, 1, 1}, BatchCase{"lanczos3", 25, 1, 2},
                      BatchCase{"lanczos3", 10, 1, 4}, BatchCase{"mitchell", 10, 1, 4},
                      BatchCase{"catmull-rom", 25, 1, 2}, BatchCase{"lanczos3", 25, 6, 2},
                      BatchCase{"lanczos3", 10, 8, 4},
                      // The described methods always see the whole picture.
                      BatchCase{"area", 10, 1, 1}, BatchCase{"nearest", 10, 1, 1},
                      BatchCase{"bilinear", 25, 6, 1}));

// A photo cut short, and a stop asked before the decode, end a shrunk decode as they
// end a whole one: no copy, no thumbnail, the reason or the stop in the outcome.
TEST(ShrinkOnLoad, DamagedAndStoppedPhotosLeaveNothing) {
  testsupport::TempDir dir;
  const BatchSettings settings = FolderSettings(dir, 10, "lanczos3");
  const fs::path whole = dir.path() / "whole.jpg";
  WriteSmoothJpeg(whole, 1600, 1200, 1);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(whole);
  bytes.resize(bytes.size() * 6 / 10);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "in" / "cut.jpg", bytes));
  fs::copy_file(whole, dir.path() / "in" / "a.jpg");
  struct Case {
    const char* name;
    bool stop;
  };
  for (const Case& c : {Case{"cut.jpg", false}, Case{"a.jpg", true}}) {
    SCOPED_TRACE(c.name);
    PhotoHead head;
    ASSERT_TRUE(ProbePhotoFile((dir.path() / "in" / c.name).string(), FORMAT_JPG, &head, nullptr));
    ASSERT_EQ(PlanShrinkOnLoad(settings, ShrinkableHeadOf(FORMAT_JPG, head), settings.thumbSize).denominator, 4);
    const PhotoTask task = FolderTask(dir, c.name, FORMAT_JPG, c.name, true);
    std::atomic<bool> stop{c.stop};
    CThumbnailMaker thumbnails;
    thumbnails.SetStop(&stop);
    const PhotoOutcome outcome = ProcessPhoto(settings, task, thumbnails, &stop);
    EXPECT_FALSE(outcome.copied);
    EXPECT_FALSE(fs::exists(task.copy_path));
    EXPECT_EQ(outcome.stopped, c.stop);
    if (!c.stop) {
      EXPECT_EQ(outcome.error, kMessageDamaged);
      EXPECT_FALSE(outcome.thumbnailed);
      EXPECT_FALSE(fs::exists(task.thumb_path));
    }
  }
}

// ---- WebP photos ----

TEST(ShrinkOnLoad, WebpPlanKeepsTheJpegRuleAndLeavesAnimationsWhole) {
  struct Case {
    const char* filter;
    int32_t width, height;  // stored
    int orientation;
    bool animated;
    int denominator;
    int64_t decoded_width, decoded_height;
  };
  // 100 pixels wide: 100 x 75 from 800 x 600, 100 x 133 from the upright 600 x 800.
  const Case cases[] = {
      {"lanczos3", 800, 600, 1, false, 4, 200, 150},
      {"mitchell", 801, 601, 1, false, 4, 201, 151},
      {"lanczos3", 800, 600, 6, false, 2, 400, 300},
      {"lanczos3", 800, 600, 1, true, 1, 800, 600},
      {"area", 800, 600, 1, false, 1, 800, 600},
      {"bilinear", 800, 600, 1, false, 1, 800, 600},
      {"nearest", 800, 600, 1, false, 1, 800, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " orientation " + std::to_string(c.orientation) +
                 (c.animated ? " animated" : ""));
    BatchSettings settings;
    settings.filter = c.filter;
    settings.targetWidth = 100;
    WebpHead head;
    head.width = c.width;
    head.height = c.height;
    head.orientation = c.orientation;
    head.animated = c.animated;
    const ShrinkOnLoadPlan plan = PlanShrinkOnLoad(settings, ShrinkableHeadOf(head), 0);
    EXPECT_EQ(plan.denominator, c.denominator);
    EXPECT_EQ(plan.format, FORMAT_WEBP);
    EXPECT_EQ(plan.decoded_width, c.decoded_width);
    EXPECT_EQ(plan.decoded_height, c.decoded_height);
    const bool turned = OrientationSwapsSides(c.orientation);
    EXPECT_EQ(plan.width, turned ? c.height : c.width);
    EXPECT_EQ(plan.height, turned ? c.width : c.height);
  }
}

std::vector<uint8_t> SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  std::vector<uint8_t> bytes;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

constexpr char kXmp[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";

// Writes the smooth picture as a lossy WebP photo (libwebp at quality 95) with an EXIF
// block of the given orientation, an XMP packet and an sRGB profile.
void WriteSmoothWebp(const fs::path& path, int32_t width, int32_t height, uint16_t orientation) {
  CRasterImage picture;
  MakeSmoothPicture(picture, width, height);
  auto record = std::make_shared<PhotoMetadata>();
  record->exif = fixtures::TiffWithOrientation(false, orientation);
  record->orientation = orientation;
  record->xmp.assign(kXmp, kXmp + std::strlen(kXmp));
  record->icc = SrgbProfile();
  ASSERT_FALSE(record->icc.empty());
  picture.props.metadata = record;
  picture.props.jpeg_quality = 95;
  CImageStream stream(STREAM_MEMORY);
  ASSERT_TRUE(EncodeWebp(picture, stream, false)) << picture.props.error_text;
  ASSERT_TRUE(testsupport::WriteFileBytes(path, std::vector<uint8_t>(stream.data(), stream.data() + stream.end())));
}

// Decodes the photo as the plan says, through a file as the batch reads it.
bool DecodeByPlan(const fs::path& photo, const ShrinkOnLoadPlan& plan, CRasterImage& image) {
  FILE* file = std::fopen(photo.c_str(), "rb");
  if (file == nullptr) return false;
  CImageStream stream(STREAM_FILE);
  stream.Attach(file);
  const bool ok = DecodeShrunk(stream, image, plan);
  std::fclose(file);
  return ok;
}

// An 800 x 600 WebP asked for a copy 100 pixels wide decodes at 1/4 (200 x 150) with the
// whole decode's record, and the filter finishes a copy within 40 dB of the one made from
// the whole picture (a turned photo: 1/2, the size rule applied upright).
TEST(ShrinkOnLoad, WebpDecodedShrunkMatchesTheWholeDecodeScaled) {
  struct Case {
    const char* filter;
    uint16_t orientation;
    int denominator;
  };
  for (const Case& c : {Case{"lanczos3", 1, 4}, Case{"catmull-rom", 1, 4}, Case{"mitchell", 6, 2}}) {
    SCOPED_TRACE(std::string(c.filter) + " orientation " + std::to_string(c.orientation));
    testsupport::TempDir dir;
    const fs::path photo = dir.path() / "a.webp";
    WriteSmoothWebp(photo, 800, 600, c.orientation);
    BatchSettings settings;
    settings.filter = c.filter;
    settings.targetWidth = 100;
    const ShrinkOnLoadPlan plan = PlanPhotoShrinkOnLoad(settings, FORMAT_WEBP, photo.string(), settings.thumbSize);
    ASSERT_EQ(plan.denominator, c.denominator);

    CRasterImage shrunk;
    shrunk.props.keep_metadata = 1;
    ASSERT_TRUE(DecodeByPlan(photo, plan, shrunk)) << FailureText(shrunk.props);
    EXPECT_EQ(shrunk.GetWidth(), 800 / c.denominator);
    EXPECT_EQ(shrunk.GetHeight(), 600 / c.denominator);
    ASSERT_NE(shrunk.props.metadata, nullptr);
    EXPECT_TRUE(DecodedAsPlanned(shrunk, shrunk.props.metadata->orientation, plan));
    CRasterImage whole;
    whole.props.keep_metadata = 1;
    ASSERT_TRUE(whole.LoadFile(photo.c_str(), FORMAT_WEBP)) << FailureText(whole.props);
    ASSERT_NE(whole.props.metadata, nullptr);
    EXPECT_EQ(shrunk.props.metadata->orientation, c.orientation);
    EXPECT_EQ(shrunk.props.metadata->exif, whole.props.metadata->exif);
    EXPECT_EQ(shrunk.props.metadata->xmp, whole.props.metadata->xmp);
    EXPECT_EQ(shrunk.props.metadata->icc, whole.props.metadata->icc);

    const PixelSize size = TargetSize(settings, plan.width, plan.height);
    const bool turned = OrientationSwapsSides(c.orientation);
    const int32_t w = static_cast<int32_t>(turned ? size.height : size.width);
    const int32_t h = static_cast<int32_t>(turned ? size.width : size.height);
    ResizeFilter filter = ResizeFilter::kArea;
    ASSERT_TRUE(FilterFromName(c.filter, &filter));
    ASSERT_TRUE(ScaleWithFilter(shrunk, w, h, filter, false));
    ASSERT_TRUE(ScaleWithFilter(whole, w, h, filter, false));
    EXPECT_GT(Psnr(shrunk, whole), 40.0);
  }
}

// A decode that is not what the plan expects (a file changed since its head was read)
// is told apart by its size or its orientation.
TEST(ShrinkOnLoad, DecodedAsPlannedComparesSizeAndOrientation) {
  BatchSettings settings;
  settings.filter = "lanczos3";
  settings.targetWidth = 100;
  WebpHead head;
  head.width = 800;
  head.height = 600;
  head.orientation = 3;
  const ShrinkOnLoadPlan plan = PlanShrinkOnLoad(settings, ShrinkableHeadOf(head), 0);
  ASSERT_EQ(plan.denominator, 4);
  CRasterImage picture;
  ASSERT_NE(picture.Allocate(200, 150, 24, FORMAT_WEBP), nullptr);
  EXPECT_TRUE(DecodedAsPlanned(picture, 3, plan));
  EXPECT_FALSE(DecodedAsPlanned(picture, 1, plan));
  ASSERT_NE(picture.Allocate(200, 151, 24, FORMAT_WEBP), nullptr);
  EXPECT_FALSE(DecodedAsPlanned(picture, 3, plan));
}

// Only JPEG and still WebP photos are planned shrunk, and only for the convolution
// filters: HEIF (libheif decodes whole pictures only) and the rest are decoded whole,
// and their files are not even opened for a head.
TEST(ShrinkOnLoad, OtherFormatsAndTheDescribedMethodsDecodeWhole) {
  testsupport::TempDir dir;
  const fs::path webp = dir.path() / "a.webp";
  WriteSmoothWebp(webp, 800, 600, 1);
  struct Case {
    int32_t format;
    const char* filter;
    int denominator;
  };
  const Case cases[] = {
      {FORMAT_WEBP, "lanczos3", 4}, {FORMAT_WEBP, "area", 1},     {FORMAT_WEBP, "nearest", 1},
      {FORMAT_WEBP, "bilinear", 1}, {FORMAT_HEIF, "lanczos3", 1}, {FORMAT_AVIF, "lanczos3", 1},
      {FORMAT_PNG, "lanczos3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + c.filter);
    BatchSettings settings;
    settings.filter = c.filter;
    settings.targetWidth = 100;
    EXPECT_EQ(PlanPhotoShrinkOnLoad(settings, c.format, webp.string(), 0).denominator, c.denominator);
  }
  BatchSettings settings;
  settings.filter = "lanczos3";
  settings.targetWidth = 100;
  EXPECT_EQ(PlanPhotoShrinkOnLoad(settings, FORMAT_WEBP, (dir.path() / "missing.webp").string(), 0).denominator, 1);
}

// A WebP photo through the batch: a lossless WebP copy with the size rule's size, pixels
// within 40 dB of the whole decode scaled (area: exactly its bytes), the thumbnail's
// size, and the photo's EXIF, XMP and profile, turned upright.
TEST(ShrinkOnLoad, WebpPhotoThroughTheBatchKeepsItsRecord) {
  struct Case {
    const char* filter;
    uint16_t orientation;
  };
  for (const Case& c : {Case{"lanczos3", 1}, Case{"lanczos3", 6}, Case{"area", 1}}) {
    SCOPED_TRACE(std::string(c.filter) + " orientation " + std::to_string(c.orientation));
    testsupport::TempDir dir;
    BatchSettings settings = FolderSettings(dir, 12, c.filter);
    settings.lossless = true;
    fs::create_directories(dir.path() / "ref");
    const fs::path photo = dir.path() / "in" / "a.webp";
    WriteSmoothWebp(photo, 800, 600, c.orientation);
    PhotoTask task = FolderTask(dir, "a.webp", FORMAT_WEBP, "a.webp", true);
    task.format = FORMAT_WEBP;
    CThumbnailMaker thumbnails;
    const PhotoOutcome outcome = ProcessPhoto(settings, task, thumbnails);
    ASSERT_TRUE(outcome.copied) << outcome.error;
    ASSERT_TRUE(outcome.thumbnailed) << outcome.error;
    const bool turned = OrientationSwapsSides(c.orientation);
    EXPECT_EQ(outcome.width, turned ? 600 : 800);
    EXPECT_EQ(outcome.height, turned ? 800 : 600);

    const PixelSize size = TargetSize(settings, outcome.width, outcome.height);
    CRasterImage reference;
    reference.props.keep_metadata = 1;
    ASSERT_TRUE(reference.LoadFile(photo.c_str(), FORMAT_WEBP));
    ResizeFilter filter = ResizeFilter::kArea;
    ASSERT_TRUE(FilterFromName(c.filter, &filter));
    ASSERT_TRUE(ScaleWithFilter(reference, static_cast<int32_t>(turned ? size.height : size.width),
                                static_cast<int32_t>(turned ? size.width : size.height), filter, false));
    ASSERT_TRUE(TurnUpright(reference, c.orientation));
    CRasterImage copy;
    copy.props.keep_metadata = 1;
    ASSERT_TRUE(copy.LoadFile(task.copy_path.c_str(), FORMAT_WEBP)) << FailureText(copy.props);
    ASSERT_EQ(copy.GetWidth(), size.width);
    ASSERT_EQ(copy.GetHeight(), size.height);
    if (std::string(c.filter) == "area") {
      EXPECT_TRUE(SamePixels(copy, reference));
    } else {
      EXPECT_GT(Psnr(copy, reference), 40.0);
    }
    ASSERT_NE(copy.props.metadata, nullptr);
    EXPECT_EQ(copy.props.metadata->orientation, 1);
    EXPECT_FALSE(copy.props.metadata->exif.empty());
    // The photo's own profile (lcms2 stamps each profile it makes with the time).
    ASSERT_NE(reference.props.metadata, nullptr);
    EXPECT_EQ(copy.props.metadata->icc, reference.props.metadata->icc);
    EXPECT_FALSE(copy.props.metadata->icc.empty());
    EXPECT_EQ(std::string(copy.props.metadata->xmp.begin(), copy.props.metadata->xmp.end()).find("xmpmeta") !=
                  std::string::npos,
              true);
    CRasterImage thumbnail;
    ASSERT_TRUE(thumbnail.LoadFile(task.thumb_path.c_str(), FORMAT_BMP));
    const PixelSize thumb = ThumbnailSize(outcome.width, outcome.height, settings.thumbSize);
    EXPECT_EQ(thumbnail.GetWidth(), thumb.width);
    EXPECT_EQ(thumbnail.GetHeight(), thumb.height);
  }
}

std::string Exiftool(const std::string& args, const fs::path& file) {
  std::string out;
  testsupport::RunCommand("exiftool " + args + " '" + file.string() + "' 2>/dev/null", &out);
  return out;
}

// A camera photo shrunk on load keeps its camera tags and profile, and its EXIF pixel
// sizes are the copy's own.
TEST(ShrinkOnLoad, CameraPhotoKeepsItsTagsWithTheCopysPixelSizes) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  const fs::path source = photos / "Canon_EOS_5D.jpg";
  testsupport::TempDir dir;
  const BatchSettings settings = FolderSettings(dir, 10, "lanczos3");
  fs::copy_file(source, dir.path() / "in" / "a.jpg");
  PhotoHead head;
  ASSERT_TRUE(ProbePhotoFile(source.string(), FORMAT_JPG, &head, nullptr));
  ASSERT_GT(PlanShrinkOnLoad(settings, ShrinkableHeadOf(FORMAT_JPG, head), settings.thumbSize).denominator, 1);
  const PhotoTask task = FolderTask(dir, "a.jpg", FORMAT_JPG, "a.jpg", false);
  CThumbnailMaker thumbnails;
  const PhotoOutcome outcome = ProcessPhoto(settings, task, thumbnails);
  ASSERT_TRUE(outcome.copied) << outcome.error;
  const bool turned = OrientationSwapsSides(head.orientation);
  EXPECT_EQ(outcome.width, turned ? head.height : head.width);
  EXPECT_EQ(outcome.height, turned ? head.width : head.height);
  const PixelSize size = TargetSize(settings, outcome.width, outcome.height);
  CRasterImage copy;
  ASSERT_TRUE(copy.LoadFile(task.copy_path.c_str(), FORMAT_JPG));
  EXPECT_EQ(copy.GetWidth(), size.width);
  EXPECT_EQ(copy.GetHeight(), size.height);
  const std::string tags = "-s -n -DateTimeOriginal -Make -Model -ExposureTime";
  EXPECT_EQ(Exiftool(tags, task.copy_path), Exiftool(tags, source));
  EXPECT_NE(Exiftool(tags, task.copy_path).find("Make"), std::string::npos);
  EXPECT_EQ(Exiftool("-b -icc_profile", task.copy_path), Exiftool("-b -icc_profile", source));
  const std::string dims = Exiftool("-s3 -n -ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight", task.copy_path);
  if (!dims.empty()) {
    EXPECT_EQ(dims, std::to_string(size.width) + "\n" + std::to_string(size.height) + "\n");
  }
}

}  // namespace
