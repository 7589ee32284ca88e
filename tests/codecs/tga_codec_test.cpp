// The TGA reader and writer on small files built byte by byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/tga_codec.h"
#include "image/raster_image.h"
#include "peer_decode.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer_decode::DecodeBytes;
using peer_decode::EncodeBytes;

// Defaults describe the smallest valid file: one pixel, 24-bit uncompressed true colour (type 2),
// no colour map, rows from the bottom up (descriptor 0); each test changes only the fields it
// needs.
struct TgaSpec {
  uint8_t id_length = 0;
  uint8_t map_type = 0;
  uint8_t type = 2;
  uint16_t map_length = 0;
  uint8_t map_bits = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t depth = 24;
  uint8_t descriptor = 0;
};

// Writes little-endian, low byte first, as TGA header fields are stored: 300 becomes 0x2C, 0x01.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Header (plus an identification field of id_length bytes of 'x'), then `body`.
Bytes Tga(const TgaSpec& s, const Bytes& body) {
  // Builds the fixed 18-byte TGA header field by field, so any tampering with it shows up at a
  // known offset.
  Bytes b;
  b.push_back(s.id_length);
  b.push_back(s.map_type);
  b.push_back(s.type);
  // The first colour map index is always 0, so map entry i is palette slot i.
  Put16(b, 0);
  Put16(b, s.map_length);
  b.push_back(s.map_bits);
  // The x and y origins are both zero; only the descriptor's bits say where the first row goes.
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, s.width);
  Put16(b, s.height);
  b.push_back(s.depth);
  b.push_back(s.descriptor);
  // The identification field sits between the header and the colour map or pixels, so the decoder
  // must skip exactly id_length bytes.
  b.insert(b.end(), s.id_length, 'x');
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

RGBQUAD Colour(const CRasterImage& image, int x, int y) { return image.PixelColorAt(x, y); }

void ExpectBgr(const RGBQUAD& q, int blue, int green, int red) {
  EXPECT_EQ(q.rgbBlue, blue);
  EXPECT_EQ(q.rgbGreen, green);
  EXPECT_EQ(q.rgbRed, red);
}

// A decode that unexpectedly succeeds still fails the test, and the returned text is then whatever
// the image holds.
std::string DecodeError(const Bytes& file) {
  CRasterImage image;
  EXPECT_FALSE(DecodeBytes(file, FORMAT_TGA, &image));
  return image.props.error_text;
}

// Descriptor bit 0x20 means the first stored row is the top one, so the same four pixels are given
// in the opposite row order; both decodes must agree, with DIB row 0 as the bottom row.
TEST(TgaDecode, TopRowFirstLoadsTheSamePictureAsBottomRowFirst) {
  // 2 x 2, 24 bits: bottom row A B, top row C D.
  const Bytes a = {1, 2, 3}, b = {4, 5, 6}, c = {7, 8, 9}, d = {10, 11, 12};
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  TgaSpec s;
  s.width = s.height = 2;
  CRasterImage bottom_first, top_first;
  ASSERT_TRUE(DecodeBytes(Tga(s, cat({a, b, c, d})), FORMAT_TGA, &bottom_first));
  s.descriptor = 0x20;
  ASSERT_TRUE(DecodeBytes(Tga(s, cat({c, d, a, b})), FORMAT_TGA, &top_first));
  for (const CRasterImage* image : {&bottom_first, &top_first}) {
    EXPECT_EQ(image->GetBitCount(), 24);
    EXPECT_EQ(image->props.format, FORMAT_TGA);
    EXPECT_FALSE(image->HasAlpha());
    ExpectBgr(Colour(*image, 0, 0), 1, 2, 3);
    ExpectBgr(Colour(*image, 1, 0), 4, 5, 6);
    ExpectBgr(Colour(*image, 0, 1), 7, 8, 9);
    ExpectBgr(Colour(*image, 1, 1), 10, 11, 12);
  }
}

