// The TIFF reader on small files of every layout it meets: pages, palettes of every
// photometric interpretation, 16-bit samples, layouts widened into the image's own,
// planes and tiles, orientation, resolution and position tags, and every message.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codecs/tiff_codec.h"
#include "image/orientation.h"
#include "image/photo_metadata.h"
#include "peer_decode.h"
#include "test_support.h"
#include "tiff_test_support.h"

namespace {

using peer_decode::RgbaPicture;
using tiff_test::ColourFromTop;
using tiff_test::DecodeTiffBytes;
using tiff_test::IndexFromTop;
using tiff_test::PackRow;
using tiff_test::Page;
using tiff_test::RawEntry;
using tiff_test::RawIfd;
using tiff_test::WriteTiff;

// The texts the codec leaves in props.error_text on failure. EXPECT_STREQ compares them character
// by character, so each must equal the codec's message exactly.
constexpr char kOpenText[] = "Error encountered while opening TIFF file";
constexpr char kPageText[] = "Error: page not present in TIFF file";
constexpr char kRasterText[] = "No space for raster buffer";
constexpr char kCorruptText[] = "Corrupted TIFF file!";

// An 8-bit grey page whose pixels are the given rows.
Page GreyPage(const std::vector<std::vector<int>>& rows, uint16_t photometric = PHOTOMETRIC_MINISBLACK) {
  // Takes its width from the first row, so rows must not be empty. Later rows are not checked
  // against that width. Samples and bits stay at Page's defaults, and only the photometric is set.
  Page p;
  p.width = static_cast<uint32_t>(rows[0].size());
  p.height = static_cast<uint32_t>(rows.size());
  p.photometric = photometric;
  // Each row is packed at 8 bits per value, so a value above 255 does not fit its sample.
  for (const auto& r : rows) p.rows.push_back(PackRow(r, 8));
  return p;
}

// Pixel values of a page, file row by file row: value(x, y, sample).
Page MakePage(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits, uint16_t photometric,
              const std::function<int(int, int, int)>& value) {
  // Builds rows in file order, top row first. Each row holds the pixels' samples interleaved: for
  // width 2 and samples 3, value is called for (0,y,0), (0,y,1), (0,y,2), (1,y,0) and so on,
  // giving six values packed at bits each.
  Page p;
  p.width = width;
  p.height = height;
  p.samples = samples;
  p.bits = bits;
  p.photometric = photometric;
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<int> row;
    for (uint32_t x = 0; x < width; ++x) {
      // Samples are the innermost loop, so one pixel's samples sit next to each other in the row.
      // A planar page must rebuild its rows itself.
      for (int s = 0; s < samples; ++s) row.push_back(value(x, y, s));
    }
    p.rows.push_back(PackRow(row, bits));
  }
  return p;
}

// ---- pages and messages ----

TEST(TiffDecode, LoadsTheSelectedPageAndCountsThePages) {
  // Three pages of different sizes (2x1, 3x1 and 1x4), so the decoded size shows which page was
  // picked.
  const std::vector<uint8_t> file =
      WriteTiff({GreyPage({{1, 2}}), GreyPage({{3, 4, 5}}), GreyPage({{6}, {7}, {8}, {9}})});
  ASSERT_FALSE(file.empty());
  CRasterImage image(FORMAT_BMP);
  // Page numbers start at 0, so 2 selects the third page, the 1x4 column that starts with 6.
  ASSERT_TRUE(DecodeTiffBytes(file, &image, 2)) << image.props.error_text;
  EXPECT_EQ(image.props.frame_count, 3);
  EXPECT_EQ(image.GetWidth(), 1);
  EXPECT_EQ(image.GetHeight(), 4);
  // IndexFromTop counts rows from the picture's top. The image's own rows run bottom-up, as the
  // height - 1 - y conversions further down show.
  EXPECT_EQ(IndexFromTop(image, 0, 0), 6);
  EXPECT_EQ(image.props.format, FORMAT_TIF);

  ASSERT_TRUE(DecodeTiffBytes(file, &image, 1));
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(IndexFromTop(image, 2, 0), 5);

  // 3 is one past the last of the three pages, 100 is far past it and -1 is negative. All three
  // must give the page message, not the open message.
  for (int frame : {3, 100, -1}) {
    CRasterImage missing(FORMAT_BMP);
    EXPECT_FALSE(DecodeTiffBytes(file, &missing, frame));
    EXPECT_STREQ(missing.props.error_text, kPageText) << frame;
  }
}

TEST(TiffDecode, WhatIsNoTiffFailsToOpen) {
  // An empty input, a header cut short after the magic number, a big-endian header whose directory
  // offset 8 lies at the very end of the 8 bytes, and 100 bytes with no byte-order mark.
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {'I', 'I', 42},
      {'M', 'M', 0, 42, 0, 0, 0, 8},  // header pointing at a directory that is not there
      std::vector<uint8_t>(100, 'x'),
  };
  for (const auto& bytes : inputs) {
    CRasterImage image(FORMAT_BMP);
    EXPECT_FALSE(DecodeTiffBytes(bytes, &image));
    EXPECT_STREQ(image.props.error_text, kOpenText) << bytes.size();
  }
}

// A decode that fails must leave the image the caller had. A reset done before the file is known
// to open would lose the 2x2 24-bit picture checked below.
TEST(TiffDecode, FailedDecodeLeavesTheCallersImage) {
  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(image.Allocate(2, 2, 24, FORMAT_BMP));
  // Twenty zero bytes carry no byte-order mark, so the file fails to open.
  EXPECT_FALSE(DecodeTiffBytes(std::vector<uint8_t>(20, 0), &image));
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.GetBitCount(), 24);
  EXPECT_STREQ(image.props.error_text, kOpenText);
}

// ---- palettes by photometric interpretation ----

TEST(TiffDecode, BilevelPaletteFollowsThePhotometric) {
  // The same 1-bit pixels under both interpretations. Only the palette may differ between them;
  // the stored indices stay as they are.
  for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
    SCOPED_TRACE(photometric);
    // With 11 pixels, each 1-bit row fills one byte and 3 bits of a second, so row padding is
    // exercised.
    const Page page = MakePage(11, 2, 1, 1, photometric, [](int x, int y, int) { return (x + y) % 3 == 0; });
    CRasterImage image(FORMAT_BMP);
    ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
    ASSERT_EQ(image.GetBitCount(), 1);
    // Under white-is-zero the white entry is index 0; under black-is-zero it is index 1. The pixel
    // loop below then checks the indices, which are unchanged in both cases.
    const int white = photometric == PHOTOMETRIC_MINISWHITE ? 0 : 1;
    EXPECT_EQ(image.PaletteQuad(white).rgbRed, 255);
    EXPECT_EQ(image.PaletteQuad(white).rgbBlue, 255);
    EXPECT_EQ(image.PaletteQuad(1 - white).rgbRed, 0);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 11; ++x) EXPECT_EQ(IndexFromTop(image, x, y), (x + y) % 3 == 0 ? 1 : 0) << x << "," << y;
    }
  }
}

