// The PNG codec on files made here with libpng's writer: every colour type and bit
// depth and the image layout each becomes, interlaced twins, palette transparency,
// background composition, failures and their messages, size limits, and the writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <zlib.h>

#include "codecs/png_codec.h"
#include "png_test_support.h"

using pngtest::MakePngFile;
using pngtest::PngFileSpec;

namespace {

// Both sides are odd, so every packed depth leaves a part-used last byte in each row: 13 one-bit
// pixels take 2 bytes with 3 padding bits, 13 two-bit pixels take 4 bytes with one pixel in the
// last, and 13 four-bit pixels take 7 bytes.
constexpr uint32_t kW = 13;  // odd, and wide and tall enough for every Adam7 pass
constexpr uint32_t kH = 11;

// One pixel as the tests compare it; the defaulted equality lets EXPECT_EQ check all four bytes at
// once.
struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Prints the bytes as ints, so failure messages show numbers rather than raw characters for
// uint8_t values.
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

// Takes its row counted from the top through pngtest's helpers. Expected writes alpha 0 for opaque
// layouts, so images without an alpha plane must report 0 here for the layout test to pass.
Rgba ColorAt(const CRasterImage& image, int32_t x, int32_t row) {
  const RGBQUAD q = pngtest::TopDownColor(image, x, row);
  return {q.rgbRed, q.rgbGreen, q.rgbBlue, pngtest::TopDownAlpha(image, x, row)};
}

// One palette colour per index, all distinct.
png_color PaletteColor(int i) {
  // Red wraps as a byte from index 52 on (260 becomes 4). Index 1 gives (5, 252, 11) and index 3
  // gives (15, 246, 33).
  return {static_cast<png_byte>(i * 5), static_cast<png_byte>(255 - i * 3), static_cast<png_byte>((i * 11) % 256)};
}

// True for grey with alpha and RGB with alpha; the palette type does not carry the alpha bit.
bool HasAlphaChannel(int color_type) { return (color_type & PNG_COLOR_MASK_ALPHA) != 0; }

// Sample c of pixel (x, y) of the test pattern.
uint32_t Sample(int color_type, int bit_depth, uint32_t x, uint32_t y, int c) {
  // The largest sample at this depth: 1, 3, 15, 255 or 65535.
  const uint32_t max = (1u << bit_depth) - 1;
  const int channels = pngtest::Channels(color_type);
  // Alpha is always the last channel. At 16 bits the shifted x*y term fills the high byte, which
  // x*53 + y*17 alone never could (at most 806 here); pixel (1, 1) gives 70 + 64256 = 0xFB46.
  if (HasAlphaChannel(color_type) && c == channels - 1) {
    return (x * 53 + y * 17 + (bit_depth == 16 ? (x * y * 251) << 8 : 0)) & max;
  }
  // Keeps every index inside a palette of 2^depth entries; at depth 1, pixel (2, 1) gets (2 + 3)
  // mod 2 = 1.
  if (color_type == PNG_COLOR_TYPE_PALETTE) return (x + 3 * y) % (max + 1);
  // The factor 997 spreads 16-bit samples over both bytes, so cutting to the high byte and
  // rounding give visibly different results.
  if (bit_depth == 16) return ((x * 37 + y * 101 + c * 59) * 997 + x * y) & 0xFFFF;
  // Low depths keep only their own bits: at depth 2, pixel (1, 0) channel 0 gives 37 & 3 = 1.
  return (x * 37 + y * 101 + c * 59 + x * y) & max;
}

// want_bits is the bit count the decoded image must have and want_pixel_type its props.pixel_type;
// the layout test also requires an alpha plane exactly when that type is 4.
struct Layout {
  const char* name;
  int color_type;
  int bit_depth;
  int want_bits;
  uint8_t want_pixel_type;
};

// Fills a kW x kH file of one layout with Sample's pattern. Samples are placed channel by channel
// at position x * channels + c, so channels interleave as PNG stores them; the plain and
// interlaced files differ only in the interlace flag.
PngFileSpec PatternSpec(const Layout& l, bool interlaced) {
  PngFileSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.color_type = l.color_type;
  spec.bit_depth = l.bit_depth;
  spec.interlaced = interlaced;
  const size_t row_bytes = pngtest::SpecRowBytes(spec);
  spec.rows.assign(row_bytes * kH, 0);
  const int channels = pngtest::Channels(l.color_type);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      for (int c = 0; c < channels; ++c) {
        pngtest::PutSample(spec.rows.data() + y * row_bytes, x * channels + c, l.bit_depth,
                           Sample(l.color_type, l.bit_depth, x, y, c));
      }
    }
  }
  // A palette of 2^depth entries, so every index the pattern can produce has a colour.
  if (l.color_type == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < (1 << l.bit_depth); ++i) spec.palette.push_back(PaletteColor(i));
  }
  return spec;
}

// What the image should show at (x, y), without bKGD in the file. 16-bit samples of
// opaque layouts are cut to their high byte; those of layouts with alpha are scaled
// with rounding.
Rgba Expected(const Layout& l, uint32_t x, uint32_t y) {
  auto s = [&](int c) { return Sample(l.color_type, l.bit_depth, x, y, c); };
  const uint32_t max = (1u << l.bit_depth) - 1;
  const bool alpha = HasAlphaChannel(l.color_type);
  // Low depths widen by 255 / max: depth 1 multiplies by 255, depth 2 by 85, depth 4 by 17, so a
  // 2-bit value 2 shows as 170.
  auto to8 = [&](uint32_t v) -> uint8_t {
    // For 0xFF00 the rounding path gives 254, while the high byte is 255; which one applies
    // depends only on whether the layout has alpha.
    if (l.bit_depth == 16) return static_cast<uint8_t>(alpha ? (v * 255 + 32895) >> 16 : v >> 8);
    return static_cast<uint8_t>(v * (255 / max));
  };
  switch (l.color_type) {
    case PNG_COLOR_TYPE_GRAY: {
      const uint8_t g = to8(s(0));
      // Opaque layouts expect alpha 0, as ColorAt reports for images without an alpha plane.
      return {g, g, g, 0};
    }
    case PNG_COLOR_TYPE_PALETTE: {
      const png_color p = PaletteColor(static_cast<int>(s(0)));
      return {p.red, p.green, p.blue, 0};
    }
    case PNG_COLOR_TYPE_RGB:
      return {to8(s(0)), to8(s(1)), to8(s(2)), 0};
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
      const uint8_t g = to8(s(0));
      return {g, g, g, to8(s(1))};
    }
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return {to8(s(0)), to8(s(1)), to8(s(2)), to8(s(3))};
  }
  // Reached only for a colour type none of the kLayouts entries uses.
  return {};
}

