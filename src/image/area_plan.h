// The column plan of area averaging: where output box edges cross source columns, and
// with what weight. Each source pixel's bytes are spread over the output pixels whose
// box it overlaps, with weights in thousandths; the box edges are single-precision
// running sums (nx += x_scale), so the same source column crosses the same output edge
// with the same weight in every row, and the per-column pattern is computed once per
// scaling. Plain data and functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace area_average {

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

// One output row of plain boxes (an integer ratio across, every row weighing 1000):
// each of `boxes` boxes adds up the plain byte sums of its `columns` whole columns per
// channel, and `table` gives floor(1000 * S / area) of each sum S.
template <typename Sum>
inline void PlainBoxBytes(const Sum* sums, int32_t boxes, int32_t columns, const uint8_t* table, uint8_t* o) {
  if (columns == 2) {
    for (int32_t k = 0; k < boxes; ++k, o += 3, sums += 6) {
      o[0] = table[sums[0] + sums[3]];
      o[1] = table[sums[1] + sums[4]];
      o[2] = table[sums[2] + sums[5]];
    }
    return;
  }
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

// trunc(y_scale * x_scale * 1000): an output pixel's area in thousandths.
uint64_t AreaOf(float x_scale, float y_scale);

// The crossings of a row `width` source pixels wide shrunk to `out_width` at x_scale.
ColumnPlan PlanColumns(int32_t width, int32_t out_width, float x_scale);

}  // namespace area_average
