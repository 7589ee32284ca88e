// ScaleTo: the row-wise resampler must give exactly the bytes of a plain pixel-by-pixel
// pass through the accessors (resample_reference.h) at every ratio, depth and palette;
// plus the edge cases of the operation itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "image/raster_image.h"
#include "image_test_support.h"
#include "resample_reference.h"

namespace {

using imagetest::RandomImage;
using imagetest::ReferenceReport;
using imagetest::ReferenceScale;
using imagetest::SamePicture;
using imagetest::SmoothImage;

struct ScaleCase {
  int32_t width, height, new_width, new_height;
};

// Ratios that end box edges inside source pixels (254/255 results), exactly on them,
// near 1, extreme shrinks that need wide accumulators, one-pixel results and sources,
// shrinking one direction only and enlargements.
const ScaleCase kCases[] = {
    {1001, 751, 500, 375}, {7, 5, 3, 2},     {3, 3, 2, 2},     {4, 4, 2, 2},     {640, 480, 213, 160},
    {100, 100, 99, 99},    {100, 100, 1, 1}, {37, 23, 36, 1},  {1000, 300, 3, 2}, {3000, 2, 2, 1},
    {9, 6, 4, 6},          {9, 6, 9, 4},     {3, 2, 7, 5},     {10, 10, 25, 13}, {1, 1, 5, 3},
    {5, 1, 2, 1},          {1, 5, 1, 2},     {13, 11, 26, 5},  {64, 48, 48, 36}, {301, 199, 150, 99},
    // Integer ratios in one or both directions (plain box sums).
    {12, 9, 4, 3},         {40, 40, 10, 10}, {40, 30, 20, 7},  {30, 40, 7, 20},  {8, 6, 4, 3},
    {200, 160, 2, 2},
};

class ScaleMatchesReference : public ::testing::TestWithParam<int32_t> {};

TEST_P(ScaleMatchesReference, EveryCaseAndMethod) {
  const int32_t bits = GetParam();
  uint32_t seed = 1;
  for (const ScaleCase& c : kCases) {
    for (int fast = 0; fast < 2; ++fast) {
      for (int smooth_content = 0; smooth_content < 2; ++smooth_content) {
        ++seed;
        auto image = smooth_content ? SmoothImage(c.width, c.height, bits, seed)
                                    : RandomImage(c.width, c.height, bits, seed, seed % 3 == 0);
        ASSERT_TRUE(image);
        image->props.transparent_index = bits < 24 ? 3 : -1;
        image->props.transparent_color = RGBQUAD{1, 2, 3, 4};
        ReferenceReport report;
        auto expected = ReferenceScale(*image, c.new_width, c.new_height, fast != 0, &report);
        ASSERT_FALSE(report.overran);
        ASSERT_TRUE(image->ScaleTo(c.new_width, c.new_height, fast));
        EXPECT_TRUE(SamePicture(*image, *expected))
            << c.width << "x" << c.height << " -> " << c.new_width << "x" << c.new_height << " bits " << bits
            << " fast " << fast << " smooth " << smooth_content;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, ScaleMatchesReference, ::testing::Values(1, 4, 8, 24));

// Random shapes: every ratio family in small pictures.
TEST(ScaleTo, RandomSizesMatchReference) {
  std::mt19937 rng(20260101);
  for (int round = 0; round < 300; ++round) {
    const int32_t bits = std::array<int32_t, 4>{1, 4, 8, 24}[rng() % 4];
    const int32_t w = 1 + static_cast<int32_t>(rng() % 40), h = 1 + static_cast<int32_t>(rng() % 40);
    const int32_t nw = 1 + static_cast<int32_t>(rng() % 50), nh = 1 + static_cast<int32_t>(rng() % 50);
    const int fast = static_cast<int>(rng() % 4 == 0);
    auto image = RandomImage(w, h, bits, rng(), rng() % 4 == 0);
    ReferenceReport report;
    auto expected = ReferenceScale(*image, nw, nh, fast != 0, &report);
    ASSERT_FALSE(report.overran);
    ASSERT_TRUE(image->ScaleTo(nw, nh, fast));
    ASSERT_TRUE(SamePicture(*image, *expected)) << w << "x" << h << " -> " << nw << "x" << nh << " bits " << bits
                                                << " fast " << fast;
  }
}

// The vector passes work on blocks of whole rows and work out a byte exactly where its
// box sum lies close to a step; rows long enough for many blocks, at the ratios a batch
// asks for, in noisy, smooth and flat white pictures (whose sums sit on the steps).
TEST(ScaleTo, PhotoRowsAtEveryRatioMatchReference) {
  const int32_t percents[] = {20, 25, 33, 40, 50, 60, 66, 75, 80, 90, 95, 99};
  uint32_t seed = 100;
  for (const int32_t percent : percents) {
    for (int content = 0; content < 3; ++content) {
      const int32_t width = 613 + 2 * percent, height = 37;
      auto image = content == 0 ? RandomImage(width, height, 24, ++seed) : SmoothImage(width, height, 24, ++seed);
      if (content == 2) {
        for (int32_t y = 0; y < height; ++y) std::memset(image->RowPtr(y), 255, 3 * static_cast<size_t>(width));
      }
      const int32_t nw = width * percent / 100, nh = std::max(1, height * (percent + 3) / 100);
      ReferenceReport report;
      auto expected = ReferenceScale(*image, nw, nh, false, &report);
      ASSERT_FALSE(report.overran);
      ASSERT_TRUE(image->ScaleTo(nw, nh, 0));
      EXPECT_TRUE(SamePicture(*image, *expected)) << width << "x" << height << " -> " << nw << "x" << nh
                                                  << " content " << content;
    }
  }
}

// Across and down at different ratios, as --fit and --width give: boxes narrow across
// and several rows tall (the per-row tap pass with inside rows), wide across and short
// down, and rows too short for a 16-byte window.
TEST(ScaleTo, UnevenRatiosMatchReference) {
  const ScaleCase cases[] = {{1203, 97, 1100, 20}, {1203, 97, 700, 31}, {1203, 97, 350, 90},
                             {1203, 97, 1202, 96}, {5, 40, 4, 30},     {6, 40, 5, 13}};
  uint32_t seed = 500;
  for (const ScaleCase& c : cases) {
    for (const bool smooth : {false, true}) {
      auto image = smooth ? SmoothImage(c.width, c.height, 24, ++seed) : RandomImage(c.width, c.height, 24, ++seed);
      ReferenceReport report;
      auto expected = ReferenceScale(*image, c.new_width, c.new_height, false, &report);
      ASSERT_FALSE(report.overran);
      ASSERT_TRUE(image->ScaleTo(c.new_width, c.new_height, 0));
      EXPECT_TRUE(SamePicture(*image, *expected))
          << c.width << "x" << c.height << " -> " << c.new_width << "x" << c.new_height << " smooth " << smooth;
    }
  }
}

TEST(ScaleTo, WhiteShrinksToOnly254And255AndHalvingGivesExactly255) {
  for (const ScaleCase& c : {ScaleCase{1001, 751, 500, 375}, ScaleCase{7, 5, 3, 2}, ScaleCase{640, 480, 427, 320}}) {
    CRasterImage image;
    ASSERT_TRUE(image.Allocate(c.width, c.height, 24, FORMAT_BMP));
    std::memset(image.props.pixels, 255, static_cast<size_t>(image.props.row_bytes) * c.height);
    ASSERT_TRUE(image.ScaleTo(c.new_width, c.new_height, 0));
    bool saw_254 = false;
    for (int32_t y = 0; y < c.new_height; ++y) {
      for (int32_t x = 0; x < 3 * c.new_width; ++x) {
        const uint8_t v = image.RowPtr(y)[x];
        ASSERT_TRUE(v == 255 || v == 254) << int(v);
        saw_254 |= v == 254;
      }
    }
    EXPECT_TRUE(saw_254) << c.width << "x" << c.height;
  }
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(640, 480, 24, FORMAT_BMP));
  std::memset(image.props.pixels, 255, static_cast<size_t>(image.props.row_bytes) * 480);
  ASSERT_TRUE(image.ScaleTo(320, 240, 0));
  for (int32_t y = 0; y < 240; ++y)
    for (int32_t x = 0; x < 960; ++x) ASSERT_EQ(image.RowPtr(y)[x], 255);
}

TEST(ScaleTo, HalvingAveragesTwoByTwoBlocks) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(2, 2, 24, FORMAT_BMP));
  const uint8_t values[4] = {10, 20, 30, 40};
  for (int i = 0; i < 4; ++i) image.PutPixelColor(i % 2, i / 2, RGBQUAD{values[i], 0, 200, 0});
  ASSERT_TRUE(image.ScaleTo(1, 1, 0));
  const RGBQUAD p = image.PixelColorAt(0, 0);
  EXPECT_EQ(p.rgbBlue, 25);
  EXPECT_EQ(p.rgbGreen, 0);
  EXPECT_EQ(p.rgbRed, 200);
}

TEST(ScaleTo, FastHalvingTakesEvenPixels) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(4, 4, 24, FORMAT_BMP));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) image.PutPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(10 * x + y), 0, 0, 0});
  ASSERT_TRUE(image.ScaleTo(2, 2, 1));
  EXPECT_EQ(image.PixelColorAt(0, 0).rgbBlue, 0);
  EXPECT_EQ(image.PixelColorAt(1, 0).rgbBlue, 20);
  EXPECT_EQ(image.PixelColorAt(0, 1).rgbBlue, 2);
  EXPECT_EQ(image.PixelColorAt(1, 1).rgbBlue, 22);
}

