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
#include <cstring>
#include <new>
#include <vector>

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
// weight in every row. The per-column pattern is therefore computed once, and each row
// is reduced to per-box sums of its inside pixels plus the crossing pixels; the
// truncating divisions by 1000 stay per crossing pixel, so the integers are exactly
// those of a pixel-by-pixel pass.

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
};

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

template <typename Acc, typename Divide>
class AreaAverager {
 public:
  AreaAverager(const CRasterImage& src, CRasterImage& out, float x_scale, float y_scale, const ColumnPlan& plan)
      : src_(src), out_(out), y_scale_(y_scale), plan_(plan),
        divide_(static_cast<uint64_t>(static_cast<int64_t>(y_scale * x_scale * 1000.0f))) {
    out_width_ = out.GetWidth();
    k_ = plan.crossings;
    p_ = std::min(k_ + 1, out_width_);
    c_.assign(3 * static_cast<size_t>(p_), 0);
    n_.assign(3 * static_cast<size_t>(p_), 0);
    sums_.assign(3 * static_cast<size_t>(p_), 0);
    cross_.assign(3 * static_cast<size_t>(k_), 0);
  }

  void Run() {
    const int32_t height = src_.GetHeight();
    const int32_t out_height = out_.GetHeight();
    float ny = y_scale_ - 1.0f;
    int32_t r = 0;
    for (int32_t sy = 0; sy < height; ++sy) {
      Gather(src_.props.pixels + static_cast<size_t>(sy) * static_cast<size_t>(src_.props.row_bytes));
      if (static_cast<float>(sy) < ny) {
        InsideRow();
        continue;
      }
      // The row crosses the edge between output rows r and r + 1: output row r is done.
      CrossingRow(EdgeWeight(static_cast<float>(sy) - ny), OutRow(r));
      c_.swap(n_);
      ny += y_scale_;
      // Further crossings would write past the picture (drifting float edges on tall
      // pictures); what is left of the source belongs to no output row.
      if (++r == out_height) return;
    }
    // The last output row's lower edge lies at or past the last source row.
    uint8_t* o = OutRow(r);
    for (size_t j = 0; j < c_.size(); ++j) o[j] = Byte(c_[j]);
    FillColumns(o);
    // Float edges that drift short leave rows with no source row ending them: they
    // repeat the last row rather than keep whatever the block held.
    for (int32_t y = r + 1; y < out_height; ++y) std::memcpy(OutRow(y), o, 3 * static_cast<size_t>(out_width_));
  }

 private:
  uint8_t* OutRow(int32_t r) const {
    return out_.props.pixels + static_cast<size_t>(r) * static_cast<size_t>(out_.props.row_bytes);
  }

  uint8_t Byte(Acc value) const {
    const Acc q = divide_(value);
    return static_cast<uint8_t>(q < 255 ? q : 255);
  }

  // Pixels right of the last one any crossing reaches (drifting edges on wide pictures)
  // repeat it.
  void FillColumns(uint8_t* o) const {
    for (int32_t k = p_; k < out_width_; ++k) std::memcpy(o + 3 * static_cast<size_t>(k), o + 3 * static_cast<size_t>(p_ - 1), 3);
  }

  // Per output pixel k of this source row: the sums of the pixels wholly inside its box
  // and the pixel crossing its right edge. With an integer ratio no pixel is split, so
  // the crossing pixel joins the sum.
  void Gather(const uint8_t* row) {
    const int32_t width = src_.GetWidth();
    int32_t start = 0;
    uint32_t* s = sums_.data();
    uint32_t* x = cross_.data();
    for (int32_t k = 0; k < p_; ++k, s += 3) {
      const bool crossing = k < k_;
      const int32_t end = crossing ? plan_.at[static_cast<size_t>(k)] : width;
      const int32_t last = crossing && plan_.integral ? end + 1 : end;
      uint32_t s0 = 0, s1 = 0, s2 = 0;
      const uint8_t* p = row + 3 * static_cast<size_t>(start);
      for (int32_t i = start; i < last; ++i, p += 3) {
        s0 += p[0];
        s1 += p[1];
        s2 += p[2];
      }
      s[0] = s0;
      s[1] = s1;
      s[2] = s2;
      if (crossing && !plan_.integral) {
        x[0] = p[0];
        x[1] = p[1];
        x[2] = p[2];
        x += 3;
      }
      start = end + 1;
    }
  }

