// BMP writer layout, round trips, the header and pixel variants the reader accepts,
// its failure messages and the pixel limit. Files are built in memory (bmp_test_files.h).
#include <gtest/gtest.h>

#include <cstring>

#include "bmp_test_files.h"
#include "codecs/bmp_codec.h"

using bmptest::BmpSpec;
using bmptest::BuildBmp;
using bmptest::DecodeBytes;
using bmptest::DecodeMessage;
using bmptest::EncodeBytes;
using bmptest::FileLe32;

namespace {

// Expects pixel (x, y) (y = 0 the bottom row) of a 24-bit image to be (r, g, b).
void ExpectRgb(const CRasterImage& image, int x, int y, int r, int g, int b) {
  // Only the three colour channels are checked; rgbReserved is ignored.
  const RGBQUAD q = image.PixelColorAt(x, y);
  EXPECT_EQ(q.rgbRed, r) << "at " << x << "," << y;
  EXPECT_EQ(q.rgbGreen, g) << "at " << x << "," << y;
  EXPECT_EQ(q.rgbBlue, b) << "at " << x << "," << y;
}

// Fills every pixel of an image with a pattern that differs from pixel to pixel
// within the depth's range, through whole rows.
void FillPattern(CRasterImage& image) {
  const int bits = image.GetBitCount();
  for (int y = 0; y < image.GetHeight(); ++y) {
    uint8_t* row = image.RowPtr(y);
    // Clearing the whole stride first leaves the padding bytes past the last pixel at zero,
    // whatever the buffer held before.
    std::memset(row, 0, static_cast<size_t>(image.props.row_bytes));
    for (int x = 0; x < image.GetWidth(); ++x) {
      // v grows with x and y, and the byte casts wrap it modulo 256; for example, x = 2, y = 1
      // gives v = 11 and the bytes 11, 77, 244.
      const int v = x * 3 + y * 5;
      if (bits == 24) {
        row[3 * x] = static_cast<uint8_t>(v);
        row[3 * x + 1] = static_cast<uint8_t>(v * 7);
        row[3 * x + 2] = static_cast<uint8_t>(255 - v);
      } else {
        // Palette depths keep v below 2^bits; for example, at 4 bits x = 5, y = 1 gives 20 % 16 =
        // 4.
        image.PutPixelIndex(x, y, static_cast<uint8_t>(v % (1 << bits)));
      }
    }
  }
  // Only palette depths get a palette, sized to all 2^bits entries, which is the biClrUsed of 2
  // the 1-bit writer test expects.
  if (bits <= 8) {
    const auto palette = bmptest::TestPalette(1 << bits);
    image.LoadPaletteQuads(palette.data(), static_cast<int32_t>(palette.size()));
  }
}

TEST(BmpWriter, TwoByTwoTrueColourIsSeventyBytes) {
  CRasterImage image;
  ASSERT_NE(image.Allocate(2, 2, 24, FORMAT_BMP), nullptr);
  FillPattern(image);
  bool ok = false;
  const auto bytes = EncodeBytes(image, &ok);
  ASSERT_TRUE(ok);
  // A 14-byte file header plus a 40-byte info header plus two rows of 6 pixel bytes, each padded
  // to 8, gives 54 + 16 = 70.
  ASSERT_EQ(bytes.size(), 70u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  // Offset 2 is the file size, 6 the reserved words (zero), 10 the pixel data offset and 14 the
  // info header size.
  EXPECT_EQ(FileLe32(bytes, 2), 70u);
  EXPECT_EQ(FileLe32(bytes, 6), 0u);
  EXPECT_EQ(FileLe32(bytes, 10), 54u);
  EXPECT_EQ(FileLe32(bytes, 14), 40u);
  EXPECT_EQ(FileLe32(bytes, 14 + 20), 16u);  // biSizeImage: two rows of 8 bytes
}

TEST(BmpWriter, OneBitImageCarriesTwoPaletteEntries) {
  CRasterImage image;
  ASSERT_NE(image.Allocate(9, 3, 1, FORMAT_BMP), nullptr);
  FillPattern(image);
  const auto bytes = EncodeBytes(image);
  // Nine 1-bit pixels fill 2 bytes, padded to 4 per row, so three rows are 12 bytes. Two palette
  // entries of 4 bytes after the 54 header bytes put the pixels at 62.
  ASSERT_EQ(bytes.size(), 62u + 3 * 4);
  EXPECT_EQ(FileLe32(bytes, 10), 62u);
  EXPECT_EQ(FileLe32(bytes, 14 + 32), 2u);  // biClrUsed
}

TEST(BmpWriter, ImageWithoutPictureIsNotWritten) {
  CRasterImage image;
  bool ok = true;
  const auto bytes = EncodeBytes(image, &ok);
  // An image that was never allocated reports failure and yields no bytes.
  EXPECT_FALSE(ok);
  EXPECT_TRUE(bytes.empty());
}

TEST(BmpWriter, WritesCurrentResolution) {
  CRasterImage fresh;
  ASSERT_NE(fresh.Allocate(1, 1, 24, FORMAT_BMP), nullptr);
  FillPattern(fresh);
  auto bytes = EncodeBytes(fresh);
  // Offsets 14+24 and 14+28 hold the horizontal and vertical pixels per metre. A freshly allocated
  // image writes 2835, about 72 dpi.
  EXPECT_EQ(FileLe32(bytes, 14 + 24), 2835u);
  EXPECT_EQ(FileLe32(bytes, 14 + 28), 2835u);

  BmpSpec spec;
  spec.x_ppm = 3780;
  spec.y_ppm = 3780;
  spec.pixels = {1, 2, 3, 0};
  CRasterImage loaded;
  // 3780 pixels per metre reads back as 96 dpi, and writing the loaded image gives 3780 again.
  ASSERT_TRUE(DecodeBytes(BuildBmp(spec), loaded)) << loaded.props.error_text;
  EXPECT_EQ(loaded.props.dpi_x, 96);
  EXPECT_EQ(loaded.props.dpi_y, 96);
  bytes = EncodeBytes(loaded);
  EXPECT_EQ(FileLe32(bytes, 14 + 24), 3780u);
  EXPECT_EQ(FileLe32(bytes, 14 + 28), 3780u);

  // A resolution set after allocation reaches the file too.
  fresh.SetDpiX(300);
  bytes = EncodeBytes(fresh);
  // 300 dpi is 300 / 0.0254 ≈ 11811.02 pixels per metre, written as 11811.
  EXPECT_EQ(FileLe32(bytes, 14 + 24), 11811u);
}

class BmpRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(BmpRoundTrip, PixelsPaletteAndSizeSurvive) {
  const int bits = GetParam();
  // Odd widths exercise the row padding.
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{13, 7}, std::pair{33, 4}}) {
    CRasterImage image;
    ASSERT_NE(image.Allocate(w, h, bits, FORMAT_BMP), nullptr);
    FillPattern(image);
    const auto bytes = EncodeBytes(image);
    ASSERT_FALSE(bytes.empty());
    // Starting from a PNG-tagged image shows that decoding sets the format to FORMAT_BMP.
    CRasterImage back(FORMAT_PNG);
    ASSERT_TRUE(DecodeBytes(bytes, back)) << back.props.error_text;
    EXPECT_EQ(back.props.format, FORMAT_BMP);
    ASSERT_EQ(back.GetWidth(), w);
    ASSERT_EQ(back.GetHeight(), h);
    ASSERT_EQ(back.GetBitCount(), bits);
    EXPECT_EQ(back.header.biClrUsed, image.header.biClrUsed);
    // Palettes are compared byte for byte only when the source has palette bytes.
    if (image.PaletteBytes()) {
      EXPECT_EQ(0, std::memcmp(back.PaletteData(), image.PaletteData(), image.PaletteBytes()));
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const RGBQUAD a = image.PixelColorAt(x, y), b = back.PixelColorAt(x, y);
        // Comparing the first three RGBQUAD bytes covers blue, green and red and skips
        // rgbReserved, so palette and true-colour pixels are checked the same way.
        ASSERT_EQ(std::memcmp(&a, &b, 3), 0) << bits << " bits at " << x << "," << y;
      }
    }
  }
}

