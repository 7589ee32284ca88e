// --max-bytes: the limit as typed, the highest quality that fits found in few encodes,
// and the batch's copies: within the limit, failed with the smallest size reached, or
// made smaller with a note; formats without a quality noted and written as they are.
#include "job/fit_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "image/raster_image.h"
#include "job/job_test_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A picture of noise over a soft gradient: its JPEG size moves steadily with quality.
void Noise(CRasterImage& image, int32_t width, int32_t height) {
  ASSERT_NE(image.Allocate(width, height, 24, FORMAT_BMP), nullptr);
  std::mt19937 random(7);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int32_t x = 0; x < width * 3; ++x) row[x] = static_cast<uint8_t>((x + y) / 3 + random() % 64);
  }
}

TEST(MaxBytes, ByteCountsAreReadWithTheirUnits) {
  struct Case {
    const char* text;
    int64_t bytes;
  };
  for (const Case c : {Case{"300K", 300 * 1024}, Case{"300k", 300 * 1024}, Case{"2M", 2 * 1024 * 1024},
                       Case{"50000", 50000}, Case{"0", -1}, Case{"", -1}, Case{"K", -1}, Case{"-5K", -1},
                       Case{"3G", -1}, Case{"1.5M", -1}, Case{"12KB", -1}, Case{"99999999999999", -1}}) {
    EXPECT_EQ(ParseByteCount(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(ByteCountText(300 * 1024), "300K");
  EXPECT_EQ(ByteCountText(2 * 1024 * 1024), "2M");
  EXPECT_EQ(ByteCountText(50000), "50000");
}

// For limits from loose to impossible, in JPEG, WebP and AVIF: the copy fits, the next
// quality up does not, and the search stays within a few encodes.
TEST(MaxBytes, TheHighestQualityThatFitsIsFoundInFewEncodes) {
  CRasterImage image;
  Noise(image, 160, 120);
  for (const int32_t format : {FORMAT_JPG, FORMAT_WEBP, FORMAT_AVIF}) {
    std::vector<uint8_t> best;
    image.props.jpeg_quality = 90;
    ASSERT_TRUE(EncodeToMemory(image, format, &best, nullptr));
    std::vector<uint8_t> worst;
    image.props.jpeg_quality = 1;
    ASSERT_TRUE(EncodeToMemory(image, format, &worst, nullptr));
    const int64_t top = static_cast<int64_t>(best.size()), bottom = static_cast<int64_t>(worst.size());
    for (const int64_t limit : {top + 1, top * 9 / 10, (top + bottom) / 2, bottom * 3 / 2, bottom, bottom - 1}) {
      const FitResult fit = FitQuality(image, format, 90, limit);
      const std::string what = std::string(FormatName(format)) + " limit " + std::to_string(limit);
      EXPECT_TRUE(fit.error.empty()) << what;
      // A bisection of 1..89 takes 7 after the first; interpolation mostly fewer.
      EXPECT_LE(fit.encodes, 10) << what;
      if (limit < bottom) {
        EXPECT_FALSE(fit.fitted) << what;
        EXPECT_EQ(fit.smallest, bottom) << what;
        continue;
      }
      ASSERT_TRUE(fit.fitted) << what;
      EXPECT_LE(static_cast<int64_t>(fit.bytes.size()), limit) << what;
      if (fit.quality < 90) {
        std::vector<uint8_t> above;
        image.props.jpeg_quality = static_cast<uint8_t>(fit.quality + 1);
        ASSERT_TRUE(EncodeToMemory(image, format, &above, nullptr));
        EXPECT_GT(static_cast<int64_t>(above.size()), limit) << what << " at quality " << fit.quality;
      }
      if (limit > top) {
        EXPECT_EQ(fit.encodes, 1) << what;
      }
    }
  }
}

TEST(MaxBytes, BatchCopiesFitFailOrShrinkAndOtherFormatsAreNoted) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  CRasterImage photo;
  Noise(photo, 400, 300);
  ASSERT_TRUE(photo.SaveFile(dir.str("in/noise.jpg").c_str(), FORMAT_JPG));
  ASSERT_TRUE(photo.SaveFile(dir.str("in/noise.png").c_str(), FORMAT_PNG));
  struct Case {
    const char* what;
    int64_t limit;
    bool shrink;
    bool written;          // the JPEG copy
    const char* reason;    // part of its failure
    const char* note;      // part of one of its notes
  };
  const Case cases[] = {
      {"fits at some quality", 12 * 1024, false, true, "", ""},
      {"cannot fit", 600, false, false, "does not fit in 600 bytes: the smallest file reached is ", ""},
      {"fits when smaller", 2000, true, true, "", "% smaller ("},
      {"cannot fit even at a tenth", 200, true, false, "(quality 1, 10 % of its size)", ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.path() / "out");
    jobtest::RecordingOwner owner;
    JobSettings settings = jobtest::Settings(dir, &owner);
    settings.thumbDir.clear();
    settings.percent = 100;
    settings.fitWidth = settings.fitHeight = 400;
    settings.maxBytes = c.limit;
    settings.maxBytesShrink = c.shrink;
    ResizeJob(&settings);
    const PhotoOutcome* jpeg = owner.Find("noise.jpg");
    const PhotoOutcome* png = owner.Find("noise.png");
    ASSERT_NE(jpeg, nullptr);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(jpeg->copied, c.written) << c.what;
    EXPECT_EQ(fs::exists(dir.path() / "out" / "noise.jpg"), c.written) << c.what;
    if (c.written) {
      EXPECT_LE(static_cast<int64_t>(fs::file_size(dir.path() / "out" / "noise.jpg")), c.limit) << c.what;
      EXPECT_EQ(jpeg->error, "") << c.what;
    } else {
      EXPECT_NE(jpeg->error.find(c.reason), std::string::npos) << c.what << ": " << jpeg->error;
    }
    bool noted = *c.note == '\0';
    for (const std::string& note : jpeg->task.notes) noted = noted || note.find(c.note) != std::string::npos;
    EXPECT_TRUE(noted) << c.what;
    EXPECT_EQ(jpeg->fitted_copies, 1) << c.what;
    EXPECT_GE(jpeg->fit_encodes, 1) << c.what;
    // A PNG copy has no quality to lower: written whole, with a note.
    EXPECT_TRUE(png->copied) << c.what;
    EXPECT_EQ(png->fitted_copies, 0);
    ASSERT_EQ(png->task.notes.size(), 1u) << c.what;
    EXPECT_EQ(png->task.notes[0], "--max-bytes does not reach a PNG copy: written without a limit");
  }
}

TEST(MaxBytes, ValidationRefusesALimitThatCannotApply) {
  BatchSettings s;
  s.inputDir = "/nonexistent/in";
  s.outputDir = "/nonexistent/out";
  s.maxBytesShrink = true;
  EXPECT_STREQ(ValidateJobSettings(s), kMessageMaxBytesShrink);
  s.maxBytes = 1000;
  EXPECT_EQ(ValidateJobSettings(s), nullptr);
  for (const int32_t format : {FORMAT_PNG, FORMAT_BMP, FORMAT_TIF, FORMAT_TGA}) {
    s.outputFormat = format;
    EXPECT_STREQ(ValidateJobSettings(s), kMessageMaxBytesFormat) << FormatName(format);
  }
  s.outputFormat = FORMAT_WEBP;
  EXPECT_EQ(ValidateJobSettings(s), nullptr);
  s.lossless = true;
  EXPECT_STREQ(ValidateJobSettings(s), kMessageMaxBytesFormat);
  s.maxBytes = -1;
  EXPECT_STREQ(ValidateJobSettings(s), kMessageMaxBytes);
}

}  // namespace

namespace {

// A photo-like picture: smooth shading, edges and a little grain, so that its size moves
// with quality the way a camera photo's does (noise alone is flatter than any photo).
void PhotoLike(CRasterImage& image, int32_t width, int32_t height) {
  ASSERT_NE(image.Allocate(width, height, 24, FORMAT_BMP), nullptr);
  std::mt19937 random(11);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int32_t x = 0; x < width; ++x) {
      const bool disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < height * height / 9;
      const int shade = disc ? 200 - y / 2 : 40 + (x * 150) / width;
      const int grain = static_cast<int>(random() % 13) - 6;
      for (int c = 0; c < 3; ++c) {
        const int stripe = ((x / 7 + y / 5 + c) % 4 == 0) && !disc ? 25 : 0;
        row[x * 3 + c] = static_cast<uint8_t>(std::clamp(shade + stripe + grain + c * 12, 0, 255));
      }
    }
  }
}

}  // namespace

