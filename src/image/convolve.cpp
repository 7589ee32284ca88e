// Separable convolution resampling (see convolve.h).
//
// Pictures of plain bytes (24-bit colour or grey, without alpha or linear light: what
// photos are) are filtered in integers (see "fixed point" below). The others (alpha,
// linear light, palettes) are filtered in single-precision floats: each source row is read once into floats (its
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
#include <array>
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

#include "image/cpu_features.h"
#include "image/filter_rows.h"
#include "image/index_rows.h"
#include "image/raster_image.h"

namespace {

using cpu_features::VectorUnits;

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

// Lanczos 3: sinc(x) sinc(x / 3), with one sine: sin(3t) = sin t (3 - 4 sin^2 t).
double Lanczos3(double x) {
  if (!(std::fabs(x) < 3.0)) return 0.0;
  if (x == 0.0) return 1.0;
  const double s = std::sin(kPi * x / 3.0);
  return 3.0 * s * s * (3.0 - 4.0 * s * s) / (kPi * kPi * x * x);
}

double KernelWeight(Kernel kernel, double x) {
  switch (kernel) {
    case Kernel::kLanczos3: return Lanczos3(x);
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
  std::vector<double> exact;
  std::vector<float> weights;  // the same rounded to float, where the float passes need them
  const float* Weights(int32_t i) const { return weights.data() + static_cast<size_t>(i) * static_cast<size_t>(stride); }
};

AxisTaps PlanAxis(int32_t in, int32_t out, Kernel kernel) {
  AxisTaps taps;
  const size_t n = static_cast<size_t>(out);
  taps.first.resize(n);
  taps.count.resize(n);
  const double ratio = static_cast<double>(in) / static_cast<double>(out);
  const double scale = std::max(ratio, 1.0);
  const bool boxes = kernel == Kernel::kArea && ratio > 1.0;
  const Kernel k = kernel == Kernel::kArea ? Kernel::kTriangle : kernel;
  const double support = KernelRadius(k) * scale;
  // Each output's source pixels: the first, how many, and (kernels) the span of
  // coordinates under the kernel, those beyond the picture standing for its edge.
  std::vector<int64_t> from(n), to(n);
  for (int32_t x = 0; x < out; ++x) {
    const size_t i = static_cast<size_t>(x);
    int32_t lo, hi;
    if (in == out) {
      // An axis that keeps its size is left as it is (a cubic would blur it).
      lo = hi = x;
    } else if (boxes) {
      // Each source pixel by the part of it the output pixel's box covers.
      lo = static_cast<int32_t>(std::floor(static_cast<double>(x) * ratio));
      hi = std::min(static_cast<int32_t>(std::ceil(static_cast<double>(x + 1) * ratio)), in) - 1;
    } else {
      const double centre = (static_cast<double>(x) + 0.5) * ratio;  // pixel j spans [j, j + 1)
      // Source pixels whose centre j + 0.5 lies strictly inside the support.
      from[i] = static_cast<int64_t>(std::floor(centre - support - 0.5)) + 1;
      to[i] = static_cast<int64_t>(std::ceil(centre + support - 0.5)) - 1;
      lo = static_cast<int32_t>(std::clamp<int64_t>(from[i], 0, in - 1));
      hi = static_cast<int32_t>(std::clamp<int64_t>(to[i], 0, in - 1));
    }
    taps.first[i] = lo;
    taps.count[i] = hi - lo + 1;
    taps.stride = std::max(taps.stride, hi - lo + 1);
  }
  taps.exact.assign(n * static_cast<size_t>(taps.stride), 0.0);
  for (int32_t x = 0; x < out; ++x) {
    const size_t i = static_cast<size_t>(x);
    double* w = taps.exact.data() + i * static_cast<size_t>(taps.stride);
    const int32_t lo = taps.first[i], hi = lo + taps.count[i] - 1;
    if (in == out) {
      w[0] = 1.0;
    } else if (boxes) {
      const double left = static_cast<double>(x) * ratio, right = static_cast<double>(x + 1) * ratio;
      for (int32_t j = lo; j <= hi; ++j) {
        w[j - lo] = std::min(static_cast<double>(j + 1), right) - std::max(static_cast<double>(j), left);
      }
    } else {
      const double centre = (static_cast<double>(x) + 0.5) * ratio;
      for (int64_t j = from[i]; j <= to[i]; ++j) {
        const int64_t at = std::clamp<int64_t>(j, lo, hi);
        w[at - lo] += KernelWeight(k, (static_cast<double>(j) + 0.5 - centre) / scale);
      }
    }
    double sum = 0.0;
    for (int32_t j = 0; j < taps.count[i]; ++j) sum += w[j];
    if (!(sum != 0.0)) {  // cannot happen for these kernels; the nearest pixel then
      std::fill(w, w + taps.count[i], 0.0);
      w[0] = 1.0;
      taps.count[i] = 1;
      taps.first[i] = std::clamp(static_cast<int32_t>((static_cast<double>(x) + 0.5) * ratio), 0, in - 1);
      sum = 1.0;
    }
    for (int32_t j = 0; j < taps.count[i]; ++j) w[j] /= sum;
  }
  return taps;
}

// The float weights of `taps` from its exact ones.
AxisTaps WithFloats(AxisTaps taps) {
  taps.weights.resize(taps.exact.size());
  for (size_t i = 0; i < taps.exact.size(); ++i) taps.weights[i] = static_cast<float>(taps.exact[i]);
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

#endif

template <int L>
using FilterAcrossFunction = void (*)(const float*, const AxisTaps&, int32_t, float*);

template <int L>
FilterAcrossFunction<L> ChooseFilterAcross(bool avx2) {
#if defined(CONVOLVE_AVX2)
  if (avx2) return FilterAcrossAvx2<L>;
#endif
  (void)avx2;
  return FilterAcrossPlain<L>;
}

using SumRowsFunction = void (*)(const float* const*, const float*, int32_t, size_t, float*);

SumRowsFunction ChooseSumRows(bool avx2) {
#if defined(CONVOLVE_AVX2)
  if (avx2) return SumRowsAvx2;
#endif
  (void)avx2;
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

// Sets the picture's progress to the share of output rows done (y of `rows`); true when
// the batch's stop request or the picture's cancel asks to stop. Another thread may
// watch the one and set the others while the rows run.
bool Stopped(CRasterImage& src, int32_t y, int32_t rows) {
  ImageProps& props = src.props;
  std::atomic_ref<int32_t>(props.progress).store(static_cast<int32_t>(int64_t{100} * y / rows), std::memory_order_relaxed);
  if (StopRequested(props.stop)) return true;
  return std::atomic_ref<int32_t>(props.cancel).load(std::memory_order_relaxed) != 0;
}

// The most memory the rows kept for filtering down may take before the passes change
// order (see Run).
constexpr size_t kRingBudget = size_t{64} << 20;

// One scaling: reads source rows into floats, runs the two passes and writes output
// rows. L floats a pixel: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha.
template <int L>
class Convolver {
 public:
  Convolver(CRasterImage& src, CRasterImage& out, Kernel kernel, bool linear, bool avx2)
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
        across_(WithFloats(PlanAxis(width_, out_width_, kernel))),
        down_(WithFloats(PlanAxis(height_, out_height_, kernel))),
        sum_rows_(ChooseSumRows(avx2)),
        filter_across_(ChooseFilterAcross<L>(avx2)) {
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
      if (Stopped(src_, y, out_height_)) return false;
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
            filter_across_(source.data(), across_, out_width_, row);
          }
          held[slot] = r;
        }
        taken[static_cast<size_t>(k)] = row;
      }
      sum_rows_(taken.data(), down_.Weights(y), count, sum_floats, sum.data());
      if (down_first) {
        filter_across_(sum.data(), across_, out_width_, across.data());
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
  FilterAcrossFunction<L> filter_across_;
  std::vector<uint8_t> indices_;
  float palette_[256][3] = {};
  std::unique_ptr<PaletteMatcher> matcher_;
};

// ---------------------------------------------------------------- fixed point
//
// Pictures of plain bytes (24-bit colour, 8-bit grey; no alpha, no linear light) are
// filtered in integers, as most resizers do: weights of 14 fractional bits, sums in 32
// bits. Down first: each output row is the weighted sum of the source rows under its
// kernel, read straight from the picture (or from a ring of the rows a row stream has
// handed over), kept as 16-bit values with 6 fractional bits (a Lanczos lobe's
// overshoot and undershoot fit; what falls outside the 16 bits is clamped to them);
// then across, rounded to bytes. Down first, because the across pass costs more a value
// (its taps start at a different pixel for each output) and so runs on the output rows
// only, and the down pass needs no ring of rows of its own. Integer sums are exact in
// any order, so the AVX-512, AVX2 and plain passes give the same bytes, and output rows
// may be made in any grouping and order (a row stream makes them from the top down).

constexpr int kWeightBits = 14;
constexpr int kMidBits = 6;
constexpr int kDownShift = kWeightBits - kMidBits;
constexpr int kAcrossShift = kWeightBits + kMidBits;

// An axis's weights as integers of kWeightBits fractional bits, `stride` slots each
// (a multiple of `multiple`, zero past an output's own count). Each is the difference
// of the rounded running sums, so an output's weights sum to exactly 1 (a flat
// picture stays flat) and each is within one step of its exact value.
struct FixedTaps {
  int32_t stride = 0;
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<int16_t> weights;
  const int16_t* Weights(int32_t i) const { return weights.data() + static_cast<size_t>(i) * static_cast<size_t>(stride); }
};

FixedTaps Quantise(const AxisTaps& taps, int32_t multiple) {
  FixedTaps fixed;
  fixed.stride = (taps.stride + multiple - 1) / multiple * multiple;
  fixed.first = taps.first;
  fixed.count = taps.count;
  const size_t n = taps.first.size();
  fixed.weights.assign(n * static_cast<size_t>(fixed.stride), 0);
  for (size_t x = 0; x < n; ++x) {
    const double* exact = taps.exact.data() + x * static_cast<size_t>(taps.stride);
    int16_t* w = fixed.weights.data() + x * static_cast<size_t>(fixed.stride);
    double running = 0.0;
    int64_t before = 0;
    const int32_t count = taps.count[x];
    for (int32_t k = 0; k < count; ++k) {
      running += exact[k];
      const int64_t now = k + 1 == count ? int64_t{1} << kWeightBits : std::llround(running * (1 << kWeightBits));
      w[k] = static_cast<int16_t>(std::clamp<int64_t>(now - before, INT16_MIN, INT16_MAX));
      before = now;
    }
  }
  return fixed;
}

inline int16_t Saturate16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }
inline uint8_t SaturateByte(int32_t v) { return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255)); }