// Packet headers: 0x81 is a run (high bit) of (0x81 & 0x7F) + 1 = 2 copies of one pixel, 0x00 is
// one raw pixel, 0x02 is three raw pixels; descriptor 0x28 is top-first plus 8 alpha bits.
TEST(TgaDecode, RunLength32BitPutsEachAlphaAtItsPixel) {
  // 3 x 2, top row first: a run of 2 then a raw pixel, then a raw packet of 3.
  TgaSpec s;
  s.type = 10;
  s.depth = 32;
  s.width = 3;
  s.height = 2;
  s.descriptor = 0x28;
  const Bytes body = {0x81, 10, 20, 30, 40,                                          // run of 2
                      0x00, 11, 21, 31, 41,                                          // raw 1
                      0x02, 12, 22, 32, 42, 13, 23, 33, 43, 14, 24, 34, 44};         // raw 3
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(Tga(s, body), FORMAT_TGA, &image));
  // The fourth byte does not stay in the pixel: the picture becomes 24 bits with a separate alpha
  // plane.
  ASSERT_EQ(image.GetBitCount(), 24);
  ASSERT_TRUE(image.HasAlpha());
  EXPECT_EQ(image.props.pixel_type, 4);
  // The file's first row is the top row (DIB row 1).
  ExpectBgr(Colour(image, 0, 1), 10, 20, 30);
  ExpectBgr(Colour(image, 1, 1), 10, 20, 30);
  ExpectBgr(Colour(image, 2, 1), 11, 21, 31);
  ExpectBgr(Colour(image, 0, 0), 12, 22, 32);
  ExpectBgr(Colour(image, 2, 0), 14, 24, 34);
  EXPECT_EQ(image.AlphaAt(0, 1), 40);
  EXPECT_EQ(image.AlphaAt(1, 1), 40);
  EXPECT_EQ(image.AlphaAt(2, 1), 41);
  EXPECT_EQ(image.AlphaAt(0, 0), 42);
  EXPECT_EQ(image.AlphaAt(1, 0), 43);
  EXPECT_EQ(image.AlphaAt(2, 0), 44);
}

// Each 16-bit value holds three 5-bit fields, red in bits 10-14 and blue in bits 0-4, shifted up
// by 3, so 31 becomes 248; bit 15 gives alpha 0x80 when set and 0 when clear.
TEST(TgaDecode, SixteenBitColourKeepsFiveBitsAtTheTopAndTheAttributeBitAsHalfAlpha) {
  TgaSpec s;
  s.depth = 16;
  s.width = 3;
  const Bytes body = {0xFF, 0x7F, 0xFF, 0xFF, 0x1F, 0x00};  // 0x7FFF, 0xFFFF, 0x001F
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(Tga(s, body), FORMAT_TGA, &image));
  ASSERT_EQ(image.GetBitCount(), 24);
  ExpectBgr(Colour(image, 0, 0), 248, 248, 248);
  EXPECT_EQ(image.AlphaAt(0, 0), 0);
  ExpectBgr(Colour(image, 1, 0), 248, 248, 248);
  EXPECT_EQ(image.AlphaAt(1, 0), 0x80);
  ExpectBgr(Colour(image, 2, 0), 248, 0, 0);
}

// Type 3 at 16 bits stores a grey byte then an alpha byte per pixel; in the type 11 body each 0x00
// is a raw packet of one pixel.
TEST(TgaDecode, SixteenBitGreyIsAGreyByteAndAnAlphaByte) {
  // Raw (type 3) and run-length (type 11) forms of the same 2 x 1 picture.
  TgaSpec s;
  s.depth = 16;
  s.width = 2;
  s.type = 3;
  CRasterImage raw, rle;
  ASSERT_TRUE(DecodeBytes(Tga(s, {200, 10, 50, 255}), FORMAT_TGA, &raw));
  s.type = 11;
  ASSERT_TRUE(DecodeBytes(Tga(s, {0x00, 200, 10, 0x00, 50, 255}), FORMAT_TGA, &rle));
  for (const CRasterImage* image : {&raw, &rle}) {
    ASSERT_TRUE(image->HasAlpha());
    ExpectBgr(Colour(*image, 0, 0), 200, 200, 200);
    ExpectBgr(Colour(*image, 1, 0), 50, 50, 50);
    EXPECT_EQ(image->AlphaAt(0, 0), 10);
    EXPECT_EQ(image->AlphaAt(1, 0), 255);
  }
}

