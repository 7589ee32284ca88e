// ScaleTo's bilinear interpolation (its method for enlargements and indexed pictures,
// and ScaleToBilinear's at every size): single-precision weights, corner-aligned, the
// exact bytes of the per-pixel definition, but worked a row at a time: per-column taps
// computed once, the vertical step once per source byte a row needs, and nearest
// palette entries remembered. The same row step serves photos read by rows
// (CFilterRowScaler, filter_rows.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/filter_rows.h"
#include "image/index_rows.h"
#include "image/raster_image.h"

namespace {
// The two source neighbours of an output coordinate and their single-precision weights.
struct LinearTap {
  int32_t i0;
  int32_t i1;
  float d;   // weight of i1 (the fraction past i0)
  float od;  // weight of i0: 1 - d
};

LinearTap MakeTap(int32_t i, float scale, int32_t length) {
  const float f = static_cast<float>(i) * scale;
  int32_t i0 = static_cast<int32_t>(f);
  LinearTap tap;
  tap.d = f - static_cast<float>(i0);
  tap.od = 1.0f - tap.d;
  if (i0 > length - 1) i0 = length - 1;  // only reachable for sizes above 2^23
  tap.i0 = i0;
  tap.i1 = std::min(i0 + 1, length - 1);
  return tap;
}

// NearestPaletteIndex for many colours: the same answer (the lowest index among the
// entries nearest by squared distance), found by walking the palette sorted by green
// outwards from the colour's green and stopping once the green distance alone exceeds
// the best distance so far. Answers are remembered in a direct-mapped cache sized to
// the picture, since neighbouring pixels repeat colours.
class NearestEntryFinder {
 public:
  NearestEntryFinder(const CRasterImage& image, int64_t pixels) {
    const uint8_t* pal = image.PaletteData();
    const uint32_t n = pal ? image.header.biClrUsed : 0;
    for (uint32_t k = 0; k < n; ++k) {
      entries_.push_back(Entry{pal[k * 4 + 1], pal[k * 4 + 2], pal[k * 4], static_cast<int32_t>(k)});
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.g != b.g ? a.g < b.g : a.index < b.index; });
    int bits = 8;
    while (bits < 16 && (int64_t{1} << bits) < pixels) ++bits;
    shift_ = 32 - bits;
    keys_.assign(size_t{1} << bits, 0xFFFFFFFFu);
    values_.assign(size_t{1} << bits, 0);
  }

  uint8_t Find(uint32_t blue, uint32_t green, uint32_t red) {
    const uint32_t key = (blue << 16) | (green << 8) | red;
    const uint32_t slot = (key * 0x9E3779B1u) >> shift_;
    if (keys_[slot] != key) {
      keys_[slot] = key;
      values_[slot] = Search(static_cast<int32_t>(blue), static_cast<int32_t>(green), static_cast<int32_t>(red));
    }
    return values_[slot];
  }

 private:
  struct Entry {
    int32_t g, r, b, index;
  };

