// Resampling: CRasterImage::ScaleTo and its three methods.
//
// Each method gives exactly the bytes of its per-pixel definition (fast: nearest
// neighbour through the colour accessors; area averaging: fixed-point thousandths with
// single-precision running box edges; bilinear: single-precision weights), but works on
// whole rows: per-column coordinates and weights are computed once per call, source and
// output rows are addressed once per row, and palette lookups are remembered.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#if !defined(__clang__)
// GCC 12's AVX-512 headers start some intrinsics from an undefined register
// (_mm512_undefined_epi32) and then warn, where they are inlined, that it may be used
// uninitialized; the value is fully overwritten.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Functions built for AVX2 beside the portable ones; they run only where the processor has it.
#define AVX2_FUNCTION __attribute__((target("avx2")))
#define AVX512_FUNCTION __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#else
#define AVX2_FUNCTION
#define AVX512_FUNCTION
#endif

#include "image/cpu_features.h"
#include "image/index_rows.h"
#include "image/raster_image.h"

namespace {

// Source coordinate of output coordinate i by nearest neighbour: trunc(i * scale) with
// the factor in single precision. Float rounding can put it past the last source pixel
// only for sizes above 2^23; such a coordinate takes the last pixel instead of reading
// outside the picture.
inline int32_t NearestSource(int32_t i, float scale, int32_t length) {
  const int32_t s = static_cast<int32_t>(static_cast<float>(i) * scale);
  return s < length ? s : length - 1;
}

std::vector<int32_t> NearestMap(int32_t out_length, float scale, int32_t length) {
  std::vector<int32_t> map(static_cast<size_t>(out_length));
  for (int32_t i = 0; i < out_length; ++i) map[static_cast<size_t>(i)] = NearestSource(i, scale, length);
  return map;
}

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

// ---------------------------------------------------------------- area averaging
//
// Each source pixel's bytes are spread over the output pixels whose box it overlaps,
// with weights in thousandths; the box edges are single-precision running sums
// (nx += x_scale), so the same source column crosses the same output edge with the same
// weight in every row. The per-column pattern is therefore computed once.

// trunc(past * 1000) of a pixel's part past a box edge, kept within 0..1000 (it is
// below 1 except where float edges have lost all precision on enormous pictures).
inline uint32_t EdgeWeight(float past) {
  if (!(past < 1.0f)) return 1000;
  if (past <= 0.0f) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(past * 1000.0f));
}

struct ColumnPlan {
  int32_t crossings = 0;         // source columns that cross an output edge (at most out width)
  std::vector<int32_t> at;       // their positions
  std::vector<uint32_t> weight;  // thousandths of each that lie past its edge
  bool integral = true;          // every weight is 0 (an integer ratio)

  // Box k ends at its crossing column; the box after the last crossing at the row's end.
  bool Crosses(int32_t k) const { return k < crossings; }
  int32_t End(int32_t k, int32_t width) const { return Crosses(k) ? at[static_cast<size_t>(k)] : width; }
  // Thousandths of box k's crossing column past its edge: the next box's part.
  uint32_t Past(int32_t k) const { return Crosses(k) ? weight[static_cast<size_t>(k)] : 0; }
};

// trunc(y_scale * x_scale * 1000): an output pixel's area in thousandths.
uint64_t AreaOf(float x_scale, float y_scale) {
  return static_cast<uint64_t>(static_cast<int64_t>(y_scale * x_scale * 1000.0f));
}

ColumnPlan PlanColumns(int32_t width, int32_t out_width, float x_scale) {
  ColumnPlan plan;
  plan.at.reserve(static_cast<size_t>(out_width));
  plan.weight.reserve(static_cast<size_t>(out_width));
  float nx = x_scale - 1.0f;
  // A crossing beyond the last output column would spill past the accumulators' spare
  // pixel and the output row (the float edges can drift that far on wide pictures):
  // the remaining columns then belong to no output pixel.
  for (int32_t sx = 0; sx < width && plan.crossings < out_width; ++sx) {
    if (static_cast<float>(sx) < nx) continue;
    const uint32_t t = EdgeWeight(static_cast<float>(sx) - nx);
    plan.at.push_back(sx);
    plan.weight.push_back(t);
    if (t != 0) plan.integral = false;
    ++plan.crossings;
    nx += x_scale;
  }
  return plan;
}

// floor(n / area) for accumulators below 2^32 by one 64x64->128 multiply with
// m = ceil(2^64 / area): the error n * (m * area - 2^64) stays below 2^64, so the
// quotient is exact.
struct DivideBy32 {
  explicit DivideBy32(uint64_t area) : m(~uint64_t{0} / area + 1) {}
  uint32_t operator()(uint32_t n) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(n) * m) >> 64);
  }
  uint64_t m;
};

struct DivideBy64 {
  explicit DivideBy64(uint64_t area) : d(area) {}
  uint64_t operator()(uint64_t n) const { return n / d; }
  uint64_t d;
};

// The across pass of ratios that split pixels, eight output bytes at a time (AVX2).
// Lane l is output byte l of the row: box k = l / 3, channel l % 3. Each lane picks
// its box's run of column sums and its crossing column's sum and byte out of a short
// window of the row by register permutes (cheaper than gather instructions), so the
// work per output byte hardly depends on the ratio. The truncating shares of a crossing
// pixel x (crossing row weights u = 1000 - ty and ty, column weights 1000 - t and t)
// all follow from one quotient: with m = x * u, n = x * ty, q = floor(m * t / 1000)
// and e = 1 when m * t is not a multiple of 1000,
//   floor(m * (1000 - t) / 1000) = m - q - e     floor(m * t / 1000)  = q
//   floor(n * (1000 - t) / 1000) = n - x t + q   floor(n * t / 1000)  = x t - q - e
// (the two parts of m, and of n, and of x * t, add up to the whole less e). Quotients
// are taken in double precision by a reciprocal rounded up just enough that every
// exact multiple still gives its quotient while no remainder reaches the next one.
class SplitBoxLanes {
 public:
  // Usable when the processor has AVX2, the runs are short, every sum stays below 2^31
  // (the conversions to double are signed) and a column's plain byte sum over the rows
  // of one output row (at most ceil(y_scale) + 1 of them) below 2^15.
  static bool Usable(const ColumnPlan& plan, int32_t width, int32_t boxes, double bound, float y_scale) {
    if (plan.integral || bound >= 2147483647.0 || y_scale > 120.0f || !cpu_features::Avx2Allowed()) return false;
    int32_t begin = 0;
    for (int32_t k = 0; k < boxes; ++k) {
      const int32_t end = plan.End(k, width);
      if (end - begin > kMaxRun) return false;
      begin = end + 1;
    }
    return true;
  }

  SplitBoxLanes(const ColumnPlan& plan, int32_t width, int32_t boxes, uint64_t area) {
    lanes_ = 3 * static_cast<size_t>(boxes);
    padded_ = (lanes_ + 7) / 8 * 8;
    const int32_t bytes = 3 * width;
    // Element positions (in the column sums and the crossing row) each lane takes, or
    // -1 where it takes none.
    std::vector<int32_t> cross_at(padded_, -1), run_at(kMaxRun * padded_, -1);
    crossing_.assign(padded_, 0);
    weight_.assign(padded_, 0);
    runs_ = 0;
    int32_t begin = 0;
    for (int32_t k = 0; k < boxes; ++k) {
      const bool crosses = plan.Crosses(k);
      const int32_t end = plan.End(k, width);
      runs_ = std::max(runs_, end - begin);
      for (int ch = 0; ch < 3; ++ch) {
        const size_t l = 3 * static_cast<size_t>(k) + static_cast<size_t>(ch);
        for (int32_t i = 0; begin + i < end; ++i) run_at[static_cast<size_t>(i) * padded_ + l] = 3 * (begin + i) + ch;
        if (crosses) {
          cross_at[l] = 3 * end + ch;
          crossing_[l] = -1;
          weight_[l] = static_cast<int32_t>(plan.Past(k));
        }
      }
      begin = end + 1;
    }
    // Each block of eight lanes reads one window of consecutive elements, loaded as
    // eight-element registers and picked from by permutes: positions become offsets
    // into the block's window. Windows end inside the row.
    const size_t blocks = padded_ / 8;
    std::vector<int32_t> lowest(blocks, bytes), highest(blocks, -1);
    for (size_t l = 0; l < padded_; ++l) {
      for (int32_t i = 0; i <= runs_; ++i) {
        const int32_t at = i < runs_ ? run_at[static_cast<size_t>(i) * padded_ + l] : cross_at[l];
        if (at < 0) continue;
        lowest[l / 8] = std::min(lowest[l / 8], at);
        highest[l / 8] = std::max(highest[l / 8], at);
      }
    }
    windows_ = 1;
    for (size_t b = 0; b < blocks; ++b) {
      if (highest[b] >= 0) windows_ = std::max<int32_t>(windows_, (highest[b] - lowest[b]) / 8 + 1);
    }
    if (windows_ > kMaxWindows || bytes < 8 * windows_) return;  // not usable
    base_.assign(blocks, 0);
    for (size_t b = 0; b < blocks; ++b) {
      base_[b] = highest[b] < 0 ? 0 : std::min(lowest[b], bytes - 8 * windows_);
    }
    auto offset = [&](size_t l, int32_t at) { return at < 0 ? -1 : at - base_[l / 8]; };
    cross_offset_.resize(padded_);
    run_offset_.resize(static_cast<size_t>(runs_) * padded_);
    for (size_t l = 0; l < padded_; ++l) {
      cross_offset_[l] = offset(l, cross_at[l]);
      for (int32_t i = 0; i < runs_; ++i) {
        run_offset_[static_cast<size_t>(i) * padded_ + l] = offset(l, run_at[static_cast<size_t>(i) * padded_ + l]);
      }
    }
    carry_.assign(padded_ + 8, 0);
    left_.assign(padded_, 0);
    right_.assign(padded_ + 3, 0);
    next_left_.assign(padded_, 0);
    next_right_.assign(padded_ + 3, 0);
    bytes_.assign(padded_, 0);
    inv_area_ = (1.0 / static_cast<double>(area)) * (1.0 + 0x1p-40);
    usable_ = true;
  }

