// Box averaging for previews: a picture of any depth shrunk to a 24-bit picture in
// which each output pixel is the rounded mean of the source pixels whose column and
// row map onto it, every source pixel counting once and with equal weight. Palette
// colours are looked up, and transparency (an alpha plane, a palette's alpha, the
// transparent index) is laid over white. Unlike ScaleTo's area averaging it does not
// split pixels between boxes, which makes it cheap enough for every photo's thumbnail.
// A plain function on the caller's images; any thread.
#pragma once

#include <cstdint>

class CRasterImage;

// Fills `out` with the source (1, 4, 8 or 24 bits) shrunk to width x height, 24 bits.
// Output column dx takes the source columns ceil(dx * W / width) up to
// ceil((dx + 1) * W / width) - 1, counted from the left; rows likewise, counted from
// the top. False (and `out` untouched) for a source without pixels, another depth, a
// size outside 1..the source's, or no memory.
bool ShrinkByBoxAverage(const CRasterImage& source, int32_t width, int32_t height, CRasterImage& out);
