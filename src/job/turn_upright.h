// The batch's name for the image layer's one-pass turn (image/orientation.h), kept for
// the callers that still use it; new code calls TurnUpright.
//
// Plain functions on the caller's image; any thread.
#pragma once

#include "image/orientation.h"

// TurnUpright: every orientation 2..8 in one walk, the record then saying Orientation 1.
inline bool TurnUprightOnePass(CRasterImage& image, int orientation) { return TurnUpright(image, orientation); }