// The fifteen colour type and depth pairs PNG allows. Two-bit data comes out as 4 bits, 16-bit
// samples as 8, and both alpha types as 24-bit colour with an alpha plane (pixel type 4).
const Layout kLayouts[] = {
    {"grey1", PNG_COLOR_TYPE_GRAY, 1, 1, 1},
    {"grey2", PNG_COLOR_TYPE_GRAY, 2, 4, 1},
    {"grey4", PNG_COLOR_TYPE_GRAY, 4, 4, 1},
    {"grey8", PNG_COLOR_TYPE_GRAY, 8, 8, 1},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16, 8, 1},
    {"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 24, 4},
    {"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 24, 4},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, 24, 2},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, 24, 2},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, 1, 1},
    {"palette2", PNG_COLOR_TYPE_PALETTE, 2, 4, 1},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4, 4, 1},
    {"palette8", PNG_COLOR_TYPE_PALETTE, 8, 8, 1},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 24, 4},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 24, 4},
};

// Runs once for each kLayouts entry.
class PngLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(PngLayoutTest, DecodesToItsLayoutAndInterlacedTwinMatches) {
  const Layout& l = GetParam();
  CRasterImage plain;
  CRasterImage interlaced;
  const std::vector<uint8_t> plain_file = MakePngFile(PatternSpec(l, false));
  const std::vector<uint8_t> interlaced_file = MakePngFile(PatternSpec(l, true));
  ASSERT_FALSE(plain_file.empty());
  ASSERT_FALSE(interlaced_file.empty());
  // Both files are decoded before any check, so a failure in either stops the test with its error
  // text.
  ASSERT_TRUE(pngtest::DecodePng(plain_file, plain)) << plain.props.error_text;
  ASSERT_TRUE(pngtest::DecodePng(interlaced_file, interlaced)) << interlaced.props.error_text;