// 4-bit and 8-bit grey go straight into a palette image of the same depth, so the palette's ramp
// must carry the photometric.
TEST(TiffDecode, GreyRampsFollowThePhotometric) {
  for (uint16_t bits : {4, 8}) {
    for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, photometric " + std::to_string(photometric));
      const int levels = 1 << bits;
      const Page page = MakePage(levels, 1, 1, bits, photometric, [](int x, int, int) { return x; });
      CRasterImage image(FORMAT_BMP);
      ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
      ASSERT_EQ(image.GetBitCount(), bits);
      // 255 / 15 = 17 for 4 bits, and 255 / 255 = 1 for 8 bits.
      const int step = 255 / (levels - 1);
      for (int i = 0; i < levels; ++i) {
        // For 4 bits, index 3 is 51 under black-is-zero and 255 - 51 = 204 under white-is-zero.
        const int grey = photometric == PHOTOMETRIC_MINISBLACK ? i * step : 255 - i * step;
        ASSERT_EQ(image.PaletteQuad(i).rgbGreen, grey) << i;
        ASSERT_EQ(IndexFromTop(image, i, 0), i);
      }
    }
  }
}

// 16-bit grey is cut to its high byte: 0x1234 gives 0x12, 0xFFEE gives 0xFF and 0x00FF gives 0.
// Both byte orders must agree.
TEST(TiffDecode, SixteenBitGreyKeepsTheHighBytesInEitherByteOrder) {
  const std::vector<int> values = {0x0000, 0x00FF, 0x1234, 0x8000, 0xFFEE, 0xFFFF};
  // libtiff's "w" writes little-endian ("II") here and "wb" writes big-endian ("MM"). The
  // assertion on the first byte checks this.
  for (const char* mode : {"w", "wb"}) {
    SCOPED_TRACE(mode);
    Page page;
    page.width = static_cast<uint32_t>(values.size());
    page.bits = 16;
    page.rows = {PackRow(values, 16)};
    const std::vector<uint8_t> file = WriteTiff({page}, mode);
    ASSERT_EQ(file[0], mode[1] == 'b' ? 'M' : 'I');
    CRasterImage image(FORMAT_BMP);
    ASSERT_TRUE(DecodeTiffBytes(file, &image)) << image.props.error_text;
    ASSERT_EQ(image.GetBitCount(), 8);
    for (size_t x = 0; x < values.size(); ++x) EXPECT_EQ(IndexFromTop(image, x, 0), values[x] >> 8) << x;
    EXPECT_TRUE(image.IsGrayPalette());
  }
}

// Only red entries are given and checked. The pixels are 0..3, so pixel i shows colormap entry i.
TEST(TiffDecode, ColormapOfEightOrSixteenBitValues) {
  struct Case {
    std::vector<uint16_t> red;
    std::vector<int> expected_red;
  };
  // The scaling truncates. 256 * 255 / 65535 is 0.996, which gives 0. 1000 gives 3.89, which
  // becomes 3. 2570 = 257 * 10 gives exactly 10, and 65534 gives 254.99, which becomes 254.
  const std::vector<Case> cases = {
      // No value above 255: the map is taken as 8-bit values.
      {{0, 7, 200, 255}, {0, 7, 200, 255}},
      // One value of 256 or more: every value is scaled by 255 / 65535.
      {{0, 7, 256, 65535}, {0, 0, 0, 255}},
      {{257 * 10, 257 * 128, 1000, 65534}, {10, 128, 3, 254}},
  };
  for (const Case& c : cases) {
    // The pixel at x holds index x, so ColourFromTop(i, 0) reads colormap entry i.
    Page page = MakePage(4, 1, 1, 8, PHOTOMETRIC_PALETTE, [](int x, int, int) { return x; });
    page.colormap = tiff_test::Colormap(8, c.red, {}, {});
    CRasterImage image(FORMAT_BMP);
    ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
    ASSERT_EQ(image.GetBitCount(), 8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ColourFromTop(image, i, 0).rgbRed, c.expected_red[i]) << i;
  }
}

// ---- layouts widened into the image's own ----

struct LayoutCase {
  const char* name;
  Page page;
  // The bit count the decoded image must have. It is often wider than the page's own, for example
  // 8 for 2-bit grey and 24 for 1-bit RGB.
  int image_bits;
  // The expected picture: top-down RGBA of pixel (x, y).
  std::function<std::array<int, 4>(int, int)> expected;
  // Whether the decoded image must report an alpha plane.
  bool alpha;
  int peer_tolerance = 0;        // premultiplied colour is divided back with other rounding
  bool magick_misreads = false;  // ImageMagick's picture of the layout is wrong
};

