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
