// ScaleToBilinear: ScaleTo's bilinear interpolation at any sizes, reductions of 24-bit
// pictures included, where ScaleTo itself keeps averaging areas.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "image/raster_image.h"
#include "image_test_support.h"
#include "resample_reference.h"

namespace {

using imagetest::RandomImage;
using imagetest::ReferenceMethod;
using imagetest::ReferenceScale;
using imagetest::ReferenceScaleBy;
using imagetest::SamePicture;

// 3 x 3 pixels, blue b and green 255 - b, red 0:
//   b = 10 21 30 / 40 51 60 / 71 80 90 (rows 0, 1, 2).
std::unique_ptr<CRasterImage> ThreeByThree() {
  const uint8_t blue[3][3] = {{10, 21, 30}, {40, 51, 60}, {71, 80, 90}};
  auto image = std::make_unique<CRasterImage>(FORMAT_BMP);
  image->Allocate(3, 3, 24, FORMAT_BMP);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 3; ++x) {
      image->PutPixelColor(x, y, RGBQUAD{blue[y][x], static_cast<uint8_t>(255 - blue[y][x]), 0, 0});
    }
  }
  return image;
}

// To 2 x 2 the scale is 1.5 both ways: output 1 samples source 1.5, between pixels 1
// and 2 with weights 0.5 and 0.5 (all sums below are exact in single precision).
//   (1, 0): 21 * 0.5 + 30 * 0.5 = 25.5 -> 25; green 234 * 0.5 + 225 * 0.5 = 229.5 -> 229
//   (0, 1): 40 * 0.5 + 71 * 0.5 = 55.5 -> 55; green 215 * 0.5 + 184 * 0.5 = 199.5 -> 199
//   (1, 1): left 51 * 0.5 + 80 * 0.5 = 65.5, right 60 * 0.5 + 90 * 0.5 = 75,
//           65.5 * 0.5 + 75 * 0.5 = 70.25 -> 70; green left 189.5, right 180 -> 184.75 -> 184
TEST(ScaleToBilinear, InterpolatesAReductionThatScaleToAverages) {
  auto image = ThreeByThree();
  ASSERT_TRUE(image->ScaleToBilinear(2, 2));
  const uint8_t blue[2][2] = {{10, 25}, {55, 70}};
  const uint8_t green[2][2] = {{245, 229}, {199, 184}};
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 2; ++x) {
      const RGBQUAD p = image->PixelColorAt(x, y);
      EXPECT_EQ(p.rgbBlue, blue[y][x]) << x << "," << y;
      EXPECT_EQ(p.rgbGreen, green[y][x]) << x << "," << y;
      EXPECT_EQ(p.rgbRed, 0) << x << "," << y;
    }
  }
  // ScaleTo keeps averaging areas (in thousandths, area 2250): box (0, 0) takes pixel
  // (0, 0) whole, (1, 0) and (0, 1) half, (1, 1) a quarter: 53250 / 2250 -> 23.
  auto averaged = ThreeByThree();
  ASSERT_TRUE(averaged->ScaleTo(2, 2, 0));
  const uint8_t area_blue[2][2] = {{23, 37}, {63, 76}};
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(averaged->PixelColorAt(x, y).rgbBlue, area_blue[y][x]) << x << "," << y;
  }
  EXPECT_TRUE(SamePicture(*averaged, *ReferenceScale(*ThreeByThree(), 2, 2, false)));
}

// Every depth, with and without alpha, shrinking, enlarging and mixed: the bytes of the
// pixel-by-pixel bilinear definition.
TEST(ScaleToBilinear, MatchesTheDefinitionAtEveryDepthAndSize) {
  struct Case {
    int32_t width, height, new_width, new_height;
  };
  const Case cases[] = {{1001, 751, 500, 375}, {640, 480, 213, 160}, {7, 5, 3, 2},   {100, 100, 1, 1},
                        {9, 6, 4, 6},          {3, 2, 7, 5},         {13, 11, 26, 5}, {301, 199, 150, 99}};
  uint32_t seed = 40;
  for (const Case& c : cases) {
    for (const int32_t bits : {1, 4, 8, 24}) {
      ++seed;
      auto image = RandomImage(c.width, c.height, bits, seed, seed % 2 == 0);
      ASSERT_TRUE(image);
      auto expected = ReferenceScaleBy(*image, c.new_width, c.new_height, ReferenceMethod::kBilinear);
      ASSERT_TRUE(image->ScaleToBilinear(c.new_width, c.new_height));
      EXPECT_TRUE(SamePicture(*image, *expected))
          << c.width << "x" << c.height << " -> " << c.new_width << "x" << c.new_height << " bits " << bits;
    }
  }
}

TEST(ScaleToBilinear, ReturnsAsScaleToDoes) {
  auto image = RandomImage(5, 4, 24, 3, true);
  const auto before = std::make_unique<CRasterImage>(*image, true, true, true);
  for (auto [w, h] : {std::pair{0, 4}, std::pair{5, 0}, std::pair{-3, 2}}) {
    EXPECT_FALSE(image->ScaleToBilinear(w, h));
    EXPECT_TRUE(SamePicture(*image, *before));
  }
  uint8_t* const dib = image->dib;
  EXPECT_TRUE(image->ScaleToBilinear(5, 4));
  EXPECT_EQ(image->dib, dib);
  EXPECT_TRUE(SamePicture(*image, *before));
  CRasterImage empty;
  EXPECT_FALSE(empty.ScaleToBilinear(3, 3));
}

// Cancel is honoured per row on a reduction too, where area averaging ignores it: the
// rows stop before the first, and the result still has the new size and alpha plane.
TEST(ScaleToBilinear, HonoursCancelOnAReduction) {
  auto image = RandomImage(10, 10, 24, 9, true);
  auto expected = ReferenceScaleBy(*image, 5, 5, ReferenceMethod::kBilinear);
  image->props.cancel = 1;
  ASSERT_TRUE(image->ScaleToBilinear(5, 5));
  EXPECT_EQ(image->GetWidth(), 5);
  EXPECT_EQ(image->GetHeight(), 5);
  EXPECT_TRUE(image->HasAlpha());
  EXPECT_FALSE(SamePicture(*image, *expected));

  auto averaged = RandomImage(10, 10, 24, 9, true);
  averaged->props.cancel = 1;
  ASSERT_TRUE(averaged->ScaleTo(5, 5, 0));
  EXPECT_TRUE(SamePicture(*averaged, *ReferenceScale(*RandomImage(10, 10, 24, 9, true), 5, 5, false)));
}

}  // namespace
