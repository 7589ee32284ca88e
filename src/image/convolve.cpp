// Separable convolution resampling (see convolve.h).
//
// Work is in single-precision floats: each source row is read once into floats (its
// bytes through a 256-entry table: the value itself, or its linear light; colour times
// alpha where there is an alpha plane). Reducing, each output row is the weighted sum
// of the source rows under its kernel, then filtered across; enlarging, the source rows
// are filtered across first and the output row is the weighted sum of those. Sums are
// rounded to bytes at the end only. Every output value is the same sum in the same
// order whichever instructions add it (plain, SSE2 or AVX2 lanes of independent
// values, with no fused multiply-add), so every machine gives the same bytes.
//
// A pixel is L floats: 1 grey, 2 grey and alpha, 3 colour (blue, green, red), 4 colour
// and alpha. A colour pixel is loaded as one SSE register, so the across pass
// multiplies a whole pixel by a weight at once.
#include "image/convolve.h"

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
#define CONVOLVE_AVX2 1
#define AVX2_FUNCTION __attribute__((target("avx2")))
#endif

#include "image/index_rows.h"
#include "image/raster_image.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct FilterEntry {
  ResizeFilter filter;
  const char* name;
};

constexpr FilterEntry kFilters[] = {
    {ResizeFilter::kArea, "area"},         {ResizeFilter::kBilinear, "bilinear"},
    {ResizeFilter::kNearest, "nearest"},   {ResizeFilter::kLanczos3, "lanczos3"},
    {ResizeFilter::kMitchell, "mitchell"}, {ResizeFilter::kCatmullRom, "catmull-rom"},
};

// ---------------------------------------------------------------- kernels

enum class Kernel { kLanczos3, kMitchell, kCatmullRom, kTriangle, kArea };

double Sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= kPi;
  return std::sin(x) / x;
}

// The Mitchell-Netravali family of cubics.
double Cubic(double x, double b, double c) {
  x = std::fabs(x);
  if (x < 1.0) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2.0) return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0.0;
}

double KernelRadius(Kernel kernel) {
  switch (kernel) {
    case Kernel::kLanczos3: return 3.0;
    case Kernel::kMitchell:
    case Kernel::kCatmullRom: return 2.0;
    default: return 1.0;
  }
}

double KernelWeight(Kernel kernel, double x) {
  switch (kernel) {
    case Kernel::kLanczos3: return std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
    case Kernel::kMitchell: return Cubic(x, 1.0 / 3.0, 1.0 / 3.0);
    case Kernel::kCatmullRom: return Cubic(x, 0.0, 0.5);
    default: return std::fabs(x) < 1.0 ? 1.0 - std::fabs(x) : 0.0;
  }
}

// The taps of one axis: for each output coordinate its first source coordinate, how
// many follow, and their weights (`stride` slots each, the most any coordinate has).
struct AxisTaps {
  int32_t stride = 1;
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<float> weights;
  const float* Weights(int32_t i) const { return weights.data() + static_cast<size_t>(i) * static_cast<size_t>(stride); }
};