// 24 is the only depth here without a palette.
INSTANTIATE_TEST_SUITE_P(Depths, BmpRoundTrip, ::testing::Values(1, 4, 8, 24));

TEST(BmpReader, ReadsPackedDibWithoutFileHeader) {
  BmpSpec spec;
  // Without a file header there is no pixel-offset field, so the pixels must be located after the
  // 40-byte header and the 3 four-byte entries.
  spec.file_header = false;
  spec.bits = 8;
  spec.width = 3;
  spec.height = 2;
  spec.clr_used = 3;  // a short palette: the pixels follow its third entry
  spec.palette = bmptest::TestPalette(3);
  // Each row is three index bytes and one padding byte: the bottom row is 0, 1, 2 and the row
  // above is 2, 1, 0.
  spec.pixels = {0, 1, 2, 0, 2, 1, 0, 0};
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(BuildBmp(spec), image)) << image.props.error_text;
  EXPECT_EQ(image.GetBitCount(), 8);
  EXPECT_EQ(image.PixelIndexAt(0, 0), 0);
  EXPECT_EQ(image.PixelIndexAt(2, 0), 2);
  EXPECT_EQ(image.PixelIndexAt(1, 1), 1);
  const RGBQUAD q = image.PaletteQuad(2);
  EXPECT_EQ(q.rgbRed, spec.palette[2].rgbRed);
  EXPECT_EQ(q.rgbBlue, spec.palette[2].rgbBlue);
}

