// TurnUpright's one walk at every stored depth (1, 4, 8, 24 bits, with and without an
// alpha plane), against the tag's definition pixel by pixel and against the picture the
// layer's flips, mirrors and quarter turns give when chained as the orientation says
// (the same bytes, padding included), with the photo record made to say Orientation 1
// without changing a record it shares.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/orientation.h"
#include "image/raster_image.h"
#include "image_test_support.h"

namespace {

// The orientation as two of the layer's operations, the form pictures were once turned in.
bool Chained(CRasterImage& image, int orientation) {
  switch (orientation) {
    case 2: return image.MirrorHorizontal();
    case 3: return image.FlipVertical() && image.MirrorHorizontal();
    case 4: return image.FlipVertical();
    case 5: return image.RotateClockwise(nullptr) && image.MirrorHorizontal();
    case 6: return image.RotateClockwise(nullptr);
    case 7: return image.RotateCounterClockwise(nullptr) && image.MirrorHorizontal();
    case 8: return image.RotateCounterClockwise(nullptr);
    default: return true;
  }
}

// Upright pixel (x, y), both counted from the top-left, is stored pixel (sx, sy).
void StoredOf(int orientation, int32_t w, int32_t h, int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
  switch (orientation) {
    case 2: *sx = w - 1 - x, *sy = y; break;
    case 3: *sx = w - 1 - x, *sy = h - 1 - y; break;
    case 4: *sx = x, *sy = h - 1 - y; break;
    case 5: *sx = y, *sy = x; break;
    case 6: *sx = y, *sy = h - 1 - x; break;
    case 7: *sx = w - 1 - y, *sy = h - 1 - x; break;
    case 8: *sx = w - 1 - y, *sy = x; break;
    default: *sx = x, *sy = y; break;
  }
}

// A random picture whose row padding is clear, as every decoded picture's is (the
// walk writes pixels only; a flip of whole rows would carry random padding along).
std::unique_ptr<CRasterImage> Picture(int32_t w, int32_t h, int bits, uint32_t seed, bool alpha) {
  const auto random = imagetest::RandomImage(w, h, bits, seed, alpha);
  auto image = std::make_unique<CRasterImage>(FORMAT_BMP);
  if (random == nullptr || !image->Allocate(w, h, bits, FORMAT_BMP)) return nullptr;
  image->LoadPaletteQuads(random->PaletteData(), static_cast<int32_t>(random->header.biClrUsed));
  if (alpha) image->CreateAlphaPlane();
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (bits <= 8) {
        image->PutPixelIndex(x, y, random->PixelIndexAt(x, y));
      } else {
        image->PutPixelColor(x, y, random->PixelColorAt(x, y));
      }
      if (alpha) image->SetAlphaAt(x, y, random->AlphaAt(x, y));
    }
  }
  return image;
}

std::vector<uint8_t> Dib(const CRasterImage& image) { return {image.dib, image.dib + image.DibSize()}; }

TEST(TurnUpright, OneWalkAtEveryDepthGivesTheTagsPixelsAndTheChainedOperationsBytes) {
  for (const int bits : {1, 4, 8, 24}) {
    for (const bool alpha : {false, true}) {
      for (const auto& [w, h] : {std::pair{13, 7}, std::pair{1, 9}, std::pair{33, 2}}) {
        const auto stored = Picture(w, h, bits, static_cast<uint32_t>(bits * 97 + w), alpha);
        ASSERT_NE(stored, nullptr);
        stored->SetDpiX(240);
        for (int orientation = 1; orientation <= 8; ++orientation) {
          const std::string what = std::to_string(bits) + " bits" + (alpha ? " with alpha" : "") + ", " +
                                   std::to_string(w) + " x " + std::to_string(h) + ", orientation " +
                                   std::to_string(orientation);
          CRasterImage walked(*stored, true, false, true), chained(*stored, true, false, true);
          auto record = std::make_shared<PhotoMetadata>();
          record->orientation = static_cast<uint16_t>(orientation);
          walked.props.metadata = record;
          ASSERT_TRUE(TurnUpright(walked, orientation)) << what;
          ASSERT_TRUE(Chained(chained, orientation)) << what;

          const bool swaps = OrientationSwapsSides(orientation);
          const int32_t uw = swaps ? h : w, uh = swaps ? w : h;
          ASSERT_EQ(walked.GetWidth(), uw) << what;
          ASSERT_EQ(walked.GetHeight(), uh) << what;
          EXPECT_EQ(walked.GetBitCount(), bits) << what;
          EXPECT_EQ(walked.props.dpi_x, 240) << what;
          EXPECT_EQ(Dib(walked), Dib(chained)) << what;
          ASSERT_EQ(walked.HasAlpha(), alpha) << what;
          ASSERT_EQ(chained.HasAlpha(), alpha) << what;
          if (alpha) {
            EXPECT_EQ(std::memcmp(walked.alpha, chained.alpha, static_cast<size_t>(uw) * static_cast<size_t>(uh)), 0)
                << what;
          }
          for (int32_t y = 0; y < uh; ++y) {
            for (int32_t x = 0; x < uw; ++x) {
              int32_t sx = 0, sy = 0;
              StoredOf(orientation, w, h, x, y, &sx, &sy);
              // The accessors count rows from the bottom.
              const int32_t gy = uh - 1 - y, ty = h - 1 - sy;
              if (bits <= 8) {
                ASSERT_EQ(walked.PixelIndexAt(x, gy), stored->PixelIndexAt(sx, ty)) << what;
              } else {
                const RGBQUAD got = walked.PixelColorAt(x, gy), want = stored->PixelColorAt(sx, ty);
                ASSERT_EQ(std::memcmp(&got, &want, 3), 0) << what;
              }
              if (alpha) {
                ASSERT_EQ(walked.AlphaAt(x, gy), stored->AlphaAt(sx, ty)) << what;
              }
            }
          }
          // Pixels and record agree; the record the picture shared keeps its value.
          ASSERT_NE(walked.props.metadata, nullptr);
          EXPECT_EQ(walked.props.metadata->orientation, 1) << what;
          EXPECT_EQ(record->orientation, orientation) << what;
        }
      }
    }
  }
}

TEST(TurnPixels, IntoATargetLeavesTheImageAndItsRecordAlone) {
  const auto stored = imagetest::RandomImage(6, 4, 24, 5, true);
  ASSERT_NE(stored, nullptr);
  CRasterImage image(*stored, true, false, true);
  image.props.metadata = std::make_shared<PhotoMetadata>();
  image.props.metadata->orientation = 7;
  CRasterImage target;
  ASSERT_TRUE(TurnPixels(image, 7, &target));
  EXPECT_EQ(target.GetWidth(), 4);
  EXPECT_EQ(target.GetHeight(), 6);
  EXPECT_TRUE(imagetest::SamePicture(image, *stored));
  EXPECT_EQ(image.props.metadata->orientation, 7);
  CRasterImage empty;
  EXPECT_FALSE(TurnPixels(empty, 3, nullptr));
  EXPECT_TRUE(TurnPixels(empty, 1, nullptr));
}

}  // namespace
