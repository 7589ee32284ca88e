// JPEG decoding: colour layouts, damaged input, the scan limit and DCT-scaled decoding,
// each against what plain libjpeg gives for the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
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

bool DecodeBytes(const std::vector<uint8_t>& bytes, CRasterImage& image) {
  CImageStream stream;
  EXPECT_TRUE(CImageStream::FromBytes(stream, bytes.data(), bytes.size()));
  return image.Decode(stream, FORMAT_JPG);
}

// Our decode must equal plain libjpeg's for the same bytes, pixel for pixel.
void ExpectSameAsPlain(const std::vector<uint8_t>& bytes, const char* what) {
  SCOPED_TRACE(what);
  PlainPicture plain;
  ASSERT_TRUE(PlainDecode(bytes, &plain));
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(bytes, image)) << image.props.error_text;
  ASSERT_EQ(image.GetWidth(), plain.width);
  ASSERT_EQ(image.GetHeight(), plain.height);
  EXPECT_EQ(image.props.format, FORMAT_JPG);
  ASSERT_EQ(image.GetBitCount(), plain.components == 1 ? 8 : 24);
  EXPECT_TRUE(jpegtest::ImageAsPlainSamples(image) == plain.samples);
}

TEST(JpegDecode, GreyBecomesEightBitWithIdentityGreyPalette) {
  const std::vector<uint8_t> file = jpegtest::PatternFile(37, 21, 1);
  ASSERT_FALSE(file.empty());

  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(file, image)) << image.props.error_text;
  EXPECT_EQ(image.GetBitCount(), 8);
  EXPECT_EQ(image.header.biClrUsed, 256u);
  EXPECT_EQ(image.props.pixel_type, 1);
  EXPECT_TRUE(image.IsGrayPalette());
  ExpectSameAsPlain(file, "grey");
}

TEST(JpegDecode, ColourBecomesBgrTwentyFourBitRowsBottomUp) {
  // A file with a red top half and a blue bottom half shows both the byte order and
  // the row order.
  std::vector<uint8_t> samples(16 * 16 * 3, 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) samples[(y * 16 + x) * 3 + (y < 8 ? 0 : 2)] = 255;
  }
  PlainEncodeSpec spec;
  spec.width = spec.height = 16;
  spec.quality = 100;
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(PlainEncode(spec, samples), image)) << image.props.error_text;
  ASSERT_EQ(image.GetBitCount(), 24);
  EXPECT_EQ(image.header.biClrUsed, 0u);
  const uint8_t* top = image.RowPtr(15);
  const uint8_t* bottom = image.RowPtr(0);
  EXPECT_GT(top[2], 240);  // red is the third byte
  EXPECT_LT(top[0], 15);
  EXPECT_GT(bottom[0], 240);  // blue is the first byte
  EXPECT_LT(bottom[2], 15);
}

TEST(JpegDecode, LayoutsMatchPlainLibjpeg) {
  struct Case {
    const char* name;
    int width, height, components;
    J_COLOR_SPACE in_space, file_space;
    bool progressive;
  };
  const Case cases[] = {
      {"rgb 1x1", 1, 1, 3, JCS_RGB, JCS_UNKNOWN, false},
      {"rgb 1 wide", 1, 19, 3, JCS_RGB, JCS_UNKNOWN, false},
      {"rgb odd width", 33, 17, 3, JCS_RGB, JCS_UNKNOWN, false},
      {"rgb stored as rgb", 20, 12, 3, JCS_RGB, JCS_RGB, false},
      {"rgb progressive", 45, 31, 3, JCS_RGB, JCS_UNKNOWN, true},
      {"grey odd width", 13, 9, 1, JCS_GRAYSCALE, JCS_UNKNOWN, false},
      {"grey progressive", 50, 40, 1, JCS_GRAYSCALE, JCS_UNKNOWN, true},
  };
  for (const Case& c : cases) {
    PlainEncodeSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.components = c.components;
    spec.in_space = c.in_space;
    spec.file_space = c.file_space;
    spec.progressive = c.progressive;
    const std::vector<uint8_t> file = PlainEncode(spec, jpegtest::Pattern(c.width, c.height, c.components));
    ASSERT_FALSE(file.empty()) << c.name;
    ExpectSameAsPlain(file, c.name);
  }
}

