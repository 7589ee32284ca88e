// libFuzzer target for taking the place out of a photo's record (StripLocation).
//
// The first byte chooses the route; the rest is the input:
//   0  an EXIF block: the GPS directory taken out. The stripper must stay inside the
//      block and keep its size, and what it keeps must hold no GPS link any more (a
//      second pass finds nothing to do) and still be readable as directories;
//   1  an XMP packet: the location properties edited out; what is kept must name none;
//   2  the body of a Photoshop block (after "Photoshop 3.0"), and the same bytes cut
//      into two blocks at a place taken from the input: the IPTC location datasets
//      taken out, and the result stripped again must not change.
// A broken promise traps, so the fuzzer reports it as a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/metadata_exif.h"
#include "codecs/metadata_location.h"
#include "image/photo_metadata.h"

namespace {

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

void Exif(const uint8_t* data, size_t size) {
  std::vector<uint8_t> exif(data, data + size);
  bool changed = false;
  std::string reason;
  if (!StripExifLocation(exif, &changed, &reason)) {
    Check(!reason.empty() && exif == std::vector<uint8_t>(data, data + size));
    return;
  }
  Check(exif.size() == size);
  std::vector<uint8_t> again = exif;
  bool changed_again = true;
  Check(StripExifLocation(again, &changed_again, nullptr) && !changed_again && again == exif);
  ExifDirectories directories;
  std::vector<std::string> notes;
  if (ParseExifBlock(exif, &directories, &notes)) Check(directories.gps.empty());
}

void Xmp(const uint8_t* data, size_t size) {
  std::vector<uint8_t> xmp(data, data + size);
  if (!StripXmpLocation(xmp, nullptr, nullptr)) return;
  Check(!XmpNamesLocation(std::string(xmp.begin(), xmp.end())));
}

void Photoshop(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> signature(kPhotoshopSignature, kPhotoshopSignature + kPhotoshopSignatureSize);
  const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  PhotoMetadata whole, split;
  whole.photoshop.push_back(signature);
  whole.photoshop[0].insert(whole.photoshop[0].end(), data, data + size);
  split.photoshop = {signature, signature};
  split.photoshop[0].insert(split.photoshop[0].end(), data, data + cut);
  split.photoshop[1].insert(split.photoshop[1].end(), data + cut, data + size);
  for (PhotoMetadata* m : {&whole, &split}) {
    StripLocation(*m);
    PhotoMetadata again = *m;
    again.notes.clear();
    StripLocation(again);
    Check(again.photoshop == m->photoshop && again.notes.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0:
      Exif(data + 1, size - 1);
      break;
    case 1:
      Xmp(data + 1, size - 1);
      break;
    default:
      Photoshop(data + 1, size - 1);
      break;
  }
  return 0;
}