// Down, values i0 <= i < n: out[i] = the row sum, kMidBits fractional bits.
void SumByteRowsPlain(const uint8_t* const* rows, const int16_t* w, int32_t count, size_t i0, size_t n, int16_t* out) {
  constexpr size_t kBlock = 512;  // sums kept in the first cache level
  int32_t acc[kBlock];
  for (size_t start = i0; start < n; start += kBlock) {
    const size_t m = std::min(kBlock, n - start);
    std::fill(acc, acc + m, int32_t{1} << (kDownShift - 1));
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t* r = rows[k] + start;
      const int32_t wk = w[k];
      for (size_t i = 0; i < m; ++i) acc[i] += static_cast<int32_t>(r[i]) * wk;
    }
    for (size_t i = 0; i < m; ++i) out[start + i] = Saturate16(acc[i] >> kDownShift);
  }
}

// Across: out pixel x channel c = the row's sum, rounded to a byte. C channels a pixel.
template <int C>
void FilterMidRowPlain(const int16_t* mid, const FixedTaps& taps, int32_t out_width, uint8_t* out) {
  for (int32_t x = 0; x < out_width; ++x) {
    const int16_t* w = taps.Weights(x);
    const int16_t* s = mid + static_cast<size_t>(taps.first[static_cast<size_t>(x)]) * C;
    const int32_t count = taps.count[static_cast<size_t>(x)];
    int32_t acc[C];
    for (int c = 0; c < C; ++c) acc[c] = int32_t{1} << (kAcrossShift - 1);
    for (int32_t k = 0; k < count; ++k) {
      for (int c = 0; c < C; ++c) acc[c] += static_cast<int32_t>(s[k * C + c]) * w[k];
    }
    for (int c = 0; c < C; ++c) out[static_cast<size_t>(x) * C + c] = SaturateByte(acc[c] >> kAcrossShift);
  }
}

