// Row streams: a picture passed on one row at a time, top row first, from a decoder to
// an encoder (through a scaler), so a worker holds a few rows of a photo instead of
// the whole picture.
//
// A picture in a row stream is described by its head: a CRasterImage one row high of
// the picture's width, depth and palette, carrying the props a whole decode would give
// the picture (format, resolution, transparency, metadata, error texts) and an alpha
// plane exactly when the rows come with alpha. The rows themselves are DIB rows
// (DibRowBytes(width, bits) bytes: blue, green, red or packed indices, the padding
// zero) and alpha rows (width bytes); rows go top first, which is the order of the
// DIB's rows from the last one down.
//
// Sources and sinks are made by the codecs layer (codecs/row_codecs.h). One object is
// used by one thread; the stream it reads or writes stays its caller's and must live
// as long as it does.
#pragma once

#include <cstdint>

#include "image/raster_image.h"

// What the start of a row stream came to.
enum class RowStart {
  kReady,          // the head is known; rows follow
  kNotStreamable,  // the whole decode (or encode) treats this picture in a way rows
                   // cannot reproduce: the caller goes the whole way instead
  kFailed,         // the file cannot be read or written: the reason is in the props
};

// What both ends of a row stream keep: the head and the count of rows so far.
class CRowStream {
 public:
  virtual ~CRowStream() = default;
  CRowStream() = default;
  CRowStream(const CRowStream&) = delete;
  CRowStream& operator=(const CRowStream&) = delete;

  // The picture's head (see above). Its props.error_text and error_detail hold the
  // reason of a failure, as the whole decode or encode would give it.
  CRasterImage& Head() { return head_; }
  const CRasterImage& Head() const { return head_; }
  int32_t Width() const { return head_.GetWidth(); }
  int32_t Height() const { return height_; }
  int32_t Bits() const { return head_.GetBitCount(); }
  bool HasAlpha() const { return head_.HasAlpha(); }
  // Bytes of one pixel row (with its padding).
  size_t RowBytes() const { return static_cast<size_t>(head_.props.row_bytes); }
  // Rows passed so far.
  int32_t RowsDone() const { return rows_done_; }

 protected:
  CRasterImage head_;
  int32_t height_ = 0;
  int32_t rows_done_ = 0;
};

// A decoder handing out a picture's rows, each exactly the row the whole decode
// (CRasterImage::Decode of the same format) puts into the picture.
class CRowSource : public CRowStream {
 public:
  // Set before Start, as on an image before a decode: Head().props.keep_metadata,
  // props.stop and (TIFF) props.frame_index. A picture above kMaxImagePixels is refused
  // as the whole decode refuses it unless beyond_pixel_limit is set, for callers that
  // never hold it whole; formats that would still buffer the whole picture (a
  // progressive JPEG's coefficients) keep the limit.
  bool beyond_pixel_limit = false;

  // Reads the file's head. After kNotStreamable the stream has been read from: the
  // caller seeks back to where it was and decodes whole.
  virtual RowStart Start() = 0;
  // Fills the next row (RowBytes() bytes) and, when HasAlpha(), its Width() alpha bytes.
  // False when every row has been given, or when the decode failed (the reason is then
  // in the head's props; a stop request gives kStoppedText).
  virtual bool NextRow(uint8_t* row, uint8_t* alpha) = 0;
  // After the last row: reads the file's end. False when the decode failed there. A file
  // that broke off after some rows, which the whole decode keeps as far as it came,
  // leaves Head().props.truncated set (the rows after the break are those the whole
  // decode makes of them).
  virtual bool Finish() = 0;
};

// An encoder taking a picture's rows and writing exactly the file the whole encode
// (CRasterImage::Encode of the same format) writes of the whole picture.
class CRowSink : public CRowStream {
 public:
  // Begins the file of a `height`-row picture described by `head` (its width, depth,
  // palette, alpha plane, and props: quality, JPEG choices, metadata). The sink keeps
  // its own copy of the head. kNotStreamable comes before anything is written.
  virtual RowStart Start(const CRasterImage& head, int32_t height) = 0;
  // Takes the next row (RowBytes() bytes) and, when HasAlpha(), its alpha row.
  virtual bool WriteRow(const uint8_t* row, const uint8_t* alpha) = 0;
  // After the last row: ends the file and flushes it. False when it could not be
  // written whole (the reason is in the head's props).
  virtual bool Finish() = 0;

 protected:
  // What every Start does first: keeps a copy of the head (its depth, palette, alpha
  // plane and props as they are, no reason of an earlier failure) and the height.
  void TakeHead(const CRasterImage& head, int32_t height) {
    head_.CopyFrom(head, true, false, true);
    head_.props.pixel_type = head.props.pixel_type;
    head_.SetErrorText("");
    head_.SetErrorDetail("");
    height_ = height;
  }
};
