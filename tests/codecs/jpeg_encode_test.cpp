// JPEG encoding: baseline JFIF at jpeg_quality, what the writer refuses, write errors,
// round trips through our own decoder, and the web-copy choices (chroma sampling,
// progressive scans, optimised Huffman tables) read back from the frame header and by
// Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/jpeg_codec.h"
#include "codecs/peer_decode.h"
#include "jpeg_test_support.h"
#include "test_support.h"

namespace {

using jpegtest::PlainDecode;
using jpegtest::PlainEncode;
using jpegtest::PlainEncodeSpec;
using jpegtest::PlainPicture;

// A failed ASSERT here returns only from this helper, so a test that calls it goes on with
// whatever the image holds; the fill itself comes from the shared support code.
void FillImage(CRasterImage& image, int width, int height, int components, const std::vector<uint8_t>& samples) {
  ASSERT_TRUE(jpegtest::FillImageFromPlainSamples(image, width, height, components, samples));
}

// Encodes into a fresh memory stream and copies the bytes from data() up to end(), so the result
// is whatever was written even when Encode fails. Pass `ok` to learn whether it succeeded; with
// nullptr the success flag is dropped.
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
  // The cases span the quality extremes 1 and 100, the smallest pictures (1x1 and one pixel wide),
  // grey with an odd width and a wider 150x70 picture. Each needs partial 8x8 blocks or edge MCUs
  // handled the same way as plain libjpeg.
  const Case cases[] = {
      {40, 30, 3, 75}, {40, 30, 3, 1},  {40, 30, 3, 10}, {40, 30, 3, 95}, {40, 30, 3, 100},
      {1, 1, 3, 75},   {1, 23, 3, 90},  {33, 17, 1, 75}, {33, 17, 1, 30}, {150, 70, 3, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.components << " q" << c.quality);
    const std::vector<uint8_t> samples = jpegtest::Pattern(c.width, c.height, c.components, 5);
    CRasterImage image;
    FillImage(image, c.width, c.height, c.components, samples);
    // jpeg_quality is a byte-sized field, so each case's quality must fit in 0..255.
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
    // Byte-for-byte equality with PlainEncode at the same quality. Any extra segment, other table
    // or other sampling in our writer breaks it.
    EXPECT_TRUE(ours == PlainEncode(spec, samples));

    // Baseline JFIF: SOI, the JFIF APP0 segment, and a baseline frame header.
    ASSERT_GT(ours.size(), 20u);
    EXPECT_EQ(ours[0], 0xFF);
    EXPECT_EQ(ours[1], 0xD8);
    // Bytes 0-1 are SOI, 2-3 the APP0 marker and 4-5 its length, so the identifier starts at byte
    // 6. Comparing 5 bytes also checks the NUL that ends "JFIF".
    EXPECT_EQ(std::memcmp(&ours[6], "JFIF", 5), 0);
    bool baseline = false;
    // Every 0xFF 0xC0 pair sets the flag and any later 0xC1 (extended) or 0xC2 (progressive) frame
    // marker clears it. A file with the baseline frame and no other frame type passes.
    for (size_t i = 0; i + 1 < ours.size(); ++i) {
      if (ours[i] == 0xFF && ours[i + 1] == 0xC0) baseline = true;
      if (ours[i] == 0xFF && (ours[i + 1] == 0xC1 || ours[i + 1] == 0xC2)) baseline = false;
    }
    EXPECT_TRUE(baseline);
    PlainPicture plain;
    ASSERT_TRUE(PlainDecode(ours, &plain));
    // jpeg_components counts the components stored in the file, not the decoded output, so a grey
    // picture must be written with one component.
    EXPECT_EQ(plain.jpeg_components, c.components);
  }
}

// Quality 0 must produce the same bytes as 1, and 255 the same as 100. The writer hands the value
// on and the library's clamping to 1..100 decides the tables.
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
    // Rewinds so the decode starts at the SOI the encode just wrote into the same stream.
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
    // Grey allows a worst error of 3 and colour 12, since colour also goes through YCbCr
    // conversion and, by default, 4:2:0 chroma sampling. Both must average under 2 levels per
    // sample.
    EXPECT_LE(worst, components == 1 ? 3 : 12);
    EXPECT_LT(static_cast<double>(total) / samples.size(), 2.0);
  }
}