// Each layout is 7 by 3 pixels. An odd width of 7 leaves sub-byte rows ending partway through a
// byte. v numbers the pixels 0..20, so neighbouring pixels differ.
std::vector<LayoutCase> LayoutCases() {
  constexpr int w = 7;
  constexpr int h = 3;
  const auto v = [](int x, int y) { return x + y * w; };
  std::vector<LayoutCase> cases;
  const auto grey = [](int g, int a = 255) { return std::array<int, 4>{g, g, g, a}; };

  // Values 0..3 are widened by 85: 0, 85, 170 and 255.
  cases.push_back({"2-bit grey", MakePage(w, h, 1, 2, PHOTOMETRIC_MINISBLACK, [=](int x, int y, int) { return v(x, y) % 4; }),
                   8, [=](int x, int y) { return grey(85 * (v(x, y) % 4)); }, false});
  cases.push_back({"2-bit white-is-zero", MakePage(w, h, 1, 2, PHOTOMETRIC_MINISWHITE, [=](int x, int y, int) { return v(x, y) % 4; }),
                   8, [=](int x, int y) { return grey(255 - 85 * (v(x, y) % 4)); }, false});
  // v * 3 stays within 60 of the 63 levels. Pixel 20 gives 60 * 255 / 63 = 242, truncated.
  cases.push_back({"6-bit grey", MakePage(w, h, 1, 6, PHOTOMETRIC_MINISBLACK, [=](int x, int y, int) { return v(x, y) * 3; }),
                   8, [=](int x, int y) { return grey(v(x, y) * 3 * 255 / 63); }, false});
  // Values up to 20 * 190 = 3800 fit 12 bits. The expected grey keeps the top 8 bits, so 3800 >> 4
  // = 237.
  cases.push_back({"12-bit grey", MakePage(w, h, 1, 12, PHOTOMETRIC_MINISBLACK, [=](int x, int y, int) { return v(x, y) * 190; }),
                   8, [=](int x, int y) { return grey((v(x, y) * 190) >> 4); }, false});

  // Eight distinct colours, enough for the 3-bit palette. Smaller palettes use the first entries.
  const std::vector<std::array<int, 3>> colours = {{255, 0, 0}, {0, 0, 255}, {10, 200, 30}, {250, 250, 5},
                                                   {1, 2, 3},   {90, 0, 90}, {0, 90, 90},   {77, 77, 200}};
  // Pixels take index v % entries. Each colormap entry is the colour times 257, so scaling by 255
  // / 65535 gives the colour back exactly: 200 * 257 = 51400 maps to 200.
  const auto palette_page = [=](int bits, int entries) {
    Page p = MakePage(w, h, 1, bits, PHOTOMETRIC_PALETTE, [=](int x, int y, int) { return v(x, y) % entries; });
    std::vector<uint16_t> r, g, b;
    for (const auto& c : colours) {
      r.push_back(static_cast<uint16_t>(c[0] * 257));
      g.push_back(static_cast<uint16_t>(c[1] * 257));
      b.push_back(static_cast<uint16_t>(c[2] * 257));
    }
    p.colormap = tiff_test::Colormap(bits, r, g, b);
    return p;
  };
  const auto palette_colour = [=](int entries) {
    return [=](int x, int y) {
      const auto& c = colours[v(x, y) % entries];
      return std::array<int, 4>{c[0], c[1], c[2], 255};
    };
  };
  // Palettes are widened to the next depth the image supports: 1 stays 1, 2 and 3 bits become 4,
  // and 5 bits becomes 8. The 5-bit page still uses only 8 entries.
  cases.push_back({"1-bit palette", palette_page(1, 2), 1, palette_colour(2), false});
  cases.push_back({"2-bit palette", palette_page(2, 4), 4, palette_colour(4), false});
  cases.push_back({"3-bit palette", palette_page(3, 8), 4, palette_colour(8), false});
  cases.push_back({"5-bit palette", palette_page(5, 8), 8, palette_colour(8), false});

  // Three samples of 1, 2 or 4 bits become a 24-bit image. Sample s is offset by 3 * s so the
  // channels differ.
  for (int bits : {1, 2, 4}) {
    const int max = (1 << bits) - 1;
    cases.push_back({bits == 1 ? "1-bit RGB" : bits == 2 ? "2-bit RGB" : "4-bit RGB",
                     MakePage(w, h, 3, bits, PHOTOMETRIC_RGB, [=](int x, int y, int s) { return (v(x, y) + 3 * s) % (max + 1); }),
                     24,
                     [=](int x, int y) {
                       std::array<int, 4> p{};
                       // Each sample is scaled to 0..255 by 255 / max. A 2-bit value of 2 gives 2
                       // * 255 / 3 = 170.
                       for (int s = 0; s < 3; ++s) p[s] = (v(x, y) + 3 * s) % (max + 1) * 255 / max;
                       p[3] = 255;
                       return p;
                     },
                     false});
  }

  // Four 4-bit samples, the fourth declared unassociated alpha. The image has no 4-bit RGB layout,
  // so it becomes 24-bit colour beside an alpha plane.
  Page rgba4 = MakePage(w, h, 4, 4, PHOTOMETRIC_RGB, [=](int x, int y, int s) { return (v(x, y) + 5 * s) % 16; });
  rgba4.extra_samples = {EXTRASAMPLE_UNASSALPHA};
  cases.push_back({"4-bit RGB with alpha", rgba4, 24,
                   [=](int x, int y) {
                     std::array<int, 4> p{};
                     // 15 * 17 = 255, so each 4-bit level widens exactly. The alpha sample is
                     // widened the same way.
                     for (int s = 0; s < 4; ++s) p[s] = (v(x, y) + 5 * s) % 16 * 17;
                     return p;
                   },
                   true});

  // Sample 0 is grey 9v (0..180) and sample 1 is alpha 255 - 10v (255 down to 55). The image stays
  // 8-bit grey and adds an alpha plane.
  Page grey_alpha = MakePage(w, h, 2, 8, PHOTOMETRIC_MINISBLACK, [=](int x, int y, int s) { return s ? 255 - 10 * v(x, y) : 9 * v(x, y); });
  grey_alpha.extra_samples = {EXTRASAMPLE_UNASSALPHA};
  cases.push_back({"grey with alpha", grey_alpha, 8, [=](int x, int y) { return grey(9 * v(x, y), 255 - 10 * v(x, y)); }, true});

  // Associated alpha: the file's grey is premultiplied; the image keeps it straight.
  Page grey_premultiplied = MakePage(w, h, 2, 8, PHOTOMETRIC_MINISBLACK, [=](int x, int y, int s) {
    // Alpha runs from 60 to 240, never 0, so the division in the expected picture is defined. The
    // grey stored is 200 premultiplied and rounded.
    const int a = 60 + 9 * v(x, y);
    return s ? a : (200 * a + 127) / 255;
  });
  grey_premultiplied.extra_samples = {EXTRASAMPLE_ASSOCALPHA};
  cases.push_back({"grey with associated alpha", grey_premultiplied, 8,
                   [=](int x, int y) {
                     const int a = 60 + 9 * v(x, y);
                     const int g = (200 * a + 127) / 255;
                     // Dividing back with rounding gives the straight grey. At v = 0, a = 60, the
                     // stored grey is (12000 + 127) / 255 = 47 and the expected grey is (47 * 255
                     // + 30) / 60 = 200. Peers round differently, hence the tolerance of 1.
                     return grey((g * 255 + a / 2) / a, a);
                   },
                   true, 1});

  Page palette_alpha = palette_page(8, 8);
  // Two samples per pixel: an index v % 8 into the eight colours, and an alpha of 3v.
  palette_alpha = MakePage(w, h, 2, 8, PHOTOMETRIC_PALETTE, [=](int x, int y, int s) { return s ? 3 * v(x, y) : v(x, y) % 8; });
  palette_alpha.colormap = palette_page(8, 8).colormap;
  palette_alpha.extra_samples = {EXTRASAMPLE_UNASSALPHA};
  cases.push_back({"palette with alpha", palette_alpha, 8,
                   [=](int x, int y) {
                     auto p = palette_colour(8)(x, y);
                     p[3] = 3 * v(x, y);
                     return p;
                   },
                   true});

  // Two 1-bit samples: bit 0 of v is the grey and bit 1 is the alpha. Both widen to 0 or 255
  // beside a 1-bit image.
  Page bilevel_alpha = MakePage(w, h, 2, 1, PHOTOMETRIC_MINISBLACK, [=](int x, int y, int s) { return (v(x, y) >> s) & 1; });
  bilevel_alpha.extra_samples = {EXTRASAMPLE_UNASSALPHA};
  // (ImageMagick turns some of these pixels' grey and alpha around.)
  cases.push_back({"bilevel with alpha", bilevel_alpha, 1,
                   [=](int x, int y) { return grey(255 * (v(x, y) & 1), 255 * ((v(x, y) >> 1) & 1)); }, true, 0,
                   true});

  // Planes stored one after the other instead of interleaved.
  Page planes = MakePage(w, h, 3, 4, PHOTOMETRIC_RGB, [](int, int, int) { return 0; });
  // Separate planes: the rows built by MakePage are dropped and replaced by all red rows, then all
  // green, then all blue, 3 * h rows in all.
  planes.planar = PLANARCONFIG_SEPARATE;
  planes.rows.clear();
  // Plane s is offset by 4 * s, and its 4-bit values widen by 17 in the expected picture.
  for (int s = 0; s < 3; ++s) {
    for (int y = 0; y < h; ++y) {
      std::vector<int> row;
      for (int x = 0; x < w; ++x) row.push_back((v(x, y) + 4 * s) % 16);
      planes.rows.push_back(PackRow(row, 4));
    }
  }
  cases.push_back({"4-bit RGB in separate planes", planes, 24,
                   [=](int x, int y) {
                     std::array<int, 4> p{};
                     for (int s = 0; s < 3; ++s) p[s] = (v(x, y) + 4 * s) % 16 * 17;
                     p[3] = 255;
                     return p;
                   },
                   false});
  return cases;
}

