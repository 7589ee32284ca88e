// `velmarin-cli resize --copy-unchanged`: the photos that already fit are copied as
// they are, the JSON report saying "copied"; the option needs --no-enlarge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "job/picture_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kCli = std::string(VELMARIN_BINARY_DIR) + "/src/cli/velmarin-cli";

int Resize(const testsupport::TempDir& dir, const std::string& arguments, std::string* output) {
  return testsupport::RunCommand("cd '" + dir.str() + "' && " + kCli + " resize " + arguments + " 2>&1", output);
}

struct CliCase {
  const char* options;
  const char* copy;  // the copy's name in out/
  const char* status;
};

TEST(CliCopyUnchanged, CopiedWhenItFitsAndReportedSo) {
  CRasterImage image;
  fixtures::FillQuadrants(image, 40, 30);
  const std::vector<uint8_t> photo = fixtures::JpegWithOrientation(image, 1);
  // The 40 x 30 photo fits a long edge of 100, so it is copied only when nothing else asks for a
  // rewrite: a long edge of 20 shrinks it, and a PNG format, stripping or location stripping each
  // change the file, so those report "written", as does leaving out --copy-unchanged.
  const std::vector<CliCase> cases = {
      {"--long-edge 100 --no-enlarge --copy-unchanged", "a.jpg", "copied"},
      {"--long-edge 100 --no-enlarge --copy-unchanged --thumbs thumbs", "a.jpg", "copied"},
      {"--long-edge 20 --no-enlarge --copy-unchanged", "a.jpg", "written"},
      {"--long-edge 100 --no-enlarge --copy-unchanged --format png", "a.png", "written"},
      {"--long-edge 100 --no-enlarge --copy-unchanged --strip", "a.jpg", "written"},
      {"--long-edge 100 --no-enlarge --copy-unchanged --strip-location", "a.jpg", "written"},
      {"--long-edge 100 --no-enlarge", "a.jpg", "written"},
  };
  // Each case gets a fresh temporary folder, so an out/ or report left by one case cannot satisfy
  // the next.
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.options);
    testsupport::TempDir dir;
    fs::create_directory(dir.path() / "in");
    ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "in" / "a.jpg", photo));
    std::string output;
    // Resize runs inside the temporary folder, so the relative in, out and report.json land there;
    // its output holds standard error too.
    ASSERT_EQ(Resize(dir, std::string("in out --json report.json ") + c.options, &output), 0) << output;
    const bool copied = std::string(c.status) == "copied";
    // Only a copied photo is byte-for-byte the source; a written copy is encoded again and
    // differs.
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "out" / c.copy) == photo, copied);
    const nlohmann::json report = nlohmann::json::parse(std::ifstream(dir.path() / "report.json"));
    EXPECT_EQ(report["photos"][0]["status"], c.status);
    // The copies total is 1 whether the photo was copied or written.
    EXPECT_EQ(report["totals"]["copies"], 1);
    // The summary and totals read as they always have, and with --copy-unchanged count
    // those copies; no note repeats it for each photo.
    const bool asked = std::string(c.options).find("--copy-unchanged") != std::string::npos;
    // The "copied" total appears only when --copy-unchanged was given, even when it counts 0.
    EXPECT_EQ(report["totals"].contains("copied"), asked);
    if (asked) {
      EXPECT_EQ(report["totals"]["copied"], copied ? 1 : 0);
    }
    EXPECT_NE(output.find("1 photo found, 1 copy written"), std::string::npos) << output;
    // For example, the summary gains ", 1 copied unchanged" for a copy and ", 0 copied unchanged"
    // for a rewrite, and neither without the option.
    EXPECT_EQ(output.find(std::string(", ") + (copied ? "1" : "0") + " copied unchanged") != std::string::npos, asked)
        << output;
    EXPECT_EQ(output.find("note:"), std::string::npos) << output;
  }
}

TEST(CliCopyUnchanged, NeedsNoEnlarge) {
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "in");
  std::string output;
  // The option is refused with status 2 before any work, so out/ is never made.
  EXPECT_EQ(Resize(dir, "in out --long-edge 100 --copy-unchanged", &output), 2);
  EXPECT_NE(output.find("--copy-unchanged needs --no-enlarge."), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

}  // namespace
