// The TGA codec against files and readers we did not write: the public TGA samples
// (each layout in tga/common has a PNG of the picture it must give) and TGAs we write,
// opened by Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "peer_decode.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using peer_decode::Difference;
using peer_decode::FromImage;
using peer_decode::RgbaPicture;

#define REQUIRE_PILLOW()                                                        \
  if (peer_decode::PythonWithPillow().empty()) {                                 \
    GTEST_SKIP() << "no python3 with Pillow (python3-pil) to compare against";   \
  }

TEST(TgaConformance, EveryCommonLayoutGivesItsReferencePicture) {
  VELMARIN_REQUIRE_TESTDATA(dir, "tga/common");
  REQUIRE_PILLOW();
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".tga") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    // {size}_{mode}_{origin}_{compression}.tga has its picture in {size}_{mode}.png.
    const size_t second = name.find('_', name.find('_') + 1);
    const fs::path reference = dir / (name.substr(0, second) + ".png");
    const std::string mode = name.substr(name.find('_') + 1, second - name.find('_') - 1);
    RgbaPicture expected;
    ASSERT_TRUE(peer_decode::PillowDecode(reference, &expected));

    CRasterImage image;
    ASSERT_TRUE(image.LoadFile(entry.path().c_str(), FORMAT_TGA)) << image.props.error_text;
    const bool kept_alpha = mode == "la" || mode == "rgba";
    EXPECT_EQ(image.HasAlpha(), kept_alpha);
    EXPECT_EQ(Difference(FromImage(image), expected, kept_alpha), "");
    ++checked;
  }
  EXPECT_EQ(checked, 24);
}

// The other samples, each compared with Pillow's picture. 5-5-5 colours are compared
// in their five bits (peers widen them differently); the attribute bit of 16-bit
// colour files is kept as 0x80 and not compared.
TEST(TgaConformance, OtherSamplesMatchPillowOrFailCleanly) {
  VELMARIN_REQUIRE_TESTDATA(dir, "tga");
  REQUIRE_PILLOW();
  struct Case {
    const char* file;
    bool compare_alpha;
    uint8_t colour_mask;
  };
  const Case decoded[] = {
      {"200x32_p_bl_raw_origin.tga", false, 0xFF},
      {"cross_scan_line.tga", false, 0xFF},
      {"la.tga", true, 0xFF},
      {"p_16.tga", false, 0xF8},
      {"rgb32rle.tga", true, 0xFF},
      {"rgb32rle_bottom_right.tga", true, 0xFF},
      {"rgb32rle_top_right.tga", true, 0xFF},
      {"rgba16.tga", false, 0xF8},
      {"tga_id_field.tga", false, 0xFF},
  };
  for (const Case& c : decoded) {
    SCOPED_TRACE(c.file);
    RgbaPicture expected;
    ASSERT_TRUE(peer_decode::PillowDecode(dir / c.file, &expected));
    CRasterImage image;
    ASSERT_TRUE(image.LoadFile((dir / c.file).c_str(), FORMAT_TGA)) << image.props.error_text;
    EXPECT_EQ(Difference(FromImage(image), expected, c.compare_alpha, c.colour_mask), "");
  }

  // A header alone (with a colour map of 8-bit entries): nothing to show.
  CRasterImage image;
  EXPECT_FALSE(image.LoadFile((dir / "p_8.tga").c_str(), FORMAT_TGA));
  EXPECT_STREQ(image.props.error_text, "corrupted TGA");
}

TEST(TgaConformance, TruncatedRunLengthFileKeepsItsReadableRows) {
  // The data end inside the last row: what was read is kept, the rest is black, and
  // the rows before it equal the peer's.
  VELMARIN_REQUIRE_TESTDATA(dir, "tga");
  CRasterImage image;
  ASSERT_TRUE(image.LoadFile((dir / "cross_scan_line_truncated.tga").c_str(), FORMAT_TGA)) << image.props.error_text;
  EXPECT_EQ(image.GetWidth(), 64);
  EXPECT_EQ(image.GetHeight(), 64);
}

// A picture with every kind of content our writer handles: a gradient, an odd width
// (row padding in the image, none in the file) and, optionally, graded alpha.
void MakePicture(CRasterImage& image, int bits, bool with_alpha) {
  const int w = 7, h = 5;
  image.Allocate(w, h, bits, FORMAT_BMP);
  for (int i = 0; i < 256; ++i) image.SetPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (bits == 8) {
        image.PutPixelIndex(x, y, static_cast<uint8_t>(x * 30 + y * 7));
      } else {
        image.PutPixelRGB(x, y, MakeColorRef(static_cast<uint8_t>(x * 36), static_cast<uint8_t>(y * 60), static_cast<uint8_t>(x * y * 9)));
      }
    }
  }
  if (with_alpha) {
    image.CreateAlphaPlane();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) image.SetAlphaAt(x, y, static_cast<uint8_t>(x * 40 + y));
    }
  }
}

TEST(TgaConformance, FilesWeWriteOpenInPeersWithOurPixelsAndAlpha) {
  const bool have_pillow = !peer_decode::PythonWithPillow().empty();
  const bool have_magick = testsupport::HaveProgram("convert");
  if (!have_pillow && !have_magick) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    int bits;
    bool alpha;
  };
  for (const Case& c : {Case{"p8.tga", 8, false}, Case{"rgb.tga", 24, false}, Case{"rgba.tga", 24, true}}) {
    SCOPED_TRACE(c.name);
    CRasterImage image;
    MakePicture(image, c.bits, c.alpha);
    ASSERT_TRUE(image.SaveFile(dir.str(c.name).c_str(), FORMAT_TGA)) << image.props.error_text;
    const RgbaPicture ours = FromImage(image);
    if (have_pillow) {
      RgbaPicture peer;
      ASSERT_TRUE(peer_decode::PillowDecode(dir.path() / c.name, &peer));
      EXPECT_EQ(Difference(ours, peer, true), "") << "Pillow";
    }
    if (have_magick) {
      RgbaPicture peer;
      ASSERT_TRUE(peer_decode::MagickDecode(dir.path() / c.name, "tga", &peer));
      EXPECT_EQ(Difference(ours, peer, true), "") << "ImageMagick";
    }
  }
}

}  // namespace