// Each layout is written, decoded and compared pixel by pixel with its expected picture, alpha
// included. Pillow, or ImageMagick when Pillow fails, is then consulted as a second opinion.
TEST(TiffDecode, LayoutsWithoutAMatchAreWidenedIntoThePictureTheyShow) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = WriteTiff({c.page});
    ASSERT_FALSE(file.empty());
    CRasterImage image(FORMAT_BMP);
    ASSERT_TRUE(DecodeTiffBytes(file, &image)) << image.props.error_text;
    EXPECT_EQ(image.GetBitCount(), c.image_bits);
    EXPECT_EQ(image.HasAlpha(), c.alpha);
    // FromImage gives a top-down RGBA picture, the same orientation as the expected lambdas.
    const RgbaPicture ours = peer_decode::FromImage(image);
    ASSERT_EQ(ours.width, static_cast<int>(c.page.width));
    ASSERT_EQ(ours.height, static_cast<int>(c.page.height));
    for (int y = 0; y < ours.height; ++y) {
      for (int x = 0; x < ours.width; ++x) {
        const auto e = c.expected(x, y);
        const uint8_t* p = ours.At(x, y);
        // All four channels must match exactly; any tolerance applies only to the peers.
        ASSERT_TRUE(p[0] == e[0] && p[1] == e[1] && p[2] == e[2] && p[3] == e[3])
            << "pixel " << x << "," << y << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
            << int(p[3]) << " expected " << e[0] << "," << e[1] << "," << e[2] << "," << e[3];
      }
    }
    // Where Pillow reads the layout too, it sees the same picture; where it cannot,
    // ImageMagick is asked. (Pillow hands out samples wider than 8 bits unscaled.)
    RgbaPicture peer;
    // Pillow reads from bytes. ImageMagick, below, needs a file, so the bytes are written to a
    // temporary directory first.
    const bool pillow_ok = tiff_test::PillowBytes(file, &peer);
    bool magick_ok = false;
    // ImageMagick is skipped for layouts marked magick_misreads, so its known misreading does not
    // fail the test.
    if (!pillow_ok && !c.magick_misreads) {
      testsupport::TempDir dir;
      const std::filesystem::path path = dir.path() / "layout.tif";
      magick_ok = testsupport::WriteFileBytes(path, file) && peer_decode::MagickDecode(path, "tiff", &peer);
    }
    // The comparison is skipped when the peer's mode starts with "I;16", because those samples are
    // not scaled to 8 bits. rfind with position 0 is a prefix test.
    if ((pillow_ok || magick_ok) && peer.mode.rfind("I;16", 0) != 0) {
      const tiff_test::Distance d = tiff_test::Compare(ours, peer);
      // A negative colour distance is not accepted, whatever the tolerance.
      EXPECT_GE(d.colour, 0);
      EXPECT_LE(d.colour, c.peer_tolerance) << (pillow_ok ? "Pillow " : "ImageMagick ") << peer.mode;
      EXPECT_EQ(d.alpha, 0) << (pillow_ok ? "Pillow " : "ImageMagick ") << peer.mode;
    }
  }
}

// Every tile covers 16 x 16 pixels. Three tile columns span 48 columns and two tile rows span 32
// rows, so 8 columns and 12 rows of tile padding must be dropped.
TEST(TiffDecode, TiledPagesFillEveryColumnAndRow) {
  // 40 x 20 in 16 x 16 tiles: the right and bottom tiles reach past the picture.
  Page page = MakePage(40, 20, 1, 8, PHOTOMETRIC_MINISBLACK, [](int x, int y, int) { return (x * 5 + y * 3) & 0xFF; });
  // Setting a tile size makes the page tiled instead of stripped.
  page.tile_width = 16;
  page.tile_height = 16;
  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
  ASSERT_EQ(image.GetWidth(), 40);
  ASSERT_EQ(image.GetHeight(), 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) ASSERT_EQ(IndexFromTop(image, x, y), (x * 5 + y * 3) & 0xFF) << x << "," << y;
  }

  // At 20 x 17, the bottom tile row holds a single picture row, row 16. The largest value, 19 * 10
  // + 16 + 2 = 208, still fits a byte.
  Page rgb = MakePage(20, 17, 3, 8, PHOTOMETRIC_RGB, [](int x, int y, int s) { return x * 10 + y + s; });
  rgb.tile_width = 16;
  rgb.tile_height = 16;
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({rgb}), &image)) << image.props.error_text;
  ASSERT_EQ(image.GetBitCount(), 24);
  // Pixel (19, 16) lies in the bottom-right tile: red is 206 and blue, sample 2, is 208.
  EXPECT_EQ(ColourFromTop(image, 19, 16).rgbRed, 19 * 10 + 16);
  EXPECT_EQ(ColourFromTop(image, 19, 16).rgbBlue, 19 * 10 + 16 + 2);
}

// Uncompressed RGB tiles are read by the codec itself (libtiff's RGBA reader refuses
// some of them); the picture, orientation included, is the one the same page stored
// in strips gives through the RGBA reader.
TEST(TiffDecode, UncompressedRgbTilesMatchTheSamePageInStrips) {
  // For each sample width and each of the eight orientations, the tiled page must decode to the
  // same picture as the identical page stored in strips.
  for (uint16_t bits : {8, 16}) {
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::to_string(bits) + " bits, orientation " + std::to_string(orientation));
      // The values are shifted left by bits - 8, so at 16 bits the high byte holds the same value
      // as the 8-bit page.
      Page strips = MakePage(21, 18, 3, bits, PHOTOMETRIC_RGB,
                             [bits](int x, int y, int s) { return (x * 11 + y * 7 + s * 50) << (bits - 8); });
      strips.orientation = orientation;
      Page tiles = strips;
      tiles.tile_width = 16;
      tiles.tile_height = 16;
      CRasterImage from_strips(FORMAT_BMP);
      CRasterImage from_tiles(FORMAT_BMP);
      ASSERT_TRUE(DecodeTiffBytes(WriteTiff({strips}), &from_strips)) << from_strips.props.error_text;
      ASSERT_TRUE(DecodeTiffBytes(WriteTiff({tiles}), &from_tiles)) << from_tiles.props.error_text;
      // The strip decode is the reference here; no fixed expected picture is used.
      const tiff_test::Distance d =
          tiff_test::Compare(peer_decode::FromImage(from_tiles), peer_decode::FromImage(from_strips));
      // 16-bit samples: the high byte here, libtiff's rounding there.
      EXPECT_LE(d.colour, bits == 16 ? 1 : 0);
      // Neither page has alpha, so both alpha planes must agree exactly.
      EXPECT_EQ(d.alpha, 0);
    }
  }
}

