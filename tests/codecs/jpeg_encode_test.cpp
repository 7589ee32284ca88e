// JPEG encoding: baseline JFIF at jpeg_quality, what the writer refuses, write errors,
// and round trips through our own decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg_codec.h"
#include "jpeg_test_support.h"
#include "test_support.h"

namespace {

using jpegtest::PlainDecode;
using jpegtest::PlainEncode;
using jpegtest::PlainEncodeSpec;
using jpegtest::PlainPicture;

void FillImage(CRasterImage& image, int width, int height, int components, const std::vector<uint8_t>& samples) {
  ASSERT_TRUE(jpegtest::FillImageFromPlainSamples(image, width, height, components, samples));
}

std::vector<uint8_t> EncodeToBytes(CRasterImage& image, bool* ok = nullptr) {
  CImageStream stream;
  const bool result = image.Encode(stream, FORMAT_JPG);
  if (ok) *ok = result;
  return std::vector<uint8_t>(stream.data(), stream.data() + stream.end());
}

// The writer's output is exactly what libjpeg writes with its defaults and
// jpeg_set_quality(quality, force baseline) for the same pixels.
TEST(JpegEncode, WritesWhatLibjpegWritesAtTheImagesQuality) {
  struct Case {
    int width, height, components, quality;
  };
  const Case cases[] = {
      {40, 30, 3, 75}, {40, 30, 3, 1},  {40, 30, 3, 10}, {40, 30, 3, 95}, {40, 30, 3, 100},
      {1, 1, 3, 75},   {1, 23, 3, 90},  {33, 17, 1, 75}, {33, 17, 1, 30}, {150, 70, 3, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.components << " q" << c.quality);
    const std::vector<uint8_t> samples = jpegtest::Pattern(c.width, c.height, c.components, 5);
    CRasterImage image;
    FillImage(image, c.width, c.height, c.components, samples);
    image.props.jpeg_quality = static_cast<uint8_t>(c.quality);
    bool ok = false;
    const std::vector<uint8_t> ours = EncodeToBytes(image, &ok);
    ASSERT_TRUE(ok) << image.props.error_text;

    PlainEncodeSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.components = c.components;
    spec.in_space = c.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    spec.quality = c.quality;
    EXPECT_TRUE(ours == PlainEncode(spec, samples));

    // Baseline JFIF: SOI, the JFIF APP0 segment, and a baseline frame header.
    ASSERT_GT(ours.size(), 20u);
    EXPECT_EQ(ours[0], 0xFF);
    EXPECT_EQ(ours[1], 0xD8);
    EXPECT_EQ(std::memcmp(&ours[6], "JFIF", 5), 0);
    bool baseline = false;
    for (size_t i = 0; i + 1 < ours.size(); ++i) {
      if (ours[i] == 0xFF && ours[i + 1] == 0xC0) baseline = true;
      if (ours[i] == 0xFF && (ours[i + 1] == 0xC1 || ours[i + 1] == 0xC2)) baseline = false;
    }
    EXPECT_TRUE(baseline);
    PlainPicture plain;
    ASSERT_TRUE(PlainDecode(ours, &plain));
    EXPECT_EQ(plain.jpeg_components, c.components);
  }
}

TEST(JpegEncode, QualityOutOfRangeIsClampedByTheLibrary) {
  const std::vector<uint8_t> samples = jpegtest::Pattern(24, 24, 3);
  CRasterImage image;
  FillImage(image, 24, 24, 3, samples);
  image.props.jpeg_quality = 0;
  const std::vector<uint8_t> zero = EncodeToBytes(image);
  image.props.jpeg_quality = 1;
  EXPECT_TRUE(zero == EncodeToBytes(image));
  image.props.jpeg_quality = 255;
  const std::vector<uint8_t> high = EncodeToBytes(image);
  image.props.jpeg_quality = 100;
  EXPECT_TRUE(high == EncodeToBytes(image));
}

TEST(JpegEncode, RoundTripAtQuality100StaysClose) {
  for (int components : {1, 3}) {
    SCOPED_TRACE(components);
    const int width = 97, height = 61;
    const std::vector<uint8_t> samples = jpegtest::Pattern(width, height, components, 11);
    CRasterImage image;
    FillImage(image, width, height, components, samples);
    image.props.jpeg_quality = 100;
    CImageStream stream;
    ASSERT_TRUE(image.Encode(stream, FORMAT_JPG)) << image.props.error_text;
    ASSERT_EQ(stream.Seek(0, SEEK_SET), 0);
    CRasterImage back;
    ASSERT_TRUE(back.Decode(stream, FORMAT_JPG)) << back.props.error_text;
    ASSERT_EQ(back.GetWidth(), width);
    ASSERT_EQ(back.GetHeight(), height);
    ASSERT_EQ(back.GetBitCount(), components == 1 ? 8 : 24);
    const std::vector<uint8_t> decoded = jpegtest::ImageAsPlainSamples(back);
    int worst = 0;
    long total = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const int d = std::abs(static_cast<int>(decoded[i]) - samples[i]);
      worst = std::max(worst, d);
      total += d;
    }
    EXPECT_LE(worst, components == 1 ? 3 : 12);
    EXPECT_LT(static_cast<double>(total) / samples.size(), 2.0);
  }
}

