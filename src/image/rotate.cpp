// Quarter turns, flipping and mirroring of CRasterImage and of its alpha plane.
// Codecs use them to bring a decoded picture into the image layer's orientation. The
// picture operations build their result in a working image and take it over, so the
// image is unchanged when the working image cannot be made.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/index_rows.h"
#include "image/raster_image.h"

namespace {

// Writes the quarter turn of a plane of Bytes-byte pixels (width x height, rows
// bottom-up) into a plane of height x width. Counter-clockwise, new pixel (i, j) is
// old pixel (j, height - 1 - i); clockwise, new pixel (j, i) is old (width - 1 - i, j).
template <int Bytes>
void TurnPlane(const uint8_t* src, size_t src_stride, int32_t width, int32_t height, bool clockwise, uint8_t* dst,
               size_t dst_stride) {
  for (int32_t row = 0; row < width; ++row) {
    uint8_t* d = dst + static_cast<size_t>(row) * dst_stride;
    const uint8_t* s;
    ptrdiff_t step;
    if (clockwise) {
      s = src + static_cast<size_t>(width - 1 - row) * Bytes;
      step = static_cast<ptrdiff_t>(src_stride);
    } else {
      s = src + static_cast<size_t>(height - 1) * src_stride + static_cast<size_t>(row) * Bytes;
      step = -static_cast<ptrdiff_t>(src_stride);
    }
    for (int32_t i = 0; i < height; ++i, s += step, d += Bytes) std::memcpy(d, s, Bytes);
  }
}

bool Turn(CRasterImage& image, CRasterImage* target, bool clockwise) {
  if (!image.dib || !image.props.pixels) return false;
  const int32_t width = image.GetWidth(), height = image.GetHeight();
  const int32_t bits = image.GetBitCount();
  try {
    CRasterImage turned(FORMAT_BMP);
    turned.CopyPropsIfEmpty(image);
    if (!turned.Allocate(height, width, bits, image.props.format)) return false;
    turned.LoadPaletteQuads(image.PaletteData(), 256);
    const size_t src_stride = static_cast<size_t>(image.props.row_bytes);
    const size_t dst_stride = static_cast<size_t>(turned.props.row_bytes);
    if (bits == 24) {
      TurnPlane<3>(image.props.pixels, src_stride, width, height, clockwise, turned.props.pixels, dst_stride);
    } else if (bits == 8) {
      TurnPlane<1>(image.props.pixels, src_stride, width, height, clockwise, turned.props.pixels, dst_stride);
    } else {
      // 1 and 4 bits: turn the unpacked indices, then pack the new rows.
      std::vector<uint8_t> plane(static_cast<size_t>(width) * static_cast<size_t>(height));
      for (int32_t y = 0; y < height; ++y) {
        index_rows::Unpack(image.props.pixels + static_cast<size_t>(y) * src_stride, bits, width,
                           plane.data() + static_cast<size_t>(y) * static_cast<size_t>(width));
      }
      std::vector<uint8_t> turned_plane(plane.size());
      TurnPlane<1>(plane.data(), static_cast<size_t>(width), width, height, clockwise, turned_plane.data(),
                   static_cast<size_t>(height));
      for (int32_t y = 0; y < width; ++y) {
        index_rows::Pack(turned_plane.data() + static_cast<size_t>(y) * static_cast<size_t>(height), bits, height,
                         turned.props.pixels + static_cast<size_t>(y) * dst_stride);
      }
    }
    if (image.alpha) {
      turned.CreateAlphaPlane();
      if (!turned.alpha) return false;
      TurnPlane<1>(image.alpha, static_cast<size_t>(width), width, height, clockwise, turned.alpha,
                   static_cast<size_t>(height));
    }
    (target ? target : &image)->AdoptFrom(turned);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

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

bool CRasterImage::RotateCounterClockwise(CRasterImage* target) { return Turn(*this, target, false); }

bool CRasterImage::RotateClockwise(CRasterImage* target) { return Turn(*this, target, true); }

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
