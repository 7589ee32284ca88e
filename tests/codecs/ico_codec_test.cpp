// The icon reader and writer on small files built byte by byte or by our writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/ico_codec.h"
#include "image/raster_image.h"
#include "peer_decode.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer_decode::DecodeBytes;
using peer_decode::EncodeBytes;

// Reads four bytes as a little-endian value, lowest byte first; for example 28 00 00 00 gives 40.
// The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more does not
// land in the sign bit of an int.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Writes v as four little-endian bytes at b[at..at+3], lowest byte first; for example 296 becomes
// 28 01 00 00. The vector must already hold at + 4 bytes.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// An indexed image whose pixel (x, y) has index (x + 2y) mod 2^bits and whose palette
// entry k is (k, 2k, 3k) (mod 256).
void MakeIndexed(CRasterImage& image, int w, int h, int bits) {
  ASSERT_NE(image.Allocate(w, h, bits, FORMAT_BMP), nullptr);
  // The loop relies on Allocate setting header.biClrUsed to the palette size for the depth. The
  // 4-bit icon test, for example, compares 64 palette bytes, which is 16 entries.
  for (uint32_t k = 0; k < image.header.biClrUsed; ++k) {
    // Each channel is cut to a byte, so for entry 200 the colour becomes (200, 144, 88).
    image.SetPaletteEntry(static_cast<int32_t>(k), static_cast<uint8_t>(k), static_cast<uint8_t>(2 * k),
                          static_cast<uint8_t>(3 * k), 0);
  }
  for (int y = 0; y < h; ++y) {
    // With 1 bit this reduces to x mod 2. With 4 bits, pixel (15, 15) gets index 45 mod 16 = 13.
    for (int x = 0; x < w; ++x) image.PutPixelIndex(x, y, static_cast<uint8_t>((x + 2 * y) % (1 << bits)));
  }
}

// The icon's image data (info header onwards) as a directory entry's worth of bytes.
struct Entry {
  // Holds the bytes a directory entry points at: a bitmap info header with its palette, pixels and
  // mask, or a whole PNG file.
  Bytes data;
  // Copied into bytes 0, 1 and 2 of the 16-byte directory entry; a width or height of 0 stays 0.
  uint8_t width = 0, height = 0, colours = 0;
};

// Joins entries into one icon file (type 1, or 2 for a cursor).
Bytes IconFile(const std::vector<Entry>& entries, uint16_t type = 1) {
  // The 6-byte header is two zero reserved bytes, the type as a 16-bit value and the entry count
  // as a 16-bit value; only their low bytes are set here.
  Bytes file = {0, 0, static_cast<uint8_t>(type), 0, static_cast<uint8_t>(entries.size()), 0};
  // The first image starts after the header and one 16-byte directory entry per image. For a
  // single entry that is 22, the offset the encoder test expects.
  size_t offset = 6 + 16 * entries.size();
  for (const Entry& e : entries) {
    // Directory bytes 3 to 7 stay zero. Byte 8 holds the data size and byte 12 the data's offset
    // from the start of the file.
    Bytes d(16, 0);
    d[0] = e.width;
    d[1] = e.height;
    d[2] = e.colours;
    Put32(d, 8, static_cast<uint32_t>(e.data.size()));
    Put32(d, 12, static_cast<uint32_t>(offset));
    file.insert(file.end(), d.begin(), d.end());
    // Each offset moves on by the previous entry's size, so the data blocks follow one another in
    // directory order.
    offset += e.data.size();
  }
  for (const Entry& e : entries) file.insert(file.end(), e.data.begin(), e.data.end());
  return file;
}

// Image data of a written single-image icon, as an entry for IconFile.
Entry EntryOf(const Bytes& icon) {
  Entry e;
  // Bytes 6 to 8 are the first directory entry's width, height and colour count. Everything from
  // byte 22 on is that entry's data, which holds only for a file with exactly one image.
  e.width = icon[6];
  e.height = icon[7];
  e.colours = icon[8];
  e.data.assign(icon.begin() + 22, icon.end());
  return e;
}

