// What the JPEG codec's whole-picture decode and encode (jpeg_codec.cpp) share with its
// row source and sink (jpeg_rows.cpp): the library's error, source and destination
// managers, the decode in steps, and the encoder's settings and metadata segments.
// Private to the codecs layer.
//
// How an error gets back: the library calls our error exit, which longjmps to the
// setjmp of the step that called the library (each step below sets its own). A longjmp
// that skipped a C++ destructor would leak or corrupt, so every frame it can cross
// holds only plain, trivially destructible data: the steps, the library's own C frames
// and the callbacks. Everything that needs cleaning up is either the library's (freed
// by jpeg_destroy_*) or the caller's (freed by its own destructor).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include <jpeglib.h>

#include "image/raster_image.h"

namespace jpeg_internal {

// Bytes moved between the stream and the library per read or write. The library's
// fast Huffman decoder only runs while at least 512 bytes per block of an MCU (3 KB
// for the usual 4:2:0 sampling) are left in the buffer; with 4 KB blocks most of a
// photo would go through the slow one, costing about 7 % of a whole decode.
constexpr size_t JPEG_TRANSFER_SIZE = 65536;

// Rows handed to the library per read or write call. The library produces or consumes
// whole row groups (usually 8 or 16 rows) per call when given room for them, which
// saves its per-call work on every row.
constexpr JDIMENSION kRowsPerCall = 16;

inline constexpr char kNoMemoryText[] = "Can't allocate memory";

struct JpegErrorManager {
  jpeg_error_mgr pub;    // first member: the library's err pointer points here
  jmp_buf jump;
  char* message_target;  // the image's error_text (256 bytes)
  char* detail_target;   // the image's error_detail (256 bytes)
  // The library's premature-end warning (JWRN_JPEG_EOF) came: the file ended before the
  // picture did. Its text is kept for error_detail.
  bool hit_end;
  char end_text[JMSG_LENGTH_MAX];
  // A picture above the pixel limit: its size, for the message built after the jump.
  JDIMENSION too_large_width;
  JDIMENSION too_large_height;
};

// Source and destination manager in one record; a decode uses only the source half,
// an encode only the destination half. It borrows the caller's stream for one call.
struct CJpegStreamManager {
  jpeg_destination_mgr dest;  // first member: the library's dest pointer is the record
  jpeg_source_mgr src;
  CImageStream* stream;
  JOCTET buffer[JPEG_TRANSFER_SIZE];
  boolean at_start;  // true until the source has delivered its first bytes
};

// Everything one decode needs, kept in one plain record (about 70 KB, most of it the
// transfer buffer) that outlives its steps.
struct JpegDecodeJob {
  JpegErrorManager error;
  CJpegStreamManager io;
  jpeg_progress_mgr progress;
  jpeg_decompress_struct info;
  // Receives the reason of a failure, the metadata, and gives the stop request.
  CRasterImage* image;
  bool scaled;
  int min_width;
  int min_height;
  // A frame above kMaxImagePixels is decoded (its rows are never held whole) unless the
  // library would hold all of it: the coefficients of a multi-scan file.
  bool beyond_pixel_limit;
  // The library's record exists (created and not yet destroyed).
  bool live;
  // The row layout: bytes of one target row, and the library's own row for
  // conversions it cannot write in place (CMYK, odd component counts), or null.
  size_t row_bytes;
  JSAMPARRAY scratch;
  // Rows had been asked for; rows_done of them had come when the decode ended.
  bool output_started;
  JDIMENSION rows_done;
};

// One marker segment to write after the file's start, in file order. The colour
// profile is written by the library, split into as many APP2 segments as it needs.
struct JpegSegment {
  int marker;
  const JOCTET* data;
  unsigned int length;
};

static_assert(std::is_trivially_destructible_v<JpegDecodeJob>);
static_assert(std::is_standard_layout_v<CJpegStreamManager>);

void InitStreamManager(CJpegStreamManager* manager, CImageStream* stream);
void InitErrorManager(JpegErrorManager* error, CRasterImage* image);

// ---- the decode in steps ----
// Each step returns false (or no rows) after a failure, the library's record destroyed
// and the reason on job->image; JpegCutKept then tells what is left of the picture.

// Begins a decode from the stream set up in job->io: reads the head (and the metadata
// when job->image asks for it), checks the frame's size, picks the DCT scale of a
// scaled decode, and starts the library's output (for a multi-scan file this reads
// every scan). The output size is job->info.output_width x output_height.
bool StartJpegDecode(JpegDecodeJob* job);
// Allocates `picture` for `rows` rows of the output's width, in the depth the whole
// decode gives (8-bit grey with the identity grey palette, or 24 bits), and sets
// job->row_bytes to its stride. False (the decode ended, "Can't allocate memory") when
// memory runs out.
bool AllocateJpegPicture(JpegDecodeJob* job, CRasterImage* picture, int32_t rows);
// Reads the next rows (at most `count`, at most kRowsPerCall; one when the library's
// output needs converting) into `rows`, each job->row_bytes long. Honours the stop
// request. Returns how many came: 0 when none are left or the decode failed
// (job->live is then false).
JDIMENSION ReadJpegRows(JpegDecodeJob* job, uint8_t* const* rows, JDIMENSION count);
// Ends a decode whose rows have all been read.
bool FinishJpegDecode(JpegDecodeJob* job);
// Destroys the library's record of a decode left part-way (nothing when none is live).
void AbandonJpegDecode(JpegDecodeJob* job);
// After a failed step: puts the final reason on job->image. True when the file ended
// early after rows had come out of a sequential file: the picture is then kept as far as
// it came (job->rows_done rows, the rest black, which the caller fills), marked
// truncated, with the library's words in error_detail.
bool JpegCutKept(JpegDecodeJob* job);

// ---- encoding ----

// Why the whole encode refuses `image` before writing anything ("JPEG can save only
// RGB or GreyScale images", or an unknown sampling), or empty when it takes it.
std::string JpegEncodeRefusal(const CRasterImage& image);
// The segments that carry `metadata` into a width x height copy, in the usual order:
// EXIF, XMP and its extension, the colour profile, IPTC, comments. `store` holds the
// payloads the segments point into. A block too large for a segment is left out with
// a note. May throw std::bad_alloc: call it before the library runs.
std::vector<JpegSegment> JpegMetadataSegments(PhotoMetadata& metadata, int32_t width, int32_t height,
                                              std::vector<std::vector<JOCTET>>& store);
// Sets the frame of an encode of `image` (`height` rows; 0 x 0 when it has no
// pixels): components and colour space from its depth and palette, the library's
// defaults, the quality, and the web-copy choices of its props.
void SetJpegEncodeFrame(j_compress_ptr info, const CRasterImage& image, int32_t height);
// Writes the segments after jpeg_start_compress.
void WriteJpegSegments(j_compress_ptr info, const JpegSegment* segments, size_t count);

}  // namespace jpeg_internal
