// Copies for the web and for people, through velmarin-cli as a user runs it, each file
// checked with a reader of its own (exiftool for tags and dates, Pillow for the JPEG's
// sampling and progression): --strip-location, --keep-dates and --date-from-exif,
// --subsampling, --progressive and --optimize, --thumb-format, and the refusals of
// --sizes and --max-bytes with exit status 2.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "job/picture_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kCli = std::string(VELMARIN_BINARY_DIR) + "/src/cli/velmarin-cli";

// Runs velmarin-cli with the arguments in `dir`; standard error joins the output.
int Cli(const testsupport::TempDir& dir, const std::string& arguments, std::string* output = nullptr) {
  std::string ignored;
  return testsupport::RunCommand("cd '" + dir.str() + "' && " + kCli + " " + arguments + " 2>&1",
                                 output != nullptr ? output : &ignored);
}

// What a program prints for a file in `dir`, standard error dropped.
std::string Output(const testsupport::TempDir& dir, const std::string& command) {
  std::string output;
  testsupport::RunCommand("cd '" + dir.str() + "' && " + command + " 2>/dev/null", &output);
  return output;
}

// A JPEG photo in in/ with a camera, a date and a place, written by exiftool.
void PlacedPhoto(const testsupport::TempDir& dir, const std::string& name) {
  fs::create_directories(dir.path() / "in");
  CRasterImage image;
  fixtures::FillQuadrants(image, 64, 48);
  ASSERT_TRUE(image.SaveFile(dir.str("in/" + name).c_str(), FORMAT_JPG));
  ASSERT_EQ(testsupport::RunCommand("exiftool -q -overwrite_original -Make=Quernfold -Model=Q1 "
                                    "'-DateTimeOriginal=2021:03:04 05:06:07' -OffsetTimeOriginal=+01:00 "
                                    "-GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E "
                                    "-XMP-photoshop:City=Paris -IPTC:City=Paris -IPTC:Country-PrimaryLocationName=France "
                                    "'" + dir.str("in/" + name) + "'"),
            0);
}

class WebCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  }
  testsupport::TempDir dir;
};

TEST_F(WebCopies, StripLocationKeepsEverythingButThePlace) {
  PlacedPhoto(dir, "a.jpg");
  const std::string tags = "exiftool -s -s -s -Make -DateTimeOriginal -GPSLatitude -XMP:City -IPTC:City ";
  ASSERT_NE(Output(dir, tags + "in/a.jpg").find("Paris"), std::string::npos);
  ASSERT_EQ(Cli(dir, "resize in out --strip-location"), 0);
  ASSERT_EQ(Cli(dir, "convert in/a.jpg converted.jpg --strip-location"), 0);
  ASSERT_EQ(Cli(dir, "resize in kept"), 0);
  for (const char* copy : {"out/a.jpg", "converted.jpg"}) {
    EXPECT_EQ(Output(dir, tags + copy), "Quernfold\n2021:03:04 05:06:07\n") << copy;
    EXPECT_EQ(Output(dir, "exiftool -s -s -s -GPS:all -Location:all " + std::string(copy)), "") << copy;
  }
  // Without the option the place travels as before.
  EXPECT_NE(Output(dir, tags + "kept/a.jpg").find("Paris"), std::string::npos);
}

// exiftool reads the file times the batch set: the photo's own with --keep-dates, the
// EXIF moment with --date-from-exif (its offset applied), for copies and thumbnails.
TEST_F(WebCopies, DatesComeFromThePhotoFileOrItsExif) {
  PlacedPhoto(dir, "a.jpg");
  ASSERT_EQ(testsupport::RunCommand("touch -d '2019-05-06 07:08:09 UTC' '" + dir.str("in/a.jpg") + "'"), 0);
  const std::string modified = "exiftool -s -s -s -d %s -FileModifyDate ";
  ASSERT_EQ(Cli(dir, "resize in out1 --thumbs th1 --thumb-format png --keep-dates"), 0);
  ASSERT_EQ(Cli(dir, "resize in out2 --thumbs th2 --date-from-exif"), 0);
  EXPECT_EQ(Output(dir, modified + "out1/a.jpg"), "1557126489\n");
  EXPECT_EQ(Output(dir, modified + "th1/a.png"), "1557126489\n");
  // 2021:03:04 05:06:07 at +01:00.
  EXPECT_EQ(Output(dir, modified + "out2/a.jpg"), "1614830767\n");
  EXPECT_EQ(Output(dir, modified + "th2/a.bmp"), "1614830767\n");
}