  // False when the plan's windows are too wide for the registers (or the row too short).
  bool usable() const { return usable_; }

  // One output row into o from the column sums and the crossing row (null for the
  // last output row).
  void Sum(const uint32_t* column, const uint8_t* cross, uint32_t ty, uint8_t* o);

  // 3 * the boxes this plan covers.
  size_t lanes() const { return lanes_; }

 private:
  static constexpr int32_t kMaxRun = 8;
  static constexpr int32_t kMaxWindows = 6;
  bool usable_ = false;
  size_t lanes_ = 0, padded_ = 0;
  int32_t runs_ = 0;     // the longest run of whole columns in a box
  int32_t windows_ = 0;  // eight-element registers per block's window
  std::vector<int32_t> base_;  // per block of eight lanes: where its window starts
  std::vector<int32_t> cross_offset_, run_offset_, crossing_, weight_;
  std::vector<int32_t> carry_, left_, right_, next_left_, next_right_;
  std::vector<uint8_t> bytes_;
  double inv_area_ = 0;
};

#if defined(__x86_64__) && defined(__GNUC__)
// floor(v * inverse) of the eight lanes of v (non-negative, below 2^31).
__attribute__((target("avx2"), always_inline)) inline __m256i Quotient(__m256i v, __m256d inverse) {
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), inverse));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), inverse));
  return _mm256_set_m128i(hi, lo);
}

// The elements of a window (`count` registers) at the lanes' offsets; 0 where an
// offset is -1.
__attribute__((target("avx2"), always_inline)) inline __m256i Pick(const __m256i* window, int32_t count,
                                                                   __m256i offsets) {
  const __m256i which = _mm256_srai_epi32(offsets, 3);
  __m256i picked = _mm256_setzero_si256();
  for (int32_t w = 0; w < count; ++w) {
    picked = _mm256_blendv_epi8(picked, _mm256_permutevar8x32_epi32(window[w], offsets),
                                _mm256_cmpeq_epi32(which, _mm256_set1_epi32(w)));
  }
  return picked;
}

__attribute__((target("avx2"))) void SplitBoxLanes::Sum(const uint32_t* column, const uint8_t* cross, uint32_t ty,
                                                        uint8_t* o) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i thousand = _mm256_set1_epi32(1000);
  const __m256i u = _mm256_set1_epi32(static_cast<int32_t>(1000 - ty));
  const __m256i tyv = _mm256_set1_epi32(static_cast<int32_t>(ty));
  // The inverse of 125 modulo 2^32: an exact multiple of 1000, shifted right by 3 and
  // multiplied by it, gives its quotient.
  uint32_t inv125 = 125;
  for (int i = 0; i < 5; ++i) inv125 *= 2 - 125 * inv125;
  const __m256i inverse125 = _mm256_set1_epi32(static_cast<int32_t>(inv125));
  const __m256d per_thousand = _mm256_set1_pd(0.001 * (1.0 + 0x1p-30));
  const __m256d per_area = _mm256_set1_pd(inv_area_);
  for (size_t l = 0; l < padded_; l += 8) {
    const int32_t base = base_[l / 8];
    __m256i window[kMaxWindows];
    for (int32_t w = 0; w < windows_; ++w) {
      window[w] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + base + 8 * w));
    }
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cross_offset_.data() + l));
    const __m256i crossing = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(crossing_.data() + l));
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight_.data() + l));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(carry_.data() + l));
    for (int32_t i = 0; i < runs_; ++i) {
      const __m256i offsets =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run_offset_.data() + static_cast<size_t>(i) * padded_ + l));
      c = _mm256_add_epi32(c, Pick(window, windows_, offsets));
    }
    const __m256i sum = Pick(window, windows_, at);
    __m256i x = zero;
    if (cross) {
      __m256i bytes[kMaxWindows];
      for (int32_t w = 0; w < windows_; ++w) {
        bytes[w] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cross + base + 8 * w)));
      }
      x = Pick(bytes, windows_, at);
    }
    const __m256i m = _mm256_madd_epi16(x, u);
    const __m256i n = _mm256_madd_epi16(x, tyv);
    // The inside rows' part of the crossing column: 1000 per byte, so exact.
    const __m256i inside = _mm256_mullo_epi32(_mm256_srli_epi32(_mm256_sub_epi32(sum, m), 3), inverse125);
    const __m256i mt = _mm256_mullo_epi32(m, t);
    const __m256i q = Quotient(mt, per_thousand);
    // e is 1 where m * t leaves a remainder: the comparison gives -1 where it does not.
    const __m256i e = _mm256_add_epi32(_mm256_cmpeq_epi32(mt, _mm256_mullo_epi32(q, thousand)), _mm256_set1_epi32(1));
    const __m256i xt = _mm256_madd_epi16(x, t);
    const __m256i qe = _mm256_add_epi32(q, e);
    c = _mm256_add_epi32(c, _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi32(thousand, t), inside), _mm256_sub_epi32(m, qe)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(left_.data() + l), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(right_.data() + l + 3),
                        _mm256_and_si256(crossing, _mm256_add_epi32(_mm256_madd_epi16(t, inside), q)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next_left_.data() + l),
                        _mm256_and_si256(crossing, _mm256_add_epi32(_mm256_sub_epi32(n, xt), q)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next_right_.data() + l + 3),
                        _mm256_and_si256(crossing, _mm256_sub_epi32(xt, qe)));
  }
  // Each box takes the right-hand shares of the crossing column before it (three
  // lanes back); lanes past the last box are dropped.
  right_[0] = right_[1] = right_[2] = 0;
  next_right_[0] = next_right_[1] = next_right_[2] = 0;
  for (size_t l = 0; l < padded_; l += 8) {
    const __m256i c = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(left_.data() + l)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right_.data() + l)));
    const __m256i v = Quotient(c, per_area);
    const __m256i clamped = _mm256_min_epi32(v, _mm256_set1_epi32(255));
    const __m256i w = _mm256_packus_epi32(clamped, clamped);
    const __m256i b = _mm256_packus_epi16(w, w);
    const uint32_t lo = static_cast<uint32_t>(_mm256_cvtsi256_si32(b));
    const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(b, 1)));
    std::memcpy(bytes_.data() + l, &lo, 4);
    std::memcpy(bytes_.data() + l + 4, &hi, 4);
    if (cross) {
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(carry_.data() + l),
          _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(next_left_.data() + l)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next_right_.data() + l))));
    }
  }
  std::memcpy(o, bytes_.data(), lanes_);
}
#else
void SplitBoxLanes::Sum(const uint32_t*, const uint8_t*, uint32_t, uint8_t*) {}
#endif

// The across pass of ratios that split pixels as one weighted sum per box (AVX2).
// Before any truncation, a source byte s adds s * wr * wc millionths to its box, with
// wr and wc its row and column weights (1000 inside; the parts on either side of the
// edge for a crossing row or column). That sum is separable: the column sums already
// hold s * wr added down the rows, so across a row each column sum is only weighted by
// wc and added up per box. Only the four corner pixels of a box, where a crossing row
// meets a crossing column, are truncated to whole thousandths on their own; every other
// share is a multiple of 1000. So with E a box's untruncated sum in millionths, the
// accumulator is floor(E / 1000) - d, where d = floor(sum of the corners' products
// mod 1000 / 1000) is 0..3, and the output byte floor(E / (1000 * area)) is the right one
// unless E lies less than 3000 above a multiple of 1000 * area. Those few bytes are
// recomputed with their d.
//
// Per element j of the row (three per pixel, one per channel), with V the column sums,
// wl the weight a column gives its own box and wr the part a crossing column passes to
// the next box: the running sum per channel of (wl + wr) * V, less wr[j] * V[j], is the
// sum of every share up to element j that belongs to j's box or an earlier one (a
// crossing column's part for the next box counts from the next pixel on). Taken at each
// box's last element, these differ by the box sums. They are 32-bit and wrap; the
// differences stay right while every box sum is below 2^32, which Usable checks.
class SeparableLanes {
 public:
  static bool Usable(const ColumnPlan& plan, int32_t width, int32_t boxes, float y_scale, int32_t height,
                     uint64_t area) {
    if (plan.integral || !cpu_features::Avx2Allowed() || area == 0 || area >= (uint64_t{1} << 20) ||
        height >= (1 << 22)) {
      return false;
    }
    // A box's row weights add up to 1000 times the distance between its edges, give
    // or take their truncation and the float edges' rounding (below half a row on
    // pictures under 2^22 rows); the last row may take up to a row more where edges
    // drift short. Its column weights are known from the plan.
    const double tallest = 1000.0 * (static_cast<double>(y_scale) + 2.0);
    uint64_t widest = 0;
    int32_t begin = 0;
    uint64_t before = 0;
    for (int32_t k = 0; k < boxes; ++k) {
      const int32_t end = plan.End(k, width);
      const uint64_t own = plan.Crosses(k) ? 1000 - plan.Past(k) : 0;
      widest = std::max(widest, before + 1000 * static_cast<uint64_t>(end - begin) + own);
      before = plan.Past(k);
      begin = end + 1;
    }
    return 255.0 * static_cast<double>(widest) * tallest < 4294967295.0;
  }

