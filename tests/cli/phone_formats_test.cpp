// velmarin-cli over the phone and web formats (HEIF/HEIC, WebP, AVIF), run as a user
// runs it on copies of the shared sample files in temporary folders: what a batch
// passes over without --all-formats and writes with it, WebP and AVIF copies that other
// readers take and that carry the photo's information, phone photos that come out
// upright with their place, camera and date, damaged phone photos that fail with their
// reason, and convert over these formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/format_table.h"
#include "image/raster_image.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kCli = std::string(VELMARIN_BINARY_DIR) + "/src/cli/velmarin-cli";

struct Result {
  int status = -1;
  std::string output;  // standard output, then standard error
};

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs velmarin-cli with `arguments` in the folder `dir`, so the names it prints are
// the relative ones the user typed. A crash shows as a status above 128.
Result Cli(const fs::path& dir, const std::string& arguments) {
  Result r;
  r.status = testsupport::RunCommand("cd " + Quote(dir) + " && " + kCli + " " + arguments + " 2>&1", &r.output);
  return r;
}

// Puts a copy of a shared sample file into `folder` under `name`.
void Place(const fs::path& sample, const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  fs::copy_file(sample, folder / name, fs::copy_options::overwrite_existing);
}

// exiftool's numeric JSON of the tags of each file (binary values such as the colour
// profile in base64), by the file's path: one run for them all, as exiftool is slow to
// start.
std::map<std::string, nlohmann::json> ExifTags(const std::string& tags, const std::vector<fs::path>& files) {
  std::string command = "exiftool -j -n -b " + tags;
  for (const fs::path& file : files) command += " " + Quote(file);
  std::string out;
  testsupport::RunCommand(command + " 2>/dev/null", &out);
  std::map<std::string, nlohmann::json> by_file;
  const nlohmann::json all = nlohmann::json::parse(out, nullptr, false);
  if (!all.is_array()) return by_file;
  for (nlohmann::json one : all) {
    const std::string path = one.value("SourceFile", "");
    one.erase("SourceFile");
    by_file[path] = one;
  }
  return by_file;
}

// A file read back by our own reader.
struct Picture {
  int32_t format = -1;
  CRasterImage image;
};

// Success when our reader takes the file, in the format its first bytes announce, as a
// `format` picture of width x height.
::testing::AssertionResult ReadsAs(const fs::path& path, int32_t format, int32_t width, int32_t height,
                                   Picture& picture) {
  picture.format = SniffFormat(path.string());
  if (picture.format < 0 || !picture.image.LoadFile(path.c_str(), picture.format)) {
    return ::testing::AssertionFailure() << path << " cannot be read: " << picture.image.props.error_text;
  }
  if (picture.format != format || picture.image.GetWidth() != width || picture.image.GetHeight() != height) {
    return ::testing::AssertionFailure() << path << " is a " << FormatName(picture.format) << " picture of "
                                         << picture.image.GetWidth() << " x " << picture.image.GetHeight() << ", not a "
                                         << FormatName(format) << " one of " << width << " x " << height;
  }
  return ::testing::AssertionSuccess();
}

// The mean difference of two 24-bit pictures of one size, per sample.
double MeanDifference(const CRasterImage& a, const CRasterImage& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBitCount() != 24 ||
      b.GetBitCount() != 24) {
    return 1e9;
  }
  uint64_t sum = 0;
  const int32_t samples = a.GetWidth() * 3;
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    const uint8_t* p = a.RowPtr(y);
    const uint8_t* q = b.RowPtr(y);
    for (int32_t i = 0; i < samples; ++i) sum += static_cast<uint64_t>(std::abs(p[i] - q[i]));
  }
  return static_cast<double>(sum) / (static_cast<double>(samples) * a.GetHeight());
}

