// velmarin-cli on GIF files: `info` reports every frame a file holds, `convert
// --frame` delivers the chosen one, and a picture deeper than 8 bits is refused with
// the writer's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codecs/gif_test_support.h"
#include "test_support.h"

using namespace giftest;

namespace {

const std::string kCli = std::string(VELMARIN_BINARY_DIR) + "/src/cli/velmarin-cli";

int Cli(const std::string& arguments, std::string* output) {
  return testsupport::RunCommand(kCli + " " + arguments + " 2>&1", output);
}

// Three 3x2 frames, each filled with its own index (1, 2, 3) over a 4-colour table.
Bytes ThreeFrames() {
  Bytes b = Header(3, 2, 0x81, DistinctTable(4));
  for (int f = 1; f <= 3; ++f) Append(b, ImageBlock(0, 0, 3, 2, 0, 2, LiteralCodes(2, std::vector<int>(6, f))));
  b.push_back(0x3B);
  return b;
}

}  // namespace

TEST(GifCli, InfoCountsFramesAndConvertPicksOne) {
  if (!testsupport::HaveProgram(kCli)) GTEST_SKIP() << "velmarin-cli not built";
  testsupport::TempDir dir;
  const std::string gif = dir.str("three.gif");
  ASSERT_TRUE(testsupport::WriteFileBytes(gif, ThreeFrames()));

  std::string out;
  EXPECT_EQ(Cli("info '" + gif + "'", &out), 0);
  EXPECT_NE(out.find("gif, 3 x 2, 4 bits, palette 16, frames 3"), std::string::npos) << out;

  const std::string bmp = dir.str("second.bmp");
  EXPECT_EQ(Cli("convert --frame 1 '" + gif + "' '" + bmp + "'", &out), 0) << out;
  CRasterImage second;
  ASSERT_TRUE(second.LoadFile(bmp.c_str(), FORMAT_BMP));
  EXPECT_EQ(second.PixelIndexAt(2, 1), 2);
  const RGBQUAD q = second.PaletteQuad(2);
  EXPECT_EQ(q.rgbRed, 6);
  EXPECT_EQ(q.rgbGreen, 253);
}

TEST(GifCli, ConvertRefusesTrueColourForGif) {
  if (!testsupport::HaveProgram(kCli)) GTEST_SKIP() << "velmarin-cli not built";
  testsupport::TempDir dir;
  CRasterImage colour;
  ASSERT_NE(colour.Allocate(4, 4, 24, FORMAT_BMP), nullptr);
  for (int y = 0; y < 4; ++y) std::fill(colour.RowPtr(y), colour.RowPtr(y) + 12, static_cast<uint8_t>(y * 40));
  const std::string bmp = dir.str("colour.bmp");
  ASSERT_TRUE(colour.SaveFile(bmp.c_str(), FORMAT_BMP));
  std::string out;
  EXPECT_NE(Cli("convert '" + bmp + "' '" + dir.str("colour.gif") + "'", &out), 0);
  EXPECT_NE(out.find("GIF Images must be 8 bit or less"), std::string::npos) << out;
}