  SeparableLanes(const ColumnPlan& plan, int32_t width, int32_t boxes, uint64_t area)
      : plan_(plan), boxes_(boxes), bytes_in_row_(3 * static_cast<size_t>(width)), area_(static_cast<uint32_t>(area)) {
    bytes_.assign(3 * static_cast<size_t>(boxes) + 16, 0);
    PlanTaps(width);
    if (taps_.groups > 0) return;  // the running pass's tables below are not needed
    // Elements 0 .. 3 * width - 1 and the spare pixel after them, which takes the last
    // crossing column's part for the box after it.
    blocks_ = (3 * (static_cast<size_t>(width) + 1) + 7) / 8;
    const size_t elements = 8 * blocks_;
    passed_.assign(elements, 0);
    std::vector<uint8_t> last(elements, 0);  // 1 at each box's last element
    for (int32_t k = 0; k < boxes; ++k) {
      for (int ch = 0; ch < 3; ++ch) {
        const size_t j = 3 * static_cast<size_t>(plan.End(k, width)) + ch;
        passed_[j] = plan.Past(k);
        last[j] = 1;
      }
    }
    // Per block of eight elements: the lanes that end a box, moved to the front.
    pick_.assign(8 * blocks_, 0);
    picked_.assign(blocks_, 0);
    for (size_t b = 0; b < blocks_; ++b) {
      uint8_t n = 0;
      for (uint8_t l = 0; l < 8; ++l) {
        if (last[8 * b + l]) pick_[8 * b + n++] = l;
      }
      picked_[b] = n;
    }
    // The second run starts at a block that begins a pixel (a multiple of three blocks)
    // and needs no check for the row's end.
    half_ = (3 * static_cast<size_t>(width) / 8) / 2 / 3 * 3;
    ends_before_half_ = 0;
    for (size_t b = 0; b < half_; ++b) ends_before_half_ += picked_[b];
    if (half_ > 0) second_ends_.assign(3 * static_cast<size_t>(boxes) - ends_before_half_ + 16, 0);
    // Three zero sums before the first box, room for whole blocks past the last.
    ends_.assign(3 + 3 * static_cast<size_t>(boxes) + 16, 0);
  }

  // One output row into o from the source rows that make it up: the inside rows, the
  // crossing row above that carried its share ty_above into this row (or null) and the
  // crossing row below with its ty (null for the last output row). The column sums
  // are formed here, eight elements at a time, and never stored.
  void Sum(const std::vector<const uint8_t*>& inside, const uint8_t* above, uint32_t ty_above,
           const uint8_t* below, uint32_t ty, uint8_t* o);

  // The tap pass's tables, per group of eight output elements g: their share of one
  // source row is first * weights (the crossing columns on either side of the box, as
  // 16-bit pairs taken by byte shuffles from two 16-byte windows of the row, one per
  // 128-bit half) plus 1000 * whole (at most two whole columns, likewise paired).
  // Bytes 32g.. of first and whole, weights 16g.., windows 2g..; the groups are
  // counted up to an even number, so that sixteen elements can go at a time.
  struct TapTable {
    size_t groups = 0;
    std::vector<uint8_t> first, whole;
    std::vector<int16_t> weights;
    std::vector<uint32_t> windows;
  };

 private:
  // Where every box takes at most two whole columns besides its crossing ones (ratios
  // above one half across) and the taps of four neighbouring elements lie within 16
  // bytes of the row, the box sums are formed per source row by taps instead: each
  // row's sums h once (a source row serves the output row above and below its edge),
  // then each output row's E = ty_above * h(above) + 1000 * h(inside rows) +
  // (1000 - ty) * h(below). The work then follows the output's elements rather than
  // the source's, once per output row.
  void PlanTaps(int32_t width);
  // The box sums of one source row into h (added to it with kAdd).
  template <bool kAdd>
  AVX2_FUNCTION void RowTaps(const uint8_t* row, uint32_t* h) const;
  // The same, sixteen elements at a time, where the processor has AVX-512.
  template <bool kAdd>
  AVX512_FUNCTION void RowTapsWide(const uint8_t* row, uint32_t* h) const;
  template <class Sums>
  AVX512_FUNCTION void EmitBytesWide(const Sums& sums, const uint8_t* above, uint32_t ty_above, const uint8_t* below,
                                     uint32_t ty, uint8_t* o) const;
  template <int kRows>
  AVX2_FUNCTION void EmitTapBytes(const uint32_t* a, const uint32_t* b, const uint32_t* in, const uint8_t* above,
                                  uint32_t ty_above, const uint8_t* below, uint32_t ty, uint8_t* o) const;
  // h of a row: the one kept from the last output row's lower crossing row, or worked out.
  const uint32_t* TapsOf(const uint8_t* row, size_t slot);
  void SumByTaps(const std::vector<const uint8_t*>& inside, const uint8_t* above, uint32_t ty_above,
                 const uint8_t* below, uint32_t ty, uint8_t* o);

  // The bytes of one output row from its box sums (see the definition).
  template <class Sums>
  AVX2_FUNCTION void EmitBytes(const Sums& sums, const uint8_t* above, uint32_t ty_above, const uint8_t* below,
                               uint32_t ty, uint8_t* o) const;

  // The exact byte of element i of the row from its box's untruncated sum e.
  uint8_t Exact(size_t i, uint32_t e, const uint8_t* above, uint32_t ty_above, const uint8_t* below,
                uint32_t ty) const {
    const int32_t k = static_cast<int32_t>(i / 3);
    const size_t ch = i % 3;
    uint32_t remainders = 0;
    // The box's crossing columns: the one before it gives it t, its own 1000 - t.
    auto corners = [&](int32_t crossing, bool own) {
      if (crossing < 0 || !plan_.Crosses(crossing)) return;
      const size_t at = 3 * static_cast<size_t>(plan_.at[static_cast<size_t>(crossing)]) + ch;
      const uint32_t wc = own ? 1000 - plan_.Past(crossing) : plan_.Past(crossing);
      if (above) remainders += above[at] * ty_above * wc % 1000;
      if (below) remainders += below[at] * (1000 - ty) * wc % 1000;
    };
    corners(k - 1, false);
    corners(k, true);
    const uint32_t q = (e / 1000 - remainders / 1000) / area_;
    return static_cast<uint8_t>(q < 255 ? q : 255);
  }

  const ColumnPlan& plan_;
  int32_t boxes_;
  size_t bytes_in_row_;
  uint32_t area_;
  size_t blocks_ = 0;
  size_t half_ = 0;              // the block the second run of running sums starts at
  size_t ends_before_half_ = 0;  // box ends in the blocks before it
  std::vector<uint32_t> second_ends_;  // the second run's box ends, before they take the first run's totals
  std::vector<uint32_t> passed_;  // per element: wr
  std::vector<uint8_t> pick_, picked_;
  std::vector<uint32_t> ends_;
  std::vector<uint8_t> bytes_;
  TapTable taps_;                        // no groups where the tap pass does not apply
  std::vector<uint32_t> tap_sums_[3];    // h of two source rows and of the inside rows
  const uint8_t* tap_rows_[2] = {};      // the rows whose h the first two hold
  bool wide_ = false;                    // the tap pass on AVX-512
};

void SeparableLanes::PlanTaps(int32_t width) {
  constexpr uint8_t kNone = 0x80;  // a shuffle index that gives 0
  const size_t lanes = 3 * static_cast<size_t>(boxes_);
  if (bytes_in_row_ < 16) return;
  TapTable table;
  table.groups = 2 * ((lanes + 15) / 16);
  table.first.assign(32 * table.groups, kNone);
  table.whole.assign(32 * table.groups, kNone);
  table.weights.assign(16 * table.groups, 0);
  table.windows.assign(2 * table.groups, 0);
  for (size_t g = 0; g < table.groups; ++g) {
    for (size_t half = 0; half < 2; ++half) {
      // The element's taps: byte positions in the row, and the crossing ones' weights.
      struct Taps {
        int64_t first[2] = {-1, -1};
        int64_t whole[2] = {-1, -1};
        int16_t weight[2] = {0, 0};
      } taps[4];
      int64_t low = INT64_MAX, high = -1;
      for (size_t slot = 0; slot < 4; ++slot) {
        const size_t e = 8 * g + 4 * half + slot;
        if (e >= lanes) break;
        const int32_t k = static_cast<int32_t>(e / 3);
        const int64_t ch = static_cast<int64_t>(e % 3);
        Taps& t = taps[slot];
        if (k > 0 && plan_.Past(k - 1) != 0) {
          t.first[0] = 3 * int64_t{plan_.at[static_cast<size_t>(k - 1)]} + ch;
          t.weight[0] = static_cast<int16_t>(plan_.Past(k - 1));
        }
        if (plan_.Crosses(k)) {
          t.first[1] = 3 * int64_t{plan_.End(k, width)} + ch;
          t.weight[1] = static_cast<int16_t>(1000 - plan_.Past(k));
        }
        const int32_t begin = k == 0 ? 0 : plan_.End(k - 1, width) + 1;
        const int32_t end = plan_.End(k, width);
        if (end - begin > 2) return;  // wider boxes: the running pass
        for (int32_t x = begin; x < end; ++x) t.whole[x - begin] = 3 * int64_t{x} + ch;
        for (const int64_t at : {t.first[0], t.first[1], t.whole[0], t.whole[1]}) {
          if (at < 0) continue;
          low = std::min(low, at);
          high = std::max(high, at);
        }
      }
      if (high < 0) continue;
      if (high - low > 15) return;  // taps too far apart for one window
      const int64_t window = std::min<int64_t>(low, static_cast<int64_t>(bytes_in_row_) - 16);
      table.windows[2 * g + half] = static_cast<uint32_t>(window);
      for (size_t slot = 0; slot < 4; ++slot) {
        const size_t at = 32 * g + 16 * half + 4 * slot;
        for (size_t pair = 0; pair < 2; ++pair) {
          if (taps[slot].first[pair] >= 0) table.first[at + 2 * pair] = static_cast<uint8_t>(taps[slot].first[pair] - window);
          if (taps[slot].whole[pair] >= 0) table.whole[at + 2 * pair] = static_cast<uint8_t>(taps[slot].whole[pair] - window);
          table.weights[16 * g + 8 * half + 2 * slot + pair] = taps[slot].weight[pair];
        }
      }
    }
  }
  taps_ = std::move(table);
  wide_ = cpu_features::Avx512Allowed();
  // h for every group, and whole blocks of sixteen for the byte stage.
  for (std::vector<uint32_t>& sums : tap_sums_) sums.assign(8 * taps_.groups + 16, 0);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight bytes of a row from element j as 32-bit lanes; in the row's last blocks, zeros
// past its end.
template <bool kTail>
__attribute__((target("avx2"), always_inline)) inline __m256i LoadEight(const uint8_t* row, size_t j, size_t bytes) {
  if (!kTail || j + 8 <= bytes) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j)));
  }
  uint8_t tail[8] = {};
  if (j < bytes) std::memcpy(tail, row + j, bytes - j);
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tail)));
}

