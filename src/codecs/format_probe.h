// Reading what a photo file announces about its picture without decoding it: the size
// its decode gives, the turn the batch will give that picture, and its frames where the
// head tells them. One probe per format, each the `probe` of its row in the format
// catalogue (format_table.h): the dry run and the plan size photos through them, and
// the batch reads a JPEG's head through the same marker walk before a shrunk decode.
//
// Every probe reads a few dozen to a few thousand bytes from the start of the stream
// (HEIF and AVIF files are read whole into memory, as their decoders read them, and
// only their boxes are parsed), checks every size and offset it reads before using it,
// and refuses, with a reason, what the format's decode would refuse for its size
// (ImageSizeAllowed and the codec's own limits). A probe that refuses is no verdict on
// the file: a caller that needs the decoder's own reason decodes it.
//
// Plain functions without state; any thread. A stream is used by one probe at a time.
#pragma once

#include <cstdint>
#include <string>

class CImageStream;

struct PhotoHead {
  // The picture as its decode gives it, before the turn below.
  int64_t width = 0;
  int64_t height = 0;
  // The turn the batch gives the decoded picture (EXIF/TIFF Orientation 1..8; 1 when
  // none): a JPEG's or WebP's EXIF Orientation, a TIFF page's Orientation tag. HEIF and
  // AVIF decoders apply the file's own rotation and mirror, so their head gives the
  // shown size and 1; PNG, GIF and the other formats are never turned (1). A TIFF
  // decoder may make part of a page's turn itself: compare upright sizes across formats.
  int orientation = 1;
  int32_t frames = 0;     // pages, frames or icon entries when the head tells; 0: not known
  bool animated = false;  // a WebP animation
};

// The size the picture has when it stands upright: width and height exchanged for
// orientations 5 to 8.
void UprightSize(const PhotoHead& head, int64_t* width, int64_t* height);

// The catalogue's probes, one per format. Each reads from the stream's current position,
// which must be the start of the file. True with the head filled; false with the reason.
bool ProbeBmp(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbeGif(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbeJpeg(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbePng(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbeIco(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbeTiff(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbeTga(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbePcx(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbeWebp(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbeHeif(CImageStream& stream, PhotoHead* head, std::string* reason);
bool ProbeAvif(CImageStream& stream, PhotoHead* head, std::string* reason);

// The JPEG marker walk behind ProbeJpeg, for callers that must know whether a file is
// a JPEG before they know its size (the thumbnail maker picks its scaled decode by it):
// walks the marker segments from the stream's position (the start of the file) up to
// the first scan, taking the first frame header's size and the first EXIF segment's
// Orientation (by the codecs' one EXIF rule, ExifBlockOrientation). False when the
// stream does not start like a JPEG; a damaged segment list ends the walk with what was
// found so far (a width of 0 when no frame header was met). No size limit is applied.
bool ReadJpegMarkers(CImageStream& stream, PhotoHead* head);

// Probes the file at `path` as `format` through the catalogue. False with the reason
// (the file's open error, "not a picture format Velmarin reads" for an unknown code, or
// the probe's own).
bool ProbePhotoFile(const std::string& path, int32_t format, PhotoHead* head, std::string* reason);
