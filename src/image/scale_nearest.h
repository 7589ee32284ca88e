// Nearest-neighbour sampling of ScaleTo, shared by its fast method (scale_nearest.cpp)
// and the alpha plane every method resamples this way (scale_to.cpp). Plain functions;
// any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace scale_nearest {

// Source coordinate of output coordinate i by nearest neighbour: trunc(i * scale) with
// the factor in single precision. Float rounding can put it past the last source pixel
// only for sizes above 2^23; such a coordinate takes the last pixel instead of reading
// outside the picture.
inline int32_t NearestSource(int32_t i, float scale, int32_t length) {
  const int32_t s = static_cast<int32_t>(static_cast<float>(i) * scale);
  return s < length ? s : length - 1;
}

// NearestSource of every output coordinate 0 .. out_length - 1.
std::vector<int32_t> NearestMap(int32_t out_length, float scale, int32_t length);

}  // namespace scale_nearest
