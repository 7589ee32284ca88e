#include "image/orientation.h"

#include <memory>
#include <utility>

#include "image/raster_image.h"

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

namespace {

bool Turn(CRasterImage& image, int orientation) {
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

}  // namespace

bool TurnUpright(CRasterImage& image, int orientation) {
  if (!Turn(image, orientation)) return false;
  // The pixels now stand upright, and the photo's record must say so. The record may be
  // shared with the picture this one was copied from (a thumbnail's source), which is
  // not turned: this picture gets a record of its own.
  if (orientation >= 2 && orientation <= 8 && image.props.metadata && image.props.metadata->orientation != 1) {
    auto upright = std::make_shared<PhotoMetadata>(*image.props.metadata);
    upright->orientation = 1;
    image.props.metadata = std::move(upright);
  }
  return true;
}
