// velmarin-cli resize's options for sizes in pixels, selection, outputs, reports and
// shards, run as a user runs them on real temporary folders.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "job/batch_report.h"
#include "job/picture_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kCli = std::string(VELMARIN_BINARY_DIR) + "/src/cli/velmarin-cli";

// Runs `velmarin-cli resize` with the arguments in `dir`, `input` on its standard
// input; standard error joins the output.
int Resize(const testsupport::TempDir& dir, const std::string& arguments, std::string* output = nullptr,
           const std::string& input = "") {
  std::string ignored;
  if (output != nullptr) output->clear();
  return testsupport::RunCommand("cd '" + dir.str() + "' && printf '" + input + "' | " + kCli + " resize " +
                                     arguments + " 2>&1",
                                 output != nullptr ? output : &ignored);
}

// A 2 x 2 true-colour PCX file (three planes, no runs), which we only read.
void WritePcx(const fs::path& path) {
  std::vector<uint8_t> file(128, 0);
  file[0] = 0x0A, file[1] = 5, file[2] = 1, file[3] = 8;
  file[8] = 1, file[10] = 1;        // xmax = ymax = 1
  file[65] = 3, file[66] = 2;       // three planes of two bytes a line
  file[68] = 1;
  for (int row = 0; row < 2; ++row) {
    for (uint8_t value : {10, 20, 30, 40, 50, 60}) file.push_back(value);
  }
  ASSERT_TRUE(testsupport::WriteFileBytes(path, file));
}

// A picture of the given size in the given format; with alpha, fully transparent on
// its left half.
void Picture(const fs::path& path, int32_t format, int32_t width, int32_t height, bool alpha = false) {
  fs::create_directories(path.parent_path());
  CRasterImage image;
  if (format == FORMAT_GIF) {  // our GIF writer takes palette pictures only
    ASSERT_NE(image.Allocate(width, height, 8, format), nullptr);
    image.MakeGrayPalette();
  } else {
    fixtures::FillQuadrants(image, width, height);
  }
  if (alpha) {
    image.CreateAlphaPlane();
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) image.SetAlphaAt(x, y, x < width / 2 ? 0 : 255);
    }
  }
  ASSERT_TRUE(image.SaveFile(path.c_str(), format)) << image.props.error_text;
}

struct Loaded {
  int32_t width = 0;
  int32_t height = 0;
  bool ok = false;
};

Loaded Load(const fs::path& path, int32_t format) {
  CRasterImage image;
  Loaded loaded;
  loaded.ok = image.LoadFile(path.c_str(), format);
  loaded.width = image.GetWidth();
  loaded.height = image.GetHeight();
  return loaded;
}

// A command line of `resize` and what it must say.
struct ArgumentsAndMessage {
  const char* arguments;
  const char* message;
};

TEST(CliResizeSizes, PixelRulesAtOddAspectRatiosAndEnlargeRefusals) {
  struct Case {
    const char* options;
    std::map<std::string, std::pair<int32_t, int32_t>> expected;  // copy -> width x height
  };
  // wide.png 1001 x 751, tall.bmp 333 x 1000, small.png 40 x 30, turned.jpg stored
  // 64 x 48 with orientation 6 (upright 48 x 64).
  const std::vector<Case> cases = {
      {"--fit 500x500",
       {{"wide.png", {500, 375}}, {"tall.bmp", {167, 500}}, {"small.png", {500, 375}}, {"turned.jpg", {375, 500}}}},
      {"--fit 500x500 --no-enlarge",
       {{"wide.png", {500, 375}}, {"tall.bmp", {167, 500}}, {"small.png", {40, 30}}, {"turned.jpg", {48, 64}}}},
      {"--long-edge 100",
       {{"wide.png", {100, 75}}, {"tall.bmp", {33, 100}}, {"small.png", {100, 75}}, {"turned.jpg", {75, 100}}}},
      {"--width 300",
       {{"wide.png", {300, 225}}, {"tall.bmp", {300, 901}}, {"small.png", {300, 225}}, {"turned.jpg", {300, 400}}}},
      {"--height 45 --no-enlarge",
       {{"wide.png", {60, 45}}, {"tall.bmp", {15, 45}}, {"small.png", {40, 30}}, {"turned.jpg", {34, 45}}}},
      {"--percent 200 --no-enlarge",
       {{"wide.png", {1001, 751}}, {"tall.bmp", {333, 1000}}, {"small.png", {40, 30}}, {"turned.jpg", {48, 64}}}},
      {"", {{"wide.png", {500, 375}}, {"tall.bmp", {166, 500}}, {"small.png", {20, 15}}, {"turned.jpg", {24, 32}}}},
  };
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "wide.png", FORMAT_PNG, 1001, 751);
  Picture(dir.path() / "in" / "tall.bmp", FORMAT_BMP, 333, 1000);
  Picture(dir.path() / "in" / "small.png", FORMAT_PNG, 40, 30);
  CRasterImage stored;
  fixtures::FillQuadrants(stored, 64, 48);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "in" / "turned.jpg", fixtures::JpegWithOrientation(stored, 6)));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(dir.path() / "out");
    std::string output;
    ASSERT_EQ(Resize(dir, std::string("in out ") + c.options, &output), 0) << output;
    for (const auto& [name, size] : c.expected) {
      const Loaded copy = Load(dir.path() / "out" / name, name.ends_with(".jpg")   ? FORMAT_JPG
                                                          : name.ends_with(".bmp") ? FORMAT_BMP
                                                                                   : FORMAT_PNG);
      ASSERT_TRUE(copy.ok) << name;
      EXPECT_EQ(std::make_pair(copy.width, copy.height), size) << name;
    }
  }
}

