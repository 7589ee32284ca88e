// Box averaging for previews against a per-pixel reference: each output pixel the
// rounded mean of the source pixels its box takes, at every depth it reads.
#include "image/box_average.h"

#include <gtest/gtest.h>

#include "image/raster_image.h"
#include "image_test_support.h"

namespace {

// Output column dx takes source columns ceil(dx * W / n) .. ceil((dx + 1) * W / n) - 1,
// rows likewise, both counted from the top-left.
int64_t BoxStart(int64_t d, int64_t length, int64_t n) { return (d * length + n - 1) / n; }

TEST(BoxAverage, MatchesThePerPixelMeanAtEveryDepth) {
  struct Case {
    int32_t bits, w, h, sw, sh;
  };
  const Case cases[] = {
      {24, 13, 7, 5, 3}, {24, 13, 7, 13, 7}, {24, 13, 7, 1, 1}, {24, 600, 2, 7, 1},
      {8, 9, 11, 4, 5},  {4, 10, 6, 3, 2},   {1, 17, 5, 6, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits " + std::to_string(c.w) + "x" + std::to_string(c.h) + " to " +
                 std::to_string(c.sw) + "x" + std::to_string(c.sh));
    const auto source = imagetest::RandomImage(c.w, c.h, c.bits, static_cast<uint32_t>(c.w * 31 + c.bits));
    ASSERT_NE(source, nullptr);
    CRasterImage out;
    ASSERT_TRUE(ShrinkByBoxAverage(*source, c.sw, c.sh, out));
    ASSERT_EQ(out.GetWidth(), c.sw);
    ASSERT_EQ(out.GetHeight(), c.sh);
    ASSERT_EQ(out.GetBitCount(), 24);
    for (int32_t dy = 0; dy < c.sh; ++dy) {
      for (int32_t dx = 0; dx < c.sw; ++dx) {
        uint64_t sum[3] = {}, count = 0;
        for (int64_t y = BoxStart(dy, c.h, c.sh); y < BoxStart(dy + 1, c.h, c.sh); ++y) {
          for (int64_t x = BoxStart(dx, c.w, c.sw); x < BoxStart(dx + 1, c.w, c.sw); ++x) {
            // PixelColorAt looks indexed pixels up in the palette; rows count from the bottom.
            const RGBQUAD q = source->PixelColorAt(static_cast<int32_t>(x), static_cast<int32_t>(c.h - 1 - y));
            sum[0] += q.rgbBlue;
            sum[1] += q.rgbGreen;
            sum[2] += q.rgbRed;
            ++count;
          }
        }
        const RGBQUAD got = out.PixelColorAt(dx, c.sh - 1 - dy);
        EXPECT_EQ(got.rgbBlue, (sum[0] + count / 2) / count) << dx << "," << dy;
        EXPECT_EQ(got.rgbGreen, (sum[1] + count / 2) / count) << dx << "," << dy;
        EXPECT_EQ(got.rgbRed, (sum[2] + count / 2) / count) << dx << "," << dy;
      }
    }
  }
}

TEST(BoxAverage, RefusesWhatItCannotShrinkAndLeavesTheResultAlone) {
  const auto source = imagetest::RandomImage(8, 6, 24, 3);
  CRasterImage out;
  ASSERT_TRUE(out.Allocate(2, 2, 8, FORMAT_BMP));
  for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{9, 6}, std::pair{8, 7}}) {
    EXPECT_FALSE(ShrinkByBoxAverage(*source, w, h, out)) << w << "x" << h;
  }
  CRasterImage empty;
  EXPECT_FALSE(ShrinkByBoxAverage(empty, 1, 1, out));
  EXPECT_EQ(out.GetWidth(), 2);
  EXPECT_EQ(out.GetBitCount(), 8);
}

}  // namespace
