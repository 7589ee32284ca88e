// Pixel, palette and alpha-plane operations: neutral answers outside the picture or
// without a palette, sub-byte packing, the nearest-entry rule and bit-field expansion.
#include <gtest/gtest.h>

#include <cstring>

#include "image/raster_image.h"

namespace {

// Compares all four bytes, rgbReserved included, so the checks below also pin down where the
// fourth byte of a read comes from.
bool SameColour(RGBQUAD a, RGBQUAD b) {
  return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed && a.rgbReserved == b.rgbReserved;
}

TEST(PixelOps, IndexReadsOutsideAndOnTrueColour) {
  CRasterImage rgb;
  ASSERT_TRUE(rgb.Allocate(4, 4, 24, FORMAT_BMP));
  // A 24-bit picture has no indices, so an index read inside it gives 0.
  EXPECT_EQ(rgb.PixelIndexAt(1, 1), 0);

  CRasterImage idx;
  ASSERT_TRUE(idx.Allocate(4, 4, 8, FORMAT_BMP));
  // Sets every byte of the four padded rows, not only the four pixels, so every in-picture index
  // read gives 9.
  std::memset(idx.props.pixels, 9, static_cast<size_t>(idx.props.row_bytes) * 4);
  // Before any transparent index is set, a read outside the picture gives 0.
  EXPECT_EQ(idx.PixelIndexAt(-1, 0), 0);
  idx.props.transparent_index = 7;
  // Once transparent_index is 7, outside reads give 7. This covers x = -1 here and y = 4, one past
  // the last row, below.
  EXPECT_EQ(idx.PixelIndexAt(-1, 0), 7);
  EXPECT_EQ(idx.PixelIndexAt(0, 4), 7);
  EXPECT_EQ(idx.PixelIndexAt(3, 3), 9);

  CRasterImage empty;
  // With no picture there is nothing to index and no palette block, so the read gives 0 and
  // PaletteData is null.
  EXPECT_EQ(empty.PixelIndexAt(0, 0), 0);
  EXPECT_EQ(empty.PaletteData(), nullptr);
}

TEST(PixelOps, ColourReadsOnTrueColour) {
  CRasterImage rgb;
  ASSERT_TRUE(rgb.Allocate(2, 2, 24, FORMAT_BMP));
  rgb.props.transparent_color = RGBQUAD{1, 2, 3, 44};
  // x = 2 is one past the width of 2, so the read gives transparent_color whole, fourth byte 44
  // included.
  EXPECT_TRUE(SameColour(rgb.PixelColorAt(2, 0), RGBQUAD{1, 2, 3, 44}));
  rgb.PutPixelColor(1, 1, RGBQUAD{10, 20, 30, 99});
  // A 24-bit pixel stores only three bytes, so the 99 written is dropped and the fourth byte read
  // back is transparent_color's 44.
  EXPECT_TRUE(SameColour(rgb.PixelColorAt(1, 1), RGBQUAD{10, 20, 30, 44}));
  // Pixel 1 of row 1 starts 3 bytes into the row, stored in blue, green, red order.
  const uint8_t* p = rgb.RowPtr(1) + 3;
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 30);
  rgb.PutPixelRGB(0, 0, MakeColorRef(200, 100, 50));
  // MakeColorRef's first argument (200) comes back as rgbRed and its third (50) as rgbBlue.
  EXPECT_TRUE(SameColour(rgb.PixelColorAt(0, 0), RGBQUAD{50, 100, 200, 44}));
  // Writes outside the picture do nothing.
  rgb.PutPixelColor(-1, 0, RGBQUAD{0, 0, 0, 0});
  // y = 2 is one past the last row; like x = -1 above, the write must not touch memory.
  rgb.PutPixelColor(0, 2, RGBQUAD{0, 0, 0, 0});
}