TEST(ScaleTo, BilinearUsesLastColumnAndRowBeyondTheEdge) {
  // Shrinking only the width goes bilinear; sampling 1.5 -> x0 = 1, x1 = min(2, 1).
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(3, 1, 24, FORMAT_BMP));
  image.PutPixelColor(0, 0, RGBQUAD{0, 0, 0, 0});
  image.PutPixelColor(1, 0, RGBQUAD{100, 0, 0, 0});
  image.PutPixelColor(2, 0, RGBQUAD{200, 0, 0, 0});
  ASSERT_TRUE(image.ScaleTo(2, 1, 0));
  EXPECT_EQ(image.PixelColorAt(0, 0).rgbBlue, 0);
  EXPECT_EQ(image.PixelColorAt(1, 0).rgbBlue, 150);  // 100 * 0.5 + 200 * 0.5
  // Enlarging: the last output pixels blend the last column with itself.
  CRasterImage wide;
  ASSERT_TRUE(wide.Allocate(2, 2, 24, FORMAT_BMP));
  for (int32_t y = 0; y < 2; ++y) {
    wide.PutPixelColor(0, y, RGBQUAD{0, 0, 0, 0});
    wide.PutPixelColor(1, y, RGBQUAD{90, 0, 0, 0});
  }
  ASSERT_TRUE(wide.ScaleTo(4, 4, 0));
  EXPECT_EQ(wide.PixelColorAt(1, 0).rgbBlue, 45);
  EXPECT_EQ(wide.PixelColorAt(2, 3).rgbBlue, 90);
  EXPECT_EQ(wide.PixelColorAt(3, 3).rgbBlue, 90);
}