TEST(CliResizeSelection, RecursionFormatsAndListsTakeTheRightPhotos) {
  struct Case {
    const char* options;
    const char* stdin_text;  // fed to the command
    std::vector<std::string> copies;
  };
  const std::vector<Case> cases = {
      {"", "", {"a.jpg", "renamed.jpg"}},
      // The link loop and the link out of the input are not followed.
      {"--recursive", "", {"a.jpg", "renamed.jpg", "sub/b.png", "sub/deeper/c.bmp"}},
      {"--recursive --all-formats", "",
       {"a.jpg", "d.tif", "e.gif", "f.png", "renamed.jpg", "sub/b.png", "sub/deeper/c.bmp"}},
      {"--files-from list.txt", "", {"a.jpg", "sub/deeper/c.bmp"}},
      {"--files-from -", "sub/b.png\n", {"sub/b.png"}},
  };
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  Picture(in / "a.jpg", FORMAT_JPG, 40, 30);
  Picture(in / "renamed.jpg", FORMAT_PNG, 40, 30);  // a PNG by its content
  Picture(in / "sub" / "b.png", FORMAT_PNG, 40, 30);
  Picture(in / "sub" / "deeper" / "c.bmp", FORMAT_BMP, 40, 30);
  Picture(in / "d.tif", FORMAT_TIF, 40, 30);
  Picture(in / "e.gif", FORMAT_GIF, 40, 30);
  WritePcx(in / "f.pcx");
  Picture(dir.path() / "elsewhere" / "far.jpg", FORMAT_JPG, 40, 30);
  fs::create_directory_symlink(in, in / "sub" / "loop");
  fs::create_directory_symlink(dir.path() / "elsewhere", in / "away");
  {
    std::ofstream(dir.path() / "list.txt") << "a.jpg\n" << in.string() << "/sub/deeper/c.bmp\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "thumbs");
    std::string output;
    const int status = Resize(dir, std::string("in out --thumbs thumbs ") + c.options, &output, c.stdin_text);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(testsupport::FilesBelow(dir.path() / "out"), c.copies) << output;
    // The copy of a PNG named .jpg is a PNG under that name.
    if (fs::exists(dir.path() / "out" / "renamed.jpg")) {
      EXPECT_TRUE(Load(dir.path() / "out" / "renamed.jpg", FORMAT_PNG).ok);
    }
  }
  // A recursive walk would take copies written inside the input for photos: refused
  // before anything is made. Without --recursive such folders are only written into.
  std::string output;
  EXPECT_EQ(Resize(dir, "in in/out --thumbs in/thumbs --recursive", &output), 2);
  EXPECT_NE(output.find("the output folder in/out lies inside the input folder in"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(in / "out"));
  EXPECT_FALSE(fs::exists(in / "thumbs"));
  ASSERT_EQ(Resize(dir, "in in/out --thumbs in/thumbs", &output), 0) << output;
  EXPECT_EQ(testsupport::FilesBelow(in / "out"), (std::vector<std::string>{"a.jpg", "renamed.jpg"}));
}

TEST(CliResizeOutput, FormatSuffixAndExistingFiles) {
  struct Case {
    const char* options;
    std::vector<std::string> copies;
    const char* summary;
  };
  const std::vector<Case> cases = {
      {"--format jpg", {"a.jpg", "a.png.jpg", "b.jpg"}, "3 photos found, 3 copies written"},
      {"--format PNG --suffix _small", {"a.png_small.png", "a_small.png", "b_small.png"}, "3 copies written"},
      {"--format tif", {"a.png.tif", "a.tif", "b.tif"}, "3 copies written"},
      {"--suffix -s", {"a-s.jpg", "a-s.png", "b-s.bmp"}, "3 copies written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    testsupport::TempDir dir;
    Picture(dir.path() / "in" / "a.jpg", FORMAT_JPG, 40, 30);
    Picture(dir.path() / "in" / "a.png", FORMAT_PNG, 41, 31, true);
    Picture(dir.path() / "in" / "b.bmp", FORMAT_BMP, 42, 32);
    std::string output;
    ASSERT_EQ(Resize(dir, std::string("in out --percent 200 ") + c.options, &output), 0) << output;
    EXPECT_NE(output.find(c.summary), std::string::npos) << output;
    EXPECT_EQ(testsupport::FilesBelow(dir.path() / "out"), c.copies);
  }

  // The transparent half of a.png comes out white in a JPEG or BMP copy.
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "t.png", FORMAT_PNG, 40, 30, true);
  for (const auto& [name, format] : std::vector<std::pair<const char*, int32_t>>{{"jpg", FORMAT_JPG}, {"bmp", FORMAT_BMP}}) {
    ASSERT_EQ(Resize(dir, std::string("in out-") + name + " --percent 200 --format " + name), 0);
    CRasterImage copy;
    ASSERT_TRUE(copy.LoadFile((dir.path() / ("out-" + std::string(name)) / ("t." + std::string(name))).c_str(), format));
    const RGBQUAD left = copy.PixelColorAt(5, 40);
    EXPECT_GE(std::min({left.rgbRed, left.rgbGreen, left.rgbBlue}), 250) << name;
    // The opaque right half keeps its green quadrant (top or bottom, however rows count).
    const RGBQUAD top = copy.PixelColorAt(75, 5);
    const RGBQUAD bottom = copy.PixelColorAt(75, 55);
    const auto green = [](RGBQUAD q) { return q.rgbGreen > 200 && q.rgbRed < 60 && q.rgbBlue < 60; };
    EXPECT_TRUE(green(top) || green(bottom)) << name;
  }
}

// --skip-existing keeps, untouched, what an earlier run wrote whole from the same photo
// and counts it as skipped; a file that only has a copy's name is written again.
TEST(CliResizeOutput, SkipExistingKeepsFilesUntouchedAndCountsThem) {
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "a.jpg", FORMAT_JPG, 40, 30);
  Picture(dir.path() / "in" / "b.png", FORMAT_PNG, 40, 30);
  fs::create_directories(dir.path() / "out");
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "out" / "a.jpg", {'o', 'l', 'd'}));

  std::string output;
  ASSERT_EQ(Resize(dir, "in out --thumbs thumbs --skip-existing", &output), 0) << output;
  EXPECT_NE(output.find("2 photos found, 2 copies written, 2 thumbnails written, 0 failed, 0 skipped"),
            std::string::npos)
      << output;
  EXPECT_TRUE(Load(dir.path() / "out" / "a.jpg", FORMAT_JPG).ok);

  // What a copy was made from is kept in a user attribute of the file.
  if (::setxattr((dir.path() / "out" / "a.jpg").c_str(), "user.velmarin.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the temporary folder keeps no user attributes";
  }
  fs::last_write_time(dir.path() / "out" / "a.jpg", fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(dir.path() / "out" / "a.jpg");
  const std::vector<uint8_t> copy = testsupport::ReadFileBytes(dir.path() / "out" / "a.jpg");
  ASSERT_EQ(Resize(dir, "in out --thumbs thumbs --skip-existing", &output), 0) << output;
  EXPECT_NE(output.find("0 copies written, 0 thumbnails written, 0 failed, 2 skipped"), std::string::npos) << output;
  EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "out" / "a.jpg"), copy);
  EXPECT_EQ(fs::last_write_time(dir.path() / "out" / "a.jpg"), stamp);
}

