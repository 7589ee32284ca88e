// Area averaging (ScaleTo's method for 24-bit pictures shrunk in both directions):
// fixed-point thousandths with single-precision running box edges, giving exactly the
// bytes of the pixel-by-pixel definition, but worked on whole rows. This file holds the
// method itself and its choice of pass: plain box sums for integer ratios, the vector
// passes of area_vector_passes.h where cpu_features allows them and their sums fit,
// and the portable per-box pass otherwise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/area_plan.h"
#include "image/area_vector_passes.h"
#include "image/raster_image.h"

namespace area_average {
namespace {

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
    PlainBoxBytes(sums, out_width_, box_columns_, table, o);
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
        separable_->Sum(rows_.data(), rows_.size(), above_row_, above_ty_, cross, ty, o);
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
}  // namespace area_average

bool CRasterImage::ScaleAreaAverage(CRasterImage& out, float x_scale, float y_scale) const {
  using area_average::AreaAverager;
  const area_average::ColumnPlan plan = area_average::PlanColumns(GetWidth(), out.GetWidth(), x_scale);
  // An output pixel gathers at most (ceil(scale) + 2) source columns and rows at
  // weight 1000 each: 32-bit accumulators hold that up to about a 125-fold shrink.
  // Beyond it they would wrap, so the sums go to 64 bits.
  const double bound = 255000.0 * (std::ceil(static_cast<double>(x_scale)) + 3.0) *
                       (std::ceil(static_cast<double>(y_scale)) + 3.0);
  if (bound < 4294967295.0) {
    AreaAverager<uint32_t, area_average::DivideBy32>(*this, out, x_scale, y_scale, plan, bound).Run();
  } else {
    AreaAverager<uint64_t, area_average::DivideBy64>(*this, out, x_scale, y_scale, plan, bound).Run();
  }
  return true;
}