// What one block of eight elements needs, and the running sums it carries to the next.
struct SeparableRow {
  const std::vector<const uint8_t*>* inside;
  const uint8_t* above;
  const uint8_t* below;
  size_t bytes;
  const uint32_t* passed;  // wr per element
  const uint8_t* pick;
  const uint8_t* picked;
  uint32_t* ends;
  size_t at;
};

// Column sums V of elements j..j+7 (the crossing rows' bytes as 16-bit pairs weighted
// by one multiply-add, the inside rows at 1000); then the running sums per channel of
// (wl + wr) * V, less wr * V, which is each element's own running sum: a crossing
// column's part for the next box only counts from the next pixel on. The running sums
// at the block's box ends are stored in order.
// kRows says which rows the output row has (kAbove, kBelow, kInside), so the loop over a
// row tests none of them.
constexpr int kAbove = 1, kBelow = 2, kInside = 4;

template <bool kTail, int kRows>
__attribute__((target("avx2"), always_inline)) inline void SeparableBlock(SeparableRow& row, size_t b,
                                                                          __m256i row_weights, __m256i& running) {
  const __m256i zero = _mm256_setzero_si256();
  const size_t j = 8 * b;
  __m256i v = zero;
  if constexpr ((kRows & kAbove) != 0) v = LoadEight<kTail>(row.above, j, row.bytes);
  if constexpr ((kRows & kBelow) != 0) {
    v = _mm256_or_si256(v, _mm256_slli_epi32(LoadEight<kTail>(row.below, j, row.bytes), 16));
  }
  v = _mm256_madd_epi16(v, row_weights);
  if constexpr ((kRows & kInside) != 0) {
    __m256i sum = zero;
    for (const uint8_t* r : *row.inside) sum = _mm256_add_epi32(sum, LoadEight<kTail>(r, j, row.bytes));
    v = _mm256_add_epi32(v, _mm256_mullo_epi32(sum, _mm256_set1_epi32(1000)));
  }
  // Lane l adds lanes l - 3 and l - 6 of the block, and the running sum of its channel
  // from the previous block's lanes 5..7.
  // wl + wr is 1000 in every column a box takes (its parts add up to the whole).
  const __m256i a = _mm256_mullo_epi32(v, _mm256_set1_epi32(1000));
  __m256i s = _mm256_add_epi32(
      a, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 0, 0, 0, 1, 2, 3, 4)), zero, 0x07));
  s = _mm256_add_epi32(
      s, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1)), zero, 0x3F));
  running = _mm256_add_epi32(s, _mm256_permutevar8x32_epi32(running, _mm256_setr_epi32(5, 6, 7, 5, 6, 7, 5, 6)));
  const __m256i own = _mm256_sub_epi32(
      running, _mm256_mullo_epi32(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.passed + j))));
  const __m256i pick = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.pick + j)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.ends + row.at), _mm256_permutevar8x32_epi32(own, pick));
  row.at += row.picked[b];
}

// The blocks of one output row: blocks 0..half-1 and half..2*half-1 as two runs side by
// side, then the rest of the second run (its last blocks checked for the row's end).
template <int kRows>
__attribute__((target("avx2"))) void SeparableBlocks(SeparableRow& first, SeparableRow& second, size_t half,
                                                     size_t whole_blocks, size_t blocks, __m256i row_weights,
                                                     __m256i& running, __m256i& running2) {
  for (size_t b = 0; b < half; ++b) {
    SeparableBlock<false, kRows>(first, b, row_weights, running);
    SeparableBlock<false, kRows>(second, half + b, row_weights, running2);
  }
  size_t b = 2 * half;
  for (; b < whole_blocks; ++b) SeparableBlock<false, kRows>(second, b, row_weights, running2);
  for (; b < blocks; ++b) SeparableBlock<true, kRows>(second, b, row_weights, running2);
}

// The box sums of the running pass: the differences of the running sums at box ends.
struct RunningSums {
  const uint32_t* ends;
  __attribute__((target("avx2"), always_inline)) __m256i Eight(size_t i) const {
    return _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ends + i)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ends + i - 3)));
  }
  uint32_t One(size_t i) const { return ends[i] - ends[i - 3]; }
};

// Sixteen elements' h of one source row from the tap table (g even: groups g and g + 1).
AVX512_FUNCTION __attribute__((always_inline)) inline __m512i TapsSixteen(const SeparableLanes::TapTable& taps,
                                                                          const uint8_t* row, size_t g) {
  const uint32_t* windows = taps.windows.data() + 2 * g;
  // The rows are read a little ahead: the windows' addresses come from the table, and
  // the processor's own prefetching does not keep up with them.
  _mm_prefetch(reinterpret_cast<const char*>(row + windows[0] + 2048), _MM_HINT_T0);
  __m512i window = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + windows[0])));
  window = _mm512_inserti32x4(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + windows[1])), 1);
  window = _mm512_inserti32x4(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + windows[2])), 2);
  window = _mm512_inserti32x4(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + windows[3])), 3);
  const __m512i a = _mm512_shuffle_epi8(window, _mm512_loadu_si512(taps.first.data() + 32 * g));
  const __m512i b = _mm512_shuffle_epi8(window, _mm512_loadu_si512(taps.whole.data() + 32 * g));
  return _mm512_add_epi32(_mm512_madd_epi16(a, _mm512_loadu_si512(taps.weights.data() + 16 * g)),
                          _mm512_madd_epi16(b, _mm512_set1_epi32(1000 | (1000 << 16))));
}

// The box sums of the tap pass from the rows' h: the rows kRows names, with their weights.
// kFuse (AVX-512 only): the row below's h is worked out here, from below_row, and
// stored into below for the next output row, instead of in a pass of its own; the
// row's reads from memory then overlap the arithmetic.
template <int kRows, bool kFuse = false>
struct TapSums {
  const uint32_t* above;
  uint32_t* below;
  const uint32_t* inside;
  uint32_t ty_above, u;  // the weights of the row above and of the row below
  const SeparableLanes::TapTable* taps = nullptr;
  const uint8_t* below_row = nullptr;
  __attribute__((target("avx2"), always_inline)) __m256i Eight(size_t i) const {
    __m256i e = _mm256_setzero_si256();
    if constexpr ((kRows & kAbove) != 0) {
      e = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i)),
                             _mm256_set1_epi32(static_cast<int32_t>(ty_above)));
    }
    if constexpr ((kRows & kBelow) != 0) {
      e = _mm256_add_epi32(e, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + i)),
                                                 _mm256_set1_epi32(static_cast<int32_t>(u))));
    }
    if constexpr ((kRows & kInside) != 0) {
      e = _mm256_add_epi32(e, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(inside + i)),
                                                 _mm256_set1_epi32(1000)));
    }
    return e;
  }
  AVX512_FUNCTION __m512i Sixteen(size_t i) const {
    __m512i e = _mm512_setzero_si512();
    if constexpr ((kRows & kAbove) != 0) {
      e = _mm512_mullo_epi32(_mm512_loadu_si512(above + i), _mm512_set1_epi32(static_cast<int32_t>(ty_above)));
    }
    if constexpr ((kRows & kBelow) != 0) {
      __m512i h;
      if constexpr (kFuse) {
        h = TapsSixteen(*taps, below_row, i / 8);
        _mm512_storeu_si512(below + i, h);
      } else {
        h = _mm512_loadu_si512(below + i);
      }
      e = _mm512_add_epi32(e, _mm512_mullo_epi32(h, _mm512_set1_epi32(static_cast<int32_t>(u))));
    }
    if constexpr ((kRows & kInside) != 0) {
      e = _mm512_add_epi32(e, _mm512_mullo_epi32(_mm512_loadu_si512(inside + i), _mm512_set1_epi32(1000)));
    }
    return e;
  }
  uint32_t One(size_t i) const {
    uint32_t e = 0;
    if constexpr ((kRows & kAbove) != 0) e += above[i] * ty_above;
    if constexpr ((kRows & kBelow) != 0) e += below[i] * u;
    if constexpr ((kRows & kInside) != 0) e += inside[i] * 1000;
    return e;
  }
};