TEST(CliResizeReports, DryRunJsonAndQuiet) {
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "a.1.jpg", FORMAT_JPG, 1001, 751);
  Picture(dir.path() / "in" / "a.2.png", FORMAT_PNG, 300, 200);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "in" / "broken.bmp", {'B', 'M', 1, 2, 3}));

  // A dry run lists every target with its size and creates nothing, not even a folder.
  std::string output;
  EXPECT_EQ(Resize(dir, "in out --thumbs thumbs --fit 400x400 --dry-run", &output), 1) << output;
  for (const char* line :
       {"copy in/a.1.jpg -> out/a.1.jpg (jpg, 400 x 300)", "thumbnail in/a.1.jpg -> thumbs/a.bmp (100 x 75)",
        "copy in/a.2.png -> out/a.2.png (png, 400 x 267)", "thumbnail in/a.2.png -> thumbs/a.2.bmp (100 x 67)",
        "note: in/a.2.png: thumbnail written as a.2.bmp (a.bmp was taken)", "failed: in/broken.bmp: cannot read",
        "3 photos planned: 3 copies, 3 thumbnails, 0 kept, 1 cannot be read; nothing written"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  EXPECT_EQ(testsupport::FilesBelow(dir.path()), (std::vector<std::string>{"in/a.1.jpg", "in/a.2.png", "in/broken.bmp"}));

  // The report on standard output parses back; the summary goes to standard error.
  std::string json;
  EXPECT_EQ(testsupport::RunCommand("cd '" + dir.str() + "' && " + kCli +
                                        " resize in out --thumbs thumbs --fit 400x400 --json - 2>/dev/null",
                                    &json),
            1);
  const nlohmann::json report = nlohmann::json::parse(json);
  ASSERT_EQ(report["photos"].size(), 3u);
  const nlohmann::json& first = report["photos"][0];
  EXPECT_EQ(first["source"], "in/a.1.jpg");
  EXPECT_EQ(first["copy"], "out/a.1.jpg");
  EXPECT_EQ(first["thumbnail"], "thumbs/a.bmp");
  EXPECT_EQ(first["size"], (nlohmann::json{{"width", 1001}, {"height", 751}}));
  EXPECT_EQ(first["copy_size"], (nlohmann::json{{"width", 400}, {"height", 300}}));
  EXPECT_EQ(first["status"], "written");
  EXPECT_EQ(report["photos"][1]["notes"][0], "thumbnail written as a.2.bmp (a.bmp was taken)");
  EXPECT_EQ(report["photos"][2]["status"], "failed");
  EXPECT_NE(report["photos"][2]["reason"].get<std::string>().find("cannot read"), std::string::npos);
  EXPECT_EQ(report["totals"], (nlohmann::json{{"photos", 3}, {"copies", 2}, {"thumbnails", 2}, {"skipped", 0},
                                              {"failed", 1}, {"problems", 0}, {"passed_over", 0},
                                              {"cancelled", false}}));
  EXPECT_EQ(Load(dir.path() / "out" / "a.1.jpg", FORMAT_JPG).width, 400);

  // Quiet prints nothing when all is well and the failures when not.
  fs::remove(dir.path() / "in" / "broken.bmp");
  EXPECT_EQ(Resize(dir, "in out -q --json report.json", &output), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(nlohmann::json::parse(std::ifstream(dir.path() / "report.json"))["totals"]["copies"], 2);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "in" / "broken.bmp", {'B', 'M', 1, 2, 3}));
  EXPECT_EQ(Resize(dir, "in out --quiet", &output), 1);
  EXPECT_NE(output.find("failed: in/broken.bmp: "), std::string::npos) << output;
}