// Ten rows at three rows per strip give strips of 3, 3, 3 and 1 rows.
TEST(TiffDecode, StripsOfSeveralRowsAndAFileWithoutRowsPerStrip) {
  Page page = MakePage(9, 10, 1, 8, PHOTOMETRIC_MINISBLACK, [](int x, int y, int) { return x + 20 * y; });
  // The last strip holds a single row, so the reader must not expect a full strip.
  page.rows_per_strip = 3;  // four strips, the last of one row
  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
  // The last column's values run 8, 28, ..., 188, one per row, so a strip placed out of order
  // would show.
  for (int y = 0; y < 10; ++y) EXPECT_EQ(IndexFromTop(image, 8, y), 8 + 20 * y);

  // No RowsPerStrip tag: every row is in the one strip.
  RawIfd ifd;
  // A directory built by hand, 3 wide and 4 tall, with no RowsPerStrip entry, which is the case
  // the test needs.
  ifd.entries = tiff_test::RawBasics(3, 4, 8, PHOTOMETRIC_MINISBLACK, 0);
  // Twelve bytes, one per pixel in row order, so pixel (2, 3) is the last byte, 12.
  ifd.strip = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(DecodeTiffBytes(tiff_test::BuildRawTiff({ifd}), &image)) << image.props.error_text;
  EXPECT_EQ(IndexFromTop(image, 0, 0), 1);
  EXPECT_EQ(IndexFromTop(image, 2, 3), 12);
  // Without a resolution tag the default of 72 dpi is kept.
  EXPECT_EQ(image.props.dpi_x, 72);
}

// ---- orientation ----

TEST(TiffDecode, StripPagesAreTurnedUprightByTheOrientationTag) {
  // Stored rows 1 2 3 / 4 5 6, and the picture each orientation shows.
  struct Case {
    // The orientation tag's value, and the stored rows 1 2 3 / 4 5 6 as they must appear upright.
    uint16_t orientation;
    std::vector<std::vector<int>> shown;
  };
  const std::vector<Case> cases = {
      {1, {{1, 2, 3}, {4, 5, 6}}},
      {2, {{3, 2, 1}, {6, 5, 4}}},
      {3, {{6, 5, 4}, {3, 2, 1}}},
      {4, {{4, 5, 6}, {1, 2, 3}}},
      {5, {{1, 4}, {2, 5}, {3, 6}}},
      {6, {{4, 1}, {5, 2}, {6, 3}}},
      {7, {{6, 3}, {5, 2}, {4, 1}}},
      {8, {{3, 6}, {2, 5}, {1, 4}}},
      {9, {{1, 2, 3}, {4, 5, 6}}},  // out of range: as stored
  };
  // Each case covers one orientation tag value, from 1 to 9.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    Page page = GreyPage({{1, 2, 3}, {4, 5, 6}});
    // Two samples per pixel: an 8-bit grey image with an alpha plane, so the test can check that
    // the alpha turns with the pixels.
    page.samples = 2;
    page.extra_samples = {EXTRASAMPLE_UNASSALPHA};
    // The rows are interleaved grey and alpha, and each alpha is 100 plus its grey, so the alpha
    // checked below identifies its pixel after the turn.
    page.rows = {PackRow({1, 101, 2, 102, 3, 103}, 8), PackRow({4, 104, 5, 105, 6, 106}, 8)};
    std::vector<uint8_t> file;
    // Orientations 1..8 go through libtiff's writer. 9 needs a hand-built directory, and that page
    // has no alpha.
    if (c.orientation <= 8) {
      page.orientation = c.orientation;
      file = WriteTiff({page});
    } else {
      // libtiff will not write an orientation outside 1-8.
      RawIfd ifd;
      ifd.entries = tiff_test::RawBasics(3, 2, 8, PHOTOMETRIC_MINISBLACK, 0);
      // Tag 274, type 3 (SHORT), holding the out-of-range value 9.
      ifd.entries.push_back({274, 3, {c.orientation}});
      ifd.strip = {1, 2, 3, 4, 5, 6};
      file = tiff_test::BuildRawTiff({ifd});
    }
    CRasterImage image(FORMAT_BMP);
    ASSERT_TRUE(DecodeTiffBytes(file, &image)) << image.props.error_text;
    // Orientations 5..8 swap the sides, so the 3 x 2 page becomes 2 wide and 3 tall.
    ASSERT_EQ(image.GetHeight(), static_cast<int>(c.shown.size()));
    ASSERT_EQ(image.GetWidth(), static_cast<int>(c.shown[0].size()));
    EXPECT_EQ(image.GetBitCount(), 8);
    for (int y = 0; y < image.GetHeight(); ++y) {
      for (int x = 0; x < image.GetWidth(); ++x) {
        const int value = c.shown[y][x];
        EXPECT_EQ(IndexFromTop(image, x, y), value) << x << "," << y;
        // The alpha plane turns with the pixels.
        if (c.orientation <= 8) {
          // AlphaAt indexes rows bottom-up, hence height - 1 - y.
          EXPECT_EQ(image.AlphaAt(x, image.GetHeight() - 1 - y), 100 + value) << x << "," << y;
        }
      }
    }
    // The turned image keeps the grey ramp: entry 77 still has red 77.
    EXPECT_EQ(image.PaletteQuad(77).rgbRed, 77);  // the grey ramp survives the turn
  }
}

// Only the size is checked: a page tagged right-top (6) keeps its stored 3 x 2 size. The grey
// strip pages above swap to 2 x 3.
TEST(TiffDecode, RgbPagesLeaveOrientationToTheRgbaReader) {
  Page page = MakePage(3, 2, 3, 8, PHOTOMETRIC_RGB, [](int x, int y, int s) { return 10 * (x + 3 * y) + s; });
  // ORIENTATION_RIGHTTOP is value 6, one of the orientations that swap sides.
  page.orientation = ORIENTATION_RIGHTTOP;
  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
  // The page is not transposed here; the next test shows that its metadata records the turn that
  // is still needed.
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(image.GetHeight(), 2);
}