// A true-colour entry: info header, rows of bits/8 bytes per pixel, then the mask.
Entry TrueColourEntry(int w, int h, int bits, const Bytes& pixels, const Bytes& mask) {
  Entry e;
  e.width = static_cast<uint8_t>(w);
  e.height = static_cast<uint8_t>(h);
  // A 40-byte info header: its size, the width, the doubled height, 1 plane at offset 12 and the
  // bit count at offset 14. Compression, image size and the colour counts are left as zero.
  e.data.assign(40, 0);
  Put32(e.data, 0, 40);
  Put32(e.data, 4, static_cast<uint32_t>(w));
  // The info header's height counts the colour rows and the mask rows together, so it is twice the
  // image height.
  Put32(e.data, 8, static_cast<uint32_t>(2 * h));
  e.data[12] = 1;
  e.data[14] = static_cast<uint8_t>(bits);
  // The caller passes rows already padded to 4 bytes. For 2 pixels at 24 bits that is 6 bytes plus
  // 2 bytes of padding, and a 2-pixel mask row is 1 bit per pixel padded to 4 bytes.
  e.data.insert(e.data.end(), pixels.begin(), pixels.end());
  e.data.insert(e.data.end(), mask.begin(), mask.end());
  return e;
}

bool Decode(const Bytes& file, CRasterImage& image, int frame = 0) {
  // The frame index must be set before decoding, because it picks which directory entry is read.
  image.props.frame_index = frame;
  return DecodeBytes(file, FORMAT_ICO, &image);
}

TEST(IcoEncode, FourBitIconHasTheDocumentedLayoutAndReadsBack) {
  CRasterImage image;
  MakeIndexed(image, 16, 16, 4);
  Bytes file;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_ICO, &file));
  // 318 = 6 (header) + 16 (directory) + 40 (info header) + 64 (16 palette quads) + 128 (16 rows of
  // 8 bytes at 4 bits) + 64 (16 mask rows of 2 bytes, padded to 4).
  ASSERT_EQ(file.size(), 318u);  // 6 + 16 + 40 + 64 + 128 + 64
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(file[6], 16);
  EXPECT_EQ(file[7], 16);
  EXPECT_EQ(file[8], 16);
  // The entry's size, 296, is 318 − 22; the data offset that follows is 22.
  EXPECT_EQ(Le32(file, 14), 296u);
  EXPECT_EQ(Le32(file, 18), 22u);
  EXPECT_EQ(Le32(file, 22), 40u);
  // Byte 30 is offset 8 within the info header, which is its height field.
  EXPECT_EQ(Le32(file, 30), 32u);  // twice the height

  CRasterImage back;
  ASSERT_TRUE(Decode(file, back));
  EXPECT_EQ(back.GetBitCount(), 4);
  EXPECT_EQ(back.GetWidth(), 16);
  EXPECT_EQ(back.props.format, FORMAT_ICO);
  EXPECT_EQ(back.props.frame_count, 1);
  EXPECT_FALSE(back.HasAlpha());
  EXPECT_EQ(0, std::memcmp(back.PaletteData(), image.PaletteData(), 64));
  // The pixel buffers are compared byte for byte, so the decoded rows must have the same layout
  // and padding as the source image.
  EXPECT_EQ(0, std::memcmp(back.props.pixels, image.props.pixels, image.header.biSizeImage));
}

TEST(IcoEncode, EightAndOneBitIconsReadBackAtTheirDepth) {
  for (int bits : {1, 8}) {
    SCOPED_TRACE(bits);
    CRasterImage image;
    MakeIndexed(image, 5, 3, bits);
    Bytes file;
    ASSERT_TRUE(EncodeBytes(image, FORMAT_ICO, &file));
    // One byte cannot hold 256, so an 8-bit icon writes 0 here; a 1-bit icon writes 2.
    EXPECT_EQ(file[8], bits == 8 ? 0 : 2);  // colour count: 256 is written as 0
    CRasterImage back;
    ASSERT_TRUE(Decode(file, back));
    EXPECT_EQ(back.GetBitCount(), bits);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(back.PixelIndexAt(x, y), image.PixelIndexAt(x, y));
    }
  }
}