TEST(PixelOps, ColourOutsideIndexedTakesTheTransparentEntry) {
  CRasterImage idx;
  ASSERT_TRUE(idx.Allocate(2, 2, 8, FORMAT_BMP));
  // Arguments go in red, green, blue, alpha order; the entry is stored as blue, green, red, alpha,
  // so it reads back as {13, 12, 11, 14}.
  idx.SetPaletteEntry(5, 11, 12, 13, 14);
  idx.props.transparent_color = RGBQUAD{1, 2, 3, 4};
  // With no transparent index on an indexed picture, an outside read falls back to
  // transparent_color.
  EXPECT_TRUE(SameColour(idx.PixelColorAt(5, 5), RGBQUAD{1, 2, 3, 4}));
  idx.props.transparent_index = 5;
  // Once a transparent index is set, the palette entry it names wins over transparent_color, for
  // outside reads and for TransparentColor alike.
  EXPECT_TRUE(SameColour(idx.PixelColorAt(5, 5), RGBQUAD{13, 12, 11, 14}));
  EXPECT_TRUE(SameColour(idx.TransparentColor(), RGBQUAD{13, 12, 11, 14}));
}

TEST(PixelOps, SubBytePacking) {
  CRasterImage four;
  ASSERT_TRUE(four.Allocate(3, 1, 4, FORMAT_BMP));
  four.props.pixels[0] = 0;
  // Only the low nibble is kept. Pixel 0 takes the high nibble (0xA) and pixel 1 the low one
  // (0xB), giving 0xAB.
  four.PutPixelIndex(0, 0, 0x1A);
  four.PutPixelIndex(1, 0, 0x2B);
  EXPECT_EQ(four.props.pixels[0], 0xAB);
  EXPECT_EQ(four.PixelIndexAt(0, 0), 0x0A);
  EXPECT_EQ(four.PixelIndexAt(1, 0), 0x0B);

  CRasterImage one;
  ASSERT_TRUE(one.Allocate(16, 1, 1, FORMAT_BMP));
  one.props.pixels[0] = 0;
  // 0x81 sets pixels 8 and 15, the first and last bits of the second byte.
  one.props.pixels[1] = 0x81;
  // Pixel 9 is bit 6 of byte 1 (0x40). The value 3 has a low bit of 1, so that bit is set and
  // pixel 9 reads as 1.
  one.PutPixelIndex(9, 0, 3);
  EXPECT_EQ(one.props.pixels[1], 0x81 | 0x40);
  EXPECT_EQ(one.PixelIndexAt(9, 0), 1);
  one.PutPixelIndex(15, 0, 2);  // only the low bit counts
  // Pixel 15 is bit 0; the low bit of 2 is 0, so 0x81 | 0x40 = 0xC1 loses its 0x01 and becomes
  // 0xC0.
  EXPECT_EQ(one.props.pixels[1], 0x40 | 0x80);
}

TEST(PixelOps, NearestPaletteIndex) {
  CRasterImage idx;
  ASSERT_TRUE(idx.Allocate(2, 2, 8, FORMAT_BMP));
  // Starts every entry at white, so only the entries set below are near the dark queries.
  for (int k = 0; k < 256; ++k) idx.SetPaletteEntry(k, 255, 255, 255, 0);
  idx.SetPaletteEntry(40, 10, 20, 30, 0);
  idx.SetPaletteEntry(12, 10, 20, 30, 9);  // same colour, lower index, other fourth byte
  idx.SetPaletteEntry(3, 0, 0, 0, 0);
  // Entries 40 and 12 hold the same colour, and their fourth bytes differ from the query's. The
  // exact match resolves to 12, so the fourth byte is not part of the distance.
  EXPECT_EQ(idx.NearestPaletteIndex(RGBQUAD{30, 20, 10, 0}), 12);
  EXPECT_EQ(idx.NearestPaletteIndex(RGBQUAD{31, 21, 12, 0}), 12);
  // {2, 2, 2} lies nearest the black entry 3, not the white ones.
  EXPECT_EQ(idx.NearestPaletteIndex(RGBQUAD{2, 2, 2, 0}), 3);
  // Equally near entries: the lowest index wins.
  CRasterImage tie;
  // Entry 9 becomes {0, 100, 0} and entry 5 becomes {0, 0, 100}. The query {0, 50, 50} is 50 away
  // in green and 50 in red from both, so they tie.
  ASSERT_TRUE(tie.Allocate(1, 1, 4, FORMAT_BMP));
  for (int k = 0; k < 16; ++k) tie.SetPaletteEntry(k, 255, 255, 255, 0);
  tie.SetPaletteEntry(9, 0, 100, 0, 0);
  tie.SetPaletteEntry(5, 100, 0, 0, 0);
  EXPECT_EQ(tie.NearestPaletteIndex(RGBQUAD{0, 50, 50, 0}), 5);

  idx.PutPixelColor(1, 1, RGBQUAD{31, 21, 12, 0});
  // On an indexed picture, PutPixelColor stores the nearest entry's index, 12 for this colour.
  EXPECT_EQ(idx.PixelIndexAt(1, 1), 12);  // an index, never a colour

  CRasterImage rgb;
  ASSERT_TRUE(rgb.Allocate(1, 1, 24, FORMAT_BMP));
  // Without a palette there is nothing to search, and the answer is 0.
  EXPECT_EQ(rgb.NearestPaletteIndex(RGBQUAD{1, 2, 3, 0}), 0);
}

