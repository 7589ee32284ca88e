// ScaleWithFilter: the convolution filters against a double-precision definition of
// the same kernels and geometry, written out below pixel by pixel (each output pixel
// the normalised sum over the source pixels under its stretched kernel, taps beyond
// the picture taking the edge pixel, colour weighted by alpha); the three methods
// ScaleTo has always had, byte for byte; and what the filters promise: no dark fringe
// at alpha edges, linear light.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/convolve.h"
#include "image/cpu_features.h"
#include "image/raster_image.h"
#include "image_test_support.h"

namespace {

using cpu_features::VectorUnits;
using imagetest::RandomImage;
using imagetest::SamePicture;
using imagetest::SmoothImage;

// ---------------------------------------------------------------- the definition

double SincOf(double x) { return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

double MitchellNetravali(double x, double b, double c) {
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2) return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0;
}

// The kernel a filter uses (with `linear`, area and bilinear are filtered too).
struct Kernel {
  double radius;
  double (*at)(double);
  bool area;  // where it reduces, a source pixel counts by the part the box covers
};

Kernel KernelOf(ResizeFilter filter) {
  auto triangle = [](double x) { return std::max(0.0, 1.0 - std::fabs(x)); };
  switch (filter) {
    case ResizeFilter::kLanczos3:
      return {3, [](double x) { return std::fabs(x) < 3 ? SincOf(x) * SincOf(x / 3) : 0.0; }, false};
    case ResizeFilter::kMitchell: return {2, [](double x) { return MitchellNetravali(x, 1.0 / 3, 1.0 / 3); }, false};
    case ResizeFilter::kCatmullRom: return {2, [](double x) { return MitchellNetravali(x, 0, 0.5); }, false};
    case ResizeFilter::kArea: return {1, triangle, true};
    default: return {1, triangle, false};
  }
}

// The weight source coordinate j (any integer; beyond the picture it stands for the
// edge pixel) has in output coordinate x, before normalising.
double AxisWeight(const Kernel& kernel, int32_t in, int32_t out, int32_t x, int64_t j) {
  if (in == out) return j == x ? 1.0 : 0.0;
  const double ratio = static_cast<double>(in) / out;
  if (kernel.area && ratio > 1) {
    const double left = x * ratio, right = (x + 1) * ratio;
    return std::max(0.0, std::min(j + 1.0, right) - std::max(static_cast<double>(j), left));
  }
  const double scale = std::max(ratio, 1.0);
  return kernel.at((j + 0.5 - (x + 0.5) * ratio) / scale);
}

// The source coordinates that may have a weight in output coordinate x.
std::pair<int64_t, int64_t> AxisSpan(const Kernel& kernel, int32_t in, int32_t out, int32_t x) {
  const double ratio = static_cast<double>(in) / out;
  const double reach = kernel.radius * std::max(ratio, 1.0) + 1;
  const double centre = (x + 0.5) * ratio;
  return {static_cast<int64_t>(std::floor(centre - reach)), static_cast<int64_t>(std::ceil(centre + reach))};
}

double ToLinear(double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); }
double FromLinear(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// One output pixel of the definition: colour (blue, green, red, 0..255 unrounded) and
// alpha (0..1).
struct Exact {
  double colour[3];
  double alpha;
};

class Definition {
 public:
  Definition(const CRasterImage& src, int32_t width, int32_t height, ResizeFilter filter, bool linear)
      : src_(src), width_(width), height_(height), kernel_(KernelOf(filter)), linear_(linear) {}

  Exact At(int32_t x, int32_t y) const {
    const int32_t w = src_.GetWidth(), h = src_.GetHeight();
    double sum[3] = {0, 0, 0}, weighted_alpha = 0, total = 0;
    const auto [x0, x1] = AxisSpan(kernel_, w, width_, x);
    const auto [y0, y1] = AxisSpan(kernel_, h, height_, y);
    for (int64_t j = y0; j <= y1; ++j) {
      const double wy = AxisWeight(kernel_, h, height_, y, j);
      if (wy == 0) continue;
      for (int64_t i = x0; i <= x1; ++i) {
        const double weight = wy * AxisWeight(kernel_, w, width_, x, i);
        if (weight == 0) continue;
        const int32_t sx = static_cast<int32_t>(std::clamp<int64_t>(i, 0, w - 1));
        const int32_t sy = static_cast<int32_t>(std::clamp<int64_t>(j, 0, h - 1));
        const RGBQUAD q = src_.PixelColorAt(sx, sy);
        const double a = src_.HasAlpha() ? src_.AlphaAt(sx, sy) / 255.0 : 1.0;
        const uint8_t channel[3] = {q.rgbBlue, q.rgbGreen, q.rgbRed};
        for (int c = 0; c < 3; ++c) sum[c] += weight * a * Decode(channel[c]);
        weighted_alpha += weight * a;
        total += weight;
      }
    }
    Exact e{};
    e.alpha = weighted_alpha / total;
    for (int c = 0; c < 3; ++c) e.colour[c] = weighted_alpha > 0 ? Encode(sum[c] / weighted_alpha) : 0.0;
    return e;
  }

 private:
  double Decode(uint8_t v) const { return linear_ ? ToLinear(v / 255.0) : v; }
  double Encode(double v) const {
    if (!linear_) return v;
    return 255.0 * FromLinear(std::clamp(v, 0.0, 1.0));
  }

  const CRasterImage& src_;
  int32_t width_, height_;
  Kernel kernel_;
  bool linear_;
};

int32_t Rounded(double v) { return static_cast<int32_t>(std::floor(std::clamp(v, 0.0, 255.0) + 0.5)); }

// The largest difference between the scaled picture and the definition: of colour
// where the definition's alpha is at least 4/255 (below it, a colour divided by a
// tiny alpha again says little), and of alpha. Indexed pictures: how much farther
// (in Euclidean colour distance) the entry written is from the definition's colour
// than the nearest entry is.
struct Differences {
  int32_t colour = 0;
  int32_t alpha = 0;
  double palette = 0;
};

Differences Compare(const CRasterImage& src, const CRasterImage& got, ResizeFilter filter, bool linear) {
  Differences d;
  const Definition definition(src, got.GetWidth(), got.GetHeight(), filter, linear);
  const bool indexed = got.GetBitCount() != 24 && !got.IsGrayPalette();
  for (int32_t y = 0; y < got.GetHeight(); ++y) {
    for (int32_t x = 0; x < got.GetWidth(); ++x) {
      const Exact e = definition.At(x, y);
      if (got.HasAlpha()) d.alpha = std::max(d.alpha, std::abs(got.AlphaAt(x, y) - Rounded(e.alpha * 255)));
      if (got.HasAlpha() && e.alpha < 4.0 / 255) continue;
      const RGBQUAD q = got.PixelColorAt(x, y);
      const int32_t channel[3] = {q.rgbBlue, q.rgbGreen, q.rgbRed};
      if (indexed) {
        const int32_t want[3] = {Rounded(e.colour[0]), Rounded(e.colour[1]), Rounded(e.colour[2])};
        auto distance = [&](RGBQUAD p) {
          const double b = p.rgbBlue - want[0], g = p.rgbGreen - want[1], r = p.rgbRed - want[2];
          return std::sqrt(b * b + g * g + r * r);
        };
        const RGBQUAD best = got.PaletteQuad(got.NearestPaletteIndex(RGBQUAD{static_cast<uint8_t>(want[0]),
                                                                             static_cast<uint8_t>(want[1]),
                                                                             static_cast<uint8_t>(want[2]), 0}));
        d.palette = std::max(d.palette, distance(q) - distance(best));
        continue;
      }
      for (int c = 0; c < 3; ++c) d.colour = std::max(d.colour, std::abs(channel[c] - Rounded(e.colour[c])));
    }
  }
  return d;
}

// ---------------------------------------------------------------- pictures

enum class Kind { kColour, kColourAlpha, kGrey, kGreyAlpha, kIndexed };

std::unique_ptr<CRasterImage> Picture(Kind kind, int32_t width, int32_t height, uint32_t seed) {
  switch (kind) {
    case Kind::kColour: return SmoothImage(width, height, 24, seed);
    case Kind::kColourAlpha: return RandomImage(width, height, 24, seed, true);
    case Kind::kIndexed: return RandomImage(width, height, 4, seed);
    default: break;
  }
  auto image = RandomImage(width, height, 8, seed, kind == Kind::kGreyAlpha);
  for (int i = 0; i < 256; ++i) image->SetPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0);
  return image;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kColour: return "24-bit";
    case Kind::kColourAlpha: return "24-bit+alpha";
    case Kind::kGrey: return "grey";
    case Kind::kGreyAlpha: return "grey+alpha";
    default: return "4-bit";
  }
}