// A decoded grey file becomes an 8-bit picture with a grey palette. Saving it again must write one
// component rather than expanding it to RGB.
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
  // A 1-bit grey palette is refused as well. So, as these cases show, a grey palette is accepted
  // only at 8 bits, the layout a decoded grey JPEG has.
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
      // Fills every one of the biClrUsed entries with the values i, 0 and 255-i. The first and
      // last values are never equal for any i, so no entry is grey.
      for (int i = 0; i < static_cast<int>(image.header.biClrUsed); ++i) {
        image.SetPaletteEntry(i, static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i), 0);
      }
    }
    CImageStream stream;
    EXPECT_FALSE(image.Encode(stream, FORMAT_JPG));
    EXPECT_STREQ(image.props.error_text, "JPEG can save only RGB or GreyScale images");
    // end() of 0 shows the refusal comes before any byte reaches the stream.
    EXPECT_EQ(stream.end(), 0);
  }
}

TEST(JpegEncode, ImageWithoutPixelsFailsBeforeWritingAnything) {
  CRasterImage image;
  CImageStream stream;
  EXPECT_FALSE(image.Encode(stream, FORMAT_JPG));
  // A default-constructed image has no pixels. The message keeps the library's wording for a
  // zero-height image.
  EXPECT_STREQ(image.props.error_text, "Empty JPEG image (DNL not supported)");
  EXPECT_EQ(stream.end(), 0);
}

// The caller's memory stream keeps the file: the codec borrows the stream, it does not
// take it over.
TEST(JpegEncode, MemoryStreamKeepsTheOutput) {
  CRasterImage image;
  // 400x300 noise at quality 95 compresses poorly, so the output crosses at least two 64 KiB
  // transfer blocks. The next asserts check this and that the stream holds the whole file.
  FillImage(image, 400, 300, 3, jpegtest::Noise(400, 300, 3));  // several transfer blocks of output
  image.props.jpeg_quality = 95;
  CImageStream stream;
  ASSERT_TRUE(image.Encode(stream, FORMAT_JPG)) << image.props.error_text;
  ASSERT_GT(stream.end(), 2 * 65536);
  ASSERT_NE(stream.data(), nullptr);
  EXPECT_EQ(stream.data()[0], 0xFF);
  // The last byte is the 0xD9 of EOI, so the final partial block was flushed into the caller's
  // stream as well.
  EXPECT_EQ(stream.data()[stream.end() - 1], 0xD9);
}

TEST(JpegEncode, WriteErrorsAreReported) {
  // An 8x8 picture fits in one partial block written only when compression finishes. A 400x400 one
  // also writes full blocks during compression, so both write paths must report the failure.
  for (int size : {8, 400}) {  // only the last partial block, and full ones before it
    SCOPED_TRACE(size);
    CRasterImage image;
    FillImage(image, size, size, 3, jpegtest::Noise(size, size, 3));
    FILE* full = std::fopen("/dev/full", "wb");
    // Every write to /dev/full fails for lack of space. GTEST_SKIP ends the whole test where the
    // device is absent.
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
  // The stream was opened "rb", so each write fails and must give the same out-of-space message as
  // /dev/full.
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
  // The decoded image reports 75 rather than the 90 it was saved at, and 72 dpi.
  EXPECT_EQ(back.props.jpeg_quality, 75);  // a decoded image carries the default
  EXPECT_EQ(back.props.dpi_x, 72);
}

// ---- web-copy choices ----

// The frame header of a JPEG file as written: its marker (0xC0 baseline, 0xC2
// progressive) and each component's sampling factors.
struct FrameHeader {
  // Stays 0 until ReadFrameHeader finds a frame.
  int marker = 0;
  struct Component {
    // h and v are the horizontal and vertical sampling factors, taken from the high and low
    // nibbles of the component's sampling byte.
    int id, h, v;
  };
  std::vector<Component> components;
};

// Walks the marker segments from SOI to the first frame header; false when the file
// ends first or a length runs past it.
bool ReadFrameHeader(const std::vector<uint8_t>& file, FrameHeader* out) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return false;
  size_t at = 2;
  // Each segment is 0xFF, a marker byte and a big-endian length that counts its own two bytes. A
  // non-0xFF byte where a marker should be fails the walk.
  while (at + 4 <= file.size()) {
    if (file[at] != 0xFF) return false;
    const int marker = file[at + 1];
    const size_t length = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) return false;
    // The SOF markers are 0xC0..0xCF except 0xC4 (Huffman tables), 0xC8 and 0xCC (arithmetic
    // conditioning).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      const uint8_t* body = &file[at + 4];
      // Body layout: precision, height (2 bytes), width (2 bytes), component count, then 3 bytes
      // per component. With the two length bytes that is 8 + 3 * count; for example, three
      // components need a length of at least 17.
      if (length < 8) return false;
      const size_t count = body[5];
      if (length < 8 + 3 * count) return false;
      out->marker = marker;
      out->components.clear();
      for (size_t c = 0; c < count; ++c) {
        const uint8_t* comp = body + 6 + 3 * c;
        out->components.push_back({comp[0], comp[1] >> 4, comp[1] & 15});
      }
      return true;
    }
    // An SOS before any frame ends the walk as a failure rather than reading scan data as
    // segments.
    if (marker == 0xDA) return false;  // a scan before any frame
    at += 2 + length;
  }
  return false;
}

