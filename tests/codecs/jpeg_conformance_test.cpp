// JPEG against files and readers we did not write: every camera photo of the shared
// test data decodes to the pixels plain libjpeg gives (the truncated one included),
// and the files we write open in independent readers with the pixels we wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/jpeg_codec.h"
#include "jpeg_test_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

bool IsJpegName(const fs::path& path) {
  std::string ext = path.extension().string();
  // Each char is cast to unsigned char before tolower, so byte values above 127 are not passed as
  // negative ints. ".JPG" and ".Jpeg" are matched as well.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".jpg" || ext == ".jpeg";
}

TEST(JpegConformance, CameraPhotosDecodeLikePlainLibjpeg) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(photos)) {
    if (entry.is_regular_file() && IsJpegName(entry.path())) files.push_back(entry.path());
  }
  // Directory iteration order is unspecified, so the list is sorted to give the same order, traces
  // and count on every run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  int same = 0;
  bool saw_truncated = false;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file);
    jpegtest::PlainPicture plain;
    // The plain reference decode comes first, so a file libjpeg itself cannot read stops the test
    // before our decoder runs.
    ASSERT_TRUE(jpegtest::PlainDecode(bytes, &plain));
    CRasterImage image;
    ASSERT_TRUE(image.LoadFile(file.string().c_str(), FORMAT_JPG)) << image.props.error_text;
    ASSERT_EQ(image.GetWidth(), plain.width);
    ASSERT_EQ(image.GetHeight(), plain.height);
    // One component must give an 8-bit image and any other count 24 bits.
    ASSERT_EQ(image.GetBitCount(), plain.components == 1 ? 8 : 24);
    // The samples must be equal exactly. A mismatch fails the test but the loop goes on, so the
    // printed count covers every file.
    const bool equal = jpegtest::ImageAsPlainSamples(image) == plain.samples;
    EXPECT_TRUE(equal);
    same += equal ? 1 : 0;
    // This marks that the truncated photo was seen; the test fails below if the test data lack it.
    if (file.filename() == "Panasonic_Lumix_DMC-LX7.jpg") saw_truncated = true;
  }
  EXPECT_TRUE(saw_truncated) << "the truncated photo is missing from the test data";
  std::printf("[ jpeg     ] %d of %zu camera photos decode exactly as plain libjpeg\n", same, files.size());
}

// The truncated photo really is cut short: plain libjpeg warns of the early end, and we
// still deliver the whole frame.
TEST(JpegConformance, TruncatedPhotoIsCutShort) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  const fs::path file = photos / "Panasonic_Lumix_DMC-LX7.jpg";
  if (!fs::exists(file)) GTEST_SKIP() << "Panasonic_Lumix_DMC-LX7.jpg not in the test data";
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file);
  ASSERT_GE(bytes.size(), 2u);
  // A complete file ends with the end-of-image marker FF D9, which this file must not have.
  EXPECT_FALSE(bytes[bytes.size() - 2] == 0xFF && bytes[bytes.size() - 1] == 0xD9);
  CImageStream stream;
  // Decoding from a memory stream goes through the same decoder as LoadFile but skips the file
  // path.
  ASSERT_TRUE(CImageStream::FromBytes(stream, bytes.data(), bytes.size()));
  CRasterImage image;
  EXPECT_TRUE(image.Decode(stream, FORMAT_JPG)) << image.props.error_text;
  EXPECT_GT(image.GetWidth(), 1000);
}

// A Python with Pillow: the system one first (a user's own python3 may lack it).
std::string PillowPython() {
  // The first interpreter that can import PIL wins. When neither can, an empty string is returned
  // and the Pillow reader is left out.
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    if (testsupport::RunCommand(std::string(python) + " -c 'import PIL' >/dev/null 2>&1") == 0) return python;
  }
  return {};
}

struct Reader {
  std::string name;
  std::string command;  // {file} and {mode} are filled in; writes raw samples to stdout
};

std::vector<Reader> IndependentReaders() {
  std::vector<Reader> readers;
  const std::string python = PillowPython();
  if (!python.empty()) {
    // The script opens argv[1], converts it to the mode in argv[2] ("L" or "RGB") and writes the
    // raw samples to standard output.
    readers.push_back({"Pillow", python +
                                     " -c 'import sys; from PIL import Image; "
                                     "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(sys.argv[2]).tobytes())' "
                                     "{file} {mode}"});
  }
  // "gray:-" and "rgb:-" make ImageMagick write raw 8-bit samples to standard output.
  if (testsupport::HaveProgram("convert")) readers.push_back({"ImageMagick", "convert {file} -depth 8 {mode}:-"});
  return readers;
}

std::string Fill(std::string text, const std::string& key, const std::string& value) {
  // Searches again from the start after each replacement, so every occurrence of key is replaced.
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

TEST(JpegConformance, OurQuality100FilesOpenInIndependentReaders) {
  const std::vector<Reader> readers = IndependentReaders();
  if (readers.empty()) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
  testsupport::TempDir dir;
  for (int components : {3, 1}) {
    const int width = 203, height = 141;
    const std::vector<uint8_t> samples = jpegtest::Pattern(width, height, components, 29);
    CRasterImage image;
    ASSERT_TRUE(jpegtest::FillImageFromPlainSamples(image, width, height, components, samples));
    image.props.jpeg_quality = 100;
    const std::string path = dir.str(components == 1 ? "grey.jpg" : "colour.jpg");
    ASSERT_TRUE(image.SaveFile(path.c_str(), FORMAT_JPG)) << image.props.error_text;

    for (const Reader& reader : readers) {
      SCOPED_TRACE(reader.name + (components == 1 ? " grey" : " colour"));
      // The two readers name the same layouts differently: Pillow uses "L" and "RGB", ImageMagick
      // "gray" and "rgb".
      const std::string mode = components == 1 ? (reader.name == "Pillow" ? "L" : "gray") : (reader.name == "Pillow" ? "RGB" : "rgb");
      std::string out;
      ASSERT_EQ(testsupport::RunCommand(Fill(Fill(reader.command, "{file}", path), "{mode}", mode), &out), 0);
      // The output must be exactly width × height × components bytes, for example 203 × 141 × 3 =
      // 85869 for colour.
      ASSERT_EQ(out.size(), samples.size());
      int worst = 0;
      long total = 0;
      for (size_t i = 0; i < samples.size(); ++i) {
        // The output string holds chars, so each is cast to uint8_t before widening; otherwise
        // samples above 127 would turn negative.
        const int d = std::abs(static_cast<int>(static_cast<uint8_t>(out[i])) - samples[i]);
        worst = std::max(worst, d);
        total += d;
      }
      const double mean = static_cast<double>(total) / samples.size();
      // Even at quality 100 the samples may differ slightly. The limits are a worst difference of
      // 3 for grey or 12 for colour, and a mean below 2.
      EXPECT_LE(worst, components == 1 ? 3 : 12);
      EXPECT_LT(mean, 2.0);
      std::printf("[ jpeg     ] %s reads our quality-100 %s file: mean error %.3f, worst %d\n", reader.name.c_str(),
                  components == 1 ? "grey" : "colour", mean, worst);
    }
  }
}

}  // namespace
