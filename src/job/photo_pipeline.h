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

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/convolve.h"
#include "job/batch_settings.h"

class CRasterImage;
struct MadeFrom;
struct TargetTimes;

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

// How a write ended.
enum class PictureWrite {
  kWritten,
  kFileFailed,    // the file could not be made or put in place: the replacing file's text
  kEncodeFailed,  // the encoder failed: the codec's text (FailureText)
};

// A photo read a few rows at a time straight into its copy of `settings`' size rule
// (area averaging, nearest neighbour, a convolution filter or bilinear, as ShapeCopy
// would scale it; the turn is still to come) and, with a thumbnail box, into the
// picture its thumbnail is made of (shrunk as MakeThumbnailBitmap shrinks it, stored as
// decoded, with the photo's record). A worker then holds the copy's picture (or, for a
// copy written as its rows come, a few of its rows) and a few rows of the photo instead
// of the whole photo, and photos above the pixel limit whose copy is within it are read
// too. Only where the bytes are the whole way's: JPEG, PNG and TIFF photos of 24 bits
// (as their row sources take them: a TIFF with alpha when the file names it, not in JPEG pages), those with an
// alpha plane only where it follows by nearest neighbour (area, --fast, bilinear: the
// copy gets its alpha rows, or has them laid over white as FlattenOntoWhite lays them,
// and the thumbnail shrinks the rows laid over white); the area filter without --linear for
// copies smaller on both sides, --fast (nearest), or lanczos3, mitchell, catmull-rom
// and bilinear without --linear (CFilterRowScaler), for copies of another size. A JPEG
// whose copy a convolution filter makes is read shrunk by the DCT scaling where the
// whole way decodes it shrunk (PlanPhotoShrinkOnLoad; the thumbnail box must be square,
// as the batch's is), and its thumbnail comes from the shrunk rows, as the whole way's
// comes from the shrunk decode. Area ratios that split pixels (75 %, 66 %...) take the
// row scaler about twice ScaleTo's processor time, so they go by rows only for photos
// above 24 megapixels (whose whole picture needs more than 72 MB); integer ratios
// (50 %, 25 %...), --fast and the other filters always do.
// VELMARIN_NO_ROW_STREAMING=1 turns it off and VELMARIN_ROW_STREAMING=1 takes every
// ratio by rows, for tests and measurements. One photo, one thread.
class CPhotoRows {
 public:
  CPhotoRows();
  ~CPhotoRows();
  CPhotoRows(const CPhotoRows&) = delete;
  CPhotoRows& operator=(const CPhotoRows&) = delete;

  // Opens the photo and reads its head. False when the photo goes the whole way
  // (LoadPhoto, ShapeCopy); nothing is changed then. `stop` reaches the decode.
  bool Open(const BatchSettings& settings, const std::string& path, int32_t format, int32_t thumb_width,
            int32_t thumb_height, const std::atomic<bool>* stop);
  // After Open: as PictureOrientation gives it, and the photo's whole upright size.
  int orientation() const;
  int64_t upright_width() const;
  int64_t upright_height() const;
  // The decode's props: the photo's record (which the copy and thumbnail share; strip it
  // here before they are made), resolution, format.
  CRasterImage& Head();
  // Reads every row into `copy` (the copy's picture as ScaleTo makes it, the decode's
  // props; with `upright`, as TurnUpright then turns it, each row put in its place as it
  // comes, so no second picture is made) and, with a thumbnail box, `thumb` (as
  // stored). On kUnreadable *reason gets LoadFailureReason's text, on kDamaged the
  // library's detail; nothing is changed then.
  PhotoLoad ReadPicture(CRasterImage& copy, CRasterImage& thumb, std::string* reason, bool upright);

  struct Impl;

 private:
  friend PictureWrite WriteCopyByRows(CPhotoRows&, const CRasterImage&, int32_t, const std::string&, unsigned,
                                      const MadeFrom*, int*, std::string&, TargetTimes*, CRasterImage&,
                                      PhotoLoad*);
  std::unique_ptr<Impl> impl_;
};

// What LoadScaledByRows did.
struct ScaledByRows {
  bool streamed = false;  // false: the photo goes the whole way (LoadPhoto, ShapeCopy)
  PhotoLoad load = PhotoLoad::kLoaded;
  int orientation = 1;        // as PictureOrientation gives it
  int64_t upright_width = 0;  // the photo's whole upright size
  int64_t upright_height = 0;
};

// CPhotoRows's Open and ReadPicture in one (the caller may set copy.props.stop
// beforehand).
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

// The picture ShapeCopyTo would scale `image` to (before its turn), made into `out`
// while `image` keeps its pixels, so each size of several is made from the one decode
// without a copy of the whole photo first. False, with `out` untouched, where that
// scaling is not ScaleTo's (a convolution filter, bilinear, linear light), where no
// scaling is needed, and where it fails: the caller then shapes a copy of the picture,
// which gives the same bytes (or the failure's reason).
bool ScaleCopyInto(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t upright_width,
                   int64_t upright_height, CRasterImage& out);

// Sets the JPEG encoder's sampling, progression and table choice the settings ask for
// (the other encoders ignore them).
void SetJpegEncoding(const BatchSettings& settings, CRasterImage& image);

// Turns the picture upright (one pass); false with "cannot turn the picture upright".
bool TurnPicture(CRasterImage& image, int orientation, std::string& error);


// Writes the picture as `format` to `target` through a replacing file (written whole
// under a private name and renamed into place) with the permission bits `mode`, and the
// record of what it is made from when `made_from` is given (*record_failure, when given,
// gets RecordMadeFrom's result), and the access and modification times `times` when
// given (a file system refusing them sets times->refused; the file is written all the
// same). The reason of a failure goes to `error`.
PictureWrite WritePicture(CRasterImage& image, int32_t format, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          TargetTimes* times = nullptr);

// True for the copy formats WriteCopyByRows writes (those with a row sink: JPEG, PNG,
// TIFF).
bool WritesByRows(int32_t format);

// The copy of a photo opened by rows (which needs no turn) written as its rows come,
// through a replacing file as WritePicture writes a picture (with the photo's alpha
// rows, or in a format that keeps no transparency laid over white as PrepareCopy
// lays them): `encoding` holds the props
// the copy is encoded with (the photo's, with the quality and choices PrepareCopy would
// set), and `thumb` gets the thumbnail's picture. A decode that fails sets *load (and
// leaves no file, as an encode that fails); the reason goes to `error`.
PictureWrite WriteCopyByRows(CPhotoRows& rows, const CRasterImage& encoding, int32_t format, const std::string& target,
                             unsigned mode, const MadeFrom* made_from, int* record_failure, std::string& error,
                             TargetTimes* times, CRasterImage& thumb, PhotoLoad* load);

// The same for bytes already encoded (a copy fitted into --max-bytes): never kEncodeFailed.
PictureWrite WriteEncoded(const std::vector<uint8_t>& bytes, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          TargetTimes* times = nullptr);
