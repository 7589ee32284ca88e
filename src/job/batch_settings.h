// The values one batch runs with: the one settings type the job, the settings store,
// the window and the command line share, so a value added here reaches them all.
//
// Plain values with no behaviour; a copy belongs to whoever holds it, and the job
// takes its own copy at its start, so the caller may change or drop its settings as
// soon as the batch has been started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IJobOwner;

struct BatchSettings {
  std::string inputDir;   // folder whose photos are processed
  std::string outputDir;  // folder that receives the scaled copies; empty: no copies
  int32_t percent = 50;   // new size as a percentage of the old one; over 100 enlarges
  int32_t fast = 0;       // 1: the fast (nearest-neighbour) scaling; 0: the smooth one
  // The scaling filter by name (image/convolve.h: area, bilinear, nearest, lanczos3,
  // mitchell, catmull-rom). "area" is the smooth scaling above; "nearest" scales as
  // fast = 1 does, and fast = 1 scales by nearest neighbour whatever the filter.
  std::string filter = "area";
  bool linear = false;    // filter in linear light: sRGB decoded, filtered, encoded again
  std::string thumbDir;   // folder that receives the thumbnails; empty: no thumbnails
  int32_t thumbSize = 100;  // edge of the square box each thumbnail fits in
  // The thumbnails' format: BMP (format code 0, the described thumbnail), or JPEG, PNG
  // or WebP, their extension following it; a JPEG or WebP one at thumbQuality.
  int32_t thumbFormat = 0;
  int32_t thumbQuality = 90;
  int32_t quality = 100;    // JPEG quality of the copies, 1..100
  bool keepMetadata = true;  // the copies keep the photo's information (camera, date, colour profile)
  // With keepMetadata: everything but where the photo was taken (GPS, place names).
  bool stripLocation = false;
  int32_t jobs = 0;          // photos run side by side; 0: one per core this process may use

  // The copy's size. The percentage above rules unless one of these is set (above 0);
  // they keep the aspect ratio with one side exact, the other rounded to the nearest.
  int32_t fitWidth = 0;      // with fitHeight: the largest size inside this box
  int32_t fitHeight = 0;
  int32_t longEdge = 0;      // the longer side becomes this many pixels
  int32_t targetWidth = 0;   // the width becomes this many pixels
  int32_t targetHeight = 0;  // the height becomes this many pixels
  bool noEnlarge = false;    // a size larger than the photo gives the photo's size
  // With noEnlarge: a photo whose copy would be its own size, in its own format, upright
  // as stored and with no metadata change asked for, is copied byte for byte (no
  // re-encoding loss) instead of decoded and encoded again.
  bool copyUnchanged = false;

  // Several copies of each photo from one decode, each at its own size, instead of the
  // one copy of the rule above (which must then be left unset): a long edge or a box.
  // Each copy goes into a sub-folder of the output folder named after its size
  // ("2048", "400x400"), or, with sizeSuffix, into the output folder itself with the
  // pattern, its "{size}" replaced by the size's name, before its extension.
  struct CopySize {
    int32_t longEdge = 0;   // the longer side becomes this many pixels
    int32_t fitWidth = 0;   // or: the largest size inside this box
    int32_t fitHeight = 0;
    std::string name;       // "2048", "400x400": the sub-folder or the suffix's {size}
  };
  std::vector<CopySize> sizes;
  std::string sizeSuffix;  // e.g. "-{size}"; empty: a sub-folder per size

  // Which photos. By default the input folder's own files whose name holds ".jpg",
  // ".bmp" or ".png".
  bool recursive = false;    // walk sub-folders too, mirrored below the output and thumbnail folders
  bool allFormats = false;   // also .jpeg .jpe .tif .tiff .gif .tga .pcx .ico
  bool useFileList = false;  // take the photos from fileList instead of listing the folder
  std::vector<std::string> fileList;  // paths relative to the input folder, or absolute inside it

  // What is written.
  int32_t outputFormat = -1;  // a format code for every copy (extension replaced); -1: each keeps its own
  std::string suffix;         // added to each copy's name before its extension
  bool lossless = false;      // copies in a format with a lossless mode (WebP) use it
  // Each lossy copy (JPEG, WebP, AVIF) at the highest quality up to `quality` whose file
  // holds at most this many bytes; 0: no limit. A copy that does not fit at quality 1
  // fails, unless maxBytesShrink lets its pixel size shrink in 10 % steps until it fits.
  int64_t maxBytes = 0;
  bool maxBytesShrink = false;
  // How JPEG copies are encoded; the defaults write the baseline file the encoder has
  // always written. The chroma sampling: 0 the encoder's own (4:2:0 for colour), or
  // 444, 422, 420.
  int32_t jpegSubsampling = 0;
  bool jpegProgressive = false;  // a progressive file instead of a baseline one
  bool jpegOptimize = false;     // Huffman tables computed for the picture: a smaller file
  // Copies and thumbnails an earlier run wrote whole from the same photo, as it is now,
  // with the same settings stay untouched (their record says so; see made_from.h);
  // every other file under a target's name is written again.
  bool skipExisting = false;
  // The copies and thumbnails take the photo file's access and modification times...
  bool keepDates = false;
  // ... or, when the photo's EXIF says when it was taken (DateTimeOriginal, at its
  // OffsetTimeOriginal where given, else local time), that moment for both; a photo
  // without one keeps its file's times, with a note.
  bool dateFromExif = false;

  // This run takes the shardIndex-th (1..shardCount) of shardCount disjoint parts of
  // the photos; the parts together are exactly the photos of one run.
  int32_t shardIndex = 1;
  int32_t shardCount = 1;
};

// The settings together with who hears about the batch. The owner is not a value the
// user sets, so it travels beside the settings rather than among them.
struct JobSettings : BatchSettings {
  IJobOwner* owner = nullptr;
};