  // A source row inside output row r adds to C only.
  void InsideRow() {
    Acc* c = c_.data();
    const uint32_t* s = sums_.data();
    const size_t count = c_.size();
    if (plan_.integral) {
      for (size_t j = 0; j < count; ++j) c[j] += Acc{1000} * s[j];
      return;
    }
    const uint32_t* x = cross_.data();
    uint32_t carry[3] = {0, 0, 0};
    for (int32_t k = 0; k < p_; ++k, c += 3, s += 3) {
      if (k < k_) {
        const uint32_t t = plan_.weight[static_cast<size_t>(k)];
        for (int ch = 0; ch < 3; ++ch) {
          c[ch] += Acc{1000} * s[ch] + carry[ch] + (1000 - t) * x[ch];
          carry[ch] = t * x[ch];
        }
        x += 3;
      } else {
        for (int ch = 0; ch < 3; ++ch) c[ch] += Acc{1000} * s[ch] + carry[ch];
      }
    }
  }

  // A source row split by the edge below output row r + 1 (ty thousandths past it):
  // finishes output row r from C and starts N, the accumulators of row r + 1.
  void CrossingRow(uint32_t ty, uint8_t* o) {
    const uint32_t u = 1000 - ty;
    Acc* c = c_.data();
    Acc* n = n_.data();
    const uint32_t* s = sums_.data();
    if (plan_.integral) {
      const size_t count = c_.size();
      for (size_t j = 0; j < count; ++j) {
        o[j] = Byte(c[j] + Acc{u} * s[j]);
        n[j] = Acc{ty} * s[j];
      }
      FillColumns(o);
      return;
    }
    const uint32_t* x = cross_.data();
    uint32_t carry_c[3] = {0, 0, 0};
    uint32_t carry_n[3] = {0, 0, 0};
    for (int32_t k = 0; k < p_; ++k, c += 3, n += 3, s += 3, o += 3) {
      if (k < k_) {
        const uint32_t tx = plan_.weight[static_cast<size_t>(k)];
        const uint32_t ux = 1000 - tx;
        for (int ch = 0; ch < 3; ++ch) {
          const uint32_t v = x[ch];
          o[ch] = Byte(c[ch] + Acc{u} * s[ch] + carry_c[ch] + v * u * ux / 1000);
          n[ch] = Acc{ty} * s[ch] + carry_n[ch] + v * ux * ty / 1000;
          carry_c[ch] = v * u * tx / 1000;
          carry_n[ch] = v * ty * tx / 1000;
        }
        x += 3;
      } else {
        // The pixel after the last crossing: its box reaches past the row's end.
        for (int ch = 0; ch < 3; ++ch) {
          o[ch] = Byte(c[ch] + Acc{u} * s[ch] + carry_c[ch]);
          n[ch] = Acc{ty} * s[ch] + carry_n[ch];
        }
      }
    }
    FillColumns(o - 3 * static_cast<size_t>(p_));
  }

  const CRasterImage& src_;
  CRasterImage& out_;
  float y_scale_;
  const ColumnPlan& plan_;
  Divide divide_;
  int32_t out_width_ = 0;
  int32_t k_ = 0;  // crossings per row
  int32_t p_ = 0;  // output pixels a row reaches: min(crossings + 1, out width)
  std::vector<Acc> c_;          // C: accumulators of the current output row
  std::vector<Acc> n_;          // N: accumulators of the next output row
  std::vector<uint32_t> sums_;  // per output pixel: sum of the source pixels inside its box
  std::vector<uint32_t> cross_; // per crossing: the crossing pixel's bytes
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

    bool ok;
    if (fast) {
      ok = ScaleFast(out, x_scale, y_scale);
    } else if (new_width < GetWidth() && new_height < GetHeight() && bits == 24) {
      ok = ScaleAreaAverage(out, x_scale, y_scale);
    } else {
      ok = ScaleBilinear(out, x_scale, y_scale);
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
    AreaAverager<uint32_t, DivideBy32>(*this, out, x_scale, y_scale, plan).Run();
  } else {
    AreaAverager<uint64_t, DivideBy64>(*this, out, x_scale, y_scale, plan).Run();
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

  std::vector<float> blend(3 * static_cast<size_t>(width));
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
      for (size_t j = 0; j < count; ++j) blend[j] = static_cast<float>(r0[j]) * ody + static_cast<float>(r1[j]) * dy;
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
    for (int32_t x = 0; x < out_width; ++x, d += 3) {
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
