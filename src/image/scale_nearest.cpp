// ScaleTo's fast method: nearest neighbour at every depth, a row at a time, with
// repeated source rows copied and indexed pixels mapped back through the palette once
// per index.
#include "image/scale_nearest.h"

#include <cstring>
#include <vector>

#include "image/index_rows.h"
#include "image/raster_image.h"

namespace scale_nearest {

std::vector<int32_t> NearestMap(int32_t out_length, float scale, int32_t length) {
  std::vector<int32_t> map(static_cast<size_t>(out_length));
  for (int32_t i = 0; i < out_length; ++i) map[static_cast<size_t>(i)] = NearestSource(i, scale, length);
  return map;
}

}  // namespace scale_nearest

using scale_nearest::NearestMap;
using scale_nearest::NearestSource;

bool CRasterImage::ScaleFast(CRasterImage& out, float x_scale, float y_scale) {
  const int32_t width = GetWidth(), height = GetHeight();
  const int32_t out_width = out.GetWidth(), out_height = out.GetHeight();
  const int32_t bits = GetBitCount();
  const size_t out_stride = static_cast<size_t>(out.props.row_bytes);
  std::vector<int32_t> cols = NearestMap(out_width, x_scale, width);

  if (bits == 24) {
    for (int32_t& c : cols) c *= 3;
    const uint8_t* last = nullptr;
    for (int32_t y = 0; y < out_height; ++y) {
      if (ScaleRowStart(y, out_height)) break;
      uint8_t* d = out.props.pixels + static_cast<size_t>(y) * out_stride;
      const int32_t sy = NearestSource(y, y_scale, height);
      // Enlarging repeats source rows: the output row before is the same.
      if (y > 0 && sy == NearestSource(y - 1, y_scale, height)) {
        std::memcpy(d, last, 3 * static_cast<size_t>(out_width));
      } else {
        const uint8_t* s = props.pixels + static_cast<size_t>(sy) * static_cast<size_t>(props.row_bytes);
        for (int32_t x = 0; x < out_width; ++x) {
          const uint8_t* p = s + cols[static_cast<size_t>(x)];
          d[3 * x] = p[0];
          d[3 * x + 1] = p[1];
          d[3 * x + 2] = p[2];
        }
      }
      last = d;
    }
    return true;
  }

  // Indexed: a pixel's colour goes back through the nearest-entry rule, so an index
  // whose colour also sits at a lower index becomes that lower index.
  uint8_t remap[256] = {};
  for (int32_t i = 0; i < 256 && static_cast<uint32_t>(i) < header.biClrUsed; ++i) {
    remap[i] = out.NearestPaletteIndex(PaletteQuad(i));
  }
  std::vector<uint8_t> src_row(static_cast<size_t>(width));
  std::vector<uint8_t> dst_row(static_cast<size_t>(out_width));
  int32_t unpacked = -1;
  const uint8_t* last = nullptr;
  for (int32_t y = 0; y < out_height; ++y) {
    if (ScaleRowStart(y, out_height)) break;
    uint8_t* d = out.props.pixels + static_cast<size_t>(y) * out_stride;
    const int32_t sy = NearestSource(y, y_scale, height);
    if (y > 0 && sy == unpacked) {
      std::memcpy(d, last, out_stride);
    } else {
      index_rows::Unpack(props.pixels + static_cast<size_t>(sy) * static_cast<size_t>(props.row_bytes), bits, width,
                         src_row.data());
      unpacked = sy;
      for (int32_t x = 0; x < out_width; ++x) dst_row[static_cast<size_t>(x)] = remap[src_row[static_cast<size_t>(cols[static_cast<size_t>(x)])]];
      index_rows::Pack(dst_row.data(), bits, out_width, d);
    }
    last = d;
  }
  return true;
}