  uint8_t Search(int32_t blue, int32_t green, int32_t red) const {
    if (entries_.empty()) return 0;
    const size_t start = static_cast<size_t>(
        std::lower_bound(entries_.begin(), entries_.end(), green, [](const Entry& e, int32_t g) { return e.g < g; }) -
        entries_.begin());
    int32_t best = 0x7FFFFFFF;
    int32_t best_index = 0;
    auto consider = [&](const Entry& e) {
      const int32_t dg = e.g - green, dr = e.r - red, db = e.b - blue;
      const int32_t d = dr * dr + dg * dg + db * db;
      if (d < best || (d == best && e.index < best_index)) {
        best = d;
        best_index = e.index;
      }
    };
    for (size_t j = start; j < entries_.size(); ++j) {
      const int32_t dg = entries_[j].g - green;
      if (dg * dg > best) break;
      consider(entries_[j]);
    }
    for (size_t j = start; j-- > 0;) {
      const int32_t dg = green - entries_[j].g;
      if (dg * dg > best) break;
      consider(entries_[j]);
    }
    return static_cast<uint8_t>(best_index);
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> keys_;
  std::vector<uint8_t> values_;
  int shift_ = 24;
};

// The row step of the interpolation for colour rows (24-bit, or indexed rows expanded
// through the palette): output row = the two source rows of its vertical tap blended,
// then each pixel from its two blended neighbours. Per-column taps computed once; the
// vertical step once per source byte a row needs. Fed rows by the whole picture
// (ScaleBilinear) and by a row stream (BilinearRowEngine) alike.
class BilinearRows {
 public:
  BilinearRows(int32_t width, int32_t out_width, float x_scale)
      : width_(width), out_width_(out_width), taps_(static_cast<size_t>(out_width)) {
    std::vector<uint8_t> used(static_cast<size_t>(width), 0);
    for (int32_t x = 0; x < out_width; ++x) {
      taps_[static_cast<size_t>(x)] = MakeTap(x, x_scale, width);
      used[static_cast<size_t>(taps_[static_cast<size_t>(x)].i0)] = 1;
      used[static_cast<size_t>(taps_[static_cast<size_t>(x)].i1)] = 1;
    }
    // Shrinking leaves source columns no tap reads; the vertical step skips them.
    for (int32_t i = 0; i < width; ++i) {
      if (used[static_cast<size_t>(i)]) used_cols_.push_back(i);
    }
    all_cols_ = static_cast<int32_t>(used_cols_.size()) == width;
    // One float of padding: the horizontal step loads four floats from the last pixel.
    blend_.assign(3 * static_cast<size_t>(width) + 1, 0.0f);
  }

  // Output row `d` (3 x out_width bytes) from source rows r0 = ty.i0 and r1 = ty.i1
  // (3 x width bytes each).
  void Make(const uint8_t* r0, const uint8_t* r1, const LinearTap& ty, uint8_t* d) {
    float* blend = blend_.data();
    // Vertical step, per source byte: left/right = p(y0) * ody + p(y1) * dy.
    const float dy = ty.d, ody = ty.od;
    if (all_cols_) {
      const size_t count = 3 * static_cast<size_t>(width_);
      size_t j = 0;
#if defined(__SSE2__)
      // Packed single-precision products and sums round exactly as the scalar ones.
      const __m128i zero = _mm_setzero_si128();
      const __m128 wy0 = _mm_set1_ps(ody), wy1 = _mm_set1_ps(dy);
      for (; j + 16 <= count; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + j));
        const __m128i a16[2] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero)};
        const __m128i b16[2] = {_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)};
        for (int h = 0; h < 2; ++h) {
          const __m128 a0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(a16[h], zero));
          const __m128 a1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(a16[h], zero));
          const __m128 b0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(b16[h], zero));
          const __m128 b1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(b16[h], zero));
          _mm_storeu_ps(blend + j + 8 * h, _mm_add_ps(_mm_mul_ps(a0, wy0), _mm_mul_ps(b0, wy1)));
          _mm_storeu_ps(blend + j + 8 * h + 4, _mm_add_ps(_mm_mul_ps(a1, wy0), _mm_mul_ps(b1, wy1)));
        }
      }
#endif
      for (; j < count; ++j) blend[j] = static_cast<float>(r0[j]) * ody + static_cast<float>(r1[j]) * dy;
    } else {
      for (const int32_t i : used_cols_) {
        const size_t j = 3 * static_cast<size_t>(i);
        blend[j] = static_cast<float>(r0[j]) * ody + static_cast<float>(r1[j]) * dy;
        blend[j + 1] = static_cast<float>(r0[j + 1]) * ody + static_cast<float>(r1[j + 1]) * dy;
        blend[j + 2] = static_cast<float>(r0[j + 2]) * ody + static_cast<float>(r1[j + 2]) * dy;
      }
    }
    // Horizontal step: value = trunc(left * odx + right * dx).
    int32_t x = 0;
