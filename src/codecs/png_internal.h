// What the PNG codec's whole-picture decode and encode (png_codec.cpp) share with its
// row source and sink (png_rows.cpp): the state of one call and the decode and encode
// in steps. Private to the codecs layer.
//
// libpng reports errors by a longjmp back to the frame that called setjmp. Each step
// below sets its own jump point and holds no object with a destructor; everything the
// caller must release after a jump lives in the plain state record, which is also
// libpng's I/O pointer (so it is in memory whenever libpng runs and may jump).
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/raster_image.h"

namespace png_internal {

// The text chunks a copy carries: the record's texts, its XMP packet as an iTXt chunk
// and JPEG comments as "Comment" text. libpng measures each text with strlen, so
// every text is a zero-terminated string: the record's own, or one in `store`.
struct PngTextList {
  std::vector<png_text> chunks;
  std::string xmp;
};

// Everything an encode writes besides the picture, prepared before libpng runs (its
// jump back must not cross these objects).
struct PngMetadataOut {
  PhotoMetadata* metadata = nullptr;
  std::vector<uint8_t> exif;
  PngTextList texts;
};

// What one call hands across libpng's jump back. Plain data only.
struct PngCallState {
  CRasterImage* image = nullptr;  // the picture (a decode's head, an encode's source)
  CImageStream* stream = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint8_t* row = nullptr;        // the one row buffer; released once, by the caller
  bool made_alpha = false;       // the encoder made a temporary alpha plane
  // The size of a picture the decoder refused as above the pixel limit.
  png_uint_32 too_large_width = 0;
  png_uint_32 too_large_height = 0;
  PngMetadataOut* metadata = nullptr;  // chunks to write besides the picture, or null
  const std::string* oversized_chunks = nullptr;  // decode: metadata chunk kinds to skip, or null
  bool stopped = false;  // decode: ended by the caller's stop request
  // Decode: why libpng dropped the file's colour profile (its first warning about the
  // iCCP chunk, without the chunk name), or empty.
  char icc_warning[160] = {};
  // Decode: a picture above the pixel limit is read (its rows never held whole).
  bool beyond_pixel_limit = false;
  // Decode: the layout StartPngRead found and the transforms it asked libpng for.
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  bool interlaced = false;
  bool with_alpha = false;  // rows come as RGBA, split into colour and an alpha plane
  int image_bits = 0;       // the picture's stored depth
  size_t row_bytes = 0;     // bytes of one picture row
  bool metadata_taken = false;  // the metadata was kept from the head already
  // Encode: the picture's rows go out as RGBA (an alpha plane, or an indexed picture
  // with one), with alpha 0 on the pixels of a true-colour picture's transparent colour.
  bool rgba = false;
  bool indexed = false;
  bool key_alpha = false;
};

// ---- the decode in steps; each returns false after a libpng error ----

// Creates libpng's records for a decode of `stream` into `image`'s props (reason,
// metadata, stop); false with the reason on the image when it cannot. When the image
// asks for the metadata, *late_metadata tells whether metadata chunks follow the
// picture data (or the chunks could not be walked); a source then declines, since its
// copy's chunks go out before the picture.
bool CreatePngReader(PngCallState* s, CRasterImage* image, CImageStream* stream, std::string* oversized,
                     bool* late_metadata);
// Reads the head up to the picture and sets up libpng's transforms.
bool StartPngRead(PngCallState* s);
// Allocates `picture` for `rows` rows of the file's width in the decode's layout, with
// its palette, palette alphas and alpha plane, and the row buffer.
bool ShapePngPicture(PngCallState* s, CRasterImage* picture, int32_t rows);
// Reads the next row of a file that is not interlaced into one picture row (and its
// alpha row). Honours the stop request.
bool ReadPngRow(PngCallState* s, uint8_t* dib_row, uint8_t* alpha_row);
// Keeps the metadata of the chunks before the picture on s->image (a source, whose file
// has none after it); false when memory runs out.
bool KeepPngHeadMetadata(PngCallState* s);
// Reads the file's end, and keeps the metadata on s->image when asked to (and not
// taken from the head already).
bool EndPngRead(PngCallState* s);
// Releases libpng's records and the row buffer, and puts the reason of a failed
// decode (ok false) on s->image.
void ReleasePngReader(PngCallState* s, bool ok);

// ---- the encode in steps ----

// Creates libpng's records for an encode of `image` (a picture of `height` rows) into
// `stream`, with its metadata prepared in `metadata` (which must outlive the encode);
// false with the reason on the image when it cannot.
bool CreatePngWriter(PngCallState* s, CRasterImage* image, int32_t height, CImageStream* stream,
                     PngMetadataOut* metadata);
// Writes the head: the layout of s->image (`height` rows), palette, transparency,
// metadata; allocates the row buffer.
bool StartPngWrite(PngCallState* s, uint32_t height);
// Writes one picture row (s->image's row `y` holds it; `alpha_row` its alpha or null).
bool WritePngRow(PngCallState* s, int32_t y, const uint8_t* alpha_row);
// Ends the file and flushes it.
bool EndPngWrite(PngCallState* s);
// Releases libpng's records and the row buffer, and puts the reason of a failed encode
// (ok false) on s->image.
void ReleasePngWriter(PngCallState* s, bool ok);

}  // namespace png_internal
