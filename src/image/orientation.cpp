#include "image/orientation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "image/index_rows.h"
#include "image/raster_image.h"

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

namespace {

// Where an upright picture's rows come from, in the stored picture's top-down
// coordinates: upright pixel (u, v) is stored pixel (x0 + xu * u + xv * v,
// y0 + yu * u + yv * v).
struct Walk {
  int64_t x0, xu, xv, y0, yu, yv;
};

// The walk of each orientation for a stored picture of width x height.
Walk WalkOf(int orientation, int64_t width, int64_t height) {
  const int64_t w = width - 1, h = height - 1;
  switch (orientation) {
    case 2: return {w, -1, 0, 0, 0, 1};    // mirrored left to right
    case 3: return {w, -1, 0, h, 0, -1};   // upside down
    case 4: return {0, 1, 0, h, 0, -1};    // mirrored top to bottom
    case 5: return {0, 0, 1, 0, 1, 0};     // on its side, mirrored (transposed)
    case 6: return {0, 0, 1, h, -1, 0};    // a quarter turn clockwise to stand
    case 7: return {w, 0, -1, h, -1, 0};   // on its side the other way, mirrored
    case 8: return {w, 0, -1, 0, 1, 0};    // a quarter turn anticlockwise to stand
    default: return {0, 1, 0, 0, 0, 1};
  }
}

// Fills the upright plane (rows bottom-up, `dst_stride` bytes apart) of Bytes-byte
// pixels from the stored plane, one output row at a time: along a row the source moves
// by a fixed step, so the inner loop is a strided copy.
template <int Bytes>
void WalkPlane(const uint8_t* src, size_t src_stride, int64_t height, const Walk& walk, int64_t out_width,
               int64_t out_height, uint8_t* dst, size_t dst_stride) {
  // Stored top-down row y lies at DIB row height - 1 - y.
  const ptrdiff_t step_u = static_cast<ptrdiff_t>(walk.xu * Bytes) - static_cast<ptrdiff_t>(walk.yu) *
                                                                          static_cast<ptrdiff_t>(src_stride);
  for (int64_t v = 0; v < out_height; ++v) {
    const int64_t x = walk.x0 + walk.xv * v;
    const int64_t y = walk.y0 + walk.yv * v;
    const uint8_t* s = src + static_cast<size_t>(height - 1 - y) * src_stride + static_cast<size_t>(x) * Bytes;
    uint8_t* d = dst + static_cast<size_t>(out_height - 1 - v) * dst_stride;
    for (int64_t u = 0; u < out_width; ++u, s += step_u, d += Bytes) std::memcpy(d, s, Bytes);
  }
}

}  // namespace

bool TurnPixels(CRasterImage& image, int orientation, CRasterImage* target) {
  if (orientation < 2 || orientation > 8) return true;
  if (!image.dib || !image.props.pixels) return false;
  const int32_t width = image.GetWidth(), height = image.GetHeight();
  const int32_t bits = image.GetBitCount();
  const bool swap = OrientationSwapsSides(orientation);
  const int32_t out_width = swap ? height : width;
  const int32_t out_height = swap ? width : height;
  const Walk walk = WalkOf(orientation, width, height);
  try {
    CRasterImage turned(FORMAT_BMP);
    turned.CopyPropsIfEmpty(image);
    if (!turned.Allocate(out_width, out_height, bits, image.props.format)) return false;
    turned.LoadPaletteQuads(image.PaletteData(), 256);
    const size_t src_stride = static_cast<size_t>(image.props.row_bytes);
    const size_t dst_stride = static_cast<size_t>(turned.props.row_bytes);
    if (bits == 24) {
      WalkPlane<3>(image.props.pixels, src_stride, height, walk, out_width, out_height, turned.props.pixels,
                   dst_stride);
    } else if (bits == 8) {
      WalkPlane<1>(image.props.pixels, src_stride, height, walk, out_width, out_height, turned.props.pixels,
                   dst_stride);
    } else {
      // 1 and 4 bits: walk the unpacked indices, then pack the new rows.
      const size_t w = static_cast<size_t>(width), ow = static_cast<size_t>(out_width);
      std::vector<uint8_t> plane(w * static_cast<size_t>(height));
      for (int32_t y = 0; y < height; ++y) {
        index_rows::Unpack(image.props.pixels + static_cast<size_t>(y) * src_stride, bits, width,
                           plane.data() + static_cast<size_t>(y) * w);
      }
      std::vector<uint8_t> walked(plane.size());
      WalkPlane<1>(plane.data(), w, height, walk, out_width, out_height, walked.data(), ow);
      for (int32_t y = 0; y < out_height; ++y) {
        index_rows::Pack(walked.data() + static_cast<size_t>(y) * ow, bits, out_width,
                         turned.props.pixels + static_cast<size_t>(y) * dst_stride);
      }
    }
    if (image.alpha) {
      turned.CreateAlphaPlane();
      if (!turned.alpha) return false;
      WalkPlane<1>(image.alpha, static_cast<size_t>(width), height, walk, out_width, out_height, turned.alpha,
                   static_cast<size_t>(out_width));
    }
    (target != nullptr ? target : &image)->AdoptFrom(turned);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool TurnUpright(CRasterImage& image, int orientation) {
  if (!TurnPixels(image, orientation, nullptr)) return false;
  MarkUpright(image, orientation);
  return true;
}

void MarkUpright(CRasterImage& image, int orientation) {
  // The pixels now stand upright, and the photo's record must say so. The record may be
  // shared with the picture this one was copied from (a thumbnail's source), which is
  // not turned: this picture gets a record of its own.
  if (orientation >= 2 && orientation <= 8 && image.props.metadata && image.props.metadata->orientation != 1) {
    auto upright = std::make_shared<PhotoMetadata>(*image.props.metadata);
    upright->orientation = 1;
    image.props.metadata = std::move(upright);
  }
}

UprightRow UprightRowOf(int orientation, int64_t y, int64_t width, int64_t height) {
  // The walk's steps are +1 or -1, each along one axis: it is undone by multiplying
  // back. Without a side swap u follows x and v is the row's; with one, u is the row's
  // and v follows x.
  const Walk walk = WalkOf(orientation, width, height);
  if (walk.xu != 0) return {-walk.x0 * walk.xu, (y - walk.y0) * walk.yv, walk.xu, 0};
  return {(y - walk.y0) * walk.yu, -walk.x0 * walk.xv, 0, walk.xv};
}
