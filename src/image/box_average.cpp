#include "image/box_average.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/index_rows.h"
#include "image/over_white.h"
#include "image/raster_image.h"

namespace {

// A picture's row y (counted from the top) as blue-green-red triples, with any palette
// looked up and any transparency laid over white. Rows of a 24-bit picture without
// alpha are used in place.
class CRowReader {
 public:
  explicit CRowReader(const CRasterImage& picture)
      : picture_(picture), width_(picture.GetWidth()), bits_(picture.GetBitCount()) {
    if (bits_ != 24) {
      const bool palette_alpha = picture.props.palette_alpha != 0;
      for (int i = 0; i < 256; ++i) {
        const RGBQUAD q = picture.PaletteQuad(i);
        uint32_t a = palette_alpha ? q.rgbReserved : 255;
        if (i == picture.props.transparent_index) a = 0;
        lut_[i * 3 + 0] = OverWhite(q.rgbBlue, a);
        lut_[i * 3 + 1] = OverWhite(q.rgbGreen, a);
        lut_[i * 3 + 2] = OverWhite(q.rgbRed, a);
      }
      indices_.resize(static_cast<size_t>(width_));
    }
    if (bits_ != 24 || picture.HasAlpha()) buffer_.resize(static_cast<size_t>(width_) * 3);
  }

  const uint8_t* Row(int32_t top_down_y) {
    const int32_t dib_y = picture_.GetHeight() - 1 - top_down_y;
    const uint8_t* row = picture_.RowPtr(dib_y);
    if (buffer_.empty()) return row;
    uint8_t* out = buffer_.data();
    if (bits_ == 24) {
      std::memcpy(out, row, buffer_.size());
    } else {
      index_rows::Unpack(row, bits_, width_, indices_.data());
      for (int32_t x = 0; x < width_; ++x) std::memcpy(out + x * 3, lut_ + indices_[static_cast<size_t>(x)] * 3, 3);
    }
    if (picture_.HasAlpha()) {
      const uint8_t* a = picture_.alpha + static_cast<size_t>(dib_y) * static_cast<size_t>(width_);
      LayRowOverWhite(out, a, width_);
    }
    return out;
  }

 private:
  const CRasterImage& picture_;
  int32_t width_;
  int bits_;
  uint8_t lut_[256 * 3] = {};
  std::vector<uint8_t> indices_;
  std::vector<uint8_t> buffer_;
};

// sums[i] += row[i]. The two never overlap; saying so, and letting GCC weigh the cost
// of vector code in full (its -O2 model turns this loop down), gives wide vector adds.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("vect-cost-model=dynamic")))
#endif
void AddRow(uint16_t* __restrict sums, const uint8_t* __restrict row, size_t count) {
  for (size_t i = 0; i < count; ++i) sums[i] += row[i];
}

}  // namespace

// The rows of one output row are first summed byte by byte down the columns (a loop
// the compiler turns into wide vector adds), then each output pixel's run of columns
// is added up once.
bool ShrinkByBoxAverage(const CRasterImage& source, int32_t sw, int32_t sh, CRasterImage& result) {
  const int bits = source.GetBitCount();
  if (!source.HasDib() || !source.props.pixels || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return false;
  const int64_t width = source.GetWidth();
  const int64_t height = source.GetHeight();
  if (sw < 1 || sh < 1 || sw > width || sh > height) return false;
  try {
    CRasterImage out(FORMAT_BMP);
    if (!out.Allocate(sw, sh, 24, FORMAT_BMP)) return false;
    const size_t row_values = static_cast<size_t>(width) * 3;
    std::vector<int32_t> column_start(static_cast<size_t>(sw) + 1);
    for (int64_t dx = 0; dx <= sw; ++dx) column_start[dx] = static_cast<int32_t>((dx * width + sw - 1) / sw);
    std::vector<uint16_t> column_sums(row_values, 0);
    std::vector<uint64_t> sums(static_cast<size_t>(sw) * 3, 0);
    CRowReader reader(source);

    // Folds the column sums into the output pixels' sums and clears them.
    auto fold = [&] {
      for (int32_t dx = 0; dx < sw; ++dx) {
        uint64_t b = 0, g = 0, r = 0;
        const uint16_t* p = column_sums.data() + static_cast<size_t>(column_start[dx]) * 3;
        const uint16_t* end = column_sums.data() + static_cast<size_t>(column_start[dx + 1]) * 3;
        for (; p < end; p += 3) {
          b += p[0];
          g += p[1];
          r += p[2];
        }
        sums[dx * 3 + 0] += b;
        sums[dx * 3 + 1] += g;
        sums[dx * 3 + 2] += r;
      }
      std::fill(column_sums.begin(), column_sums.end(), 0);
    };
    // Column sums of at most this many rows fit 16 bits (255 x 257 = 65535).
    constexpr int64_t kRowsPerFold = 257;

    int64_t row_start = 0;
    for (int64_t dy = 0; dy < sh; ++dy) {
      const int64_t row_end = ((dy + 1) * height + sh - 1) / sh;
      int64_t pending = 0;
      for (int64_t sy = row_start; sy < row_end; ++sy) {
        AddRow(column_sums.data(), reader.Row(static_cast<int32_t>(sy)), row_values);
        if (++pending == kRowsPerFold) {
          fold();
          pending = 0;
        }
      }
      if (pending) fold();
      const uint64_t rows = static_cast<uint64_t>(row_end - row_start);
      uint8_t* dst = out.RowPtr(static_cast<int32_t>(sh - 1 - dy));  // DIB rows run bottom-up
      for (int32_t dx = 0; dx < sw; ++dx) {
        const uint64_t count = rows * static_cast<uint64_t>(column_start[dx + 1] - column_start[dx]);
        for (int c = 0; c < 3; ++c) {
          dst[dx * 3 + c] = static_cast<uint8_t>((sums[dx * 3 + c] + count / 2) / count);
          sums[dx * 3 + c] = 0;
        }
      }
      row_start = row_end;
    }
    result.AdoptFrom(out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
