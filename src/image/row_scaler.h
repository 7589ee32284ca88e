// CAreaRowScaler: ScaleTo's area averaging of a 24-bit picture (both sides reduced),
// fed the source rows top first and handing out the output rows top first, holding only
// the few source rows one output row is made of (ceil(y_scale) + 2 of them).
//
// The bytes are ScaleTo's. Area averaging walks the picture from its bottom DIB row up,
// with single-precision running box edges, and carries the truncated shares of each
// crossing row into the output row above. Here the edges are planned the same way up
// front (the row plan below, the column plan of area_plan.h), and each output row is
// worked out on its own from its rows: the crossing row under it with the share it
// passes up (which the bottom-up walk carries over, recomputed here from that row), its
// inside rows at 1000 and the crossing row over it. Integer sums do not depend on their
// order, so any order of output rows gives the same integers and bytes; the rows that
// the walk leaves out past the last edge, and the repeated rows and pixels where float
// edges drift short, are treated as ScaleTo treats them.
//
// CNearestRowScaler: ScaleTo's nearest neighbour (--fast) of a 24-bit picture, fed its
// rows top first, holding one source row; with one byte a pixel, the alpha rows of a
// picture scaled by any of ScaleTo's methods, as ScaleWith resamples its alpha plane.
//
// CBoxRowShrinker: ShrinkByBoxAverage (box_average.h) of a 24-bit picture without
// alpha, fed its rows top first, for a thumbnail made in the same pass (a picture with
// alpha is fed its rows laid over white, as ShrinkByBoxAverage lays them).
//
// One object serves one scaling on one thread. Header-only: plain arithmetic over the
// image layer's plan.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "image/area_plan.h"
#include "image/scale_nearest.h"