// Type 3 gets a grey palette, so the indices read as grey levels unchanged.
TEST(TgaDecode, GreyFilesGetAGreyRampAndMappedFilesWithoutAMapABlackPalette) {
  TgaSpec s;
  s.depth = 8;
  s.width = 2;
  s.type = 3;
  CRasterImage grey;
  ASSERT_TRUE(DecodeBytes(Tga(s, {7, 250}), FORMAT_TGA, &grey));
  EXPECT_EQ(grey.GetBitCount(), 8);
  EXPECT_TRUE(grey.IsGrayPalette());
  EXPECT_EQ(grey.PixelIndexAt(0, 0), 7);
  EXPECT_EQ(grey.PixelIndexAt(1, 0), 250);

  // Type 1 with map_type 0 has no map to read: the indices are kept and all 256 palette entries
  // stay black.
  s.type = 1;
  CRasterImage mapped;
  ASSERT_TRUE(DecodeBytes(Tga(s, {7, 250}), FORMAT_TGA, &mapped));
  EXPECT_EQ(mapped.PixelIndexAt(1, 0), 250);
  for (int i = 0; i < 256; ++i) ExpectBgr(mapped.PaletteQuad(i), 0, 0, 0);
}

// Entry widths 15 and 16 use the same 5-bit fields as 16-bit pixels: 0x7C1F has red and blue at 31
// (248), 0x03E0 has green at 31.
TEST(TgaDecode, ColourMapEntriesOfEveryWidthAndNoMoreThan256) {
  struct Case {
    uint8_t bits;
    Bytes entry1;  // entry 1 in the file's width
    int blue, green, red;
  };
  const Case cases[] = {
      {24, {30, 20, 10}, 30, 20, 10},
      {32, {30, 20, 10, 99}, 30, 20, 10},
      {16, {0x1F, 0x7C}, 248, 0, 248},  // 0x7C1F: red and blue full
      {15, {0xE0, 0x03}, 0, 248, 0},    // 0x03E0: green full
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bits));
    // 300 entries: the 44 beyond the palette are passed over, and the pixels after
    // the map still line up.
    TgaSpec s;
    s.map_type = 1;
    s.type = 1;
    s.depth = 8;
    s.map_bits = c.bits;
    // The palette holds 256 entries, so the decoder must still step over the bytes of entries 256
    // to 299 to reach the pixels.
    s.map_length = 300;
    s.width = 2;
    const size_t entry_bytes = c.entry1.size();
    Bytes body(entry_bytes * 300, 0);
    std::memcpy(body.data() + entry_bytes, c.entry1.data(), entry_bytes);
    // Pixel 0 uses entry 1 and pixel 1 uses the all-zero entry 0.
    body.push_back(1);
    body.push_back(0);
    CRasterImage image;
    ASSERT_TRUE(DecodeBytes(Tga(s, body), FORMAT_TGA, &image));
    EXPECT_EQ(image.header.biClrUsed, 256u);
    ExpectBgr(Colour(image, 0, 0), c.blue, c.green, c.red);
    ExpectBgr(Colour(image, 1, 0), 0, 0, 0);
    // A 32-bit entry's fourth byte (99 here) is not kept in the palette.
    EXPECT_EQ(image.PaletteQuad(1).rgbReserved, 0);
  }
}

