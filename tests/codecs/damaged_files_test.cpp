// Files whose data ends early keep the picture their codec always made of them but are
// marked as damaged (props.truncated). Libraries' own words come beside the codec's
// fixed text; pictures above the pixel limit are refused with their size. (JPEG data
// damaged before the file's end fails the decode: jpeg_damage_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp_test_files.h"
#include "codecs/format_table.h"
#include "image/image_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encoded(int32_t format, int bits) {
  auto image = imagetest::SmoothImage(64, 48, bits, 5);
  if (bits == 8) image->MakeGrayPalette();
  CImageStream out(STREAM_MEMORY);
  EXPECT_TRUE(image->Encode(out, format)) << image->props.error_text;
  return Bytes(out.data(), out.data() + out.end());
}

bool Decode(const Bytes& bytes, int32_t format, CRasterImage& image) {
  CImageStream in(STREAM_MEMORY);
  if (!CImageStream::FromBytes(in, bytes.data(), bytes.size())) return false;
  return image.Decode(in, format);
}

Bytes Cut(const Bytes& bytes, size_t keep) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(keep)); }

Bytes Rle8(const Bytes& stream) {
  bmptest::BmpSpec spec;
  spec.width = 2;
  spec.height = 2;
  spec.bits = 8;
  spec.compression = 1;
  spec.palette = bmptest::TestPalette(256);
  spec.pixels = stream;
  return bmptest::BuildBmp(spec);
}

TEST(DamagedFiles, DataEndingEarlyMarksThePicture) {
  const Bytes jpeg = Encoded(FORMAT_JPG, 24);
  const Bytes bmp = Encoded(FORMAT_BMP, 24);
  const Bytes gif = Encoded(FORMAT_GIF, 8);
  struct Case {
    const char* what;
    int32_t format;
    Bytes file;
    bool truncated;
    const char* detail;
    int width;
  };
  const Case cases[] = {
      {"whole JPEG", FORMAT_JPG, jpeg, false, "", 64},
      {"JPEG cut in its scan", FORMAT_JPG, Cut(jpeg, jpeg.size() * 9 / 10), true, "Premature end of JPEG file", 64},
      {"whole BMP", FORMAT_BMP, bmp, false, "", 64},
      {"BMP cut in its rows", FORMAT_BMP, Cut(bmp, bmp.size() / 2), true, "", 64},
      {"BMP cut after its headers", FORMAT_BMP, Cut(bmp, 54), true, "", 64},
      {"whole RLE8 BMP", FORMAT_BMP, Rle8({2, 5, 0, 0, 2, 6, 0, 1}), false, "", 2},
      {"RLE8 BMP without end code", FORMAT_BMP, Rle8({2, 5, 0, 0, 2, 6}), true, "", 2},
      {"whole GIF", FORMAT_GIF, gif, false, "", 64},
      {"GIF cut in its image data", FORMAT_GIF, Cut(gif, gif.size() / 2), true, "file ends inside the image data", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRasterImage image;
    ASSERT_TRUE(Decode(c.file, c.format, image)) << FailureText(image.props);
    EXPECT_EQ(image.props.truncated, c.truncated);
    EXPECT_STREQ(image.props.error_detail, c.detail);
    EXPECT_EQ(image.GetWidth(), c.width);
  }
}

TEST(DamagedFiles, BmpCutShortKeepsBlackRowsBelowTheMark) {
  auto picture = imagetest::RandomImage(10, 10, 24, 9);
  CImageStream out(STREAM_MEMORY);
  ASSERT_TRUE(picture->Encode(out, FORMAT_BMP));
  const Bytes bmp(out.data(), out.data() + out.end());
  CRasterImage image;
  // Header (54 bytes) and four of the ten bottom-up rows (32 bytes each).
  ASSERT_TRUE(Decode(Cut(bmp, 54 + 4 * 32), FORMAT_BMP, image));
  EXPECT_TRUE(image.props.truncated);
  for (int32_t y = 0; y < 10; ++y) {
    const RGBQUAD got = image.PixelColorAt(5, y);
    const RGBQUAD want = y < 4 ? picture->PixelColorAt(5, y) : RGBQUAD{0, 0, 0, 0};
    EXPECT_EQ(got.rgbBlue | got.rgbGreen << 8 | got.rgbRed << 16, want.rgbBlue | want.rgbGreen << 8 | want.rgbRed << 16)
        << "row " << y;
  }
}

TEST(DamagedFiles, LibraryDetailComesBesideTheFixedText) {
  Bytes png = Encoded(FORMAT_PNG, 24);
  png[29] ^= 0xFF;  // the IHDR chunk's CRC
  CRasterImage image;
  ASSERT_FALSE(Decode(png, FORMAT_PNG, image));
  EXPECT_STREQ(image.props.error_text, "Error reading PNG file");
  EXPECT_EQ(FailureText(image.props), "Error reading PNG file: IHDR: CRC error");
}

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// An icon directory of one entry whose bitmap header declares the size.
Bytes IconHeader(uint32_t width, uint32_t height) {
  Bytes b(6 + 16 + 40 + 64, 0);
  Put16(b, 2, 1);
  Put16(b, 4, 1);
  Put32(b, 6 + 12, 22);
  Put32(b, 22, 40);
  Put32(b, 26, width);
  Put32(b, 30, height * 2);
  Put16(b, 34, 1);
  Put16(b, 36, 8);
  return b;
}

Bytes TgaHeader(uint16_t width, uint16_t height) {
  Bytes b(18 + 64, 0);
  b[2] = 2;
  Put16(b, 12, width);
  Put16(b, 14, height);
  b[16] = 24;
  return b;
}

// The codecs whose other tests hold no such case; the rest are checked in their own
// test files with the same message.
TEST(DamagedFiles, PicturesAboveThePixelLimitAreRefusedWithTheirSize) {
  struct Case {
    int32_t format;
    Bytes file;
    const char* message;
  };
  const Case cases[] = {
      {FORMAT_ICO, IconHeader(20000, 20000), "image too large (20000 x 20000)"},
      {FORMAT_TGA, TgaHeader(65535, 65535), "image too large (65535 x 65535)"},
      {FORMAT_TGA, TgaHeader(16385, 16384), "image too large (16385 x 16384)"},
  };
  for (const Case& c : cases) {
    CRasterImage image;
    EXPECT_FALSE(Decode(c.file, c.format, image));
    EXPECT_STREQ(image.props.error_text, c.message);
    EXPECT_FALSE(image.HasDib());
  }
}

}  // namespace