TEST(ScaleTo, ZeroOrNegativeSizeFailsAndChangesNothing) {
  auto image = RandomImage(5, 4, 24, 3);
  const auto before = std::make_unique<CRasterImage>(*image, true, true, true);
  for (auto [w, h] : {std::pair{0, 4}, std::pair{5, 0}, std::pair{0, 0}, std::pair{-3, 2}, std::pair{2, -1}}) {
    EXPECT_FALSE(image->ScaleTo(w, h, 0));
    EXPECT_FALSE(image->ScaleTo(w, h, 1));
    EXPECT_TRUE(SamePicture(*image, *before));
  }
  CRasterImage empty;
  EXPECT_FALSE(empty.ScaleTo(3, 3, 0));
  EXPECT_FALSE(empty.HasDib());
}

TEST(ScaleTo, CurrentSizeKeepsEverything) {
  auto image = RandomImage(6, 5, 8, 4, true);
  image->SetDpiX(300);
  image->props.jpeg_quality = 33;
  uint8_t* const dib = image->dib;
  const auto before = std::make_unique<CRasterImage>(*image, true, true, true);
  EXPECT_TRUE(image->ScaleTo(6, 5, 0));
  EXPECT_EQ(image->dib, dib);
  EXPECT_TRUE(SamePicture(*image, *before));
  EXPECT_EQ(image->header.biXPelsPerMeter, 11811);
  EXPECT_EQ(image->props.jpeg_quality, 33);
}

TEST(ScaleTo, KeepsPropsButResetsPelsPerMeter) {
  auto image = RandomImage(20, 10, 24, 5);
  image->SetDpiX(300);
  image->SetDpiY(96);
  image->props.jpeg_quality = 40;
  image->props.format = FORMAT_JPG;
  for (int fast = 0; fast < 2; ++fast) {
    for (auto [w, h] : {std::pair{10, 5}, std::pair{30, 15}}) {
      auto copy = std::make_unique<CRasterImage>(*image, true, false, false);
      ASSERT_TRUE(copy->ScaleTo(w, h, fast));
      EXPECT_EQ(copy->props.dpi_x, 300);
      EXPECT_EQ(copy->props.dpi_y, 96);
      EXPECT_EQ(copy->props.jpeg_quality, 40);
      EXPECT_EQ(copy->props.format, FORMAT_JPG);
      EXPECT_EQ(copy->header.biXPelsPerMeter, 2835);
      EXPECT_EQ(copy->header.biYPelsPerMeter, 2835);
      EXPECT_EQ(copy->props.row_bytes, static_cast<int32_t>(DibRowBytes(w, 24)));
      EXPECT_EQ(copy->props.pixels, copy->FindPixelData());
    }
  }
}

