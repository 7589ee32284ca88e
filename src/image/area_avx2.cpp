// The AVX2 forms of area averaging's across passes (area_vector_passes.h): the per-lane
// pass of SplitBoxLanes and the running-sum and tap passes of SeparableLanes. This file
// alone is built with -mavx2 and runs only where cpu_features allows AVX2. It holds
// nothing but these kernels, whose helpers have internal linkage, so no code built
// for AVX2 can stand in for a portable function of the same name elsewhere.
#include "image/area_vector_passes.h"

#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__x86_64__)
#error "area_avx2.cpp is built with -mavx2 (src/image/CMakeLists.txt)"
#endif

namespace area_average {

#if defined(__AVX2__)
namespace {

// floor(v * inverse) of the eight lanes of v (non-negative, below 2^31).
__attribute__((always_inline)) inline __m256i Quotient(__m256i v, __m256d inverse) {
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), inverse));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), inverse));
  return _mm256_set_m128i(hi, lo);
}

// The elements of a window (`count` registers) at the lanes' offsets; 0 where an
// offset is -1.
__attribute__((always_inline)) inline __m256i Pick(const __m256i* window, int32_t count, __m256i offsets) {
  const __m256i which = _mm256_srai_epi32(offsets, 3);
  __m256i picked = _mm256_setzero_si256();
  for (int32_t w = 0; w < count; ++w) {
    picked = _mm256_blendv_epi8(picked, _mm256_permutevar8x32_epi32(window[w], offsets),
                                _mm256_cmpeq_epi32(which, _mm256_set1_epi32(w)));
  }
  return picked;
}

}  // namespace

void SplitBoxLanes::Sum(const uint32_t* column, const uint8_t* cross, uint32_t ty, uint8_t* o) {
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
      const __m256i offsets = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(run_offset_.data() + static_cast<size_t>(i) * padded_ + l));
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
    c = _mm256_add_epi32(
        c, _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi32(thousand, t), inside), _mm256_sub_epi32(m, qe)));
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

namespace {

// Eight bytes of a row from element j as 32-bit lanes; in the row's last blocks, zeros
// past its end.
template <bool kTail>
__attribute__((always_inline)) inline __m256i LoadEight(const uint8_t* row, size_t j, size_t bytes) {
  if (!kTail || j + 8 <= bytes) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j)));
  }
  uint8_t tail[8] = {};
  if (j < bytes) std::memcpy(tail, row + j, bytes - j);
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tail)));
}

// What one block of eight elements needs, and the running sums it carries to the next.
struct SeparableRow {
  const uint8_t* const* inside;
  size_t inside_rows;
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
template <bool kTail, int kRows>
__attribute__((always_inline)) inline void SeparableBlock(SeparableRow& row, size_t b, __m256i row_weights,
                                                          __m256i& running) {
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
    for (size_t r = 0; r < row.inside_rows; ++r) {
      sum = _mm256_add_epi32(sum, LoadEight<kTail>(row.inside[r], j, row.bytes));
    }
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
void SeparableBlocks(SeparableRow& first, SeparableRow& second, size_t half, size_t whole_blocks, size_t blocks,
                     __m256i row_weights, __m256i& running, __m256i& running2) {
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
  __attribute__((always_inline)) __m256i Eight(size_t i) const {
    return _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ends + i)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ends + i - 3)));
  }
  uint32_t One(size_t i) const { return ends[i] - ends[i - 3]; }
};

__attribute__((always_inline)) inline __m256i WholeQuotient(__m256i e, __m256 per_whole, __m256i whole,
                                                            __m256i below_whole, __m256i near, __m256i& doubt) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(e, 1)), per_whole));
  const __m256i r = _mm256_sub_epi32(e, _mm256_mullo_epi32(q, whole));
  doubt = _mm256_or_si256(_mm256_cmpgt_epi32(near, r), _mm256_cmpgt_epi32(r, below_whole));
  return q;
}

// The box sums of the tap pass from the rows' h, eight elements at a time: the rows kRows
// names, so the loop tests none of them.
template <int kRows>
struct TapSums : TapRows {
  __attribute__((always_inline)) __m256i Eight(size_t i) const {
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
  uint32_t One(size_t i) const { return TapSum<kRows>(*this, i); }
};

}  // namespace