// Encodes `image` and reads back the file's frame header.
void EncodeReadingFrame(CRasterImage& image, std::vector<uint8_t>* file, FrameHeader* frame) {
  // Callers wrap this in ASSERT_NO_FATAL_FAILURE, since its ASSERTs return only from the helper
  // itself.
  bool ok = false;
  *file = EncodeToBytes(image, &ok);
  ASSERT_TRUE(ok) << image.props.error_text;
  ASSERT_TRUE(ReadFrameHeader(*file, frame));
}

// Pillow's reading of a file's chroma sampling (0 4:4:4, 1 4:2:2, 2 4:2:0), or -2
// when Pillow is not there.
int PillowSampling(const std::string& path) {
  const std::string& python = peer_decode::PythonWithPillow();
  // An empty interpreter path means Pillow was not found, reported as -2 so callers can skip the
  // check.
  if (python.empty()) return -2;
  std::string out;
  testsupport::RunCommand(python +
                              " -c 'import sys; from PIL import Image, JpegImagePlugin; "
                              "print(JpegImagePlugin.get_sampling(Image.open(sys.argv[1])))' " +
                              peer_decode::ShellQuote(path) + " 2>/dev/null",
                          &out);
  // -3 means the command printed nothing, for instance because Pillow failed to open the file.
  // Unlike -2 it fails the comparison in the test.
  return out.empty() ? -3 : std::atoi(out.c_str());
}

TEST(JpegEncodeWeb, ChromaSamplingIsWrittenInTheFrameHeader) {
  struct Case {
    uint8_t subsampling;
    int luma_h, luma_v;
    int pillow;  // Pillow's code for the same sampling
  };
  // 0 (default) and 3 (4:2:0) give luma 2x2, 1 (4:4:4) gives 1x1 and 2 (4:2:2) gives 2x1. Case 0
  // must come before case 3, since it sets default_file for the comparison.
  const Case cases[] = {{0, 2, 2, 2}, {1, 1, 1, 0}, {2, 2, 1, 1}, {3, 2, 2, 2}};
  testsupport::TempDir dir;
  const std::vector<uint8_t> samples = jpegtest::Pattern(64, 48, 3, 3);
  std::vector<uint8_t> default_file;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.subsampling));
    CRasterImage image;
    FillImage(image, 64, 48, 3, samples);
    image.props.jpeg_subsampling = c.subsampling;
    std::vector<uint8_t> file;
    FrameHeader frame;
    ASSERT_NO_FATAL_FAILURE(EncodeReadingFrame(image, &file, &frame));
    EXPECT_EQ(frame.marker, 0xC0);
    ASSERT_EQ(frame.components.size(), 3u);
    EXPECT_EQ(frame.components[0].h, c.luma_h);
    EXPECT_EQ(frame.components[0].v, c.luma_v);
    // Both chroma components are always 1x1; the ratio comes only from the luma factors.
    for (size_t k = 1; k < 3; ++k) {
      EXPECT_EQ(frame.components[k].h, 1);
      EXPECT_EQ(frame.components[k].v, 1);
    }
    // The library's default is 4:2:0: asking for it by name changes no byte.
    if (c.subsampling == 0) default_file = file;
    if (c.subsampling == 3) {
      EXPECT_TRUE(file == default_file);
    }

    const std::string path = dir.str("sampling" + std::to_string(c.subsampling) + ".jpg");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, file));
    const int pillow = PillowSampling(path);
    // Pillow's check is skipped only when Pillow is absent.
    if (pillow != -2) {
      EXPECT_EQ(pillow, c.pillow);
    }
    PlainPicture plain;
    ASSERT_TRUE(PlainDecode(file, &plain));
    EXPECT_EQ(plain.width, 64);
  }
  if (peer_decode::PythonWithPillow().empty()) std::printf("note: Pillow not installed; frame headers checked only\n");
}

