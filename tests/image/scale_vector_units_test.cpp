// Area averaging gives the same bytes on every path: the portable passes, the AVX2
// forms and the AVX-512 forms, chosen in one run through cpu_features'
// LimitVectorUnits; and the portable ones are the definition's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "image/cpu_features.h"
#include "image/raster_image.h"
#include "image_test_support.h"
#include "resample_reference.h"

namespace {

using cpu_features::VectorUnits;
using imagetest::RandomImage;
using imagetest::ReferenceScale;
using imagetest::SamePicture;
using imagetest::SmoothImage;

// Caps the vector units for the scope, then puts the cap back.
class VectorUnitsCap {
 public:
  explicit VectorUnitsCap(VectorUnits widest) : before_(cpu_features::LimitVectorUnits(widest)) {}
  ~VectorUnitsCap() { cpu_features::LimitVectorUnits(before_); }
  VectorUnitsCap(const VectorUnitsCap&) = delete;
  VectorUnitsCap& operator=(const VectorUnitsCap&) = delete;

 private:
  VectorUnits before_;
};

struct AreaCase {
  int32_t width, height, new_width, new_height;
};

// Photo-like row lengths (many vector blocks, with ends that are not whole blocks) at
// the ratios a batch asks for, uneven ratios across and down, rows shorter than one
// 16-byte window. The passes named are the ones a processor with AVX2 takes.
const AreaCase kAreaCases[] = {
    // Integer ratios: plain box sums.
    {1000, 40, 500, 20}, {1000, 40, 250, 10},
    // Boxes of at most two whole columns: the per-row taps.
    {1001, 41, 500, 20}, {1003, 40, 950, 38}, {1003, 40, 900, 36}, {1003, 40, 752, 30}, {1003, 40, 662, 26},
    {1003, 40, 601, 24}, {1003, 40, 401, 16}, {1203, 97, 1100, 20}, {1203, 97, 1202, 96}, {1203, 97, 700, 31},
    {6, 40, 5, 13}, {7, 5, 3, 2},
    // Wider boxes down to about a third: running sums across the row.
    {1003, 40, 331, 13}, {1003, 40, 320, 13}, {1203, 97, 350, 90}, {5, 40, 4, 30},
    // Below: the per-lane pass where its windows fit in registers, else the portable one.
    {1001, 41, 250, 10}, {1003, 40, 300, 12}, {1003, 40, 280, 11}, {1003, 40, 240, 9}, {1003, 40, 210, 8},
    {1003, 40, 150, 6},
    // Sums beyond 32 bits; the drifting float edges of a very wide picture.
    {1200, 900, 4, 3}, {1201, 901, 4, 3}, {8195, 2, 8193, 1},
};

// The output rows' bytes, without the row padding (which no pass writes).
bool SameRows(const CRasterImage& a, const CRasterImage& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    if (std::memcmp(a.RowPtr(y), b.RowPtr(y), 3 * static_cast<size_t>(a.GetWidth())) != 0) return false;
  }
  return true;
}

TEST(VectorUnits, AreaAveragingGivesTheSameBytesOnEveryPath) {
  if (cpu_features::Available() < VectorUnits::kAvx512) {
    std::printf("note: this processor (or the environment) allows only %s; the wider paths are not compared\n",
                cpu_features::Available() == VectorUnits::kAvx2 ? "AVX2" : "the portable passes");
  }
  uint32_t seed = 900;
  for (const AreaCase& c : kAreaCases) {
    // Noise, smooth colour, and flat white, whose box sums sit on the steps the vector
    // passes work out exactly.
    for (int content = 0; content < 3; ++content) {
      ++seed;
      auto source = content == 0 ? RandomImage(c.width, c.height, 24, seed) : SmoothImage(c.width, c.height, 24, seed);
      ASSERT_TRUE(source);
      if (content == 2) {
        for (int32_t y = 0; y < c.height; ++y) std::memset(source->RowPtr(y), 255, 3 * static_cast<size_t>(c.width));
      }
      auto scaled = [&](VectorUnits widest) {
        const VectorUnitsCap cap(widest);
        auto image = std::make_unique<CRasterImage>(*source, true, false, false);
        EXPECT_TRUE(image->ScaleTo(c.new_width, c.new_height, 0));
        return image;
      };
      const auto portable = scaled(VectorUnits::kPortable);
      const auto avx2 = scaled(VectorUnits::kAvx2);
      const auto avx512 = scaled(VectorUnits::kAvx512);
      const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " -> " +
                               std::to_string(c.new_width) + "x" + std::to_string(c.new_height) + " content " +
                               std::to_string(content);
      EXPECT_TRUE(SameRows(*avx2, *portable)) << "AVX2, " << what;
      EXPECT_TRUE(SameRows(*avx512, *portable)) << "AVX-512, " << what;
      // The drifting-edge case leaves pixels the definition never writes; the others
      // are the definition's bytes throughout.
      if (c.width != 8195) {
        EXPECT_TRUE(SamePicture(*portable, *ReferenceScale(*source, c.new_width, c.new_height, false))) << what;
      }
    }
  }
}

TEST(VectorUnits, CapNeverWidensAndComesBack) {
  const VectorUnits available = cpu_features::Available();
  {
    const VectorUnitsCap cap(VectorUnits::kPortable);
    EXPECT_EQ(cpu_features::Allowed(), VectorUnits::kPortable);
    EXPECT_FALSE(cpu_features::Avx2Allowed());
    EXPECT_FALSE(cpu_features::Avx512Allowed());
    {
      const VectorUnitsCap inner(VectorUnits::kAvx2);
      EXPECT_EQ(cpu_features::Allowed(), std::min(available, VectorUnits::kAvx2));
      EXPECT_EQ(cpu_features::Avx2Allowed(), available >= VectorUnits::kAvx2);
      EXPECT_FALSE(cpu_features::Avx512Allowed());
    }
    EXPECT_EQ(cpu_features::Allowed(), VectorUnits::kPortable);
  }
  EXPECT_EQ(cpu_features::Allowed(), available);
  EXPECT_EQ(cpu_features::Avx512Allowed(), available == VectorUnits::kAvx512);
}

}  // namespace
