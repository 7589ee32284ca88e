// Turning a picture upright by the orientation its file records instead of turning its
// pixels: the eight values of the EXIF and TIFF Orientation tag, 1 (rows top to bottom,
// columns left to right: already upright) to 8. The one place that maps those values to
// the image layer's flips and quarter turns; codecs, the batch and the thumbnails all
// use it. Plain functions on the caller's image; any thread.
#pragma once

class CRasterImage;

// True for the orientations whose upright picture has width and height exchanged (5..8).
bool OrientationSwapsSides(int orientation);

// Turns the image upright; its metadata record, if any, then says Orientation 1 (so
// pixels and tags agree in every copy written from it). Values other than 2..8 leave
// it as it is. False when a turn could not be made (no picture, or no memory for the
// working copy); the image may then be half turned.
bool TurnUpright(CRasterImage& image, int orientation);