TEST(PixelOps, PaletteAccessors) {
  CRasterImage idx;
  ASSERT_TRUE(idx.Allocate(1, 1, 4, FORMAT_BMP));
  idx.SetPaletteEntry(2, 1, 2, 3, 4);
  EXPECT_TRUE(SameColour(idx.PaletteQuad(2), RGBQUAD{3, 2, 1, 4}));
  // 16 is one past the 16-entry palette, so the read gives an all-zero quad.
  EXPECT_TRUE(SameColour(idx.PaletteQuad(16), RGBQUAD{0, 0, 0, 0}));
  EXPECT_TRUE(SameColour(idx.PaletteQuad(258), RGBQUAD{3, 2, 1, 4}));  // low 8 bits: entry 2
  idx.SetPaletteQuad(20, RGBQUAD{9, 9, 9, 9});                          // past the palette: ignored
  uint8_t r = 0, g = 0, b = 0;
  // PaletteRGB hands back the channels in the order they were set: red 1, green 2, blue 3.
  EXPECT_TRUE(idx.PaletteRGB(2, &r, &g, &b));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(b, 3);
  // Reports true because entry 2 has a nonzero fourth byte (4).
  EXPECT_TRUE(idx.PaletteHasAlpha());

  const uint8_t triples[6] = {10, 20, 30, 40, 50, 60};
  // Triples are read as red, green, blue. Entry 1, {40, 50, 60}, becomes the quad {60, 50, 40, 0},
  // with the fourth byte cleared.
  idx.LoadPaletteTriples(triples, 2);
  EXPECT_TRUE(SameColour(idx.PaletteQuad(1), RGBQUAD{60, 50, 40, 0}));
  const uint8_t red[2] = {7, 8};
  // With the green and blue arrays null, the red values fill all three channels: entry 1 becomes
  // {8, 8, 8, 0}.
  idx.LoadPaletteChannels(2, red, nullptr, nullptr);
  EXPECT_TRUE(SameColour(idx.PaletteQuad(1), RGBQUAD{8, 8, 8, 0}));
  const uint8_t quads[8 * 300] = {};
  idx.LoadPaletteQuads(quads, 300);  // kept to the 16 entries
  // The zeroed quads cleared entry 2's fourth byte, so the palette no longer reports alpha.
  EXPECT_FALSE(idx.PaletteHasAlpha());

  CRasterImage rgb;
  ASSERT_TRUE(rgb.Allocate(1, 1, 24, FORMAT_BMP));
  // A 24-bit picture has no palette, so PaletteRGB fails and PaletteQuad gives zeros.
  EXPECT_FALSE(rgb.PaletteRGB(0, &r, &g, &b));
  EXPECT_TRUE(SameColour(rgb.PaletteQuad(0), RGBQUAD{0, 0, 0, 0}));
}

