// The vector forms of area averaging's across pass, for ratios that split source pixels
// between output pixels (the classes' comments give the arithmetic). Their tables are
// planned by portable code (area_vector_passes.cpp); the passes themselves are built
// for their instruction sets alone: area_avx2.cpp, and area_avx512.cpp for the
// sixteen-element forms of the tap pass. They run only where cpu_features allows
// (Usable asks it; the AVX-512 forms are chosen per object). One object serves one
// scaling on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/area_plan.h"

namespace area_average {

// Which rows an output row of the separable pass is made of: the crossing row above
// (whose share it carries), the crossing row below, and inside rows.
constexpr int kAbove = 1, kBelow = 2, kInside = 4;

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
  // Usable where AVX2 may be used, the runs are short, every sum stays below 2^31
  // (the conversions to double are signed) and a column's plain byte sum over the rows
  // of one output row (at most ceil(y_scale) + 1 of them) below 2^15.
  static bool Usable(const ColumnPlan& plan, int32_t width, int32_t boxes, double bound, float y_scale);

  SplitBoxLanes(const ColumnPlan& plan, int32_t width, int32_t boxes, uint64_t area);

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

// The h of the source rows one output row of the tap pass is made of (see
// SeparableLanes), with their weights: the crossing row above at ty_above, the inside
// rows at 1000, the crossing row below at u = 1000 - ty; null where the output row has
// no such row. The vector forms extend it with their own loads.
struct TapRows {
  const uint32_t* above;
  const uint32_t* below;
  const uint32_t* inside;
  uint32_t ty_above, u;
};

// Element i's box sum, for the few bytes worked out exactly. Internal linkage: each
// vector file inlines a copy built with its own flags, and none can stand in for
// another at link time.
// kRows names the rows the output row has (kAbove, kBelow, kInside).
template <int kRows>
static inline uint32_t TapSum(const TapRows& rows, size_t i) {
  uint32_t e = 0;
  if constexpr ((kRows & kAbove) != 0) e += rows.above[i] * rows.ty_above;
  if constexpr ((kRows & kBelow) != 0) e += rows.below[i] * rows.u;
  if constexpr ((kRows & kInside) != 0) e += rows.inside[i] * 1000;
  return e;
}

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
                     uint64_t area);

  SeparableLanes(const ColumnPlan& plan, int32_t width, int32_t boxes, uint64_t area);

  // One output row into o from the source rows that make it up: the inside rows, the
  // crossing row above that carried its share ty_above into this row (or null) and the
  // crossing row below with its ty (null for the last output row). The column sums
  // are formed here, eight elements at a time, and never stored.
  void Sum(const uint8_t* const* inside, size_t inside_rows, const uint8_t* above, uint32_t ty_above,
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
  void RowTaps(const uint8_t* row, uint32_t* h) const;
  // The same, sixteen elements at a time, where the processor has AVX-512.
  template <bool kAdd>
  void RowTapsWide(const uint8_t* row, uint32_t* h) const;
  // The bytes of one output row from the h of its rows (kRows: kAbove, kBelow, kInside).
  template <int kRows>
  void EmitTapBytes(const uint32_t* a, const uint32_t* b, const uint32_t* in, const uint8_t* above,
                    uint32_t ty_above, const uint8_t* below, uint32_t ty, uint8_t* o) const;
  // The same on AVX-512 for the rows `rows` names, where the row below's h (into b) is
  // worked out on the way.
  void EmitTapBytesWide(int rows, const uint32_t* a, uint32_t* b, const uint32_t* in, const uint8_t* above,
                        uint32_t ty_above, const uint8_t* below, uint32_t ty, uint8_t* o) const;
  template <int kRows>
  void EmitTapBytesWideFor(const uint32_t* a, uint32_t* b, const uint32_t* in, const uint8_t* above,
                           uint32_t ty_above, const uint8_t* below, uint32_t ty, uint8_t* o) const;
  template <class Sums>
  void EmitBytesWide(const Sums& sums, const uint8_t* above, uint32_t ty_above, const uint8_t* below, uint32_t ty,
                     uint8_t* o) const;
  // h of a row: the one kept from the last output row's lower crossing row, or worked out.
  const uint32_t* TapsOf(const uint8_t* row, size_t slot);
  void SumByTaps(const uint8_t* const* inside, size_t inside_rows, const uint8_t* above, uint32_t ty_above,
                 const uint8_t* below, uint32_t ty, uint8_t* o);

  // The bytes of one output row from its box sums (see the definition).
  template <class Sums>
  void EmitBytes(const Sums& sums, const uint8_t* above, uint32_t ty_above, const uint8_t* below, uint32_t ty,
                 uint8_t* o) const;

  // The exact byte of element i of the row from its box's untruncated sum e.
  // (Built without vector flags and called only for the few bytes in doubt.)
  uint8_t Exact(size_t i, uint32_t e, const uint8_t* above, uint32_t ty_above, const uint8_t* below,
                uint32_t ty) const;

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

}  // namespace area_average