TEST(BmpReader, CoreHeaderHasThreeBytePalette) {
  BmpSpec spec;
  // A 12-byte core header stores palette entries as 3 bytes each, so 256 entries take 768 bytes
  // and the pixel offset is 14 + 12 + 768 = 794.
  spec.header_size = 12;
  spec.bits = 8;
  spec.width = 2;
  spec.height = 1;
  spec.palette = bmptest::TestPalette(256);
  spec.pixels = {255, 7, 0, 0};
  const auto bytes = BuildBmp(spec);
  EXPECT_EQ(FileLe32(bytes, 10), 14u + 12 + 768);
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(bytes, image)) << image.props.error_text;
  EXPECT_EQ(image.PixelIndexAt(0, 0), 255);
  EXPECT_EQ(image.PixelIndexAt(1, 0), 7);
  const RGBQUAD q = image.PaletteQuad(255);
  EXPECT_EQ(q.rgbRed, spec.palette[255].rgbRed);
  EXPECT_EQ(q.rgbGreen, spec.palette[255].rgbGreen);
  EXPECT_EQ(q.rgbBlue, spec.palette[255].rgbBlue);
  // The reserved byte, which 3-byte entries lack, comes back as zero.
  EXPECT_EQ(q.rgbReserved, 0);
  // Without a file header the pixels are found right after the 768 bytes.
  spec.file_header = false;
  CRasterImage bare;
  ASSERT_TRUE(DecodeBytes(BuildBmp(spec), bare)) << bare.props.error_text;
  EXPECT_EQ(bare.PixelIndexAt(0, 0), 255);
  EXPECT_EQ(bare.PixelIndexAt(1, 0), 7);
}

// Palette images whose header is longer (V4, V5) or shorter (16-byte OS/2) than 40
// bytes: the palette follows the whole header, with and without a file header.
TEST(BmpReader, PaletteFollowsHeaderOfAnyLength) {
  for (uint32_t header_size : {16u, 40u, 108u, 124u}) {
    for (bool file_header : {true, false}) {
      BmpSpec spec;
      spec.file_header = file_header;
      spec.header_size = header_size;
      spec.bits = 4;
      spec.width = 3;
      spec.height = 1;
      spec.palette = bmptest::TestPalette(16);
      // Three 4-bit pixels are read high nibble first: 0x1F gives 1 then 15, and 0x50 gives 5. The
      // row is padded to 4 bytes.
      spec.pixels = {0x1F, 0x50, 0, 0};
      CRasterImage image;
      ASSERT_TRUE(DecodeBytes(BuildBmp(spec), image)) << header_size << ": " << image.props.error_text;
      EXPECT_EQ(image.PixelIndexAt(0, 0), 1) << header_size;
      EXPECT_EQ(image.PixelIndexAt(1, 0), 15) << header_size;
      EXPECT_EQ(image.PixelIndexAt(2, 0), 5) << header_size;
      EXPECT_EQ(image.PaletteQuad(15).rgbRed, spec.palette[15].rgbRed) << header_size;
    }
  }
}