TEST(JpegEncodeWeb, GreyPicturesIgnoreTheSamplingAndOddValuesAreRefused) {
  const std::vector<uint8_t> samples = jpegtest::Pattern(30, 20, 1, 4);
  CRasterImage grey;
  FillImage(grey, 30, 20, 1, samples);
  const std::vector<uint8_t> plain_file = EncodeToBytes(grey);
  grey.props.jpeg_subsampling = 2;
  // Subsampling 2 on a one-component picture must write the same bytes as the default, with a 1x1
  // sampling factor.
  const std::vector<uint8_t> file = EncodeToBytes(grey);
  EXPECT_TRUE(file == plain_file);
  FrameHeader frame;
  ASSERT_TRUE(ReadFrameHeader(file, &frame));
  ASSERT_EQ(frame.components.size(), 1u);
  EXPECT_EQ(frame.components[0].h, 1);

  CRasterImage colour;
  FillImage(colour, 8, 8, 3, jpegtest::Pattern(8, 8, 3));
  // 4 lies outside 0..3 and must be refused before any byte is written, with the accepted values
  // named in the message.
  colour.props.jpeg_subsampling = 4;
  CImageStream stream;
  EXPECT_FALSE(colour.Encode(stream, FORMAT_JPG));
  EXPECT_STREQ(colour.props.error_text,
               "JPEG chroma subsampling 4 is not one of 0 (default), 1 (4:4:4), 2 (4:2:2), 3 (4:2:0)");
  EXPECT_EQ(stream.end(), 0);
}

// The three choices left at 0 write what the encoder wrote before they existed: the
// same bytes as a picture whose fields are set to 0 explicitly after other values.
TEST(JpegEncodeWeb, ChoicesAtZeroWriteTheBaselineFile) {
  const std::vector<uint8_t> samples = jpegtest::Pattern(70, 50, 3, 9);
  CRasterImage fresh;
  FillImage(fresh, 70, 50, 3, samples);
  const std::vector<uint8_t> baseline = EncodeToBytes(fresh);
  CRasterImage reset;
  FillImage(reset, 70, 50, 3, samples);
  // Encoding first with all three choices on, then resetting them to 0, shows that nothing from
  // the earlier settings stays in the image and changes the later file.
  reset.props.jpeg_subsampling = 1;
  reset.props.jpeg_progressive = 1;
  reset.props.jpeg_optimize = 1;
  EXPECT_FALSE(EncodeToBytes(reset) == baseline);
  reset.props.jpeg_subsampling = 0;
  reset.props.jpeg_progressive = 0;
  reset.props.jpeg_optimize = 0;
  EXPECT_TRUE(EncodeToBytes(reset) == baseline);
  PlainEncodeSpec spec;
  spec.width = 70;
  spec.height = 50;
  // The all-zero file must equal plain libjpeg's default encode, at whatever quality a fresh image
  // carries.
  EXPECT_TRUE(baseline == PlainEncode(spec, samples));
}

TEST(JpegEncodeWeb, ProgressiveWritesTheLibrarysSimpleProgression) {
  for (int components : {1, 3}) {
    SCOPED_TRACE(components);
    const std::vector<uint8_t> samples = jpegtest::Pattern(90, 60, components, 6);
    CRasterImage image;
    FillImage(image, 90, 60, components, samples);
    image.props.jpeg_progressive = 1;
    std::vector<uint8_t> file;
    FrameHeader frame;
    ASSERT_NO_FATAL_FAILURE(EncodeReadingFrame(image, &file, &frame));
    // 0xC2 marks a progressive frame. The next check requires the exact scan script that
    // PlainEncode writes for spec.progressive.
    EXPECT_EQ(frame.marker, 0xC2);
    PlainEncodeSpec spec;
    spec.width = 90;
    spec.height = 60;
    spec.components = components;
    spec.in_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    spec.progressive = true;
    EXPECT_TRUE(file == PlainEncode(spec, samples));
    // Our own decoder reads it back.
    CImageStream in;
    ASSERT_TRUE(CImageStream::FromBytes(in, file.data(), file.size()));
    CRasterImage back;
    ASSERT_TRUE(back.Decode(in, FORMAT_JPG)) << back.props.error_text;
    EXPECT_EQ(back.GetWidth(), 90);
  }
}

