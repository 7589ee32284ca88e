// What the TIFF codec's whole-picture decode (tiff_codec.cpp) shares with its row
// source (tiff_rows.cpp): the opening of a page with its tags, metadata and checks.
// Private to the codecs layer.
#pragma once

#include <cstdint>
#include <vector>

#include "image/raster_image.h"

struct tiff;  // libtiff's handle (TIFF in tiffio.h)

namespace tiff_internal {

// A page's layout as a row source needs it.
struct TiffRgbLayout {
  // The page is 8-bit RGB, or RGB with an alpha sample the file names (associated or
  // not), interleaved, top row first, in strips or tiles the RGBA reader of the whole
  // decode reads sample for sample.
  bool streamable = false;
  // What the fourth sample is: none (3 samples), unassociated alpha (the RGBA reader
  // premultiplies the colour by it, which the decode then undoes) or associated alpha
  // (the colour is premultiplied in the file; the decode undoes that).
  enum class Alpha { kNone, kUnassociated, kAssociated };
  Alpha alpha = Alpha::kNone;
  uint32_t width = 0;
  uint32_t height = 0;
  bool tiled = false;
  uint32_t block_width = 0;   // a tile's width, or the page's
  uint32_t block_height = 0;  // a tile's height, or a strip's rows
};

// The whole decode's colour of an alpha page: the RGBA reader premultiplies unassociated
// colour by its alpha, (v * a + 127) / 255, and the decode takes premultiplied colour
// back to straight colour, min(255, (v * 255 + a / 2) / a) for 0 < a < 255. One sample.
uint8_t StraightColourOf(uint8_t value, uint8_t alpha, bool premultiply);

// Opens page image.props.frame_index of the file in `stream` as the whole decode
// does (the page count, resolution, offsets and metadata go on the image's props),
// except that with beyond_pixel_limit a picture above the pixel limit whose rows fit
// is let through. Throws
// CodecError with the whole decode's reason. The handle is the caller's (CloseTiff).
struct tiff* OpenTiffRgbPage(CRasterImage& image, CImageStream& stream, TiffRgbLayout* layout,
                             bool beyond_pixel_limit);
void CloseTiff(struct tiff* tif);

// The encode in steps, shared by the whole encode and the sink. Opens a handle writing
// to `stream` (null with the reason on the image when it cannot).
struct tiff* OpenTiffWriter(CImageStream& stream, CRasterImage& image);
// Sets the tags of the one page of `image` (its width, depth, palette, alpha plane and
// props; `height` rows) and writes its EXIF directories ahead. False when the image has
// no picture or a depth TIFF pages are not written in.
bool SetTiffPage(struct tiff* tif, CRasterImage& image, uint32_t height);
// Writes row i (counted from the top) of the page from a picture row and its alpha row.
bool WriteTiffRow(struct tiff* tif, const CRasterImage& image, const uint8_t* row, const uint8_t* alpha_row,
                  uint32_t i, std::vector<uint8_t>& buffer);
// Flushes (when ok) and closes the handle; false with "Error saving TIFF file" on the
// image when the page was not written whole.
bool CloseTiffWriter(struct tiff* tif, CRasterImage& image, bool ok);

}  // namespace tiff_internal