#if defined(CONVOLVE_AVX2)
// Two rows at a time: their bytes interleaved and widened to 16-bit pairs, each pair
// multiplied by the two rows' weights and added in one instruction (vpmaddwd). `w`
// holds an even number of weights (the last one 0 for an odd count), and `rows` a
// pointer for each.
template <int kBlocks>
__attribute__((target("avx2"), always_inline)) inline void SumByteRowsBlock(const uint8_t* const* rows,
                                                                             const int16_t* w, int32_t count,
                                                                             size_t i, int16_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i a[4 * kBlocks];
  for (__m256i& v : a) v = _mm256_set1_epi32(1 << (kDownShift - 1));
  for (int32_t k = 0; k < count; k += 2) {
    int32_t pair;
    std::memcpy(&pair, w + k, sizeof pair);
    const __m256i wk = _mm256_set1_epi32(pair);
    for (int b = 0; b < kBlocks; ++b) {
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i + 32 * b));
      const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + i + 32 * b));
      const __m256i lo = _mm256_unpacklo_epi8(r0, r1), hi = _mm256_unpackhi_epi8(r0, r1);
      a[4 * b] = _mm256_add_epi32(a[4 * b], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wk));
      a[4 * b + 1] = _mm256_add_epi32(a[4 * b + 1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wk));
      a[4 * b + 2] = _mm256_add_epi32(a[4 * b + 2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wk));
      a[4 * b + 3] = _mm256_add_epi32(a[4 * b + 3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wk));
    }
  }
  for (int b = 0; b < kBlocks; ++b) {
    // Lane by lane the four sums hold values 0-3, 4-7, 8-11, 12-15 and 16-19 .. 28-31.
    const __m256i p01 = _mm256_packs_epi32(_mm256_srai_epi32(a[4 * b], kDownShift),
                                           _mm256_srai_epi32(a[4 * b + 1], kDownShift));
    const __m256i p23 = _mm256_packs_epi32(_mm256_srai_epi32(a[4 * b + 2], kDownShift),
                                           _mm256_srai_epi32(a[4 * b + 3], kDownShift));
    int16_t* o = out + i + 32 * b;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(p01, p23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), _mm256_permute2x128_si256(p01, p23, 0x31));
  }
}

// Values i0 <= i < n.
AVX2_FUNCTION void SumByteRowsAvx2(const uint8_t* const* rows, const int16_t* w, int32_t count, size_t i0, size_t n,
                                   int16_t* out) {
  size_t i = i0;
  for (; i + 64 <= n; i += 64) SumByteRowsBlock<2>(rows, w, count, i, out);
  for (; i + 32 <= n; i += 32) SumByteRowsBlock<1>(rows, w, count, i, out);
  SumByteRowsPlain(rows, w, count, i, n, out);
}

// Colour across, four taps a step: pixels k, k + 1 in the low half and k + 2, k + 3 in
// the high half, each channel's two values side by side (vpshufb), times the taps'
// weights laid out to match (`wide`: 16 weights a step, the fourth pair of each half
// zero), so each half sums the three channels of two taps.
template <int kSteps>
__attribute__((target("avx2"), always_inline)) inline __m256i SumColourTaps(const int16_t* s, const int16_t* w,
                                                                             int32_t steps) {
  if (kSteps > 0) steps = kSteps;
  const __m256i order = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, 12, 13, 14, 15,  //
                                         0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, 12, 13, 14, 15);
  __m256i acc = _mm256_setzero_si256();
  for (int32_t step = 0; step < steps; ++step, s += 12, w += 16) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 6)), 1);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(v, order),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
  }
  return acc;
}

// The last output pixels from x0 one at a time, four taps a step.
AVX2_FUNCTION void FilterMidRowsColourTail(const int16_t* mid, size_t mid_stride, int32_t rows, const FixedTaps& taps,
                                           const int16_t* wide, int32_t x0, int32_t out_width, uint8_t* const* outs) {
  const int32_t steps = taps.stride / 4;
  const size_t wide_stride = static_cast<size_t>(taps.stride) * 4;
  for (int32_t x = x0; x < out_width; ++x) {
    for (int32_t r = 0; r < rows; ++r) {
      const __m256i acc = SumColourTaps<0>(mid + static_cast<size_t>(r) * mid_stride +
                                               static_cast<size_t>(taps.first[static_cast<size_t>(x)]) * 3,
                                           wide + static_cast<size_t>(x) * wide_stride, steps);
      __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
      sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kAcrossShift - 1))), kAcrossShift);
      sum = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
      const int32_t bytes = _mm_cvtsi128_si32(sum);
      // Four bytes where the next pixel's first follows (written next), three for the last.
      std::memcpy(outs[r] + 3 * static_cast<size_t>(x), &bytes, x + 1 < out_width ? 4 : 3);
    }
  }
}

