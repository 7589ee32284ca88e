/*
 * Removes transparency by laying the picture over white, in place. A 24-bit picture with an alpha
 * plane is blended row by row. A picture with alpha, or any picture when true_colour is asked for
 * (except an opaque grey 8-bit one), is redrawn as 24-bit. A palette picture with transparency is
 * handled by blending its palette entries only.
 */
#include "job/flatten.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "image/box_average.h"
#include "image/over_white.h"
#include "image/raster_image.h"

namespace {

bool HasPaletteTransparency(const CRasterImage& image) {
  return image.props.palette_alpha != 0 || image.props.transparent_index >= 0;
}

}  // namespace

bool FlattenOntoWhite(CRasterImage& image, bool true_colour) {
  const int32_t width = image.GetWidth();
  const int32_t height = image.GetHeight();
  // A picture without pixel data has nothing to flatten.
  if (!image.HasDib()) return true;
  if (image.GetBitCount() == 24) {
    if (!image.HasAlpha()) return true;
    for (int32_t y = 0; y < height; ++y) {
      // The alpha plane holds one byte per pixel, so each row starts at y times width.
      LayRowOverWhite(image.RowPtr(y), image.alpha + static_cast<size_t>(y) * static_cast<size_t>(width), width);
    }
    image.DropAlphaPlane();
    return true;
  }
  const bool opaque_grey = image.GetBitCount() == 8 && image.IsGrayPalette() && !HasPaletteTransparency(image);
  if (image.HasAlpha() || (true_colour && !opaque_grey)) {
    // Box averaging at the picture's own size takes each pixel once: a 24-bit redraw
    // with the palette looked up and every kind of transparency laid over white.
    CRasterImage redrawn(FORMAT_BMP);
    if (!ShrinkByBoxAverage(image, width, height, redrawn)) return false;
    // AdoptFrom takes on the redraw. The resolution and metadata are saved beforehand and set
    // again afterwards, so they come from the photo.
    const int32_t dpi_x = image.props.dpi_x;
    const int32_t dpi_y = image.props.dpi_y;
    auto metadata = image.props.metadata;  // the photo's record travels with the redraw
    image.AdoptFrom(redrawn);
    image.props.dpi_x = dpi_x;
    image.props.dpi_y = dpi_y;
    image.props.metadata = std::move(metadata);
    return true;
  }
  if (!HasPaletteTransparency(image)) return true;
  const int32_t colours = static_cast<int32_t>(image.header.biClrUsed);
  for (int32_t i = 0; i < colours; ++i) {
    const RGBQUAD q = image.PaletteQuad(i);
    // With per-entry palette alpha, each entry's own level in rgbReserved is used. Otherwise the
    // entry is opaque, except the transparent index, which turns fully white.
    uint32_t level = image.props.palette_alpha != 0 ? q.rgbReserved : 255;
    if (i == image.props.transparent_index) level = 0;
    image.SetPaletteEntry(i, OverWhite(q.rgbRed, level), OverWhite(q.rgbGreen, level), OverWhite(q.rgbBlue, level), 0);
  }
  // Both flags are cleared so the blended palette is treated as opaque from now on.
  image.props.palette_alpha = 0;
  image.props.transparent_index = -1;
  return true;
}
