// The format table: the one place that says which formats Velmarin reads and writes,
// under which names and extensions, how a file's first bytes announce each one, which
// codec decodes and encodes it, whether it holds several frames and which stored
// depths its encoder takes. CRasterImage's Decode/Encode/LoadFile/SaveFile (defined in
// image_io.cpp), the command line's format names and content detection, the batch's
// photo test and the thumbnail maker all look formats up here.
//
// The table is constant data; every function here is free of state and may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/image_stream.h"
#include "image/raster_image.h"

struct ImageFormatEntry {
  int32_t code;                 // FORMAT_BMP, FORMAT_GIF, ...
  const char* name;             // the lower-case name written in messages: "jpg"
  const char* const* names;     // every name and extension it answers to, null-ended
  // Bytes a file needs before `sniff` can tell; `sniff` is null for TGA, whose files
  // carry no signature.
  size_t sniff_bytes;
  bool (*sniff)(const uint8_t* head, size_t size);
  // Decode into `target` (which takes the picture over only on success; on failure it
  // keeps its picture and gets the codec's error text and detail). For formats with
  // frames, target.props.frame_index picks the frame.
  bool (*decode)(CRasterImage& target, CImageStream& stream);
  // Encode `source` (through a view; the source is not changed but for error text and
  // detail). Null for formats Velmarin only reads.
  bool (*encode)(CRasterImage& source, CImageStream& stream);
  bool has_frames;
  // Stored depths the encoder takes, as a bit mask: bit n set means n bits (1, 4, 8, 24).
  uint32_t write_depths;
  // Place in the batch's photo test (1 is tried first), 0 when the batch passes the
  // format over.
  int batch_order;
};

// Every format, in code order.
std::span<const ImageFormatEntry> ImageFormats();

// The entry of a format code, or null.
const ImageFormatEntry* FindImageFormat(int32_t format);

// "bmp", "gif", "jpg"/"jpeg", "png", "ico", "tif"/"tiff", "tga", "pcx" (any letter
// case) to the format code, or -1.
int32_t FormatFromName(const std::string& name);

// The format code of a path's extension (the part after the last '.' of the file's
// own name), or -1 when the extension names no format.
int32_t FormatFromExtension(const std::string& path);

// The format the first bytes announce (JPEG, PNG, BMP, GIF, TIFF, ICO/CUR, PCX), or -1.
// TGA has no signature and is never announced.
int32_t SniffFormatBytes(const uint8_t* head, size_t size);

// The format the file's first bytes announce, or -1 when they announce none or the
// file cannot be read.
int32_t SniffFormat(const std::string& path);

// The lower-case name of a format code ("bmp", "jpg", ...), or "?" for others.
const char* FormatName(int32_t format);

// True for the formats the image layer can write (all but PCX).
bool FormatWritable(int32_t format);

// True when the format's encoder takes pictures stored at `bits` bits.
bool FormatWritesDepth(int32_t format, int bits);

// The batch's photo test: the first of the batch's formats (JPEG, then BMP, then PNG)
// whose extension with its dot occurs anywhere in the path, any letter case; -1 for none.
int32_t BatchFormatOfPath(const std::string& path);