TEST(TgaDecode, RunLengthPacketsCarryOnIntoTheNextRowAndStopAtTheImageEnd) {
  // 2 x 2, 8 bits: one run of 3 spans row 0 and the first pixel of row 1; the last
  // packet, a run of 128, reaches far past the end of the picture.
  TgaSpec s;
  s.type = 9;
  s.depth = 8;
  s.width = s.height = 2;
  CRasterImage image;
  // 0x82 is a run of 3 of index 5, filling row 0 and the first pixel of row 1; 0xFF is a run of
  // 128 of which only one pixel fits.
  ASSERT_TRUE(DecodeBytes(Tga(s, {0x82, 5, 0xFF, 6}), FORMAT_TGA, &image));
  EXPECT_EQ(image.PixelIndexAt(0, 0), 5);
  EXPECT_EQ(image.PixelIndexAt(1, 0), 5);
  EXPECT_EQ(image.PixelIndexAt(0, 1), 5);
  EXPECT_EQ(image.PixelIndexAt(1, 1), 6);

  // A raw packet longer than the picture: its surplus pixels are read and dropped.
  CRasterImage raw;
  // 0x05 is a raw packet of 6 pixels for 4 places; with rows bottom-first, 1 and 2 fill row 0, 3
  // and 4 fill row 1, and 5 and 6 are dropped.
  ASSERT_TRUE(DecodeBytes(Tga(s, {0x05, 1, 2, 3, 4, 5, 6}), FORMAT_TGA, &raw));
  EXPECT_EQ(raw.PixelIndexAt(0, 0), 1);
  EXPECT_EQ(raw.PixelIndexAt(1, 1), 4);
}

TEST(TgaDecode, RightToLeftRowsAreMirroredWithTheirAlpha) {
  TgaSpec s;
  s.depth = 32;
  s.width = 3;
  // Descriptor bit 0x10 stores each row right to left; its alpha-bit count is 0, yet the 32-bit
  // pixels still give an alpha plane, which is mirrored with the colour.
  s.descriptor = 0x10;
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(Tga(s, {1, 1, 1, 10, 2, 2, 2, 20, 3, 3, 3, 30}), FORMAT_TGA, &image));
  ExpectBgr(Colour(image, 0, 0), 3, 3, 3);
  ExpectBgr(Colour(image, 2, 0), 1, 1, 1);
  EXPECT_EQ(image.AlphaAt(0, 0), 30);
  EXPECT_EQ(image.AlphaAt(1, 0), 20);
  EXPECT_EQ(image.AlphaAt(2, 0), 10);
}

TEST(TgaDecode, IdentificationFieldIsSkipped) {
  TgaSpec s;
  // Nine 'x' bytes come before the pixel; were they not skipped, the pixel would read as 'x'
  // values.
  s.id_length = 9;
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(Tga(s, {40, 50, 60}), FORMAT_TGA, &image));
  ExpectBgr(Colour(image, 0, 0), 40, 50, 60);
}

TEST(TgaDecode, DataEndingInsideTheLastRowKeepsWhatWasReadAndBlackForTheRest) {
  TgaSpec s;
  s.width = 2;
  s.height = 2;
  CRasterImage image;
  // A 2 x 2 24-bit body needs 12 bytes; 9 fill row 0 and one pixel of row 1, and the decode still
  // succeeds with the missing pixel left black.
  ASSERT_TRUE(DecodeBytes(Tga(s, {1, 2, 3, 4, 5, 6, 7, 8, 9}), FORMAT_TGA, &image));
  ExpectBgr(Colour(image, 0, 1), 7, 8, 9);
  ExpectBgr(Colour(image, 1, 1), 0, 0, 0);
}