// The colour across pass on `rows` rows (mid row r at mid + r * mid_stride, its output
// row at outs[r]), four output pixels a block: Lanes::Block<kSteps> sums four pixels'
// taps (from s0..s3, their weights `wide_stride` apart from w) and stores them as
// twelve bytes, writing sixteen: the blocks stop two pixels short of the row's end, so
// the four bytes past a block land on pixels written after it. The rows share the
// weights, so each block of them is read from memory once for them all. Returns where
// the blocks stopped. Inlined into each Lanes' Run (flatten), which has its instruction
// set.
template <class Lanes, int kSteps>
inline int32_t FilterMidRowsColourBody(const int16_t* mid, size_t mid_stride,
                                                                      int32_t rows, const FixedTaps& taps,
                                                                      const int16_t* wide, int32_t out_width,
                                                                      uint8_t* const* outs) {
  const int32_t steps = taps.stride / Lanes::kTaps;
  const size_t wide_stride = static_cast<size_t>(taps.stride) * 4;  // 16 words for four taps
  const int32_t* first = taps.first.data();
  int32_t x = 0;
  for (; x + 6 <= out_width; x += 4) {
    const int16_t* w = wide + static_cast<size_t>(x) * wide_stride;
    const size_t f0 = static_cast<size_t>(first[x]) * 3, f1 = static_cast<size_t>(first[x + 1]) * 3;
    const size_t f2 = static_cast<size_t>(first[x + 2]) * 3, f3 = static_cast<size_t>(first[x + 3]) * 3;
    for (int32_t r = 0; r < rows; ++r) {
      const int16_t* m = mid + static_cast<size_t>(r) * mid_stride;
      Lanes::template Block<kSteps>(m + f0, m + f1, m + f2, m + f3, w, wide_stride, steps,
                                    outs[r] + 3 * static_cast<size_t>(x));
    }
  }
  return x;
}

struct Avx2Lanes {
  static constexpr int32_t kTaps = 4;
  template <int kSteps>
  AVX2_FUNCTION static void Block(const int16_t* s0, const int16_t* s1, const int16_t* s2, const int16_t* s3,
                                 const int16_t* w, size_t wide_stride, int32_t steps, uint8_t* o) {
    const __m256i a0 = SumColourTaps<kSteps>(s0, w, steps);
    const __m256i a1 = SumColourTaps<kSteps>(s1, w + wide_stride, steps);
    const __m256i a2 = SumColourTaps<kSteps>(s2, w + 2 * wide_stride, steps);
    const __m256i a3 = SumColourTaps<kSteps>(s3, w + 3 * wide_stride, steps);
    const __m256i half = _mm256_set1_epi32(1 << (kAcrossShift - 1));
    // [pixel 0 | pixel 1] and [pixel 2 | pixel 3], halves added.
    __m256i s01 = _mm256_add_epi32(_mm256_permute2x128_si256(a0, a1, 0x20), _mm256_permute2x128_si256(a0, a1, 0x31));
    __m256i s23 = _mm256_add_epi32(_mm256_permute2x128_si256(a2, a3, 0x20), _mm256_permute2x128_si256(a2, a3, 0x31));
    s01 = _mm256_srai_epi32(_mm256_add_epi32(s01, half), kAcrossShift);
    s23 = _mm256_srai_epi32(_mm256_add_epi32(s23, half), kAcrossShift);
    // Bytes: the low half's first two dwords pixels 0 and 2, the high half's 1 and 3.
    const __m256i words = _mm256_packs_epi32(s01, s23);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words),
                                                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m256i packed = _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1,
                                                                       -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14,
                                                                       -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
  }
  template <int kSteps>
  __attribute__((target("avx2"), flatten)) static void Run(const int16_t* mid, size_t mid_stride, int32_t rows, const FixedTaps& taps,
                                const int16_t* wide, int32_t out_width, uint8_t* const* outs) {
    const int32_t x =
        FilterMidRowsColourBody<Avx2Lanes, kSteps>(mid, mid_stride, rows, taps, wide, out_width, outs);
    FilterMidRowsColourTail(mid, mid_stride, rows, taps, wide, x, out_width, outs);
  }
};

// The pass with its step count unrolled where it is small (as at the usual reductions).
template <class Lanes>
void FilterMidRowsColour(const int16_t* mid, size_t mid_stride, int32_t rows, const FixedTaps& taps,
                         const int16_t* wide, int32_t out_width, uint8_t* const* outs) {
  switch (taps.stride / Lanes::kTaps) {
    case 1: return Lanes::template Run<1>(mid, mid_stride, rows, taps, wide, out_width, outs);
    case 2: return Lanes::template Run<2>(mid, mid_stride, rows, taps, wide, out_width, outs);
    case 3: return Lanes::template Run<3>(mid, mid_stride, rows, taps, wide, out_width, outs);
    case 4: return Lanes::template Run<4>(mid, mid_stride, rows, taps, wide, out_width, outs);
    case 5: return Lanes::template Run<5>(mid, mid_stride, rows, taps, wide, out_width, outs);
    case 6: return Lanes::template Run<6>(mid, mid_stride, rows, taps, wide, out_width, outs);
    default: return Lanes::template Run<0>(mid, mid_stride, rows, taps, wide, out_width, outs);
  }
}