TEST(JpegEncode, GreyImageSavedAgainIsOneComponent) {
  const std::vector<uint8_t> file = jpegtest::PatternFile(20, 10, 1);
  CImageStream in;
  ASSERT_TRUE(CImageStream::FromBytes(in, file.data(), file.size()));
  CRasterImage image;
  ASSERT_TRUE(image.Decode(in, FORMAT_JPG));
  const std::vector<uint8_t> again = EncodeToBytes(image);
  PlainPicture plain;
  ASSERT_TRUE(PlainDecode(again, &plain));
  EXPECT_EQ(plain.jpeg_components, 1);
  EXPECT_EQ(plain.width, 20);
}

TEST(JpegEncode, RefusesIndexedImagesThatAreNotGrey) {
  struct Case {
    const char* name;
    int bits;
    bool grey_palette;
  };
  const Case cases[] = {
      {"1-bit", 1, false}, {"4-bit", 4, false}, {"8-bit colour palette", 8, false}, {"1-bit grey", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRasterImage image;
    ASSERT_NE(image.Allocate(5, 4, c.bits, FORMAT_BMP), nullptr);
    if (c.grey_palette) {
      image.MakeGrayPalette();
    } else {
      for (int i = 0; i < static_cast<int>(image.header.biClrUsed); ++i) {
        image.SetPaletteEntry(i, static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i), 0);
      }
    }
    CImageStream stream;
    EXPECT_FALSE(image.Encode(stream, FORMAT_JPG));
    EXPECT_STREQ(image.props.error_text, "JPEG can save only RGB or GreyScale images");
    EXPECT_EQ(stream.end(), 0);
  }
}

TEST(JpegEncode, ImageWithoutPixelsFailsBeforeWritingAnything) {
  CRasterImage image;
  CImageStream stream;
  EXPECT_FALSE(image.Encode(stream, FORMAT_JPG));
  EXPECT_STREQ(image.props.error_text, "Empty JPEG image (DNL not supported)");
  EXPECT_EQ(stream.end(), 0);
}

// The caller's memory stream keeps the file: the codec borrows the stream, it does not
// take it over.
TEST(JpegEncode, MemoryStreamKeepsTheOutput) {
  CRasterImage image;
  FillImage(image, 400, 300, 3, jpegtest::Noise(400, 300, 3));  // several transfer blocks of output
  image.props.jpeg_quality = 95;
  CImageStream stream;
  ASSERT_TRUE(image.Encode(stream, FORMAT_JPG)) << image.props.error_text;
  ASSERT_GT(stream.end(), 2 * 65536);
  ASSERT_NE(stream.data(), nullptr);
  EXPECT_EQ(stream.data()[0], 0xFF);
  EXPECT_EQ(stream.data()[stream.end() - 1], 0xD9);
}

TEST(JpegEncode, WriteErrorsAreReported) {
  for (int size : {8, 400}) {  // only the last partial block, and full ones before it
    SCOPED_TRACE(size);
    CRasterImage image;
    FillImage(image, size, size, 3, jpegtest::Noise(size, size, 3));
    FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full is not available";
    EXPECT_FALSE(image.Encode(full, FORMAT_JPG));
    std::fclose(full);
    EXPECT_STREQ(image.props.error_text, "Output file write error --- out of disk space?");
  }
  // A file opened for reading refuses every write.
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "ro.jpg", {1, 2, 3}));
  FILE* read_only = std::fopen(dir.str("ro.jpg").c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  CRasterImage image;
  FillImage(image, 8, 8, 3, jpegtest::Pattern(8, 8, 3));
  EXPECT_FALSE(image.Encode(read_only, FORMAT_JPG));
  std::fclose(read_only);
  EXPECT_STREQ(image.props.error_text, "Output file write error --- out of disk space?");
}

TEST(JpegEncode, SaveFileAndLoadFileRoundTrip) {
  testsupport::TempDir dir;
  const std::string path = dir.str("out.jpg");
  CRasterImage image;
  FillImage(image, 50, 40, 3, jpegtest::Pattern(50, 40, 3));
  image.props.jpeg_quality = 90;
  ASSERT_TRUE(image.SaveFile(path.c_str(), FORMAT_JPG)) << image.props.error_text;
  CRasterImage back;
  ASSERT_TRUE(back.LoadFile(path.c_str(), FORMAT_JPG)) << back.props.error_text;
  EXPECT_EQ(back.GetWidth(), 50);
  EXPECT_EQ(back.GetHeight(), 40);
  EXPECT_EQ(back.props.jpeg_quality, 75);  // a decoded image carries the default
  EXPECT_EQ(back.props.dpi_x, 72);
}

}  // namespace
