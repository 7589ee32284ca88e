// Quarter turns, flips and mirrors: pixel mappings at every depth against plain
// per-pixel expectations, the alpha plane along with the pixels, and the target form.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "image/raster_image.h"
#include "image_test_support.h"

namespace {

using imagetest::RandomImage;
using imagetest::SamePicture;

// Compares palette indices when the first image has a palette and blue, green and red otherwise,
// ignoring the fourth byte; the index test only means the same colour because every caller's two
// images share one palette.
bool SamePixel(const CRasterImage& a, int32_t ax, int32_t ay, const CRasterImage& b, int32_t bx, int32_t by) {
  if (a.header.biClrUsed) return a.PixelIndexAt(ax, ay) == b.PixelIndexAt(bx, by);
  const RGBQUAD p = a.PixelColorAt(ax, ay), q = b.PixelColorAt(bx, by);
  return p.rgbBlue == q.rgbBlue && p.rgbGreen == q.rgbGreen && p.rgbRed == q.rgbRed;
}

// With a null target each turn rewrites the image itself, which is why the copies, not the image,
// end up 1 wide and 2 tall.
TEST(Rotate, TwoByOne) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(2, 1, 24, FORMAT_BMP));
  const RGBQUAD a{10, 0, 0, 0}, b{20, 0, 0, 0};
  image.PutPixelColor(0, 0, a);
  image.PutPixelColor(1, 0, b);
  CRasterImage cw(image, true, false, false);
  ASSERT_TRUE(cw.RotateClockwise(nullptr));
  ASSERT_EQ(cw.GetWidth(), 1);
  ASSERT_EQ(cw.GetHeight(), 2);
  EXPECT_EQ(cw.PixelColorAt(0, 1).rgbBlue, 10);  // A on top (DIB row 1)
  EXPECT_EQ(cw.PixelColorAt(0, 0).rgbBlue, 20);
  CRasterImage ccw(image, true, false, false);
  ASSERT_TRUE(ccw.RotateCounterClockwise(nullptr));
  EXPECT_EQ(ccw.PixelColorAt(0, 1).rgbBlue, 20);  // B on top
  EXPECT_EQ(ccw.PixelColorAt(0, 0).rgbBlue, 10);
}

// Each transform runs on its own copy of one source, so the four results can be checked against
// the same pixels and then turned back.
TEST(Rotate, EveryDepthAgainstThePixelMapping) {
  for (int32_t bits : {1, 4, 8, 24}) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{3, 10}, std::pair{17, 9}}) {
      // The seed differs for each depth and shape, and the source is built with its last flag set
      // because every result is expected to carry an alpha plane.
      auto source = RandomImage(w, h, bits, static_cast<uint32_t>(bits * 100 + w), true);
      source->SetDpiX(300);
      CRasterImage cw(*source, true, false, true), ccw(*source, true, false, true), flip(*source, true, false, true),
          mirror(*source, true, false, true);
      ASSERT_TRUE(cw.RotateClockwise(nullptr));
      ASSERT_TRUE(ccw.RotateCounterClockwise(nullptr));
      ASSERT_TRUE(flip.FlipVertical());
      ASSERT_TRUE(mirror.MirrorHorizontal());
      for (CRasterImage* r : {&cw, &ccw, &flip, &mirror}) {
        EXPECT_EQ(r->GetBitCount(), bits);
        ASSERT_EQ(r->PaletteBytes(), source->PaletteBytes());
        if (bits < 24) {
          EXPECT_EQ(std::memcmp(r->PaletteData(), source->PaletteData(), source->PaletteBytes()), 0);
        }
        EXPECT_TRUE(r->HasAlpha());
        EXPECT_EQ(r->props.dpi_x, 300);
        // The header's pels per meter comes out as 2835 although the source was set to 300 dpi,
        // while props.dpi_x keeps 300.
        EXPECT_EQ(r->header.biXPelsPerMeter, 2835);
        // Row bytes must follow the new width: a 7 by 3 picture turned becomes 3 wide, with
        // different padding.
        EXPECT_EQ(r->props.row_bytes, static_cast<int32_t>(DibRowBytes(r->GetWidth(), bits)));
      }
      ASSERT_EQ(cw.GetWidth(), h);
      ASSERT_EQ(cw.GetHeight(), w);
      // For w = 7 and h = 3, new pixel (2, 0) of the clockwise result comes from old (6, 2), and
      // that of the counter-clockwise result from old (0, 0).
      for (int32_t i = 0; i < w; ++i) {
        for (int32_t j = 0; j < h; ++j) {
          // Clockwise: new (j, i) from old (w - 1 - i, j); counter-clockwise: new (j, i)
          // from old (i, h - 1 - j).
          ASSERT_TRUE(SamePixel(cw, j, i, *source, w - 1 - i, j)) << bits;
          ASSERT_EQ(cw.AlphaAt(j, i), source->AlphaAt(w - 1 - i, j));
          ASSERT_TRUE(SamePixel(ccw, j, i, *source, i, h - 1 - j)) << bits;
          ASSERT_EQ(ccw.AlphaAt(j, i), source->AlphaAt(i, h - 1 - j));
        }
      }
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          ASSERT_TRUE(SamePixel(flip, x, y, *source, x, h - 1 - y)) << bits;
          ASSERT_EQ(flip.AlphaAt(x, y), source->AlphaAt(x, h - 1 - y));
          ASSERT_TRUE(SamePixel(mirror, x, y, *source, w - 1 - x, y)) << bits;
          ASSERT_EQ(mirror.AlphaAt(x, y), source->AlphaAt(w - 1 - x, y));
        }
      }
      // Back again.
      ASSERT_TRUE(cw.RotateCounterClockwise(nullptr));
      // A counter-clockwise turn undoes the clockwise one, and flip and mirror each undo
      // themselves, so a second call must give the source back whole.
      EXPECT_TRUE(SamePicture(cw, *source));
      ASSERT_TRUE(flip.FlipVertical());
      EXPECT_TRUE(SamePicture(flip, *source));
      ASSERT_TRUE(mirror.MirrorHorizontal());
      EXPECT_TRUE(SamePicture(mirror, *source));
    }
  }
}

