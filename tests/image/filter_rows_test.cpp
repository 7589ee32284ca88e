// CFilterRowScaler against ScaleWithFilter: fed a 24-bit picture's rows top first, it
// must hand out the whole scaling's rows, top first, byte for byte, for the convolution
// filters and bilinear at the batch's usual ratios, steep and odd ratios, enlargements
// and sides left as they are, under every vector form the processor has (capped through
// LimitVectorUnits in one run).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/convolve.h"
#include "image/cpu_features.h"
#include "image/filter_rows.h"
#include "image/raster_image.h"
#include "image_test_support.h"

namespace {

using cpu_features::VectorUnits;

struct SizeCase {
  int32_t width, height, out_width, out_height;
};

// Streams `source` through a scaler and counts the rows that differ from `whole`.
void ExpectWholeRows(const CRasterImage& source, const CRasterImage& whole, ResizeFilter filter) {
  CFilterRowScaler scaler;
  ASSERT_TRUE(scaler.Init(source.GetWidth(), source.GetHeight(), whole.GetWidth(), whole.GetHeight(), filter));
  int32_t next = whole.GetHeight() - 1;  // DIB row of the next output row
  int32_t differing = 0;
  const size_t bytes = 3 * static_cast<size_t>(whole.GetWidth());
  // Each row from a buffer of its own length, so a read past it shows under the sanitizers.
  std::vector<uint8_t> row(3 * static_cast<size_t>(source.GetWidth()));
  for (int32_t y = source.GetHeight() - 1; y >= 0; --y) {
    std::memcpy(row.data(), source.RowPtr(y), row.size());
    scaler.Push(row.data(), [&](const uint8_t* out) {
      ASSERT_GE(next, 0);
      if (std::memcmp(out, whole.RowPtr(next), bytes) != 0) ++differing;
      --next;
    });
  }
  EXPECT_EQ(next, -1) << "rows handed out";
  EXPECT_EQ(scaler.RowsOut(), whole.GetHeight());
  EXPECT_EQ(differing, 0);
}

TEST(FilterRowScaler, GivesTheWholeScalingsRowsUnderEveryVectorForm) {
  const SizeCase sizes[] = {
      // 25, 33, 50, 66, 75 and 90 % of a photo-like shape with odd sides.
      {403, 301, 100, 75}, {403, 301, 133, 99},  {403, 301, 201, 150}, {403, 301, 265, 198},
      {403, 301, 302, 225}, {403, 301, 362, 270},
      // Steep (a block spans many rows), one side kept, enlargements, thin pictures.
      {640, 480, 40, 30},  {257, 300, 257, 37},  {130, 97, 200, 150},  {2000, 3, 1, 2},
      {5, 400, 131, 3},    {300, 7, 90, 2},      {70, 300, 69, 299}};
  const ResizeFilter filters[] = {ResizeFilter::kLanczos3, ResizeFilter::kMitchell, ResizeFilter::kCatmullRom,
                                  ResizeFilter::kBilinear};
  const VectorUnits forms[] = {VectorUnits::kPortable, VectorUnits::kAvx2, VectorUnits::kAvx512};
  uint32_t seed = 5;
  for (const SizeCase& c : sizes) {
    // Smooth pictures and noise, where the kernels' lobes overshoot both ways and clamp.
    ++seed;
    const auto picture = seed % 2 ? imagetest::RandomImage(c.width, c.height, 24, seed)
                                  : imagetest::SmoothImage(c.width, c.height, 24, seed);
    ASSERT_TRUE(picture);
    const CRasterImage& source = *picture;
    for (const ResizeFilter filter : filters) {
      for (const VectorUnits form : forms) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.out_width) + "x" + std::to_string(c.out_height) + " by " + FilterName(filter) +
                     ", vector form " + std::to_string(static_cast<int>(form)));
        const VectorUnits before = cpu_features::LimitVectorUnits(form);
        CRasterImage whole;
        whole.CopyFrom(source, true, false, false);
        ASSERT_TRUE(ScaleWithFilter(whole, c.out_width, c.out_height, filter, false));
        ExpectWholeRows(source, whole, filter);
        cpu_features::LimitVectorUnits(before);
      }
    }
  }
}

TEST(FilterRowScaler, RefusesWhatItDoesNotScale) {
  CFilterRowScaler scaler;
  EXPECT_FALSE(scaler.Init(100, 80, 50, 40, ResizeFilter::kArea));
  EXPECT_FALSE(scaler.Init(100, 80, 50, 40, ResizeFilter::kNearest));
  EXPECT_FALSE(scaler.Init(100, 80, 100, 80, ResizeFilter::kLanczos3));
  EXPECT_FALSE(scaler.Init(100, 80, 0, 40, ResizeFilter::kBilinear));
  EXPECT_TRUE(scaler.Init(100, 80, 50, 40, ResizeFilter::kCatmullRom));
}

}  // namespace
