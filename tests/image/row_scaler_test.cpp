// CAreaRowScaler against ScaleTo's area averaging: fed the rows top first, it must hand
// out ScaleTo's rows, top first, byte for byte, over sizes and ratios that cover integer
// ratios, split pixels on either side, edges that drift on long sides, and shrinks deep
// enough for wide sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/box_average.h"
#include "image/raster_image.h"
#include "image/row_scaler.h"

namespace {

void Fill(CRasterImage& picture, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  for (int32_t y = 0; y < picture.GetHeight(); ++y) {
    uint8_t* row = picture.RowPtr(y);
    for (int32_t x = 0; x < 3 * picture.GetWidth(); ++x) {
      state = state * 1664525u + 1013904223u;
      // Smooth with noise: neighbours differ a little, so truncations fall both ways.
      row[x] = static_cast<uint8_t>((x * 7 + y * 3 + (state >> 27)) & 0xFF);
    }
  }
}

// Feeds the source's rows top first and checks each row handed out against the whole
// picture's, top first.
template <typename Scaler>
void ExpectWholeRows(Scaler& scaler, const CRasterImage& source, const CRasterImage& whole) {
  int32_t next = whole.GetHeight() - 1;  // DIB row of the next output row
  int32_t differing = 0;
  const size_t bytes = 3 * static_cast<size_t>(whole.GetWidth());
  for (int32_t y = source.GetHeight() - 1; y >= 0; --y) {
    scaler.Push(source.RowPtr(y), [&](const uint8_t* row) {
      ASSERT_GE(next, 0);
      if (std::memcmp(row, whole.RowPtr(next), bytes) != 0) ++differing;
      --next;
    });
  }
  EXPECT_EQ(next, -1) << "rows handed out";
  EXPECT_EQ(differing, 0);
}

struct SizeCase {
  int32_t width, height, out_width, out_height;
};

void Compare(const SizeCase& c, uint32_t seed) {
  SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.out_width) +
               "x" + std::to_string(c.out_height));
  CRasterImage source;
  ASSERT_TRUE(source.Allocate(c.width, c.height, 24, FORMAT_BMP));
  Fill(source, seed);
  CRasterImage whole;
  whole.CopyFrom(source, true, false, false);
  ASSERT_TRUE(whole.ScaleTo(c.out_width, c.out_height, 0));

  CAreaRowScaler scaler;
  ASSERT_TRUE(scaler.Init(c.width, c.height, c.out_width, c.out_height));
  ExpectWholeRows(scaler, source, whole);
}

TEST(AreaRowScaler, RowsEqualScaleTo) {
  const std::vector<SizeCase> cases = {
      {400, 300, 200, 150},  {401, 301, 200, 150},  {400, 300, 100, 75},   {400, 300, 132, 99},
      {400, 300, 264, 198},  {400, 300, 300, 225},  {400, 300, 360, 270},  {97, 61, 31, 17},
      {1000, 3, 7, 2},       {3, 1000, 2, 7},       {333, 777, 332, 776},  {640, 480, 5, 4},
      {2000, 50, 19, 3},     {50, 2000, 3, 19},     {1001, 751, 500, 375}, {257, 129, 85, 43},
      // Shrinks beyond about 125 times on both sides, where the sums need 64 bits.
      {2000, 2000, 10, 9},   {3001, 1500, 11, 7},
  };
  uint32_t seed = 1;
  for (const SizeCase& c : cases) Compare(c, seed++);
}

TEST(AreaRowScaler, PercentagesOfAPhotoSize) {
  // The batch's percentages of a camera photo's size, in whole pixels as the batch
  // computes them.
  for (const int percent : {25, 33, 50, 66, 75, 90}) {
    const SizeCase c{1203, 803, 1203 * percent / 100, 803 * percent / 100};
    Compare(c, static_cast<uint32_t>(percent));
  }
}

TEST(AreaRowScaler, RefusesWhatIsNotAReduction) {
  CAreaRowScaler scaler;
  EXPECT_FALSE(scaler.Init(100, 100, 100, 50));
  EXPECT_FALSE(scaler.Init(100, 100, 50, 100));
  EXPECT_FALSE(scaler.Init(100, 100, 0, 50));
}

TEST(NearestRowScaler, RowsEqualScaleToFast) {
  const std::vector<SizeCase> cases = {{400, 300, 200, 150}, {401, 301, 133, 99}, {97, 61, 150, 90},
                                       {1000, 3, 7, 2},      {3, 1000, 2, 7},     {640, 480, 641, 479}};
  uint32_t seed = 3;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.out_width) +
                 "x" + std::to_string(c.out_height));
    CRasterImage source;
    ASSERT_TRUE(source.Allocate(c.width, c.height, 24, FORMAT_BMP));
    Fill(source, seed++);
    CRasterImage whole;
    whole.CopyFrom(source, true, false, false);
    ASSERT_TRUE(whole.ScaleTo(c.out_width, c.out_height, 1));
    CNearestRowScaler scaler;
    ASSERT_TRUE(scaler.Init(c.width, c.height, c.out_width, c.out_height));
    ExpectWholeRows(scaler, source, whole);
  }
}

TEST(BoxRowShrinker, RowsEqualShrinkByBoxAverage) {
  const std::vector<SizeCase> cases = {{400, 300, 100, 75}, {401, 299, 128, 95}, {97, 61, 97, 61},
                                       {1000, 3, 7, 2},     {30, 700, 2, 128},   {4000, 10, 128, 1}};
  uint32_t seed = 7;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CRasterImage source;
    ASSERT_TRUE(source.Allocate(c.width, c.height, 24, FORMAT_BMP));
    Fill(source, seed++);
    CRasterImage whole;
    ASSERT_TRUE(ShrinkByBoxAverage(source, c.out_width, c.out_height, whole));
    CBoxRowShrinker shrinker;
    ASSERT_TRUE(shrinker.Init(c.width, c.height, c.out_width, c.out_height));
    ExpectWholeRows(shrinker, source, whole);
  }
}

}  // namespace