AxisTaps PlanAxis(int32_t in, int32_t out, Kernel kernel) {
  AxisTaps taps;
  const size_t n = static_cast<size_t>(out);
  taps.first.resize(n);
  taps.count.resize(n);
  std::vector<std::vector<double>> all(n);
  const double ratio = static_cast<double>(in) / static_cast<double>(out);
  const double scale = std::max(ratio, 1.0);
  for (int32_t x = 0; x < out; ++x) {
    std::vector<double>& w = all[static_cast<size_t>(x)];
    int32_t lo;
    if (in == out) {
      // An axis that keeps its size is left as it is (a cubic would blur it).
      lo = x;
      w.assign(1, 1.0);
    } else if (kernel == Kernel::kArea && ratio > 1.0) {
      // Each source pixel by the part of it the output pixel's box covers.
      const double left = static_cast<double>(x) * ratio, right = static_cast<double>(x + 1) * ratio;
      lo = static_cast<int32_t>(std::floor(left));
      const int32_t hi = std::min(static_cast<int32_t>(std::ceil(right)), in) - 1;
      for (int32_t j = lo; j <= hi; ++j) {
        w.push_back(std::min(static_cast<double>(j + 1), right) - std::max(static_cast<double>(j), left));
      }
    } else {
      const Kernel k = kernel == Kernel::kArea ? Kernel::kTriangle : kernel;
      const double support = KernelRadius(k) * scale;
      const double centre = (static_cast<double>(x) + 0.5) * ratio;  // pixel j spans [j, j + 1)
      // Source pixels whose centre j + 0.5 lies strictly inside the support.
      const int64_t jmin = static_cast<int64_t>(std::floor(centre - support - 0.5)) + 1;
      const int64_t jmax = static_cast<int64_t>(std::ceil(centre + support - 0.5)) - 1;
      lo = static_cast<int32_t>(std::clamp<int64_t>(jmin, 0, in - 1));
      const int32_t hi = static_cast<int32_t>(std::clamp<int64_t>(jmax, 0, in - 1));
      w.assign(static_cast<size_t>(hi - lo + 1), 0.0);
      // Taps beyond the picture take the edge pixel.
      for (int64_t j = jmin; j <= jmax; ++j) {
        const int64_t at = std::clamp<int64_t>(j, lo, hi);
        w[static_cast<size_t>(at - lo)] += KernelWeight(k, (static_cast<double>(j) + 0.5 - centre) / scale);
      }
    }
    double sum = 0.0;
    for (const double v : w) sum += v;
    if (!(sum != 0.0)) {  // cannot happen for these kernels; the nearest pixel then
      w.assign(1, 1.0);
      lo = std::clamp(static_cast<int32_t>((static_cast<double>(x) + 0.5) * ratio), 0, in - 1);
      sum = 1.0;
    }
    for (double& v : w) v /= sum;
    taps.first[static_cast<size_t>(x)] = lo;
    taps.count[static_cast<size_t>(x)] = static_cast<int32_t>(w.size());
    taps.stride = std::max(taps.stride, static_cast<int32_t>(w.size()));
  }
  taps.weights.assign(n * static_cast<size_t>(taps.stride), 0.0f);
  for (size_t x = 0; x < n; ++x) {
    for (size_t k = 0; k < all[x].size(); ++k) {
      taps.weights[x * static_cast<size_t>(taps.stride) + k] = static_cast<float>(all[x][k]);
    }
  }
  return taps;
}

// ---------------------------------------------------------------- coding

// sRGB to linear light and back. Encoding gives exactly round(255 * encode(v)) of the
// float v as double-precision arithmetic would: a 65536-entry table finds the code at
// the start of v's bucket, and one comparison with the next code's decision level
// (the linear value half-way between two codes' encoded values) corrects it; the
// buckets are narrower than the gap between any two decision levels.
class LinearLight {
 public:
  static const LinearLight& Get() {
    static const LinearLight table;
    return table;
  }

  const float* Decode() const { return decode_; }

  uint8_t Encode(float v) const {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    const uint32_t code = codes_[static_cast<uint32_t>(v * 65536.0f)];
    return static_cast<uint8_t>(code < 255 && v >= levels_[code] ? code + 1 : code);
  }

 private:
  static double ToLinear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }

  LinearLight() {
    for (int i = 0; i < 256; ++i) decode_[i] = static_cast<float>(ToLinear(i / 255.0));
    // levels_[c]: the smallest float whose code is above c.
    for (int c = 0; c < 255; ++c) {
      float level = static_cast<float>(ToLinear((c + 0.5) / 255.0));
      while (level > 0.0f && EncodeExactly(std::nextafter(level, 0.0f)) > c) level = std::nextafter(level, 0.0f);
      while (EncodeExactly(level) <= c) level = std::nextafter(level, 2.0f);
      levels_[c] = level;
    }
    uint32_t code = 0;
    for (uint32_t i = 0; i < 65536; ++i) {
      const float start = static_cast<float>(i) / 65536.0f;
      while (code < 255 && start >= levels_[code]) ++code;
      codes_[i] = static_cast<uint8_t>(code);
    }
  }

  static int EncodeExactly(float v) {
    const double x = v;
    const double s = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::floor(std::clamp(s, 0.0, 1.0) * 255.0 + 0.5));
  }

  float decode_[256];
  float levels_[255];
  uint8_t codes_[65536];
};