  for (const CRasterImage* image : {&plain, &interlaced}) {
    EXPECT_EQ(image->GetWidth(), static_cast<int32_t>(kW));
    EXPECT_EQ(image->GetHeight(), static_cast<int32_t>(kH));
    EXPECT_EQ(image->GetBitCount(), l.want_bits);
    EXPECT_EQ(image->props.pixel_type, l.want_pixel_type);
    EXPECT_EQ(image->HasAlpha(), l.want_pixel_type == 4);
    EXPECT_EQ(image->props.format, FORMAT_PNG);
    // No file here has tRNS, so neither form of palette transparency may be set.
    EXPECT_EQ(image->props.transparent_index, -1);
    EXPECT_EQ(image->props.palette_alpha, 0);
  }
  // Only the first five bad pixels are reported, to keep a broken layout from flooding the output;
  // the count still fails the test at the end.
  int mismatches = 0;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const Rgba want = Expected(l, x, y);
      const Rgba got = ColorAt(plain, x, y);
      const Rgba twin = ColorAt(interlaced, x, y);
      if (got != want || twin != want) {
        if (++mismatches <= 5) ADD_FAILURE() << "pixel " << x << "," << y << " want " << want << " plain " << got
                                             << " interlaced " << twin;
      }
      // Converts the top-down row into the image's bottom-up row, so both decodings are compared
      // on their raw indices too.
      const int32_t dib_y = static_cast<int32_t>(kH - 1 - y);
      ASSERT_EQ(plain.PixelIndexAt(x, dib_y), interlaced.PixelIndexAt(x, dib_y));
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The generator names each instance after its layout, such as
// AllColourTypesAndDepths/PngLayoutTest.DecodesToItsLayoutAndInterlacedTwinMatches/grey2.
INSTANTIATE_TEST_SUITE_P(AllColourTypesAndDepths, PngLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(PngDecode, TwoBitGreyWidensToFourBitsWithItsRamp) {
  PngFileSpec spec;
  spec.width = 5;
  spec.height = 1;
  spec.bit_depth = 2;
  // Five 2-bit pixels need 10 bits, so two bytes.
  spec.rows.assign(2, 0);
  const uint32_t values[5] = {3, 0, 2, 1, 3};
  for (int x = 0; x < 5; ++x) pngtest::PutSample(spec.rows.data(), x, 2, values[x]);
  CRasterImage image;
  ASSERT_TRUE(pngtest::DecodePng(MakePngFile(spec), image)) << image.props.error_text;
  EXPECT_EQ(image.GetBitCount(), 4);
  ASSERT_EQ(image.header.biClrUsed, 16u);
  // The four grey levels are index times 85; the other twelve entries of the 4-bit palette must
  // stay black with reserved byte 0.
  const uint8_t ramp[4] = {0, 85, 170, 255};
  for (int i = 0; i < 16; ++i) {
    const RGBQUAD q = image.PaletteQuad(i);
    const uint8_t v = i < 4 ? ramp[i] : 0;
    EXPECT_EQ(q.rgbRed, v) << i;
    EXPECT_EQ(q.rgbGreen, v) << i;
    EXPECT_EQ(q.rgbBlue, v) << i;
    EXPECT_EQ(q.rgbReserved, 0) << i;
  }
  // The indices are kept as written, not mapped onto the 16-level range.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(image.PixelIndexAt(x, 0), values[x]) << x;
}

// Widens packed 2-bit pixels into 4-bit nibbles within the same buffer, using the codec's 7-pixel,
// 4-bit allocation for the row length.
TEST(PngDecode, ExpandTwoBitRowWidensInPlace) {
  CPngCodec codec;
  ASSERT_TRUE(codec.Allocate(7, 1, 4, FORMAT_PNG));
  // Pixels 1 2 3 0 | 3 3 1: bytes 0b01101100, 0b11110100.
  uint8_t row[8] = {0x6C, 0xF4, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  // Seven input pixels become four output bytes, so row[2] and row[3] must be overwritten from the
  // input and lose their 0xAA filler.
  codec.ExpandTwoBitRow(row);
  EXPECT_EQ(row[0], 0x12);
  EXPECT_EQ(row[1], 0x30);
  EXPECT_EQ(row[2], 0x33);
  // Only the high nibble is checked: the low one of the last byte comes from the row's padding
  // bits.
  EXPECT_EQ(row[3] & 0xF0, 0x10);
}

// A 4 x 2 palette file with four colours and all pixels at index 0; the tRNS table is the
// caller's.
PngFileSpec PaletteSpec(int bit_depth, std::vector<uint8_t> trns) {
  PngFileSpec spec;
  spec.width = 4;
  spec.height = 2;
  spec.color_type = PNG_COLOR_TYPE_PALETTE;
  spec.bit_depth = bit_depth;
  spec.rows.assign(pngtest::SpecRowBytes(spec) * 2, 0);
  for (int i = 0; i < 4; ++i) spec.palette.push_back(PaletteColor(i));
  spec.trns_alpha = std::move(trns);
  return spec;
}

// One tRNS entry of 0 becomes a single transparent index, leaving the palette's reserved bytes at
// 0.
TEST(PngDecode, SingleZeroTrnsIsTransparentIndexZero) {
  CRasterImage image;
  ASSERT_TRUE(pngtest::DecodePng(MakePngFile(PaletteSpec(8, {0})), image));
  EXPECT_EQ(image.props.transparent_index, 0);
  EXPECT_EQ(image.props.palette_alpha, 0);
  EXPECT_EQ(image.PaletteQuad(0).rgbReserved, 0);
  EXPECT_EQ(image.PaletteQuad(1).rgbReserved, 0);
}

TEST(PngDecode, OtherTrnsGivesPaletteAlphaAndOpaqueRest) {
  struct Case {
    int bit_depth;
    std::vector<uint8_t> trns;
  };
  // {4, {0, 0, 7}} has two zero alphas and one partial one, so it cannot be told as a single
  // transparent index and must become palette alpha.
  for (const Case& c : {Case{8, {10, 20}}, Case{2, {128}}, Case{4, {0, 0, 7}}}) {
    SCOPED_TRACE(c.bit_depth);
    CRasterImage image;
    ASSERT_TRUE(pngtest::DecodePng(MakePngFile(PaletteSpec(c.bit_depth, c.trns)), image));
    EXPECT_EQ(image.props.transparent_index, -1);
    EXPECT_EQ(image.props.palette_alpha, 1);
    // Entries past the end of the tRNS table are opaque, 255, for every entry the decoded palette
    // holds.
    for (uint32_t i = 0; i < image.header.biClrUsed; ++i) {
      const uint8_t want = i < c.trns.size() ? c.trns[i] : 255;
      EXPECT_EQ(image.PaletteQuad(static_cast<int32_t>(i)).rgbReserved, want) << i;
    }
    // The colours themselves stay the file's, not composed on any background.
    const png_color p = PaletteColor(1);
    EXPECT_EQ(image.PaletteQuad(1).rgbRed, p.red);
    EXPECT_EQ(image.PaletteQuad(1).rgbGreen, p.green);
    EXPECT_EQ(image.PaletteQuad(1).rgbBlue, p.blue);
  }
}

// Pixel pattern for background tests: alpha (or the tRNS colour) on every second pixel.
PngFileSpec TwoPixelSpec(int color_type, int bit_depth) {
  PngFileSpec spec;
  spec.width = 2;
  spec.height = 1;
  spec.color_type = color_type;
  spec.bit_depth = bit_depth;
  spec.rows.assign(pngtest::SpecRowBytes(spec), 0);
  return spec;
}

// ---- transparency ----

// One transparent colour type: a 4 x 2 picture of the given samples (channel-interleaved,
// top row first) and what each pixel must show as 8-bit red, green, blue and alpha.
struct TransparencyCase {
  std::string name;
  int color_type;
  int bit_depth;
  std::vector<uint32_t> samples;
  std::vector<Rgba> shown;
  bool has_key = false;
  png_color_16 key = {};
  std::vector<uint8_t> palette_alpha = {};
};

// 16-bit samples come down to 8 bits as libpng's png_set_scale_16 does: V * 255 / 65535,
// rounded.
uint8_t Round16(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32895) >> 16); }

std::vector<TransparencyCase> TransparencyCases() {
  std::vector<TransparencyCase> cases;
  // Alphas 0, 1, 127, 128, 254 and 255 must come out unchanged, and so must the colours under
  // them: nothing is premultiplied or composed.
  cases.push_back({"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8,
                   {1, 2, 3, 0, 40, 50, 60, 1, 70, 80, 90, 127, 100, 110, 120, 128,
                    130, 140, 150, 200, 160, 170, 180, 254, 190, 200, 210, 255, 220, 230, 240, 33},
                   {{1, 2, 3, 0}, {40, 50, 60, 1}, {70, 80, 90, 127}, {100, 110, 120, 128},
                    {130, 140, 150, 200}, {160, 170, 180, 254}, {190, 200, 210, 255}, {220, 230, 240, 33}}});
  {
    // Values whose high byte and rounded value differ (0xFF00 is 254 rounded, 255 cut).
    const uint32_t v[8] = {0x0000, 0x0080, 0x7F80, 0x8080, 0xFF00, 0xFF7F, 0xFFFF, 0x1281};
    TransparencyCase c{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, {}, {}};
    for (int i = 0; i < 8; ++i) {
      // Each channel takes the value table at a different offset, so pixel 4, for example, has red
      // 0xFF00 and shows red 254.
      const uint32_t r = v[i], g = v[(i + 3) % 8], b = v[(i + 5) % 8], a = v[7 - i];
      c.samples.insert(c.samples.end(), {r, g, b, a});
      c.shown.push_back({Round16(r), Round16(g), Round16(b), Round16(a)});
    }
    cases.push_back(c);
    TransparencyCase grey{"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, {}, {}};
    for (int i = 0; i < 8; ++i) {
      grey.samples.insert(grey.samples.end(), {v[i], v[7 - i]});
      grey.shown.push_back({Round16(v[i]), Round16(v[i]), Round16(v[i]), Round16(v[7 - i])});
    }
    cases.push_back(grey);
  }
  {
    TransparencyCase c{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {}, {}};
    for (uint32_t i = 0; i < 8; ++i) {
      // Alphas run 0, 97, 194, 35, 132, 229, 70, 167 over the eight pixels.
      const uint32_t g = 30 * i + 5, a = (i * 97) % 256;
      c.samples.insert(c.samples.end(), {g, a});
      c.shown.push_back({static_cast<uint8_t>(g), static_cast<uint8_t>(g), static_cast<uint8_t>(g),
                         static_cast<uint8_t>(a)});
    }
    cases.push_back(c);
  }
  // Grey with a tRNS key at every depth: the key's pixels alone are transparent.
  for (const int depth : {1, 2, 4, 8, 16}) {
    const uint32_t max = (1u << depth) - 1;
    TransparencyCase c{"grey" + std::to_string(depth) + "_key", PNG_COLOR_TYPE_GRAY, depth, {}, {}, true};
    // The key is max / 3: 0 at depth 1, 1 at depth 2, 5 at depth 4, 85 at depth 8, and 21845 +
    // 0x80 at depth 16.
    c.key.gray = static_cast<png_uint_16>(max / 3 + (depth == 16 ? 0x80 : 0));
    for (uint32_t i = 0; i < 8; ++i) {
      // Pixels 1, 4 and 7 are the key; the others step up by max / 7 + 1. At depth 4 that gives 0,
      // 6, 9, 15 and 2, none equal to 5, while at depth 1 pixels 0, 2 and 6 are 0 and so match the
      // key as well.
      const uint32_t g = i % 3 == 1 ? c.key.gray : (i * (max / 7 + 1) + (depth == 16 ? 0xFF00 : 0)) & max;
      c.samples.push_back(g);
      // A 4-bit 9 shows as 9 * 255 / 15 = 153.
      const uint8_t shown = depth == 16 ? Round16(g) : static_cast<uint8_t>(g * 255 / max);
      c.shown.push_back({shown, shown, shown, static_cast<uint8_t>(g == c.key.gray ? 0 : 255)});
    }
    cases.push_back(c);
  }
  for (const int depth : {8, 16}) {
    TransparencyCase c{depth == 8 ? "rgb8_key" : "rgb16_key", PNG_COLOR_TYPE_RGB, depth, {}, {}, true};
    // Sixteen-bit samples are the 8-bit value times 257, so dividing by scale recovers it and
    // Round16 of them gives the same 8-bit value.
    const uint32_t scale = depth == 16 ? 257 : 1;
    c.key.red = static_cast<png_uint_16>(10 * scale);
    c.key.green = static_cast<png_uint_16>(20 * scale);
    c.key.blue = static_cast<png_uint_16>(30 * scale);
    for (uint32_t i = 0; i < 8; ++i) {
      // Every other pixel is the key, or differs from it in one channel only.
      const uint32_t r = 10 * scale, g = (i % 2 == 0 ? 20 : 21) * scale, b = (i == 5 ? 31 : 30) * scale;
      c.samples.insert(c.samples.end(), {r, g, b});
      const bool keyed = g == c.key.green && b == c.key.blue;
      c.shown.push_back({10, static_cast<uint8_t>(g / scale), static_cast<uint8_t>(b / scale),
                         static_cast<uint8_t>(keyed ? 0 : 255)});
    }
    cases.push_back(c);
  }
  {
    TransparencyCase c{"palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, {}, {}};
    c.palette_alpha = {0, 64, 255, 190};
    for (uint32_t i = 0; i < 8; ++i) {
      // The indices alternate 0 and 3, so the shown alphas alternate 0 and 190.
      const uint32_t index = (i * 3) % 6;
      c.samples.push_back(index);
      const png_color p = PaletteColor(static_cast<int>(index));
      c.shown.push_back({p.red, p.green, p.blue, index < c.palette_alpha.size() ? c.palette_alpha[index] : uint8_t{255}});
    }
    cases.push_back(c);
  }
  return cases;
}

PngFileSpec SpecOf(const TransparencyCase& c, bool interlaced) {
  PngFileSpec spec;
  spec.width = 4;
  spec.height = 2;
  spec.color_type = c.color_type;
  spec.bit_depth = c.bit_depth;
  spec.interlaced = interlaced;
  spec.rows.assign(pngtest::SpecRowBytes(spec) * spec.height, 0);
  // Samples are split evenly over the rows; sample i goes to row i / per_row at sample position i
  // % per_row.
  const size_t per_row = c.samples.size() / spec.height;
  for (size_t i = 0; i < c.samples.size(); ++i) {
    pngtest::PutSample(spec.rows.data() + (i / per_row) * pngtest::SpecRowBytes(spec), i % per_row, c.bit_depth,
                       c.samples[i]);
  }
  if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
    // A full 16-colour palette, so every 4-bit index has a colour.
    for (int i = 0; i < 16; ++i) spec.palette.push_back(PaletteColor(i));
  }
  spec.trns_alpha = c.palette_alpha;
  spec.has_trns_color = c.has_key;
  spec.trns_color = c.key;
  return spec;
}

// What a pixel of a decoded image shows, its transparency from whichever form holds it.
Rgba Shown(const CRasterImage& image, int32_t x, int32_t row) {
  const RGBQUAD q = pngtest::TopDownColor(image, x, row);
  return {q.rgbRed, q.rgbGreen, q.rgbBlue, pngtest::TopDownShownAlpha(image, x, row)};
}

TEST(PngTransparency, EveryColourTypeWithTransparencyKeepsIt) {
  // Each case is checked plain and interlaced, then written and read again.
  for (const TransparencyCase& c : TransparencyCases()) {
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(c.name + (interlaced ? " interlaced" : ""));
      const std::vector<uint8_t> file = MakePngFile(SpecOf(c, interlaced));
      ASSERT_FALSE(file.empty());
      CRasterImage image;
      ASSERT_TRUE(pngtest::DecodePng(file, image)) << image.props.error_text;
      if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
        // A palette keeps its alphas beside its colours.
        EXPECT_EQ(image.GetBitCount(), 4);
        EXPECT_EQ(image.props.palette_alpha, 1);
      } else {
        // The image model's 32-bit form: 24-bit colour and an alpha plane.
        EXPECT_EQ(image.GetBitCount(), 24);
        EXPECT_EQ(image.props.pixel_type, 4);
        ASSERT_TRUE(image.HasAlpha());
      }
      for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Shown(image, i % 4, i / 4), c.shown[static_cast<size_t>(i)]) << "pixel " << i;
      }