// The counts say "1 photo", "1 copy", "1 thumbnail" where there is one, in the run's
// summary and in the dry run's; every other word stays as scripts read it.
TEST(CliResizeReports, OneOfAThingIsNamedInTheSingular) {
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "a.jpg", FORMAT_JPG, 40, 30);
  std::string output;
  ASSERT_EQ(Resize(dir, "in out --thumbs thumbs --dry-run", &output), 0) << output;
  EXPECT_NE(output.find("\n1 photo planned: 1 copy, 1 thumbnail, 0 kept, 0 cannot be read; nothing written\n"),
            std::string::npos)
      << output;
  ASSERT_EQ(Resize(dir, "in out --thumbs thumbs", &output), 0);
  EXPECT_EQ(output, "1 photo found, 1 copy written, 1 thumbnail written, 0 failed\n");
  ASSERT_EQ(Resize(dir, "in out --thumbs thumbs --skip-existing", &output), 0);
  EXPECT_EQ(output, "1 photo found, 0 copies written, 0 thumbnails written, 0 failed, 1 skipped\n");
}

// On a terminal the progress line fits its width, however narrow, and leaves the last
// column free; with no width known (a terminal of 0 columns) COLUMNS, else 80, rules.
TEST(CliResizeReports, ProgressLineFitsTheTerminal) {
  if (!testsupport::HaveProgram("script") || !testsupport::HaveProgram("stty")) GTEST_SKIP() << "no script(1)";
  testsupport::TempDir dir;
  for (int i = 0; i < 3; ++i) Picture(dir.path() / "in" / ("p" + std::to_string(i) + ".png"), FORMAT_PNG, 40, 30);
  struct Case {
    const char* setup;  // run before velmarin-cli on the terminal
    size_t width;       // the widest line allowed
    const char* last;   // the last drawing: the bar, else as much of the rest as fits
  };
  const Case cases[] = {
      {"stty cols 120", 119, "[##############################] 100%  3/3 photos  0:0"},
      {"stty cols 40", 39, "[#############] 100%  3/3 photos  0:0"},
      {"stty cols 20", 19, "100%  3/3 photos"},
      {"stty cols 0; export COLUMNS=45", 44, "[##################] 100%  3/3 photos  0:0"},
      {"stty cols 0; export COLUMNS=12", 11, "100%"},
      {"stty cols 0; unset COLUMNS", 79, "[##############################] 100%  3/3 photos  0:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    fs::remove_all(dir.path() / "out");
    std::string output;
    ASSERT_EQ(testsupport::RunCommand("cd '" + dir.str() + "' && script -qec '" + c.setup + "; " + kCli +
                                          " resize in out 2>&1 >/dev/null' /dev/null",
                                      &output),
              0)
        << output;
    // Each drawing begins with a carriage return; the terminal ends the last line with one too.
    std::vector<std::string> lines;
    for (size_t at = 0, next; at < output.size(); at = next + 1) {
      next = std::min(output.find_first_of("\r\n", at), output.size());
      if (next > at) lines.push_back(output.substr(at, next - at));
    }
    ASSERT_FALSE(lines.empty()) << output;
    for (const std::string& line : lines) EXPECT_LE(line.size(), c.width) << "'" << line << "'";
    const std::string last = lines.back();
    EXPECT_EQ(last.substr(0, std::strlen(c.last)), c.last) << last;
  }
}

// Sidecars beside the photos (a .jpg.xmp, a .jpg.json) only look like photos: they are
// passed over, counted and named, not failed, and the report lists them.
TEST(CliResizeReports, SidecarsArePassedOverCountedAndNamed) {
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "DSC_0001.jpg", FORMAT_JPG, 40, 30);
  std::ofstream(dir.path() / "in" / "DSC_0001.jpg.xmp") << "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  std::ofstream(dir.path() / "in" / "odd\nname.jpg.json") << "{}";
  std::string output;
  ASSERT_EQ(Resize(dir, "in out", &output), 0) << output;
  EXPECT_EQ(output,
            "1 photo found, 1 copy written, 0 thumbnails written, 0 failed, 2 passed over\n"
            "passed over: in/DSC_0001.jpg.xmp: no picture inside, and .xmp is not a photo extension\n"
            "passed over: in/odd\\nname.jpg.json: no picture inside, and .json is not a photo extension\n");
  ASSERT_EQ(Resize(dir, "in out --dry-run", &output), 0) << output;
  EXPECT_NE(output.find("\npassed over: in/DSC_0001.jpg.xmp: "), std::string::npos) << output;
  EXPECT_NE(output.find("\n1 photo planned: 1 copy, 0 thumbnails, 0 kept, 0 cannot be read, 2 passed over; nothing "
                        "written\n"),
            std::string::npos)
      << output;
  ASSERT_EQ(Resize(dir, "in out -q --json report.json", &output), 0) << output;
  EXPECT_EQ(output, "");
  const nlohmann::json report = nlohmann::json::parse(std::ifstream(dir.path() / "report.json"));
  EXPECT_EQ(report["totals"]["passed_over"], 2);
  EXPECT_EQ(report["totals"]["failed"], 0);
  ASSERT_EQ(report["passed_over"].size(), 2u);
  EXPECT_EQ(report["passed_over"][0], (nlohmann::json{{"source", "in/DSC_0001.jpg.xmp"},
                                                      {"relative", "DSC_0001.jpg.xmp"},
                                                      {"reason", "no picture inside, and .xmp is not a photo extension"},
                                                      {"status", "passed over"},
                                                      {"format", nullptr}}));
  EXPECT_EQ(report["passed_over"][1]["source"], "in/odd\nname.jpg.json");
}