// The values bytes stand for: themselves, or their linear light (0..1).
const float* PlainDecode() {
  static const struct Table {
    Table() {
      for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i);
    }
    float v[256];
  } table;
  return table.v;
}

// Rounded to the nearest byte, halves up, clamped (the vector passes do the same steps).
inline uint8_t RoundByte(float v) { return static_cast<uint8_t>(std::min(std::max(v, 0.0f), 255.0f) + 0.5f); }

// ---------------------------------------------------------------- passes
//
// Float rows carry zeroed padding past their last pixel (kPad floats beyond `stride`
// pixels), so the across pass may run every output pixel over `stride` taps (the
// weights past its own count are 0, and adding 0 * a finite value changes no sum) and
// a colour pixel of three floats may be loaded as four.

constexpr size_t kPad = 8;

// Across: out pixel x = sum over k of w[k] * in pixel (first + k). Four output pixels
// at a time, so four independent sums are in flight. Inlined into a plain and an AVX2
// form: the same SSE operations, which AVX2's encoding runs faster (a weight is
// broadcast straight from memory).
template <int L>
__attribute__((always_inline)) inline void FilterAcrossBody(const float* in, const AxisTaps& taps, int32_t out_width,
                                                            float* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  if constexpr (L >= 3) {
    const int32_t stride = taps.stride;
    // Named registers, not arrays: the compiler keeps arrays of sums in memory.
    for (; x + 4 <= out_width; x += 4) {
      const float* w0 = taps.Weights(x);
      const float* w1 = taps.Weights(x + 1);
      const float* w2 = taps.Weights(x + 2);
      const float* w3 = taps.Weights(x + 3);
      const float* s0 = in + static_cast<size_t>(taps.first[static_cast<size_t>(x)]) * L;
      const float* s1 = in + static_cast<size_t>(taps.first[static_cast<size_t>(x) + 1]) * L;
      const float* s2 = in + static_cast<size_t>(taps.first[static_cast<size_t>(x) + 2]) * L;
      const float* s3 = in + static_cast<size_t>(taps.first[static_cast<size_t>(x) + 3]) * L;
      __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
      for (int32_t k = 0; k < stride; ++k, s0 += L, s1 += L, s2 += L, s3 += L) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_set1_ps(w0[k]), _mm_loadu_ps(s0)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_set1_ps(w1[k]), _mm_loadu_ps(s1)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_set1_ps(w2[k]), _mm_loadu_ps(s2)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_set1_ps(w3[k]), _mm_loadu_ps(s3)));
      }
      // In rising order: with three floats a pixel, each store's fourth lane is the
      // next pixel's first float, which the next store writes (the row has padding).
      float* o = out + static_cast<size_t>(x) * L;
      _mm_storeu_ps(o, a0);
      _mm_storeu_ps(o + L, a1);
      _mm_storeu_ps(o + 2 * L, a2);
      _mm_storeu_ps(o + 3 * L, a3);
    }
  }
#endif
  for (; x < out_width; ++x) {
    const float* w = taps.Weights(x);
    const float* s = in + static_cast<size_t>(taps.first[static_cast<size_t>(x)]) * L;
    const int32_t count = taps.count[static_cast<size_t>(x)];
    float acc[L] = {};
    for (int32_t k = 0; k < count; ++k) {
      for (int l = 0; l < L; ++l) acc[l] += w[k] * s[k * L + l];
    }
    for (int l = 0; l < L; ++l) out[static_cast<size_t>(x) * L + l] = acc[l];
  }
}

template <int L>
void FilterAcrossPlain(const float* in, const AxisTaps& taps, int32_t out_width, float* out) {
  FilterAcrossBody<L>(in, taps, out_width, out);
}