TEST(ScaleTo, IndexedKeepsDepthAndPaletteAndTakesNearestEntry) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(2, 1, 8, FORMAT_BMP));
  image.SetPaletteEntry(0, 0, 0, 0, 0);
  image.SetPaletteEntry(1, 200, 200, 200, 0);
  image.SetPaletteEntry(2, 90, 90, 90, 0);  // nearest to the blend of 0 and 200 at 1/2
  for (int k = 3; k < 256; ++k) image.SetPaletteEntry(k, 255, 0, 0, 0);
  image.PutPixelIndex(0, 0, 0);
  image.PutPixelIndex(1, 0, 1);
  ASSERT_TRUE(image.ScaleTo(4, 1, 0));
  EXPECT_EQ(image.GetBitCount(), 8);
  EXPECT_EQ(image.header.biClrUsed, 256u);
  EXPECT_EQ(image.PaletteQuad(2).rgbRed, 90);
  EXPECT_EQ(image.PixelIndexAt(0, 0), 0);
  EXPECT_EQ(image.PixelIndexAt(1, 0), 2);  // 0 * 0.5 + 200 * 0.5 = 100 -> entry 2
  EXPECT_EQ(image.PixelIndexAt(2, 0), 1);
  EXPECT_EQ(image.PixelIndexAt(3, 0), 1);
}

TEST(ScaleTo, FastIndexedTakesLowestIndexOfADuplicatedColour) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(2, 2, 4, FORMAT_BMP));
  image.SetPaletteEntry(3, 10, 20, 30, 0);
  image.SetPaletteEntry(9, 10, 20, 30, 0);
  image.SetPaletteEntry(5, 1, 1, 1, 0);
  for (int32_t y = 0; y < 2; ++y) {
    image.PutPixelIndex(0, y, 9);
    image.PutPixelIndex(1, y, 5);
  }
  ASSERT_TRUE(image.ScaleTo(4, 4, 1));
  EXPECT_EQ(image.PixelIndexAt(0, 0), 3);
  EXPECT_EQ(image.PixelIndexAt(3, 3), 5);
}

TEST(ScaleTo, AlphaFollowsByNearestNeighbourUnderEveryMethod) {
  for (int32_t bits : {8, 24}) {
    for (int fast = 0; fast < 2; ++fast) {
      for (auto [w, h] : {std::pair{4, 3}, std::pair{16, 12}, std::pair{8, 12}}) {
        auto image = RandomImage(8, 6, bits, 77, true);
        auto source = std::make_unique<CRasterImage>(*image, true, false, true);
        ASSERT_TRUE(image->ScaleTo(w, h, fast));
        ASSERT_TRUE(image->HasAlpha());
        if (bits == 24) {
          EXPECT_EQ(image->props.pixel_type, 4);
        }
        const float xs = 8.0f / w, ys = 6.0f / h;
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(image->AlphaAt(x, y), source->AlphaAt(static_cast<int32_t>(x * xs), static_cast<int32_t>(y * ys)));
      }
    }
  }
}

TEST(ScaleTo, ProgressAndCancelPerRow) {
  // Cancel set before the call: the fast and bilinear methods stop before the first
  // row, but the result still has the new size (and its alpha plane).
  for (int fast = 0; fast < 2; ++fast) {
    auto image = RandomImage(10, 10, 24, 8, true);
    image->props.cancel = 1;
    ASSERT_TRUE(image->ScaleTo(20, 20, fast));
    EXPECT_EQ(image->GetWidth(), 20);
    EXPECT_TRUE(image->HasAlpha());
  }
  // Area averaging ignores cancel.
  auto image = RandomImage(10, 10, 24, 9);
  auto expected = ReferenceScale(*image, 5, 5, false);
  image->props.cancel = 1;
  ASSERT_TRUE(image->ScaleTo(5, 5, 0));
  EXPECT_TRUE(SamePicture(*image, *expected));
}