TEST(BmpReader, OneBitAndTwoBitPalettes) {
  BmpSpec one;
  one.bits = 1;
  one.width = 10;
  one.height = 1;
  one.palette = bmptest::TestPalette(2);
  one.pixels = {0xA0, 0x40, 0, 0};  // 1010 0000 01
  CRasterImage a;
  ASSERT_TRUE(DecodeBytes(BuildBmp(one), a)) << a.props.error_text;
  // The most significant bit is the leftmost pixel, so the ninth pixel (top bit of 0x40) is 0 and
  // the tenth is 1.
  const int expect_one[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(a.PixelIndexAt(x, 0), expect_one[x]) << x;

  // 2-bit files become 4-bit images with the four entries first.
  BmpSpec two;
  two.bits = 2;
  two.width = 5;
  two.height = 2;
  two.palette = bmptest::TestPalette(4);
  two.pixels = {0x1B, 0xC0, 0, 0, 0xE4, 0x40, 0, 0};  // 00 01 10 11 | 11, then 11 10 01 00 | 01
  CRasterImage b;
  ASSERT_TRUE(DecodeBytes(BuildBmp(two), b)) << b.props.error_text;
  // The indices keep their 2-bit values inside the widened 4-bit pixels.
  EXPECT_EQ(b.GetBitCount(), 4);
  const int row0[5] = {0, 1, 2, 3, 3}, row1[5] = {3, 2, 1, 0, 1};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(b.PixelIndexAt(x, 0), row0[x]) << x;
    EXPECT_EQ(b.PixelIndexAt(x, 1), row1[x]) << x;
  }
  EXPECT_EQ(b.PaletteQuad(3).rgbGreen, two.palette[3].rgbGreen);
  // Index 4 lies past the four copied entries, and its green reads 0.
  EXPECT_EQ(b.PaletteQuad(4).rgbGreen, 0);
}

TEST(BmpReader, TrueColourRowsKeepBlueGreenRedOrder) {
  BmpSpec spec;
  spec.width = 2;
  spec.height = 2;
  // Each row is two 3-byte pixels in blue, green, red order plus 2 padding bytes, so the bytes 1,
  // 2, 3 become red 3, green 2, blue 1.
  spec.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(BuildBmp(spec), image)) << image.props.error_text;
  ExpectRgb(image, 0, 0, 3, 2, 1);
  ExpectRgb(image, 1, 0, 6, 5, 4);
  ExpectRgb(image, 0, 1, 9, 8, 7);
  ExpectRgb(image, 1, 1, 12, 11, 10);
}

TEST(BmpReader, TopDownRowsAreTurnedBottomUp) {
  BmpSpec spec;
  spec.bits = 8;
  spec.width = 1;
  // A negative height marks top-down rows; the decoded height is its magnitude, 3.
  spec.height = -3;
  spec.palette = bmptest::TestPalette(256);
  spec.pixels = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0};
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(BuildBmp(spec), image)) << image.props.error_text;
  EXPECT_EQ(image.GetHeight(), 3);
  EXPECT_EQ(image.PixelIndexAt(0, 2), 10);  // first file row is the top
  EXPECT_EQ(image.PixelIndexAt(0, 1), 20);
  EXPECT_EQ(image.PixelIndexAt(0, 0), 30);
}

TEST(BmpReader, SixteenBitDefaultMasksAreFiveFiveFive) {
  BmpSpec spec;
  spec.bits = 16;
  spec.width = 3;
  spec.height = 1;
  spec.pixels = {0xFF, 0x7F, 0x00, 0x7C, 0x1F, 0x00, 0, 0};  // 0x7FFF, 0x7C00, 0x001F
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(BuildBmp(spec), image)) << image.props.error_text;
  // 16-bit files are expanded to 24 bits per pixel.
  EXPECT_EQ(image.GetBitCount(), 24);
  // Each 5-bit channel is shifted left by 3 without filling the low bits, so 31 becomes 248.
  ExpectRgb(image, 0, 0, 248, 248, 248);
  ExpectRgb(image, 1, 0, 248, 0, 0);
  ExpectRgb(image, 2, 0, 0, 0, 248);
}