// Down: out[i] = sum over k of w[k] * rows[k][i], for n floats; blocks of four
// vectors V, so four independent sums are in flight. Inlined into a plain form with
// four-float vectors and an AVX2 form with eight-float ones: each float is the same sum
// in the same order.
template <typename V>
__attribute__((always_inline)) inline void SumRowsBody(const float* const* rows, const float* w, int32_t count,
                                                       size_t n, float* out) {
  size_t i = 0;
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  // Single vectors copied in and out (arrays of them would be kept in memory).
  auto load = [](V& v, const float* p) { std::memcpy(&v, p, sizeof v); };
  for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
    V a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (int32_t k = 0; k < count; ++k) {
      const V wk = V{} + w[k];
      const float* r = rows[k] + i;
      V r0, r1, r2, r3;
      load(r0, r);
      load(r1, r + kLanes);
      load(r2, r + 2 * kLanes);
      load(r3, r + 3 * kLanes);
      a0 += wk * r0;
      a1 += wk * r1;
      a2 += wk * r2;
      a3 += wk * r3;
    }
    std::memcpy(out + i, &a0, sizeof a0);
    std::memcpy(out + i + kLanes, &a1, sizeof a1);
    std::memcpy(out + i + 2 * kLanes, &a2, sizeof a2);
    std::memcpy(out + i + 3 * kLanes, &a3, sizeof a3);
  }
  for (; i < n; ++i) {
    float acc = 0.0f;
    for (int32_t k = 0; k < count; ++k) acc += w[k] * rows[k][i];
    out[i] = acc;
  }
}

#if defined(__GNUC__)
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
#else
typedef float Float4;  // one float at a time
#endif

void SumRowsPlain(const float* const* rows, const float* w, int32_t count, size_t n, float* out) {
  SumRowsBody<Float4>(rows, w, count, n, out);
}

#if defined(CONVOLVE_AVX2)
AVX2_FUNCTION void SumRowsAvx2(const float* const* rows, const float* w, int32_t count, size_t n, float* out) {
  SumRowsBody<Float8>(rows, w, count, n, out);
}

template <int L>
AVX2_FUNCTION void FilterAcrossAvx2(const float* in, const AxisTaps& taps, int32_t out_width, float* out) {
  FilterAcrossBody<L>(in, taps, out_width, out);
}

bool Avx2Allowed() {
  static const bool allowed = __builtin_cpu_supports("avx2") && std::getenv("VELMARIN_NO_AVX2") == nullptr;
  return allowed;
}
#endif

template <int L>
void FilterAcross(const float* in, const AxisTaps& taps, int32_t out_width, float* out) {
#if defined(CONVOLVE_AVX2)
  if (Avx2Allowed()) return FilterAcrossAvx2<L>(in, taps, out_width, out);
#endif
  FilterAcrossPlain<L>(in, taps, out_width, out);
}

using SumRowsFunction = void (*)(const float* const*, const float*, int32_t, size_t, float*);

SumRowsFunction ChooseSumRows() {
#if defined(CONVOLVE_AVX2)
  if (Avx2Allowed()) return SumRowsAvx2;
#endif
  return SumRowsPlain;
}

// Bytes to floats (0..255).
void BytesToFloats(const uint8_t* in, size_t n, float* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i h[2] = {_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero)};
    for (int j = 0; j < 2; ++j) {
      _mm_storeu_ps(out + i + 8 * j, _mm_cvtepi32_ps(_mm_unpacklo_epi16(h[j], zero)));
      _mm_storeu_ps(out + i + 8 * j + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(h[j], zero)));
    }
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

// Floats (0..255) to bytes, each as RoundByte does.
void FloatsToBytes(const float* in, size_t n, uint8_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 low = _mm_setzero_ps(), high = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  for (; i + 16 <= n; i += 16) {
    __m128i v[4];
    for (int j = 0; j < 4; ++j) {
      v[j] = _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4 * j), low), high), half));
    }
    const __m128i words = _mm_packs_epi32(v[0], v[1]), more = _mm_packs_epi32(v[2], v[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, more));
  }
#endif
  for (; i < n; ++i) out[i] = RoundByte(in[i]);
}