// The first line of a command's output.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A HEIC, a WebP and an AVIF photo: without --all-formats the batch names them as
// passed over, each kind counted, and writes nothing; with it the HEIC photo's copy is
// a JPEG under its own name, the others keep their formats, and each has a thumbnail.
TEST(CliPhoneFormats, BatchPassesThemOverWithoutAllFormatsAndCopiesThemWithIt) {
  VELMARIN_REQUIRE_TESTDATA(heif, "heif");
  VELMARIN_REQUIRE_TESTDATA(webp, "webp");
  VELMARIN_REQUIRE_TESTDATA(avif, "avif");
  testsupport::TempDir dir;
  Place(heif / "L_exif_xmp_iptc.heic", dir.path() / "in", "IMG_0001.HEIC");    // 64 x 64
  Place(webp / "test.webp", dir.path() / "in", "b.webp");                      // 128 x 128
  Place(avif / "fox.profile0.8bpc.yuv420.avif", dir.path() / "in", "c.avif");  // 1204 x 800

  struct Copy {
    std::string name;
    int32_t format;
    int32_t width, height;
  };
  struct Case {
    const char* options;
    const char* summary;
    std::vector<std::pair<std::string, std::string>> passed_over;  // relative name and format, in order
    std::vector<Copy> copies;
  };
  const std::vector<Case> cases = {
      {"",
       "0 photos found, 0 copies written, 0 thumbnails written, 0 failed, 3 passed over (1 WebP, 1 HEIF, 1 AVIF: add "
       "--all-formats)",
       {{"IMG_0001.HEIC", "heif"}, {"b.webp", "webp"}, {"c.avif", "avif"}},
       {}},
      {"--all-formats",
       "3 photos found, 3 copies written, 3 thumbnails written, 0 failed",
       {},
       {{"IMG_0001.jpg", FORMAT_JPG, 32, 32}, {"b.webp", FORMAT_WEBP, 64, 64}, {"c.avif", FORMAT_AVIF, 602, 400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "th");
    const Result run = Cli(dir.path(), std::string("resize in out --thumbs th --json report.json ") + c.options);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(FirstLine(run.output), c.summary) << run.output;

    const nlohmann::json report = nlohmann::json::parse(std::ifstream(dir.path() / "report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["totals"]["passed_over"], c.passed_over.size());
    EXPECT_EQ(report["totals"]["copies"], c.copies.size());
    ASSERT_EQ(report["passed_over"].size(), c.passed_over.size());
    for (size_t i = 0; i < c.passed_over.size(); ++i) {
      const nlohmann::json& entry = report["passed_over"][i];
      EXPECT_EQ(entry["relative"], c.passed_over[i].first);
      EXPECT_EQ(entry["format"], c.passed_over[i].second);
      EXPECT_EQ(entry["status"], "passed over");
      EXPECT_NE(entry["reason"].get<std::string>().find("--all-formats takes it"), std::string::npos) << entry;
    }

    std::vector<std::string> expected_copies, expected_thumbs;
    for (const Copy& copy : c.copies) {
      SCOPED_TRACE(copy.name);
      expected_copies.push_back(copy.name);
      expected_thumbs.push_back(fs::path(copy.name).replace_extension(".bmp").string());
      Picture back;
      EXPECT_TRUE(ReadsAs(dir.path() / "out" / copy.name, copy.format, copy.width, copy.height, back));
    }
    std::sort(expected_thumbs.begin(), expected_thumbs.end());
    EXPECT_EQ(testsupport::FilesBelow(dir.path() / "out"), expected_copies);
    EXPECT_EQ(testsupport::FilesBelow(dir.path() / "th"), expected_thumbs);
  }
}

// --format webp and --format avif: every copy is read back by the format's own
// decoder (dwebp, avifdec) at the copy's size and with the pixels our reader sees, and
// carries the camera photo's EXIF (camera, date, place; Orientation 1 once turned
// upright), XMP and colour profile.
TEST(CliPhoneFormats, WebpAndAvifCopiesReadBackAndCarryThePhotoInformation) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  testsupport::TempDir dir;
  // The iPhone photo has EXIF with GPS, XMP and a profile; the Canon's is stored turned
  // (Orientation 6, 3888 x 2592).
  struct Photo {
    const char* name;
    int32_t width, height;  // of the copy at 10 %, upright
  };
  const Photo kPhotos[] = {{"Apple_iPhone_6_plus", 244, 326}, {"Canon_EOS_1000D", 259, 388}};
  for (const Photo& photo : kPhotos) {
    Place(photos / (std::string(photo.name) + ".jpg"), dir.path() / "in", std::string(photo.name) + ".jpg");
  }

  struct Case {
    const char* format;
    int32_t code;
    const char* decoder;  // writes the file given first as the PNG given second
    double tolerance;     // mean difference per sample from our reader's pixels
  };
  const Case cases[] = {{"webp", FORMAT_WEBP, "dwebp -quiet %s -o %s", 0.25},
                        {"avif", FORMAT_AVIF, "avifdec %s %s", 0.25}};
  const std::string tags =
      "-Make -Model -DateTimeOriginal -GPSLatitude -GPSLongitude -XMPToolkit -ICC_Profile -Orientation";
  std::vector<fs::path> sources, copies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string out = std::string("out-") + c.format;
    const Result run = Cli(dir.path(), "resize in " + out + " --percent 10 --format " + c.format);
    ASSERT_EQ(run.status, 0) << run.output;
    for (const Photo& photo : kPhotos) {
      SCOPED_TRACE(photo.name);
      const fs::path copy = dir.path() / out / (std::string(photo.name) + "." + c.format);
      sources.push_back(photos / (std::string(photo.name) + ".jpg"));
      copies.push_back(copy);
      Picture ours;
      ASSERT_TRUE(ReadsAs(copy, c.code, photo.width, photo.height, ours));

      const std::string tool = std::string(c.decoder).substr(0, std::string(c.decoder).find(' '));
      if (!testsupport::HaveProgram(tool)) {
        std::printf("[  NOTICE  ] %s not installed: %s copies not checked with it\n", tool.c_str(), c.format);
        continue;
      }
      const fs::path png = dir.path() / "decoded.png";
      std::string command(c.decoder);
      command.replace(command.find("%s"), 2, Quote(copy));
      command.replace(command.find("%s"), 2, Quote(png));
      std::string said;
      ASSERT_EQ(testsupport::RunCommand(command + " 2>&1", &said), 0) << said;
      Picture theirs;
      ASSERT_TRUE(ReadsAs(png, FORMAT_PNG, photo.width, photo.height, theirs));
      EXPECT_LE(MeanDifference(ours.image, theirs.image), c.tolerance);
    }
  }

  std::vector<fs::path> files = sources;
  files.insert(files.end(), copies.begin(), copies.end());
  std::map<std::string, nlohmann::json> found = ExifTags(tags, files);
  int with_place = 0, with_profile = 0, turned = 0;
  for (size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(copies[i].filename().string());
    nlohmann::json expected = found[sources[i].string()];
    ASSERT_TRUE(expected.contains("DateTimeOriginal")) << expected;
    with_place += expected.contains("GPSLatitude");
    with_profile += expected.contains("ICC_Profile") && expected.contains("XMPToolkit");
    turned += expected["Orientation"] != 1;
    expected["Orientation"] = 1;
    EXPECT_EQ(found[copies[i].string()], expected);
  }
  EXPECT_EQ(with_place, 2);  // the iPhone photo's copies
  EXPECT_EQ(with_profile, 2);
  EXPECT_EQ(turned, 2);  // the Canon's
}

// Phone photos in one batch: the iPhone's photo stored sideways with a rotation in its
// file comes out upright (as heif-convert shows it) with Orientation 1; the others keep
// their camera, date and place in their JPEG copies.
TEST(CliPhoneFormats, PhonePhotosComeOutUprightWithCameraDateAndPlace) {
  VELMARIN_REQUIRE_TESTDATA(heif, "heif");
  if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  struct Case {
    const char* name;
    int32_t width, height;  // of the copy at 10 %
    bool place;             // the photo records where it was taken
  };
  const Case cases[] = {{"arrow", 302, 403, false}, {"pug", 403, 302, true}, {"xiaomi", 259, 194, true}};
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    Place(heif / (std::string(c.name) + ".heic"), dir.path() / "in", std::string(c.name) + ".heic");
  }
  const Result run = Cli(dir.path(), "resize in out --all-formats --percent 10");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(FirstLine(run.output), "3 photos found, 3 copies written, 0 thumbnails written, 0 failed") << run.output;

  std::vector<fs::path> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = dir.path() / "out" / (std::string(c.name) + ".jpg");
    files.push_back(heif / (std::string(c.name) + ".heic"));
    files.push_back(copy);
    Picture back;
    EXPECT_TRUE(ReadsAs(copy, FORMAT_JPG, c.width, c.height, back));
  }
  std::map<std::string, nlohmann::json> found =
      ExifTags("-Model -DateTimeOriginal -GPSLatitude -GPSLongitude -Orientation", files);
  for (size_t i = 0; i < files.size(); i += 2) {
    const Case& c = cases[i / 2];
    SCOPED_TRACE(c.name);
    nlohmann::json expected = found[files[i].string()];
    nlohmann::json copy = found[files[i + 1].string()];
    ASSERT_TRUE(expected.contains("Model") && expected.contains("DateTimeOriginal")) << expected;
    EXPECT_EQ(expected.contains("GPSLatitude"), c.place);
    // Upright pixels: the copy's EXIF says 1, or, where a phone's block too large for a
    // JPEG segment was rebuilt from its directories, says nothing, which readers take as 1.
    EXPECT_EQ(copy.value("Orientation", 1), 1) << copy;
    if (c.name == std::string("arrow")) {
      EXPECT_EQ(expected["Orientation"], 6);  // what the HEIF file's EXIF says; its rotation turned the pixels
      EXPECT_EQ(copy["Orientation"], 1);
    }
    expected.erase("Orientation");
    copy.erase("Orientation");
    EXPECT_EQ(copy, expected);
  }

  // The sideways photo's copy shows what heif-convert shows, not a turn of it.
  if (!testsupport::HaveProgram("heif-convert")) {
    GTEST_SKIP() << "heif-convert not installed: arrow's pixels not compared";
  }
  const fs::path reference = dir.path() / "arrow-heif-convert.jpg";
  std::string said;
  ASSERT_EQ(
      testsupport::RunCommand("heif-convert " + Quote(heif / "arrow.heic") + " " + Quote(reference) + " 2>&1", &said),
      0)
      << said;
  Picture theirs, ours;
  ASSERT_TRUE(ReadsAs(reference, FORMAT_JPG, 3024, 4032, theirs));
  ASSERT_TRUE(ReadsAs(dir.path() / "out" / "arrow.jpg", FORMAT_JPG, 302, 403, ours));
  ASSERT_TRUE(theirs.image.ScaleTo(ours.image.GetWidth(), ours.image.GetHeight(), 0));
  EXPECT_LT(MeanDifference(ours.image, theirs.image), 2.0);  // 0.4 here; turned the other way 16
}