      // Written again, the copy shows the same, its alpha in the file.
      const std::vector<uint8_t> copy = pngtest::EncodePng(image);
      ASSERT_FALSE(copy.empty()) << image.props.error_text;
      const pngtest::RawPng raw = pngtest::ReadPngRaw(copy);
      ASSERT_TRUE(raw.ok);
      // Keyed grey and RGB files come back with real alpha, so the copy carries its transparency
      // as RGBA rather than as a tRNS key.
      EXPECT_EQ(raw.color_type, c.color_type == PNG_COLOR_TYPE_PALETTE ? PNG_COLOR_TYPE_PALETTE
                                                                       : PNG_COLOR_TYPE_RGB_ALPHA);
      CRasterImage back;
      ASSERT_TRUE(pngtest::DecodePng(copy, back));
      for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Shown(back, i % 4, i / 4), c.shown[static_cast<size_t>(i)]) << "copy pixel " << i;
      }
    }
  }
}

TEST(PngTransparency, OpaqueFilesStayWithoutAlpha) {
  for (const int color_type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE}) {
    SCOPED_TRACE(color_type);
    // Starts from the 8-bit palette spec without tRNS and changes only the colour type; rows of 1
    // keep every index inside the four-colour palette.
    PngFileSpec spec = PaletteSpec(8, {});
    spec.color_type = color_type;
    spec.rows.assign(pngtest::SpecRowBytes(spec) * spec.height, 1);
    if (color_type != PNG_COLOR_TYPE_PALETTE) spec.palette.clear();
    CRasterImage image;
    ASSERT_TRUE(pngtest::DecodePng(MakePngFile(spec), image));
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(image.props.palette_alpha, 0);
    // Grey files have 8 bits here because the spec is 8 bits deep.
    EXPECT_EQ(image.GetBitCount(), color_type == PNG_COLOR_TYPE_RGB ? 24 : 8);
  }
}