TEST(PixelOps, GrayPalettes) {
  CRasterImage sixteen;
  ASSERT_TRUE(sixteen.Allocate(1, 1, 4, FORMAT_BMP));
  sixteen.MakeGrayPalette();
  // Sixteen levels in steps of 17 run from 0 to 15 × 17 = 255.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(sixteen.PaletteQuad(k).rgbGreen, 17 * k);
  // A correct 16-entry ramp still does not count as gray; of the three depths tested, only the
  // full 256-entry ramp does.
  EXPECT_FALSE(sixteen.IsGrayPalette());

  CRasterImage full;
  ASSERT_TRUE(full.Allocate(1, 1, 8, FORMAT_BMP));
  full.MakeGrayPalette();
  EXPECT_TRUE(full.IsGrayPalette());
  // Entry 100 becomes {100, 101, 100}. The unequal green makes it non-gray, which breaks the full
  // ramp.
  full.SetPaletteEntry(100, 100, 101, 100, 0);
  EXPECT_FALSE(full.IsGrayPalette());

  CRasterImage two;
  ASSERT_TRUE(two.Allocate(1, 1, 1, FORMAT_BMP));
  two.MakeGrayPalette();
  EXPECT_EQ(two.PaletteQuad(1).rgbRed, 255);
  EXPECT_FALSE(two.IsGrayPalette());
}

TEST(PixelOps, SwapPaletteIndicesSwapsEachPixelOnce) {
  CRasterImage idx;
  ASSERT_TRUE(idx.Allocate(3, 1, 4, FORMAT_BMP));
  idx.SetPaletteEntry(1, 1, 1, 1, 0);
  idx.SetPaletteEntry(6, 6, 6, 6, 0);
  idx.PutPixelIndex(0, 0, 1);
  idx.PutPixelIndex(1, 0, 6);
  idx.PutPixelIndex(2, 0, 2);
  // Pixels holding 1 become 6 and those holding 6 become 1; a swapped pixel is not swapped back.
  // Entries 1 and 6 of the palette trade places, and index 2 is untouched.
  idx.SwapPaletteIndices(1, 6);
  EXPECT_EQ(idx.PixelIndexAt(0, 0), 6);
  EXPECT_EQ(idx.PixelIndexAt(1, 0), 1);
  EXPECT_EQ(idx.PixelIndexAt(2, 0), 2);
  EXPECT_EQ(idx.PaletteQuad(6).rgbRed, 1);
}

TEST(PixelOps, BitfieldExpansion) {
  struct Case {
    uint32_t m1, m2, m3;
    uint16_t value;
    uint8_t blue, green, red;
  } cases[] = {
      {0xF800, 0x07E0, 0x001F, 0xF800, 0, 0, 248},   {0xF800, 0x07E0, 0x001F, 0x07E0, 0, 252, 0},
      {0xF800, 0x07E0, 0x001F, 0x001F, 248, 0, 0},   {0x7C00, 0x03E0, 0x001F, 0x7FFF, 248, 248, 248},
  };
  for (const Case& c : cases) {
    CRasterImage image;
    ASSERT_TRUE(image.Allocate(3, 2, 24, FORMAT_BMP));
    // Packed 16-bit rows of ((3 + 1) / 2) * 4 = 8 bytes, held at the start of our own
    // pixel buffer as the BMP reader does.
    uint8_t packed[16] = {};
    // Each 16-bit value goes in low byte first, at 2 × x within its 8-byte row.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        packed[y * 8 + 2 * x] = static_cast<uint8_t>(c.value);
        packed[y * 8 + 2 * x + 1] = static_cast<uint8_t>(c.value >> 8);
      }
    // Fits because the 3 × 2, 24-bit buffer has two 12-byte rows, 24 bytes in all.
    std::memcpy(image.props.pixels, packed, sizeof packed);
    // m1 selects red, m2 green and m3 blue. Each field is shifted to the top of its byte without
    // filling the low bits: the 5-bit red 0x1F gives 248 and the 6-bit green 0x3F gives 252.
    image.ExpandBitfieldRows(image.props.pixels, c.m1, c.m2, c.m3, 16);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const RGBQUAD p = image.PixelColorAt(x, y);
        EXPECT_EQ(p.rgbBlue, c.blue) << std::hex << c.value;
        EXPECT_EQ(p.rgbGreen, c.green) << std::hex << c.value;
        EXPECT_EQ(p.rgbRed, c.red) << std::hex << c.value;
      }
  }
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(2, 2, 24, FORMAT_BMP));
  const uint8_t packed32[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::memcpy(image.props.pixels, packed32, sizeof packed32);
  // With 32 bits and all-zero masks, the 4-byte groups are read as blue, green, red and a dropped
  // fourth byte. Pixel (1, 0) is bytes 4 to 7, giving {5, 6, 7, 0}.
  image.ExpandBitfieldRows(image.props.pixels, 0, 0, 0, 32);
  EXPECT_TRUE(SameColour(image.PixelColorAt(1, 0), RGBQUAD{5, 6, 7, 0}));
  EXPECT_TRUE(SameColour(image.PixelColorAt(0, 1), RGBQUAD{9, 10, 11, 0}));
  EXPECT_TRUE(SameColour(image.PixelColorAt(1, 1), RGBQUAD{13, 14, 15, 0}));
}