__attribute__((target("avx2"), always_inline)) inline __m256i WholeQuotient(__m256i e, __m256 per_whole,
                                                                           __m256i whole, __m256i below_whole,
                                                                           __m256i near, __m256i& doubt) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(e, 1)), per_whole));
  const __m256i r = _mm256_sub_epi32(e, _mm256_mullo_epi32(q, whole));
  doubt = _mm256_or_si256(_mm256_cmpgt_epi32(near, r), _mm256_cmpgt_epi32(r, below_whole));
  return q;
}

__attribute__((target("avx2"))) void SeparableLanes::Sum(const std::vector<const uint8_t*>& inside,
                                                         const uint8_t* above, uint32_t ty_above,
                                                         const uint8_t* below, uint32_t ty, uint8_t* o) {
  if (taps_.groups > 0) {
    SumByTaps(inside, above, ty_above, below, ty, o);
    return;
  }
  // Locals: the vector stores below may alias any member.
  uint32_t* ends = ends_.data() + 3;
  SeparableRow row{&inside, above, below, bytes_in_row_, passed_.data(), pick_.data(), picked_.data(), ends, 0};
  const __m256i row_weights = _mm256_set1_epi32(static_cast<int32_t>(ty_above | ((1000 - ty) << 16)));
  // Two runs of running sums side by side, from the row's start and from a block
  // boundary in its middle that falls between pixels: each block waits for the one
  // before it, and two chains keep the processor busy while one waits. The second
  // run's box ends are stored apart and then take the first run's totals.
  const size_t blocks = blocks_, whole_blocks = bytes_in_row_ / 8, half = half_;
  SeparableRow second = row;
  second.ends = half > 0 ? second_ends_.data() : ends;  // apart: each store writes a whole block
  __m256i running = _mm256_setzero_si256(), running2 = _mm256_setzero_si256();
  const int rows = (above ? kAbove : 0) | (below ? kBelow : 0) | (inside.empty() ? 0 : kInside);
  using Blocks = void (*)(SeparableRow&, SeparableRow&, size_t, size_t, size_t, __m256i, __m256i&, __m256i&);
  static constexpr Blocks kBlocks[8] = {SeparableBlocks<0>, SeparableBlocks<1>, SeparableBlocks<2>,
                                        SeparableBlocks<3>, SeparableBlocks<4>, SeparableBlocks<5>,
                                        SeparableBlocks<6>, SeparableBlocks<7>};
  kBlocks[rows](row, second, half, whole_blocks, blocks, row_weights, running, running2);
  if (half > 0) {
    // The first run's totals per channel sit in its last block's lanes 5, 6 and 7 (channels
    // 0, 1, 2, as that block ends a whole pixel); end i is of channel i % 3.
    const __m256i phase[3] = {_mm256_permutevar8x32_epi32(running, _mm256_setr_epi32(5, 6, 7, 5, 6, 7, 5, 6)),
                              _mm256_permutevar8x32_epi32(running, _mm256_setr_epi32(7, 5, 6, 7, 5, 6, 7, 5)),
                              _mm256_permutevar8x32_epi32(running, _mm256_setr_epi32(6, 7, 5, 6, 7, 5, 6, 7))};
    const size_t count = 3 * static_cast<size_t>(boxes_) - ends_before_half_;
    const uint32_t* from = second_ends_.data();
    uint32_t* to = ends + ends_before_half_;
    for (size_t i = 0, k = 0; i < count; i += 8, k = k == 2 ? 0 : k + 1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                          _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)), phase[k]));
    }
  }
  EmitBytes(RunningSums{ends}, above, ty_above, below, ty, o);
}

// Each byte is floor(e / (1000 * area)) of its box sum e, unless the estimate is in
// doubt: then it is worked out exactly. `sums` gives e of eight elements (Eight) or
// of one (One).
template <class Sums>
__attribute__((target("avx2"))) void SeparableLanes::EmitBytes(const Sums& sums, const uint8_t* above,
                                                               uint32_t ty_above, const uint8_t* below, uint32_t ty,
                                                               uint8_t* o) const {
  const uint32_t whole = 1000 * area_;
  const __m256 per_whole = _mm256_set1_ps(2.0f / static_cast<float>(whole));
  const __m256i wholev = _mm256_set1_epi32(static_cast<int32_t>(whole));
  const __m256i below_whole = _mm256_set1_epi32(static_cast<int32_t>(whole - 1));
  const __m256i near = _mm256_set1_epi32(3000);
  const size_t lanes = 3 * static_cast<size_t>(boxes_);
  uint8_t* staged = const_cast<uint8_t*>(bytes_.data());
  // Sixteen bytes at a time: the two packs interleave the halves by 128-bit lane, and
  // one permute puts the four-byte groups back in order.
  const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (size_t i = 0; i < lanes; i += 16) {
    __m256i doubt0, doubt1;
    const __m256i q0 = WholeQuotient(sums.Eight(i), per_whole, wholev, below_whole, near, doubt0);
    const __m256i q1 = WholeQuotient(sums.Eight(i + 8), per_whole, wholev, below_whole, near, doubt1);
    const __m256i w = _mm256_packus_epi32(q0, q1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w, w), in_order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(staged + i), _mm256_castsi256_si128(packed));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(doubt0))) |
                    static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(doubt1))) << 8;
    while (mask) {
      const size_t l = i + static_cast<size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (l < lanes) staged[l] = Exact(l, sums.One(l), above, ty_above, below, ty);
    }
  }
  std::memcpy(o, bytes_.data(), lanes);
}

template <bool kAdd>
__attribute__((target("avx2"))) void SeparableLanes::RowTaps(const uint8_t* row, uint32_t* h) const {
  const __m256i thousand = _mm256_set1_epi32(1000 | (1000 << 16));
  const uint8_t* first = taps_.first.data();
  const uint8_t* whole = taps_.whole.data();
  const int16_t* weights = taps_.weights.data();
  const uint32_t* windows = taps_.windows.data();
  for (size_t g = 0, count = taps_.groups; g < count; ++g, h += 8) {
    // The rows are read a little ahead: the windows' addresses come from the table, and
    // the processor's own prefetching does not keep up with them.
    _mm_prefetch(reinterpret_cast<const char*>(row + windows[2 * g] + 2048), _MM_HINT_T0);
    const __m256i window = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + windows[2 * g]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + windows[2 * g + 1])), 1);
    const __m256i a = _mm256_shuffle_epi8(window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 32 * g)));
    const __m256i b = _mm256_shuffle_epi8(window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(whole + 32 * g)));
    __m256i sum = _mm256_add_epi32(
        _mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16 * g))),
        _mm256_madd_epi16(b, thousand));
    if constexpr (kAdd) sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h), sum);
  }
}

template <bool kAdd>
AVX512_FUNCTION void SeparableLanes::RowTapsWide(const uint8_t* row, uint32_t* h) const {
  for (size_t g = 0, count = taps_.groups; g < count; g += 2, h += 16) {
    __m512i sum = TapsSixteen(taps_, row, g);
    if constexpr (kAdd) sum = _mm512_add_epi32(sum, _mm512_loadu_si512(h));
    _mm512_storeu_si512(h, sum);
  }
}

// EmitBytes sixteen elements at a time: the same estimate, remainder and doubt, with
// the doubt in a mask register and the bytes packed by one saturating narrowing.
template <class Sums>
AVX512_FUNCTION void SeparableLanes::EmitBytesWide(const Sums& sums, const uint8_t* above, uint32_t ty_above,
                                                   const uint8_t* below, uint32_t ty, uint8_t* o) const {
  const uint32_t whole = 1000 * area_;
  const __m512 per_whole = _mm512_set1_ps(2.0f / static_cast<float>(whole));
  const __m512i wholev = _mm512_set1_epi32(static_cast<int32_t>(whole));
  const __m512i below_whole = _mm512_set1_epi32(static_cast<int32_t>(whole - 1));
  const __m512i near = _mm512_set1_epi32(3000);
  const size_t lanes = 3 * static_cast<size_t>(boxes_);
  for (size_t i = 0; i < lanes; i += 16) {
    const __m512i e = sums.Sixteen(i);
    const __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(e, 1)), per_whole));
    const __m512i r = _mm512_sub_epi32(e, _mm512_mullo_epi32(q, wholev));
    // Straight into the output row; the last block only as far as the row goes.
    const __mmask16 inside = lanes - i >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (lanes - i)) - 1);
    _mm_mask_storeu_epi8(o + i, inside, _mm512_cvtusepi32_epi8(q));
    uint32_t mask = static_cast<uint32_t>(_mm512_mask_cmpgt_epi32_mask(inside, near, r) |
                                          _mm512_mask_cmpgt_epi32_mask(inside, r, below_whole));
    while (mask) {
      const size_t l = i + static_cast<size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      o[l] = Exact(l, sums.One(l), above, ty_above, below, ty);
    }
  }
}

template <int kRows>
AVX2_FUNCTION void SeparableLanes::EmitTapBytes(const uint32_t* a, const uint32_t* b, const uint32_t* in,
                                                const uint8_t* above, uint32_t ty_above, const uint8_t* below,
                                                uint32_t ty, uint8_t* o) const {
  const TapSums<kRows> sums{a, const_cast<uint32_t*>(b), in, ty_above, 1000 - ty};
  if (wide_) {
    if constexpr ((kRows & kBelow) != 0) {
      // b is the free slot: the row below's h goes there as it is worked out.
      const TapSums<kRows, true> fused{a, const_cast<uint32_t*>(b), in, ty_above, 1000 - ty, &taps_, below};
      EmitBytesWide(fused, above, ty_above, below, ty, o);
      return;
    }
    EmitBytesWide(sums, above, ty_above, below, ty, o);
  } else {
    EmitBytes(sums, above, ty_above, below, ty, o);
  }
}

