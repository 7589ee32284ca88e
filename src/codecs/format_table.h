// The format catalogue: the one place that knows a format. Each row says its code, the
// names and extensions it answers to, how a file's first bytes announce it, how its
// head is read without decoding it, which codec decodes and encodes it, its reasons of
// last resort, whether it keeps transparency, which stored depths its encoder takes,
// whether the batch takes it by default or with --all-formats, what a copy of it
// becomes when it cannot be written, and where the turn a decoded picture still needs
// comes from. CRasterImage's Decode/Encode/LoadFile/
// SaveFile (image_io.cpp), the command line's format names, help and content detection,
// the batch's photo test, the thumbnail maker and the lists users see (checked against
// it by tests: the completion script, the manual) all look formats up here. Adding a
// format is its codec pair, its row, and its library in CMake.
//
// The table is constant data; every function here is free of state and may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/image_stream.h"
#include "image/raster_image.h"

struct PhotoHead;

// Where the turn a decoded picture still needs to stand upright comes from.
enum class TurnSource : uint8_t {
  kNone,      // the format records none: pictures are stored as they are shown
  kJpegHead,  // the EXIF Orientation in the JPEG's head (read without decoding)
  kRecord,    // the decoder's photo record (props.metadata->orientation)
};

struct ImageFormatEntry {
  int32_t code;               // FORMAT_BMP, FORMAT_GIF, ...
  const char* name;           // the lower-case name written in messages and used by --format: "jpg"
  const char* label;          // the name people know it by: "JPEG", "HEIF"
  const char* const* names;   // every name and extension it answers to, null-ended
  // Bytes a file needs at least before `sniff` can tell (it may look at up to
  // kSniffReadBytes); `sniff` is null for TGA, whose files carry no signature.
  size_t sniff_bytes;
  bool (*sniff)(const uint8_t* head, size_t size);
  // Reads the size, turn and frames a file in this format announces, without decoding
  // it, with the decode's size checks (format_probe.h); every format has one.
  bool (*probe)(CImageStream& stream, PhotoHead* head, std::string* reason);
  // Decode into `target` (which takes the picture over only on success; on failure it
  // keeps its picture and gets the codec's error text and detail). For formats with
  // frames, target.props.frame_index picks the frame.
  bool (*decode)(CRasterImage& target, CImageStream& stream);
  // Encode `source` (through a view; the source is not changed but for error text and
  // detail). Null for formats Velmarin only reads.
  bool (*encode)(CRasterImage& source, CImageStream& stream);
  const char* read_failed;   // the reason of last resort of a failed decode
  const char* write_failed;  // ... and of a failed encode (null when never written)
  bool has_frames;
  bool keeps_transparency;  // a copy in this format keeps an alpha plane or transparent index
  // Stored depths the encoder takes, as a bit mask: bit n set means n bits (1, 4, 8, 24).
  uint32_t write_depths;
  // Place in the batch's default photo test (1 is tried first), 0 when the batch takes
  // the format only with --all-formats (or never).
  int batch_order;
  bool all_formats;  // --all-formats takes it
  // What a copy of a photo in this format becomes when the format cannot be written;
  // -1 for the formats that can.
  int32_t copy_format;
  TurnSource turn;
  bool takes_quality = false;  // --quality reaches its encoder (a lossy one)
};

// The most bytes of a file's head any sniff looks at.
constexpr size_t kSniffReadBytes = 64;

// Every format, in code order.
std::span<const ImageFormatEntry> ImageFormats();

// The entry of a format code, or null.
const ImageFormatEntry* FindImageFormat(int32_t format);

// Any of a format's names or extensions ("jpg", "jpeg", "jpe", "tif", "heic", ...; any
// letter case) to the format code, or -1.
int32_t FormatFromName(const std::string& name);

// The format code of a path's extension (the part after the last '.' of the file's
// own name), or -1 when the extension names no format.
int32_t FormatFromExtension(const std::string& path);

// The format the first bytes announce, or -1. TGA has no signature and is never
// announced.
int32_t SniffFormatBytes(const uint8_t* head, size_t size);

// The format the file's first bytes announce, or -1 when they announce none or the
// file cannot be read.
int32_t SniffFormat(const std::string& path);

// The lower-case name of a format code ("bmp", "jpg", ...), or "?" for others.
const char* FormatName(int32_t format);

// True for the formats the image layer can write.
bool FormatWritable(int32_t format);

// True when the format's encoder takes pictures stored at `bits` bits.
bool FormatWritesDepth(int32_t format, int bits);

// True when a copy in the format keeps transparency (false for unknown codes).
bool FormatKeepsTransparency(int32_t format);

// True when the format's encoder is lossy and takes the batch's quality (JPEG, WebP, AVIF).
bool FormatTakesQuality(int32_t format);

// The format a copy of a photo in `format` is written in when no format is asked for:
// its own when it can be written, else its row's copy_format (PCX gives PNG, HEIF JPEG).
int32_t CopyFormatFor(int32_t format);

// The names a batch's --format takes, in code order: the formats whose encoder takes
// true-colour pictures ("bmp", "jpg", "png", "tif", "tga", "webp", "avif"; GIF and ICO
// hold palettes only).
std::vector<std::string> CopyFormatNames();

// The extensions --all-formats adds to the batch's photo test, each with its dot, in
// code order (".jpeg", ".jpe", ".gif", ...): every name of an all_formats row that the
// default test does not already take.
std::vector<std::string> AllFormatsExtensions();

// The batch's photo test: the first of the batch's formats (JPEG, then BMP, then PNG)
// whose extension with its dot occurs anywhere in the path, any letter case; -1 for none.
int32_t BatchFormatOfPath(const std::string& path);