// Where the RGBA reader leaves a transposed page flipped but unturned, the page's
// record says what turn is left, so copies turned by it stand upright. Each page holds
// the file's pixels; upright pixel (X, Y) comes from file pixel (x, y) as the EXIF
// orientation says.
TEST(TiffDecode, PagesRecordTheTurnTheirPixelsStillNeed) {
  // Each file value 40 * (x + 3y) + s marks its pixel, with a largest value of 40 * 5 + 2 = 202.
  constexpr int kW = 3, kH = 2;
  auto value = [](int x, int y, int s) { return 40 * (x + kW * y) + s; };
  using From = std::array<int, 2> (*)(int, int);
  // from[o] maps upright (X, Y) to the file pixel shown there for orientation o; index 0 is
  // unused. For 6, upright (0, 0) comes from file (0, 1), whose value is 120.
  const From from[9] = {
      nullptr,
      [](int X, int Y) { return std::array<int, 2>{X, Y}; },
      [](int X, int Y) { return std::array<int, 2>{kW - 1 - X, Y}; },
      [](int X, int Y) { return std::array<int, 2>{kW - 1 - X, kH - 1 - Y}; },
      [](int X, int Y) { return std::array<int, 2>{X, kH - 1 - Y}; },
      [](int X, int Y) { return std::array<int, 2>{Y, X}; },
      [](int X, int Y) { return std::array<int, 2>{Y, kH - 1 - X}; },
      [](int X, int Y) { return std::array<int, 2>{kW - 1 - Y, kH - 1 - X}; },
      [](int X, int Y) { return std::array<int, 2>{kW - 1 - Y, X}; },
  };
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    for (const bool grey : {false, true}) {
      SCOPED_TRACE(testing::Message() << "orientation " << orientation << (grey ? " grey" : " RGB"));
      Page page = grey ? MakePage(kW, kH, 1, 8, PHOTOMETRIC_MINISBLACK, value)
                       : MakePage(kW, kH, 3, 8, PHOTOMETRIC_RGB, value);
      page.orientation = orientation;
      CRasterImage image(FORMAT_BMP);
      // keep_metadata makes the decode fill props.metadata, which holds the remaining turn.
      image.props.keep_metadata = 1;
      ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
      ASSERT_NE(image.props.metadata, nullptr);
      // Grey pages are turned by the decoder; RGB pages of 5..8 keep a transpose or transverse.
      const uint16_t left = image.props.metadata->orientation;
      // Grey pages and orientations 1..4 leave nothing to do (1). For RGB pages, 5 and 7 leave a
      // transpose (5), and 6 and 8 leave a transverse (7).
      EXPECT_EQ(left, grey || orientation < 5 ? 1 : orientation == 5 || orientation == 7 ? 5 : 7);
      // TurnUpright applies the recorded turn and must reset the record to 1, so the picture is
      // not turned a second time.
      ASSERT_TRUE(TurnUpright(image, left));
      EXPECT_EQ(image.props.metadata->orientation, 1);
      const bool sideways = orientation >= 5;
      // After the turn, orientations 5..8 are kH wide, and every upright pixel must show its file
      // pixel.
      ASSERT_EQ(image.GetWidth(), sideways ? kH : kW);
      for (int Y = 0; Y < image.GetHeight(); ++Y) {
        for (int X = 0; X < image.GetWidth(); ++X) {
          // The file pixel comes from the from table; only sample 0, the grey or red, is compared.
          const auto [x, y] = from[orientation](X, Y);
          const int want = value(x, y, 0);
          const int got = grey ? IndexFromTop(image, X, Y) : ColourFromTop(image, X, Y).rgbRed;
          ASSERT_EQ(got, want) << "(" << X << "," << Y << ")";
        }
      }
    }
  }
}

// ---- the RGBA reader ----

TEST(TiffDecode, RgbPagesOfEightAndSixteenBits) {
  // 8-bit RGB goes to 24 bits with no alpha. Each channel offset by 50 * s keeps red, green and
  // blue apart; the largest value is 130.
  const Page rgb8 = MakePage(5, 3, 3, 8, PHOTOMETRIC_RGB, [](int x, int y, int s) { return 50 * s + 7 * x + y; });
  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({rgb8}), &image)) << image.props.error_text;
  ASSERT_EQ(image.GetBitCount(), 24);
  EXPECT_FALSE(image.HasAlpha());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const RGBQUAD q = ColourFromTop(image, x, y);
      ASSERT_EQ(q.rgbRed, 7 * x + y);
      ASSERT_EQ(q.rgbGreen, 50 + 7 * x + y);
      ASSERT_EQ(q.rgbBlue, 100 + 7 * x + y);
    }
  }

  // Written big-endian. Red is x * 0x3000, whose high byte is x * 0x30; blue adds 0x0202. At x =
  // 3, red is 0x90 = 144 and blue is 0x92 = 146.
  const Page rgb16 = MakePage(4, 1, 3, 16, PHOTOMETRIC_RGB, [](int x, int, int s) { return (x * 0x3000 + s * 0x0101) & 0xFFFF; });
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({rgb16}, "wb"), &image)) << image.props.error_text;
  for (int x = 0; x < 4; ++x) {
    // A tolerance of one level allows for libtiff's rounding of 16-bit samples, where the
    // reference keeps the high byte.
    EXPECT_NEAR(ColourFromTop(image, x, 0).rgbRed, (x * 0x3000) >> 8, 1) << x;
    EXPECT_NEAR(ColourFromTop(image, x, 0).rgbBlue, (x * 0x3000 + 0x0202) >> 8, 1) << x;
  }
}

TEST(TiffDecode, RgbaPagesKeepStraightColourBesideTheAlphaPlane) {
  for (uint16_t kind : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
    SCOPED_TRACE(kind);
    // Alpha from 128 up, so one level of rounding in the file's colour stays one level.
    const auto alpha = [](int x, int y) { return 128 + 10 * x + 3 * y; };
    // Each channel mixes s, x and y, masked to a byte, so every pixel's channels differ.
    const auto colour = [](int x, int y, int s) { return (40 * s + 13 * x + 29 * y) & 0xFF; };
    Page page = MakePage(6, 4, 4, 8, PHOTOMETRIC_RGB, [&](int x, int y, int s) {
      if (s == 3) return alpha(x, y);
      if (kind == EXTRASAMPLE_UNASSALPHA) return colour(x, y, s);
      // Associated alpha stores colour premultiplied with rounding. The decoder must divide it
      // back, and may land one level off.
      return (colour(x, y, s) * alpha(x, y) + 127) / 255;
    });
    page.extra_samples = {kind};
    CRasterImage image(FORMAT_BMP);
    ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.props.pixel_type, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        const RGBQUAD q = ColourFromTop(image, x, y);
        // Rows run bottom-up in the alpha plane, so file row y is plane row 3 - y.
        EXPECT_EQ(image.AlphaAt(x, 3 - y), alpha(x, y));
        EXPECT_NEAR(q.rgbRed, colour(x, y, 0), 1) << x << "," << y;
        EXPECT_NEAR(q.rgbGreen, colour(x, y, 1), 1) << x << "," << y;
        EXPECT_NEAR(q.rgbBlue, colour(x, y, 2), 1) << x << "," << y;
      }
    }
  }
}