// Adobe CMYK and YCCK: the library hands over the stored (inverted) samples and each
// of C, M, Y times K / 255 is the red, green or blue level.
TEST(JpegDecode, AdobeCmykAndYcckBecomeBgr) {
  // Four 8x8 blocks of flat colour, so that the stored samples survive exactly.
  const uint8_t patches[4][4] = {
      {255, 255, 255, 255},  // white
      {200, 100, 50, 0},     // k = 0: black whatever the rest
      {255, 128, 0, 255},    // pure levels
      {100, 150, 200, 128},  // scaled by k
  };
  std::vector<uint8_t> samples(32 * 8 * 4);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 32; ++x) std::memcpy(&samples[(y * 32 + x) * 4], patches[x / 8], 4);
  }
  for (J_COLOR_SPACE file_space : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(file_space == JCS_CMYK ? "cmyk" : "ycck");
    PlainEncodeSpec spec;
    spec.width = 32;
    spec.height = 8;
    spec.components = 4;
    spec.in_space = JCS_CMYK;
    spec.file_space = file_space;
    spec.quality = 100;
    const std::vector<uint8_t> file = PlainEncode(spec, samples);
    ASSERT_FALSE(file.empty());
    PlainPicture plain;
    ASSERT_TRUE(PlainDecode(file, &plain));
    ASSERT_EQ(plain.components, 4);

    CRasterImage image;
    ASSERT_TRUE(DecodeBytes(file, image)) << image.props.error_text;
    ASSERT_EQ(image.GetBitCount(), 24);
    EXPECT_EQ(image.header.biClrUsed, 0u);
    const uint8_t* row = image.RowPtr(7);  // top row
    for (int x = 0; x < 32; ++x) {
      const uint8_t* s = &plain.samples[x * 4];
      const unsigned k = s[3];
      EXPECT_EQ(row[x * 3], s[2] * k / 255) << x;
      EXPECT_EQ(row[x * 3 + 1], s[1] * k / 255) << x;
      EXPECT_EQ(row[x * 3 + 2], s[0] * k / 255) << x;
    }
    const uint8_t white[3] = {255, 255, 255};
    const uint8_t black[3] = {0, 0, 0};
    EXPECT_EQ(std::memcmp(row + 3 * 3, white, 3), 0);
    EXPECT_EQ(std::memcmp(row + 11 * 3, black, 3), 0);
    // Pure levels; YCCK passes them through a colour transform, which may round by one.
    EXPECT_LE(row[19 * 3], 1);
    EXPECT_NEAR(row[19 * 3 + 1], 128, 1);
    EXPECT_GE(row[19 * 3 + 2], 254);
  }
}

// A sequential file cut inside its scan keeps the rows that came, as plain libjpeg
// gives them, black below, and is marked truncated; a progressive file cut while its
// scans are read has no row yet and fails as damaged.
TEST(JpegDecode, TruncatedFileKeepsTheRowsThatCame) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    PlainEncodeSpec spec;
    spec.width = 120;
    spec.height = 96;
    spec.progressive = progressive;
    std::vector<uint8_t> file = PlainEncode(spec, jpegtest::Noise(120, 96, 3, 7));
    ASSERT_GT(file.size(), 2000u);
    file.resize(file.size() * 2 / 3);  // cut inside the entropy-coded data
    CRasterImage image;
    if (progressive) {
      EXPECT_FALSE(DecodeBytes(file, image));
      EXPECT_STREQ(image.props.error_text, "photo is damaged");
      EXPECT_STREQ(image.props.error_detail, "Premature end of JPEG file");
      continue;
    }
    ASSERT_TRUE(DecodeBytes(file, image)) << image.props.error_text;
    EXPECT_TRUE(image.props.truncated);
    EXPECT_STREQ(image.props.error_detail, "Premature end of JPEG file");
    ASSERT_EQ(image.GetWidth(), 120);
    ASSERT_EQ(image.GetHeight(), 96);
    PlainPicture plain;
    ASSERT_TRUE(PlainDecode(file, &plain));
    const std::vector<uint8_t> ours = jpegtest::ImageAsPlainSamples(image);
    const size_t row = 120 * 3;
    int came = 0;
    while (came < 96 && std::equal(ours.begin() + came * row, ours.begin() + (came + 1) * row,
                                   plain.samples.begin() + came * row)) {
      ++came;
    }
    EXPECT_GE(came, 16);
    EXPECT_LT(came, 96);
    EXPECT_TRUE(std::all_of(ours.begin() + came * row, ours.end(), [](uint8_t v) { return v == 0; }))
        << "rows from " << came << " on are not black";
  }
}