TEST(TgaDecode, FailuresNameTheirCause) {
  TgaSpec ok;
  ok.width = ok.height = 2;
  const Bytes two_rows(12, 0x55);
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  TgaSpec type0 = ok;
  type0.type = 0;
  TgaSpec type4 = ok;
  type4.type = 4;
  TgaSpec depth15 = ok;
  depth15.depth = 15;
  TgaSpec mapped16 = ok;
  mapped16.type = 1;
  mapped16.depth = 16;
  TgaSpec zero_width = ok;
  zero_width.width = 0;
  TgaSpec map8 = ok;
  map8.type = 1;
  map8.depth = 8;
  map8.map_type = 1;
  map8.map_bits = 8;
  map8.map_length = 2;
  TgaSpec rle = ok;
  rle.type = 10;
  // Ten bytes cannot hold the 18-byte header; types 0 and 4, 15-bit true colour and 16-bit indices
  // are refused as unknown; 8-bit map entries are refused; a body of 0, 5 or 6 bytes leaves row 1
  // with nothing, unlike the 9-byte body above; 0x80 is a run of one pixel, after which the data
  // runs out.
  const Case cases[] = {
      {"ten bytes", Bytes(10, 0), "Not a TGA"},
      {"image type 0", Tga(type0, two_rows), "Unknown TGA image type"},
      {"image type 4", Tga(type4, two_rows), "Unknown TGA image type"},
      {"depth 15", Tga(depth15, two_rows), "Unknown TGA image type"},
      {"16-bit indices", Tga(mapped16, two_rows), "Unknown TGA image type"},
      {"width 0", Tga(zero_width, two_rows), "TGA Create failed"},
      {"8-bit colour map entries", Tga(map8, two_rows), "corrupted TGA"},
      {"no pixel data", Tga(ok, {}), "corrupted TGA"},
      {"data ends before the last row", Tga(ok, Bytes(5, 1)), "corrupted TGA"},
      {"data ends at a row boundary", Tga(ok, Bytes(6, 1)), "corrupted TGA"},
      {"run-length data end early", Tga(rle, {0x80, 1, 2, 3}), "corrupted TGA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeError(c.file), c.message);
  }
}

// The 3 x 3 8-bit picture allocated first must still be there after the refused ten-byte file.
TEST(TgaDecode, AFailedDecodeLeavesTheCallersImageAlone) {
  CRasterImage image;
  ASSERT_NE(image.Allocate(3, 3, 8, FORMAT_BMP), nullptr);
  EXPECT_FALSE(DecodeBytes(Bytes(10, 0), FORMAT_TGA, &image));
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(image.GetBitCount(), 8);
}

TEST(TgaDecode, StreamWithoutDataFailsWithItsMessage) {
  CImageStream empty(STREAM_MEMORY);
  CRasterImage image;
  EXPECT_FALSE(image.Decode(empty, FORMAT_TGA));
  EXPECT_STREQ(image.props.error_text, "Not a TGA");
}

// The short file has 6 of its 12 pixel bytes, the whole row 1 missing, and must give the same
// message as the same bytes from memory.
TEST(TgaDecode, ReadsFromAFileAsFromMemory) {
  // A FILE only reports its end after a failed read: the row checks must agree.
  testsupport::TempDir dir;
  TgaSpec s;
  s.width = s.height = 2;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "short.tga", Tga(s, Bytes(6, 1))));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "whole.tga", Tga(s, Bytes(12, 1))));
  CRasterImage image;
  EXPECT_FALSE(image.LoadFile(dir.str("short.tga").c_str(), FORMAT_TGA));
  EXPECT_STREQ(image.props.error_text, "corrupted TGA");
  EXPECT_TRUE(image.LoadFile(dir.str("whole.tga").c_str(), FORMAT_TGA));
}

// ------------------------------------------------------------------- writing

