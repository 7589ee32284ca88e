// The row sources and sinks of the codecs that have them: JPEG, PNG and TIFF (see
// image/row_stream.h for what a row stream is). Each source hands out exactly the rows
// the codec's whole decode makes and each sink writes exactly the file its whole
// encode writes; pictures they cannot treat that way are declined at the start
// (RowStart::kNotStreamable) and go the whole way.
//
// The functions are free of state; the objects they make belong to the caller's
// thread and borrow the caller's stream.
#pragma once

#include <cstdint>
#include <memory>

#include "image/image_stream.h"
#include "image/raster_image.h"
#include "image/row_stream.h"

// A row source reading `stream` (from its current position) as a file of `format`, or
// null when the format has none.
std::unique_ptr<CRowSource> MakeRowSource(CImageStream& stream, int32_t format);
std::unique_ptr<CRowSource> MakeJpegRowSource(CImageStream& stream);
std::unique_ptr<CRowSource> MakePngRowSource(CImageStream& stream);
std::unique_ptr<CRowSource> MakeTiffRowSource(CImageStream& stream);
// A JPEG row source decoding at the smallest DCT scale n/8 whose output still covers
// min_width x min_height, as DecodeJpegScaled does: its rows are those of
// DecodeJpegScaled's picture.
std::unique_ptr<CRowSource> MakeScaledJpegRowSource(CImageStream& stream, int min_width, int min_height);

// A row sink writing `stream` as a file of `format`, or null when the format has none.
std::unique_ptr<CRowSink> MakeRowSink(CImageStream& stream, int32_t format);
std::unique_ptr<CRowSink> MakeJpegRowSink(CImageStream& stream);
std::unique_ptr<CRowSink> MakePngRowSink(CImageStream& stream);
std::unique_ptr<CRowSink> MakeTiffRowSink(CImageStream& stream);

// Allocates `picture` as the whole decode would for the stream's picture: its head's
// width, depth, palette, props and alpha plane, at the stream's height. False when
// memory runs out.
bool AllocateLikeHead(const CRowStream& stream, CRasterImage& picture);

// Reads every row of a started source into `picture` (allocated by AllocateLikeHead)
// and finishes the source: the picture the whole decode would make. False with the
// source's reason on `picture` when the decode fails.
bool ReadAllRows(CRowSource& source, CRasterImage& picture);

// Makes `head` the head of `picture`: one row of its width, depth and palette, its
// props, and an alpha plane when it has one. False when memory runs out.
bool MakeHeadOf(const CRasterImage& picture, CRasterImage& head);

// Starts `sink` with `picture`'s head and writes every row of it: the file the whole
// encode would write. Returns the sink's start result: kReady once every row went out
// and the file was finished, kFailed with the reason on `picture`.
RowStart WriteAllRows(CRasterImage& picture, CRowSink& sink);

// Sets the format's reason of last resort on `image` when its error_text is empty, as a
// decode or encode through the format table does.
void GiveFormatReason(CRasterImage& image, int32_t format, bool reading);