TEST(JpegDecode, TruncatedFileFromDisk) {
  PlainEncodeSpec spec;
  spec.width = 64;
  spec.height = 64;
  std::vector<uint8_t> file = PlainEncode(spec, jpegtest::Noise(64, 64, 3, 3));
  file.resize(file.size() / 2);
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "cut.jpg", file));
  CRasterImage image;
  ASSERT_TRUE(image.LoadFile(dir.str("cut.jpg").c_str(), FORMAT_JPG)) << image.props.error_text;
  EXPECT_EQ(image.GetWidth(), 64);
  EXPECT_EQ(image.GetHeight(), 64);
}

// Application segments the library skips, large enough that skipping crosses from one
// block read from the stream into the next; and a file that ends inside one.
TEST(JpegDecode, SkippedSegmentsAcrossReadsAndCutShort) {
  const std::vector<uint8_t> plain_file = jpegtest::PatternFile(40, 24, 3);
  std::vector<uint8_t> file(plain_file.begin(), plain_file.begin() + 2);  // SOI
  for (int i = 0; i < 3; ++i) {
    const size_t length = 60000;  // counts its own two length bytes
    file.push_back(0xFF);
    file.push_back(static_cast<uint8_t>(0xE5 + i));
    file.push_back(static_cast<uint8_t>(length >> 8));
    file.push_back(static_cast<uint8_t>(length & 0xFF));
    file.insert(file.end(), length - 2, static_cast<uint8_t>(0x11 * (i + 1)));
  }
  file.insert(file.end(), plain_file.begin() + 2, plain_file.end());
  ExpectSameAsPlain(file, "large skipped segments");

  std::vector<uint8_t> cut(file.begin(), file.begin() + 100000);  // inside the second segment
  CRasterImage image;
  EXPECT_FALSE(DecodeBytes(cut, image));
  EXPECT_STREQ(image.props.error_text, "photo is damaged");
  EXPECT_STREQ(image.props.error_detail, "Premature end of JPEG file");
}

TEST(JpegDecode, FailuresGiveTheLibrarysMessageAndLeaveTheImageAlone) {
  const std::vector<uint8_t> good = jpegtest::PatternFile(16, 16, 3);
  std::vector<uint8_t> tables_only(good.begin(), good.begin() + 2);
  tables_only.push_back(0xFF);
  tables_only.push_back(0xD9);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {"empty", {}, "Empty input file"},
      {"bitmap", {'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0}, "Not a JPEG file: starts with 0x42 0x4d"},
      {"no image", tables_only, "JPEG datastream contains no image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRasterImage image;
    image.Allocate(3, 2, 24, FORMAT_BMP);
    ASSERT_TRUE(image.HasDib());
    uint8_t* dib_before = image.dib;
    EXPECT_FALSE(DecodeBytes(c.bytes, image));
    EXPECT_STREQ(image.props.error_text, c.text);
    EXPECT_EQ(image.dib, dib_before);
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_EQ(image.props.format, FORMAT_BMP);
  }
}

TEST(JpegDecode, OversizedHeaderFailsWithoutAllocating) {
  // A valid 8x8 file whose frame header then claims 65000 x 65000.
  std::vector<uint8_t> file = jpegtest::PatternFile(8, 8, 3);
  bool patched = false;
  for (size_t i = 0; i + 8 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xC0) {
      file[i + 5] = 0xFD;
      file[i + 6] = 0xE8;
      file[i + 7] = 0xFD;
      file[i + 8] = 0xE8;
      patched = true;
      break;
    }
  }
  ASSERT_TRUE(patched);
  CRasterImage image;
  EXPECT_FALSE(DecodeBytes(file, image));
  EXPECT_STREQ(image.props.error_text, "image too large (65000 x 65000)");
  EXPECT_FALSE(image.HasDib());
}

// A progressive file may repeat scans without end, each a full pass over the picture.
// Files with up to kJpegMaxScans scans decode; one more fails with a clear message.
TEST(JpegDecode, ScanLimit) {
  struct Case {
    int bands[3];
    bool decodes;
  };
  const Case cases[] = {
      {{63, 18, 18}, true},   // 100 scans
      {{63, 19, 18}, false},  // 101 scans
      {{63, 63, 63}, false},  // 190 scans, all of them legitimate
  };
  for (const Case& c : cases) {
    PlainEncodeSpec spec;
    spec.width = 24;
    spec.height = 16;
    spec.progressive = true;
    spec.scans = jpegtest::SpectralScript(c.bands);
    const int scans = static_cast<int>(spec.scans.size());
    SCOPED_TRACE(scans);
    const std::vector<uint8_t> file = PlainEncode(spec, jpegtest::Pattern(24, 16, 3));
    ASSERT_FALSE(file.empty());
    PlainPicture plain;
    ASSERT_TRUE(PlainDecode(file, &plain));  // the refusal is ours, not the library's
    CRasterImage image;
    if (c.decodes) {
      EXPECT_TRUE(DecodeBytes(file, image)) << image.props.error_text;
      ExpectSameAsPlain(file, "within the limit");
    } else {
      EXPECT_FALSE(DecodeBytes(file, image));
      EXPECT_STREQ(image.props.error_text, "JPEG file has too many scans (more than 100)");
    }
  }
}

// The last scan of a small progressive file repeated thousands of times: its first
// repetition refines bits that no scan held back, which ends the decode as damaged long
// before the scan limit.
TEST(JpegDecode, EndlessRepeatedScanStopsAtItsFirstRepetition) {
  std::vector<uint8_t> file = jpegtest::PatternFile(16, 16, 3, true);
  size_t last_sos = 0;
  for (size_t i = 0; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xDA) last_sos = i;
  }
  ASSERT_GT(last_sos, 0u);
  ASSERT_EQ(file[file.size() - 2], 0xFF);
  const std::vector<uint8_t> scan(file.begin() + static_cast<long>(last_sos), file.end() - 2);
  file.resize(file.size() - 2);
  for (int i = 0; i < 5000; ++i) file.insert(file.end(), scan.begin(), scan.end());
  file.push_back(0xFF);
  file.push_back(0xD9);
  CRasterImage image;
  EXPECT_FALSE(DecodeBytes(file, image));
  EXPECT_STREQ(image.props.error_text, "photo is damaged");
  EXPECT_NE(std::string(image.props.error_detail).find("Inconsistent progression sequence"), std::string::npos)
      << image.props.error_detail;
}

