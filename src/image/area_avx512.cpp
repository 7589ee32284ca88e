// The AVX-512 forms of area averaging's tap pass (area_vector_passes.h): sixteen
// elements at a time, with the row below's sums worked out while the bytes are made.
// This file alone is built with -mavx512f -mavx512bw -mavx512vl and runs only where
// cpu_features allows AVX-512. It holds nothing but these kernels, whose helpers have
// internal linkage, so no code built for AVX-512 can stand in for a function of the
// same name elsewhere.
#include "image/area_vector_passes.h"

#include <cstddef>
#include <cstdint>

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 headers start some intrinsics from an undefined register
// (_mm512_undefined_epi32) and then warn, where they are inlined, that it may be used
// uninitialized; the value is fully overwritten.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define AREA_AVX512 1
#elif defined(__x86_64__)
#error "area_avx512.cpp is built with -mavx512f -mavx512bw -mavx512vl (src/image/CMakeLists.txt)"
#endif

namespace area_average {

#if defined(AREA_AVX512)
namespace {

// Sixteen elements' h of one source row from the tap table (g even: groups g and g + 1).
__attribute__((always_inline)) inline __m512i TapsSixteen(const SeparableLanes::TapTable& taps, const uint8_t* row,
                                                          size_t g) {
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

// The box sums of the tap pass from the rows' h, sixteen elements at a time: the rows
// kRows names. The row below's h is worked out here, from below_row, and stored into
// below_out for the next output row, instead of in a pass of its own; the row's reads
// from memory then overlap the arithmetic.
template <int kRows>
struct TapSumsWide : TapRows {
  uint32_t* below_out;
  const SeparableLanes::TapTable* taps;
  const uint8_t* below_row;
  __m512i Sixteen(size_t i) const {
    __m512i e = _mm512_setzero_si512();
    if constexpr ((kRows & kAbove) != 0) {
      e = _mm512_mullo_epi32(_mm512_loadu_si512(above + i), _mm512_set1_epi32(static_cast<int32_t>(ty_above)));
    }
    if constexpr ((kRows & kBelow) != 0) {
      const __m512i h = TapsSixteen(*taps, below_row, i / 8);
      _mm512_storeu_si512(below_out + i, h);
      e = _mm512_add_epi32(e, _mm512_mullo_epi32(h, _mm512_set1_epi32(static_cast<int32_t>(u))));
    }
    if constexpr ((kRows & kInside) != 0) {
      e = _mm512_add_epi32(e, _mm512_mullo_epi32(_mm512_loadu_si512(inside + i), _mm512_set1_epi32(1000)));
    }
    return e;
  }
  uint32_t One(size_t i) const { return TapSum<kRows>(*this, i); }
};

}  // namespace

template <bool kAdd>
void SeparableLanes::RowTapsWide(const uint8_t* row, uint32_t* h) const {
  for (size_t g = 0, count = taps_.groups; g < count; g += 2, h += 16) {
    __m512i sum = TapsSixteen(taps_, row, g);
    if constexpr (kAdd) sum = _mm512_add_epi32(sum, _mm512_loadu_si512(h));
    _mm512_storeu_si512(h, sum);
  }
}

// EmitBytes sixteen elements at a time: the same estimate, remainder and doubt, with
// the doubt in a mask register and the bytes packed by one saturating narrowing.
template <class Sums>
void SeparableLanes::EmitBytesWide(const Sums& sums, const uint8_t* above, uint32_t ty_above, const uint8_t* below,
                                   uint32_t ty, uint8_t* o) const {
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
    // Rare (a sum close to a step): marked so, the loop keeps its constants in registers
    // rather than reloading them around the calls.
    while (__builtin_expect(mask != 0, 0)) {
      const size_t l = i + static_cast<size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      o[l] = Exact(l, sums.One(l), above, ty_above, below, ty);
    }
  }
}

template <int kRows>
void SeparableLanes::EmitTapBytesWideFor(const uint32_t* a, uint32_t* b, const uint32_t* in, const uint8_t* above,
                                         uint32_t ty_above, const uint8_t* below, uint32_t ty, uint8_t* o) const {
  // b is the free slot: the row below's h goes there as it is worked out.
  const TapSumsWide<kRows> sums{{a, b, in, ty_above, 1000 - ty}, b, &taps_, below};
  EmitBytesWide(sums, above, ty_above, below, ty, o);
}

void SeparableLanes::EmitTapBytesWide(int rows, const uint32_t* a, uint32_t* b, const uint32_t* in,
                                      const uint8_t* above, uint32_t ty_above, const uint8_t* below, uint32_t ty,
                                      uint8_t* o) const {
  using Emit = void (SeparableLanes::*)(const uint32_t*, uint32_t*, const uint32_t*, const uint8_t*, uint32_t,
                                        const uint8_t*, uint32_t, uint8_t*) const;
  static constexpr Emit kEmit[8] = {
      &SeparableLanes::EmitTapBytesWideFor<0>, &SeparableLanes::EmitTapBytesWideFor<1>,
      &SeparableLanes::EmitTapBytesWideFor<2>, &SeparableLanes::EmitTapBytesWideFor<3>,
      &SeparableLanes::EmitTapBytesWideFor<4>, &SeparableLanes::EmitTapBytesWideFor<5>,
      &SeparableLanes::EmitTapBytesWideFor<6>, &SeparableLanes::EmitTapBytesWideFor<7>};
  (this->*kEmit[rows])(a, b, in, above, ty_above, below, ty, o);
}

// The two forms area_avx2.cpp calls.
template void SeparableLanes::RowTapsWide<false>(const uint8_t*, uint32_t*) const;
template void SeparableLanes::RowTapsWide<true>(const uint8_t*, uint32_t*) const;

#endif  // AREA_AVX512: on other processors nothing calls these forms

}  // namespace area_average