// Grey across, sixteen taps a step, the partial sums added at the end.
AVX2_FUNCTION void FilterMidRowGreyAvx2(const int16_t* mid, const FixedTaps& taps, int32_t out_width, uint8_t* out) {
  const int32_t steps = taps.stride / 16;
  for (int32_t x = 0; x < out_width; ++x) {
    const int16_t* s = mid + taps.first[static_cast<size_t>(x)];
    const int16_t* w = taps.Weights(x);
    __m256i acc = _mm256_setzero_si256();
    for (int32_t step = 0; step < steps; ++step, s += 16, w += 16) {
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    out[x] = SaturateByte((_mm_cvtsi128_si32(sum) + (1 << (kAcrossShift - 1))) >> kAcrossShift);
  }
}
#endif

#if defined(CONVOLVE_AVX2)
// GCC 12's AVX-512 intrinsics pass an undefined value to the masked builtins they wrap,
// which draws false "may be used uninitialized" warnings where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The AVX-512 passes' instruction sets. VNNI is named so that kVnni forms may add pair
// products in one instruction; a form without it uses none of VNNI's instructions
// (vpdpwssd is never made from vpmaddwd and an add), so it runs where VNNI is absent.
#define kAvx512Target "avx2,avx512f,avx512bw,avx512vl,avx512vnni"

// acc + the pair products of a and b: vpdpwssd where the processor has VNNI, else
// vpmaddwd and an add. The same 32-bit sums either way (both wrap alike).
template <bool kVnni>
__attribute__((target(kAvx512Target), always_inline)) inline __m512i AddPairProducts(__m512i acc, __m512i a, __m512i b) {
  if constexpr (kVnni) {
    return _mm512_dpwssd_epi32(acc, a, b);
  } else {
    return _mm512_add_epi32(acc, _mm512_madd_epi16(a, b));
  }
}

// The same two passes on AVX-512's 64-byte registers (byte and word forms): twice the
// values an instruction; the same integer sums, so the same bytes.
//
// Down, for a block of kRows output rows at once: the source rows under any of them, in
// pairs from the block's first one (rows[2j], rows[2j + 1]), each pair's bytes widened
// once for 64 values and its products added to every output row, with that row's two
// weights (weights[2 * (r * pairs + j)] and the next, 0 for rows outside its kernel).
// Neighbouring output rows share most of their source rows, and so the widening, which
// costs more than the products; testing which pairs a row covers instead of adding
// zeros kept the sums out of registers. kTail: the last values of the row (fewer than
// 64, `mask` of them), read and written masked.
template <bool kVnni, int kRows, bool kTail>
__attribute__((target(kAvx512Target), always_inline)) inline void SumByteRowsChunk512(
    const uint8_t* const* rows, int32_t pairs, const int16_t* weights,
    size_t i, __mmask64 mask, int16_t* const* outs) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i a[kRows][4];
  // Unrolled, so that the sums stay in registers.
#pragma GCC unroll 4
  for (int r = 0; r < kRows; ++r) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) a[r][q] = _mm512_set1_epi32(1 << (kDownShift - 1));
  }
  for (int32_t j = 0; j < pairs; ++j) {
    const __m512i r0 = kTail ? _mm512_maskz_loadu_epi8(mask, rows[2 * j] + i) : _mm512_loadu_si512(rows[2 * j] + i);
    const __m512i r1 =
        kTail ? _mm512_maskz_loadu_epi8(mask, rows[2 * j + 1] + i) : _mm512_loadu_si512(rows[2 * j + 1] + i);
    const __m512i lo = _mm512_unpacklo_epi8(r0, r1), hi = _mm512_unpackhi_epi8(r0, r1);
    const __m512i u[4] = {_mm512_unpacklo_epi8(lo, zero), _mm512_unpackhi_epi8(lo, zero),
                          _mm512_unpacklo_epi8(hi, zero), _mm512_unpackhi_epi8(hi, zero)};
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r) {
      int32_t pair;
      std::memcpy(&pair, weights + 2 * (r * pairs + j), sizeof pair);
      const __m512i wk = _mm512_set1_epi32(pair);
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) a[r][q] = AddPairProducts<kVnni>(a[r][q], u[q], wk);
    }
  }
  // Each 16-byte quarter of the packed words holds eight values; the two registers'
  // quarters alternate.
  const __m512i first_half = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i second_half = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
#pragma GCC unroll 4
  for (int r = 0; r < kRows; ++r) {
    const __m512i p01 =
        _mm512_packs_epi32(_mm512_srai_epi32(a[r][0], kDownShift), _mm512_srai_epi32(a[r][1], kDownShift));
    const __m512i p23 =
        _mm512_packs_epi32(_mm512_srai_epi32(a[r][2], kDownShift), _mm512_srai_epi32(a[r][3], kDownShift));
    int16_t* o = outs[r] + i;
    const __m512i v0 = _mm512_permutex2var_epi64(p01, first_half, p23);
    const __m512i v1 = _mm512_permutex2var_epi64(p01, second_half, p23);
    if (kTail) {
      _mm512_mask_storeu_epi16(o, static_cast<__mmask32>(mask), v0);
      _mm512_mask_storeu_epi16(o + 32, static_cast<__mmask32>(mask >> 32), v1);
    } else {
      _mm512_storeu_si512(o, v0);
      _mm512_storeu_si512(o + 32, v1);
    }
  }
}

// Values 0 <= i < n of the block's rows.
template <bool kVnni, int kRows>
__attribute__((target(kAvx512Target))) void SumByteRowsShared512(const uint8_t* const* rows, int32_t pairs,
                                                                 const int16_t* weights, size_t n, int16_t* const* outs) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    SumByteRowsChunk512<kVnni, kRows, false>(rows, pairs, weights, i, ~__mmask64{0}, outs);
  }
  if (i < n) {
    const __mmask64 mask = (__mmask64{1} << (n - i)) - 1;
    SumByteRowsChunk512<kVnni, kRows, true>(rows, pairs, weights, i, mask, outs);
  }
}

template <bool kVnni>
void SumByteRowsShared512(int32_t block, const uint8_t* const* rows, int32_t pairs, const int16_t* weights, size_t n,
                          int16_t* const* outs) {
  switch (block) {
    case 1: return SumByteRowsShared512<kVnni, 1>(rows, pairs, weights, n, outs);
    case 2: return SumByteRowsShared512<kVnni, 2>(rows, pairs, weights, n, outs);
    case 3: return SumByteRowsShared512<kVnni, 3>(rows, pairs, weights, n, outs);
    default: return SumByteRowsShared512<kVnni, 4>(rows, pairs, weights, n, outs);
  }
}