// Pillow, exiftool and ImageMagick read the JPEG's chroma sampling and progression (each
// where installed); --optimize makes the file smaller and leaves the pixels as they were.
TEST_F(WebCopies, JpegEncodingOptionsReachTheFile) {
  if (!testsupport::HaveProgram("/usr/bin/python3") ||
      testsupport::RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) {
    GTEST_SKIP() << "Pillow not installed";
  }
  fs::create_directories(dir.path() / "in");
  CRasterImage image;
  fixtures::FillQuadrants(image, 96, 64);
  ASSERT_TRUE(image.SaveFile(dir.str("in/a.png").c_str(), FORMAT_PNG));
  struct Case {
    const char* options;
    const char* sampling;     // Pillow's get_sampling: 0 4:4:4, 1 4:2:2, 2 4:2:0
    const char* progressive;  // im.info.get('progressive')
  };
  const Case cases[] = {
      {"", "2", "None"},
      {"--subsampling 444", "0", "None"},
      {"--subsampling 422", "1", "None"},
      {"--subsampling 420", "2", "None"},
      {"--progressive", "2", "1"},
      {"--subsampling 444 --progressive --optimize", "0", "1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = "out" + std::to_string(n++);
    ASSERT_EQ(Cli(dir, "resize in " + out + " --percent 50 --format jpg " + c.options), 0) << c.options;
    const std::string read = Output(dir, "/usr/bin/python3 -c \"from PIL import Image, JpegImagePlugin as J; "
                                         "im = Image.open('" + out + "/a.jpg'); "
                                         "print(J.get_sampling(im), im.info.get('progressive'))\"");
    EXPECT_EQ(read, std::string(c.sampling) + " " + c.progressive + "\n") << c.options;
    const std::string file = out + "/a.jpg";
    const bool progressive = std::string(c.progressive) == "1";
    static const char* const kExifSampling[] = {"YCbCr4:4:4 (1 1)", "YCbCr4:2:2 (2 1)", "YCbCr4:2:0 (2 2)"};
    static const char* const kMagickSampling[] = {"1x1,1x1,1x1", "2x1,1x1,1x1", "2x2,1x1,1x1"};
    const int sampling = c.sampling[0] - '0';
    if (testsupport::HaveProgram("exiftool")) {
      EXPECT_EQ(Output(dir, "exiftool -s -s -s -YCbCrSubSampling -EncodingProcess " + file),
                std::string(kExifSampling[sampling]) + "\n" + (progressive ? "Progressive" : "Baseline") +
                    " DCT, Huffman coding\n")
          << c.options;
    }
    if (testsupport::HaveProgram("identify")) {
      EXPECT_EQ(Output(dir, "identify -format '%[jpeg:sampling-factor] %[interlace]' " + file),
                std::string(kMagickSampling[sampling]) + (progressive ? " JPEG" : " None"))
          << c.options;
    }
  }
  ASSERT_EQ(Cli(dir, "resize in plain --percent 50 --format jpg"), 0);
  ASSERT_EQ(Cli(dir, "resize in optimized --percent 50 --format jpg --optimize"), 0);
  EXPECT_LT(fs::file_size(dir.path() / "optimized/a.jpg"), fs::file_size(dir.path() / "plain/a.jpg"));
  CRasterImage plain, optimized;
  ASSERT_TRUE(plain.LoadFile(dir.str("plain/a.jpg").c_str(), FORMAT_JPG));
  ASSERT_TRUE(optimized.LoadFile(dir.str("optimized/a.jpg").c_str(), FORMAT_JPG));
  EXPECT_EQ(std::vector<uint8_t>(plain.dib, plain.dib + plain.DibSize()),
            std::vector<uint8_t>(optimized.dib, optimized.dib + optimized.DibSize()));
}

// Thumbnails in each format, under the format's extension, read back by their readers.
TEST_F(WebCopies, ThumbnailsTakeTheirFormatAndExtension) {
  PlacedPhoto(dir, "a.jpg");
  for (const char* format : {"bmp", "jpg", "png", "webp"}) {
    const std::string thumbs = std::string("th-") + format;
    ASSERT_EQ(Cli(dir, std::string("resize in out --thumbs ") + thumbs + " --thumb-format " + format +
                           " --thumb-quality 80 --thumb-size 32"),
              0)
        << format;
    const std::string file = thumbs + "/a." + format;
    ASSERT_TRUE(fs::exists(dir.path() / file)) << file;
    EXPECT_EQ(Output(dir, "exiftool -s -s -s -ImageSize " + file), "32x24\n") << file;
  }
  std::string output;
  EXPECT_EQ(Cli(dir, "resize in out --thumbs th --thumb-format gif", &output), 2);
  EXPECT_NE(output.find("--thumb-format"), std::string::npos) << output;
  EXPECT_EQ(Cli(dir, "resize in out --thumbs th --thumb-format jpg --thumb-quality 0", &output), 2);
  EXPECT_NE(output.find("Thumbnail quality must be from 1 to 100."), std::string::npos) << output;
}

// The dry run and the JSON report name every copy of every size.
TEST_F(WebCopies, EverySizeIsPlannedAndReported) {
  PlacedPhoto(dir, "a.jpg");
  std::string output;
  ASSERT_EQ(Cli(dir, "resize in out --sizes 32,20x20 --size-suffix _{size} --dry-run", &output), 0);
  EXPECT_NE(output.find("copy in/a.jpg -> out/a_32.jpg (jpg, 32 x 24)\n"), std::string::npos) << output;
  EXPECT_NE(output.find("copy in/a.jpg -> out/a_20x20.jpg (jpg, 20 x 15)\n"), std::string::npos) << output;
  EXPECT_NE(output.find("2 copies"), std::string::npos) << output;
  ASSERT_EQ(Cli(dir, "resize in out --sizes 32,20x20 --json report.json -q"), 0);
  EXPECT_EQ(Output(dir, "/usr/bin/python3 -c \"import json; r = json.load(open('report.json')); "
                        "print([(c['size_name'], c['path'], c['size']['width'], c['written']) for c in r['photos'][0]['copies']], "
                        "r['totals']['copies'])\""),
            "[('32', 'out/32/a.jpg', 32, True), ('20x20', 'out/20x20/a.jpg', 20, True)] 2\n");
}

// What cannot go together is refused before anything is created, with exit status 2.
TEST_F(WebCopies, OptionsThatCannotGoTogetherAreRefused) {
  PlacedPhoto(dir, "a.jpg");
  struct Case {
    const char* options;
    const char* message;
  };
  const Case cases[] = {
      {"--sizes 2048 --percent 30", "it cannot go with --percent"},
      {"--sizes 2048 --long-edge 30", "it cannot go with --percent"},
      {"--sizes 2048 --fit 20x20", "it cannot go with --percent"},
      {"--sizes 2048,0", "not '0'"},
      {"--sizes 2048,2048", "the size 2048 is named twice"},
      {"--size-suffix -{size}", "--size-suffix needs --sizes"},
      {"--sizes 20 --size-suffix -small", "must hold {size}"},
      {"--max-bytes 300X", "--max-bytes must be a number of bytes"},
      {"--max-bytes 300K --format png", "it cannot go with --format"},
      {"--max-bytes 300K --format webp --lossless", "it cannot go with --format"},
      {"--max-bytes-shrink", "--max-bytes-shrink needs --max-bytes."},
      {"--subsampling 411", "--subsampling"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(Cli(dir, std::string("resize in out ") + c.options, &output), 2) << c.options;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.options << ": " << output;
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << c.options;
  }
}

}  // namespace