#if defined(__SSE2__)
    // All three channels of a pixel in one register (the fourth lane is the next
    // pixel's first value, or the padding float, and is dropped).
    for (; x < out_width_; ++x, d += 3) {
      const LinearTap& t = taps_[static_cast<size_t>(x)];
      const __m128 left = _mm_loadu_ps(blend + 3 * static_cast<size_t>(t.i0));
      const __m128 right = _mm_loadu_ps(blend + 3 * static_cast<size_t>(t.i1));
      const __m128i v = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(left, _mm_set1_ps(t.od)), _mm_mul_ps(right, _mm_set1_ps(t.d))));
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
      const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
      d[0] = static_cast<uint8_t>(bytes);
      d[1] = static_cast<uint8_t>(bytes >> 8);
      d[2] = static_cast<uint8_t>(bytes >> 16);
    }
#endif
    for (; x < out_width_; ++x, d += 3) {
      const LinearTap& t = taps_[static_cast<size_t>(x)];
      const float* left = blend + 3 * static_cast<size_t>(t.i0);
      const float* right = blend + 3 * static_cast<size_t>(t.i1);
      d[0] = static_cast<uint8_t>(static_cast<int32_t>(left[0] * t.od + right[0] * t.d));
      d[1] = static_cast<uint8_t>(static_cast<int32_t>(left[1] * t.od + right[1] * t.d));
      d[2] = static_cast<uint8_t>(static_cast<int32_t>(left[2] * t.od + right[2] * t.d));
    }
  }

 private:
  int32_t width_, out_width_;
  std::vector<LinearTap> taps_;
  std::vector<int32_t> used_cols_;
  bool all_cols_ = true;
  std::vector<float> blend_;
};

// The interpolation of 24-bit rows fed top first (CFilterRowScaler), with ScaleWith's
// scale factors: output DIB row y is made once source DIB rows i0 and i1 of its tap have
// come (they come from the top down, so each output row waits for its i0, and i1 is
// the row before it or the same): two rows held.
class BilinearRowEngine final : public CRowFilterEngine {
 public:
  BilinearRowEngine(int32_t width, int32_t height, int32_t out_width, int32_t out_height)
      : rows_(width, out_width, static_cast<float>(width) / static_cast<float>(out_width)),
        height_(height),
        y_scale_(static_cast<float>(height) / static_cast<float>(out_height)),
        bytes_(3 * static_cast<size_t>(width)),
        ring_(2 * bytes_, 0),
        out_row_(3 * static_cast<size_t>(out_width), 0),
        next_source_(height - 1),
        next_out_(out_height - 1) {}

  void Take(const uint8_t* row) override {
    if (next_source_ < 0) return;
    std::memcpy(Slot(next_source_--), row, bytes_);
  }

  const uint8_t* Next() override {
    if (next_out_ < 0) return nullptr;
    const LinearTap ty = MakeTap(next_out_, y_scale_, height_);
    if (ty.i0 <= next_source_) return nullptr;
    rows_.Make(Slot(ty.i0), Slot(ty.i1), ty, out_row_.data());
    --next_out_;
    return out_row_.data();
  }

 private:
  uint8_t* Slot(int32_t r) { return ring_.data() + static_cast<size_t>(r % 2) * bytes_; }

  BilinearRows rows_;
  int32_t height_;
  float y_scale_;
  size_t bytes_;
  std::vector<uint8_t> ring_;  // source row r at slot r % 2
  std::vector<uint8_t> out_row_;
  int32_t next_source_;  // the DIB row the next source row is
  int32_t next_out_;     // the DIB row of the next output row
};

}  // namespace