// Colour across, eight taps a step: one load of 32 values from pixel k, its pixels
// paired channel by channel for each quarter (vpermw), times `wide` (two AVX2 steps);
// an odd last four taps on 16 values paired alike (so the stride need only be a
// multiple of four). kQuarters > 0: that many fours of taps, unrolled; 0: `quarters`.
template <bool kVnni, int kQuarters>
__attribute__((target(kAvx512Target), always_inline)) inline __m512i SumColourTaps512(const int16_t* s,
                                                                                                const int16_t* w,
                                                                                                int32_t quarters) {
  if (kQuarters > 0) quarters = kQuarters;
  const __m512i order = _mm512_set_epi16(18, 18, 23, 20, 22, 19, 21, 18, 12, 12, 17, 14, 16, 13, 15, 12,  //
                                         6, 6, 11, 8, 10, 7, 9, 6, 0, 0, 5, 2, 4, 1, 3, 0);
  __m512i acc = _mm512_setzero_si512();
  for (int32_t step = 0; step < quarters / 2; ++step, s += 24, w += 32) {
    const __m512i v = _mm512_permutexvar_epi16(order, _mm512_loadu_si512(s));
    acc = AddPairProducts<kVnni>(acc, v, _mm512_loadu_si512(w));
  }
  if (quarters % 2 != 0) {
    // The low half of the same pairing on 16 values (one shuffle, where SumColourTaps
    // takes an insert and a shuffle); the high half's products are 0.
    const __m256i v = _mm256_permutexvar_epi16(_mm512_castsi512_si256(order),
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    acc = AddPairProducts<kVnni>(acc, _mm512_zextsi256_si512(v),
                                 _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
  }
  return acc;
}

template <bool kVnni>
struct Avx512Lanes {
  static constexpr int32_t kTaps = 4;  // Block's steps are fours of taps
  template <int kSteps>
  __attribute__((target(kAvx512Target))) static void Block(const int16_t* s0, const int16_t* s1,
                                                                     const int16_t* s2, const int16_t* s3,
                                                                     const int16_t* w, size_t wide_stride,
                                                                     int32_t steps, uint8_t* o) {
    const __m512i a0 = SumColourTaps512<kVnni, kSteps>(s0, w, steps);
    const __m512i a1 = SumColourTaps512<kVnni, kSteps>(s1, w + wide_stride, steps);
    const __m512i a2 = SumColourTaps512<kVnni, kSteps>(s2, w + 2 * wide_stride, steps);
    const __m512i a3 = SumColourTaps512<kVnni, kSteps>(s3, w + 3 * wide_stride, steps);
    // Each pixel's four quarters added: [0 | 1 | 2 | 3].
    const __m512i u = _mm512_add_epi32(_mm512_shuffle_i32x4(a0, a1, 0x44), _mm512_shuffle_i32x4(a0, a1, 0xEE));
    const __m512i v = _mm512_add_epi32(_mm512_shuffle_i32x4(a2, a3, 0x44), _mm512_shuffle_i32x4(a2, a3, 0xEE));
    __m512i sum = _mm512_add_epi32(_mm512_shuffle_i32x4(u, v, 0x88), _mm512_shuffle_i32x4(u, v, 0xDD));
    sum = _mm512_srai_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(1 << (kAcrossShift - 1))), kAcrossShift);
    // Clamped below at 0 here, above at 255 by the unsigned narrowing.
    const __m128i bytes = _mm512_cvtusepi32_epi8(_mm512_max_epi32(sum, _mm512_setzero_si512()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)));
  }
  // The last pixels four taps a step.
  template <int kSteps>
  __attribute__((target(kAvx512Target), flatten)) static void Run(const int16_t* mid, size_t mid_stride, int32_t rows,
                                                                   const FixedTaps& taps, const int16_t* wide,
                                                                   int32_t out_width, uint8_t* const* outs) {
    const int32_t x =
        FilterMidRowsColourBody<Avx512Lanes<kVnni>, kSteps>(mid, mid_stride, rows, taps, wide, out_width, outs);
    FilterMidRowsColourTail(mid, mid_stride, rows, taps, wide, x, out_width, outs);
  }
};
#undef kAvx512Target
#pragma GCC diagnostic pop
#endif

// One scaling of plain bytes, C a pixel (3 colour, 1 grey), from width x height to
// out_width x out_height (rows counted as the picture's DIB rows, from the bottom). The
// source rows come through an accessor and the output rows go where the caller says, a
// block of kRows output rows at a time (MakeBlock): the whole picture's rows (Run), or
// the few rows a row stream holds (ConvolutionRowEngine), with the same passes and so
// the same bytes.
template <int C>
class FixedConvolver {
 public:
  // Output rows are made kRows at a time: summed down, then filtered across together,
  // so the across weights are read once for them all.
  static constexpr int32_t kRows = 4;

  FixedConvolver(int32_t width, int32_t height, int32_t out_width, int32_t out_height, Kernel kernel,
                 VectorUnits units)
      : width_(width),
        out_width_(out_width),
        out_height_(out_height),
        units_(units),
        across_(Quantise(PlanAxis(width, out_width, kernel), C == 1 ? 16 : 4)),
        down_(Quantise(PlanAxis(height, out_height, kernel), 2)) {
    rows_.resize(static_cast<size_t>(down_.stride));
    // The across pass reads a whole stride of taps from each output's first pixel, and
    // a colour step up to 32 values from its first: zeros past the row.
    mid_stride_ = (static_cast<size_t>(width_) + static_cast<size_t>(across_.stride) + 8) * C;
    mid_.assign(static_cast<size_t>(kRows) * mid_stride_, 0);
    if (C == 3 && units_ != VectorUnits::kPortable) {
      // Four taps in 16 words: the pairs (k, k + 1) and (k + 2, k + 3), each three times
      // (one for each channel) and a zero pair.
      const int32_t steps = across_.stride / 4;
      // Aligned to 64 bytes, so no load of them straddles two cache lines.
      wide_.assign(static_cast<size_t>(out_width_) * static_cast<size_t>(steps) * 16 + 32, 0);
      wide_at_ = wide_.data() + (64 - reinterpret_cast<uintptr_t>(wide_.data()) % 64) % 64 / sizeof(int16_t);
      for (int32_t x = 0; x < out_width_; ++x) {
        const int16_t* w = across_.Weights(x);
        int16_t* o = wide_at_ + static_cast<size_t>(x) * static_cast<size_t>(steps) * 16;
        for (int32_t k = 0; k < across_.stride; k += 2, o += 8) {
          for (int c = 0; c < 3; ++c) {
            o[2 * c] = w[k];
            o[2 * c + 1] = w[k + 1];
          }
        }
      }
    }
  }

  // The source rows output rows y0 .. y0 + block - 1 are made of: from BlockTop(y0) up
  // to BlockEnd(y0, block) - 1. Both only grow with y0 (the kernels' edges are clamped
  // to the picture, in order).
  int32_t BlockTop(int32_t y0) const { return down_.first[static_cast<size_t>(y0)]; }
  int32_t BlockEnd(int32_t y0, int32_t block) const {
    int32_t end = 0;
    for (int32_t r = 0; r < block; ++r) {
      const size_t y = static_cast<size_t>(y0 + r);
      end = std::max(end, down_.first[y] + down_.count[y]);
    }
    return end;
  }

