// Shrink-on-load: a JPEG photo whose copy is far smaller than itself is decoded at 1/2,
// 1/4 or 1/8 of its size by the library's DCT scaling, which skips most of a full
// decode's work and memory, and the convolution filter finishes the copy from there. A
// still WebP photo is shrunk the same way by libwebp's scaling while it decodes (its
// rescaler averages the area under each decoded pixel), which spares the whole
// picture's memory and colour conversion. Other formats are decoded whole.
//
// The decode stays at least twice the copy's size on both sides, so the filter still
// has two decoded pixels under every copy pixel and the copy keeps its sharpness; the
// thumbnail made from the same decode must come out at the size a full decode gives.
// Only the convolution filters start from a shrunk decode: area, bilinear and nearest
// always see the whole picture, so their copies keep their bytes.
//
// Plain functions without state (ShrinkOnLoadSwitchedOff reads the environment once,
// thread-safely); any thread.
#pragma once

#include <cstdint>
#include <string>

#include "job/batch_settings.h"

class CImageStream;
class CRasterImage;
struct PhotoHead;
struct WebpHead;

// The side of `side` pixels decoded at 1/denominator: the library rounds up.
int64_t ShrunkSide(int64_t side, int denominator);

// The denominator (1, 2, 4 or 8) of the smallest DCT scale whose decode of a
// width x height picture is still at least twice copy_width x copy_height on both
// sides; 1 (the whole picture) when even 1/2 is too small, for an enlargement and for
// sizes of 0 or less. The four sizes are in one frame: both as stored or both upright.
int ShrinkOnLoadDenominator(int64_t width, int64_t height, int64_t copy_width, int64_t copy_height);

// The denominator (1, 2, 4 or 8) of the smallest DCT scale whose decode of a
// width x height picture still covers its thumbnail in a box of `box` pixels and gives
// the thumbnail the size a whole decode gives it (the rounding up may change the
// aspect ratio by a pixel's worth).
int ThumbnailDenominator(int64_t width, int64_t height, int32_t box);

// True when the batch scales its copies by a convolution filter (lanczos3, mitchell,
// catmull-rom, without --fast), the only ones that may start from a shrunk decode.
bool FilterShrinksOnLoad(const BatchSettings& settings);

struct ShrinkOnLoadPlan {
  int denominator = 1;  // decode at 1/denominator; 1: the whole picture
  int64_t width = 0;    // the photo's whole size, upright (from its head)
  int64_t height = 0;
  // What the decode at 1/denominator must give: the photo's format, the decoded size as
  // stored (each side rounded up) and the orientation its head announced. A decode that
  // gives anything else read a file changed since its head (DecodedAsPlanned).
  int32_t format = -1;
  int64_t decoded_width = 0;
  int64_t decoded_height = 0;
  int orientation = 1;
};

// What a photo's head says that a shrunk decode depends on, in any format whose decoder
// can shrink: read once per photo (ReadShrinkableHead), planned for each of its copies.
struct ShrinkableHead {
  int32_t format = -1;  // FORMAT_JPG or FORMAT_WEBP; -1: none read, decoded whole
  int64_t width = 0;    // as stored; 0 when the head gave no size
  int64_t height = 0;
  int orientation = 1;  // the turn the decoded picture will need (its EXIF Orientation)
  bool scalable = false;  // the decoder can shrink this picture (a WebP animation cannot)
};
ShrinkableHead ShrinkableHeadOf(const WebpHead& head);
// A head read by the format catalogue's probe of `format` (FORMAT_JPG or FORMAT_WEBP).
ShrinkableHead ShrinkableHeadOf(int32_t format, const PhotoHead& head);

// Reads the head of the photo at `path` in `format` when its decoder can shrink,
// through the format catalogue's probe (format_probe.h): a JPEG's frame header and EXIF
// segment, a WebP's RIFF chunks. False, and a head that plans a whole decode, for the
// other formats and for a head the probe refuses (no size, or one the decode refuses).
bool ReadShrinkableHead(int32_t format, const std::string& path, ShrinkableHead& head);

// How a photo of head `head` is decoded for its copy under `settings`, and for its
// thumbnail in a box of thumb_box pixels from the same decode (0: no thumbnail). The
// copy's size rule applies to the upright photo, whose sides are swapped for
// orientations 5 to 8. A head without a size, or one that is not scalable, gives
// denominator 1.
ShrinkOnLoadPlan PlanShrinkOnLoad(const BatchSettings& settings, const ShrinkableHead& head, int32_t thumb_box);

// The plan for the photo at `path` in `format` with one copy: its head is read only for
// a JPEG or WebP photo whose copy a convolution filter makes; every other photo gets the
// whole-picture plan (denominator 1, sizes 0: the caller takes them from the decode).
ShrinkOnLoadPlan PlanPhotoShrinkOnLoad(const BatchSettings& settings, int32_t format, const std::string& path,
                                       int32_t thumb_box);

// Decodes the photo in `stream` at the plan's 1/denominator (the JPEG by DecodeJpegScaled,
// the WebP by CWebpCodec::DecodeScaled), with its record (EXIF, XMP, colour profile and
// orientation) as a whole decode has it; image.props.keep_metadata and props.stop are
// the decoder's. On success `image` takes the picture over; on failure it keeps its own
// and gets the reason (the format's general one when the codec gave none).
bool DecodeShrunk(CImageStream& stream, CRasterImage& image, const ShrinkOnLoadPlan& plan);

// True when a shrunk decode gave what the plan expects: its decoded size, and
// `orientation` (the turn the decoded picture needs, PictureOrientation) the head's.
bool DecodedAsPlanned(const CRasterImage& image, int orientation, const ShrinkOnLoadPlan& plan);

// True when VELMARIN_NO_SHRINK_ON_LOAD=1 is set, for measuring what shrink-on-load
// saves; read once per process.
bool ShrinkOnLoadSwitchedOff();