TEST(IcoEncode, TransparentColourMarksEveryPixelOfThatColour) {
  CRasterImage image;
  MakeIndexed(image, 8, 2, 8);
  // Entry 9 was (9, 18, 27) and now has entry 5's colour. Pixel (3, 1) moves from index 5 to 9,
  // and (7, 1) already has index 9. The expected alpha is therefore 0 wherever the colour matches,
  // whatever the index.
  image.SetPaletteEntry(9, 5, 10, 15, 0);  // the same colour as entry 5
  image.PutPixelIndex(3, 1, 9);
  image.props.transparent_index = 5;
  Bytes file;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_ICO, &file));
  CRasterImage back;
  ASSERT_TRUE(Decode(file, back));
  ASSERT_TRUE(back.HasAlpha());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int index = image.PixelIndexAt(x, y);
      EXPECT_EQ(back.AlphaAt(x, y), (index == 5 || index == 9) ? 0 : 255) << x << "," << y;
    }
  }
}

TEST(IcoEncode, PaletteAlphaMarksExactlyTheEntriesWithFourthByteZero) {
  CRasterImage image;
  MakeIndexed(image, 4, 4, 4);
  for (int k = 0; k < 16; ++k) {
    RGBQUAD q = image.PaletteQuad(k);
    // Entries 0, 3, 6, 9, 12 and 15 get a fourth byte of 0, the rest 200. The test expects 200 to
    // read back as fully opaque (255), not as 200.
    q.rgbReserved = (k % 3 == 0) ? 0 : 200;
    image.SetPaletteQuad(k, q);
  }
  Bytes file;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_ICO, &file));
  CRasterImage back;
  ASSERT_TRUE(Decode(file, back));
  ASSERT_TRUE(back.HasAlpha());
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(back.AlphaAt(x, y), image.PixelIndexAt(x, y) % 3 == 0 ? 0 : 255);
  }
}

TEST(IcoEncode, AlphaPlaneOfAnIndexedImageBecomesTheMask) {
  // Reading an icon gives an indexed image with an alpha plane; writing it again must
  // keep its transparent pixels.
  CRasterImage image;
  MakeIndexed(image, 6, 3, 8);
  // Only full transparency and full opacity can pass through the 1-bit mask, so the plane holds
  // just 255 and 0.
  image.CreateAlphaPlane();
  image.FillAlpha(255);
  image.SetAlphaAt(0, 0, 0);
  image.SetAlphaAt(5, 2, 0);
  Bytes file;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_ICO, &file));
  CRasterImage back;
  ASSERT_TRUE(Decode(file, back));
  ASSERT_TRUE(back.HasAlpha());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(back.AlphaAt(x, y), image.AlphaAt(x, y)) << x << "," << y;
  }
  Bytes again;
  ASSERT_TRUE(EncodeBytes(back, FORMAT_ICO, &again));
  // Writing the decoded image again must give the very same bytes, so a read–write cycle changes
  // nothing.
  EXPECT_EQ(again, file);
}

TEST(IcoEncode, RefusesDeepOrLargeImages) {
  struct Case {
    int w, h, bits;
  };
  // A 24-bit image is refused. So are a width or a height of 256, while 255 × 255 below is
  // accepted.
  for (const Case& c : {Case{16, 16, 24}, Case{256, 16, 8}, Case{16, 256, 4}}) {
    CRasterImage image;
    ASSERT_NE(image.Allocate(c.w, c.h, c.bits, FORMAT_BMP), nullptr);
    Bytes file;
    EXPECT_FALSE(EncodeBytes(image, FORMAT_ICO, &file));
    EXPECT_STREQ(image.props.error_text, "Can't save this image as icon");
  }
  CRasterImage largest;
  MakeIndexed(largest, 255, 255, 8);
  Bytes file;
  EXPECT_TRUE(EncodeBytes(largest, FORMAT_ICO, &file));
  CRasterImage empty;
  // An image that was never allocated cannot be written either.
  EXPECT_FALSE(EncodeBytes(empty, FORMAT_ICO, &file));
}