std::unique_ptr<CRowFilterEngine> MakeBilinearRowEngine(int32_t width, int32_t height, int32_t out_width,
                                                        int32_t out_height) {
  return std::make_unique<BilinearRowEngine>(width, height, out_width, out_height);
}

bool CRasterImage::ScaleBilinear(CRasterImage& out, float x_scale, float y_scale) {
  const int32_t width = GetWidth(), height = GetHeight();
  const int32_t out_width = out.GetWidth(), out_height = out.GetHeight();
  const int32_t bits = GetBitCount();
  const size_t out_stride = static_cast<size_t>(out.props.row_bytes);
  const size_t src_stride = static_cast<size_t>(props.row_bytes);
  BilinearRows rows(width, out_width, x_scale);

  // Indexed pictures are blended in colour: their rows are expanded through the
  // palette (entries past its end read as zero), and each result goes back to the
  // nearest palette entry.
  const bool indexed = bits != 24;
  uint8_t palette[256][3] = {};
  for (int32_t i = 0; indexed && i < 256; ++i) {
    const RGBQUAD q = PaletteQuad(i);
    palette[i][0] = q.rgbBlue;
    palette[i][1] = q.rgbGreen;
    palette[i][2] = q.rgbRed;
  }
  std::vector<uint8_t> index_row;
  std::vector<uint8_t> colour_rows[2];
  int32_t colour_row_y[2] = {-1, -1};
  std::vector<uint8_t> colour_out;
  std::vector<uint8_t> index_out;
  if (indexed) {
    index_row.resize(static_cast<size_t>(width));
    colour_rows[0].resize(3 * static_cast<size_t>(width));
    colour_rows[1].resize(3 * static_cast<size_t>(width));
    colour_out.resize(3 * static_cast<size_t>(out_width));
    index_out.resize(static_cast<size_t>(out_width));
  }
  NearestEntryFinder finder(out, indexed ? int64_t{out_width} * out_height : 0);
  // The two expanded rows last used; rows are visited in rising order, so a miss
  // replaces the one not needed by the current output row.
  auto colour_row = [&](int32_t sy, int32_t keep) -> const uint8_t* {
    for (int slot = 0; slot < 2; ++slot) {
      if (colour_row_y[slot] == sy) return colour_rows[slot].data();
    }
    const int slot = colour_row_y[0] == keep ? 1 : 0;
    index_rows::Unpack(props.pixels + static_cast<size_t>(sy) * src_stride, bits, width, index_row.data());
    uint8_t* c = colour_rows[slot].data();
    for (int32_t x = 0; x < width; ++x, c += 3) {
      const uint8_t* q = palette[index_row[static_cast<size_t>(x)]];
      c[0] = q[0];
      c[1] = q[1];
      c[2] = q[2];
    }
    colour_row_y[slot] = sy;
    return colour_rows[slot].data();
  };

  for (int32_t y = 0; y < out_height; ++y) {
    if (ScaleRowStart(y, out_height)) break;
    const LinearTap ty = MakeTap(y, y_scale, height);
    const uint8_t* r0;
    const uint8_t* r1;
    if (indexed) {
      r0 = colour_row(ty.i0, -1);
      r1 = colour_row(ty.i1, ty.i0);
    } else {
      r0 = props.pixels + static_cast<size_t>(ty.i0) * src_stride;
      r1 = props.pixels + static_cast<size_t>(ty.i1) * src_stride;
    }
    rows.Make(r0, r1, ty, indexed ? colour_out.data() : out.props.pixels + static_cast<size_t>(y) * out_stride);
    if (indexed) {
      const uint8_t* c = colour_out.data();
      for (int32_t x = 0; x < out_width; ++x, c += 3) index_out[static_cast<size_t>(x)] = finder.Find(c[0], c[1], c[2]);
      index_rows::Pack(index_out.data(), bits, out_width, out.props.pixels + static_cast<size_t>(y) * out_stride);
    }
  }
  return true;
}