// At 4 bits a width of 3 leaves the row's last byte half used, so the mirror has to move single
// pixels instead of swapping bytes.
TEST(Rotate, MirrorFourBitWidthThree) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(3, 1, 4, FORMAT_BMP));
  for (int32_t x = 0; x < 3; ++x) image.PutPixelIndex(x, 0, static_cast<uint8_t>(x + 1));
  ASSERT_TRUE(image.MirrorHorizontal());
  EXPECT_EQ(image.PixelIndexAt(0, 0), 3);
  EXPECT_EQ(image.PixelIndexAt(1, 0), 2);
  EXPECT_EQ(image.PixelIndexAt(2, 0), 1);
}

TEST(Rotate, TargetGetsTheTurnAndSourceStays) {
  auto source = RandomImage(5, 3, 8, 42, true);
  const auto before = std::make_unique<CRasterImage>(*source, true, false, true);
  auto target = RandomImage(9, 9, 24, 43, true);
  // With a target given, the source keeps its pixels and the target's 9 by 9, 24-bit content is
  // replaced by a 3 by 5, 8-bit picture with alpha.
  ASSERT_TRUE(source->RotateClockwise(target.get()));
  EXPECT_TRUE(SamePicture(*source, *before));
  EXPECT_EQ(target->GetWidth(), 3);
  EXPECT_EQ(target->GetHeight(), 5);
  EXPECT_EQ(target->GetBitCount(), 8);
  EXPECT_TRUE(target->HasAlpha());
  ASSERT_TRUE(source->RotateCounterClockwise(target.get()));
  EXPECT_TRUE(SamePicture(*source, *before));
  // The target holds the counter-clockwise turn here, so turning it clockwise into itself must
  // give the source's picture again.
  ASSERT_TRUE(target->RotateClockwise(target.get()));  // the image itself as target
  EXPECT_TRUE(SamePicture(*target, *before));
}

// An image with no pixels fails every operation, and one without an alpha plane fails only the
// alpha-only ones; flipping it does not create a plane.
TEST(Rotate, NothingToTurn) {
  CRasterImage empty;
  EXPECT_FALSE(empty.FlipVertical());
  EXPECT_FALSE(empty.MirrorHorizontal());
  EXPECT_FALSE(empty.RotateClockwise(nullptr));
  EXPECT_FALSE(empty.RotateCounterClockwise(nullptr));
  EXPECT_FALSE(empty.FlipAlphaPlane());
  EXPECT_FALSE(empty.MirrorAlphaPlane());
  CRasterImage no_plane;
  ASSERT_TRUE(no_plane.Allocate(2, 2, 24, FORMAT_BMP));
  EXPECT_FALSE(no_plane.FlipAlphaPlane());
  EXPECT_FALSE(no_plane.MirrorAlphaPlane());
  EXPECT_TRUE(no_plane.FlipVertical());
  EXPECT_FALSE(no_plane.HasAlpha());
}

TEST(Rotate, AlphaPlaneOnItsOwn) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(3, 2, 24, FORMAT_BMP));
  image.CreateAlphaPlane();
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) image.SetAlphaAt(x, y, static_cast<uint8_t>(10 * y + x));
  // Alpha starts as 10 * y + x; the flip puts row 1's 10 at (0, 0) and row 0's 2 at (2, 1), and
  // the mirror then brings 12 to (0, 0) and 2 to (0, 1).
  ASSERT_TRUE(image.FlipAlphaPlane());
  EXPECT_EQ(image.AlphaAt(0, 0), 10);
  EXPECT_EQ(image.AlphaAt(2, 1), 2);
  ASSERT_TRUE(image.MirrorAlphaPlane());
  EXPECT_EQ(image.AlphaAt(0, 0), 12);
  EXPECT_EQ(image.AlphaAt(0, 1), 2);
}

}  // namespace