const uint32_t* SeparableLanes::TapsOf(const uint8_t* row, size_t slot) {
  for (size_t i = 0; i < 2; ++i) {
    if (tap_rows_[i] == row) return tap_sums_[i].data();
  }
  if (wide_) {
    RowTapsWide<false>(row, tap_sums_[slot].data());
  } else {
    RowTaps<false>(row, tap_sums_[slot].data());
  }
  tap_rows_[slot] = row;
  return tap_sums_[slot].data();
}

__attribute__((target("avx2"))) void SeparableLanes::SumByTaps(const std::vector<const uint8_t*>& inside,
                                                               const uint8_t* above, uint32_t ty_above,
                                                               const uint8_t* below, uint32_t ty, uint8_t* o) {
  // The row above was the last output row's lower crossing row: its h is kept. The
  // row below goes in the other slot, to be kept for the next output row.
  const size_t slot = tap_rows_[1] == above ? 1 : 0;
  const uint32_t* a = above ? TapsOf(above, slot) : nullptr;
  const uint32_t* b = nullptr;
  if (below && wide_) {
    // Worked out while the bytes are (EmitTapBytes).
    tap_rows_[1 - slot] = below;
    b = tap_sums_[1 - slot].data();
  } else if (below) {
    b = TapsOf(below, 1 - slot);
  }
  const uint32_t* in = nullptr;
  if (!inside.empty()) {
    uint32_t* sums = tap_sums_[2].data();
    for (size_t r = 0; r < inside.size(); ++r) {
      if (wide_) {
        r == 0 ? RowTapsWide<false>(inside[r], sums) : RowTapsWide<true>(inside[r], sums);
      } else {
        r == 0 ? RowTaps<false>(inside[r], sums) : RowTaps<true>(inside[r], sums);
      }
    }
    in = sums;
  }
  using Emit = void (SeparableLanes::*)(const uint32_t*, const uint32_t*, const uint32_t*, const uint8_t*, uint32_t,
                                        const uint8_t*, uint32_t, uint8_t*) const;
  static constexpr Emit kEmit[8] = {
      &SeparableLanes::EmitTapBytes<0>, &SeparableLanes::EmitTapBytes<1>, &SeparableLanes::EmitTapBytes<2>,
      &SeparableLanes::EmitTapBytes<3>, &SeparableLanes::EmitTapBytes<4>, &SeparableLanes::EmitTapBytes<5>,
      &SeparableLanes::EmitTapBytes<6>, &SeparableLanes::EmitTapBytes<7>};
  (this->*kEmit[(a ? kAbove : 0) | (b ? kBelow : 0) | (in ? kInside : 0)])(a, b, in, above, ty_above, below, ty, o);
}
#else
void SeparableLanes::Sum(const std::vector<const uint8_t*>&, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                         uint8_t*) {}
#endif


// Each output row is built in two passes. Down the columns: every source byte column
// gets the weighted sum of its bytes over the rows that make up the output row (the
// part the previous crossing row carried over, 1000 per inside row, 1000 - ty for the
// crossing row), an element-wise pass run 16 columns at a time on vector registers.
// Across: each output pixel adds up the column sums of its box. Only the pixels of the
// crossing columns in crossing rows carry truncating divisions by 1000; they are kept
// out of the column sums and added one by one. Integer sums do not depend on their
// order, so the result is the same integer, and the same byte, as in a pass that
// visits one source pixel at a time.
template <typename Acc, typename Divide>
class AreaAverager {
 public:
  // `bound` is an upper bound of every accumulator.
  AreaAverager(const CRasterImage& src, CRasterImage& out, float x_scale, float y_scale, const ColumnPlan& plan,
               double bound)
      : src_(src), out_(out), y_scale_(y_scale), plan_(plan),
        divide_(AreaOf(x_scale, y_scale)) {
    width_ = src.GetWidth();
    out_width_ = out.GetWidth();
    k_ = plan.crossings;
    p_ = std::min(k_ + 1, out_width_);
    bytes_ = 3 * static_cast<size_t>(width_);
    const uint64_t area = AreaOf(x_scale, y_scale);
    // One more, always 0: the lanes of boxes without a crossing column read it.
    const size_t columns = bytes_ + 1;
    if constexpr (sizeof(Acc) == 4) {
      if (SeparableLanes::Usable(plan, width_, p_, y_scale, src.GetHeight(), area)) {
        separable_ = std::make_unique<SeparableLanes>(plan, width_, p_, area);
      } else if (SplitBoxLanes::Usable(plan, width_, p_, bound, y_scale)) {
        lanes_ = std::make_unique<SplitBoxLanes>(plan, width_, p_, area);
        if (!lanes_->usable()) lanes_.reset();
      }
    }
    if (!separable_) column_.assign(columns, 0);
    // The share a crossing row carries to the next output row is ty * its byte, except
    // in crossing columns, whose pixels pass their truncated shares on per box (the
    // separable pass takes the whole share and corrects the corners itself).
    carry_mask_.assign(bytes_, 0xFF);
    if (!plan.integral && !separable_) {
      for (int32_t k = 0; k < k_; ++k) {
        std::memset(carry_mask_.data() + 3 * static_cast<size_t>(plan.at[static_cast<size_t>(k)]), 0, 3);
      }
    }
    carry_.assign(3 * static_cast<size_t>(p_), 0);
    // Run k: the source columns wholly inside box k (with an integer ratio also the
    // column ending it, which is then never split).
    run_begin_.resize(static_cast<size_t>(p_));
    run_end_.resize(static_cast<size_t>(p_));
    for (int32_t k = 0; k < p_; ++k) {
      run_begin_[static_cast<size_t>(k)] = k == 0 ? 0 : plan.at[static_cast<size_t>(k - 1)] + 1;
      run_end_[static_cast<size_t>(k)] =
          k < k_ ? plan.at[static_cast<size_t>(k)] + (plan.integral ? 1 : 0) : width_;
    }
    // floor(v * w / 1000) for v = byte * weight (below 255001) and w = 1000 - t or t
    // is (v * ceil(w * 2^32 / 1000)) >> 32: the rounding-up error v * 2^-32 stays
    // below the 1/1000 that separates v * w / 1000 from the next integer.
    left_share_.resize(static_cast<size_t>(k_));
    right_share_.resize(static_cast<size_t>(k_));
    for (int32_t k = 0; k < k_; ++k) {
      const uint64_t t = plan.weight[static_cast<size_t>(k)];
      left_share_[static_cast<size_t>(k)] = (((1000 - t) << 32) + 999) / 1000;
      right_share_[static_cast<size_t>(k)] = ((t << 32) + 999) / 1000;
    }
    // An integer ratio across: every box is the same number of whole columns.
    box_columns_ = 0;
    if (plan.integral && k_ == out_width_ && k_ > 0) {
      box_columns_ = run_end_[0];
      for (int32_t k = 0; k < k_; ++k) {
        if (run_end_[static_cast<size_t>(k)] - run_begin_[static_cast<size_t>(k)] != box_columns_) box_columns_ = 0;
      }
    }
  }

  void Run() {
    const int32_t height = src_.GetHeight();
    const int32_t out_height = out_.GetHeight();
    float ny = y_scale_ - 1.0f;
    int32_t r = 0;
    int32_t first = 0;  // first inside row of output row r
    for (int32_t sy = 0; sy < height; ++sy) {
      if (static_cast<float>(sy) < ny) continue;
      // Row sy crosses the edge between output rows r and r + 1: output row r is done.
      const uint32_t ty = EdgeWeight(static_cast<float>(sy) - ny);
      if (ty != 0 || !PlainRow(first, sy + 1, OutRow(r))) {
        SumColumns(first, sy, SrcRow(sy), ty);
        SumBoxes(OutRow(r), SrcRow(sy), ty);
      }
      first = sy + 1;
      ny += y_scale_;
      // Further crossings would write past the picture (drifting float edges on tall
      // pictures); what is left of the source belongs to no output row.
      if (++r == out_height) return;
    }
    // The last output row's lower edge lies at or past the last source row.
    uint8_t* o = OutRow(r);
    if (!PlainRow(first, height, o)) {
      SumColumns(first, height, nullptr, 0);
      SumBoxes(o, nullptr, 0);
    }
    // Float edges that drift short leave rows with no source row ending them: they
    // repeat the last row rather than keep whatever the block held.
    for (int32_t y = r + 1; y < out_height; ++y) std::memcpy(OutRow(y), o, 3 * static_cast<size_t>(out_width_));
  }

 private:
  const uint8_t* SrcRow(int32_t y) const {
    return src_.props.pixels + static_cast<size_t>(y) * static_cast<size_t>(src_.props.row_bytes);
  }
  uint8_t* OutRow(int32_t r) const {
    return out_.props.pixels + static_cast<size_t>(r) * static_cast<size_t>(out_.props.row_bytes);
  }

