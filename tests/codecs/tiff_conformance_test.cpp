// The TIFF reader against libtiff's own test images: every page decodes to the picture
// Pillow or ImageMagick gives, or fails with one of the codec's messages where that
// reader fails too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "codecs/tiff_codec.h"
#include "peer_decode.h"
#include "test_support.h"
#include "tiff_test_support.h"

namespace {

using peer_decode::RgbaPicture;
using tiff_test::Compare;
using tiff_test::Distance;
using tiff_test::PillowPage;

const std::set<std::string>& CodecMessages() {
  static const std::set<std::string> messages = {
      "Error encountered while opening TIFF file", "Error: page not present in TIFF file",
      "No space for raster buffer",                "Corrupted TIFF file!",
      "Unable to allocate TIFF palette",
  };
  return messages;
}

// What each file is expected to do. Files not listed must match a peer exactly.
struct Expectation {
  int pages = 1;
  bool decodes = true;
  int tolerance = 0;    // largest colour difference accepted, with the reason below
  const char* why = "";
};

const std::map<std::string, Expectation>& Expectations() {
  static const std::map<std::string, Expectation> table = {
      // Both readers convert 16-bit samples with their own rounding: within one level.
      {"rgb-3c-16b.tiff", {1, true, 1, "16-bit samples rounded by libtiff vs high byte"}},
      // Premultiplied colour is divided back by its alpha with different rounding.
      {"32bpp-None.tiff", {1, true, 1, "associated alpha divided out with different rounding"}},
      // Directory chains: pages counted until the chain loops back.
      {"test_ifd_loop_subifd.tif", {5, true, 0, ""}},
      {"test_ifd_loop_to_first.tif", {2, true, 0, ""}},
      {"test_two_ifds.tif", {2, true, 0, ""}},
      {"tiff_with_subifd_chain.tif", {2, true, 0, ""}},
      // 64-bit floating-point samples: Pillow cannot read them either.
      {"test_float64_predictor2_be_lzw.tif", {1, false, 0, ""}},
      {"test_float64_predictor2_le_lzw.tif", {1, false, 0, ""}},
      // Broken fax strips: libtiff refuses every strip. Pillow fails; ImageMagick
      // gives a blank page for the first and fails on the second.
      {"testfax3_bug54_1dnoEOL.tif", {1, false, 0, ""}},
      {"testfax3_bug_513.tiff", {1, false, 0, ""}},
  };
  return table;
}

TEST(TiffConformance, EveryPageDecodesLikeAPeerOrFailsWhereAPeerFails) {
  VELMARIN_REQUIRE_TESTDATA(folder, "tiff");
  if (peer_decode::PythonWithPillow().empty() && !testsupport::HaveProgram("convert")) {
    GTEST_SKIP() << "neither Pillow nor ImageMagick is available";
  }
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (ext != ".tif" && ext != ".tiff") continue;
    // Checked against libtiff's scanlines below: neither peer reads it right.
    if (name == "minisblack-2c-8b-alpha.tiff") continue;
    ++files;
    SCOPED_TRACE(name);
    Expectation expect;
    if (auto it = Expectations().find(name); it != Expectations().end()) expect = it->second;

    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(entry.path());
    for (int page = 0; page < expect.pages; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      CRasterImage image(FORMAT_BMP);
      const bool ok = tiff_test::DecodeTiffBytes(bytes, &image, page);
      RgbaPicture pillow;
      RgbaPicture magick;
      int pillow_pages = 0;
      const bool pillow_ok = PillowPage(entry.path(), page, &pillow, &pillow_pages);
      // ImageMagick is asked only when Pillow cannot settle the case: it is slow on
      // the large fax pages.
      bool magick_asked = false;
      bool magick_ok = false;
      const auto ask_magick = [&] {
        if (!magick_asked) magick_ok = peer_decode::MagickDecode(entry.path(), "tiff", &magick, page);
        magick_asked = true;
        return magick_ok;
      };

      EXPECT_EQ(ok, expect.decodes) << image.props.error_text;
      if (!ok) {
        EXPECT_TRUE(CodecMessages().count(image.props.error_text)) << image.props.error_text;
        EXPECT_TRUE(!pillow_ok || !ask_magick()) << "both peers read it";
        continue;
      }
      EXPECT_EQ(image.props.frame_count, expect.pages);
      if (pillow_ok) {
        EXPECT_EQ(image.props.frame_count, pillow_pages);
      }
      const RgbaPicture ours = peer_decode::FromImage(image);
      const auto fits = [&](const Distance& d) {
        return d.colour >= 0 && d.colour <= expect.tolerance && d.alpha <= expect.tolerance;
      };
      const Distance to_pillow = pillow_ok ? Compare(ours, pillow) : Distance{};
      const Distance to_magick = !fits(to_pillow) && ask_magick() ? Compare(ours, magick) : Distance{};
      EXPECT_TRUE(fits(to_pillow) || fits(to_magick))
          << "colour/alpha distance to Pillow " << to_pillow.colour << "/" << to_pillow.alpha << " ("
          << (pillow_ok ? pillow.mode : "failed") << "), to ImageMagick " << to_magick.colour << "/"
          << to_magick.alpha << (magick_ok ? "" : " (failed)") << "; " << expect.why;
    }
  }
  EXPECT_GT(files, 20);
}

