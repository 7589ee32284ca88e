// The size of a photo's scaled copy, from the batch's size rule and the picture's size.
//
// The rule is the percentage unless one of the pixel rules is set: a box to fit in,
// a long edge, a width or a height. Pixel rules keep the aspect ratio with one side
// exact and the other rounded to the nearest pixel (at least 1). Everything is
// computed in 64 bits (and wider where a product needs it), so no size wraps; whether
// the result may be allocated is for the caller to check. No state; any thread.
#pragma once

#include <cstdint>

#include "job/batch_settings.h"

struct PixelSize {
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The copy's size for a picture of width x height. The percentage rounds down on each
// side, and a side that comes out 0 or less keeps the picture as loaded. With
// noEnlarge a size larger than the picture on either side gives the picture's size.
PixelSize TargetSize(const BatchSettings& settings, int64_t width, int64_t height);

// The size of a thumbnail of an upright picture in a square box of `box` pixels: the
// largest size inside the box keeping the aspect ratio; a picture that fits keeps its
// size.
PixelSize ThumbnailSize(int64_t width, int64_t height, int32_t box);