// Damaged HEIC files fail with libheif's reason in the batch, in convert and in info
// (exit status 1, never a crash), and leave nothing behind.
TEST(CliPhoneFormats, DamagedHeicFilesFailWithTheirReason) {
  VELMARIN_REQUIRE_TESTDATA(heif, "heif");
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {{"corrupted.heic", "Can't read HEIF file: Invalid input: No 'meta' box"},
                        {"empty.heic", "Can't read HEIF file: the file is empty"},
                        {"truncated.heic", "Can't read HEIF file: Invalid input: Unexpected end of file"}};
  testsupport::TempDir dir;
  for (const Case& c : cases) Place(heif / c.name, dir.path() / "in", c.name);
  const Result batch = Cli(dir.path(), "resize in out --thumbs th --all-formats");
  EXPECT_EQ(batch.status, 1) << batch.output;
  EXPECT_EQ(FirstLine(batch.output), "3 photos found, 0 copies written, 0 thumbnails written, 3 failed")
      << batch.output;
  EXPECT_EQ(testsupport::FilesBelow(dir.path() / "out"), std::vector<std::string>{});
  EXPECT_EQ(testsupport::FilesBelow(dir.path() / "th"), std::vector<std::string>{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = std::string("in/") + c.name;
    EXPECT_NE(batch.output.find("\nfailed: " + in + ": cannot read: " + c.reason), std::string::npos) << batch.output;
    const Result convert = Cli(dir.path(), "convert " + in + " copy.jpg");
    EXPECT_EQ(convert.status, 1) << convert.output;
    EXPECT_EQ(convert.output.rfind("velmarin-cli: cannot read " + in + ": " + c.reason, 0), 0u) << convert.output;
    EXPECT_FALSE(fs::exists(dir.path() / "copy.jpg"));
    const Result info = Cli(dir.path(), "info " + in);
    EXPECT_EQ(info.status, 1) << info.output;
    EXPECT_EQ(info.output.rfind(in + ": error: " + c.reason, 0), 0u) << info.output;
  }
  EXPECT_EQ(testsupport::FilesBelow(dir.path()),
            (std::vector<std::string>{"in/corrupted.heic", "in/empty.heic", "in/truncated.heic"}));
}

// convert reads a HEIC photo by its extension in any letter case, and a WebP written
// with --lossless gives back every pixel and alpha of the PNG it came from, to our
// reader and to dwebp.
TEST(CliPhoneFormats, ConvertReadsHeicByNameAndLosslessWebpRoundTripsExactly) {
  VELMARIN_REQUIRE_TESTDATA(heif, "heif");
  testsupport::TempDir dir;
  Place(heif / "L_exif_xmp_iptc.heic", dir.path(), "X.HEIC");
  const Result heic = Cli(dir.path(), "convert X.HEIC y.jpg");
  EXPECT_EQ(heic.status, 0) << heic.output;
  Picture jpeg;
  EXPECT_TRUE(ReadsAs(dir.path() / "y.jpg", FORMAT_JPG, 64, 64, jpeg));

  // Odd sides, every sample different from its neighbours, and alpha of every level
  // (colour under fully transparent pixels included).
  const int32_t width = 67, height = 45;
  CRasterImage source;
  ASSERT_NE(source.Allocate(width, height, 24, FORMAT_PNG), nullptr);
  source.CreateAlphaPlane();
  ASSERT_TRUE(source.HasAlpha());
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = source.RowPtr(y);
    for (int32_t x = 0; x < width; ++x) {
      row[x * 3] = static_cast<uint8_t>(x * 7 + y * 13);
      row[x * 3 + 1] = static_cast<uint8_t>(x * x + y);
      row[x * 3 + 2] = static_cast<uint8_t>((x ^ y) * 5);
      source.SetAlphaAt(x, y, static_cast<uint8_t>(x * 4 + y * 17));
    }
  }
  ASSERT_TRUE(source.SaveFile((dir.path() / "in.png").c_str(), FORMAT_PNG)) << source.props.error_text;
  const Result lossless = Cli(dir.path(), "convert in.png out.webp --lossless");
  ASSERT_EQ(lossless.status, 0) << lossless.output;
  Picture back;
  ASSERT_TRUE(ReadsAs(dir.path() / "out.webp", FORMAT_WEBP, width, height, back));
  ASSERT_TRUE(back.image.HasAlpha());
  for (int32_t y = 0; y < height; ++y) {
    ASSERT_EQ(std::memcmp(back.image.RowPtr(y), source.RowPtr(y), static_cast<size_t>(width) * 3), 0) << "row " << y;
    for (int32_t x = 0; x < width; ++x) ASSERT_EQ(back.image.AlphaAt(x, y), source.AlphaAt(x, y)) << x << "," << y;
  }

  if (!testsupport::HaveProgram("dwebp")) GTEST_SKIP() << "dwebp not installed: the lossless copy not checked with it";
  const fs::path pam = dir.path() / "out.pam";
  std::string said;
  ASSERT_EQ(testsupport::RunCommand(
                "dwebp -quiet " + Quote(dir.path() / "out.webp") + " -pam -o " + Quote(pam) + " 2>&1", &said),
            0)
      << said;
  const std::vector<uint8_t> file = testsupport::ReadFileBytes(pam);
  const std::string head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(file.size(), 200)));
  const size_t end = head.find("ENDHDR\n");
  ASSERT_NE(end, std::string::npos);
  ASSERT_EQ(file.size(), end + 7 + static_cast<size_t>(width) * height * 4);
  const uint8_t* rgba = file.data() + end + 7;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = source.RowPtr(height - 1 - y);  // the PAM's rows run top first
    for (int32_t x = 0; x < width; ++x, rgba += 4) {
      ASSERT_EQ(rgba[0], row[x * 3 + 2]) << x << "," << y;
      ASSERT_EQ(rgba[1], row[x * 3 + 1]) << x << "," << y;
      ASSERT_EQ(rgba[2], row[x * 3]) << x << "," << y;
      ASSERT_EQ(rgba[3], source.AlphaAt(x, height - 1 - y)) << x << "," << y;
    }
  }
}