  // An output row that is a plain box sum: an integer ratio across, no share carried
  // in from the row above and none split off below (rows first..end-1 all weigh 1000).
  // Its value is floor(1000 * S / area) of the box's plain byte sum S, which a table
  // gives; the sums stay in 16-bit lanes. Returns false where this does not apply.
  bool PlainRow(int32_t first, int32_t end, uint8_t* o) {
    const int32_t rows = end - first;
    if (box_columns_ == 0 || carry_row_ != nullptr || rows <= 0 ||
        int64_t{255} * rows * box_columns_ > 65535) {
      return false;
    }
    if (plain_rows_ != rows) {
      const int32_t largest = 255 * rows * box_columns_;
      plain_table_.resize(static_cast<size_t>(largest) + 1);
      for (int32_t v = 0; v <= largest; ++v) {
        const Acc q = divide_(Acc{1000} * static_cast<Acc>(v));
        plain_table_[static_cast<size_t>(v)] = static_cast<uint8_t>(q < 255 ? q : 255);
      }
      plain_rows_ = rows;
    }
    plain_sums_.resize(bytes_);
    uint16_t* sums = plain_sums_.data();
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Locals: the vector stores below may alias any member.
    const uint8_t* const top = SrcRow(first);
    const size_t stride = static_cast<size_t>(src_.props.row_bytes);
    const size_t count = bytes_;
    for (; j + 16 <= count; j += 16) {
      __m128i lo = zero, hi = zero;
      const uint8_t* p = top + j;
      for (int32_t y = first; y < end; ++y, p += stride) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(b, zero));
        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(b, zero));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + j), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + j + 8), hi);
    }
#endif
    for (; j < bytes_; ++j) {
      uint32_t sum = 0;
      for (int32_t y = first; y < end; ++y) sum += SrcRow(y)[j];
      sums[j] = static_cast<uint16_t>(sum);
    }
    const uint8_t* table = plain_table_.data();
    const int32_t boxes = out_width_, columns = box_columns_;
    if (columns == 2) {
      for (int32_t k = 0; k < boxes; ++k, o += 3, sums += 6) {
        o[0] = table[sums[0] + sums[3]];
        o[1] = table[sums[1] + sums[4]];
        o[2] = table[sums[2] + sums[5]];
      }
    } else {
      for (int32_t k = 0; k < boxes; ++k, o += 3) {
        uint32_t c0 = 0, c1 = 0, c2 = 0;
        for (int32_t i = 0; i < columns; ++i, sums += 3) {
          c0 += sums[0];
          c1 += sums[1];
          c2 += sums[2];
        }
        o[0] = table[c0];
        o[1] = table[c1];
        o[2] = table[c2];
      }
    }
    return true;
  }

  // column_[j] = carried part + 1000 * (bytes of inside rows first..end-1) + (1000 - ty)
  // * byte of the crossing row; the crossing row's ty share is carried to the next
  // output row. Crossing columns carry nothing: their shares are truncated per pixel.
  void SumColumns(int32_t first, int32_t end, const uint8_t* cross, uint32_t ty) {
    above_row_ = carry_row_;
    above_ty_ = carry_ty_;
    rows_.clear();
    for (int32_t y = first; y < end; ++y) rows_.push_back(SrcRow(y));
    if (separable_) {
      // The separable pass forms its column sums itself.
      carry_row_ = cross && ty != 0 ? cross : nullptr;
      carry_ty_ = ty;
      return;
    }
    const uint32_t u = 1000 - ty;
    const uint8_t* carry = carry_row_;
    const uint32_t carry_ty = carry_ty_;
    const uint8_t* carry_mask = carry_mask_.data();
    Acc* column = column_.data();
    size_t j = 0;
#if defined(__SSE2__)
    // 16 columns at a time: the inside rows are summed in 16-bit lanes (at most 128
    // rows of 255 stay below 2^15), then pmaddwd forms 1000 * sum + u * crossing byte
    // in 32-bit lanes in one step.
    if constexpr (sizeof(Acc) == 4) {
      if (rows_.size() <= 128) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(1000u | (u << 16)));
        const __m128i carry_weights = _mm_set1_epi32(static_cast<int32_t>(carry_ty));
        for (; j + 16 <= bytes_; j += 16) {
          __m128i lo = zero, hi = zero;
          for (const uint8_t* row : rows_) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(b, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(b, zero));
          }
          __m128i xlo = zero, xhi = zero;
          if (cross) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cross + j));
            xlo = _mm_unpacklo_epi8(b, zero);
            xhi = _mm_unpackhi_epi8(b, zero);
          }
          __m128i a[4] = {_mm_madd_epi16(_mm_unpacklo_epi16(lo, xlo), weights),
                          _mm_madd_epi16(_mm_unpackhi_epi16(lo, xlo), weights),
                          _mm_madd_epi16(_mm_unpacklo_epi16(hi, xhi), weights),
                          _mm_madd_epi16(_mm_unpackhi_epi16(hi, xhi), weights)};
          if (carry) {
            // The previous crossing row's share, ty * byte, outside crossing columns.
            const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(carry + j)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(carry_mask + j)));
            const __m128i plo = _mm_unpacklo_epi8(b, zero), phi = _mm_unpackhi_epi8(b, zero);
            a[0] = _mm_add_epi32(a[0], _mm_madd_epi16(_mm_unpacklo_epi16(plo, zero), carry_weights));
            a[1] = _mm_add_epi32(a[1], _mm_madd_epi16(_mm_unpackhi_epi16(plo, zero), carry_weights));
            a[2] = _mm_add_epi32(a[2], _mm_madd_epi16(_mm_unpacklo_epi16(phi, zero), carry_weights));
            a[3] = _mm_add_epi32(a[3], _mm_madd_epi16(_mm_unpackhi_epi16(phi, zero), carry_weights));
          }
          __m128i* cp = reinterpret_cast<__m128i*>(column + j);
          for (int q = 0; q < 4; ++q) _mm_storeu_si128(cp + q, a[q]);
        }
      }
    }
#endif
    for (; j < bytes_; ++j) {
      Acc sum = 0;
      for (const uint8_t* row : rows_) sum += row[j];
      Acc a = Acc{1000} * sum + (carry ? Acc{carry_ty} * (carry[j] & carry_mask[j]) : 0);
      if (cross) a += Acc{u} * cross[j];
      column[j] = a;
    }
    // The next output row takes this crossing row's share (none when ty is 0).
    carry_row_ = cross && ty != 0 ? cross : nullptr;
    carry_ty_ = ty;
  }

  // Output row from the column sums: each box's run of columns, plus (ratios that
  // split pixels) the shares of the crossing columns on either side and what the
  // previous crossing row carried over. `cross` is null for the last output row.
  void SumBoxes(uint8_t* o, const uint8_t* cross, uint32_t ty) {
    // Locals throughout: stores through the byte pointer `o` could alias any member.
    const Divide divide = divide_;
    auto byte = [divide](Acc value) {
      const Acc q = divide(value);
      return static_cast<uint8_t>(q < 255 ? q : 255);
    };
    const Acc* column = column_.data();
    const int32_t* begin = run_begin_.data();
    const int32_t* end = run_end_.data();
    const int32_t boxes = p_, crossings = k_;
    if (plan_.integral) {
      for (int32_t k = 0; k < boxes; ++k, o += 3) {
        Acc c0 = 0, c1 = 0, c2 = 0;
        const Acc* e = column + 3 * static_cast<size_t>(end[k]);
        for (const Acc* p = column + 3 * static_cast<size_t>(begin[k]); p < e; p += 3) {
          c0 += p[0];
          c1 += p[1];
          c2 += p[2];
        }
        o[0] = byte(c0);
        o[1] = byte(c1);
        o[2] = byte(c2);
      }
      FillRight(o - 3 * static_cast<size_t>(boxes));
      return;
    }
    if constexpr (sizeof(Acc) == 4) {
      if (separable_) {
        separable_->Sum(rows_, above_row_, above_ty_, cross, ty, o);
        FillRight(o);
        return;
      }
      if (lanes_) {
        lanes_->Sum(column, cross, ty, o);
        FillRight(o);
        return;
      }
    }
    const int32_t* at = plan_.at.data();
    const uint32_t* weight = plan_.weight.data();
    const uint64_t* left_share = left_share_.data();
    const uint64_t* right_share = right_share_.data();
    const uint32_t u = 1000 - ty;
    Acc* carry_next = carry_.data();
    // One channel at a time: fewer values live across the loop than with all three.
    for (int ch = 0; ch < 3; ++ch) {
      Acc prev = 0;   // the share of crossing column k - 1 in box k
      Acc carry = 0;  // the share of crossing column k - 1 in box k of the next row
      const Acc* col = column + ch;
      for (int32_t k = 0; k < boxes; ++k) {
        Acc* next = carry_next + 3 * static_cast<size_t>(k) + ch;
        Acc c = *next + prev;
        const Acc* e = col + 3 * static_cast<size_t>(end[k]);
        for (const Acc* p = col + 3 * static_cast<size_t>(begin[k]); p < e; p += 3) c += *p;
        if (k < crossings) {
          const size_t b = 3 * static_cast<size_t>(at[k]);
          const uint32_t t = weight[k];
          if (cross) {
            // Shares of the crossing pixel, each truncated on its own:
            // floor(x * u * (1000 - t) / 1000) and so on, by the reciprocals.
            const uint64_t x = cross[b + ch];
            const uint64_t xu = x * u, xty = x * ty;
            // The inside rows' part of the crossing column: 1000 per byte, so exact.
            const Acc inside = (col[b] - static_cast<Acc>(xu)) / 1000;
            c += Acc{1000 - t} * inside + static_cast<Acc>((xu * left_share[k]) >> 32);
            prev = Acc{t} * inside + static_cast<Acc>((xu * right_share[k]) >> 32);
            *next = carry + static_cast<Acc>((xty * left_share[k]) >> 32);
            carry = static_cast<Acc>((xty * right_share[k]) >> 32);
          } else {
            const Acc inside = col[b] / 1000;
            c += Acc{1000 - t} * inside;
            prev = Acc{t} * inside;
          }
        } else if (cross) {
          *next = carry;
        }
        o[3 * static_cast<size_t>(k) + ch] = byte(c);
      }
    }
    FillRight(o);
  }

  // Pixels right of the last one any crossing reaches (drifting edges on wide
  // pictures) repeat it.
  void FillRight(uint8_t* o) const {
    for (int32_t k = p_; k < out_width_; ++k) {
      std::memcpy(o + 3 * static_cast<size_t>(k), o + 3 * static_cast<size_t>(p_ - 1), 3);
    }
  }

  const CRasterImage& src_;
  CRasterImage& out_;
  float y_scale_;
  const ColumnPlan& plan_;
  Divide divide_;
  int32_t width_ = 0;
  int32_t out_width_ = 0;
  int32_t k_ = 0;  // crossings per row
  int32_t p_ = 0;  // output pixels a row reaches: min(crossings + 1, out width)
  size_t bytes_ = 0;
  std::vector<Acc> column_;  // per source byte column: its sum for the current output row
  const uint8_t* above_row_ = nullptr;  // the crossing row that carried a share into this output row
  uint32_t above_ty_ = 0;               // and its ty
  const uint8_t* carry_row_ = nullptr;  // the last crossing row, when it carries a share (ty > 0)
  uint32_t carry_ty_ = 0;               // and its ty
  std::vector<uint8_t> carry_mask_;     // per source byte column: 0xFF, or 0 in crossing columns
  std::vector<Acc> carry_;   // per output pixel: crossing pixels' truncated shares for the next row
  std::vector<int32_t> run_begin_, run_end_;
  std::vector<const uint8_t*> rows_;
  std::vector<uint64_t> left_share_;   // per crossing: ceil((1000 - t) * 2^32 / 1000)
  std::vector<uint64_t> right_share_;  // per crossing: ceil(t * 2^32 / 1000)
  int32_t box_columns_ = 0;  // columns per box when every box has the same whole columns, else 0
  int32_t plain_rows_ = 0;   // rows per box the table below was made for
  std::vector<uint8_t> plain_table_;
  std::vector<uint16_t> plain_sums_;
  std::unique_ptr<SeparableLanes> separable_;  // the across pass as one weighted sum per box, where usable
  std::unique_ptr<SplitBoxLanes> lanes_;  // else the across pass on vector units, where usable
};

}  // namespace

