/*
 * Checks TargetSize case by case: each entry builds a BatchSettings with one sizing rule (percent,
 * fit box, long edge, target width or height), optionally with noEnlarge, and compares the pixel
 * size returned for a given photo size. One table covers rounding, aspect ratios, extreme sizes
 * and the no-enlarge limit.
 */
#include "job/target_size.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace {

TEST(TargetSize, EachRuleAtOddAspectRatios) {
  struct Case {
    const char* what;
    BatchSettings rule;
    // Sizes are 64-bit so a case like 5000000 at 1000% can be given; its product, 5000000000, is
    // beyond int32_t.
    int64_t width, height;
    PixelSize expected;
  };
  // Settings with the given fields set.
  using Field = int32_t BatchSettings::*;
  // Sets each listed int32_t member through its member pointer on a freshly constructed
  // BatchSettings, so every other field keeps what construction gives it; the helpers below wrap
  // it.
  auto rule = [](std::initializer_list<std::pair<Field, int32_t>> fields, bool no_enlarge = false) {
    BatchSettings s;
    for (const auto& [field, value] : fields) s.*field = value;
    s.noEnlarge = no_enlarge;
    return s;
  };
  auto percent = [&](int32_t p, bool no_enlarge = false) { return rule({{&BatchSettings::percent, p}}, no_enlarge); };
  auto fit = [&](int32_t w, int32_t h, bool no_enlarge = false) {
    return rule({{&BatchSettings::fitWidth, w}, {&BatchSettings::fitHeight, h}}, no_enlarge);
  };
  auto edge = [&](int32_t n) { return rule({{&BatchSettings::longEdge, n}}); };
  auto width = [&](int32_t n, bool no_enlarge = false) { return rule({{&BatchSettings::targetWidth, n}}, no_enlarge); };
  auto height = [&](int32_t n) { return rule({{&BatchSettings::targetHeight, n}}); };
  // Worked examples: 4 x 3 at width 2 gives height 1.5, expected 2; 1% of 99 gives width 0, so the
  // loaded 99 x 300 is expected.
  const std::vector<Case> cases = {
      {"percent rounds down", percent(50), 1001, 751, {500, 375}},
      {"percent over 100 enlarges", percent(200), 1001, 751, {2002, 1502}},
      {"a side of 0 keeps the size as loaded", percent(1), 99, 300, {99, 300}},
      {"no 32-bit wrap", percent(1000), 100000, 5000000, {1000000, 50000000}},
      {"negative percent keeps the size", percent(-5), 640, 480, {640, 480}},
      {"fit: width meets the box", fit(800, 800), 4000, 3000, {800, 600}},
      {"fit: height meets the box", fit(800, 800), 3000, 4000, {600, 800}},
      {"fit: odd aspect rounds to nearest", fit(500, 500), 1001, 751, {500, 375}},
      {"fit: a third rounds down", fit(100, 100), 333, 1000, {33, 100}},
      {"fit: a sliver keeps one pixel", fit(10, 10), 1000, 3, {10, 1}},
      {"fit: a wide box", fit(1920, 100), 4000, 3000, {133, 100}},
      {"long edge on a landscape photo", edge(1000), 3000, 2001, {1000, 667}},
      {"long edge on a portrait photo", edge(1000), 2001, 3000, {667, 1000}},
      {"width: height by aspect", width(300), 1001, 751, {300, 225}},
      {"width: halves round up", width(2), 4, 3, {2, 2}},
      {"height: width by aspect", height(100), 7, 3, {233, 100}},
      {"no-enlarge: a larger box keeps the size", fit(800, 800, true), 400, 300, {400, 300}},
      {"without it the box enlarges", fit(800, 800), 400, 300, {800, 600}},
      {"no-enlarge: percent over 100 keeps the size", percent(200, true), 640, 480, {640, 480}},
      {"no-enlarge: the same size is fine", width(1001, true), 1001, 751, {1001, 751}},
      {"no-enlarge: shrinking is unaffected", width(500, true), 1001, 751, {500, 375}},
  };
  for (const Case& c : cases) {
    const PixelSize got = TargetSize(c.rule, c.width, c.height);
    // The case text and actual size go in the message, since the loop adds no trace of its own.
    EXPECT_EQ(got, c.expected) << c.what << ": got " << got.width << " x " << got.height;
  }
}

}  // namespace