TEST(PngTransparency, IndexedPictureWithAlphaPlaneIsWrittenAsRgba) {
  // An icon's mask gives an indexed picture an alpha plane; the copy keeps it.
  CRasterImage image;
  // Indices run (x + y) mod 4, so the four colours set below cover every pixel.
  ASSERT_NE(image.Allocate(3, 2, 8, FORMAT_ICO), nullptr);
  for (int i = 0; i < 4; ++i) {
    const png_color p = PaletteColor(i);
    image.SetPaletteEntry(i, p.red, p.green, p.blue, 0);
  }
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) image.PutPixelIndex(x, y, static_cast<uint8_t>((x + y) % 4));
  }
  // Every pixel opaque except (1, 1), fully transparent, and (2, 0), at 99.
  image.CreateAlphaPlane();
  image.FillAlpha(255);
  image.SetAlphaAt(1, 1, 0);
  image.SetAlphaAt(2, 0, 99);
  const std::vector<uint8_t> copy = pngtest::EncodePng(image);
  const pngtest::RawPng raw = pngtest::ReadPngRaw(copy);
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  CRasterImage back;
  ASSERT_TRUE(pngtest::DecodePng(copy, back));
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) {
      const png_color p = PaletteColor((x + y) % 4);
      const uint8_t a = image.AlphaAt(x, y);
      // The image is written at DIB row y and read back top-down, so row 1 - y is the same pixel
      // in a 2-row picture.
      EXPECT_EQ(ColorAt(back, x, 1 - y), (Rgba{p.red, p.green, p.blue, a})) << x << "," << y;
    }
  }
}

TEST(PngDecode, AlphaKeptLayoutsTakeBackgroundAsTransparentColour) {
  PngFileSpec rgba = TwoPixelSpec(PNG_COLOR_TYPE_RGB_ALPHA, 8);
  const uint32_t px[8] = {1, 2, 3, 40, 5, 6, 7, 0};
  for (int i = 0; i < 8; ++i) pngtest::PutSample(rgba.rows.data(), i, 8, px[i]);
  rgba.has_background = true;
  // png_color_16 is index, red, green, blue, gray, so the background is red 10, green 20, blue 30;
  // it is kept as transparent_color while the pixels stay uncomposed.
  rgba.background = {0, 10, 20, 30, 0};
  CRasterImage image;
  ASSERT_TRUE(pngtest::DecodePng(MakePngFile(rgba), image));
  EXPECT_EQ(image.props.pixel_type, 4);
  EXPECT_EQ(ColorAt(image, 0, 0), (Rgba{1, 2, 3, 40}));
  EXPECT_EQ(ColorAt(image, 1, 0), (Rgba{5, 6, 7, 0}));
  EXPECT_EQ(image.props.transparent_color.rgbRed, 10);
  EXPECT_EQ(image.props.transparent_color.rgbGreen, 20);
  EXPECT_EQ(image.props.transparent_color.rgbBlue, 30);

  // 16-bit samples are scaled with rounding like the rows (0xFF00 is 254, not 255),
  // low-bit grey widened like them.
  PngFileSpec ga16 = TwoPixelSpec(PNG_COLOR_TYPE_GRAY_ALPHA, 16);
  ga16.has_background = true;
  ga16.background = {0, 0, 0, 0, 0xFF00};
  CRasterImage grey;
  ASSERT_TRUE(pngtest::DecodePng(MakePngFile(ga16), grey));
  EXPECT_EQ(grey.props.pixel_type, 4);
  EXPECT_EQ(grey.props.transparent_color.rgbRed, 254);
  EXPECT_EQ(grey.props.transparent_color.rgbBlue, 254);
  PngFileSpec grey4 = TwoPixelSpec(PNG_COLOR_TYPE_GRAY, 4);
  grey4.has_trns_color = true;
  grey4.trns_color.gray = 3;
  grey4.has_background = true;
  // A 4-bit grey of 9 widens by 17 to 153, as the image's samples do.
  grey4.background.gray = 9;
  CRasterImage keyed;
  ASSERT_TRUE(pngtest::DecodePng(MakePngFile(grey4), keyed));
  EXPECT_EQ(keyed.props.pixel_type, 4);
  EXPECT_EQ(keyed.props.transparent_color.rgbGreen, 9 * 17);
}

// ---- failures ----

std::vector<uint8_t> SmallRgbFile() {
  PngFileSpec spec = TwoPixelSpec(PNG_COLOR_TYPE_RGB, 8);
  spec.height = 3;
  spec.rows.assign(pngtest::SpecRowBytes(spec) * 3, 77);
  return MakePngFile(spec);
}

