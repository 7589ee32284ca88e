/*
 * Turns the batch's size rule into a copy size. TargetSize passes non-positive sizes through
 * unchanged. ByRule takes the first rule set, in the order box, long edge, width, height and then
 * percentage, and noEnlarge is checked on its result. ThumbnailSize reuses all of this with a
 * square box and noEnlarge. Pixel rules go through WidthExact or HeightExact, which round the
 * other side with ScaledSide.
 */
#include "job/target_size.h"

#include <cstdint>

namespace {

// value * numerator / denominator rounded to the nearest integer (halves up), at
// least 1. All three are positive.
int64_t ScaledSide(int64_t value, int64_t numerator, int64_t denominator) {
  // Adding the denominator before dividing by twice it rounds halves up: 3 at 2/4 gives (12+4)/8 =
  // 2 for 1.5.
  const __int128 twice = static_cast<__int128>(value) * numerator * 2 + denominator;
  const __int128 result = twice / (static_cast<__int128>(denominator) * 2);
  return result < 1 ? 1 : static_cast<int64_t>(result);
}

// The floor of value * percent / 100 for a positive result; 0 or less otherwise.
int64_t PercentOf(int64_t value, int32_t percent) {
  const __int128 result = static_cast<__int128>(value) * percent / 100;
  if (result > INT64_MAX) return INT64_MAX;
  return result < 0 ? 0 : static_cast<int64_t>(result);
}

PixelSize WidthExact(int64_t width, int64_t height, int64_t new_width) {
  return {new_width, ScaledSide(height, new_width, width)};
}

PixelSize HeightExact(int64_t width, int64_t height, int64_t new_height) {
  return {ScaledSide(width, new_height, height), new_height};
}

PixelSize ByRule(const BatchSettings& s, int64_t width, int64_t height) {
  if (s.fitWidth > 0 && s.fitHeight > 0) {
    // The side whose ratio to the box is larger meets the box exactly.
    const __int128 across = static_cast<__int128>(width) * s.fitHeight;
    const __int128 down = static_cast<__int128>(height) * s.fitWidth;
    // The cross products compare the two ratios without division, and a tie goes to the width. For
    // 4000x3000 in an 800x800 box, 3,200,000 against 2,400,000 makes the width 800 and the height
    // 600.
    return across >= down ? WidthExact(width, height, s.fitWidth) : HeightExact(width, height, s.fitHeight);
  }
  if (s.longEdge > 0) {
    return width >= height ? WidthExact(width, height, s.longEdge) : HeightExact(width, height, s.longEdge);
  }
  if (s.targetWidth > 0) return WidthExact(width, height, s.targetWidth);
  if (s.targetHeight > 0) return HeightExact(width, height, s.targetHeight);
  const PixelSize scaled{PercentOf(width, s.percent), PercentOf(height, s.percent)};
  // A percentage that leaves a side at 0, such as 10 percent of a 5-pixel side, keeps the
  // picture's own size.
  if (scaled.width <= 0 || scaled.height <= 0) return {width, height};
  return scaled;
}

}  // namespace

PixelSize TargetSize(const BatchSettings& settings, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return {width, height};
  const PixelSize size = ByRule(settings, width, height);
  if (settings.noEnlarge && (size.width > width || size.height > height)) return {width, height};
  return size;
}

PixelSize ThumbnailSize(int64_t width, int64_t height, int32_t box) {
  BatchSettings fit;
  fit.fitWidth = box;
  fit.fitHeight = box;
  fit.noEnlarge = true;
  return TargetSize(fit, width, height);
}