// Pages beyond the last one fail with the page message, whatever the file.
TEST(TiffConformance, PageBeyondTheLastIsRefused) {
  VELMARIN_REQUIRE_TESTDATA(folder, "tiff");
  for (const char* name : {"test_two_ifds.tif", "test_ifd_loop_to_self.tif", "rgb-3c-8b.tiff"}) {
    SCOPED_TRACE(name);
    CRasterImage image(FORMAT_BMP);
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(folder / name);
    EXPECT_FALSE(tiff_test::DecodeTiffBytes(bytes, &image, 5));
    EXPECT_STREQ(image.props.error_text, "Error: page not present in TIFF file");
  }
}

// Grey with an associated alpha plane, planes stored separately. Pillow refuses the
// file and ImageMagick drops the alpha plane, so the picture is checked against the
// samples libtiff's scanline reader gives: grey divided by its alpha, and the alpha.
TEST(TiffConformance, GreyWithSeparateAssociatedAlphaPlane) {
  VELMARIN_REQUIRE_TESTDATA(folder, "tiff");
  const std::filesystem::path file = folder / "minisblack-2c-8b-alpha.tiff";
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_test::SilentTiffHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_test::SilentTiffHandler, nullptr);
  TIFF* tif = TIFFOpenExt(file.c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  ASSERT_NE(tif, nullptr);
  uint32_t width = 0, height = 0;
  uint16_t planar = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
  ASSERT_EQ(planar, PLANARCONFIG_SEPARATE);
  std::vector<uint8_t> grey(static_cast<size_t>(width) * height), alpha(grey.size());
  for (uint32_t y = 0; y < height; ++y) ASSERT_GE(TIFFReadScanline(tif, grey.data() + y * width, y, 0), 0);
  for (uint32_t y = 0; y < height; ++y) ASSERT_GE(TIFFReadScanline(tif, alpha.data() + y * width, y, 1), 0);
  TIFFClose(tif);

  CRasterImage image(FORMAT_BMP);
  ASSERT_TRUE(image.LoadFile(file.c_str(), FORMAT_TIF)) << image.props.error_text;
  ASSERT_EQ(image.GetBitCount(), 8);
  ASSERT_TRUE(image.HasAlpha());
  int partly = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const int a = alpha[y * width + x];
      const int g = grey[y * width + x];
      const int dib_y = static_cast<int>(height - 1 - y);
      ASSERT_EQ(image.AlphaAt(x, dib_y), a) << x << "," << y;
      if (a == 0) continue;
      partly += a < 255;
      const int expected = std::min(255, (g * 255 + a / 2) / a);
      ASSERT_EQ(image.PixelColorAt(x, dib_y).rgbRed, expected) << x << "," << y;
    }
  }
  EXPECT_GT(partly, 0);
}

}  // namespace