  // Makes output rows y0 .. y0 + block - 1 (block at most kRows) into outs[0 .. block - 1]
  // (out_width x C bytes each, written no further): row(r) gives source row r, any r
  // from BlockTop(y0) to BlockEnd(y0, block) - 1, at least width x C bytes.
  template <typename RowAt>
  void MakeBlock(int32_t y0, int32_t block, const RowAt& row, uint8_t* const* outs) {
    const size_t n = static_cast<size_t>(width_) * C;
    const bool vector_colour = C == 3 && units_ != VectorUnits::kPortable;
#if defined(CONVOLVE_AVX2)
    const bool block_down = units_ == VectorUnits::kAvx512;
    if (block_down) SumBlockDown512(y0, block, n, row);
#else
    const bool block_down = false;
#endif
    for (int32_t r = 0; r < block; ++r) {
      const int32_t y = y0 + r;
      int16_t* mid = mid_.data() + static_cast<size_t>(r) * mid_stride_;
      if (!block_down) {
        const int32_t first = down_.first[static_cast<size_t>(y)];
        const int32_t count = down_.count[static_cast<size_t>(y)];
        for (int32_t k = 0; k < count; ++k) rows_[static_cast<size_t>(k)] = row(first + k);
        // An odd count's last pair: its weight is 0, the row any readable one.
        if (count % 2 != 0) rows_[static_cast<size_t>(count)] = rows_[0];
        const int16_t* w = down_.Weights(y);
#if defined(CONVOLVE_AVX2)
        if (units_ == VectorUnits::kAvx2) {
          SumByteRowsAvx2(rows_.data(), w, count, 0, n, mid);
        } else {
          SumByteRowsPlain(rows_.data(), w, count, 0, n, mid);
        }
#else
        SumByteRowsPlain(rows_.data(), w, count, 0, n, mid);
#endif
      }
      if (!vector_colour) {
#if defined(CONVOLVE_AVX2)
        if (units_ != VectorUnits::kPortable) {
          FilterMidRowGreyAvx2(mid, across_, out_width_, outs[r]);
          continue;
        }
#endif
        FilterMidRowPlain<C>(mid, across_, out_width_, outs[r]);
      }
    }
    if (!vector_colour) return;
#if defined(CONVOLVE_AVX2)
    if (units_ == VectorUnits::kAvx512 && vnni_) {
      FilterMidRowsColour<Avx512Lanes<true>>(mid_.data(), mid_stride_, block, across_, wide_at_, out_width_, outs);
    } else if (units_ == VectorUnits::kAvx512) {
      FilterMidRowsColour<Avx512Lanes<false>>(mid_.data(), mid_stride_, block, across_, wide_at_, out_width_, outs);
    } else {
      FilterMidRowsColour<Avx2Lanes>(mid_.data(), mid_stride_, block, across_, wide_at_, out_width_, outs);
    }
#endif
  }

  // The whole of `src` into `out` (both of this scaling's sizes). False when the
  // batch's stop request (or the picture's cancel) came between blocks.
  bool Run(CRasterImage& src, CRasterImage& out) {
    const auto row = [&src](int32_t r) -> const uint8_t* { return src.RowPtr(r); };
    std::array<uint8_t*, kRows> outs{};
    for (int32_t y0 = 0; y0 < out_height_; y0 += kRows) {
      const int32_t block = std::min(kRows, out_height_ - y0);
      for (int32_t r = 0; r < block; ++r) {
        if (Stopped(src, y0 + r, out_height_)) return false;
        outs[static_cast<size_t>(r)] = out.RowPtr(y0 + r);
      }
      MakeBlock(y0, block, row, outs.data());
    }
    return true;
  }

 private:
#if defined(CONVOLVE_AVX2)
  // Sums the `block` output rows from y0 down into mid_ together (SumByteRowsShared512):
  // the source rows under any of them in pairs from the first's first row, each row's
  // weights laid out on those pairs.
  template <typename RowAt>
  void SumBlockDown512(int32_t y0, int32_t block, size_t n, const RowAt& row) {
    const int32_t top = BlockTop(y0);
    const int32_t end = std::max(top, BlockEnd(y0, block));
    const int32_t pairs = (end - top + 1) / 2;
    block_rows_.resize(2 * static_cast<size_t>(pairs));
    for (int32_t k = 0; k < 2 * pairs; ++k) {
      // A last pair's second row past the block's rows has weight 0: any readable row.
      block_rows_[static_cast<size_t>(k)] = row(top + k < end ? top + k : top);
    }
    block_weights_.assign(static_cast<size_t>(block) * 2 * static_cast<size_t>(pairs), 0);
    std::array<int16_t*, kRows> outs{};
    for (int32_t r = 0; r < block; ++r) {
      const size_t y = static_cast<size_t>(y0 + r);
      std::copy_n(down_.Weights(y0 + r), down_.count[y],
                  block_weights_.begin() + static_cast<ptrdiff_t>(r) * 2 * pairs + (down_.first[y] - top));
      outs[static_cast<size_t>(r)] = mid_.data() + static_cast<size_t>(r) * mid_stride_;
    }
    if (vnni_) {
      SumByteRowsShared512<true>(block, block_rows_.data(), pairs, block_weights_.data(), n, outs.data());
    } else {
      SumByteRowsShared512<false>(block, block_rows_.data(), pairs, block_weights_.data(), n, outs.data());
    }
  }
#endif

  int32_t width_, out_width_, out_height_;
  VectorUnits units_;
#if defined(CONVOLVE_AVX2)
  // AVX-512 passes may add pair products in one instruction (same sums, fewer steps).
  const bool vnni_ = units_ == VectorUnits::kAvx512 && __builtin_cpu_supports("avx512vnni");
#endif
  FixedTaps across_, down_;
  std::vector<const uint8_t*> rows_;  // one output row's source rows, for the row-at-a-time down pass
  size_t mid_stride_ = 0;
  std::vector<int16_t> mid_;   // the rows summed down, each with zeros past its end
  // SumBlockDown512's source rows and weights, kept from block to block.
  std::vector<const uint8_t*> block_rows_;
  std::vector<int16_t> block_weights_;
  std::vector<int16_t> wide_;  // the across weights as the vector colour passes take them, from wide_at_
  int16_t* wide_at_ = nullptr;
};

