// CRasterImage::ScaleTo and ScaleToBilinear: the steps every method shares (the size
// checks, the temporary image at the new size with this image's depth and palette, the
// alpha plane by nearest neighbour, the take-over) and ScaleTo's choice of method:
// nearest neighbour when fast (scale_nearest.cpp), area averaging for 24-bit pictures
// shrunk in both directions (area_average.cpp), bilinear interpolation otherwise
// (scale_bilinear.cpp). Each method gives exactly the bytes of its per-pixel definition.
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "image/raster_image.h"
#include "image/scale_nearest.h"

using scale_nearest::NearestMap;
using scale_nearest::NearestSource;

bool CRasterImage::ScaleRowStart(int32_t y, int32_t rows) {
  // Another thread may watch progress and set cancel while the rows run.
  std::atomic_ref<int32_t>(props.progress)
      .store(static_cast<int32_t>(int64_t{100} * y / rows), std::memory_order_relaxed);
  return std::atomic_ref<int32_t>(props.cancel).load(std::memory_order_relaxed) != 0;
}

namespace {

// ScaleTo's choice: nearest neighbour when fast, area averaging where a 24-bit picture
// shrinks both ways, bilinear interpolation otherwise.
template <typename Method>
Method ScaleToMethod(const CRasterImage& image, int32_t new_width, int32_t new_height, int fast) {
  if (fast) return Method::kFast;
  if (new_width < image.GetWidth() && new_height < image.GetHeight() && image.GetBitCount() == 24) {
    return Method::kAreaAverage;
  }
  return Method::kBilinear;
}

}  // namespace

bool CRasterImage::ScaleTo(int32_t new_width, int32_t new_height, int fast) {
  return ScaleWith(new_width, new_height, ScaleToMethod<ScaleMethod>(*this, new_width, new_height, fast));
}

bool CRasterImage::ScaleToInto(CRasterImage& out, int32_t new_width, int32_t new_height, int fast) {
  if (new_width == GetWidth() && new_height == GetHeight()) return false;
  return ScaleWithInto(out, new_width, new_height, ScaleToMethod<ScaleMethod>(*this, new_width, new_height, fast));
}

bool CRasterImage::ScaleToBilinear(int32_t new_width, int32_t new_height) {
  return ScaleWith(new_width, new_height, ScaleMethod::kBilinear);
}

bool CRasterImage::ScaleWith(int32_t new_width, int32_t new_height, ScaleMethod method) {
  if (new_width == GetWidth() && new_height == GetHeight()) return new_width > 0 && new_height > 0;
  CRasterImage out(FORMAT_BMP);
  if (!ScaleWithInto(out, new_width, new_height, method)) return false;
  AdoptFrom(out);
  return true;
}

bool CRasterImage::ScaleWithInto(CRasterImage& target, int32_t new_width, int32_t new_height, ScaleMethod method) {
  if (new_width <= 0 || new_height <= 0) return false;
  const int32_t bits = GetBitCount();
  if (!dib || !props.pixels || GetWidth() <= 0 || GetHeight() <= 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
    return false;
  }
  const float x_scale = static_cast<float>(GetWidth()) / static_cast<float>(new_width);
  const float y_scale = static_cast<float>(GetHeight()) / static_cast<float>(new_height);
  try {
    // Made aside and handed over whole, so `target` is never left half-scaled.
    CRasterImage out(FORMAT_BMP);
    out.CopyPropsIfEmpty(*this);
    if (!out.Allocate(new_width, new_height, bits, props.format)) return false;
    out.LoadPaletteQuads(PaletteData(), 256);

    bool ok = false;
    switch (method) {
      case ScaleMethod::kFast:
        ok = ScaleFast(out, x_scale, y_scale);
        break;
      case ScaleMethod::kAreaAverage:
        ok = ScaleAreaAverage(out, x_scale, y_scale);
        break;
      case ScaleMethod::kBilinear:
        ok = ScaleBilinear(out, x_scale, y_scale);
        break;
    }
    if (!ok) return false;

    if (alpha) {
      // The alpha plane follows by nearest neighbour under every method.
      out.CreateAlphaPlane();
      if (!out.alpha) return false;
      const std::vector<int32_t> cols = NearestMap(new_width, x_scale, GetWidth());
      for (int32_t y = 0; y < new_height; ++y) {
        const uint8_t* s = alpha + static_cast<size_t>(NearestSource(y, y_scale, GetHeight())) * static_cast<size_t>(GetWidth());
        uint8_t* d = out.alpha + static_cast<size_t>(y) * static_cast<size_t>(new_width);
        for (int32_t x = 0; x < new_width; ++x) d[x] = s[cols[static_cast<size_t>(x)]];
      }
    }
    target.AdoptFrom(out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
