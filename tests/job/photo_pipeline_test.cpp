// The photo pipeline's pieces: the one-pass turn against the image layer's turns, the
// turn taken from the decode, the header probe against a decode, and the one spelling
// of why a photo cannot be read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/photo_pipeline.h"
#include "job/photo_probe.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace {

// A picture of every stored depth the layer has, with an odd size and an uneven pattern
// so that every flip and turn shows; 1 and 4 bits use all their indices.
void Pattern(CRasterImage& image, int32_t width, int32_t height, int bits, bool alpha) {
  ASSERT_NE(image.Allocate(width, height, bits, FORMAT_BMP), nullptr);
  if (bits <= 8) image.MakeGrayPalette();
  const int32_t indices = bits == 24 ? 256 : 1 << bits;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = static_cast<uint32_t>(x * 31 + y * 17 + x * y);
      if (bits == 24) {
        image.PutPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 3),
                                          static_cast<uint8_t>(x * 9), 0});
      } else {
        image.PutPixelIndex(x, y, static_cast<uint8_t>(v % static_cast<uint32_t>(indices)));
      }
    }
  }
  if (alpha) {
    image.CreateAlphaPlane();
    ASSERT_TRUE(image.HasAlpha());
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) image.SetAlphaAt(x, y, static_cast<uint8_t>(x * 5 + y * 11));
    }
  }
}

std::vector<uint8_t> Dib(const CRasterImage& image) { return {image.dib, image.dib + image.DibSize()}; }

// The pipeline's turn is the image layer's, and leaves a record other pictures share as
// it was (the turned picture gets its own, saying Orientation 1).
TEST(TurnPicture, GivesTheImageLayersPixelsForEveryOrientationAndDepth) {
  for (const int bits : {1, 4, 8, 24}) {
    for (const bool alpha : {false, true}) {
      if (alpha && bits != 24) continue;
      for (int orientation = 1; orientation <= 8; ++orientation) {
        CRasterImage expected, got;
        Pattern(expected, 13, 7, bits, alpha);
        Pattern(got, 13, 7, bits, alpha);
        expected.props.metadata = got.props.metadata = std::make_shared<PhotoMetadata>();
        got.props.metadata->orientation = static_cast<uint16_t>(orientation);
        const std::shared_ptr<PhotoMetadata> shared = got.props.metadata;
        ASSERT_TRUE(TurnUpright(expected, orientation));
        std::string error;
        ASSERT_TRUE(TurnPicture(got, orientation, error)) << orientation << error;
        const std::string what = std::to_string(bits) + " bits, orientation " + std::to_string(orientation);
        ASSERT_EQ(got.GetWidth(), expected.GetWidth()) << what;
        ASSERT_EQ(got.GetHeight(), expected.GetHeight()) << what;
        EXPECT_EQ(Dib(got), Dib(expected)) << what;
        ASSERT_EQ(got.HasAlpha(), expected.HasAlpha()) << what;
        if (alpha) {
          const size_t plane = static_cast<size_t>(got.GetWidth()) * static_cast<size_t>(got.GetHeight());
          EXPECT_EQ(std::memcmp(got.alpha, expected.alpha, plane), 0) << what;
        }
        EXPECT_EQ(got.props.metadata->orientation, 1) << what;
        // The record the picture shared is not changed behind its other holders.
        EXPECT_EQ(shared->orientation, orientation) << what;
      }
    }
  }
}

// A JPEG's turn is the one its decode read, and the header probe gives the upright size
// the decode and the turn give, for every orientation.
TEST(PhotoPipeline, TurnComesFromTheDecodeAndTheProbeAgreesWithIt) {
  testsupport::TempDir dir;
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    CRasterImage picture;
    fixtures::FillQuadrants(picture, 48, 16);
    const std::string path = dir.str("o" + std::to_string(orientation) + ".jpg");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, fixtures::JpegWithOrientation(picture, orientation)));
    CRasterImage image;
    std::string reason;
    ASSERT_EQ(LoadPhoto(image, path, FORMAT_JPG, &reason), PhotoLoad::kLoaded) << reason;
    EXPECT_EQ(PictureOrientation(FORMAT_JPG, image), orientation);
    // A format that records no turn never gets one.
    EXPECT_EQ(PictureOrientation(FORMAT_BMP, image), 1);
    ASSERT_TRUE(TurnPicture(image, PictureOrientation(FORMAT_JPG, image), reason));
    int64_t width = 0, height = 0;
    int32_t format = -1;
    ASSERT_TRUE(ProbePhotoSize(path, &width, &height, &format, &reason)) << reason;
    EXPECT_EQ(format, FORMAT_JPG);
    EXPECT_EQ(width, image.GetWidth()) << orientation;
    EXPECT_EQ(height, image.GetHeight()) << orientation;
  }
}

TEST(PhotoProbe, HeadersGiveTheDecodedSizeAndTheRestIsDecoded) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    int32_t format;
    int bits;
  };
  for (const Case c : {Case{"a.png", FORMAT_PNG, 24}, Case{"a.bmp", FORMAT_BMP, 24}, Case{"b.bmp", FORMAT_BMP, 4},
                       Case{"a.tif", FORMAT_TIF, 24}, Case{"a.gif", FORMAT_GIF, 8}, Case{"a.tga", FORMAT_TGA, 24}}) {
    CRasterImage picture;
    Pattern(picture, 37, 21, c.bits, false);
    const std::string path = dir.str(c.name);
    ASSERT_TRUE(picture.SaveFile(path.c_str(), c.format)) << c.name << ": " << picture.props.error_text;
    int64_t width = 0, height = 0;
    int32_t format = -1;
    std::string reason;
    ASSERT_TRUE(ProbePhotoSize(path, &width, &height, &format, &reason)) << c.name << ": " << reason;
    EXPECT_EQ(format, c.format) << c.name;
    EXPECT_EQ(width, 37) << c.name;
    EXPECT_EQ(height, 21) << c.name;
  }
  // What cannot be read says why, as the batch says it.
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.str("junk.png"), {0x89, 'P', 'N', 'G', 1, 2, 3}));
  int64_t width = 0, height = 0;
  int32_t format = FORMAT_PNG;
  std::string reason;
  EXPECT_FALSE(ProbePhotoSize(dir.str("junk.png"), &width, &height, &format, &reason));
  EXPECT_FALSE(reason.empty());
  format = FORMAT_JPG;
  EXPECT_FALSE(ProbePhotoSize(dir.str("missing.jpg"), &width, &height, &format, &reason));
  EXPECT_EQ(reason, "No such file or directory");
}

TEST(PhotoPipeline, LoadFailureReasonIsTheCodecsTextOrTheOpensReason) {
  testsupport::TempDir dir;
  CRasterImage image;
  std::string reason;
  EXPECT_EQ(LoadPhoto(image, dir.str("missing.png"), FORMAT_PNG, &reason), PhotoLoad::kUnreadable);
  EXPECT_EQ(reason, "No such file or directory");
  CRasterImage silent;
  EXPECT_EQ(LoadFailureReason(silent, dir.str("missing.png")), "cannot open: No such file or directory");
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.str("empty.png"), {}));
  EXPECT_EQ(LoadFailureReason(silent, dir.str("empty.png")), "not a readable image of this format");
}

}  // namespace