// The lines a list could not take count as failed in the summary above them.
TEST(CliResizeReports, ListedFilesThatCannotBeTakenCountAsFailed) {
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "a.jpg", FORMAT_JPG, 40, 30);
  std::ofstream(dir.path() / "in" / "notes.txt") << "no photo";
  std::string output;
  EXPECT_EQ(Resize(dir, "in out --files-from -", &output, "a.jpg\\nmissing.jpg\\nnotes.txt\\n"), 1);
  std::istringstream lines(output);
  std::string summary;
  std::getline(lines, summary);
  EXPECT_EQ(summary, "1 photo found, 1 copy written, 0 thumbnails written, 2 failed");
  int failed_lines = 0;
  for (std::string line; std::getline(lines, line);) failed_lines += line.rfind("failed: ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(failed_lines, 2) << output;
  EXPECT_EQ(Resize(dir, "in out --files-from - --dry-run", &output, "a.jpg\\nmissing.jpg\\n"), 1);
  EXPECT_NE(output.find("1 photo planned: 1 copy, 0 thumbnails, 0 kept, 1 cannot be read"), std::string::npos)
      << output;
}

// A report or summary that cannot be written is a failure, said on standard error.
TEST(CliResizeReports, WritesThatFailMakeTheRunFail) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "a.jpg", FORMAT_JPG, 40, 30);
  std::ofstream(dir.path() / "file") << "not a folder";
  const ArgumentsAndMessage cases[] = {
      {"in out --json - >/dev/full", "cannot write the report to standard output: No space left on device"},
      {"in out >/dev/full", "cannot write the summary to standard output: No space left on device"},
      {"in out --dry-run >/dev/full", "cannot write the summary to standard output: No space left on device"},
      {"in out --json missing/r.json", "cannot write the report missing/r.json: "},
      {"in out --json file/r.json", "cannot write the report file/r.json: "},
  };
  for (const ArgumentsAndMessage& c : cases) {
    std::string errors;
    // Standard error joins the captured output before the case sends standard output elsewhere.
    EXPECT_EQ(testsupport::RunCommand("cd '" + dir.str() + "' && " + kCli + " resize 2>&1 " + c.arguments, &errors), 1)
        << c.arguments;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.arguments << ": " << errors;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  EXPECT_TRUE(Load(dir.path() / "out" / "a.jpg", FORMAT_JPG).ok);
}