TEST(IcoEncode, AFailedWriteIsReported) {
  testsupport::TempDir dir;
  // The file is created empty and then opened only for reading, so every write to the stream
  // fails.
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "ro.ico", {}));
  FILE* read_only = std::fopen(dir.str("ro.ico").c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  CRasterImage image;
  MakeIndexed(image, 4, 4, 4);
  EXPECT_FALSE(image.Encode(read_only, FORMAT_ICO));
  EXPECT_STREQ(image.props.error_text, "Write error");
  std::fclose(read_only);
}

// ------------------------------------------------------------------- reading

TEST(IcoDecode, FrameIndexSelectsTheEntryAndCountIsReported) {
  // Three 4-bit icons, 3, 5 and 7 pixels wide and 2 rows high, are written one at a time and then
  // joined into a single three-entry file.
  std::vector<Entry> entries;
  for (int w : {3, 5, 7}) {
    CRasterImage image;
    MakeIndexed(image, w, 2, 4);
    Bytes icon;
    ASSERT_TRUE(EncodeBytes(image, FORMAT_ICO, &icon));
    entries.push_back(EntryOf(icon));
  }
  const Bytes file = IconFile(entries);
  CRasterImage second;
  ASSERT_TRUE(Decode(file, second, 1));
  EXPECT_EQ(second.GetWidth(), 5);
  EXPECT_EQ(second.props.frame_count, 3);
  // Pixel (4, 1) of the second image has index (4 + 2·1) mod 16 = 6.
  EXPECT_EQ(second.PixelIndexAt(4, 1), (4 + 2) % 16);

  const Bytes single = IconFile({entries[0]});
  // Frame 1 is one past the only entry, and −1 is negative; both must be refused.
  for (int frame : {1, -1}) {
    CRasterImage image;
    EXPECT_FALSE(Decode(single, image, frame));
    EXPECT_STREQ(image.props.error_text, "Icon image not present");
  }
}

TEST(IcoDecode, HeaderMustBeAnIcon) {
  CRasterImage image;
  MakeIndexed(image, 4, 4, 4);
  Bytes icon;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_ICO, &icon));
  Bytes cursor = icon;
  // A type of 2 marks a cursor, a nonzero first reserved byte is refused, and 5 bytes are shorter
  // than the 6-byte header.
  cursor[2] = 2;
  Bytes reserved = icon;
  reserved[0] = 1;
  for (const Bytes& file : {cursor, reserved, Bytes(icon.begin(), icon.begin() + 5)}) {
    CRasterImage back;
    EXPECT_FALSE(Decode(file, back));
    EXPECT_STREQ(back.props.error_text, "Not an icon file");
  }
}

TEST(IcoDecode, TheBitmapHeaderDecidesSizeAndDepth) {
  // Directories often say 0 colours for 1- and 4-bit data, or twice the height; the
  // data are laid out by the entry's own bitmap header.
  CRasterImage image;
  MakeIndexed(image, 9, 4, 1);
  Bytes icon;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_ICO, &icon));
  // Only the directory entry is changed; the info header still says 1 bit and a height of 8, that
  // is 4 rows plus the mask.
  icon[8] = 0;     // colour count 0
  icon[7] = 8;     // height as the bitmap header counts it
  CRasterImage back;
  ASSERT_TRUE(Decode(icon, back));
  EXPECT_EQ(back.GetBitCount(), 1);
  EXPECT_EQ(back.GetWidth(), 9);
  EXPECT_EQ(back.GetHeight(), 4);
  // The compared row is y = 3; in this 1-bit image each index there is x mod 2.
  for (int x = 0; x < 9; ++x) EXPECT_EQ(back.PixelIndexAt(x, 3), image.PixelIndexAt(x, 3));
}

