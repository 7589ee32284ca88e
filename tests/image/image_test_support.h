// Small helpers for the image model tests: random pictures of every depth and
// pixel-by-pixel comparison through the accessors.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "image/raster_image.h"

namespace imagetest {

// A picture of the given size and depth filled with random pixels. Indexed pictures
// get a random palette in which a few colours appear twice (at a lower and a higher
// index), so that nearest-entry ties are exercised. With `with_alpha` a random alpha
// plane is added.
inline std::unique_ptr<CRasterImage> RandomImage(int32_t width, int32_t height, int32_t bits, uint32_t seed,
                                                 bool with_alpha = false) {
  auto image = std::make_unique<CRasterImage>(FORMAT_BMP);
  if (!image->Allocate(width, height, bits, FORMAT_BMP)) return nullptr;
  std::mt19937 rng(seed);
  const uint32_t entries = image->header.biClrUsed;
  for (uint32_t k = 0; k < entries; ++k) {
    image->SetPaletteEntry(static_cast<int32_t>(k), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                           static_cast<uint8_t>(rng()), 0);
  }
  for (uint32_t k = entries / 2; k + 1 < entries; k += 5) image->SetPaletteQuad(static_cast<int32_t>(k), image->PaletteQuad(static_cast<int32_t>(k / 3)));
  const size_t bytes = static_cast<size_t>(image->props.row_bytes) * static_cast<size_t>(height);
  for (size_t i = 0; i < bytes; ++i) image->props.pixels[i] = static_cast<uint8_t>(rng());
  if (with_alpha) {
    image->CreateAlphaPlane();
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) image->SetAlphaAt(x, y, static_cast<uint8_t>(rng()));
  }
  return image;
}

// A 24-bit picture whose colour changes smoothly (as photos mostly do), with some noise.
inline std::unique_ptr<CRasterImage> SmoothImage(int32_t width, int32_t height, int32_t bits, uint32_t seed) {
  auto image = RandomImage(width, height, bits, seed);
  if (!image) return nullptr;
  std::mt19937 rng(seed * 7 + 1);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t noise = static_cast<int32_t>(rng() % 9) - 4;
      auto clamp = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      const RGBQUAD q{clamp(x * 255 / std::max(width, 1) + noise), clamp(y * 255 / std::max(height, 1) + noise),
                      clamp((x + y) * 127 / std::max(width + height, 1) + noise), 0};
      image->PutPixelColor(x, y, q);
    }
  }
  return image;
}

// Compares size, depth, palette, every pixel (by index or colour) and the alpha plane.
inline ::testing::AssertionResult SamePicture(const CRasterImage& a, const CRasterImage& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetBitCount() != b.GetBitCount()) {
    return ::testing::AssertionFailure() << "size/depth " << a.GetWidth() << "x" << a.GetHeight() << "x"
                                         << a.GetBitCount() << " vs " << b.GetWidth() << "x" << b.GetHeight()
                                         << "x" << b.GetBitCount();
  }
  if (a.header.biClrUsed != b.header.biClrUsed ||
      (a.PaletteBytes() && std::memcmp(a.PaletteData(), b.PaletteData(), a.PaletteBytes()) != 0)) {
    return ::testing::AssertionFailure() << "palettes differ";
  }
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    for (int32_t x = 0; x < a.GetWidth(); ++x) {
      if (a.header.biClrUsed) {
        if (a.PixelIndexAt(x, y) != b.PixelIndexAt(x, y)) {
          return ::testing::AssertionFailure() << "index at (" << x << "," << y << "): " << int(a.PixelIndexAt(x, y))
                                               << " vs " << int(b.PixelIndexAt(x, y));
        }
      } else {
        const RGBQUAD p = a.PixelColorAt(x, y), q = b.PixelColorAt(x, y);
        if (p.rgbBlue != q.rgbBlue || p.rgbGreen != q.rgbGreen || p.rgbRed != q.rgbRed) {
          return ::testing::AssertionFailure()
                 << "colour at (" << x << "," << y << "): " << int(p.rgbBlue) << "," << int(p.rgbGreen) << ","
                 << int(p.rgbRed) << " vs " << int(q.rgbBlue) << "," << int(q.rgbGreen) << "," << int(q.rgbRed);
        }
      }
    }
  }
  if (a.HasAlpha() != b.HasAlpha()) return ::testing::AssertionFailure() << "one has an alpha plane";
  if (a.HasAlpha() && std::memcmp(a.alpha, b.alpha, static_cast<size_t>(a.GetWidth()) * a.GetHeight()) != 0) {
    return ::testing::AssertionFailure() << "alpha planes differ";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace imagetest