// ---------------------------------------------------------------- ScaleTo

bool CRasterImage::ScaleRowStart(int32_t y, int32_t rows) {
  // Another thread may watch progress and set cancel while the rows run.
  std::atomic_ref<int32_t>(props.progress)
      .store(static_cast<int32_t>(int64_t{100} * y / rows), std::memory_order_relaxed);
  return std::atomic_ref<int32_t>(props.cancel).load(std::memory_order_relaxed) != 0;
}

bool CRasterImage::ScaleTo(int32_t new_width, int32_t new_height, int fast) {
  ScaleMethod method = ScaleMethod::kBilinear;
  if (fast) {
    method = ScaleMethod::kFast;
  } else if (new_width < GetWidth() && new_height < GetHeight() && GetBitCount() == 24) {
    method = ScaleMethod::kAreaAverage;
  }
  return ScaleWith(new_width, new_height, method);
}

bool CRasterImage::ScaleToBilinear(int32_t new_width, int32_t new_height) {
  return ScaleWith(new_width, new_height, ScaleMethod::kBilinear);
}

bool CRasterImage::ScaleWith(int32_t new_width, int32_t new_height, ScaleMethod method) {
  if (new_width <= 0 || new_height <= 0) return false;
  if (new_width == GetWidth() && new_height == GetHeight()) return true;
  const int32_t bits = GetBitCount();
  if (!dib || !props.pixels || GetWidth() <= 0 || GetHeight() <= 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
    return false;
  }
  const float x_scale = static_cast<float>(GetWidth()) / static_cast<float>(new_width);
  const float y_scale = static_cast<float>(GetHeight()) / static_cast<float>(new_height);
  try {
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
    AdoptFrom(out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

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

bool CRasterImage::ScaleAreaAverage(CRasterImage& out, float x_scale, float y_scale) const {
  const ColumnPlan plan = PlanColumns(GetWidth(), out.GetWidth(), x_scale);
  // An output pixel gathers at most (ceil(scale) + 2) source columns and rows at
  // weight 1000 each: 32-bit accumulators hold that up to about a 125-fold shrink.
  // Beyond it they would wrap, so the sums go to 64 bits.
  const double bound = 255000.0 * (std::ceil(static_cast<double>(x_scale)) + 3.0) *
                       (std::ceil(static_cast<double>(y_scale)) + 3.0);
  if (bound < 4294967295.0) {
    AreaAverager<uint32_t, DivideBy32>(*this, out, x_scale, y_scale, plan, bound).Run();
  } else {
    AreaAverager<uint64_t, DivideBy64>(*this, out, x_scale, y_scale, plan, bound).Run();
  }
  return true;
}

bool CRasterImage::ScaleBilinear(CRasterImage& out, float x_scale, float y_scale) {
  const int32_t width = GetWidth(), height = GetHeight();
  const int32_t out_width = out.GetWidth(), out_height = out.GetHeight();
  const int32_t bits = GetBitCount();
  const size_t out_stride = static_cast<size_t>(out.props.row_bytes);
  const size_t src_stride = static_cast<size_t>(props.row_bytes);

  std::vector<LinearTap> taps(static_cast<size_t>(out_width));
  std::vector<uint8_t> used(static_cast<size_t>(width), 0);
  for (int32_t x = 0; x < out_width; ++x) {
    taps[static_cast<size_t>(x)] = MakeTap(x, x_scale, width);
    used[static_cast<size_t>(taps[static_cast<size_t>(x)].i0)] = 1;
    used[static_cast<size_t>(taps[static_cast<size_t>(x)].i1)] = 1;
  }
  // Shrinking leaves source columns no tap reads; the vertical step skips them.
  std::vector<int32_t> used_cols;
  for (int32_t i = 0; i < width; ++i) {
    if (used[static_cast<size_t>(i)]) used_cols.push_back(i);
  }
  const bool all_cols = static_cast<int32_t>(used_cols.size()) == width;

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

  // One float of padding: the horizontal step loads four floats from the last pixel.
  std::vector<float> blend(3 * static_cast<size_t>(width) + 1, 0.0f);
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
    // Vertical step, per source byte: left/right = p(y0) * ody + p(y1) * dy.
    const float dy = ty.d, ody = ty.od;
    if (all_cols) {
      const size_t count = 3 * static_cast<size_t>(width);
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
          _mm_storeu_ps(blend.data() + j + 8 * h, _mm_add_ps(_mm_mul_ps(a0, wy0), _mm_mul_ps(b0, wy1)));
          _mm_storeu_ps(blend.data() + j + 8 * h + 4, _mm_add_ps(_mm_mul_ps(a1, wy0), _mm_mul_ps(b1, wy1)));
        }
      }
#endif
      for (; j < count; ++j) blend[j] = static_cast<float>(r0[j]) * ody + static_cast<float>(r1[j]) * dy;
    } else {
      for (const int32_t i : used_cols) {
        const size_t j = 3 * static_cast<size_t>(i);
        blend[j] = static_cast<float>(r0[j]) * ody + static_cast<float>(r1[j]) * dy;
        blend[j + 1] = static_cast<float>(r0[j + 1]) * ody + static_cast<float>(r1[j + 1]) * dy;
        blend[j + 2] = static_cast<float>(r0[j + 2]) * ody + static_cast<float>(r1[j + 2]) * dy;
      }
    }
    // Horizontal step: value = trunc(left * odx + right * dx).
    uint8_t* d = indexed ? colour_out.data() : out.props.pixels + static_cast<size_t>(y) * out_stride;
    int32_t x = 0;
#if defined(__SSE2__)
    // All three channels of a pixel in one register (the fourth lane is the next
    // pixel's first value, or the padding float, and is dropped).
    for (; x < out_width; ++x, d += 3) {
      const LinearTap& t = taps[static_cast<size_t>(x)];
      const __m128 left = _mm_loadu_ps(blend.data() + 3 * static_cast<size_t>(t.i0));
      const __m128 right = _mm_loadu_ps(blend.data() + 3 * static_cast<size_t>(t.i1));
      const __m128i v = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(left, _mm_set1_ps(t.od)), _mm_mul_ps(right, _mm_set1_ps(t.d))));
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
      const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
      d[0] = static_cast<uint8_t>(bytes);
      d[1] = static_cast<uint8_t>(bytes >> 8);
      d[2] = static_cast<uint8_t>(bytes >> 16);
    }
#endif
    for (; x < out_width; ++x, d += 3) {
      const LinearTap& t = taps[static_cast<size_t>(x)];
      const float* left = blend.data() + 3 * static_cast<size_t>(t.i0);
      const float* right = blend.data() + 3 * static_cast<size_t>(t.i1);
      d[0] = static_cast<uint8_t>(static_cast<int32_t>(left[0] * t.od + right[0] * t.d));
      d[1] = static_cast<uint8_t>(static_cast<int32_t>(left[1] * t.od + right[1] * t.d));
      d[2] = static_cast<uint8_t>(static_cast<int32_t>(left[2] * t.od + right[2] * t.d));
    }
    if (indexed) {
      const uint8_t* c = colour_out.data();
      for (int32_t x = 0; x < out_width; ++x, c += 3) index_out[static_cast<size_t>(x)] = finder.Find(c[0], c[1], c[2]);
      index_rows::Pack(index_out.data(), bits, out_width, out.props.pixels + static_cast<size_t>(y) * out_stride);
    }
  }
  return true;
}