TEST(IcoDecode, ShortPaletteOfTheBitmapHeaderIsHonoured) {
  // An 8-bit entry whose header says 2 colours: the pixels follow 2 palette entries.
  Entry e;
  e.width = 4;
  e.height = 1;
  e.data.assign(40, 0);
  Put32(e.data, 0, 40);
  Put32(e.data, 4, 4);
  // The height field is 2, meaning one colour row plus one mask row.
  Put32(e.data, 8, 2);
  e.data[12] = 1;
  e.data[14] = 8;
  // Offset 32 is the colours-used field; 2 means only two palette quads come before the pixels.
  Put32(e.data, 32, 2);
  // The bytes are two palette quads in blue, green, red order (entry 1 has red 60), then one row
  // of pixels 1, 0, 1, 1 (4 bytes, so no padding), then a 4-byte mask row of zeros. If 256 quads
  // were assumed, the pixel row would be read from the wrong bytes.
  const Bytes rest = {10, 20, 30, 0, 40, 50, 60, 0, 1, 0, 1, 1, 0x00, 0, 0, 0};
  e.data.insert(e.data.end(), rest.begin(), rest.end());
  CRasterImage image;
  ASSERT_TRUE(Decode(IconFile({e}), image));
  EXPECT_EQ(image.GetBitCount(), 8);
  EXPECT_EQ(image.PixelIndexAt(1, 0), 0);
  EXPECT_EQ(image.PixelIndexAt(2, 0), 1);
  EXPECT_EQ(image.PaletteQuad(1).rgbRed, 60);
}

TEST(IcoDecode, TrueColourEntries) {
  // 2 x 1 pixels; the mask marks the right pixel transparent.
  const Bytes mask = {0x40, 0, 0, 0};
  CRasterImage rgb;
  // The pixels are stored blue, green, red: pixel 0 is (1, 2, 3), pixel 1 is (4, 5, 6), followed
  // by 2 padding bytes to make a row of 8.
  ASSERT_TRUE(Decode(IconFile({TrueColourEntry(2, 1, 24, {1, 2, 3, 4, 5, 6, 0, 0}, mask)}), rgb));
  EXPECT_EQ(rgb.GetBitCount(), 24);
  EXPECT_EQ(rgb.PixelColorAt(1, 0).rgbBlue, 4);
  EXPECT_EQ(rgb.PixelColorAt(1, 0).rgbRed, 6);
  EXPECT_EQ(rgb.AlphaAt(0, 0), 255);
  EXPECT_EQ(rgb.AlphaAt(1, 0), 0);

  // 32 bits: the fourth bytes are the alpha, the mask is not used.
  CRasterImage rgba;
  ASSERT_TRUE(Decode(IconFile({TrueColourEntry(2, 1, 32, {1, 2, 3, 77, 4, 5, 6, 255}, mask)}), rgba));
  // A 32-bit entry comes back with bit count 24 and pixel_type 4, and its alpha plane is taken
  // from the fourth bytes 77 and 255.
  EXPECT_EQ(rgba.GetBitCount(), 24);
  EXPECT_EQ(rgba.props.pixel_type, 4);
  EXPECT_EQ(rgba.PixelColorAt(1, 0).rgbGreen, 5);
  EXPECT_EQ(rgba.AlphaAt(0, 0), 77);
  EXPECT_EQ(rgba.AlphaAt(1, 0), 255);

  // 32 bits with every fourth byte 0: made before icons had alpha, the mask holds it.
  CRasterImage old;
  ASSERT_TRUE(Decode(IconFile({TrueColourEntry(2, 1, 32, {1, 2, 3, 0, 4, 5, 6, 0}, mask)}), old));
  EXPECT_EQ(old.AlphaAt(0, 0), 255);
  EXPECT_EQ(old.AlphaAt(1, 0), 0);

  // Fully opaque 32 bits: no plane.
  CRasterImage opaque;
  ASSERT_TRUE(Decode(IconFile({TrueColourEntry(2, 1, 32, {1, 2, 3, 255, 4, 5, 6, 255}, mask)}), opaque));
  EXPECT_FALSE(opaque.HasAlpha());
}