// What a reader of the report does with a "_bytes" field, and a person with a name shown
// escaped: "\\" is a backslash, "\n" "\t" "\r" "\e" those controls, "\xNN" the byte NN.
std::string Unescape(const std::string& text) {
  std::string bytes;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      bytes += text[at];
      continue;
    }
    const char kind = text[++at];
    if (kind == 'x' && at + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else {
      bytes += kind == 'n' ? '\n' : kind == 't' ? '\t' : kind == 'r' ? '\r' : kind == 'e' ? '\x1b' : kind;
    }
  }
  return bytes;
}

TEST(ReportText, ControlsAndStrayBytesAreEscapedAndReadBack) {
  struct Case {
    std::string text;
    std::string terminal;  // TerminalText
    std::string bytes;     // EscapedBytes
  };
  const std::vector<Case> cases = {
      {"plain/caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg", "plain/caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg",
       "plain/caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg"},
      {"a\nfailed: b\tc\rd", "a\\nfailed: b\\tc\\rd", "a\nfailed: b\tc\rd"},
      {"\x1b[31mred\x07\x7f", "\\e[31mred\\x07\\x7f", "\x1b[31mred\x07\x7f"},
      {"back\\slash\\x41", "back\\\\slash\\\\x41", "back\\\\slash\\\\x41"},
      // C1 controls (CSI, NEL) as UTF-8; U+00A0 is no control.
      {"\xc2\x9b" "2J\xc2\x85\xc2\xa0", "\\xc2\\x9b" "2J\\xc2\\x85\xc2\xa0", "\xc2\x9b" "2J\xc2\x85\xc2\xa0"},
      // Latin-1, a raw CSI byte, overlong, surrogate, past U+10FFFF, cut off at the end.
      {"caf\xe9\x9b", "caf\\xe9\\x9b", "caf\\xe9\\x9b"},
      {"\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80|\xe2\x82", "\\xf4\\x90\\x80\\x80|\\xe2\\x82", "\\xf4\\x90\\x80\\x80|\\xe2\\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    EXPECT_EQ(TerminalText(c.text), c.terminal);
    EXPECT_EQ(EscapedBytes(c.text), c.bytes);
    EXPECT_TRUE(IsUtf8(c.terminal));
    EXPECT_TRUE(IsUtf8(c.bytes));
    EXPECT_EQ(Unescape(c.terminal), c.text);
    EXPECT_EQ(Unescape(c.bytes), c.text);
  }
  EXPECT_TRUE(IsUtf8("caf\xc3\xa9"));
  EXPECT_FALSE(IsUtf8("caf\xe9"));
}

// A file name can hold any byte but '/' and NUL. On the terminal its controls are
// escaped, so it can neither drive the terminal nor forge a line; the JSON report keeps
// each name exactly, and one that is not UTF-8 gets its bytes beside it.
TEST(CliResizeReports, NamesReachTheTerminalEscapedAndTheReportExactly) {
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  const std::string forged = "nl\nfailed: forged.jpg", coloured = "esc\x1b[31mred.png", c1 = "c1\xc2\x9b" "2J.bmp",
                    slash = "back\\slash.bmp", latin1 = "caf\xe9.png";
  Picture(in / coloured, FORMAT_PNG, 40, 30);
  Picture(in / c1, FORMAT_BMP, 40, 30);
  Picture(in / slash, FORMAT_BMP, 40, 30);
  Picture(in / latin1, FORMAT_PNG, 40, 30);
  std::ofstream(in / forged) << "no JPEG here";

  const auto shown_as_is = [](const std::string& output) {
    EXPECT_TRUE(IsUtf8(output)) << output;
    for (size_t at = 0; at < output.size(); ++at) {
      const auto byte = static_cast<unsigned char>(output[at]);
      EXPECT_TRUE((byte >= 0x20 && byte != 0x7f) || byte == '\n') << "byte " << int(byte) << " at " << at;
      if (byte == 0xc2 && at + 1 < output.size()) {
        EXPECT_GE(static_cast<unsigned char>(output[at + 1]), 0xa0);
      }
    }
  };
  std::string output;
  EXPECT_EQ(Resize(dir, "in out --thumbs thumbs --dry-run", &output), 1);
  shown_as_is(output);
  for (const char* line : {"failed: in/nl\\nfailed: forged.jpg: cannot read", "copy in/esc\\e[31mred.png -> out/esc\\e[31mred.png (png, 20 x 15)",
                           "copy in/c1\\xc2\\x9b2J.bmp -> out/c1\\xc2\\x9b2J.bmp (bmp, 20 x 15)",
                           "thumbnail in/back\\\\slash.bmp -> thumbs/back\\\\slash.bmp (40 x 30)",
                           "copy in/caf\\xe9.png -> out/caf\\xe9.png (png, 20 x 15)"}) {
    EXPECT_NE(output.find(std::string("\n") + line), std::string::npos) << line << "\n" << output;
  }

  EXPECT_EQ(Resize(dir, "in out --thumbs thumbs --json report.json", &output), 1);
  shown_as_is(output);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;  // the summary and one failure
  EXPECT_NE(output.find("\nfailed: in/nl\\nfailed: forged.jpg: cannot read"), std::string::npos) << output;

  const nlohmann::json report = nlohmann::json::parse(std::ifstream(dir.path() / "report.json"));
  std::vector<std::string> sources;
  for (const nlohmann::json& photo : report["photos"]) {
    const std::string source = photo["source"];
    if (photo.contains("source_bytes")) {
      EXPECT_FALSE(IsUtf8(Unescape(photo["source_bytes"])));
      EXPECT_EQ(source, "in/caf\xef\xbf\xbd.png");  // U+FFFD where the byte was
      sources.push_back(Unescape(photo["source_bytes"]));
      EXPECT_EQ(Unescape(photo["copy_bytes"]), "out/" + latin1);
      EXPECT_EQ(Unescape(photo["relative_bytes"]), latin1);
    } else {
      EXPECT_FALSE(photo.contains("copy_bytes"));
      sources.push_back(source);
    }
    EXPECT_TRUE(fs::exists(dir.path() / sources.back())) << sources.back();
  }
  std::vector<std::string> expected;
  for (const std::string& name : {forged, coloured, c1, slash, latin1}) expected.push_back("in/" + name);
  std::sort(expected.begin(), expected.end());
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, expected);
  EXPECT_FALSE(report.contains("input_bytes"));
}

