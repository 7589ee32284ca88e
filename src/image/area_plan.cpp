#include "image/area_plan.h"

namespace area_average {

uint64_t AreaOf(float x_scale, float y_scale) {
  return static_cast<uint64_t>(static_cast<int64_t>(y_scale * x_scale * 1000.0f));
}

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

}  // namespace area_average