struct Case {
  int32_t width, height, new_width, new_height;
};

// Odd sizes both ways, one side kept, one-pixel sides, and extreme ratios.
const Case kCases[] = {
    {37, 23, 13, 9},  {13, 9, 37, 23},  {31, 17, 31, 6},   {1, 17, 1, 5},   {17, 1, 5, 1},     {1, 9, 3, 28},
    {9, 1, 28, 3},    {1000, 3, 1, 1},  {3, 1000, 1, 1},   {1, 1, 7, 5},    {2, 1, 1000, 3},   {1, 2, 3, 1000},
    {1000, 2, 1, 1},  {40, 30, 17, 41}, {64, 48, 21, 16},
};

struct FilterCase {
  ResizeFilter filter;
  bool linear;
};

const FilterCase kFilterCases[] = {
    {ResizeFilter::kLanczos3, false},   {ResizeFilter::kMitchell, false}, {ResizeFilter::kCatmullRom, false},
    {ResizeFilter::kLanczos3, true},    {ResizeFilter::kMitchell, true},  {ResizeFilter::kCatmullRom, true},
    {ResizeFilter::kArea, true},        {ResizeFilter::kBilinear, true},
};

class FilterMatchesDefinition : public ::testing::TestWithParam<Kind> {};

TEST_P(FilterMatchesDefinition, EveryCaseWithinOneStep) {
  uint32_t seed = 11;
  for (const FilterCase& f : kFilterCases) {
    for (const Case& c : kCases) {
      auto src = Picture(GetParam(), c.width, c.height, ++seed);
      ASSERT_TRUE(src);
      CRasterImage scaled(*src, true, false, true);
      ASSERT_TRUE(ScaleWithFilter(scaled, c.new_width, c.new_height, f.filter, f.linear));
      ASSERT_EQ(scaled.GetWidth(), c.new_width);
      ASSERT_EQ(scaled.GetHeight(), c.new_height);
      ASSERT_EQ(scaled.GetBitCount(), src->GetBitCount());
      ASSERT_EQ(scaled.HasAlpha(), src->HasAlpha());
      const Differences d = Compare(*src, scaled, f.filter, f.linear);
      const std::string what = std::string(FilterName(f.filter)) + (f.linear ? " linear " : " ") +
                               KindName(GetParam()) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                               " -> " + std::to_string(c.new_width) + "x" + std::to_string(c.new_height);
      EXPECT_LE(d.colour, 1) << what;
      EXPECT_LE(d.alpha, 1) << what;
      // The entry written may differ from the definition's nearest one only where our
      // colour, a step from the definition's, is nearer another entry.
      EXPECT_LE(d.palette, 3.5) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FilterMatchesDefinition,
                         ::testing::Values(Kind::kColour, Kind::kColourAlpha, Kind::kGrey, Kind::kGreyAlpha,
                                           Kind::kIndexed),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           std::string name = KindName(info.param);
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return "k" + name;
                         });

// ---------------------------------------------------------------- instructions

// The vector passes (AVX-512 and AVX2, where the processor has them, chosen in one run
// through cpu_features' LimitVectorUnits) and the portable ones give the same bytes:
// every kind of picture, reducing and enlarging, steep and odd ratios, rows long
// enough for the vector blocks and their tails, each filter in both codings.
TEST(ScaleWithFilter, VectorAndPlainPassesGiveTheSameBytes) {
  const Case sizes[] = {{300, 200, 150, 100}, {301, 203, 99, 67},  {257, 130, 36, 18}, {97, 61, 200, 150},
                        {640, 9, 33, 9},      {70, 300, 70, 7},    {2000, 3, 1, 2},    {5, 400, 131, 3}};
  const Kind kinds[] = {Kind::kColour, Kind::kColourAlpha, Kind::kGrey, Kind::kGreyAlpha, Kind::kIndexed};
  // Scales a copy of `src` with the passes capped at `widest`, then lifts the cap.
  auto scaled = [](const CRasterImage& src, const Case& c, const FilterCase& f, VectorUnits widest) {
    auto image = std::make_unique<CRasterImage>(src, true, false, true);
    const VectorUnits before = cpu_features::LimitVectorUnits(widest);
    const bool done = ScaleWithFilter(*image, c.new_width, c.new_height, f.filter, f.linear);
    cpu_features::LimitVectorUnits(before);
    return done ? std::move(image) : nullptr;
  };
  uint32_t seed = 71;
  for (const Kind kind : kinds) {
    for (const Case& c : sizes) {
      auto src = Picture(kind, c.width, c.height, ++seed);
      ASSERT_TRUE(src);
      for (const FilterCase& f : kFilterCases) {
        const auto portable = scaled(*src, c, f, VectorUnits::kPortable);
        ASSERT_TRUE(portable);
        for (const VectorUnits units : {VectorUnits::kAvx512, VectorUnits::kAvx2}) {
          const auto vector = scaled(*src, c, f, units);
          ASSERT_TRUE(vector);
          EXPECT_TRUE(SamePicture(*vector, *portable))
              << (units == VectorUnits::kAvx512 ? "AVX-512 " : "AVX2 ") << FilterName(f.filter)
              << (f.linear ? " linear " : " ") << KindName(kind) << " " << c.width << "x" << c.height << " -> "
              << c.new_width << "x" << c.new_height;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- ScaleTo's methods

TEST(ScaleWithFilter, AreaBilinearAndNearestGiveScaleTosBytes) {
  const Case sizes[] = {{37, 23, 13, 9}, {13, 9, 37, 23}, {40, 30, 40, 11}, {64, 48, 21, 16}};
  uint32_t seed = 3;
  for (const int32_t bits : {1, 4, 8, 24}) {
    for (const Case& c : sizes) {
      auto src = RandomImage(c.width, c.height, bits, ++seed, true);
      const struct {
        ResizeFilter filter;
        bool linear;
        int fast;  // ScaleTo's `fast`, or -1 for ScaleToBilinear
      } methods[] = {{ResizeFilter::kArea, false, 0},
                     {ResizeFilter::kBilinear, false, -1},
                     {ResizeFilter::kNearest, false, 1},
                     {ResizeFilter::kNearest, true, 1}};
      for (const auto& m : methods) {
        CRasterImage ours(*src, true, false, true), theirs(*src, true, false, true);
        ASSERT_TRUE(ScaleWithFilter(ours, c.new_width, c.new_height, m.filter, m.linear));
        ASSERT_TRUE(m.fast < 0 ? theirs.ScaleToBilinear(c.new_width, c.new_height)
                               : theirs.ScaleTo(c.new_width, c.new_height, m.fast));
        EXPECT_TRUE(SamePicture(ours, theirs)) << FilterName(m.filter) << " " << bits << " bits";
      }
    }
  }
}

// A picture with a transparent index keeps ScaleTo's nearest-entry rule.
TEST(ScaleWithFilter, IndexedWithTransparentIndexTakesScaleTosDefault) {
  auto src = RandomImage(30, 20, 8, 5);
  src->props.transparent_index = 3;
  CRasterImage ours(*src, true, false, true), theirs(*src, true, false, true);
  ASSERT_TRUE(ScaleWithFilter(ours, 11, 7, ResizeFilter::kLanczos3, false));
  ASSERT_TRUE(theirs.ScaleTo(11, 7, 0));
  EXPECT_TRUE(SamePicture(ours, theirs));
}

// ---------------------------------------------------------------- promises

// An opaque white square on transparent black: wherever the copy is not wholly
// transparent its colour is white (colour weighted by alpha lends the transparent
// black nothing), for every filter, reducing and enlarging, in both codings.
TEST(ScaleWithFilter, AlphaEdgesKeepTheirColour) {
  CRasterImage src(FORMAT_BMP);
  ASSERT_TRUE(src.Allocate(40, 40, 24, FORMAT_BMP));
  std::memset(src.props.pixels, 0, static_cast<size_t>(src.props.row_bytes) * 40);
  src.CreateAlphaPlane();
  for (int32_t y = 11; y < 29; ++y) {
    for (int32_t x = 11; x < 29; ++x) {
      src.PutPixelColor(x, y, RGBQUAD{255, 255, 255, 0});
      src.SetAlphaAt(x, y, 255);
    }
  }
  for (const FilterCase& f : kFilterCases) {
    for (const int32_t size : {13, 27, 97}) {
      CRasterImage scaled(src, true, false, true);
      ASSERT_TRUE(ScaleWithFilter(scaled, size, size, f.filter, f.linear));
      int32_t seen = 0;
      for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
          if (scaled.AlphaAt(x, y) == 0) continue;
          ++seen;
          const RGBQUAD q = scaled.PixelColorAt(x, y);
          ASSERT_EQ(q.rgbBlue + q.rgbGreen + q.rgbRed, 3 * 255)
              << FilterName(f.filter) << (f.linear ? " linear" : "") << " " << size << " at " << x << "," << y
              << " alpha " << int(scaled.AlphaAt(x, y));
        }
      }
      EXPECT_GT(seen, 0);
    }
  }
}

// A one-pixel black and white checkerboard reduced 16 times is a flat grey: in linear
// light the grey of half the light (188), in plain values their average (128).
TEST(ScaleWithFilter, LinearLightCheckerboardShrinksToTheGreyItLooksLike) {
  CRasterImage src(FORMAT_BMP);
  ASSERT_TRUE(src.Allocate(256, 256, 24, FORMAT_BMP));
  for (int32_t y = 0; y < 256; ++y) {
    for (int32_t x = 0; x < 256; ++x) {
      const uint8_t v = (x + y) % 2 ? 255 : 0;
      src.PutPixelColor(x, y, RGBQUAD{v, v, v, 0});
    }
  }
  for (const ResizeFilter filter :
       {ResizeFilter::kLanczos3, ResizeFilter::kMitchell, ResizeFilter::kCatmullRom, ResizeFilter::kArea}) {
    for (const bool linear : {false, true}) {
      if (filter == ResizeFilter::kArea && !linear) continue;
      CRasterImage scaled(src, true, false, false);
      ASSERT_TRUE(ScaleWithFilter(scaled, 16, 16, filter, linear));
      double sum = 0;
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) sum += scaled.PixelColorAt(x, y).rgbGreen;
      }
      EXPECT_NEAR(sum / 256, linear ? 188 : 128, 2) << FilterName(filter) << (linear ? " linear" : "");
    }
  }
}

TEST(ScaleWithFilter, RefusalsLeaveThePictureUntouched) {
  auto src = RandomImage(20, 10, 24, 9, true);
  CRasterImage image(*src, true, false, true);
  EXPECT_FALSE(ScaleWithFilter(image, 0, 5, ResizeFilter::kLanczos3, false));
  EXPECT_FALSE(ScaleWithFilter(image, 5, -1, ResizeFilter::kMitchell, true));
  std::atomic<bool> stop{true};
  image.props.stop = &stop;
  EXPECT_FALSE(ScaleWithFilter(image, 7, 3, ResizeFilter::kCatmullRom, false));
  image.props.stop = nullptr;
  EXPECT_TRUE(SamePicture(image, *src));
}

TEST(ScaleWithFilter, NamesGoBothWays) {
  const std::vector<std::string> names = FilterNames();
  ASSERT_EQ(names, (std::vector<std::string>{"area", "bilinear", "nearest", "lanczos3", "mitchell", "catmull-rom"}));
  for (const std::string& name : names) {
    ResizeFilter filter;
    ASSERT_TRUE(FilterFromName(name, &filter)) << name;
    EXPECT_EQ(FilterName(filter), name);
  }
  ResizeFilter filter = ResizeFilter::kMitchell;
  EXPECT_FALSE(FilterFromName("Lanczos3", &filter));
  EXPECT_FALSE(FilterFromName("", &filter));
  EXPECT_EQ(filter, ResizeFilter::kMitchell);
}

}  // namespace
