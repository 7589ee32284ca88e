// velmarin-cli as a user runs it: exit statuses, the summary line and its failure
// lines, validation messages, and the image commands over every format.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "image/raster_image.h"
#include "job/picture_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The tests run the built program itself, located from the VELMARIN_BINARY_DIR compile definition.
const std::string kCli = std::string(VELMARIN_BINARY_DIR) + "/src/cli/velmarin-cli";

struct Result {
  int status;
  // With with_stderr false, stderr is discarded, so output holds stdout alone.
  std::string output;  // stdout, then stderr when asked for
};

// The command string goes through a shell, so the arguments are pasted in unquoted. Callers wrap
// paths with Quote, and may append redirections of their own.
Result Cli(const std::string& arguments, bool with_stderr = true) {
  Result r;
  r.status = testsupport::RunCommand(kCli + " " + arguments + (with_stderr ? " 2>&1" : " 2>/dev/null"), &r.output);
  return r;
}

// Single quotes keep the shell from splitting or expanding a path, such as the damaged-photo name
// that holds an escape byte.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// An 8-bit grey picture (so that every writer, GIF included, takes it).
void WriteGrey(const fs::path& path, int32_t format, int32_t width = 32, int32_t height = 24) {
  CRasterImage image;
  // An ASSERT inside a void helper returns only from the helper, not from the calling test.
  ASSERT_NE(image.Allocate(width, height, 8, format), nullptr);
  image.MakeGrayPalette();
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.RowPtr(y);
    // One byte per pixel indexes the grey palette. x * 8 + y wraps past 255 through the cast.
    for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(x * 8 + y);
  }
  ASSERT_TRUE(image.SaveFile(path.c_str(), format)) << image.props.error_text;
}

// A 24-bit picture has three bytes per pixel, so each row is filled for width * 3 bytes.
void WriteColour(const fs::path& path, int32_t format, int32_t width = 40, int32_t height = 30) {
  CRasterImage image;
  ASSERT_NE(image.Allocate(width, height, 24, format), nullptr);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int32_t x = 0; x < width * 3; ++x) row[x] = static_cast<uint8_t>(x + y);
  }
  ASSERT_TRUE(image.SaveFile(path.c_str(), format)) << image.props.error_text;
}

TEST(CliUsage, VersionHelpAndUsageErrors) {
  Result version = Cli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.output.find("velmarin-cli "), std::string::npos);
  EXPECT_EQ(Cli("--help").status, 0);
  EXPECT_EQ(Cli("resize --help").status, 0);
  // Usage errors exit with 2: no command, an unknown command, a missing output path, a percent
  // that is not a number, and --jobs at 257 or -1.
  EXPECT_EQ(Cli("").status, 2);
  EXPECT_EQ(Cli("frobnicate").status, 2);
  EXPECT_EQ(Cli("resize onlyone").status, 2);
  EXPECT_EQ(Cli("resize a b --percent half").status, 2);
  EXPECT_EQ(Cli("resize a b --jobs 257").status, 2);
  EXPECT_EQ(Cli("resize a b --jobs -1").status, 2);
}

