// libFuzzer target for the metadata path: what a file says about the photo, read and
// written again.
//
// The first byte chooses the route; the rest is the input:
//   0  an EXIF block: read its orientation (by both readers, which must agree), then
//      update it for a copy of a size taken from the block's first bytes (the patcher
//      must stay inside the block); then taken apart into directories and put
//      together again;
//   1  a JPEG file decoded with its metadata kept (APP1 EXIF and XMP, APP2 profile
//      parts reassembled, APP13, COM), then written as JPEG and PNG with it;
//   2  a PNG file decoded with its chunks kept, then written as PNG and JPEG with them.
// Pictures above kFuzzMaxPixels are passed over: the pixel paths have their own
// targets, and large frames only slow the search.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/metadata_exif.h"
#include "image/raster_image.h"

namespace {

constexpr int64_t kFuzzMaxPixels = int64_t{1} << 16;

// What the picture's header claims, read before decoding: a JPEG frame header or a
// PNG IHDR. A scan for the marker may meet a marker-like pair inside other data, which
// only passes over a few more inputs.
int64_t ClaimedPixels(const uint8_t* data, size_t size, int32_t format) {
  if (format == FORMAT_PNG) {
    if (size < 24) return 0;
    const auto be32 = [&](size_t at) {
      return int64_t{data[at]} << 24 | int64_t{data[at + 1]} << 16 | int64_t{data[at + 2]} << 8 | data[at + 3];
    };
    const int64_t width = be32(16), height = be32(20);
    // Either side alone beyond the limit says enough (and keeps the product in range).
    if (width > kFuzzMaxPixels || height > kFuzzMaxPixels) return kFuzzMaxPixels + 1;
    return width * height;
  }
  int64_t largest = 0;
  for (size_t i = 0; i + 8 < size; ++i) {
    const uint8_t marker = data[i + 1];
    if (data[i] != 0xFF || marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 || marker == 0xCC) {
      continue;
    }
    const int64_t pixels = int64_t{data[i + 5] << 8 | data[i + 6]} * int64_t{data[i + 7] << 8 | data[i + 8]};
    if (pixels > largest) largest = pixels;
  }
  return largest;
}

void RoundTrip(const uint8_t* data, size_t size, int32_t format) {
  if (ClaimedPixels(data, size, format) > kFuzzMaxPixels) return;
  CImageStream in;
  if (!CImageStream::FromBytes(in, data, size)) return;
  CRasterImage image;
  image.props.keep_metadata = 1;
  if (!image.Decode(in, format)) return;
  if (int64_t{image.GetWidth()} * image.GetHeight() > kFuzzMaxPixels) return;
  for (const int32_t target : {FORMAT_JPG, FORMAT_PNG}) {
    CImageStream out;
    image.Encode(out, target);
    if (image.props.metadata) image.props.metadata->orientation = 1;
  }
  if (image.props.metadata) {
    image.props.metadata->StripPersonal();
    CImageStream out;
    image.Encode(out, FORMAT_JPG);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t route = data[0];
  ++data;
  --size;
  switch (route) {
    case 0: {
      std::vector<uint8_t> exif(data, data + size);
      uint16_t orientation = 0;
      std::string reason, note;
      ReadExifOrientation(exif, &orientation, &reason, &note);
      // The reader of a JPEG's head takes the same orientation by the same rule.
      if (ExifBlockOrientation(data, size) != orientation && reason.empty()) __builtin_trap();
      const uint32_t width = size > 2 ? (uint32_t{data[1]} << 16 | data[2]) : 1;
      UpdateExifForCopy(exif, orientation, width, width / 3 + 1, &reason);
      PhotoMetadata metadata;
      TakeExifBlock(metadata, data, size);
      ExifBlockForCopy(metadata, 70000, 2);
      // Taken apart into directories (as a TIFF writer needs them) and put together again.
      ExifDirectories directories;
      std::vector<std::string> notes;
      if (ParseExifBlock(std::vector<uint8_t>(data, data + size), &directories, &notes)) {
        const std::vector<uint8_t> again = SerializeExifDirectories(directories);
        ParseExifBlock(again, &directories, &notes);
        std::vector<double> numbers;
        for (const ExifEntry& entry : directories.exif) ExifEntryNumbers(entry, directories.big_endian, &numbers);
      }
      break;
    }
    case 1:
      RoundTrip(data, size, FORMAT_JPG);
      break;
    case 2:
      RoundTrip(data, size, FORMAT_PNG);
      break;
    default:
      break;
  }
  return 0;
}
