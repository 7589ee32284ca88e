// libFuzzer target for the format catalogue's probes (format_probe.h): every format's
// probe reads the input from a memory stream, and the JPEG marker walk from a file
// (the batch reads heads from files). A probe that accepts must give a size the decode
// would take and an orientation of 1..8; one that refuses must say why. The EXIF
// Orientation rule the JPEG walk uses runs over the raw input too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/format_probe.h"
#include "codecs/format_table.h"
#include "codecs/metadata_exif.h"
#include "image/image_stream.h"
#include "image/raster_image.h"

namespace {

void Check(bool accepted, const PhotoHead& head, const std::string& reason) {
  if (head.orientation < 1 || head.orientation > 8 || head.frames < 0) __builtin_trap();
  if (accepted && !ImageSizeAllowed(head.width, head.height)) __builtin_trap();
  if (!accepted && reason.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const ImageFormatEntry& entry : ImageFormats()) {
    CImageStream stream(STREAM_MEMORY);
    if (size > 0 && !CImageStream::FromBytes(stream, data, size)) return 0;
    PhotoHead head;
    std::string reason;
    const bool accepted = entry.probe(stream, &head, &reason);
    Check(accepted, head, reason);
  }
  if (size == 0) return 0;
  const int orientation = ExifBlockOrientation(data, size);
  if (orientation < 1 || orientation > 8) __builtin_trap();
  if (FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb")) {
    PhotoHead head;
    {
      CImageStream stream(STREAM_FILE);
      stream.Attach(file);
      ReadJpegMarkers(stream, &head);
    }
    std::fclose(file);
    if (head.orientation < 1 || head.orientation > 8 || head.width < 0 || head.height < 0) __builtin_trap();
  }
  return 0;
}
