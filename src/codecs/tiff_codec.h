// CTiffCodec: reads one page of a TIFF file into the image object and writes the image
// object as a single-page TIFF, on top of libtiff.
//
// libtiff reads and writes through the caller's CImageStream (the stream stays the
// caller's: the codec neither copies it nor closes it). Every libtiff handle the codec
// opens carries its own silent error and warning handlers, so nothing is printed and
// no process-wide libtiff setting is touched: two threads may decode at once.
//
// A codec object lives for one Decode or Encode call of the image object's dispatch,
// on the caller's thread. It owns nothing beyond what CRasterImage owns; one call's
// libtiff handle and buffers are released before the call returns.
#pragma once

#include "image/raster_image.h"

struct tiff;  // libtiff's handle (TIFF in tiffio.h)

class CTiffCodec : public CRasterImage {
 public:
  explicit CTiffCodec(int32_t format = FORMAT_TIF) : CRasterImage(format) {}
  ~CTiffCodec() override = default;

  // Loads page props.frame_index (0 = first) and sets props.frame_count.
  bool Decode(CImageStream& stream);
  // Writes the image as one page.
  bool Encode(CImageStream& stream);
  // Sets the tags of one directory on an open write handle and writes its rows.
  // False when the image has no picture or libtiff refuses a row.
  bool EncodePage(struct tiff* tif);
};