TEST(CliResize, ValidationMessagesExitWithTwo) {
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "in");
  const std::string in = Quote(dir.path() / "in");
  struct Case {
    std::string arguments;
    const char* message;
  };
  // "in/" and "in/." name the same folder as "in", so the comparison must see through a trailing
  // slash and dot. 4294967346 is 2^32 + 50: wrapped to 32 bits it would read as a valid 50, so it
  // must be rejected with a message naming --percent.
  const Case cases[] = {
      {in + " " + Quote(dir.path() / "out") + " --percent 100", "Resizing by 100% does nothing."},
      {in + " " + Quote(dir.path() / "out") + " --percent 0", "Some fields are empty."},
      {in + " " + Quote(dir.path() / "in/"), "InputDirectory and OutpuDirectory cannot be the same."},
      {in + " " + Quote(dir.path() / "out") + " --thumbs " + Quote(dir.path() / "in" / "."),
       "InputDirectory and ThumbDirectory cannot be the same."},
      {Quote(dir.path() / "missing") + " " + Quote(dir.path() / "out"), "input folder not found"},
      {Quote(dir.path() / "file") + " " + Quote(dir.path() / "out"), "input folder not found"},
      {in + " " + Quote(dir.path() / "out") + " --percent -5", "Percent must be from 1 to 1000."},
      {in + " " + Quote(dir.path() / "out") + " --percent 1001", "Percent must be from 1 to 1000."},
      {in + " " + Quote(dir.path() / "out") + " --percent 4294967346", "--percent"},  // 2^32 + 50
      {in + " " + Quote(dir.path() / "out") + " --quality 0", "JPEG quality must be from 1 to 100."},
      {in + " " + Quote(dir.path() / "out") + " --quality 101", "JPEG quality must be from 1 to 100."},
      {in + " " + Quote(dir.path() / "out") + " --thumbs " + Quote(dir.path() / "th") + " --thumb-size 0",
       "Thumbnail size must be from 1 to 1024."},
      {in + " " + Quote(dir.path() / "out") + " --thumbs " + Quote(dir.path() / "th") + " --thumb-size 1025",
       "Thumbnail size must be from 1 to 1024."},
      {in + " " + Quote(dir.path() / "out") + " --jobs 257", "--jobs"},
  };
  // This creates a regular file where the cases expect a folder. It only has to exist before the
  // loop runs the program.
  std::ofstream(dir.path() / "file") << "not a folder";
  for (const Case& c : cases) {
    const Result r = Cli("resize " + c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // No output or thumbnail folder exists after any case, so validation finishes before anything is
  // created.
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  EXPECT_FALSE(fs::exists(dir.path() / "th"));
}

TEST(CliResize, SummaryLineAndOneLinePerFailedPhoto) {
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directory(in);
  // At 50% the 200 x 100 picture gives a 100-wide copy. A thumbnail size of 64 bounds the longer
  // side, so the thumbnail is 64 x 32.
  WriteColour(in / "a.bmp", FORMAT_BMP, 200, 100);
  WriteColour(in / "b.png", FORMAT_PNG);
  // A file that is not a photo is not counted: the summary says 2 photos found.
  std::ofstream(in / "readme.txt") << "not a photo";

  // Not on a terminal: no progress bar, nothing on stderr.
  const std::string args = "resize " + Quote(in) + " " + Quote(dir.path() / "out") + " --thumbs " +
                           Quote(dir.path() / "th") + " --percent 50 --thumb-size 64";
  Result ok = Cli(args, false);
  EXPECT_EQ(ok.status, 0);
  // The summary is the whole of stdout when every photo succeeds.
  EXPECT_EQ(ok.output, "2 photos found, 2 copies written, 2 thumbnails written, 0 failed\n");
  Result quiet = Cli(args + " 2>&1 >/dev/null", false);
  EXPECT_EQ(quiet.output, "");
  CRasterImage copy;
  ASSERT_TRUE(copy.LoadFile((dir.path() / "out" / "a.bmp").c_str(), FORMAT_BMP));
  EXPECT_EQ(copy.GetWidth(), 100);
  ASSERT_TRUE(copy.LoadFile((dir.path() / "th" / "a.bmp").c_str(), FORMAT_BMP));
  EXPECT_EQ(copy.GetWidth(), 64);
  EXPECT_EQ(copy.GetHeight(), 32);

  // The broken file counts as found and as failed, which turns the exit status to 1.
  std::ofstream(in / "broken.jpg") << "no JPEG here";
  Result some = Cli(args, false);
  EXPECT_EQ(some.status, 1);
  const std::string summary = "3 photos found, 2 copies written, 2 thumbnails written, 1 failed\n";
  ASSERT_EQ(some.output.substr(0, summary.size()), summary) << some.output;
  const std::string failure = some.output.substr(summary.size());
  const std::string prefix = "failed: " + (in / "broken.jpg").string() + ": cannot read: ";
  EXPECT_EQ(failure.substr(0, prefix.size()), prefix) << failure;
  EXPECT_GT(failure.size(), prefix.size() + 1);
  EXPECT_EQ(std::count(failure.begin(), failure.end(), '\n'), 1) << failure;
}

// Notes say where a target went or why it is missing without counting as failures: a
// hidden photo has no thumbnail, and a thumbnail whose name was taken gets another.
TEST(CliResize, NotesFollowTheSummaryAndLeaveTheStatusAlone) {
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directory(in);
  WriteColour(in / "a.bmp", FORMAT_BMP);
  // a.bmp and a.png both want the same thumbnail name, so one of them gets another name and a
  // note.
  WriteColour(in / "a.png", FORMAT_PNG);
  WriteColour(in / ".hidden.bmp", FORMAT_BMP);
  const Result r = Cli("resize " + Quote(in) + " " + Quote(dir.path() / "out") + " --thumbs " +
                           Quote(dir.path() / "th"),
                       false);
  EXPECT_EQ(r.status, 0) << r.output;
  // The hidden photo gets a copy but no thumbnail: 3 copies, 2 thumbnails, no failures.
  const std::string summary = "3 photos found, 3 copies written, 2 thumbnails written, 0 failed\n";
  ASSERT_EQ(r.output.substr(0, summary.size()), summary) << r.output;
  const std::string notes = r.output.substr(summary.size());
  EXPECT_NE(notes.find("note: " + (in / ".hidden.bmp").string() + ": hidden photo: no thumbnail\n"),
            std::string::npos)
      << notes;
  EXPECT_NE(notes.find("note: " + (in / "a.png").string() + ": "), std::string::npos) << notes;
  // Exactly two notes are expected: one for the hidden photo and one for the renamed thumbnail.
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 2) << notes;
}

