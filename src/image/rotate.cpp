// Quarter turns, flipping and mirroring of CRasterImage and of its alpha plane.
// Codecs use them to bring a decoded picture into the image layer's orientation. The
// picture operations build their result in a working image and take it over, so the
// image is unchanged when the working image cannot be made. A quarter turn is the walk
// of orientation 6 or 8 (orientation.h), the one code that turns pictures.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/index_rows.h"
#include "image/orientation.h"
#include "image/raster_image.h"

bool CRasterImage::FlipVertical() {
  if (!dib || !props.pixels) return false;
  CRasterImage copy(*this, false, false, true);
  if (!copy.dib || (alpha && !copy.alpha)) return false;
  const int32_t height = GetHeight();
  const size_t stride = static_cast<size_t>(props.row_bytes);
  for (int32_t i = 0; i < height; ++i) {
    std::memcpy(copy.props.pixels + static_cast<size_t>(i) * stride,
                props.pixels + static_cast<size_t>(height - 1 - i) * stride, stride);
  }
  copy.FlipAlphaPlane();
  AdoptFrom(copy);
  return true;
}

bool CRasterImage::MirrorHorizontal() {
  if (!dib || !props.pixels) return false;
  CRasterImage copy(*this, false, false, true);
  if (!copy.dib || (alpha && !copy.alpha)) return false;
  const int32_t width = GetWidth(), height = GetHeight();
  const int32_t bits = GetBitCount();
  const size_t stride = static_cast<size_t>(props.row_bytes);
  std::vector<uint8_t> indices;
  if (bits == 1 || bits == 4) {
    try {
      indices.resize(static_cast<size_t>(width));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = props.pixels + static_cast<size_t>(y) * stride;
    uint8_t* d = copy.props.pixels + static_cast<size_t>(y) * stride;
    if (bits == 24) {
      for (int32_t j = 0; j < width; ++j) std::memcpy(d + 3 * static_cast<size_t>(j), s + 3 * static_cast<size_t>(width - 1 - j), 3);
    } else if (bits == 8) {
      std::reverse_copy(s, s + width, d);
    } else {
      index_rows::Unpack(s, bits, width, indices.data());
      std::reverse(indices.begin(), indices.end());
      index_rows::Pack(indices.data(), bits, width, d);
    }
  }
  copy.MirrorAlphaPlane();
  AdoptFrom(copy);
  return true;
}

// Orientation 6 stands up by a quarter turn clockwise, 8 by one anticlockwise.
bool CRasterImage::RotateCounterClockwise(CRasterImage* target) { return TurnPixels(*this, 8, target); }

bool CRasterImage::RotateClockwise(CRasterImage* target) { return TurnPixels(*this, 6, target); }

// The plane is reordered in place: nothing to allocate, so nothing can fail but a
// missing plane.
bool CRasterImage::FlipAlphaPlane() {
  if (!alpha || GetWidth() <= 0 || GetHeight() <= 0) return false;
  const size_t width = static_cast<size_t>(GetWidth());
  for (int32_t top = GetHeight() - 1, bottom = 0; bottom < top; ++bottom, --top) {
    std::swap_ranges(alpha + static_cast<size_t>(bottom) * width, alpha + static_cast<size_t>(bottom) * width + width,
                     alpha + static_cast<size_t>(top) * width);
  }
  return true;
}

bool CRasterImage::MirrorAlphaPlane() {
  if (!alpha || GetWidth() <= 0 || GetHeight() <= 0) return false;
  const size_t width = static_cast<size_t>(GetWidth());
  for (int32_t y = 0; y < GetHeight(); ++y) std::reverse(alpha + static_cast<size_t>(y) * width, alpha + (static_cast<size_t>(y) + 1) * width);
  return true;
}