TEST(BmpReader, SixteenBitExplicitMasks) {
  for (uint32_t header_size : {40u, 124u}) {
    BmpSpec spec;
    spec.header_size = header_size;
    spec.bits = 16;
    // These 5-6-5 masks are tried after a 40-byte header and inside a 124-byte one, the two places
    // the BMP format keeps them.
    spec.compression = BI_BITFIELDS;
    spec.masks = {0xF800, 0x07E0, 0x001F};
    spec.width = 3;
    spec.height = 1;
    spec.pixels = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0};
    CRasterImage image;
    ASSERT_TRUE(DecodeBytes(BuildBmp(spec), image)) << image.props.error_text;
    ExpectRgb(image, 0, 0, 248, 0, 0);
    // The 6-bit green 63 shifts left by 2 to 252, while the 5-bit red and blue 31 shift by 3 to
    // 248.
    ExpectRgb(image, 1, 0, 0, 252, 0);
    ExpectRgb(image, 2, 0, 0, 0, 248);
  }
}

TEST(BmpReader, ThirtyTwoBitPixelsDropTheirFourthByte) {
  struct Case {
    uint32_t compression;
    std::vector<uint32_t> masks;
  };
  // Explicit standard masks, no masks at all, and masks in an unusual order.
  for (const Case& c : {Case{BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}}, Case{BI_RGB, {}},
                        Case{BI_BITFIELDS, {0xFF000000, 0xFF0, 0xFF0000}}}) {
    BmpSpec spec;
    spec.bits = 32;
    spec.compression = c.compression;
    spec.masks = c.masks;
    spec.width = 2;
    spec.height = 1;
    // Only the third case reorders the channels: red in the top byte, blue in the third byte and
    // green at bit 4.
    const bool unusual = c.masks.size() == 3 && c.masks[0] == 0xFF000000;
    auto pixel = [&](uint8_t r, uint8_t g, uint8_t b, uint8_t extra) {
      // The unusual layout leaves the extra byte out. Elsewhere it sits in the top byte, which
      // these masks and 32-bit BI_RGB don't read, so the colours must not depend on it.
      const uint32_t v = unusual ? (uint32_t{r} << 24) | (uint32_t{g} << 4) | (uint32_t{b} << 16)
                                 : (uint32_t{extra} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
      // Two 4-byte pixels make an 8-byte row, which needs no padding.
      bmptest::PutLe(spec.pixels, v, 4);
    };
    pixel(10, 20, 30, 99);
    pixel(200, 150, 100, 7);
    CRasterImage image;
    ASSERT_TRUE(DecodeBytes(BuildBmp(spec), image)) << image.props.error_text;
    EXPECT_EQ(image.GetBitCount(), 24);
    ExpectRgb(image, 0, 0, 10, 20, 30);
    ExpectRgb(image, 1, 0, 200, 150, 100);
  }
}

TEST(BmpReader, ShortPixelDataIsNotAnError) {
  BmpSpec spec;
  spec.bits = 8;
  spec.width = 4;
  spec.height = 3;
  spec.palette = bmptest::TestPalette(256);
  spec.pixels = {1, 2, 3, 4, 5, 6};  // one row and a half of three
  CRasterImage image;
  // Rows are 4 index bytes with no padding, so the six bytes fill row 0 and the first two pixels
  // of row 1, and decoding still succeeds.
  ASSERT_TRUE(DecodeBytes(BuildBmp(spec), image)) << image.props.error_text;
  EXPECT_EQ(image.PixelIndexAt(3, 0), 4);
  EXPECT_EQ(image.PixelIndexAt(1, 1), 6);
}