void SeparableLanes::Sum(const uint8_t* const* inside, size_t inside_rows, const uint8_t* above, uint32_t ty_above,
                         const uint8_t* below, uint32_t ty, uint8_t* o) {
  if (taps_.groups > 0) {
    SumByTaps(inside, inside_rows, above, ty_above, below, ty, o);
    return;
  }
  // Locals: the vector stores below may alias any member.
  uint32_t* ends = ends_.data() + 3;
  SeparableRow row{inside, inside_rows, above, below, bytes_in_row_, passed_.data(), pick_.data(), picked_.data(),
                   ends, 0};
  const __m256i row_weights = _mm256_set1_epi32(static_cast<int32_t>(ty_above | ((1000 - ty) << 16)));
  // Two runs of running sums side by side, from the row's start and from a block
  // boundary in its middle that falls between pixels: each block waits for the one
  // before it, and two chains keep the processor busy while one waits. The second
  // run's box ends are stored apart and then take the first run's totals.
  const size_t blocks = blocks_, whole_blocks = bytes_in_row_ / 8, half = half_;
  SeparableRow second = row;
  second.ends = half > 0 ? second_ends_.data() : ends;  // apart: each store writes a whole block
  __m256i running = _mm256_setzero_si256(), running2 = _mm256_setzero_si256();
  const int rows = (above ? kAbove : 0) | (below ? kBelow : 0) | (inside_rows == 0 ? 0 : kInside);
  using Blocks = void (*)(SeparableRow&, SeparableRow&, size_t, size_t, size_t, __m256i, __m256i&, __m256i&);
  static constexpr Blocks kBlocks[8] = {SeparableBlocks<0>, SeparableBlocks<1>, SeparableBlocks<2>, SeparableBlocks<3>,
                                        SeparableBlocks<4>, SeparableBlocks<5>, SeparableBlocks<6>, SeparableBlocks<7>};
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
void SeparableLanes::EmitBytes(const Sums& sums, const uint8_t* above, uint32_t ty_above, const uint8_t* below,
                               uint32_t ty, uint8_t* o) const {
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
    // Rare (a sum close to a step): marked so, the loop keeps its constants in registers
    // rather than reloading them around the calls.
    while (__builtin_expect(mask != 0, 0)) {
      const size_t l = i + static_cast<size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (l < lanes) staged[l] = Exact(l, sums.One(l), above, ty_above, below, ty);
    }
  }
  std::memcpy(o, bytes_.data(), lanes);
}

template <bool kAdd>
void SeparableLanes::RowTaps(const uint8_t* row, uint32_t* h) const {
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
    __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16 * g))),
                         _mm256_madd_epi16(b, thousand));
    if constexpr (kAdd) sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h), sum);
  }
}

template <int kRows>
void SeparableLanes::EmitTapBytes(const uint32_t* a, const uint32_t* b, const uint32_t* in, const uint8_t* above,
                                  uint32_t ty_above, const uint8_t* below, uint32_t ty, uint8_t* o) const {
  EmitBytes(TapSums<kRows>{{a, b, in, ty_above, 1000 - ty}}, above, ty_above, below, ty, o);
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

void SeparableLanes::SumByTaps(const uint8_t* const* inside, size_t inside_rows, const uint8_t* above,
                               uint32_t ty_above, const uint8_t* below, uint32_t ty, uint8_t* o) {
  // The row above was the last output row's lower crossing row: its h is kept. The
  // row below goes in the other slot, to be kept for the next output row.
  const size_t slot = tap_rows_[1] == above ? 1 : 0;
  const uint32_t* a = above ? TapsOf(above, slot) : nullptr;
  const uint32_t* b = nullptr;
  uint32_t* below_sums = nullptr;  // AVX-512: the row below's h, worked out while the bytes are
  if (below && wide_) {
    tap_rows_[1 - slot] = below;
    below_sums = tap_sums_[1 - slot].data();
    b = below_sums;
  } else if (below) {
    b = TapsOf(below, 1 - slot);
  }
  const uint32_t* in = nullptr;
  if (inside_rows > 0) {
    uint32_t* sums = tap_sums_[2].data();
    for (size_t r = 0; r < inside_rows; ++r) {
      if (wide_) {
        r == 0 ? RowTapsWide<false>(inside[r], sums) : RowTapsWide<true>(inside[r], sums);
      } else {
        r == 0 ? RowTaps<false>(inside[r], sums) : RowTaps<true>(inside[r], sums);
      }
    }
    in = sums;
  }
  const int rows = (a ? kAbove : 0) | (b ? kBelow : 0) | (in ? kInside : 0);
  if (wide_) {
    EmitTapBytesWide(rows, a, below_sums, in, above, ty_above, below, ty, o);
    return;
  }
  using Emit = void (SeparableLanes::*)(const uint32_t*, const uint32_t*, const uint32_t*, const uint8_t*, uint32_t,
                                        const uint8_t*, uint32_t, uint8_t*) const;
  static constexpr Emit kEmit[8] = {&SeparableLanes::EmitTapBytes<0>, &SeparableLanes::EmitTapBytes<1>,
                                    &SeparableLanes::EmitTapBytes<2>, &SeparableLanes::EmitTapBytes<3>,
                                    &SeparableLanes::EmitTapBytes<4>, &SeparableLanes::EmitTapBytes<5>,
                                    &SeparableLanes::EmitTapBytes<6>, &SeparableLanes::EmitTapBytes<7>};
  (this->*kEmit[rows])(a, b, in, above, ty_above, below, ty, o);
}

#else
// Not an x86-64 build: cpu_features never allows these passes.
void SplitBoxLanes::Sum(const uint32_t*, const uint8_t*, uint32_t, uint8_t*) {}
void SeparableLanes::Sum(const uint8_t* const*, size_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint8_t*) {}
#endif

}  // namespace area_average
