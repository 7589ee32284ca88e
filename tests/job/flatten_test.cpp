/*
 * Checks that FlattenOntoWhite removes transparency from a two-pixel red picture, whether the
 * picture has an alpha plane or a palette with a transparent index. The transparent pixel must
 * turn white and the opaque one must stay red, and the picture's resolution must survive the call.
 */
#include "job/flatten.h"

#include <gtest/gtest.h>

#include <array>

#include "image/raster_image.h"

namespace {

// A 2 x 1 picture: pixel 0 fully transparent red, pixel 1 opaque red.
void TransparentRed(CRasterImage& image, int kind) {
  // Both pixels get the same red, so only alpha value 0 can make pixel 0 come out white.
  if (kind == 24) {
    ASSERT_NE(image.Allocate(2, 1, 24, FORMAT_PNG), nullptr);
    for (int x = 0; x < 2; ++x) image.PutPixelColor(x, 0, RGBQUAD{0, 0, 255, 0});
    image.CreateAlphaPlane();
    image.SetAlphaAt(0, 0, 0);
    image.SetAlphaAt(1, 0, 255);
    return;
  }
  // Both palette entries hold the same colour, so only marking index 0 as transparent sets pixel 0
  // apart.
  ASSERT_NE(image.Allocate(2, 1, 8, FORMAT_GIF), nullptr);
  image.SetPaletteEntry(0, 255, 0, 0, 0);
  image.SetPaletteEntry(1, 255, 0, 0, 0);
  image.props.transparent_index = 0;
  image.PutPixelIndex(0, 0, 0);
  image.PutPixelIndex(1, 0, 1);
}

TEST(FlattenOntoWhite, TransparencyBecomesWhiteAndOpaquePixelsStay) {
  struct Case {
    const char* what;
    int kind;          // 24: alpha plane; 8: palette with a transparent index
    bool true_colour;  // the target takes true colour only (JPEG)
    int bits;          // depth afterwards
  };
  // Only palette pictures change depth: 8 bits stay 8 when a palette is allowed and become 24 for
  // a true-colour-only target.
  const Case cases[] = {
      {"alpha plane", 24, false, 24},
      {"alpha plane for JPEG", 24, true, 24},
      {"transparent index, palette kept", 8, false, 8},
      {"transparent index, redrawn in true colour", 8, true, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRasterImage image;
    TransparentRed(image, c.kind);
    image.props.dpi_x = 300;
    ASSERT_TRUE(FlattenOntoWhite(image, c.true_colour));
    EXPECT_EQ(image.GetBitCount(), c.bits);
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_LT(image.props.transparent_index, 0);
    // The resolution was set before flattening, so this shows the call keeps properties other than
    // transparency.
    EXPECT_EQ(image.props.dpi_x, 300);
    const RGBQUAD white = image.PixelColorAt(0, 0);
    const RGBQUAD red = image.PixelColorAt(1, 0);
    // The channels are wrapped in arrays so that a failure prints all three values at once.
    EXPECT_EQ((std::array<int, 3>{white.rgbRed, white.rgbGreen, white.rgbBlue}), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ((std::array<int, 3>{red.rgbRed, red.rgbGreen, red.rgbBlue}), (std::array<int, 3>{255, 0, 0}));
  }
}

}  // namespace