TEST(TiffDecode, SeparatedPagesAreConvertedAndKeepAnOpaquePlane) {
  // CMYK: white, cyan, full black.
  const std::vector<std::array<int, 4>> inks = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}};
  // Each pixel x takes its four CMYK samples from inks[x].
  const Page page = MakePage(3, 1, 4, 8, PHOTOMETRIC_SEPARATED, [&](int x, int, int s) { return inks[x][s]; });
  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
  ASSERT_EQ(image.GetBitCount(), 24);
  // No ink gives white: red and blue are 255.
  EXPECT_EQ(ColourFromTop(image, 0, 0).rgbRed, 255);
  EXPECT_EQ(ColourFromTop(image, 0, 0).rgbBlue, 255);
  EXPECT_EQ(ColourFromTop(image, 1, 0).rgbRed, 0);
  EXPECT_EQ(ColourFromTop(image, 1, 0).rgbGreen, 255);
  EXPECT_EQ(ColourFromTop(image, 2, 0).rgbGreen, 0);
  ASSERT_TRUE(image.HasAlpha());  // four samples per pixel
  // The CMYK page has no alpha sample, yet an alpha plane is created; it must be fully opaque.
  EXPECT_EQ(image.AlphaAt(1, 0), 255);
}

// ---- tags ----

TEST(TiffDecode, ResolutionAndPositionTags) {
  // Fractional resolutions and positions are set to show the truncation below.
  Page page = GreyPage({{1}});
  // 300.7 and 150.2 become 300 and 150 dpi. 300 dpi is 300 / 0.0254 = 11811 pixels per metre.
  page.x_resolution = 300.7f;
  page.y_resolution = 150.2f;
  page.resolution_unit = RESUNIT_INCH;
  page.with_position = true;
  // The positions 12.9 and 3.1 become offsets of 12 and 3.
  page.x_position = 12.9f;
  page.y_position = 3.1f;
  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image)) << image.props.error_text;
  EXPECT_EQ(image.props.dpi_x, 300);
  EXPECT_EQ(image.props.dpi_y, 150);
  // The header's pixels per metre follow the new dpi, not the default.
  EXPECT_EQ(image.header.biXPelsPerMeter, 11811);
  EXPECT_EQ(image.props.offset_x, 12);
  EXPECT_EQ(image.props.offset_y, 3);

  // Dots per centimetre become dots per inch.
  page.x_resolution = 100;
  page.y_resolution = 40;
  page.resolution_unit = RESUNIT_CENTIMETER;
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({page}), &image));
  // Centimetres are multiplied by 2.54 and truncated: 100 gives 254, and 40 gives 101.6, stored as
  // 101.
  EXPECT_EQ(image.props.dpi_x, 254);
  EXPECT_EQ(image.props.dpi_y, 101);

  // Without the tags the defaults stay.
  ASSERT_TRUE(DecodeTiffBytes(WriteTiff({GreyPage({{1}})}), &image));
  EXPECT_EQ(image.props.dpi_x, 72);
  EXPECT_EQ(image.props.dpi_y, 72);
  // The default of 72 dpi gives 72 / 0.0254 = 2834.6, rounded to 2835 per metre.
  EXPECT_EQ(image.header.biXPelsPerMeter, 2835);
  EXPECT_EQ(image.props.offset_x, 0);
}

// Rational resolutions whose quotient is huge or below one, written by hand into the directory.
TEST(TiffDecode, ResolutionBeyondAnyScannerKeepsTheDefault) {
  RawIfd ifd;
  ifd.entries = tiff_test::RawBasics(1, 1, 8, PHOTOMETRIC_MINISBLACK, 0);
  // Tag 282, type 5 (RATIONAL): 4000000000 / 1 for X, and 1 / 4000000000 for tag 283.
  ifd.entries.push_back({282, 5, {4000000000u, 1}});  // XResolution
  ifd.entries.push_back({283, 5, {1, 4000000000u}});  // YResolution, below one
  ifd.strip = {9};
  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(DecodeTiffBytes(tiff_test::BuildRawTiff({ifd}), &image)) << image.props.error_text;
  // The huge X value leaves the 72 default, while the tiny Y value gives 0.
  EXPECT_EQ(image.props.dpi_x, 72);
  EXPECT_EQ(image.props.dpi_y, 0);
}

// ---- refusals ----

TEST(TiffDecode, DamagedOrUnreadablePagesAreReported) {
  // Each case is a damaged or unsupported page and the exact message it must leave.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* text;
  };
  std::vector<Case> cases;
  {
    // LZW strip of noise.
    RawIfd ifd;
    ifd.entries = tiff_test::RawBasics(16, 16, 8, PHOTOMETRIC_MINISBLACK, 0);
    // Entry 3 of RawBasics is given the LZW value, so the strip bytes below are decoded as LZW.
    ifd.entries[3].values = {COMPRESSION_LZW};
    // Sixty-four bytes of i * 37 + 11, each truncated to a byte, which do not form a valid LZW
    // stream.
    for (int i = 0; i < 64; ++i) ifd.strip.push_back(static_cast<uint8_t>(i * 37 + 11));
    cases.push_back({"noise strip", tiff_test::BuildRawTiff({ifd}), kCorruptText});
  }
  {
    // The strip is said to reach far past the end of the file.
    RawIfd ifd;
    // RawBasics's last argument is 100000 here, making the directory claim a strip far larger than
    // the 16 bytes present.
    ifd.entries = tiff_test::RawBasics(16, 16, 8, PHOTOMETRIC_MINISBLACK, 100000);
    ifd.strip = std::vector<uint8_t>(16, 1);
    cases.push_back({"strip past the end", tiff_test::BuildRawTiff({ifd}), kCorruptText});
  }
  {
    // 100000 x 100000 pixels: refused before anything is allocated.
    RawIfd ifd;
    // That is 10^10 pixels. The message carries both dimensions, and the 16 strip bytes are never
    // read.
    ifd.entries = tiff_test::RawBasics(100000, 100000, 8, PHOTOMETRIC_MINISBLACK, 0);
    ifd.strip = std::vector<uint8_t>(16, 1);
    cases.push_back({"too many pixels", tiff_test::BuildRawTiff({ifd}), "image too large (100000 x 100000)"});
    ifd.entries = tiff_test::RawBasics(100000, 100000, 8, PHOTOMETRIC_RGB, 0);
    // The RGB variant replaces two entries with 8, 8, 8 and 3, so the directory describes three
    // 8-bit samples.
    ifd.entries[2].values = {8, 8, 8};
    ifd.entries[6].values = {3};
    cases.push_back({"too many RGB pixels", tiff_test::BuildRawTiff({ifd}), "image too large (100000 x 100000)"});
  }
  {
    // Floating-point grey has no place in the image.
    Page page = MakePage(2, 2, 1, 32, PHOTOMETRIC_MINISBLACK, [](int, int, int) { return 0; });
    // 32-bit IEEE float samples under black-is-zero, which the image cannot hold.
    page.sample_format = SAMPLEFORMAT_IEEEFP;
    // Each row is replaced with 8 zero bytes: 2 pixels of 4 bytes.
    page.rows = {std::vector<uint8_t>(8, 0), std::vector<uint8_t>(8, 0)};
    cases.push_back({"float samples", WriteTiff({page}), kCorruptText});
  }
  {
    // 16-bit palette indices do not fit 256 entries.
    Page page = MakePage(2, 1, 1, 16, PHOTOMETRIC_PALETTE, [](int x, int, int) { return x; });
    // A full colormap for 16-bit indices has 3 * 65536 entries, but the image's palette holds only
    // 256.
    page.colormap = std::vector<uint16_t>(3 * 65536, 0);
    cases.push_back({"16-bit palette", WriteTiff({page}), kCorruptText});
  }
  // Every case must fail and leave its own message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    CRasterImage image(FORMAT_BMP);
    EXPECT_FALSE(DecodeTiffBytes(c.file, &image));
    EXPECT_STREQ(image.props.error_text, c.text);
  }
}