// SIGINT and SIGTERM stop a running batch through the job's stop request: the summary
// of what was done is printed, every copy written is whole, no temporary file is left,
// and the exit status is 128 + the signal's number.
TEST(CliResize, StopSignalEndsTheBatchWithASummary) {
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directory(in);
  constexpr int kPhotos = 40;
  for (int i = 0; i < kPhotos; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%02d.bmp", i);
    // Forty 1200 x 900 pictures make the batch long enough to be stopped part way.
    WriteColour(in / name, FORMAT_BMP, 1200, 900);
  }
  // Each pair gives the expected exit status, 128 plus the signal's number: 130 for SIGINT and 143
  // for SIGTERM.
  for (const auto& [signal_number, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    const fs::path out = dir.path() / ("out" + std::to_string(signal_number));
    const fs::path log = dir.path() / "stdout.txt";
    // The child runs the program through execl, without a shell, so the signal reaches the program
    // itself. _exit with 99 or 98 marks a failed freopen or exec without running the parent's exit
    // handlers in the child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!std::freopen(log.c_str(), "w", stdout)) _exit(99);
      // One job writes one picture at a time, so the count of copies stays below 40 when the stop
      // arrives.
      execl(kCli.c_str(), kCli.c_str(), "resize", in.c_str(), out.c_str(), "--jobs", "1", "--percent", "50",
            static_cast<char*>(nullptr));
      _exit(98);
    }
    // Signal once the first copy is there, so the batch is well under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The wait is bounded at 60 s. If no copy appears, the signal is still sent and the checks
    // below fail.
    while (!fs::exists(out / "p00.bmp") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(kill(pid, signal_number), 0);
    int wait_status = 0;
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    // The program must exit through its own handling of the signal, not be killed by it.
    ASSERT_TRUE(WIFEXITED(wait_status)) << "ended by signal " << WTERMSIG(wait_status);
    EXPECT_EQ(WEXITSTATUS(wait_status), status);

    std::ifstream summary_file(log);
    std::string summary;
    std::getline(summary_file, summary);
    // A count of one names one thing: "1 copy written". (Read without std::regex, whose
    // inlined code GCC 12 warns about under the sanitizers.)
    int found = -1, copies = -1, thumbnails = -1, failed = -1, end = 0;
    char photo_word[16] = {}, copy_word[16] = {}, thumb_word[16] = {};
    // %15s fits the 16-byte arrays. %n records how many characters were used and is not counted in
    // the 7 matches.
    ASSERT_EQ(std::sscanf(summary.c_str(), "%d %15s found, %d %15s written, %d %15s written, %d failed%n", &found,
                          photo_word, &copies, copy_word, &thumbnails, thumb_word, &failed, &end),
              7)
        << summary;
    // The match must use the whole line, so nothing may follow "failed".
    EXPECT_EQ(static_cast<size_t>(end), summary.size()) << summary;
    EXPECT_STREQ(photo_word, found == 1 ? "photo" : "photos");
    EXPECT_STREQ(copy_word, copies == 1 ? "copy" : "copies");
    EXPECT_STREQ(thumb_word, thumbnails == 1 ? "thumbnail" : "thumbnails");
    EXPECT_EQ(found, kPhotos);
    EXPECT_EQ(failed, 0);
    EXPECT_GE(copies, 1);
    // Fewer copies than photos shows that the stop took effect.
    EXPECT_LT(copies, kPhotos);
    int written = 0;
    // Every file left must be a whole BMP, 600 wide (1200 at 50%), with no ".tmp" in its name, and
    // the number of files must match the summary's count.
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      CRasterImage copy;
      EXPECT_TRUE(copy.LoadFile(entry.path().c_str(), FORMAT_BMP)) << name;
      EXPECT_EQ(copy.GetWidth(), 600) << name;
      ++written;
    }
    EXPECT_EQ(written, copies);
  }
}

