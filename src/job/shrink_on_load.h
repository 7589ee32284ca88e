// Shrink-on-load: a JPEG photo whose copy is far smaller than itself is decoded at 1/2,
// 1/4 or 1/8 of its size by the library's DCT scaling, which skips most of a full
// decode's work and memory, and the convolution filter finishes the copy from there.
//
// The decode stays at least twice the copy's size on both sides, so the filter still
// has two decoded pixels under every copy pixel and the copy keeps its sharpness; the
// thumbnail made from the same decode must come out at the size a full decode gives.
// Only the convolution filters start from a shrunk decode: area, bilinear and nearest
// always see the whole picture, so their copies keep their bytes.
//
// Plain functions without state (ShrinkOnLoadSwitchedOff reads the environment once,
// thread-safely); any thread.
#pragma once

#include <cstdint>

#include "job/batch_settings.h"

struct JpegHead;

// The side of `side` pixels decoded at 1/denominator: the library rounds up.
int64_t ShrunkSide(int64_t side, int denominator);

// The denominator (1, 2, 4 or 8) of the smallest DCT scale whose decode of a
// width x height picture is still at least twice copy_width x copy_height on both
// sides; 1 (the whole picture) when even 1/2 is too small, for an enlargement and for
// sizes of 0 or less. The four sizes are in one frame: both as stored or both upright.
int ShrinkOnLoadDenominator(int64_t width, int64_t height, int64_t copy_width, int64_t copy_height);

// The denominator (1, 2, 4 or 8) of the smallest DCT scale whose decode of a
// width x height picture still covers its thumbnail in a box of `box` pixels and gives
// the thumbnail the size a whole decode gives it (the rounding up may change the
// aspect ratio by a pixel's worth).
int ThumbnailDenominator(int64_t width, int64_t height, int32_t box);

// True when the batch scales its copies by a convolution filter (lanczos3, mitchell,
// catmull-rom, without --fast), the only ones that may start from a shrunk decode.
bool FilterShrinksOnLoad(const BatchSettings& settings);

struct ShrinkOnLoadPlan {
  int denominator = 1;  // decode at 1/denominator; 1: the whole picture
  int64_t width = 0;    // the photo's whole size, upright (from its head)
  int64_t height = 0;
};

// How a JPEG photo of head `head` is decoded for its copy under `settings`, and for its
// thumbnail in a box of thumb_box pixels from the same decode (0: no thumbnail). The
// copy's size rule applies to the upright photo, whose sides are swapped for
// orientations 5 to 8. A head without a frame size gives denominator 1.
ShrinkOnLoadPlan PlanShrinkOnLoad(const BatchSettings& settings, const JpegHead& head, int32_t thumb_box);

// True when VELMARIN_NO_SHRINK_ON_LOAD=1 is set, for measuring what shrink-on-load
// saves; read once per process.
bool ShrinkOnLoadSwitchedOff();
