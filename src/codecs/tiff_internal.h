// What the TIFF codec's whole-picture decode (tiff_codec.cpp) shares with its row
// source (tiff_rows.cpp): the opening of a page with its tags, metadata and checks.
// Private to the codecs layer.
#pragma once

#include <cstdint>

#include "image/raster_image.h"

struct tiff;  // libtiff's handle (TIFF in tiffio.h)

namespace tiff_internal {

// A page's layout as a row source needs it.
struct TiffRgbLayout {
  // The page is 8-bit RGB without extra samples, interleaved, top row first, in strips
  // or tiles the RGBA reader of the whole decode passes on sample for sample.
  bool streamable = false;
  uint32_t width = 0;
  uint32_t height = 0;
  bool tiled = false;
  uint32_t block_width = 0;   // a tile's width, or the page's
  uint32_t block_height = 0;  // a tile's height, or a strip's rows
};

// Opens page image.props.frame_index of the file in `stream` as the whole decode
// does (the page count, resolution, offsets and metadata go on the image's props),
// except that with beyond_pixel_limit a picture above the pixel limit whose rows fit
// is let through. Throws
// CodecError with the whole decode's reason. The handle is the caller's (CloseTiff).
struct tiff* OpenTiffRgbPage(CRasterImage& image, CImageStream& stream, TiffRgbLayout* layout,
                             bool beyond_pixel_limit);
void CloseTiff(struct tiff* tif);

}  // namespace tiff_internal