// A photo-like picture (smooth gradients with fine noise) at the batch's quality.
TEST(JpegEncodeWeb, OptimisedTablesMakeASmallerFileOfTheSamePixels) {
  const std::vector<uint8_t> samples = jpegtest::Pattern(320, 240, 3, 12);
  CRasterImage image;
  FillImage(image, 320, 240, 3, samples);
  // Optimised Huffman tables are compared with the standard ones at quality 85.
  image.props.jpeg_quality = 85;
  const std::vector<uint8_t> standard = EncodeToBytes(image);
  image.props.jpeg_optimize = 1;
  std::vector<uint8_t> optimised;
  FrameHeader frame;
  ASSERT_NO_FATAL_FAILURE(EncodeReadingFrame(image, &optimised, &frame));
  EXPECT_LT(optimised.size(), standard.size());
  EXPECT_EQ(frame.marker, 0xC0);  // still baseline
  PlainPicture a, b;
  ASSERT_TRUE(PlainDecode(standard, &a));
  ASSERT_TRUE(PlainDecode(optimised, &b));
  // Equal decoded samples show that only the Huffman coding changed, not the quantisation or the
  // sampling.
  EXPECT_TRUE(a.samples == b.samples);  // only the entropy coding differs
}

// Where the marker segments of a file start (marker byte after 0xFF) until its first scan.
std::vector<std::pair<int, std::string>> HeadSegments(const std::vector<uint8_t>& file) {
  std::vector<std::pair<int, std::string>> out;
  size_t at = 2;
  // Walks the length-prefixed segments after SOI and stops at the first SOS, at a non-marker byte
  // or at a length that runs past the file.
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA) {
    const size_t length = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) break;
    // Only the first 14 payload bytes are kept, so segments compare by their opening identifier
    // bytes without carrying their long bodies.
    const size_t head = std::min<size_t>(length - 2, 14);
    out.emplace_back(file[at + 1], std::string(reinterpret_cast<const char*>(&file[at + 4]), head));
    at += 2 + length;
  }
  return out;
}

TEST(JpegEncodeWeb, ProgressiveOptimisedCopiesKeepTheirMetadataSegments) {
  // One shared metadata object is attached to both encodes, so both files must carry the same
  // blocks.
  auto metadata = std::make_shared<PhotoMetadata>();
  // A minimal little-endian EXIF block: IFD0 with Orientation 1.
  metadata->exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
  metadata->xmp.assign(xmp.begin(), xmp.end());
  metadata->icc.assign(3000, 0x5A);  // only carried, never parsed on the way out
  metadata->comments = {"made for the web"};
  std::vector<std::vector<std::pair<int, std::string>>> heads;
  // 0 writes the standard baseline file; 1 turns on both progressive scans and optimised tables
  // together.
  for (uint8_t web : {0, 1}) {
    CRasterImage image;
    FillImage(image, 40, 40, 3, jpegtest::Pattern(40, 40, 3));
    image.props.metadata = metadata;
    image.props.jpeg_progressive = web;
    image.props.jpeg_optimize = web;
    bool ok = false;
    const std::vector<uint8_t> file = EncodeToBytes(image, &ok);
    ASSERT_TRUE(ok) << image.props.error_text;
    heads.push_back(HeadSegments(file));

    CImageStream in;
    ASSERT_TRUE(CImageStream::FromBytes(in, file.data(), file.size()));
    CRasterImage back;
    // keep_metadata asks the decoder to collect the segments into props.metadata. The next assert
    // requires it to be set after decoding.
    back.props.keep_metadata = 1;
    ASSERT_TRUE(back.Decode(in, FORMAT_JPG)) << back.props.error_text;
    ASSERT_NE(back.props.metadata, nullptr);
    // EXIF is checked only for being present, while XMP, ICC and comments must come back byte for
    // byte.
    EXPECT_FALSE(back.props.metadata->exif.empty());
    EXPECT_EQ(back.props.metadata->xmp, metadata->xmp);
    EXPECT_EQ(back.props.metadata->icc, metadata->icc);
    EXPECT_EQ(back.props.metadata->comments, metadata->comments);
  }
  // The same segments in the same order before the frame, only the frame and tables differ.
  auto markers_only = [](const std::vector<std::pair<int, std::string>>& head) {
    std::vector<std::pair<int, std::string>> kept;
    for (const auto& segment : head) {
      // Keeps the APPn and higher markers and COM (0xFE), and drops quantisation tables, Huffman
      // tables and the frame. Those are the only segments allowed to differ between the two files.
      if (segment.first >= 0xE0 || segment.first == 0xFE) kept.push_back(segment);
    }
    return kept;
  };
  EXPECT_EQ(markers_only(heads[0]), markers_only(heads[1]));
  // At least five segments: JFIF, EXIF, XMP, ICC and the comment.
  EXPECT_GE(markers_only(heads[1]).size(), 5u);  // JFIF, EXIF, XMP, ICC, comment
}

}  // namespace
