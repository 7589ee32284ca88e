// CFilterRowScaler: ScaleWithFilter's bytes (without linear light) for a 24-bit picture
// without alpha by the convolution filters (Lanczos 3, Mitchell, Catmull-Rom) or by
// bilinear interpolation, fed the source rows top first and handing out the output rows
// top first, for photos read by rows. It holds only the source rows the next output
// rows are made of: for a convolution, the rows one block of four output rows spans
// (four output rows' step plus the kernel's taps, at 50 % about 18 rows of Lanczos 3);
// for bilinear, two.
//
// It runs the whole-picture code itself, fed rows instead of a picture: the fixed-point
// passes of convolve.cpp (in whichever vector form cpu_features allows when Init runs;
// every form gives the same bytes) and the row step of scale_bilinear.cpp. Those files
// make the engines (CRowFilterEngine) it drives.
//
// One object serves one scaling on one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "image/convolve.h"

// A filter's whole-picture code fed rows: made by the file that holds that code.
class CRowFilterEngine {
 public:
  virtual ~CRowFilterEngine() = default;
  // Keeps the next source row (top first; 3 x width bytes are read).
  virtual void Take(const uint8_t* row) = 0;
  // The next output row (top first, 3 x out_width bytes) that the rows taken so far
  // complete, or null; valid until the next call.
  virtual const uint8_t* Next() = 0;
};

// The fixed-point convolution of convolve.cpp for lanczos3, mitchell or catmull-rom;
// null for another filter. May throw std::bad_alloc.
std::unique_ptr<CRowFilterEngine> MakeConvolutionRowEngine(int32_t width, int32_t height, int32_t out_width,
                                                           int32_t out_height, ResizeFilter filter);
// ScaleToBilinear's interpolation (scale_bilinear.cpp). May throw std::bad_alloc.
std::unique_ptr<CRowFilterEngine> MakeBilinearRowEngine(int32_t width, int32_t height, int32_t out_width,
                                                        int32_t out_height);

class CFilterRowScaler {
 public:
  // The filters it takes: lanczos3, mitchell, catmull-rom and bilinear.
  static bool Takes(ResizeFilter filter);

  // Plans a width x height picture scaled to out_width x out_height by `filter`. False
  // for a filter it does not take, a size of 0 or less, the picture's own size (which
  // ScaleWithFilter leaves as it is), or when memory runs out.
  bool Init(int32_t width, int32_t height, int32_t out_width, int32_t out_height, ResizeFilter filter);

  // After an Init that succeeded: takes the next source row (top first, at least
  // 3 x width bytes) and hands each output row it completes to emit(const uint8_t* row)
  // (3 x out_width bytes), top first.
  template <typename Emit>
  void Push(const uint8_t* row, Emit&& emit) {
    engine_->Take(row);
    while (const uint8_t* out = engine_->Next()) {
      ++rows_out_;
      emit(out);
    }
  }

  // Output rows handed out so far.
  int32_t RowsOut() const { return rows_out_; }

 private:
  std::unique_ptr<CRowFilterEngine> engine_;
  int32_t rows_out_ = 0;
};