TEST(PngDecode, DamagedFilesFailWithReadingMessageAndLeaveImageUnchanged) {
  const std::vector<uint8_t> good = SmallRgbFile();
  ASSERT_GT(good.size(), 40u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"not a png", std::vector<uint8_t>(100, 'A')});
  // IEND is 12 bytes (length, type, no data, CRC), so this drops exactly that chunk.
  cases.push_back({"missing IEND", std::vector<uint8_t>(good.begin(), good.end() - 12)});
  cases.push_back({"cut in IDAT", std::vector<uint8_t>(good.begin(), good.end() - 20)});
  cases.push_back({"cut in IHDR", std::vector<uint8_t>(good.begin(), good.begin() + 20)});
  std::vector<uint8_t> bad_crc = good;
  // Signature 8 bytes, IHDR length and type 8, its data 13: the CRC starts at byte 29 and ends at
  // 32.
  bad_crc[29] ^= 0xFF;  // IHDR CRC
  cases.push_back({"IHDR crc", bad_crc});
  std::vector<uint8_t> bad_signature = good;
  bad_signature[1] = 'p';
  cases.push_back({"signature", bad_signature});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRasterImage image;
    // The image is set up before each bad decode so the test can show a failure leaves its size,
    // depth, format and palette untouched.
    ASSERT_TRUE(image.Allocate(3, 2, 8, FORMAT_BMP));
    image.SetPaletteEntry(1, 9, 8, 7, 0);
    EXPECT_FALSE(pngtest::DecodePng(c.bytes, image));
    EXPECT_STREQ(image.props.error_text, "Error reading PNG file");
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_EQ(image.GetBitCount(), 8);
    EXPECT_EQ(image.props.format, FORMAT_BMP);
    EXPECT_EQ(image.PaletteQuad(1).rgbRed, 9);
  }
  CRasterImage image;
  // The undamaged file decodes, so each failure above comes from its damage.
  EXPECT_TRUE(pngtest::DecodePng(good, image));
}

// A file with the given header values, an IDAT whose data libpng never gets to, and
// an IEND.
std::vector<uint8_t> HeaderOnlyFile(uint32_t width, uint32_t height, int bit_depth, int color_type) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A chunk is its big-endian length, type, data, and a CRC over type and data computed with
  // zlib's crc32.
  auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
  }
  // Bit depth, colour type, then compression, filter and interlace methods, all 0.
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(bit_depth), static_cast<uint8_t>(color_type), 0, 0, 0});
  chunk("IHDR", ihdr);
  // Only a two-byte zlib header and two bytes of deflate data; it is never inflated because the
  // size check fails first.
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00});
  chunk("IEND", {});
  return out;
}

TEST(PngDecode, PicturesBeyondThePixelLimitFailBeforeAllocating) {
  struct Case {
    uint32_t width, height;
  };
  // 16385 x 16385 has sides within the pixel limit but is above it as a whole; the
  // others have a side beyond it, up to the longest a PNG header may declare.
  for (const Case& c : {Case{16385, 16385}, Case{(1u << 28) + 1, 1}, Case{1, (1u << 28) + 1},
                        Case{0x7FFFFFFF, 0x7FFFFFFF}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    for (int color_type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB_ALPHA}) {
      CRasterImage image;
      EXPECT_FALSE(pngtest::DecodePng(HeaderOnlyFile(c.width, c.height, 8, color_type), image));
      EXPECT_EQ(image.props.error_text, ImageTooLargeText(c.width, c.height));
      // No DIB may exist, which shows nothing was allocated before the size was refused.
      EXPECT_FALSE(image.HasDib());
    }
  }
}

// Peak resident size of the process, in kilobytes on Linux; being a peak it never falls, so
// callers compare values before and after.
long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(PngDecode, MetadataChunkClaimingGigabytesIsNotBuffered) {
  // A text chunk whose length field says 1.7 GB, followed by nothing: it must fail
  // on the missing data, without first reserving and clearing the claimed size.
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "eXIf"}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> file = HeaderOnlyFile(5, 5, 8, PNG_COLOR_TYPE_GRAY);
    // 33 bytes are the signature and IHDR; the placeholder IDAT and IEND are dropped.
    file.resize(33);  // signature and IHDR
    // The big-endian length field 0x67414D41, about 1.7 billion, is followed by the type and only
    // five bytes of data.
    file.insert(file.end(), {0x67, 0x41, 0x4D, 0x41});
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), {'a', 'b', 'c', 0, 'd'});
    const long before = PeakRssKb();
    CRasterImage image;
    EXPECT_FALSE(pngtest::DecodePng(file, image));
    EXPECT_STREQ(image.props.error_text, "Error reading PNG file");
    // 256 * 1024 kilobytes is the 256 MB bound named in the message.
    EXPECT_LT(PeakRssKb() - before, 256 * 1024) << "peak memory grew by more than 256 MB";
  }
}

TEST(PngDecode, RowsLongerThanLibpngDefaultLimitDecode) {
  // libpng refuses sides above a million pixels unless told otherwise; the picture
  // limit of the image model allows a single row this long.
  PngFileSpec spec;
  spec.width = 1200000;
  spec.height = 2;
  // Two 1.2 million byte rows: the top row is zeros, the second holds x mod 256.
  spec.rows.assign(spec.width * 2, 0);
  for (uint32_t x = 0; x < spec.width; ++x) spec.rows[spec.width + x] = static_cast<uint8_t>(x);
  // libpng's writer refuses this width by default too, so the file is built by hand:
  // the header of HeaderOnlyFile with its placeholder IDAT replaced by the real rows.
  const std::vector<uint8_t> file = HeaderOnlyFile(spec.width, spec.height, 8, PNG_COLOR_TYPE_GRAY);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < spec.height; ++y) {
    // Each PNG row starts with filter type 0, meaning no filtering, before its pixel bytes.
    raw.push_back(0);
    raw.insert(raw.end(), spec.rows.begin() + y * spec.width, spec.rows.begin() + (y + 1) * spec.width);
  }
  uLongf zsize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(zsize);
  // compress writes a zlib stream, which is the format IDAT data takes.
  ASSERT_EQ(compress(z.data(), &zsize, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  z.resize(zsize);
  std::vector<uint8_t> head(file.begin(), file.begin() + 33);  // signature + IHDR
  std::vector<uint8_t> idat;
  const uint32_t n = static_cast<uint32_t>(z.size());
  for (int s = 24; s >= 0; s -= 8) idat.push_back(static_cast<uint8_t>(n >> s));
  std::vector<uint8_t> body = {'I', 'D', 'A', 'T'};
  body.insert(body.end(), z.begin(), z.end());
  idat.insert(idat.end(), body.begin(), body.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  for (int s = 24; s >= 0; s -= 8) idat.push_back(static_cast<uint8_t>(crc >> s));
  head.insert(head.end(), idat.begin(), idat.end());
  head.insert(head.end(), file.end() - 12, file.end());  // IEND

  CRasterImage image;
  ASSERT_TRUE(pngtest::DecodePng(head, image)) << image.props.error_text;
  EXPECT_EQ(image.GetWidth(), 1200000);
  // DIB row 0 is the file's bottom row, the second one: 1000001 mod 256 = 65.
  EXPECT_EQ(image.PixelIndexAt(1000001, 0), static_cast<uint8_t>(1000001));
  EXPECT_EQ(image.PixelIndexAt(1000001, 1), 0);
}

// ---- writer ----

TEST(PngEncode, GreyImageIsWrittenAsPaletteFileWithFullPalette) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(5, 3, 8, FORMAT_PNG));
  // The grey palette puts grey level i at index i, so entry 200 has red 200.
  image.MakeGrayPalette();
  for (int y = 0; y < 3; ++y) {
    // Pixel (4, 2) gets 4 * 50 + 2 = 202, and row 2 is the top row of a 3-row DIB.
    for (int x = 0; x < 5; ++x) image.PutPixelIndex(x, y, static_cast<uint8_t>(x * 50 + y));
  }
  const pngtest::RawPng raw = pngtest::ReadPngRaw(pngtest::EncodePng(image));
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(raw.bit_depth, 8);
  ASSERT_EQ(raw.palette.size(), 256u);
  EXPECT_EQ(raw.palette[200].red, 200);
  EXPECT_TRUE(raw.trns_alpha.empty());
  // The top row of the file is the last DIB row.
  EXPECT_EQ(raw.rows[0][4], 4 * 50 + 2);
}

