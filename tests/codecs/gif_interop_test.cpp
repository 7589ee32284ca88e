// GIFs we write, opened by independent readers (Pillow and ImageMagick): every pixel
// must show exactly the colour of its palette entry, for 1-, 4- and 8-bit pictures,
// including one large enough to fill the compressor's code table many times.
#include <gtest/gtest.h>

#include <string>

#include "gif_test_support.h"
#include "peer_decode.h"
#include "test_support.h"

using peer_decode::RgbaPicture;

namespace {

// One picture to write: its size and the bits per palette index that MakeIndexed receives.
struct Case {
  int width, height, bits;
};
// No two cases share both bits and width, so the file names WriteCase builds never collide in one
// TempDir.
const Case kCases[] = {{61, 17, 1}, {1, 1, 1}, {45, 33, 4}, {7, 300, 4}, {320, 240, 8}, {3, 2, 8}};

// A failed save is only recorded with EXPECT. The path is returned anyway, and the peer decode of
// it then fails.
std::string WriteCase(const testsupport::TempDir& dir, const Case& c, CRasterImage* image) {
  // The seed depends on width and bits, so each case gets its own noise. For 61 x 17 at 1 bit it
  // is 61 * 31 + 1 = 1892.
  giftest::MakeIndexed(image, c.width, c.height, c.bits, static_cast<unsigned>(c.width * 31 + c.bits));
  const std::string path = dir.str("case-" + std::to_string(c.bits) + "-" + std::to_string(c.width) + ".gif");
  EXPECT_TRUE(image->SaveFile(path.c_str(), FORMAT_GIF));
  return path;
}

}  // namespace

TEST(GifInterop, PillowSeesExactlyOurPaletteColours) {
  if (peer_decode::PythonWithPillow().empty()) GTEST_SKIP() << "no Python with Pillow";
  testsupport::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + "x" + std::to_string(c.height));
    CRasterImage image;
    const std::string path = WriteCase(dir, c, &image);
    RgbaPicture peer;
    // ASSERT returns from the whole test, so a decode failure skips the remaining cases.
    ASSERT_TRUE(peer_decode::PillowDecode(path, &peer));
    // Pillow must report a palette picture, not one it converted to RGB.
    EXPECT_EQ(peer.mode, "P");
    EXPECT_EQ(peer_decode::Difference(peer_decode::FromImage(image), peer, true), "");
  }
}

TEST(GifInterop, ImageMagickSeesExactlyOurPaletteColours) {
  if (!testsupport::HaveProgram("convert")) GTEST_SKIP() << "no ImageMagick";
  testsupport::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + "x" + std::to_string(c.height));
    CRasterImage image;
    const std::string path = WriteCase(dir, c, &image);
    RgbaPicture peer;
    ASSERT_TRUE(peer_decode::MagickDecode(path, "gif", &peer));
    EXPECT_EQ(peer_decode::Difference(peer_decode::FromImage(image), peer, true), "");
  }
}

TEST(GifInterop, PillowSeesOurTransparentIndexAsTransparent) {
  if (peer_decode::PythonWithPillow().empty()) GTEST_SKIP() << "no Python with Pillow";
  testsupport::TempDir dir;
  CRasterImage image;
  giftest::MakeIndexed(&image, 40, 30, 8, 5);
  image.props.transparent_index = 3;
  const std::string path = dir.str("transparent.gif");
  ASSERT_TRUE(image.SaveFile(path.c_str(), FORMAT_GIF));
  RgbaPicture peer;
  ASSERT_TRUE(peer_decode::PillowDecode(path, &peer));
  RgbaPicture ours = peer_decode::FromImage(image);
  int hidden = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // IndexFromTop flips the row to match the top-down order used to index ours.rgba here.
      const bool transparent = giftest::IndexFromTop(image, x, y) == 3;
      hidden += transparent;
      // The fourth byte of each pixel is set to 0 for index 3 and 255 elsewhere.
      ours.rgba[(static_cast<size_t>(y) * 40 + x) * 4 + 3] = transparent ? 0 : 255;
    }
  }
  // If no pixel had index 3, the comparison would not exercise transparency at all.
  ASSERT_GT(hidden, 0);
  EXPECT_EQ(peer_decode::Difference(ours, peer, true, 0xFF, true), "");
}