TEST(ScaleTo, TwoThreadsScaleTheirOwnImagesAtOnce) {
  auto a = RandomImage(900, 700, 24, 11);
  auto b = RandomImage(700, 500, 8, 12);
  auto expected_a = std::make_unique<CRasterImage>(*a, true, false, false);
  auto expected_b = std::make_unique<CRasterImage>(*b, true, false, false);
  ASSERT_TRUE(expected_a->ScaleTo(450, 333, 0));
  ASSERT_TRUE(expected_b->ScaleTo(1000, 650, 0));
  bool ok_a = false, ok_b = false;
  std::thread ta([&] { ok_a = a->ScaleTo(450, 333, 0); });
  std::thread tb([&] { ok_b = b->ScaleTo(1000, 650, 0); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ok_a);
  ASSERT_TRUE(ok_b);
  EXPECT_TRUE(SamePicture(*a, *expected_a));
  EXPECT_TRUE(SamePicture(*b, *expected_b));
}

// Wide and tall pictures whose float box edges drift: the pixel-by-pixel pass would end
// one crossing short (leaving the last output pixel or row unwritten) or one crossing
// beyond the last output pixel (writing past its accumulators and the output row or
// picture). The row-wise resampler keeps inside the buffers, agrees with every byte the
// pixel-by-pixel pass writes, and repeats the last written pixel or row into the rest.
TEST(ScaleTo, DriftingBoxEdgesStayInsideAndFillEveryPixel) {
  const ScaleCase cases[] = {
      {8481, 2, 8401, 1},  // one crossing short across
      {8195, 2, 8193, 1},  // one crossing beyond across
      {2, 8481, 1, 8401},  // one short down
      {2, 8195, 1, 8193},  // one beyond down
  };
  for (const ScaleCase& c : cases) {
    auto image = SmoothImage(c.width, c.height, 24, 13);
    ReferenceReport report;
    auto reference = ReferenceScale(*image, c.new_width, c.new_height, false, &report);
    ASSERT_TRUE(image->ScaleTo(c.new_width, c.new_height, 0));
    bool any_unwritten = false;
    for (int32_t y = 0; y < c.new_height; ++y) {
      for (int32_t x = 0; x < c.new_width; ++x) {
        const RGBQUAD got = image->PixelColorAt(x, y);
        if (report.written[static_cast<size_t>(y) * c.new_width + x]) {
          const RGBQUAD want = reference->PixelColorAt(x, y);
          ASSERT_TRUE(got.rgbBlue == want.rgbBlue && got.rgbGreen == want.rgbGreen && got.rgbRed == want.rgbRed)
              << "(" << x << "," << y << ")";
        } else {
          any_unwritten = true;
          const RGBQUAD prev = x > 0 ? image->PixelColorAt(x - 1, y) : image->PixelColorAt(x, y - 1);
          ASSERT_TRUE(got.rgbBlue == prev.rgbBlue && got.rgbGreen == prev.rgbGreen && got.rgbRed == prev.rgbRed);
        }
      }
    }
    EXPECT_TRUE(report.overran || any_unwritten) << c.width << "x" << c.height << " is no drift case";
  }
}

TEST(ScaleTo, ExtremeShrinkAveragesWithoutWrapping) {
  // 300 x 300 source pixels per output pixel: 32-bit sums of thousandths would wrap.
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(1200, 900, 24, FORMAT_BMP));
  for (int32_t y = 0; y < 900; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int32_t x = 0; x < 1200; ++x) {
      row[3 * x] = 200;
      row[3 * x + 1] = 100;
      row[3 * x + 2] = static_cast<uint8_t>(x < 600 ? 0 : 250);
    }
  }
  ASSERT_TRUE(image.ScaleTo(4, 3, 0));
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const RGBQUAD p = image.PixelColorAt(x, y);
      EXPECT_GE(p.rgbBlue, 199);
      EXPECT_LE(p.rgbBlue, 200);
      EXPECT_GE(p.rgbGreen, 99);
      EXPECT_LE(p.rgbGreen, 100);
      EXPECT_GE(p.rgbRed, x < 2 ? 0 : 249);
      EXPECT_LE(p.rgbRed, x < 2 ? 0 : 250);
    }
  }
}

TEST(ScaleTo, RefusedTemporaryLeavesImageUnchanged) {
  // A result above the pixel limit cannot be allocated.
  auto image = RandomImage(4, 4, 24, 14);
  const auto before = std::make_unique<CRasterImage>(*image, true, false, false);
  EXPECT_FALSE(image->ScaleTo(1 << 15, 1 << 14, 0));
  EXPECT_TRUE(SamePicture(*image, *before));
}

}  // namespace