TEST(PngEncode, TransparentIndexMovesToZeroWithItsPixels) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(4, 1, 4, FORMAT_PNG));
  // Entry i has red i * 10, which makes the swap of entries 0 and 5 visible as reds 50 and 0.
  for (int i = 0; i < 16; ++i) image.SetPaletteEntry(i, static_cast<uint8_t>(i * 10), 1, 2, 0);
  const uint8_t pixels[4] = {0, 5, 3, 5};
  for (int x = 0; x < 4; ++x) image.PutPixelIndex(x, 0, pixels[x]);
  image.props.transparent_index = 5;

  const pngtest::RawPng raw = pngtest::ReadPngRaw(pngtest::EncodePng(image));
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(raw.bit_depth, 4);
  ASSERT_EQ(raw.trns_alpha, std::vector<uint8_t>{0});
  ASSERT_EQ(raw.palette.size(), 16u);
  EXPECT_EQ(raw.palette[0].red, 50);
  EXPECT_EQ(raw.palette[5].red, 0);
  // Pixels 0 5 3 5 become 5 0 3 0 after the swap, packed two per byte with the first pixel in the
  // high nibble.
  EXPECT_EQ(raw.rows[0][0], 0x50);  // pixels 5 0 (swapped)
  EXPECT_EQ(raw.rows[0][1], 0x30);  // pixels 3 0

  // The source image was changed with it and now names index 0.
  EXPECT_EQ(image.props.transparent_index, 0);
  EXPECT_EQ(image.PaletteQuad(0).rgbRed, 50);
  EXPECT_EQ(image.PixelIndexAt(1, 0), 0);
  EXPECT_EQ(image.PixelIndexAt(0, 0), 5);
}

TEST(PngEncode, TransparentIndexOutsideThePaletteIsIgnored) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(3, 1, 1, FORMAT_PNG));
  image.SetPaletteEntry(0, 10, 10, 10, 0);
  image.SetPaletteEntry(1, 20, 20, 20, 0);
  image.PutPixelIndex(1, 0, 1);
  // Index 5 lies past the two-entry palette, so no swap happens and no tRNS is written.
  image.props.transparent_index = 5;
  const pngtest::RawPng raw = pngtest::ReadPngRaw(pngtest::EncodePng(image));
  ASSERT_TRUE(raw.ok);
  EXPECT_TRUE(raw.trns_alpha.empty());
  ASSERT_EQ(raw.palette.size(), 2u);
  EXPECT_EQ(raw.palette[0].red, 10);
  EXPECT_EQ(raw.palette[1].red, 20);
  EXPECT_EQ(image.props.transparent_index, 5);
}

TEST(PngEncode, PaletteAlphaBecomesFullTrnsTable) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(2, 2, 1, FORMAT_PNG));
  image.SetPaletteEntry(0, 1, 2, 3, 77);
  image.SetPaletteEntry(1, 4, 5, 6, 255);
  image.props.palette_alpha = 1;
  // Index 1 is first swapped to 0, so the table lists entry 1's alpha 255 first and entry 0's 77
  // second.
  image.props.transparent_index = 1;  // replaced by the full table, after the move to 0
  const pngtest::RawPng raw = pngtest::ReadPngRaw(pngtest::EncodePng(image));
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.trns_alpha, (std::vector<uint8_t>{255, 77}));
  EXPECT_EQ(raw.palette[0].red, 4);
}

TEST(PngEncode, TrueColourTransparentColourBecomesTemporaryAlpha) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(3, 2, 24, FORMAT_PNG));
  // RGBQUAD stores blue, green, red, so the key is red 10, green 20, blue 30 and the other colour
  // differs only in blue.
  const RGBQUAD key = {30, 20, 10, 0};
  const RGBQUAD other = {31, 20, 10, 0};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) image.PutPixelColor(x, y, (x + y) % 2 ? key : other);
  }
  image.props.transparent_index = 0;
  image.props.transparent_color = key;
  const pngtest::RawPng raw = pngtest::ReadPngRaw(pngtest::EncodePng(image));
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 3; ++x) {
      // File row 0 is DIB row 1, so a pixel is the key when x + 1 - row is odd, matching (x + y) %
      // 2 above.
      const bool is_key = (x + (1 - row)) % 2 != 0;
      EXPECT_EQ(raw.rows[row][4 * x + 3], is_key ? 0 : 255) << x << "," << row;
      EXPECT_EQ(raw.rows[row][4 * x], 10);
      EXPECT_EQ(raw.rows[row][4 * x + 2], is_key ? 30 : 31);
    }
  }
  // The alpha exists only in the written file; the source image keeps no alpha plane and stays
  // pixel type 2.
  EXPECT_FALSE(image.HasAlpha());
  EXPECT_EQ(image.props.pixel_type, 2);
}