class CAreaRowScaler {
 public:
  // Plans a width x height picture shrunk to out_width x out_height (each smaller,
  // each positive). False when memory runs out or the sizes are not a reduction.
  bool Init(int32_t width, int32_t height, int32_t out_width, int32_t out_height) {
    if (width <= 0 || height <= 0 || out_width <= 0 || out_height <= 0 || out_width >= width ||
        out_height >= height) {
      return false;
    }
    width_ = width;
    height_ = height;
    out_width_ = out_width;
    out_height_ = out_height;
    const float x_scale = static_cast<float>(width) / static_cast<float>(out_width);
    const float y_scale = static_cast<float>(height) / static_cast<float>(out_height);
    try {
      plan_ = area_average::PlanColumns(width, out_width, x_scale);
      area_ = std::max<uint64_t>(1, area_average::AreaOf(x_scale, y_scale));
      reciprocal_ = ~uint64_t{0} / area_ + 1;
      PlanRows(y_scale);
      k_ = plan_.crossings;
      p_ = std::min(k_ + 1, out_width_);
      bytes_ = 3 * static_cast<size_t>(width_);
      mask_.assign(bytes_, 0xFF);
      if (!plan_.integral) {
        for (int32_t k = 0; k < k_; ++k) std::memset(mask_.data() + 3 * static_cast<size_t>(plan_.at[static_cast<size_t>(k)]), 0, 3);
      }
      run_begin_.resize(static_cast<size_t>(p_));
      run_end_.resize(static_cast<size_t>(p_));
      for (int32_t k = 0; k < p_; ++k) {
        run_begin_[static_cast<size_t>(k)] = k == 0 ? 0 : plan_.at[static_cast<size_t>(k - 1)] + 1;
        run_end_[static_cast<size_t>(k)] =
            k < k_ ? plan_.at[static_cast<size_t>(k)] + (plan_.integral ? 1 : 0) : width_;
      }
      column_.assign(bytes_, 0);
      sums_.assign(bytes_, 0);
      // An integer ratio across: every box is the same number of whole columns.
      box_columns_ = 0;
      if (plan_.integral && k_ == out_width_ && k_ > 0) {
        box_columns_ = run_end_[0];
        for (int32_t k = 0; k < k_; ++k) {
          if (run_end_[static_cast<size_t>(k)] - run_begin_[static_cast<size_t>(k)] != box_columns_) box_columns_ = 0;
        }
      }
      // Every column sum stays below 255000 * (ceil(y_scale) + 3).
      narrow_ = 255000.0 * (std::ceil(static_cast<double>(y_scale)) + 3.0) < 4294967295.0;
      if (narrow_) {
        narrow_column_.assign(bytes_, 0);
        zero_row_.assign(bytes_, 0);
      }
      // The window: from the crossing row under an output row to its top row.
      int32_t window = 1;
      for (const RowPlan& r : rows_) window = std::max(window, r.top - r.bottom + 1);
      ring_.assign(static_cast<size_t>(window) * bytes_, 0);
      window_ = window;
      out_row_.assign(3 * static_cast<size_t>(out_width_), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    next_source_ = height_ - 1;
    next_out_ = out_height_ - 1;
    return true;
  }

  // Takes the next source row (top first, at least 3 x width bytes) and hands each output
  // row it completes to emit(const uint8_t* row) (3 x out_width bytes), top first.
  template <typename Emit>
  void Push(const uint8_t* row, Emit&& emit) {
    const int32_t y = next_source_--;
    if (y < 0) return;
    std::memcpy(Slot(y), row, bytes_);
    // Output rows go out once their lowest source row has come.
    while (next_out_ >= 0) {
      const int32_t r = std::min(next_out_, computed_ - 1);
      if (rows_[static_cast<size_t>(r)].bottom < y) break;
      if (r == next_out_ || !have_last_) {
        Compute(rows_[static_cast<size_t>(r)]);
        have_last_ = true;
      }
      emit(static_cast<const uint8_t*>(out_row_.data()));
      --next_out_;
    }
  }

  // Output rows handed out so far.
  int32_t RowsOut() const { return out_height_ - 1 - next_out_; }

  // True when every output row is a plain box sum (integer ratios both ways, such as
  // 50 % of an even size): no pixel is split between boxes, and the rows go at the pace
  // of ScaleTo's own plain rows. Where pixels are split this scaler works them out one
  // by one, slower than ScaleTo's vector passes.
  bool AllPlain() const {
    if (!plan_.integral || box_columns_ == 0) return false;
    for (const RowPlan& r : rows_) {
      if (r.ty != 0 || r.under >= 0) return false;
    }
    return true;
  }

 private:
  // Output row r of the bottom-up walk: the crossing row under it (bottom, which passes
  // it ty_under of its bytes; -1 for none), its inside rows first..end-1, and the
  // crossing row over it (cross, passing it 1000 - ty; -1 for none). top is its highest
  // source row.
  struct RowPlan {
    int32_t under = -1;
    uint32_t ty_under = 0;
    int32_t first = 0;
    int32_t end = 0;
    int32_t cross = -1;
    uint32_t ty = 0;
    int32_t bottom = 0;
    int32_t top = 0;
  };

  // The walk of ScaleTo's area averaging, row edges and all.
  void PlanRows(float y_scale) {
    rows_.clear();
    float ny = y_scale - 1.0f;
    int32_t first = 0;
    int32_t under = -1;
    uint32_t ty_under = 0;
    for (int32_t sy = 0; sy < height_; ++sy) {
      if (static_cast<float>(sy) < ny) continue;
      const uint32_t ty = area_average::EdgeWeight(static_cast<float>(sy) - ny);
      AddRow(under, ty_under, first, sy, sy, ty);
      under = ty != 0 ? sy : -1;
      ty_under = ty;
      first = sy + 1;
      ny += y_scale;
      if (static_cast<int32_t>(rows_.size()) == out_height_) break;
    }
    if (static_cast<int32_t>(rows_.size()) < out_height_) AddRow(under, ty_under, first, height_, -1, 0);
    // Float edges that drift short leave rows no source row ends: they repeat the last.
    computed_ = static_cast<int32_t>(rows_.size());
  }

  void AddRow(int32_t under, uint32_t ty_under, int32_t first, int32_t end, int32_t cross, uint32_t ty) {
    RowPlan r;
    r.under = under;
    r.ty_under = ty_under;
    r.first = first;
    r.end = end;
    r.cross = cross;
    r.ty = ty;
    r.bottom = under >= 0 ? under : first < end ? first : cross >= 0 ? cross : end - 1;
    r.top = cross >= 0 ? cross : end - 1;
    rows_.push_back(r);
  }

  uint8_t* Slot(int32_t y) { return ring_.data() + static_cast<size_t>(y % window_) * bytes_; }

  // floor(value / area) clamped to a byte. Below 2^32 by one multiply with
  // ceil(2^64 / area): the error value * (m * area - 2^64) stays below 2^64, so the
  // quotient is exact.
  uint8_t Byte(uint64_t value) const {
    const uint64_t q = value <= 0xFFFFFFFFu ? static_cast<uint64_t>((static_cast<unsigned __int128>(value) * reciprocal_) >> 64)
                                            : value / area_;
    return static_cast<uint8_t>(q < 255 ? q : 255);
  }

  // One output row into out_row_.
  void Compute(const RowPlan& r) {
    const uint8_t* under = r.under >= 0 ? Slot(r.under) : nullptr;
    const uint8_t* cross = r.cross >= 0 ? Slot(r.cross) : nullptr;
    const uint64_t ty = r.ty, u = 1000 - ty, ty_under = r.ty_under;
    // Column sums: 1000 per inside row, 1000 - ty for the crossing row over it, and the
    // share ty_under the row under passes up, except in crossing columns, whose pixels
    // pass their truncated shares per box.
    // Plain byte sums of the inside rows first, a row at a time (wide vector adds), then
    // the weights.
    uint32_t* sums = sums_.data();
    const size_t bytes = bytes_;
    std::fill(sums_.begin(), sums_.end(), 0u);
    for (int32_t y = r.first; y < r.end; ++y) AddRow(sums, Slot(y), bytes);
    if (PlainRow(r, under, cross)) return;
    uint64_t* column = column_.data();
    const uint8_t* mask = mask_.data();
    // In 32 bits where every column sum fits (a shrink of up to about 125 times each
    // way, as ScaleTo's own bound), one pass the compiler vectorises.
    if (narrow_) {
      const uint32_t wu = static_cast<uint32_t>(ty_under), wc = static_cast<uint32_t>(u);
      uint32_t* narrow = narrow_column_.data();
      const uint8_t* below = under ? under : zero_row_.data();
      const uint8_t* above = cross ? cross : zero_row_.data();
      WeighColumns(narrow, sums, below, mask, wu, above, wc, bytes);
      Across(static_cast<const uint32_t*>(narrow), under, ty_under, cross, u);
    } else {
      for (size_t j = 0; j < bytes; ++j) column[j] = 1000 * uint64_t{sums[j]};
      if (under) {
        for (size_t j = 0; j < bytes; ++j) column[j] += ty_under * (under[j] & mask[j]);
      }
      if (cross) {
        for (size_t j = 0; j < bytes; ++j) column[j] += u * cross[j];
      }
      Across(static_cast<const uint64_t*>(column), under, ty_under, cross, u);
    }
  }

  // The across pass: each box's run of column sums `col` (in 32 bits where they fit),
  // plus, for ratios that split pixels, the truncated shares of the crossing pixels of
  // this row's crossing row over it (weight u) and of the one under it (ty_under).
  template <typename Col>
  void Across(const Col* col, const uint8_t* under, uint64_t ty_under, const uint8_t* cross, uint64_t u) {
    uint8_t* o = out_row_.data();
    if (plan_.integral) {
      for (int32_t k = 0; k < p_; ++k) {
        uint64_t c[3] = {0, 0, 0};
        for (int32_t x = run_begin_[static_cast<size_t>(k)]; x < run_end_[static_cast<size_t>(k)]; ++x) {
          for (int ch = 0; ch < 3; ++ch) c[ch] += col[3 * static_cast<size_t>(x) + static_cast<size_t>(ch)];
        }
        for (int ch = 0; ch < 3; ++ch) o[3 * static_cast<size_t>(k) + static_cast<size_t>(ch)] = Byte(c[ch]);
      }
      FillRight(o);
      return;
    }
    // Locals throughout: stores through the byte pointer `o` could alias any member.
    const int32_t boxes = p_, crossings = k_;
    const int32_t* at = plan_.at.data();
    const uint32_t* weight = plan_.weight.data();
    const int32_t* begin = run_begin_.data();
    const int32_t* end = run_end_.data();
    const uint64_t area = area_, reciprocal = reciprocal_;
    const auto byte = [area, reciprocal](uint64_t value) {
      const uint64_t q = value <= 0xFFFFFFFFu ? static_cast<uint64_t>((static_cast<unsigned __int128>(value) * reciprocal) >> 64)
                                              : value / area;
      return static_cast<uint8_t>(q < 255 ? q : 255);
    };
    // The truncated shares the crossing pixels of the row under pass up into each box
    // (each below 2^32: a byte times two weights of at most 1000), worked out box by box
    // in the same walk: box k takes the part of crossing k that stays in it, and carries
    // the rest into box k + 1.
    const uint32_t wu = static_cast<uint32_t>(ty_under);
    const uint32_t wc = static_cast<uint32_t>(u);
    uint32_t up[3] = {0, 0, 0};    // the share of crossing k - 1 of the row under, in box k
    uint64_t prev[3] = {0, 0, 0};  // the share of crossing column k - 1 in box k
    for (int32_t k = 0; k < boxes; ++k, o += 3) {
      uint64_t c[3] = {up[0] + prev[0], up[1] + prev[1], up[2] + prev[2]};
      const Col* e = col + 3 * static_cast<size_t>(end[k]);
      for (const Col* q = col + 3 * static_cast<size_t>(begin[k]); q < e; q += 3) {
        c[0] += q[0];
        c[1] += q[1];
        c[2] += q[2];
      }
      if (k < crossings) {
        const size_t b = 3 * static_cast<size_t>(at[k]);
        const uint32_t t = weight[k];
        for (int ch = 0; ch < 3; ++ch) {
          if (under) {
            const uint32_t xty = under[b + static_cast<size_t>(ch)] * wu;
            c[ch] += xty * (1000 - t) / 1000;
            up[ch] = xty * t / 1000;
          }
          if (cross) {
            // Shares of the crossing pixel, each truncated on its own.
            const uint32_t xu = cross[b + static_cast<size_t>(ch)] * wc;
            const Col inside = static_cast<Col>((col[b + static_cast<size_t>(ch)] - xu) / 1000);
            c[ch] += uint64_t{1000 - t} * inside + xu * (1000 - t) / 1000;
            prev[ch] = uint64_t{t} * inside + xu * t / 1000;
          } else {
            const Col inside = static_cast<Col>(col[b + static_cast<size_t>(ch)] / 1000);
            c[ch] += uint64_t{1000 - t} * inside;
            prev[ch] = uint64_t{t} * inside;
          }
        }
      }
      o[0] = byte(c[0]);
      o[1] = byte(c[1]);
      o[2] = byte(c[2]);
    }
    o = out_row_.data();
    FillRight(o);
  }

  // An output row of an integer ratio across whose rows all weigh 1000 (none carried
  // in from under it, none split off over it): each byte is floor(1000 * S / area) of
  // its box's plain byte sum S, which a table gives. The inside rows' sums are in
  // sums_; the crossing row is added to them. False where this does not apply.
  bool PlainRow(const RowPlan& r, const uint8_t* under, const uint8_t* cross) {
    if (!plan_.integral || under != nullptr || (cross != nullptr && r.ty != 0) || box_columns_ == 0) return false;
    const int64_t rows = r.end - r.first + (cross ? 1 : 0);
    const int64_t largest = int64_t{255} * rows * box_columns_;
    if (rows <= 0 || largest > (int64_t{1} << 20)) return false;
    if (plain_rows_ != rows) {
      plain_table_.resize(static_cast<size_t>(largest) + 1);
      for (int64_t v = 0; v <= largest; ++v) plain_table_[static_cast<size_t>(v)] = Byte(1000 * static_cast<uint64_t>(v));
      plain_rows_ = rows;
    }
    uint32_t* sums = sums_.data();
    if (cross) AddRow(sums, cross, bytes_);
    area_average::PlainBoxBytes(sums, out_width_, box_columns_, plain_table_.data(), out_row_.data());
    return true;
  }

  // sums[i] += row[i]. The two never overlap; saying so, and letting GCC weigh the cost
  // of vector code in full (its -O2 model turns this loop down), gives wide vector adds.
#if defined(__GNUC__) && !defined(__clang__)
  __attribute__((optimize("vect-cost-model=dynamic")))
#endif
  static void AddRow(uint32_t* __restrict sums, const uint8_t* __restrict row, size_t count) {
    for (size_t i = 0; i < count; ++i) sums[i] += row[i];
  }

  // column = 1000 * sums + wu * (below & mask) + wc * above, in 32 bits.
#if defined(__GNUC__) && !defined(__clang__)
  __attribute__((optimize("vect-cost-model=dynamic")))
#endif
  static void WeighColumns(uint32_t* __restrict column, const uint32_t* __restrict sums,
                           const uint8_t* __restrict below, const uint8_t* __restrict mask, uint32_t wu,
                           const uint8_t* __restrict above, uint32_t wc, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      column[i] = 1000 * sums[i] + wu * static_cast<uint32_t>(below[i] & mask[i]) + wc * static_cast<uint32_t>(above[i]);
    }
  }

  // Pixels right of the last one any crossing reaches repeat it.
  void FillRight(uint8_t* o) const {
    for (int32_t k = p_; k < out_width_; ++k) {
      std::memcpy(o + 3 * static_cast<size_t>(k), o + 3 * static_cast<size_t>(p_ - 1), 3);
    }
  }

  int32_t width_ = 0, height_ = 0, out_width_ = 0, out_height_ = 0;
  area_average::ColumnPlan plan_;
  uint64_t area_ = 1;
  uint64_t reciprocal_ = 0;  // ceil(2^64 / area)
  std::vector<RowPlan> rows_;
  int32_t computed_ = 0;  // output rows the walk computes; those above repeat the last
  int32_t k_ = 0, p_ = 0;
  size_t bytes_ = 0;
  std::vector<uint8_t> mask_;
  std::vector<int32_t> run_begin_, run_end_;
  std::vector<uint64_t> column_;
  std::vector<uint32_t> sums_;  // plain byte sums of an output row's inside rows
  int32_t box_columns_ = 0;     // columns per box when every box has the same whole columns, else 0
  int64_t plain_rows_ = 0;      // rows per box the table below was made for
  std::vector<uint8_t> plain_table_;
  bool narrow_ = false;         // the column sums fit 32 bits
  std::vector<uint32_t> narrow_column_;
  std::vector<uint8_t> zero_row_;  // stands for a missing crossing row
  std::vector<uint8_t> ring_;  // the source rows of the window, by DIB index modulo window_
  int32_t window_ = 1;
  std::vector<uint8_t> out_row_;
  int32_t next_source_ = 0;  // DIB index of the next source row to come
  int32_t next_out_ = 0;     // DIB index of the next output row to hand out
  bool have_last_ = false;   // out_row_ holds the last computed row (for the repeats above it)
};

// ShrinkByBoxAverage's boxes and rounding for 24-bit rows without alpha, a row at a time:
// output column dx takes the source columns ceil(dx * W / width) up to
// ceil((dx + 1) * W / width) - 1, rows likewise from the top, and each output byte is
// the rounded mean of its box. Holds one row of sums.
class CBoxRowShrinker {
 public:
  // False for a size outside 1..the source's, or when memory runs out.
  bool Init(int32_t width, int32_t height, int32_t out_width, int32_t out_height) {
    if (width <= 0 || height <= 0 || out_width < 1 || out_height < 1 || out_width > width || out_height > height) {
      return false;
    }
    width_ = width;
    height_ = height;
    out_width_ = out_width;
    out_height_ = out_height;
    try {
      column_start_.resize(static_cast<size_t>(out_width) + 1);
      for (int64_t dx = 0; dx <= out_width; ++dx) {
        column_start_[static_cast<size_t>(dx)] = static_cast<int32_t>((dx * width + out_width - 1) / out_width);
      }
      column_sums_.assign(3 * static_cast<size_t>(width), 0);
      sums_.assign(3 * static_cast<size_t>(out_width), 0);
      out_row_.assign(3 * static_cast<size_t>(out_width), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    next_row_ = 0;
    dy_ = 0;
    row_start_ = 0;
    row_end_ = RowEnd(0);
    pending_ = 0;
    return true;
  }

  // Takes the next source row (top first) and hands each output row it completes to
  // emit(const uint8_t* row) (3 x out_width bytes), top first.
  template <typename Emit>
  void Push(const uint8_t* row, Emit&& emit) {
    if (next_row_ >= height_ || dy_ >= out_height_) return;
    ++next_row_;
    uint16_t* sums = column_sums_.data();
    const size_t count = column_sums_.size();
    for (size_t i = 0; i < count; ++i) sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
    // Column sums of at most this many rows fit 16 bits (255 x 257 = 65535).
    if (++pending_ == 257) Fold();
    if (next_row_ < row_end_) return;
    if (pending_ != 0) Fold();
    const uint64_t rows = static_cast<uint64_t>(row_end_ - row_start_);
    for (int32_t dx = 0; dx < out_width_; ++dx) {
      const uint64_t n = rows * static_cast<uint64_t>(column_start_[static_cast<size_t>(dx) + 1] -
                                                       column_start_[static_cast<size_t>(dx)]);
      for (int c = 0; c < 3; ++c) {
        uint64_t& sum = sums_[3 * static_cast<size_t>(dx) + static_cast<size_t>(c)];
        out_row_[3 * static_cast<size_t>(dx) + static_cast<size_t>(c)] = static_cast<uint8_t>((sum + n / 2) / n);
        sum = 0;
      }
    }
    emit(static_cast<const uint8_t*>(out_row_.data()));
    ++dy_;
    row_start_ = row_end_;
    row_end_ = RowEnd(dy_);
  }

 private:
  int64_t RowEnd(int64_t dy) const { return ((dy + 1) * height_ + out_height_ - 1) / out_height_; }

  // Folds the column sums into the output pixels' sums and clears them.
  void Fold() {
    for (int32_t dx = 0; dx < out_width_; ++dx) {
      uint64_t b = 0, g = 0, r = 0;
      const uint16_t* p = column_sums_.data() + 3 * static_cast<size_t>(column_start_[static_cast<size_t>(dx)]);
      const uint16_t* end = column_sums_.data() + 3 * static_cast<size_t>(column_start_[static_cast<size_t>(dx) + 1]);
      for (; p < end; p += 3) {
        b += p[0];
        g += p[1];
        r += p[2];
      }
      sums_[3 * static_cast<size_t>(dx)] += b;
      sums_[3 * static_cast<size_t>(dx) + 1] += g;
      sums_[3 * static_cast<size_t>(dx) + 2] += r;
    }
    std::fill(column_sums_.begin(), column_sums_.end(), 0);
    pending_ = 0;
  }

  int64_t width_ = 0, height_ = 0;
  int32_t out_width_ = 0, out_height_ = 0;
  std::vector<int32_t> column_start_;
  std::vector<uint16_t> column_sums_;
  std::vector<uint64_t> sums_;
  std::vector<uint8_t> out_row_;
  int64_t next_row_ = 0;  // source rows taken
  int32_t dy_ = 0;        // the output row being summed
  int64_t row_start_ = 0, row_end_ = 0;
  int32_t pending_ = 0;   // rows in the column sums
};

// ScaleTo's fast method for 24-bit rows (or the alpha plane's rows, which ScaleWith
// resamples this way under every method): output DIB row y takes source DIB row
// NearestSource(y), output column x source column NearestSource(x), with ScaleTo's
// single-precision factors; any sizes.
class CNearestRowScaler {
 public:
  // pixel_bytes: 3 for blue-green-red rows, 1 for alpha rows. False when memory runs out
  // or a size is not positive.
  bool Init(int32_t width, int32_t height, int32_t out_width, int32_t out_height, size_t pixel_bytes = 3) {
    if (width <= 0 || height <= 0 || out_width <= 0 || out_height <= 0 || (pixel_bytes != 3 && pixel_bytes != 1)) {
      return false;
    }
    pixel_bytes_ = pixel_bytes;
    height_ = height;
    out_height_ = out_height;
    y_scale_ = static_cast<float>(height) / static_cast<float>(out_height);
    const float x_scale = static_cast<float>(width) / static_cast<float>(out_width);
    try {
      columns_ = scale_nearest::NearestMap(out_width, x_scale, width);
      out_row_.assign(pixel_bytes * static_cast<size_t>(out_width), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    next_source_ = height - 1;
    next_out_ = out_height - 1;
    return true;
  }

  // Takes the next source row (top first) and hands each output row taken from it to
  // emit(const uint8_t* row) (pixel_bytes x out_width bytes), top first.
  template <typename Emit>
  void Push(const uint8_t* row, Emit&& emit) {
    const int32_t y = next_source_--;
    if (y < 0) return;
    bool made = false;
    while (next_out_ >= 0 && scale_nearest::NearestSource(next_out_, y_scale_, height_) == y) {
      if (!made) {
        uint8_t* o = out_row_.data();
        if (pixel_bytes_ == 1) {
          for (size_t x = 0; x < columns_.size(); ++x) o[x] = row[columns_[x]];
        } else {
          for (size_t x = 0; x < columns_.size(); ++x, o += 3) std::memcpy(o, row + 3 * static_cast<size_t>(columns_[x]), 3);
        }
        made = true;
      }
      emit(static_cast<const uint8_t*>(out_row_.data()));
      --next_out_;
    }
  }

 private:
  size_t pixel_bytes_ = 3;
  int32_t height_ = 0, out_height_ = 0;
  float y_scale_ = 1.0f;
  std::vector<int32_t> columns_;
  std::vector<uint8_t> out_row_;
  int32_t next_source_ = 0;
  int32_t next_out_ = 0;
};
