// The thumbnail maker: a small upright preview of each photo, written as a BMP file.
//
// Our own extractor stands where a desktop would ask its shell: it finds the photo
// among the visible entries of its folder by name (ignoring ASCII letter case; names
// beginning with '.' are hidden and never found), decodes it with the image layer
// unless the caller hands in the picture it has just decoded, turns it upright by its
// EXIF orientation and shrinks it to fit the requested box keeping its aspect ratio.
// The result is a DeviceBitmap, which BitmapToDib turns into a packed DIB and WriteDib
// writes behind a 14-byte BMP file header.
//
// Everything runs on the caller's thread. A CThumbnailMaker belongs to one thread
// (the resize job's worker); the free functions keep no state.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "image/bitmap_types.h"

struct TargetTimes;

class CRasterImage;
struct MadeFrom;

struct SizePair {
  int32_t cx = 0;
  int32_t cy = 0;
};

// The role of a device bitmap: width, height, planes, bits per pixel and top-down
// rows, each padded to an even number of bytes. 1-, 4- and 8-bit bitmaps carry their
// colour table; 16 bits are 5-6-5, 15 bits 5-5-5, 24 bits blue-green-red, 32 bits
// blue-green-red-unused.
struct DeviceBitmap {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bits_per_pixel = 0;
  int32_t row_bytes = 0;
  std::vector<uint8_t> rows;
  std::vector<RGBQUAD> colors;

  // Sets the size and depth and zeroes the rows. False (and left empty) for a size
  // outside ImageSizeAllowed or a depth other than 1, 4, 8, 15, 16, 24, 32.
  bool Create(int32_t new_width, int32_t new_height, int bits);
  uint8_t* Row(int32_t y) { return rows.data() + static_cast<size_t>(y) * static_cast<size_t>(row_bytes); }
  const uint8_t* Row(int32_t y) const {
    return rows.data() + static_cast<size_t>(y) * static_cast<size_t>(row_bytes);
  }
};

// ---- DIB conversion and the BMP file ----

// A packed DIB (BITMAPINFOHEADER, colour table, bottom-up rows padded to 4 bytes) of
// the bitmap, or an empty block when the bitmap cannot be converted. 15- and 16-bit
// bitmaps become 24-bit DIBs. The colour table of 1-, 4- and 8-bit bitmaps is the
// given palette when it is not null and not empty, else the bitmap's own, padded with
// zero entries to 2, 16 or 256.
std::vector<uint8_t> BitmapToDib(const DeviceBitmap& bitmap, const std::vector<RGBQUAD>* palette);

// Writes the 14-byte file header and the block. False for an empty block or a failed
// write.
bool WriteDib(FILE* file, const std::vector<uint8_t>& dib);

// Writes the bitmap as a BMP file at path. The file appears under its name only when
// it was written completely (it is written under a temporary name beside it and
// renamed into place); an existing file is replaced. False when nothing was written,
// with the reason in *reason when given. The file gets the permission bits `mode`
// less the umask. With `made_from`, the file carries the record of the photo it was
// made from (see made_from.h), set before the rename; *record_failure, when given,
// gets 0 or the errno that kept the record off (the file is written all the same).
// `times`, when given, are the access and modification times the file gets before its
// rename (a file system refusing them sets times->refused; the file is written all the
// same).
bool SaveBitmapAsBmp(const std::string& path, const DeviceBitmap& bitmap, std::string* reason = nullptr,
                     unsigned mode = 0666, const MadeFrom* made_from = nullptr, int* record_failure = nullptr,
                     TargetTimes* times = nullptr);

// How a thumbnail file is written: its format (BMP, the described thumbnail, or JPEG,
// PNG or WebP), the quality of a JPEG or WebP one, and the times it gets, if any.
struct ThumbnailFile {
  int32_t format = 0;  // FORMAT_BMP
  int32_t quality = 90;
  TargetTimes* times = nullptr;
};

// The formats a thumbnail may be written in, by name, the described BMP first:
// "bmp", "jpg", "png", "webp".
std::vector<std::string> ThumbnailFormatNames();

// Does nothing for a null bitmap; otherwise writes it as `file` says (by default a BMP
// file, as SaveBitmapAsBmp), through a replacing file with the same record and mode.
bool SaveThumbnail(const DeviceBitmap* bitmap, const std::string& path, std::string* reason = nullptr,
                   unsigned mode = 0666, const MadeFrom* made_from = nullptr, int* record_failure = nullptr,
                   const ThumbnailFile& file = ThumbnailFile{});

// ---- the extractor ----

// The bitmap of one photo: `picture`, when given and holding pixels, is the photo
// already decoded and is used instead of reading the file, turned upright by
// `picture_orientation` (the EXIF orientation the caller read from the file's head
// when it decoded the photo); otherwise the file is opened once, its head read and
// the picture decoded (a JPEG at the smallest DCT scale that still covers the box).
// `depth` 32 gives a 32-bit bitmap, any other a 24-bit one. Null on failure, with the
// reason in *reason when given. `stop`, when given, reaches the decode (see ImageProps).
std::unique_ptr<DeviceBitmap> ExtractItemThumbnail(const std::string& path, SizePair size, int depth,
                                                   const CRasterImage* picture, std::string* reason,
                                                   int picture_orientation = 1,
                                                   const std::atomic<bool>* stop = nullptr);

// The largest size within box that keeps the aspect ratio of width x height; a size
// that already fits is kept. The size MakeThumbnailBitmap shrinks a picture to.
SizePair FitInside(int64_t width, int64_t height, SizePair box);

// Shrinks a decoded picture (any depth; an alpha plane is laid over white) to fit
// size.cx x size.cy after turning it upright by the EXIF orientation (1..8). Pictures
// that already fit keep their size. Null when the picture has no pixels or the box is
// empty.
std::unique_ptr<DeviceBitmap> MakeThumbnailBitmap(const CRasterImage& picture, SizePair size, int orientation,
                                                  int depth);

// Finds photos in folders and extracts their thumbnails. It lists a folder once and
// looks photos up by their lower-cased names afterwards, so a batch costs one listing
// however many photos it holds.
class CThumbnailMaker {
 public:
  // Supplies a folder's entry names (in listing order) the caller has already read,
  // so that the folder is not listed again.
  void SetFolderEntries(const std::string& folder, const std::vector<std::string>& names);

  // The thumbnail of the photo `name` in `folder` (a path without trailing '/').
  // `picture`, when given, is that photo decoded and `picture_orientation` its EXIF
  // orientation (see ExtractItemThumbnail). Null when the photo is hidden or not among
  // the folder's entries, or its extraction failed.
  std::unique_ptr<DeviceBitmap> GetShellThumbnail(const std::string& folder, const std::string& name, SizePair size,
                                                  int depth, const CRasterImage* picture = nullptr,
                                                  std::string* reason = nullptr, int picture_orientation = 1);

  // The batch's stop request, or null: it reaches the decodes the maker runs itself.
  void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }

 private:
  void ListFolder(const std::string& folder);

  const std::atomic<bool>* stop_ = nullptr;

  std::string folder_;
  bool listed_ = false;
  // Lower-cased name -> the visible entries of that name, in listing order.
  std::unordered_map<std::string, std::vector<std::string>> entries_;
};

// One-off form: lists the folder for this call alone.
std::unique_ptr<DeviceBitmap> GetShellThumbnail(const std::string& folder, const std::string& name, SizePair size,
                                                int depth);
