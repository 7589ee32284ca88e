// Fitting a lossy copy into a number of bytes (--max-bytes): the highest quality whose
// encoded file is no larger than the limit, found with few encodes. The first encode is
// at the asked quality (most copies fit there and cost nothing more); a copy that does
// not fit is searched between a quality known to fit and one known not to. Each guess
// comes from a size model: log size against the log of the codec's quantiser scale
// (JPEG's quality→scale table; the quality itself for the others), following a typical
// photo's fall from the asked quality, stretched to pass through the size met nearest
// the limit. The guess is the highest quality the model puts within the limit (the
// first a little above it, as a miss by one there costs nothing), so a good model needs
// one encode to land and one beside it to prove the answer the highest. Guesses that
// keep landing on one side hand over to halving.
// Everything is encoded into memory; only the chosen bytes reach the disk.
//
// Plain functions on the caller's picture; any thread, one picture per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CRasterImage;

// "300K", "2M" or "50000": K is 1024 bytes, M 1024 K. -1 for any other text, a value of
// 0 or one beyond 1 TiB.
int64_t ParseByteCount(const std::string& text);

// "300K" for a multiple of 1024, "2M" for one of 1048576, else the bytes.
std::string ByteCountText(int64_t bytes);

struct FitResult {
  bool fitted = false;         // some quality from 1 to the asked one fits
  int quality = 0;             // the quality of `bytes` when fitted
  std::vector<uint8_t> bytes;  // the encoded copy when fitted
  int encodes = 0;             // encodes spent
  int64_t smallest = 0;        // the smallest encoded size met (quality 1's when none fits)
  std::string error;           // an encoder's failure, when one failed (nothing fits then)
};

// The copy of `image` as `format` (a format that takes a quality) at the highest quality
// from 1 to `quality` whose file holds at most max_bytes bytes. The picture's
// props.jpeg_quality is changed on the way.
FitResult FitQuality(CRasterImage& image, int32_t format, int quality, int64_t max_bytes);

// Encodes the picture as `format` into `bytes`; false with the codec's reason.
bool EncodeToMemory(CRasterImage& image, int32_t format, std::vector<uint8_t>* bytes, std::string* error);
