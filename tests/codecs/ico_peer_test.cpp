// The icon codec against files and readers we did not write: every entry of the
// public icon samples compared with Pillow's picture of it, and icons we write opened
// by Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image/raster_image.h"
#include "peer_decode.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using peer_decode::Difference;
using peer_decode::FromImage;
using peer_decode::RgbaPicture;

TEST(IcoConformance, EveryEntryOfTheSamplesMatchesPillow) {
  VELMARIN_REQUIRE_TESTDATA(dir, "ico");
  if (peer_decode::PythonWithPillow().empty()) GTEST_SKIP() << "no python3 with Pillow (python3-pil)";
  struct Sample {
    const char* name;
    int entries;
  };
  // 1-bit, 8-bit, 24-bit (256 x 256), 32-bit and PNG-compressed entries; a 1-bit
  // entry whose directory says 0 colours and one whose directory says twice the height.
  const Sample samples[] = {
      {"black_and_white.ico", 1}, {"hopper.ico", 1},  {"hopper_256x256.ico", 1}, {"hopper_draw.ico", 1},
      {"hopper_mask.ico", 1},     {"hopper_unexpected.ico", 1}, {"pillow.ico", 5}, {"python.ico", 3},
  };
  for (const Sample& s : samples) {
    for (int entry = 0; entry < s.entries; ++entry) {
      SCOPED_TRACE(std::string(s.name) + " entry " + std::to_string(entry));
      RgbaPicture expected;
      ASSERT_TRUE(peer_decode::PillowDecode(dir / s.name, &expected, entry));
      CRasterImage image;
      image.props.frame_index = entry;
      ASSERT_TRUE(image.LoadFile((dir / s.name).c_str(), FORMAT_ICO));
      EXPECT_EQ(image.props.frame_count, s.entries);
      EXPECT_EQ(Difference(FromImage(image), expected, true), "");
    }
  }
}

TEST(IcoConformance, CursorsAndBrokenSamplesFailCleanly) {
  VELMARIN_REQUIRE_TESTDATA(dir, "ico");
  // Cursors are another file type; the bomb's bitmap header claims 65535 x 32767
  // pixels that the file does not hold.
  const std::pair<const char*, const char*> cases[] = {
      {"deerstalker.cur", "Not an icon file"},
      {"mask_1.cur", "Not an icon file"},
      {"mask_L.cur", "Not an icon file"},
      {"no_cursors.cur", "Not an icon file"},
      {"decompression_bomb.ico", "image too large (65535 x 32767)"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    CRasterImage image;
    EXPECT_FALSE(image.LoadFile((dir / name).c_str(), FORMAT_ICO));
    EXPECT_STREQ(image.props.error_text, message);
  }
}

TEST(IcoConformance, IconsWeWriteOpenInPeersWithOurPixelsAndMask) {
  const bool have_pillow = !peer_decode::PythonWithPillow().empty();
  const bool have_magick = testsupport::HaveProgram("convert");
  if (!have_pillow && !have_magick) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
  testsupport::TempDir dir;
  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    // 13 x 7: row padding in both the colour rows and the mask.
    CRasterImage image;
    const int w = 13, h = 7;
    ASSERT_NE(image.Allocate(w, h, bits, FORMAT_BMP), nullptr);
    for (uint32_t k = 0; k < image.header.biClrUsed; ++k) {
      image.SetPaletteEntry(static_cast<int32_t>(k), static_cast<uint8_t>(k * 37), static_cast<uint8_t>(k * 11 + 3),
                            static_cast<uint8_t>(255 - k), 0);
    }
    image.CreateAlphaPlane();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        image.PutPixelIndex(x, y, static_cast<uint8_t>((x * 5 + y * 3) % (1 << bits)));
        image.SetAlphaAt(x, y, (x + y) % 4 == 0 ? 0 : 255);
      }
    }
    const std::string path = dir.str("out" + std::to_string(bits) + ".ico");
    ASSERT_TRUE(image.SaveFile(path.c_str(), FORMAT_ICO)) << image.props.error_text;
    const RgbaPicture ours = FromImage(image);
    if (have_pillow) {
      RgbaPicture peer;
      ASSERT_TRUE(peer_decode::PillowDecode(path, &peer, 0));
      EXPECT_EQ(Difference(ours, peer, true), "") << "Pillow";
    }
    if (have_magick) {
      RgbaPicture peer;
      ASSERT_TRUE(peer_decode::MagickDecode(path, "ico", &peer));
      EXPECT_EQ(Difference(ours, peer, true), "") << "ImageMagick";
    }
  }
}

}  // namespace