// info adds after its line's fixed beginning what a file holds beyond the picture it
// gives: samples deeper than the picture's 8 bits, further pictures beside the one
// shown, the colour profile, and the crop, rotation and mirror the decoder applied, in
// their order.
TEST(CliPhoneFormats, InfoTellsDepthPicturesProfileAndTransforms) {
  VELMARIN_REQUIRE_TESTDATA(heif, "heif");
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  testsupport::TempDir dir;
  Place(heif / "depths" / "RGB_10__29x100.heif", dir.path(), "ten.heif");
  Place(heif / "depths" / "RGBA_12__29x100.heif", dir.path(), "twelve.heif");
  Place(heif / "libheif-example.heic", dir.path(), "two.heic");
  Place(heif / "arrow.heic", dir.path(), "arrow.heic");
  const Result convert =
      Cli(dir.path(), "convert --scale 10 " + Quote(photos / "Apple_iPhone_6_plus.jpg") + " profile.webp");
  ASSERT_EQ(convert.status, 0) << convert.output;

  struct Case {
    std::string file;
    std::string line;  // after "FILE: "
  };
  std::vector<Case> cases = {
      {"ten.heif", "heif, 29 x 100, 24 bits, palette 0, frames 1, 72 x 72 dpi, alpha no, sample depth 10 bits"},
      {"twelve.heif", "heif, 29 x 100, 24 bits, palette 0, frames 1, 72 x 72 dpi, alpha yes, sample depth 12 bits"},
      {"two.heic", "heif, 1280 x 854, 24 bits, palette 0, frames 1, 72 x 72 dpi, alpha no, images 2 (primary shown)"},
      {"arrow.heic",
       "heif, 3024 x 4032, 24 bits, palette 0, frames 1, 72 x 72 dpi, alpha no, profile 548 bytes, transforms applied: "
       "rotation 90 clockwise"},
      {"profile.webp", "webp, 244 x 326, 24 bits, palette 0, frames 1, 72 x 72 dpi, alpha no, profile 3144 bytes"},
  };
  if (testsupport::HaveProgram("avifenc")) {
    // A 40 x 30 picture cropped to 30 x 20, then turned a quarter anticlockwise, then
    // mirrored: shown 20 x 30.
    CRasterImage picture;
    ASSERT_NE(picture.Allocate(40, 30, 24, FORMAT_PNG), nullptr);
    ASSERT_TRUE(picture.SaveFile((dir.path() / "plain.png").c_str(), FORMAT_PNG));
    std::string said;
    ASSERT_EQ(
        testsupport::RunCommand("cd " + Quote(dir.path()) +
                                    " && avifenc -s 10 --crop 2,2,30,20 --irot 1 --imir 1 plain.png turned.avif 2>&1",
                                &said),
        0)
        << said;
    cases.push_back(
        {"turned.avif",
         "avif, 20 x 30, 24 bits, palette 0, frames 1, 72 x 72 dpi, alpha no, transforms applied: crop to 30 x "
         "20 from 40 x 30 then rotation 90 anticlockwise then mirror left-right"});
  } else {
    std::printf("[  NOTICE  ] avifenc not installed: the transforms of an AVIF file not checked\n");
  }

  std::string files, expected;
  for (const Case& c : cases) {
    files += " " + c.file;
    expected += c.file + ": " + c.line + "\n";
  }
  const Result info = Cli(dir.path(), "info" + files);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.output, expected);
}

}  // namespace
