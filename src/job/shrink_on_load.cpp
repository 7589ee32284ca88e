#include "job/shrink_on_load.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/convolve.h"
#include "image/orientation.h"
#include "job/jpeg_head.h"
#include "job/target_size.h"

namespace {

// The DCT scales the batch uses, smallest first. 3/8 and the like are left out: the
// library's odd scales blur more than the halvings and gain little.
constexpr int kDenominators[] = {8, 4, 2};

}  // namespace

int64_t ShrunkSide(int64_t side, int denominator) { return (side + denominator - 1) / denominator; }

int ShrinkOnLoadDenominator(int64_t width, int64_t height, int64_t copy_width, int64_t copy_height) {
  if (width <= 0 || height <= 0 || copy_width <= 0 || copy_height <= 0) return 1;
  for (const int d : kDenominators) {
    // Twice the copy: compared as halves so that no doubling can wrap.
    if (ShrunkSide(width, d) / 2 >= copy_width && ShrunkSide(height, d) / 2 >= copy_height) return d;
  }
  return 1;
}

int ThumbnailDenominator(int64_t width, int64_t height, int32_t box) {
  if (width <= 0 || height <= 0 || box <= 0) return 1;
  const PixelSize whole = ThumbnailSize(width, height, box);
  for (const int d : kDenominators) {
    const int64_t w = ShrunkSide(width, d);
    const int64_t h = ShrunkSide(height, d);
    if (w >= whole.width && h >= whole.height && ThumbnailSize(w, h, box) == whole) return d;
  }
  return 1;
}

bool FilterShrinksOnLoad(const BatchSettings& settings) {
  ResizeFilter filter = ResizeFilter::kArea;
  return settings.fast == 0 && FilterFromName(settings.filter, &filter) && !IsScaleToFilter(filter);
}

ShrinkOnLoadPlan PlanShrinkOnLoad(const BatchSettings& settings, const JpegHead& head, int32_t thumb_box) {
  ShrinkOnLoadPlan plan;
  if (head.width <= 0 || head.height <= 0) return plan;
  const bool turned = OrientationSwapsSides(head.orientation);
  plan.width = turned ? head.height : head.width;
  plan.height = turned ? head.width : head.height;
  if (!FilterShrinksOnLoad(settings)) return plan;
  // Both needs are worked out upright: a side shrinks the same way whichever way it stands.
  const PixelSize copy = TargetSize(settings, plan.width, plan.height);
  int d = ShrinkOnLoadDenominator(plan.width, plan.height, copy.width, copy.height);
  if (d > 1 && thumb_box > 0) d = std::min(d, ThumbnailDenominator(plan.width, plan.height, thumb_box));
  plan.denominator = d;
  return plan;
}

bool ShrinkOnLoadSwitchedOff() {
  static const bool off = [] {
    const char* value = std::getenv("VELMARIN_NO_SHRINK_ON_LOAD");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return off;
}
