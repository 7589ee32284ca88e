// CFilterRowScaler: the engine of its filter (see filter_rows.h).
#include "image/filter_rows.h"

#include <new>

bool CFilterRowScaler::Takes(ResizeFilter filter) {
  return filter == ResizeFilter::kLanczos3 || filter == ResizeFilter::kMitchell ||
         filter == ResizeFilter::kCatmullRom || filter == ResizeFilter::kBilinear;
}

bool CFilterRowScaler::Init(int32_t width, int32_t height, int32_t out_width, int32_t out_height,
                            ResizeFilter filter) {
  // Any earlier plan is cleared first, so after a failed Init no engine remains and RowsOut() is
  // 0.
  engine_.reset();
  rows_out_ = 0;
  if (!Takes(filter) || width <= 0 || height <= 0 || out_width <= 0 || out_height <= 0 ||
      (out_width == width && out_height == height)) {
    return false;
  }
  // Running out of memory while building the engine's tables becomes a false return instead of an
  // escaping exception.
  try {
    engine_ = filter == ResizeFilter::kBilinear
                  ? MakeBilinearRowEngine(width, height, out_width, out_height)
                  : MakeConvolutionRowEngine(width, height, out_width, out_height, filter);
  } catch (const std::bad_alloc&) {
    engine_.reset();
  }
  // A maker that returns null also counts as failure.
  return engine_ != nullptr;
}