TEST(CliConvert, EveryWritableFormatRoundTripsThroughInfo) {
  testsupport::TempDir dir;
  const fs::path source = dir.path() / "grey.bmp";
  // The source is grey 8-bit so that every writer, including GIF, accepts it. info must report
  // each copy's format by its extension and as 32 x 24.
  WriteGrey(source, FORMAT_BMP);
  for (const char* ext : {"bmp", "gif", "jpg", "png", "ico", "tif", "tga"}) {
    const fs::path target = dir.path() / (std::string("copy.") + ext);
    const Result convert = Cli("convert " + Quote(source) + " " + Quote(target));
    EXPECT_EQ(convert.status, 0) << ext << ": " << convert.output;
    const Result info = Cli("info " + Quote(target));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find(std::string(": ") + ext + ", 32 x 24, "), std::string::npos) << info.output;
  }
}

TEST(CliConvert, FormatOptionsScaleAndErrors) {
  testsupport::TempDir dir;
  const fs::path source = dir.path() / "photo.png";
  WriteColour(source, FORMAT_PNG, 101, 51);
  const fs::path odd = dir.path() / "picture.data";
  // --format picks the written format whatever the name; the input's first bytes tell its own.
  EXPECT_EQ(Cli("convert " + Quote(source) + " " + Quote(odd) + " --format jpg --quality 40 --scale 50").status, 0);
  const Result info = Cli("info " + Quote(odd));
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.output.find(": jpg, 50 x 25, 24 bits"), std::string::npos) << info.output;

  // A target extension missing from the writable list above (pcx), or an unknown one, is a usage
  // error with status 2. An unreadable input is a run failure with status 1 and leaves no file.
  EXPECT_EQ(Cli("convert " + Quote(source) + " " + Quote(dir.path() / "x.pcx")).status, 2);
  EXPECT_EQ(Cli("convert " + Quote(source) + " " + Quote(dir.path() / "x.unknown")).status, 2);
  EXPECT_EQ(Cli("convert " + Quote(dir.path() / "missing.png") + " " + Quote(dir.path() / "x.bmp")).status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "x.bmp"));
}