// Rows after the end of the data read as zero, in both row orders and for converted
// rows too; the row the data ends in keeps what it got.
TEST(BmpReader, RowsAfterTheDataEndReadAsZero) {
  for (const int32_t height : {3, -3}) {
    BmpSpec spec;
    spec.bits = 16;
    spec.width = 2;
    spec.height = height;
    spec.pixels = {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F};  // row one whole, row two half
    CRasterImage image;
    ASSERT_TRUE(DecodeBytes(BuildBmp(spec), image)) << image.props.error_text;
    // A positive height stores y = 0 first and a negative height stores y = 2 first; the middle
    // row is y = 1 either way.
    const int first = height > 0 ? 0 : 2, second = 1, third = height > 0 ? 2 : 0;
    ExpectRgb(image, 0, first, 248, 248, 248);
    ExpectRgb(image, 1, first, 248, 248, 248);
    ExpectRgb(image, 0, second, 248, 248, 248);
    // The middle row's second pixel had no data and reads zero after the 16-to-24-bit conversion.
    ExpectRgb(image, 1, second, 0, 0, 0);
    ExpectRgb(image, 0, third, 0, 0, 0);
    ExpectRgb(image, 1, third, 0, 0, 0);
  }
}

TEST(BmpReader, ReadsFromTheStreamsCurrentPosition) {
  BmpSpec spec;
  spec.pixels = {1, 2, 3, 0};
  std::vector<uint8_t> bytes = {'x', 'y', 'z'};
  const auto bmp = BuildBmp(spec);
  bytes.insert(bytes.end(), bmp.begin(), bmp.end());
  CImageStream stream;
  ASSERT_TRUE(CImageStream::FromBytes(stream, bytes.data(), bytes.size()));
  // Three junk bytes precede the file, and Seek returns 0 on success; the decode must start at
  // offset 3 rather than rewinding.
  ASSERT_EQ(stream.Seek(3, SEEK_SET), 0);
  CRasterImage image;
  ASSERT_TRUE(image.Decode(stream, FORMAT_BMP)) << image.props.error_text;
  ExpectRgb(image, 0, 0, 3, 2, 1);
}

TEST(BmpReader, FailureMessages) {
  auto header_only = [](uint16_t bits, uint32_t compression) {
    BmpSpec spec;
    spec.bits = bits;
    spec.compression = compression;
    spec.width = 2;
    spec.height = 2;
    // 32 zero bytes cover a 2×2 picture at 32 bits and below, so these failures come from the
    // header rather than from missing data.
    spec.pixels.assign(32, 0);
    return BuildBmp(spec);
  };
  BmpSpec valid;
  valid.pixels = {1, 2, 3, 0};
  std::vector<uint8_t> header_and_twenty = BuildBmp(valid);
  // Keeps the 14-byte file header and only half of the 40-byte info header.
  header_and_twenty.resize(14 + 20);
  BmpSpec negative_rle;
  negative_rle.bits = 8;
  negative_rle.compression = BI_RLE8;
  negative_rle.height = -2;
  negative_rle.pixels = {0, 1};
  BmpSpec zero_width;
  zero_width.width = 0;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // RLE or bit fields on depths that don't take them, and compression 4 (JPEG), give "compression
  // type not supported". RLE on 24 or 32 bits gives "unknown compression". A truncated header or a
  // bit count of 7 or 30000 gives "Error reading BMP info". A top-down RLE image and a zero width
  // both end in "Can't allocate memory".
  const Case cases[] = {
      {"ten bytes", std::vector<uint8_t>(10, 'B'), "Not a BMP"},
      {"empty", {}, "Not a BMP"},
      {"file header and 20 bytes", header_and_twenty, "Error reading BMP info"},
      {"4-bit bit fields", header_only(4, BI_BITFIELDS), "compression type not supported"},
      {"1-bit RLE8", header_only(1, BI_RLE8), "compression type not supported"},
      {"8-bit RLE4", header_only(8, BI_RLE4), "compression type not supported"},
      {"embedded JPEG", header_only(0, 4), "compression type not supported"},
      {"24-bit RLE8", header_only(24, BI_RLE8), "unknown compression"},
      {"32-bit RLE4", header_only(32, BI_RLE4), "unknown compression"},
      {"bit count 7", header_only(7, BI_RGB), "Error reading BMP info"},
      {"bit count 30000", header_only(30000, BI_RGB), "Error reading BMP info"},
      {"top-down RLE", BuildBmp(negative_rle), "Can't allocate memory"},
      {"zero width", BuildBmp(zero_width), "Can't allocate memory"},
  };
  // Each message must match exactly; the what string names the failing case.
  for (const Case& c : cases) EXPECT_EQ(DecodeMessage(c.bytes), c.message) << c.what;
}