// The nearest palette entry of colours, remembered in a direct-mapped cache.
class PaletteMatcher {
 public:
  explicit PaletteMatcher(const CRasterImage& image) : image_(image), keys_(kSlots, 0xFFFFFFFFu), values_(kSlots, 0) {}

  uint8_t Find(uint8_t blue, uint8_t green, uint8_t red) {
    const uint32_t key = (uint32_t{blue} << 16) | (uint32_t{green} << 8) | red;
    const uint32_t slot = (key * 0x9E3779B1u) >> (32 - kBits);
    if (keys_[slot] != key) {
      keys_[slot] = key;
      values_[slot] = image_.NearestPaletteIndex(RGBQUAD{blue, green, red, 0});
    }
    return values_[slot];
  }

 private:
  static constexpr int kBits = 14;
  static constexpr uint32_t kSlots = uint32_t{1} << kBits;
  const CRasterImage& image_;
  std::vector<uint32_t> keys_;
  std::vector<uint8_t> values_;
};

// The most memory the rows kept for filtering down may take before the passes change
// order (see Run).
constexpr size_t kRingBudget = size_t{64} << 20;

// One scaling: reads source rows into floats, runs the two passes and writes output
// rows. L floats a pixel: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha.
template <int L>
class Convolver {
 public:
  Convolver(CRasterImage& src, CRasterImage& out, Kernel kernel, bool linear)
      : src_(src),
        out_(out),
        width_(src.GetWidth()),
        height_(src.GetHeight()),
        out_width_(out.GetWidth()),
        out_height_(out.GetHeight()),
        bits_(src.GetBitCount()),
        alpha_(src.alpha != nullptr),
        linear_(linear),
        decode_(linear ? LinearLight::Get().Decode() : PlainDecode()),
        across_(PlanAxis(width_, out_width_, kernel)),
        down_(PlanAxis(height_, out_height_, kernel)),
        sum_rows_(ChooseSumRows()) {
    if (bits_ != 24) {
      indices_.resize(static_cast<size_t>(std::max(width_, out_width_)));
      for (int i = 0; i < 256; ++i) {
        const RGBQUAD q = src.PaletteQuad(i);
        palette_[i][0] = decode_[q.rgbBlue];
        palette_[i][1] = decode_[q.rgbGreen];
        palette_[i][2] = decode_[q.rgbRed];
      }
      if (L >= 3) matcher_ = std::make_unique<PaletteMatcher>(out);
    }
  }

  // False when the batch's stop request (or the picture's cancel) came between rows.
  bool Run() {
    // Each output row is the weighted sum of a few rows kept in a ring. Reducing, the
    // ring keeps source rows and the sum is filtered across, so the across pass (the
    // dearer one) runs on the fewer rows; enlarging, or when that ring would be too
    // large (a reduction far steeper in height than in width), it keeps rows already
    // filtered across.
    const int32_t ring = down_.stride;
    const bool down_first =
        out_height_ < height_ && static_cast<size_t>(ring) * RowFloats(width_) * sizeof(float) <= kRingBudget;
    const size_t ring_floats = RowFloats(down_first ? width_ : out_width_);
    std::vector<float> rows(static_cast<size_t>(ring) * ring_floats, 0.0f);
    std::vector<int32_t> held(static_cast<size_t>(ring), -1);
    std::vector<float> source(down_first ? 0 : RowFloats(width_), 0.0f);
    std::vector<float> sum(ring_floats, 0.0f);
    std::vector<float> across(down_first ? RowFloats(out_width_) : 0, 0.0f);
    std::vector<const float*> taken(static_cast<size_t>(ring));
    const size_t sum_floats = static_cast<size_t>(down_first ? width_ : out_width_) * L;
    for (int32_t y = 0; y < out_height_; ++y) {
      if (Stopped(y)) return false;
      const int32_t first = down_.first[static_cast<size_t>(y)];
      const int32_t count = down_.count[static_cast<size_t>(y)];
      for (int32_t k = 0; k < count; ++k) {
        const int32_t r = first + k;
        const size_t slot = static_cast<size_t>(r % ring);
        float* row = rows.data() + slot * ring_floats;
        if (held[slot] != r) {
          if (down_first) {
            ReadRow(r, row);
          } else {
            ReadRow(r, source.data());
            FilterAcross<L>(source.data(), across_, out_width_, row);
          }
          held[slot] = r;
        }
        taken[static_cast<size_t>(k)] = row;
      }
      sum_rows_(taken.data(), down_.Weights(y), count, sum_floats, sum.data());
      if (down_first) {
        FilterAcross<L>(sum.data(), across_, out_width_, across.data());
        WriteRow(y, across.data());
      } else {
        WriteRow(y, sum.data());
      }
    }
    return true;
  }