// The next fields are indices into the list given to BuildRawTiff, so a directory can point back
// at itself or at an earlier one.
TEST(TiffDecode, DirectoryChainsThatLoopEnd) {
  RawIfd first;
  first.entries = tiff_test::RawBasics(1, 1, 8, PHOTOMETRIC_MINISBLACK, 0);
  first.strip = {5};
  RawIfd second = first;
  second.strip = {6};

  // A directory whose next link is itself counts as one page.
  first.next = 0;  // to itself
  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(DecodeTiffBytes(tiff_test::BuildRawTiff({first}), &image)) << image.props.error_text;
  EXPECT_EQ(image.props.frame_count, 1);

  // First then second, with second pointing back to first: two pages, and the chain ends at the
  // loop.
  first.next = 1;
  second.next = 0;  // back to the first
  const std::vector<uint8_t> looped = tiff_test::BuildRawTiff({first, second});
  ASSERT_TRUE(DecodeTiffBytes(looped, &image, 1)) << image.props.error_text;
  EXPECT_EQ(image.props.frame_count, 2);
  EXPECT_EQ(IndexFromTop(image, 0, 0), 6);
  // Page 2 would be first again through the loop, so it is refused as not present.
  EXPECT_FALSE(DecodeTiffBytes(looped, &image, 2));
  EXPECT_STREQ(image.props.error_text, kPageText);
}

// ---- libtiff's messages and the stream ----

std::atomic<int> g_process_wide_calls{0};
// Counts every message libtiff sends to the process-wide handlers. The counter is atomic because
// the two decoding threads below may both call it.
void CountingHandler(const char*, const char*, va_list) { ++g_process_wide_calls; }

TEST(TiffDecode, LibtiffMessagesStaySilentAndLeaveTheProcessWideHandlers) {
  // Installs the counting handlers process-wide, keeping the previous ones to restore at the end.
  const TIFFErrorHandler old_error = TIFFSetErrorHandler(CountingHandler);
  const TIFFErrorHandler old_warning = TIFFSetWarningHandler(CountingHandler);
  g_process_wide_calls = 0;

  RawIfd broken;
  broken.entries = tiff_test::RawBasics(16, 16, 8, PHOTOMETRIC_MINISBLACK, 0);
  broken.entries[3].values = {COMPRESSION_LZW};
  broken.strip = std::vector<uint8_t>(40, 0xA5);
  // Tag 65000, an unknown tag, gives libtiff a warning to report on top of the LZW error.
  broken.entries.push_back({65000, 3, {1}});  // an unknown tag: a warning
  const std::vector<uint8_t> bad = tiff_test::BuildRawTiff({broken});
  const std::vector<uint8_t> good = WriteTiff({GreyPage({{1, 2}, {3, 4}})});

  // Two threads decode at once; each sees only its own result.
  std::atomic<int> wrong{0};
  // Each of 50 rounds decodes the given bytes, expecting success or failure as told. It then
  // decodes 12 bytes of 7, which must always fail, so errors from one thread must not change the
  // other's result.
  const auto work = [&](const std::vector<uint8_t>& bytes, bool should_work) {
    for (int i = 0; i < 50; ++i) {
      CRasterImage image(FORMAT_BMP);
      if (DecodeTiffBytes(bytes, &image) != should_work) ++wrong;
      CRasterImage missing(FORMAT_BMP);
      // Any unexpected success or failure is counted in wrong.
      if (DecodeTiffBytes(std::vector<uint8_t>(12, 7), &missing)) ++wrong;
    }
  };
  // std::cref hands each thread the shared vectors by reference; both outlive the joins.
  std::thread a(work, std::cref(bad), false);
  std::thread b(work, std::cref(good), true);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
  // No call reached the process-wide handlers, so every error and warning from the decodes went
  // elsewhere.
  EXPECT_EQ(g_process_wide_calls, 0);

  // Our handlers are still the process-wide ones: no decode replaced them.
  EXPECT_EQ(TIFFSetErrorHandler(old_error), CountingHandler);
  EXPECT_EQ(TIFFSetWarningHandler(old_warning), CountingHandler);
}

// The same bytes are decoded through a file path and through a memory stream. The stream must stay
// open and keep its bytes after the decode.
TEST(TiffDecode, ReadsThroughFilesAndLeavesTheCallersStreamOpen) {
  const std::vector<uint8_t> bytes = WriteTiff({GreyPage({{10, 20, 30}})});
  testsupport::TempDir dir;
  const std::string path = dir.str("grey.tif");
  ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
  CRasterImage from_file(FORMAT_BMP);
  // LoadFile reads from a path; Decode below reads from a stream the caller owns.
  ASSERT_TRUE(from_file.LoadFile(path.c_str(), FORMAT_TIF)) << from_file.props.error_text;
  EXPECT_EQ(IndexFromTop(from_file, 2, 0), 30);

  CImageStream stream(STREAM_MEMORY);
  // The stream is filled from the vector's bytes; the test then compares its data with them.
  ASSERT_TRUE(CImageStream::FromBytes(stream, bytes.data(), bytes.size()));
  CRasterImage from_memory(FORMAT_BMP);
  ASSERT_TRUE(from_memory.Decode(stream, FORMAT_TIF));
  EXPECT_EQ(IndexFromTop(from_memory, 1, 0), 20);
  // The stream is still the caller's, with its bytes.
  ASSERT_NE(stream.handle(), nullptr);
  // The stream's end still equals the byte count, and its bytes compare equal below, so the decode
  // left them as they were.
  EXPECT_EQ(stream.end(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(std::memcmp(stream.data(), bytes.data(), bytes.size()), 0);
}

}  // namespace