// The report may not take the place of a photo of the batch or of a copy or thumbnail
// the batch plans (this shard's or another's), however its path is spelt: the run is
// refused before anything is written. Elsewhere it replaces an older report whole.
TEST(CliResizeReports, ReportThatWouldReplaceAPhotoOrATargetIsRefused) {
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "a.jpg", FORMAT_JPG, 40, 30);
  Picture(dir.path() / "in" / "b.png", FORMAT_PNG, 40, 30);
  fs::create_directories(dir.path() / "done");
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "done" / "a.jpg", {'o', 'l', 'd'}));
  fs::create_symlink(dir.path() / "in" / "a.jpg", dir.path() / "link.json");
  fs::create_hard_link(dir.path() / "in" / "b.png", dir.path() / "hard.json");
  const std::vector<uint8_t> photo_a = testsupport::ReadFileBytes(dir.path() / "in" / "a.jpg");
  const std::vector<uint8_t> photo_b = testsupport::ReadFileBytes(dir.path() / "in" / "b.png");
  const ArgumentsAndMessage cases[] = {
      {"in out --json in/a.jpg", "velmarin-cli: the report in/a.jpg would replace the photo in/a.jpg\n"},
      {"in out --json ./in/../in//b.png", "would replace the photo in/b.png"},
      {"in out --json link.json", "the report link.json would replace the photo in/a.jpg"},
      {"in out --json hard.json", "would replace the photo in/b.png"},
      {"in out --json out/a.jpg", "the report out/a.jpg would replace the copy out/a.jpg of in/a.jpg"},
      {"in out --thumbs thumbs --json thumbs/b.bmp", "would replace the thumbnail thumbs/b.bmp of in/b.png"},
      {"in out --thumbs out --json out/a.bmp", "would replace the thumbnail out/a.bmp of in/a.jpg"},
      {"in done --json done/a.jpg", "would replace the copy done/a.jpg of in/a.jpg"},
      {"in done --skip-existing --json done/a.jpg", "would replace the copy done/a.jpg of in/a.jpg"},
      {"in out --shard 1/2 --json out/b.png", "would replace the copy out/b.png of in/b.png"},
      {"in out --shard 2/2 --json out/b.png", "would replace the copy out/b.png of in/b.png"},
      {"in out --dry-run --json in/a.jpg", "would replace the photo in/a.jpg"},
      {"in out --json in", "the report in is a folder"},
  };
  for (const ArgumentsAndMessage& c : cases) {
    std::string output;
    EXPECT_EQ(Resize(dir, c.arguments, &output), 2) << c.arguments;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.arguments << ": " << output;
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << c.arguments;
    EXPECT_FALSE(fs::exists(dir.path() / "thumbs")) << c.arguments;
  }
  EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "in" / "a.jpg"), photo_a);
  EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "in" / "b.png"), photo_b);
  EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "done" / "a.jpg"), (std::vector<uint8_t>{'o', 'l', 'd'}));

  // A free name, even in the output folder the run creates, takes the report; an older
  // report there is replaced, and no temporary file is left.
  std::string output;
  ASSERT_EQ(Resize(dir, "in out --json out/report.json", &output), 0) << output;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "out" / "report.json", {'o', 'l', 'd'}));
  ASSERT_EQ(Resize(dir, "in out --json out/report.json", &output), 0) << output;
  EXPECT_EQ(nlohmann::json::parse(std::ifstream(dir.path() / "out" / "report.json"))["totals"]["copies"], 2);
  EXPECT_EQ(testsupport::FilesBelow(dir.path() / "out"), (std::vector<std::string>{"a.jpg", "b.png", "report.json"}));
}

