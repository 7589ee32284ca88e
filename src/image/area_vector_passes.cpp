// The portable part of area averaging's vector passes: when each applies, and the
// tables each works from, planned once per scaling; and the exact byte of a box whose
// sum lies too close to a step for the vector estimate.
#include "image/area_vector_passes.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/cpu_features.h"

namespace area_average {

bool SplitBoxLanes::Usable(const ColumnPlan& plan, int32_t width, int32_t boxes, double bound, float y_scale) {
  if (plan.integral || bound >= 2147483647.0 || y_scale > 120.0f || !cpu_features::Avx2Allowed()) return false;
  int32_t begin = 0;
  for (int32_t k = 0; k < boxes; ++k) {
    const int32_t end = plan.End(k, width);
    if (end - begin > kMaxRun) return false;
    begin = end + 1;
  }
  return true;
}

SplitBoxLanes::SplitBoxLanes(const ColumnPlan& plan, int32_t width, int32_t boxes, uint64_t area) {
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

bool SeparableLanes::Usable(const ColumnPlan& plan, int32_t width, int32_t boxes, float y_scale, int32_t height,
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

SeparableLanes::SeparableLanes(const ColumnPlan& plan, int32_t width, int32_t boxes, uint64_t area)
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

uint8_t SeparableLanes::Exact(size_t i, uint32_t e, const uint8_t* above, uint32_t ty_above, const uint8_t* below,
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

}  // namespace area_average