// A camera's JPEG that records its orientation instead of turning its pixels comes out
// of convert as the batch writes it: upright, scaled and turned alike, pixel for pixel.
TEST(CliConvert, TurnedJpegComesOutUprightLikeTheBatchCopy) {
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  fs::create_directory(in);
  CRasterImage stored;
  // Four distinct quadrants make any turn or flip show up in the pixels.
  fixtures::FillQuadrants(stored, 80, 40);
  const uint16_t orientations[] = {1, 3, 6, 8};
  for (uint16_t o : orientations) {
    testsupport::WriteFileBytes(in / ("o" + std::to_string(o) + ".jpg"), fixtures::JpegWithOrientation(stored, o));
  }
  ASSERT_EQ(Cli("resize " + Quote(in) + " " + Quote(dir.path() / "batch") + " --percent 50").status, 0);
  for (uint16_t o : orientations) {
    const std::string name = "o" + std::to_string(o) + ".jpg";
    const fs::path converted = dir.path() / name;
    ASSERT_EQ(Cli("convert " + Quote(in / name) + " " + Quote(converted) + " --scale 50 --quality 100").status, 0);
    CRasterImage ours, batch;
    ASSERT_TRUE(ours.LoadFile(converted.c_str(), FORMAT_JPG));
    ASSERT_TRUE(batch.LoadFile((dir.path() / "batch" / name).c_str(), FORMAT_JPG));
    // Orientations 6 and 8 swap the sides, so 80 x 40 at 50% becomes 20 x 40. Orientations 1 and 3
    // keep 40 x 20.
    const bool sideways = o >= 5;
    EXPECT_EQ(ours.GetWidth(), sideways ? 20 : 40) << name;
    EXPECT_EQ(ours.GetHeight(), sideways ? 40 : 20) << name;
    ASSERT_EQ(ours.GetWidth(), batch.GetWidth());
    ASSERT_EQ(ours.GetHeight(), batch.GetHeight());
    for (int32_t y = 0; y < ours.GetHeight(); ++y) {
      // Compares each 24-bit row byte for byte, width * 3 bytes.
      ASSERT_EQ(0, std::memcmp(ours.RowPtr(y), batch.RowPtr(y), static_cast<size_t>(ours.GetWidth()) * 3))
          << name << " row " << y;
    }
  }
  // Without scaling too: the stored 80 x 40 of orientation 6 stands 40 x 80.
  const Result info = Cli("convert " + Quote(in / "o6.jpg") + " " + Quote(dir.path() / "o6.png") + " && " + kCli +
                          " info " + Quote(dir.path() / "o6.png"));
  EXPECT_NE(info.output.find(": png, 40 x 80, "), std::string::npos) << info.output;
}

TEST(CliInfo, ReportsEachFileAndFailsWhenOneCannotBeRead) {
  testsupport::TempDir dir;
  const fs::path good = dir.path() / "g.png";
  WriteGrey(good, FORMAT_PNG, 16, 8);
  const fs::path bad = dir.path() / "bad.png";
  std::ofstream(bad) << "garbage";
  const Result r = Cli("info " + Quote(good) + " " + Quote(bad), false);
  // One unreadable file makes the status 1, but the readable file is still described in full.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("g.png: png, 16 x 8, 8 bits, palette 256, frames 1, 72 x 72 dpi, alpha no\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("bad.png: error: "), std::string::npos) << r.output;
  EXPECT_EQ(Cli("info " + Quote(good), false).status, 0);
}