// The fixed-point scaling of 24-bit rows fed top first (CFilterRowScaler): blocks of
// output rows from the top down, each made as soon as its lowest source row has come,
// from a ring of the source rows. A block's source rows start no lower than the next
// block's, so the ring needs only the most rows one block spans.
class ConvolutionRowEngine final : public CRowFilterEngine {
 public:
  ConvolutionRowEngine(int32_t width, int32_t height, int32_t out_width, int32_t out_height, Kernel kernel,
                       VectorUnits units)
      : convolver_(width, height, out_width, out_height, kernel, units),
        bytes_(3 * static_cast<size_t>(width)),
        out_bytes_(3 * static_cast<size_t>(out_width)),
        next_source_(height - 1),
        made_(out_height) {
    int32_t window = 1;
    for (int32_t y1 = out_height; y1 > 0; y1 -= kRows) {
      const int32_t y0 = std::max(0, y1 - kRows);
      window = std::max(window, convolver_.BlockEnd(y0, y1 - y0) - convolver_.BlockTop(y0));
    }
    window_ = window;
    ring_.assign(static_cast<size_t>(window) * bytes_, 0);
    out_rows_.assign(static_cast<size_t>(kRows) * out_bytes_, 0);
  }

  void Take(const uint8_t* row) override {
    if (next_source_ < 0) return;
    std::memcpy(Slot(next_source_--), row, bytes_);
  }

  const uint8_t* Next() override {
    if (ready_ == 0) {
      // The next block down, once its lowest source row has come.
      if (made_ == 0) return nullptr;
      const int32_t y0 = std::max(0, made_ - kRows);
      if (convolver_.BlockTop(y0) <= next_source_) return nullptr;
      const int32_t block = made_ - y0;
      std::array<uint8_t*, kRows> outs{};
      for (int32_t r = 0; r < block; ++r) outs[static_cast<size_t>(r)] = out_rows_.data() + static_cast<size_t>(r) * out_bytes_;
      convolver_.MakeBlock(y0, block, [this](int32_t r) -> const uint8_t* { return Slot(r); }, outs.data());
      made_ = y0;
      ready_ = block;
    }
    // The block's rows from its top (its last DIB row) down.
    --ready_;
    return out_rows_.data() + static_cast<size_t>(ready_) * out_bytes_;
  }

 private:
  static constexpr int32_t kRows = FixedConvolver<3>::kRows;

  uint8_t* Slot(int32_t r) { return ring_.data() + static_cast<size_t>(r % window_) * bytes_; }

  FixedConvolver<3> convolver_;
  size_t bytes_, out_bytes_;
  int32_t window_ = 1;
  std::vector<uint8_t> ring_;      // source row r at slot r % window_
  std::vector<uint8_t> out_rows_;  // the block's output rows, its first DIB row first
  int32_t next_source_;            // the DIB row the next source row is
  int32_t made_;                   // output rows from here up are made
  int32_t ready_ = 0;              // of the block's rows, those still to hand out
};

Kernel KernelOf(ResizeFilter filter) {
  switch (filter) {
    case ResizeFilter::kLanczos3: return Kernel::kLanczos3;
    case ResizeFilter::kMitchell: return Kernel::kMitchell;
    case ResizeFilter::kCatmullRom: return Kernel::kCatmullRom;
    case ResizeFilter::kBilinear: return Kernel::kTriangle;
    default: return Kernel::kArea;
  }
}

// The vector units the passes of a scaling starting now may take.
VectorUnits ChosenUnits() {
#if defined(CONVOLVE_AVX2)
  return cpu_features::Allowed();
#else
  return VectorUnits::kPortable;
#endif
}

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
  if (filter == ResizeFilter::kBilinear && !linear) return image.ScaleToBilinear(width, height);
  if ((IsScaleToFilter(filter) && !linear) || HasPaletteTransparency(image)) return image.ScaleTo(width, height, 0);
  if (width <= 0 || height <= 0) return false;
  if (width == image.GetWidth() && height == image.GetHeight()) return true;
  const int32_t bits = image.GetBitCount();
  if (!image.dib || !image.props.pixels || image.GetWidth() <= 0 || image.GetHeight() <= 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
    return false;
  }
  const Kernel kernel = KernelOf(filter);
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
    const VectorUnits chosen = ChosenUnits();
    const bool avx2 = chosen != VectorUnits::kPortable;
    bool done;
    if (!linear && !image.alpha && bits == 24) {
      done = FixedConvolver<3>(image.GetWidth(), image.GetHeight(), width, height, kernel, chosen).Run(image, out);
    } else if (!linear && !image.alpha && grey) {
      done = FixedConvolver<1>(image.GetWidth(), image.GetHeight(), width, height, kernel, chosen).Run(image, out);
    } else if (!grey && image.alpha) {
      done = Convolver<4>(image, out, kernel, linear, avx2).Run();
    } else if (!grey) {
      done = Convolver<3>(image, out, kernel, linear, avx2).Run();
    } else if (image.alpha) {
      done = Convolver<2>(image, out, kernel, linear, avx2).Run();
    } else {
      done = Convolver<1>(image, out, kernel, linear, avx2).Run();
    }
    if (!done) return false;
    image.AdoptFrom(out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::unique_ptr<CRowFilterEngine> MakeConvolutionRowEngine(int32_t width, int32_t height, int32_t out_width,
                                                           int32_t out_height, ResizeFilter filter) {
  if (filter != ResizeFilter::kLanczos3 && filter != ResizeFilter::kMitchell && filter != ResizeFilter::kCatmullRom) {
    return nullptr;
  }
  return std::make_unique<ConvolutionRowEngine>(width, height, out_width, out_height, KernelOf(filter), ChosenUnits());
}
