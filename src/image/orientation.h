// Turning a picture upright by the orientation its file records instead of turning its
// pixels: the eight values of the EXIF and TIFF Orientation tag, 1 (rows top to bottom,
// columns left to right: already upright) to 8. The one place that maps those values to
// pixel walks; codecs, the batch, the thumbnails and the image layer's own quarter turns
// (rotate.cpp: orientations 6 and 8) all use it. Every orientation, 3, 5 and 7 included,
// is one walk over the picture into one new one, so an upside-down or mirrored portrait
// costs what a plain quarter turn costs.
//
// Plain functions on the caller's image; any thread.
#pragma once

#include <cstdint>

class CRasterImage;

// True for the orientations whose upright picture has width and height exchanged (5..8).
bool OrientationSwapsSides(int orientation);

// Turns the image upright; its metadata record, if any, then says Orientation 1 (so
// pixels and tags agree in every copy written from it; a record shared with another
// picture, such as a thumbnail's source, is copied first and the other keeps its own).
// Values other than 2..8 leave it as it is. False when a turn could not be made (no
// picture, or no memory for the new one); the image is then unchanged.
bool TurnUpright(CRasterImage& image, int orientation);

// The record step of TurnUpright alone, for a picture whose pixels were put upright some
// other way (placed as they were read): for orientations 2..8 its record, if it says
// otherwise, becomes a record of its own saying Orientation 1.
void MarkUpright(CRasterImage& image, int orientation);

// Where TurnUpright puts the pixels of stored row y (counted from the top) of a
// width x height picture: pixel x of the row lands at upright (u0 + du * x, v0 + dv * x),
// counted from the upright picture's top left. Values other than 2..8 leave it in place.
struct UprightRow {
  int64_t u0, v0, du, dv;
};
UprightRow UprightRowOf(int orientation, int64_t y, int64_t width, int64_t height);

// The pixel walk of TurnUpright alone: the picture (pixels, palette, alpha plane and
// properties) as orientation 2..8 shows it, into `target` when given (the image is
// then unchanged) or in place. The metadata record is not touched. Values other than
// 2..8 change nothing and give true. False, with nothing changed, when the image has
// no picture or the new one cannot be allocated.
bool TurnPixels(CRasterImage& image, int orientation, CRasterImage* target);
