// One photo from its file to a written copy, as the batch (ProcessPhoto) and
// `velmarin-cli convert` both make it: load the picture with the photo's record (its
// orientation is the one the decode itself read), shape it (scale with the asked
// filter, then turn upright in one pass), write it through a replacing file, and say
// why when a step fails.
//
// Plain functions on the caller's image and values; no state. Any thread, one image
// per thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/convolve.h"
#include "job/batch_settings.h"

class CRasterImage;
struct MadeFrom;

// Why a decode of `path` into `image` failed, for people: the codec's text and detail
// (FailureText), or "not a readable image of this format" when the codec said nothing
// although the file opens, or "cannot open: REASON" when it does not. The one spelling
// of "cannot read" every front end puts before it.
std::string LoadFailureReason(const CRasterImage& image, const std::string& path);

// How a load ended.
enum class PhotoLoad {
  kLoaded,
  kUnreadable,  // nothing decoded: the reason is LoadFailureReason's
  kDamaged,     // decoded, but its data ended early: the picture is no picture of the photo
};

// Decodes `path` as `format` whole into `image` with the photo's record (the caller may
// set image.props.stop beforehand). On kUnreadable *reason gets LoadFailureReason, on
// kDamaged the library's detail (possibly empty).
PhotoLoad LoadPhoto(CRasterImage& image, const std::string& path, int32_t format, std::string* reason);

// A photo decoded by rows straight into its copy's picture.
struct ScaledByRows {
  bool streamed = false;  // false: the photo goes the whole way (LoadPhoto, ShapeCopy)
  PhotoLoad load = PhotoLoad::kLoaded;
  int orientation = 1;        // as PictureOrientation gives it
  int64_t upright_width = 0;  // the photo's whole upright size
  int64_t upright_height = 0;
};

// Decodes a JPEG, PNG or TIFF photo a few rows at a time straight into the picture its
// copy of `settings`' size rule is made of (area averaging or nearest neighbour, as
// ShapeCopy would scale it; the turn is still to come) and, with a thumbnail box of thumb_width x
// thumb_height, into `thumb`: the picture shrunk as MakeThumbnailBitmap shrinks it
// (stored as decoded, with the photo's record). A worker then holds the copy's picture
// and a few rows of the photo instead of the whole photo, and photos above the pixel
// limit whose copy is within it are read too. Only where the bytes are the whole way's:
// 24-bit pictures without alpha; the area filter without --linear for copies smaller
// on both sides, or --fast (nearest) for copies of another size; otherwise (and for formats without a row source, or a file
// the row source declines) `streamed` is false and nothing is changed. On kUnreadable
// *reason gets LoadFailureReason's text, on kDamaged the library's detail. The caller
// may set copy.props.stop beforehand. VELMARIN_NO_ROW_STREAMING=1 turns it off, for
// measurements.
ScaledByRows LoadScaledByRows(const BatchSettings& settings, const std::string& path, int32_t format,
                              int32_t thumb_width, int32_t thumb_height, CRasterImage& copy, CRasterImage& thumb,
                              std::string* reason);

// The turn a decoded picture of `format` still needs to stand upright: the Orientation
// its decode read into the photo's record, for the formats whose decoders keep the
// stored pixels (JPEG, WebP) or turn only part of the way (a TIFF page); 1 for the
// formats that record none, and for a picture decoded without its record.
int PictureOrientation(int32_t format, const CRasterImage& picture);

// Scales the picture to exactly width x height with `filter` (nearest when fast);
// false with the reason ("image too large (W x H)", "cannot scale: ...").
bool ScalePicture(CRasterImage& image, int64_t width, int64_t height, ResizeFilter filter, bool fast, bool linear,
                  std::string& error);

// Scales the loaded picture to the batch's size rule for the photo's whole upright size
// width x height (its own unless it was decoded shrunk) and then turns it upright by
// `orientation`, where it is smaller; the size rule means the upright picture. The turn
// sets the record to Orientation 1, so the copy's tags and pixels agree.
bool ShapeCopy(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t width, int64_t height,
               std::string& error);

// ShapeCopy to an upright size of its own instead of the size rule's.
bool ShapeCopyTo(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t upright_width,
                 int64_t upright_height, std::string& error);

// Sets the JPEG encoder's sampling, progression and table choice the settings ask for
// (the other encoders ignore them).
void SetJpegEncoding(const BatchSettings& settings, CRasterImage& image);

// Turns the picture upright (one pass); false with "cannot turn the picture upright".
bool TurnPicture(CRasterImage& image, int orientation, std::string& error);

// How a write ended.
enum class PictureWrite {
  kWritten,
  kFileFailed,    // the file could not be made or put in place: the replacing file's text
  kEncodeFailed,  // the encoder failed: the codec's text (FailureText)
};

// Writes the picture as `format` to `target` through a replacing file (written whole
// under a private name and renamed into place) with the permission bits `mode`, and the
// record of what it is made from when `made_from` is given (*record_failure, when given,
// gets RecordMadeFrom's result), and the access and modification times `times` (a
// futimens pair) when given. The reason of a failure goes to `error`.
PictureWrite WritePicture(CRasterImage& image, int32_t format, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          const struct timespec* times = nullptr);

// The same for bytes already encoded (a copy fitted into --max-bytes): never kEncodeFailed.
PictureWrite WriteEncoded(const std::vector<uint8_t>& bytes, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          const struct timespec* times = nullptr);