TEST(PngEncode, AlphaPlaneIsScaledToAlphaMax) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(2, 1, 24, FORMAT_PNG));
  image.PutPixelColor(0, 0, RGBQUAD{3, 2, 1, 0});
  image.CreateAlphaPlane();
  image.SetAlphaAt(0, 0, 255);
  image.SetAlphaAt(1, 0, 100);
  image.props.alpha_max = 128;
  const pngtest::RawPng raw = pngtest::ReadPngRaw(pngtest::EncodePng(image));
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(raw.rows[0][0], 1);
  EXPECT_EQ(raw.rows[0][2], 3);
  EXPECT_EQ(raw.rows[0][3], 128);
  // Alphas are scaled by 128 / 255: 255 becomes 128 and 100 becomes 50.
  EXPECT_EQ(raw.rows[0][7], 100 * 128 / 255);
}

TEST(PngEncode, FailuresGiveSavingMessage) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(64, 64, 24, FORMAT_PNG));
  // Rows are filled so there is data to write; the failures come from the sinks, not the image.
  for (int y = 0; y < 64; ++y) std::memset(image.RowPtr(y), y * 3, image.props.row_bytes);

  // A FILE open only for reading refuses every write.
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.str("ro.png"), {1, 2, 3}));
  FILE* read_only = std::fopen(dir.str("ro.png").c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  EXPECT_FALSE(image.Encode(read_only, FORMAT_PNG));
  EXPECT_STREQ(image.props.error_text, "Error saving PNG file");
  std::fclose(read_only);

  // A full device takes the buffered writes and fails on the flush.
  image.SetErrorText("");
  // /dev/full accepts buffered writes and fails when they reach it; where it does not exist this
  // part is skipped.
  if (FILE* full = std::fopen("/dev/full", "wb")) {
    EXPECT_FALSE(image.Encode(full, FORMAT_PNG));
    EXPECT_STREQ(image.props.error_text, "Error saving PNG file");
    std::fclose(full);
  }

  CRasterImage empty;
  // An image never allocated has nothing to write, and the encoder reports it with the same
  // message.
  CImageStream sink;
  EXPECT_FALSE(empty.Encode(sink, FORMAT_PNG));
  EXPECT_STREQ(empty.props.error_text, "Error saving PNG file");

  // A file stream with no FILE: the same message.
  CImageStream no_file(STREAM_FILE);
  image.SetErrorText("");
  EXPECT_FALSE(image.Encode(no_file, FORMAT_PNG));
  EXPECT_STREQ(image.props.error_text, "Error saving PNG file");
}

// ---- round trips ----

TEST(PngRoundTrip, EveryLayoutComesBackAsWritten) {
  struct Case {
    const char* name;
    int bits;
    bool alpha;
  };
  for (const Case& c : {Case{"1-bit", 1, false}, Case{"4-bit", 4, false}, Case{"8-bit", 8, false},
                        Case{"24-bit", 24, false}, Case{"24-bit+alpha", 24, true}}) {
    SCOPED_TRACE(c.name);
    CRasterImage image;
    ASSERT_TRUE(image.Allocate(kW, kH, c.bits, FORMAT_PNG));
    // Palette entries get distinct colours, so a reordered palette would show as a colour
    // mismatch.
    for (uint32_t i = 0; i < image.header.biClrUsed; ++i) {
      image.SetPaletteEntry(static_cast<int32_t>(i), static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                            static_cast<uint8_t>(i * 3), 0);
    }
    if (c.alpha) image.CreateAlphaPlane();
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const uint32_t v = x * 31 + y * 17;
        if (c.bits <= 8) {
          image.PutPixelIndex(x, y, static_cast<uint8_t>(v % image.header.biClrUsed));
        } else {
          image.PutPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(v), static_cast<uint8_t>(v * 3),
                                            static_cast<uint8_t>(v * 5), 0});
        }
        // Alpha is set for every case; the comparison below requires AlphaAt to agree between the
        // image and its copy in each.
        image.SetAlphaAt(x, y, static_cast<uint8_t>(v * 11));
      }
    }
    const std::vector<uint8_t> file = pngtest::EncodePng(image);
    ASSERT_FALSE(file.empty()) << image.props.error_text;
    CRasterImage back;
    ASSERT_TRUE(pngtest::DecodePng(file, back)) << back.props.error_text;
    EXPECT_EQ(back.GetBitCount(), c.bits);
    EXPECT_EQ(back.HasAlpha(), c.alpha);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const RGBQUAD a = image.PixelColorAt(x, y);
        const RGBQUAD b = back.PixelColorAt(x, y);
        ASSERT_EQ(a.rgbRed, b.rgbRed);
        ASSERT_EQ(a.rgbGreen, b.rgbGreen);
        ASSERT_EQ(a.rgbBlue, b.rgbBlue);
        ASSERT_EQ(image.AlphaAt(x, y), back.AlphaAt(x, y));
        if (c.bits <= 8) {
          // Indexed images must come back with the same indices, so the writer keeps the palette
          // order when there is no transparent index.
          ASSERT_EQ(image.PixelIndexAt(x, y), back.PixelIndexAt(x, y));
        }
      }
    }
  }
}

TEST(PngRoundTrip, TransparentIndexSurvives) {
  CRasterImage image;
  ASSERT_TRUE(image.Allocate(3, 3, 8, FORMAT_PNG));
  image.MakeGrayPalette();
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) image.PutPixelIndex(x, y, static_cast<uint8_t>(x + 3 * y));
  }
  // Encoding swaps entries 4 and 0 in this image too, so the comparisons below are against the
  // already changed source.
  image.props.transparent_index = 4;
  CRasterImage back;
  ASSERT_TRUE(pngtest::DecodePng(pngtest::EncodePng(image), back));
  EXPECT_EQ(back.props.transparent_index, 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(back.PixelColorAt(x, y).rgbRed, image.PixelColorAt(x, y).rgbRed);
      EXPECT_EQ(back.PixelIndexAt(x, y), image.PixelIndexAt(x, y));
    }
  }
  // Pixel (1, 1) held index 4, grey 4, which now sits at index 0.
  EXPECT_EQ(back.PixelColorAt(1, 1).rgbRed, 4);  // the formerly transparent grey, now at index 0
  EXPECT_EQ(back.PixelIndexAt(1, 1), 0);
}

}  // namespace