 private:
  // Floats of a row of `pixels` pixels with its padding.
  size_t RowFloats(int32_t pixels) const {
    return (static_cast<size_t>(pixels) + static_cast<size_t>(across_.stride)) * L + kPad;
  }

  // Sets the picture's progress to the share of output rows done; true when the batch's
  // stop request or the picture's cancel asks to stop. Another thread may watch the
  // one and set the others while the rows run.
  bool Stopped(int32_t y) {
    ImageProps& props = src_.props;
    std::atomic_ref<int32_t>(props.progress)
        .store(static_cast<int32_t>(int64_t{100} * y / out_height_), std::memory_order_relaxed);
    if (StopRequested(props.stop)) return true;
    return std::atomic_ref<int32_t>(props.cancel).load(std::memory_order_relaxed) != 0;
  }

  // Source row r as floats, colour times alpha.
  void ReadRow(int32_t r, float* f) {
    const uint8_t* row = src_.RowPtr(r);
    const uint8_t* a = alpha_ ? src_.alpha + static_cast<size_t>(r) * static_cast<size_t>(width_) : nullptr;
    constexpr float kAlphaScale = 1.0f / 255.0f;
    if constexpr (L == 3) {
      if (bits_ == 24) {
        if (linear_) {
          for (size_t i = 0; i < 3 * static_cast<size_t>(width_); ++i) f[i] = decode_[row[i]];
        } else {
          BytesToFloats(row, 3 * static_cast<size_t>(width_), f);
        }
        return;
      }
    }
    if constexpr (L >= 3) {
      if (bits_ != 24) index_rows::Unpack(row, bits_, width_, indices_.data());
      for (int32_t x = 0; x < width_; ++x, f += L) {
        const float* colour;
        float c[3];
        if (bits_ == 24) {
          c[0] = decode_[row[3 * x]];
          c[1] = decode_[row[3 * x + 1]];
          c[2] = decode_[row[3 * x + 2]];
          colour = c;
        } else {
          colour = palette_[indices_[static_cast<size_t>(x)]];
        }
        const float level = a ? static_cast<float>(a[x]) * kAlphaScale : 1.0f;
        f[0] = colour[0] * level;
        f[1] = colour[1] * level;
        f[2] = colour[2] * level;
        if constexpr (L == 4) f[3] = level;
      }
    } else {
      for (int32_t x = 0; x < width_; ++x, f += L) {
        const float level = a ? static_cast<float>(a[x]) * kAlphaScale : 1.0f;
        f[0] = decode_[row[x]] * level;
        if constexpr (L == 2) f[1] = level;
      }
    }
  }

  uint8_t Encode(float v) const { return linear_ ? LinearLight::Get().Encode(v) : RoundByte(v); }

  // Output row y from its sums: colour divided by alpha again, bytes rounded.
  void WriteRow(int32_t y, const float* v) {
    uint8_t* row = out_.RowPtr(y);
    if constexpr (L == 3) {
      if (bits_ == 24 && !linear_) {
        FloatsToBytes(v, 3 * static_cast<size_t>(out_width_), row);
        return;
      }
    }
    uint8_t* a = alpha_ ? out_.alpha + static_cast<size_t>(y) * static_cast<size_t>(out_width_) : nullptr;
    constexpr int kChannels = L >= 3 ? 3 : 1;
    for (int32_t x = 0; x < out_width_; ++x, v += L) {
      uint8_t bytes[3];
      float inverse = 1.0f;
      if constexpr (L == 2 || L == 4) {
        const float level = v[L - 1];
        a[x] = RoundByte(level * 255.0f);
        inverse = level > 0.0f ? 1.0f / level : 0.0f;
      }
      for (int c = 0; c < kChannels; ++c) bytes[c] = Encode(v[c] * inverse);
      if constexpr (L >= 3) {
        if (bits_ == 24) {
          std::memcpy(row + 3 * static_cast<size_t>(x), bytes, 3);
        } else {
          indices_[static_cast<size_t>(x)] = matcher_->Find(bytes[0], bytes[1], bytes[2]);
        }
      } else {
        row[x] = bytes[0];
      }
    }
    if (L >= 3 && bits_ != 24) index_rows::Pack(indices_.data(), bits_, out_width_, row);
  }