TEST(BmpReader, FailedDecodeLeavesCallersImage) {
  CRasterImage image;
  ASSERT_NE(image.Allocate(2, 1, 24, FORMAT_JPG), nullptr);
  image.RowPtr(0)[0] = 77;
  // Ten zero bytes are rejected, and the earlier 2×1 JPG image, its format and its pixel byte 77
  // must all survive.
  EXPECT_FALSE(DecodeBytes(std::vector<uint8_t>(10, 0), image));
  EXPECT_STREQ(image.props.error_text, "Not a BMP");
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.props.format, FORMAT_JPG);
  EXPECT_EQ(image.RowPtr(0)[0], 77);
}

// Sizes read from the header are checked before anything is allocated: pictures above
// the image model's pixel limit, dimensions whose product or stride overflows 32 bits,
// and the most negative height all fail naming their size; a negative width is no size.
TEST(BmpReader, HeaderSizesBeyondThePixelLimit) {
  struct Case {
    int32_t width;
    int32_t height;
    uint16_t bits;
    const char* message;
  };
  // The limit is 2^28 = 268435456 pixels: 16384 × 16385 exceeds it by 16384 and (1 << 28) + 1 by
  // one. 65536 × 65536 = 2^32 wraps to 0 in 32 bits, and 3000000 × 2000000 also overflows, yet
  // both are still reported.
  const Case cases[] = {
      {3000000, 2000000, 24, "image too large (3000000 x 2000000)"},
      {16384, 16385, 8, "image too large (16384 x 16385)"},
      {(1 << 28) + 1, 1, 1, "image too large (268435457 x 1)"},
      {0x7FFFFFFF, 0x7FFFFFFF, 32, "image too large (2147483647 x 2147483647)"},
      {65536, 65536, 24, "image too large (65536 x 65536)"},
      {1, INT32_MIN, 24, "image too large (1 x 2147483648)"},
      {-1, 1, 24, "Can't allocate memory"},
      {0x40000000, -4, 32, "image too large (1073741824 x 4)"},
  };
  // The INT32_MIN height is reported as 2147483648, which int32 can't hold. A 2^30-pixel 32-bit
  // row has a 2^32-byte stride, and -4 is reported as 4. A width of -1 gets the allocation message
  // instead of a size.
  for (const Case& c : cases) {
    BmpSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.bits = c.bits;
    spec.pixels.assign(64, 0xAB);
    EXPECT_EQ(DecodeMessage(BuildBmp(spec)), c.message) << c.width << "x" << c.height;
  }
  // Exactly at the limit is allowed: a 1-bit row of 2^28 pixels is 32 MB.
  BmpSpec at_limit;
  at_limit.width = 1 << 28;
  at_limit.height = 1;
  at_limit.bits = 1;
  at_limit.palette = bmptest::TestPalette(2);
  // Only the first byte is given, and its top bit sets pixel 0 to index 1; the rest of the
  // 2^25-byte row is missing.
  at_limit.pixels = {0x80};
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(BuildBmp(at_limit), image)) << image.props.error_text;
  EXPECT_EQ(image.PixelIndexAt(0, 0), 1);
  EXPECT_EQ(image.PixelIndexAt(1, 0), 0);
  EXPECT_EQ(image.PixelIndexAt((1 << 28) - 1, 0), 0);  // beyond the data: cleared
}

TEST(BmpCodec, DirectCodecUseFillsTheCodecItself) {
  BmpSpec spec;
  spec.pixels = {9, 8, 7, 0};
  const auto bytes = BuildBmp(spec);
  CImageStream stream;
  ASSERT_TRUE(CImageStream::FromBytes(stream, bytes.data(), bytes.size()));
  CBmpCodec codec;
  // Decoding straight through CBmpCodec stores the picture in the codec object, which ExpectRgb
  // then reads in place of an image.
  ASSERT_TRUE(codec.Decode(stream));
  ExpectRgb(codec, 0, 0, 7, 8, 9);
  CImageStream out;
  ASSERT_TRUE(codec.Encode(out));
  // A 1×1 24-bit file is 54 header bytes plus 3 pixel bytes padded to 4, so the stream ends at 58.
  EXPECT_EQ(out.end(), 58);
}

}  // namespace