TEST(TgaEncode, EightBitImageRoundTripsWithItsPaletteAndA256EntryMap) {
  CRasterImage image;
  ASSERT_NE(image.Allocate(3, 2, 8, FORMAT_BMP), nullptr);
  for (int i = 0; i < 256; ++i) image.SetPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) image.PutPixelIndex(x, y, static_cast<uint8_t>(y * 3 + x + 100));
  }
  Bytes file;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_TGA, &file));
  // 18 header bytes, a 256-entry map of 3 bytes each (768), then 3 x 2 one-byte indices.
  ASSERT_EQ(file.size(), 18u + 768u + 6u);
  // Offset 1 is the map type, 2 the image type (1, colour-mapped), 5 and 6 the map length, 7 the
  // entry width, 16 the pixel depth and 17 the descriptor (0: bottom row first).
  EXPECT_EQ(file[1], 1);
  EXPECT_EQ(file[2], 1);
  EXPECT_EQ(file[5] | (file[6] << 8), 256);
  EXPECT_EQ(file[7], 24);
  EXPECT_EQ(file[16], 8);
  EXPECT_EQ(file[17], 0);

  CRasterImage back;
  ASSERT_TRUE(DecodeBytes(file, FORMAT_TGA, &back));
  ASSERT_EQ(back.GetBitCount(), 8);
  for (int i = 0; i < 256; ++i) ExpectBgr(back.PaletteQuad(i), 7, 255 - i, i);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(back.PixelIndexAt(x, y), y * 3 + x + 100);
  }
}

TEST(TgaEncode, TrueColourWithAndWithoutAlpha) {
  CRasterImage image;
  ASSERT_NE(image.Allocate(2, 1, 24, FORMAT_BMP), nullptr);
  image.PutPixelRGB(0, 0, MakeColorRef(10, 20, 30));
  image.PutPixelRGB(1, 0, MakeColorRef(40, 50, 60));
  Bytes plain;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_TGA, &plain));
  // Header: type 2, width 2, height 1, depth 24, descriptor 0; then each pixel in blue, green, red
  // order, so MakeColorRef(10, 20, 30) is written 30, 20, 10.
  EXPECT_EQ(plain, (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0, 30, 20, 10, 60, 50, 40}));

  // alpha_max 128 scales the plane: 255 is written as 128, 1 as 0.
  image.CreateAlphaPlane();
  image.SetAlphaAt(0, 0, 255);
  image.SetAlphaAt(1, 0, 1);
  // The alpha values are scaled from 0..255 to 0..alpha_max before writing: 255 gives 128 and 1
  // gives 0.
  image.props.alpha_max = 128;
  Bytes with_alpha;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_TGA, &with_alpha));
  // With alpha the file has 4 bytes per pixel and depth 32 at offset 16.
  ASSERT_EQ(with_alpha.size(), 18u + 8u);
  EXPECT_EQ(with_alpha[16], 32);
  EXPECT_EQ(Bytes(with_alpha.begin() + 18, with_alpha.end()), (Bytes{30, 20, 10, 128, 60, 50, 40, 0}));
}

TEST(TgaEncode, RefusesWhatATgaCannotHold) {
  for (int bits : {1, 4}) {
    CRasterImage image;
    ASSERT_NE(image.Allocate(4, 4, bits, FORMAT_BMP), nullptr);
    Bytes file;
    EXPECT_FALSE(EncodeBytes(image, FORMAT_TGA, &file));
    EXPECT_STREQ(image.props.error_text, "Bit depth must be 8 or 24");
  }
  // Sizes beyond the header's 16 bits.
  CRasterImage wide;
  // 65536 is one more than the header's 16-bit width field can hold.
  ASSERT_NE(wide.Allocate(65536, 1, 8, FORMAT_BMP), nullptr);
  Bytes file;
  EXPECT_FALSE(EncodeBytes(wide, FORMAT_TGA, &file));
  EXPECT_STREQ(wide.props.error_text, "Image too large for TGA");

  CRasterImage empty;
  // An image never allocated has nothing to write, so the encode fails; its message is not
  // checked.
  EXPECT_FALSE(EncodeBytes(empty, FORMAT_TGA, &file));
}

TEST(TgaEncode, AFailedWriteIsReported) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "ro.tga", {}));
  // Opened for reading only, so every write the encoder makes fails.
  FILE* read_only = std::fopen(dir.str("ro.tga").c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  CRasterImage image;
  ASSERT_NE(image.Allocate(2, 2, 24, FORMAT_BMP), nullptr);
  EXPECT_FALSE(image.Encode(read_only, FORMAT_TGA));
  EXPECT_STREQ(image.props.error_text, "Write error");
  std::fclose(read_only);
}

}  // namespace