  CRasterImage& src_;
  CRasterImage& out_;
  int32_t width_, height_, out_width_, out_height_, bits_;
  bool alpha_, linear_;
  const float* decode_;
  AxisTaps across_, down_;
  SumRowsFunction sum_rows_;
  std::vector<uint8_t> indices_;
  float palette_[256][3] = {};
  std::unique_ptr<PaletteMatcher> matcher_;
};

bool HasPaletteTransparency(const CRasterImage& image) {
  return image.GetBitCount() != 24 && (image.props.palette_alpha != 0 || image.props.transparent_index >= 0);
}

}  // namespace

const char* FilterName(ResizeFilter filter) {
  for (const FilterEntry& entry : kFilters) {
    if (entry.filter == filter) return entry.name;
  }
  return "area";
}

bool FilterFromName(const std::string& name, ResizeFilter* filter) {
  for (const FilterEntry& entry : kFilters) {
    if (name == entry.name) {
      if (filter) *filter = entry.filter;
      return true;
    }
  }
  return false;
}

std::vector<std::string> FilterNames() {
  std::vector<std::string> names;
  for (const FilterEntry& entry : kFilters) names.emplace_back(entry.name);
  return names;
}

bool IsScaleToFilter(ResizeFilter filter) {
  return filter == ResizeFilter::kArea || filter == ResizeFilter::kBilinear || filter == ResizeFilter::kNearest;
}

bool ScaleWithFilter(CRasterImage& image, int32_t width, int32_t height, ResizeFilter filter, bool linear) {
  if (filter == ResizeFilter::kNearest) return image.ScaleTo(width, height, 1);
  if ((IsScaleToFilter(filter) && !linear) || HasPaletteTransparency(image)) return image.ScaleTo(width, height, 0);
  if (width <= 0 || height <= 0) return false;
  if (width == image.GetWidth() && height == image.GetHeight()) return true;
  const int32_t bits = image.GetBitCount();
  if (!image.dib || !image.props.pixels || image.GetWidth() <= 0 || image.GetHeight() <= 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
    return false;
  }
  Kernel kernel = Kernel::kArea;
  switch (filter) {
    case ResizeFilter::kLanczos3: kernel = Kernel::kLanczos3; break;
    case ResizeFilter::kMitchell: kernel = Kernel::kMitchell; break;
    case ResizeFilter::kCatmullRom: kernel = Kernel::kCatmullRom; break;
    case ResizeFilter::kBilinear: kernel = Kernel::kTriangle; break;
    default: kernel = Kernel::kArea; break;
  }
  try {
    CRasterImage out(FORMAT_BMP);
    out.CopyPropsIfEmpty(image);
    if (!out.Allocate(width, height, bits, image.props.format)) return false;
    out.LoadPaletteQuads(image.PaletteData(), 256);
    if (image.alpha) {
      out.CreateAlphaPlane();
      if (!out.alpha) return false;
    }
    const bool grey = bits == 8 && image.IsGrayPalette();
    bool done;
    if (!grey && image.alpha) {
      done = Convolver<4>(image, out, kernel, linear).Run();
    } else if (!grey) {
      done = Convolver<3>(image, out, kernel, linear).Run();
    } else if (image.alpha) {
      done = Convolver<2>(image, out, kernel, linear).Run();
    } else {
      done = Convolver<1>(image, out, kernel, linear).Run();
    }
    if (!done) return false;
    image.AdoptFrom(out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