// The quality found is the one an exhaustive scan finds (the highest from 1 to 90 whose
// copy fits), over a table of limits between quality 1's size and quality 90's, in JPEG
// and WebP: the model's guesses only save encodes, never change the answer.
TEST(MaxBytes, TheQualityFoundIsTheOneAnExhaustiveScanFinds) {
  CRasterImage image;
  PhotoLike(image, 192, 128);
  for (const int32_t format : {FORMAT_JPG, FORMAT_WEBP}) {
    std::vector<int64_t> size(91, 0);
    for (int q = 1; q <= 90; ++q) {
      std::vector<uint8_t> bytes;
      image.props.jpeg_quality = static_cast<uint8_t>(q);
      ASSERT_TRUE(EncodeToMemory(image, format, &bytes, nullptr));
      size[q] = static_cast<int64_t>(bytes.size());
    }
    for (int step = 0; step <= 24; ++step) {
      const int64_t limit = size[1] - 1 + (size[90] + 1 - size[1] + 1) * step / 24;
      int expected = 0;
      for (int q = 1; q <= 90; ++q) {
        if (size[q] <= limit) expected = q;
      }
      const FitResult fit = FitQuality(image, format, 90, limit);
      const std::string what = std::string(FormatName(format)) + " limit " + std::to_string(limit);
      EXPECT_EQ(fit.fitted ? fit.quality : 0, expected) << what;
      if (fit.fitted) {
        EXPECT_EQ(static_cast<int64_t>(fit.bytes.size()), size[expected]) << what;
      }
    }
  }
}
