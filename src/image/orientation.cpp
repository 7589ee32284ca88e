#include "image/orientation.h"

#include "image/raster_image.h"

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

bool TurnUpright(CRasterImage& image, int orientation) {
  switch (orientation) {
    case 2: return image.MirrorHorizontal();
    case 3: return image.FlipVertical() && image.MirrorHorizontal();
    case 4: return image.FlipVertical();
    case 5: return image.RotateClockwise(nullptr) && image.MirrorHorizontal();
    case 6: return image.RotateClockwise(nullptr);
    case 7: return image.RotateCounterClockwise(nullptr) && image.MirrorHorizontal();
    case 8: return image.RotateCounterClockwise(nullptr);
    default: return true;
  }
}
