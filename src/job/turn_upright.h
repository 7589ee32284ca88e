// Turning a decoded photo upright in one pass. The image layer's TurnUpright makes
// orientations 3, 5 and 7 from two of its operations (a flip and a mirror, or a quarter
// turn and a mirror), each a whole copy of the picture; here every orientation is one
// walk over the picture into one new one, through the image's public rows, so a camera's
// upside-down or mirrored portrait costs what a plain quarter turn costs.
//
// Plain functions on the caller's image; any thread.
#pragma once

class CRasterImage;

// Turns the image upright by the EXIF orientation (2..8; others leave it as it is) with
// the same pixels, palette, alpha plane and properties TurnUpright gives, and its
// metadata record then says Orientation 1 (a record of its own when it was shared).
// False when the picture has no pixels or the new one cannot be allocated; the image
// is then unchanged.
bool TurnUprightOnePass(CRasterImage& image, int orientation);
