// Turning upright by the eight EXIF/TIFF orientations, against the tag's own
// definition: where the stored rows and columns go when the picture is shown.
#include "image/orientation.h"

#include <gtest/gtest.h>

#include "image/raster_image.h"
#include "image_test_support.h"

namespace {

TEST(Orientation, EveryValueAgainstTheTagsDefinition) {
  const int32_t w = 5, h = 3;
  const auto stored = imagetest::RandomImage(w, h, 24, 11, true);
  ASSERT_NE(stored, nullptr);
  // Seen upright, pixel (x, y) counted from the top-left is stored pixel S(x, y) (also
  // from the top-left) as follows.
  struct Case {
    int orientation;
    bool swaps;
    int32_t (*sx)(int32_t x, int32_t y);
    int32_t (*sy)(int32_t x, int32_t y);
  };
  const Case cases[] = {
      {1, false, [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return y; }},
      {2, false, [](int32_t x, int32_t) { return w - 1 - x; }, [](int32_t, int32_t y) { return y; }},
      {3, false, [](int32_t x, int32_t) { return w - 1 - x; }, [](int32_t, int32_t y) { return h - 1 - y; }},
      {4, false, [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return h - 1 - y; }},
      {5, true, [](int32_t, int32_t y) { return y; }, [](int32_t x, int32_t) { return x; }},
      {6, true, [](int32_t, int32_t y) { return y; }, [](int32_t x, int32_t) { return h - 1 - x; }},
      {7, true, [](int32_t, int32_t y) { return w - 1 - y; }, [](int32_t x, int32_t) { return h - 1 - x; }},
      {8, true, [](int32_t, int32_t y) { return w - 1 - y; }, [](int32_t x, int32_t) { return x; }},
      {0, false, [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return y; }},  // not a value: kept
      {9, false, [](int32_t x, int32_t) { return x; }, [](int32_t, int32_t y) { return y; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    EXPECT_EQ(OrientationSwapsSides(c.orientation), c.swaps);
    CRasterImage upright(*stored, true, false, true);
    ASSERT_TRUE(TurnUpright(upright, c.orientation));
    const int32_t uw = c.swaps ? h : w, uh = c.swaps ? w : h;
    ASSERT_EQ(upright.GetWidth(), uw);
    ASSERT_EQ(upright.GetHeight(), uh);
    for (int32_t y = 0; y < uh; ++y) {
      for (int32_t x = 0; x < uw; ++x) {
        // The accessors count rows from the bottom.
        const int32_t sx = c.sx(x, y), sy = h - 1 - c.sy(x, y);
        const RGBQUAD got = upright.PixelColorAt(x, uh - 1 - y), want = stored->PixelColorAt(sx, sy);
        EXPECT_EQ(got.rgbBlue, want.rgbBlue);
        EXPECT_EQ(got.rgbGreen, want.rgbGreen);
        EXPECT_EQ(got.rgbRed, want.rgbRed);
        EXPECT_EQ(upright.AlphaAt(x, uh - 1 - y), stored->AlphaAt(sx, sy));
      }
    }
  }
  CRasterImage empty;
  EXPECT_FALSE(TurnUpright(empty, 6));
}

}  // namespace