// convert scales with the filter asked for: area (the default) and nearest (--fast) as
// the batch's described methods, a convolution filter as its own.
TEST(CliConvert, ScalesWithTheFilterAskedFor) {
  testsupport::TempDir dir;
  const fs::path source = dir.path() / "photo.png";
  WriteColour(source, FORMAT_PNG, 120, 90);
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {{"default", ""},        {"area", "--filter area"},         {"fast", "--fast"},
                        {"nearest", "--filter nearest"}, {"lanczos3", "--filter lanczos3"}};
  std::map<std::string, std::vector<uint8_t>> bytes;
  for (const Case& c : cases) {
    const fs::path out = dir.path() / (std::string(c.name) + ".png");
    // 120 x 90 at 33%. Comparing the PNG files' bytes stands in for comparing their pixels.
    ASSERT_EQ(Cli("convert " + Quote(source) + " " + Quote(out) + " --scale 33 " + c.options).status, 0) << c.name;
    bytes[c.name] = testsupport::ReadFileBytes(out);
  }
  // The default equals area and --fast equals nearest, while lanczos3 differs from both.
  EXPECT_EQ(bytes["default"], bytes["area"]);
  EXPECT_EQ(bytes["fast"], bytes["nearest"]);
  EXPECT_NE(bytes["lanczos3"], bytes["area"]);
  EXPECT_NE(bytes["lanczos3"], bytes["nearest"]);
}

// A photo whose data breaks off gives no copy and no description: whatever the codec
// made of the missing part is no picture of the photo. Names reach the terminal escaped.
TEST(CliConvert, DamagedPhotosGiveNoCopyAndNamesAreEscaped) {
  testsupport::TempDir dir;
  const fs::path whole = dir.path() / "whole.jpg";
  WriteColour(whole, FORMAT_JPG, 200, 150);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(whole);
  // Keeping only two thirds of the bytes cuts the JPEG data off part way.
  bytes.resize(bytes.size() * 2 / 3);
  // The name holds a raw escape byte. The program must print it as "\e" and never write the byte
  // itself.
  const fs::path cut = dir.path() / "cut\x1b[31m.jpg";
  ASSERT_TRUE(testsupport::WriteFileBytes(cut, bytes));
  const Result convert = Cli("convert " + Quote(cut) + " " + Quote(dir.path() / "copy.jpg"));
  EXPECT_EQ(convert.status, 1);
  EXPECT_NE(convert.output.find("cut\\e[31m.jpg: photo is damaged: premature end of data"), std::string::npos)
      << convert.output;
  EXPECT_EQ(convert.output.find('\x1b'), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "copy.jpg"));
  const Result info = Cli("info " + Quote(cut), false);
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.output.find(": error: photo is damaged"), std::string::npos) << info.output;
}

std::string Exiftool(const std::string& args, const fs::path& file) {
  std::string out;
  // stderr and the exit status are ignored, so a failing run shows up as empty text.
  testsupport::RunCommand("exiftool " + args + " " + Quote(file) + " 2>/dev/null", &out);
  return out;
}