TEST(CliResizeShards, FourShardsUnderGnuParallelWriteWhatOneRunWrites) {
  if (!testsupport::HaveProgram("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  testsupport::TempDir dir;
  for (int i = 0; i < 24; ++i) {
    // Shared thumbnail names across the shards keep the naming honest.
    Picture(dir.path() / "in" / ("s" + std::to_string(i % 3)) / ("p." + std::to_string(i) + ".png"), FORMAT_PNG,
            30 + i, 20 + i);
  }
  std::string output;
  ASSERT_EQ(Resize(dir, "in one --thumbs one --recursive --fit 16x16", &output), 0) << output;

  std::string log;
  ASSERT_EQ(testsupport::RunCommand("cd '" + dir.str() + "' && parallel --will-cite -j4 " + kCli +
                                        " resize in many --thumbs many --recursive --fit 16x16 --shard {}/4 "
                                        "--json shard-{}.json ::: 1 2 3 4 2>&1",
                                    &log),
            0)
      << log;
  const std::vector<std::string> files = testsupport::FilesBelow(dir.path() / "one");
  ASSERT_EQ(files.size(), 48u);
  EXPECT_EQ(testsupport::FilesBelow(dir.path() / "many"), files);
  for (const std::string& file : files) {
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "many" / file), testsupport::ReadFileBytes(dir.path() / "one" / file))
        << file;
  }
  // Disjoint: every photo belongs to exactly one shard.
  std::vector<std::string> sources;
  for (int k = 1; k <= 4; ++k) {
    const nlohmann::json report = nlohmann::json::parse(std::ifstream(dir.path() / ("shard-" + std::to_string(k) + ".json")));
    EXPECT_FALSE(report["photos"].empty()) << "shard " << k;
    for (const auto& photo : report["photos"]) sources.push_back(photo["relative"]);
  }
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(std::adjacent_find(sources.begin(), sources.end()), sources.end());
  EXPECT_EQ(sources.size(), 24u);
}

TEST(CliResizeRefusals, OptionsThatMakeNoSenseExitWithTwoBeforeAnythingIsCreated) {
  struct Case {
    const char* options;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"--fit 800x600 --percent 30", "excludes"},
      {"--width 100 --height 100", "excludes"},
      {"--long-edge 100 --fit 10x10", "excludes"},
      {"--fit 800", "--fit: wants WxH"},
      {"--fit 0x10", "--fit: wants WxH"},
      {"--width 0", "--width"},
      {"--long-edge 100001", "--long-edge"},
      {"--format gif", "--format"},
      {"--format", "--format"},
      {"--suffix a/b", "a suffix cannot hold '/'"},
      {"--shard 0/4", "--shard: wants K/N"},
      {"--shard 5/4", "--shard: wants K/N"},
      {"--shard 2", "--shard: wants K/N"},
      {"--recursive --files-from list.txt", "excludes"},
      {"--files-from missing.txt", "cannot read the list missing.txt"},
  };
  testsupport::TempDir dir;
  Picture(dir.path() / "in" / "a.jpg", FORMAT_JPG, 40, 30);
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(Resize(dir, std::string("in out --thumbs thumbs ") + c.options, &output), 2) << c.options;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.options << ": " << output;
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << c.options;
  }
}

TEST(CliCompletion, SubcommandsOptionsFormatsAndFolders) {
  if (!testsupport::HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
  struct Case {
    const char* words;  // the command line so far; the last word is being completed
    const char* expected;
  };
  const Case cases[] = {
      {"velmarin-cli re", "resize"},
      {"velmarin-cli resize --sh", "--shard"},
      {"velmarin-cli resize --no", "--no-enlarge"},
      {"velmarin-cli resize --format ''", "bmp jpg png tif tga webp avif"},
      {"velmarin-cli convert --format ''", "bmp gif jpg png ico tif tga webp avif"},
      {"velmarin-cli resize i", "in"},  // folders only: in/ but not in.txt
  };
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  std::ofstream(dir.path() / "in.txt") << "x";
  for (const Case& c : cases) {
    {
      std::ofstream script(dir.path() / "complete.sh");
      script << "PATH='" << VELMARIN_BINARY_DIR << "/src/cli':$PATH\n"
             << "source '" << VELMARIN_SOURCE_DIR << "/completion/velmarin-cli.bash'\n"
             << "COMP_WORDS=(" << c.words << ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
             << "_velmarin_cli\necho \"${COMPREPLY[*]}\"\n";
    }
    std::string output;
    ASSERT_EQ(testsupport::RunCommand("cd '" + dir.str() + "' && bash complete.sh", &output), 0) << c.words;
    EXPECT_EQ(output, std::string(c.expected) + "\n") << c.words;
  }
}

}  // namespace