// ---- DCT-scaled decoding ----

TEST(JpegDecodeScaled, PicksTheSmallestScaleCoveringTheBox) {
  const std::vector<uint8_t> file = jpegtest::PatternFile(400, 300, 3);
  struct Case {
    int box_width, box_height;
    unsigned scale_num;  // of 8
    int width, height;
  };
  const Case cases[] = {
      {50, 1, 1, 50, 38},      {51, 0, 2, 100, 75},    {0, 38, 1, 50, 38},   {0, 39, 2, 100, 75},
      {120, 120, 4, 200, 150}, {160, 100, 4, 200, 150}, {0, 0, 1, 50, 38},   {-5, -5, 1, 50, 38},
      {300, 10, 6, 300, 225},  {301, 10, 7, 350, 263}, {400, 300, 8, 400, 300}, {401, 1, 8, 400, 300},
      {5000, 5000, 8, 400, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.box_width << "x" << c.box_height);
    CImageStream stream;
    ASSERT_TRUE(CImageStream::FromBytes(stream, file.data(), file.size()));
    CRasterImage image;
    ASSERT_TRUE(DecodeJpegScaled(stream, image, c.box_width, c.box_height)) << image.props.error_text;
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    EXPECT_EQ(image.props.format, FORMAT_JPG);
    PlainPicture plain;
    ASSERT_TRUE(PlainDecode(file, &plain, c.scale_num));
    ASSERT_EQ(plain.width, c.width);
    EXPECT_TRUE(jpegtest::ImageAsPlainSamples(image) == plain.samples);
  }
}

TEST(JpegDecodeScaled, GreyAndFailure) {
  const std::vector<uint8_t> file = jpegtest::PatternFile(64, 48, 1);
  CImageStream stream;
  ASSERT_TRUE(CImageStream::FromBytes(stream, file.data(), file.size()));
  CRasterImage image;
  ASSERT_TRUE(DecodeJpegScaled(stream, image, 16, 12));
  EXPECT_EQ(image.GetWidth(), 16);
  EXPECT_EQ(image.GetHeight(), 12);
  EXPECT_EQ(image.GetBitCount(), 8);
  EXPECT_TRUE(image.IsGrayPalette());

  // A failed decode leaves the picture in place and reports why.
  const std::vector<uint8_t> junk = {'G', 'I', 'F', '8', '9', 'a'};
  CImageStream bad;
  ASSERT_TRUE(CImageStream::FromBytes(bad, junk.data(), junk.size()));
  EXPECT_FALSE(DecodeJpegScaled(bad, image, 4, 4));
  EXPECT_STREQ(image.props.error_text, "Not a JPEG file: starts with 0x47 0x49");
  EXPECT_EQ(image.GetWidth(), 16);
  EXPECT_TRUE(image.HasDib());
}

}  // namespace