TEST(CliConvert, PhotoInformationTravelsUnlessStrippedAndTurnedPhotosStandUpright) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  VELMARIN_REQUIRE_TESTDATA(portraits, "exif-orientation");
  // Without exiftool nothing here can be checked, so the test is skipped.
  if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  testsupport::TempDir dir;
  const fs::path source = photos / "Kodak_PIXPRO_S-1.jpg";
  // The PNG copy must keep the camera make, the date and the XMP toolkit, and the stripped JPEG
  // must keep none of them. Both must keep the source's ICC profile unchanged.
  for (const auto& [target, strip] : {std::pair{"copy.png", false}, std::pair{"copy.jpg", true}}) {
    SCOPED_TRACE(std::string(target) + (strip ? " --strip" : ""));
    const fs::path out = dir.path() / target;
    ASSERT_EQ(Cli("convert --scale 10 " + std::string(strip ? "--strip " : "") + Quote(source) + " " + Quote(out)).status, 0);
    EXPECT_EQ(Exiftool("-s3 -Make -DateTimeOriginal -XMPToolkit", out),
              strip ? "" : "JK Imaging, Ltd.\n2014:09:04 14:04:22\nXMP Core 5.4.0\n");
    EXPECT_EQ(Exiftool("-b -icc_profile", out), Exiftool("-b -icc_profile", source));
  }
  const fs::path turned = dir.path() / "turned.jpg";
  ASSERT_EQ(Cli("convert " + Quote(portraits / "Portrait_6.jpg") + " " + Quote(turned)).status, 0);
  // -n prints numbers. The copy must record orientation 1 and stand 1200 x 1800, so its pixels
  // were turned rather than left tagged.
  EXPECT_EQ(Exiftool("-s3 -n -Orientation -ImageWidth -ImageHeight", turned), "1\n1200\n1800\n");
}

// exiftool's warnings about a file, one a line, but those about GPS tags a TIFF's GPS
// directory should hold and the camera never wrote (the copy keeps what it was given).
std::string TiffWarnings(const fs::path& file) {
  std::istringstream lines(Exiftool("-validate -warning -a -s", file));
  std::string line, kept;
  while (std::getline(lines, line)) {
    // rfind with position 0 is a starts-with test.
    if (line.rfind("Warning", 0) == 0 && line.find("Missing required TIFF GPS tag") == std::string::npos) {
      kept += line + "\n";
    }
  }
  return kept;
}

TEST(CliConvert, TiffCopiesCarryDateCameraAndPlaceBothWaysUnlessStripped) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  testsupport::TempDir dir;
  const std::string tags = "-s -DateTimeOriginal -Make -Model -GPSPosition";
  int with_place = 0;
  for (const char* name : {"Samsung_SM-G935L_Galaxy_S7_Edge.jpg", "Nikon_D3100.jpg", "Canon_EOS_1000D.jpg"}) {
    const fs::path source = photos / name;
    SCOPED_TRACE(source.string());
    const std::string expected = Exiftool(tags, source);
    with_place += expected.find("GPSPosition") != std::string::npos;
    const fs::path tiff = dir.path() / "copy.tif", stripped = dir.path() / "stripped.tif";
    ASSERT_EQ(Cli("convert --scale 10 " + Quote(source) + " " + Quote(tiff)).status, 0);
    EXPECT_EQ(Exiftool(tags, tiff), expected);
    for (const char* back : {"back.jpg", "back.png"}) {
      // Converting the TIFF back to JPEG and to PNG must carry the same tags onward.
      ASSERT_EQ(Cli("convert " + Quote(tiff) + " " + Quote(dir.path() / back)).status, 0);
      EXPECT_EQ(Exiftool(tags, dir.path() / back), expected) << back;
    }
    ASSERT_EQ(Cli("convert --strip --scale 10 " + Quote(source) + " " + Quote(stripped)).status, 0);
    // A stripped TIFF must hold no EXIF or GPS directory and none of the camera, author or date
    // tags.
    EXPECT_EQ(Exiftool("-s -ExifIFD:all -GPS:all -Make -Model -Artist -DateTime", stripped), "");
    // The EXIF and GPS directories add no complaint to those of the bare page.
    EXPECT_EQ(TiffWarnings(tiff), TiffWarnings(stripped));
    // identify is optional. When it is installed, it must also be able to read the date from the
    // TIFF copy.
    if (testsupport::HaveProgram("identify")) {
      std::string verbose;
      EXPECT_EQ(testsupport::RunCommand("identify -verbose " + Quote(tiff) + " 2>&1", &verbose), 0);
      EXPECT_NE(verbose.find("exif:DateTimeOriginal"), std::string::npos);
    }
  }
  EXPECT_GE(with_place, 1);
}

}  // namespace
