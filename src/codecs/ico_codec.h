// CIcoCodec: reads one image of a Windows icon file and writes an image as a
// single-image icon, for one Decode or Encode call of the image object's dispatch.
// It lives for that one call on the caller's thread and owns nothing beyond the image
// it fills and its work buffers.
//
// Reading picks the entry props.frame_index (copied in by the dispatch) and reports
// the number of entries in props.frame_count. Palette entries (1, 4, 8 bits) become
// indexed images, 24- and 32-bit entries 24-bit images, and PNG-compressed entries are
// handed to the PNG codec. The AND mask (or a 32-bit entry's own alpha) becomes the
// alpha plane; a picture without transparent pixels gets none.
// Writing takes indexed images of at most 255 x 255 pixels and builds the AND mask
// from the palette's fourth bytes, the alpha plane and the transparent colour.
#pragma once

#include "image/raster_image.h"

class CIcoCodec : public CRasterImage {
 public:
  explicit CIcoCodec(int32_t format = FORMAT_ICO) : CRasterImage(format) {}
  ~CIcoCodec() override = default;

  bool Decode(CImageStream& stream);
  bool Encode(CImageStream& stream);
};