TEST(IcoDecode, PngEntryGoesThroughThePngCodec) {
  CRasterImage picture;
  ASSERT_NE(picture.Allocate(3, 2, 24, FORMAT_BMP), nullptr);
  for (int y = 0; y < 2; ++y) {
    // Red steps 0, 80, 160 across, green steps 0, 90 down, and blue is 7 throughout.
    for (int x = 0; x < 3; ++x) picture.PutPixelRGB(x, y, MakeColorRef(static_cast<uint8_t>(x * 80), static_cast<uint8_t>(y * 90), 7));
  }
  Bytes png;
  ASSERT_TRUE(EncodeBytes(picture, FORMAT_PNG, &png)) << picture.props.error_text;
  Entry e;
  e.width = 3;
  e.height = 2;
  // The entry's data is a whole PNG file. The decoder picks the PNG path by the 8-byte signature
  // at the start of the data, as the case that writes that signature over a bitmap entry relies
  // on.
  e.data = png;
  CRasterImage image;
  ASSERT_TRUE(Decode(IconFile({e}), image));
  EXPECT_EQ(image.props.format, FORMAT_ICO);
  EXPECT_EQ(image.props.frame_count, 1);
  EXPECT_EQ(image.GetWidth(), 3);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(image.PixelColorAt(x, y).rgbRed, picture.PixelColorAt(x, y).rgbRed);
      EXPECT_EQ(image.PixelColorAt(x, y).rgbGreen, picture.PixelColorAt(x, y).rgbGreen);
    }
  }
}

TEST(IcoDecode, EntriesPointingOutsideTheFileEndCleanly) {
  CRasterImage image;
  MakeIndexed(image, 16, 16, 8);
  Bytes good;
  ASSERT_TRUE(EncodeBytes(image, FORMAT_ICO, &good));
  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes offset_past_end = good;
  // Byte 18 is the entry's data offset, set here close to 2^32.
  Put32(offset_past_end, 18, 0xFFFFFFF0u);
  Bytes offset_near_end = good;
  // The offset now leaves only 20 bytes, fewer than the 40-byte info header needs.
  Put32(offset_near_end, 18, static_cast<uint32_t>(good.size() - 20));
  Bytes huge_size = good;
  // File bytes 26 and 30 are the info header's width and doubled height.
  Put32(huge_size, 26, 65535);
  Put32(huge_size, 30, 131070);
  Bytes negative_size = good;
  Put32(negative_size, 26, 0xFFFFFFFFu);
  Bytes png_past_end = good;
  // The data now start with the PNG signature, while the rest of the entry is still the bitmap
  // data.
  std::memcpy(&png_past_end[22], "\x89PNG\r\n\x1a\n", 8);
  Bytes pixels_cut = good;
  // This keeps the 40-byte header, the 1024-byte palette (256 quads) and only 100 of the 256 pixel
  // bytes (16 rows × 16).
  pixels_cut.resize(22 + 40 + 1024 + 100);
  Bytes count_past_directory = good;
  // A count of 200 needs 6 + 3200 directory bytes, but the file is cut to 40.
  count_past_directory[4] = 200;
  count_past_directory.resize(40);
  const Case cases[] = {
      {"offset past the end", offset_past_end},
      {"info header cut", offset_near_end},
      {"65535 x 65535", huge_size},
      {"width -1", negative_size},
      {"png entry larger than the file", png_past_end},
      {"pixel rows cut", pixels_cut},
      {"directory cut", count_past_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRasterImage back;
    back.props.frame_index = 0;
    EXPECT_FALSE(Decode(c.file, back));
  }
  // Only the mask missing: the pixels without mask bits stay opaque.
  Bytes mask_cut = good;
  // The mask is 16 rows × 4 bytes = 64 bytes. Dropping the last 40 removes only part of the mask,
  // so all the pixels are still present.
  mask_cut.resize(good.size() - 40);
  CRasterImage back;
  ASSERT_TRUE(Decode(mask_cut, back));
  EXPECT_EQ(back.GetWidth(), 16);
}

}  // namespace