TEST(PixelOps, SwapRedBlueOnTrueColourOnly) {
  CRasterImage rgb;
  ASSERT_TRUE(rgb.Allocate(1, 1, 24, FORMAT_BMP));  // row_bytes 4
  uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
  rgb.SwapRedBlue(buf, 4);  // groups at 0 and 3: the second reaches byte 5
  const uint8_t want[6] = {3, 2, 1, 6, 5, 4};
  EXPECT_EQ(std::memcmp(buf, want, 6), 0);
  CRasterImage idx;
  ASSERT_TRUE(idx.Allocate(1, 1, 8, FORMAT_BMP));
  // An indexed picture leaves the buffer unchanged.
  idx.SwapRedBlue(buf, 4);
  EXPECT_EQ(std::memcmp(buf, want, 6), 0);
  // A null buffer must be accepted without touching memory.
  rgb.SwapRedBlue(nullptr, 4);
}

TEST(PixelOps, AlphaPlane) {
  CRasterImage rgb;
  ASSERT_TRUE(rgb.Allocate(3, 2, 24, FORMAT_BMP));
  // A pixel_type of 2 marks 24-bit without alpha, 4 marks 24-bit with alpha, and indexed pictures
  // stay at 1 with or without a plane.
  EXPECT_EQ(rgb.props.pixel_type, 2);
  rgb.CreateAlphaPlane();
  ASSERT_TRUE(rgb.HasAlpha());
  EXPECT_EQ(rgb.props.pixel_type, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(rgb.AlphaAt(x, y), 0);
  rgb.FillAlpha(200);
  rgb.SetAlphaAt(2, 1, 7);
  // The plane is one byte per pixel in rows of exactly width bytes, so (2, 1) sits at 1 × 3 + 2 =
  // 5.
  EXPECT_EQ(rgb.alpha[1 * 3 + 2], 7);
  EXPECT_EQ(rgb.AlphaAt(0, 0), 200);
  // x = 3 and y = -1 lie outside the picture, so these writes are ignored and reads there give 0.
  rgb.SetAlphaAt(3, 0, 9);
  rgb.SetAlphaAt(0, -1, 9);
  EXPECT_EQ(rgb.AlphaAt(3, 0), 0);
  EXPECT_EQ(rgb.AlphaAt(-1, 0), 0);
  rgb.DropAlphaPlane();
  EXPECT_FALSE(rgb.HasAlpha());
  EXPECT_EQ(rgb.props.pixel_type, 2);
  // Without a plane, reads give 0 and the two writes below must do nothing.
  EXPECT_EQ(rgb.AlphaAt(0, 0), 0);
  rgb.SetAlphaAt(0, 0, 5);
  rgb.FillAlpha(1);

  CRasterImage idx;
  ASSERT_TRUE(idx.Allocate(2, 2, 8, FORMAT_BMP));
  idx.CreateAlphaPlane();
  EXPECT_TRUE(idx.HasAlpha());
  EXPECT_EQ(idx.props.pixel_type, 1);
  idx.DropAlphaPlane();
  EXPECT_EQ(idx.props.pixel_type, 1);
}

TEST(PixelOps, QuadFromRGB) {
  // The low byte of 0x00332211 (0x11) becomes rgbRed and the third byte (0x33) becomes rgbBlue.
  EXPECT_TRUE(SameColour(CRasterImage::QuadFromRGB(0x00332211), RGBQUAD{0x33, 0x22, 0x11, 0}));
  EXPECT_TRUE(CRasterImage().Contains(0, 0) == false);
}

}  // namespace
