#include "job/jpeg_head.h"

#include <cstring>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/photo_file.h"
#include "image/photo_metadata.h"
#include "image/raster_image.h"

namespace {

// EXIF's TIFF structure says its byte order in its first two bytes.
uint32_t Read16(const uint8_t* p, bool big_endian) { return big_endian ? byte_order::Be16(p) : byte_order::Le16(p); }
uint32_t Read32(const uint8_t* p, bool big_endian) { return big_endian ? byte_order::Be32(p) : byte_order::Le32(p); }

bool IsFrameMarker(int marker) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

int ExifOrientation(const uint8_t* tiff, size_t size) {
  if (tiff == nullptr || size < 8) return 1;
  bool big_endian;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    big_endian = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    big_endian = true;
  } else {
    return 1;
  }
  if (Read16(tiff + 2, big_endian) != 42) return 1;
  const uint64_t ifd = Read32(tiff + 4, big_endian);
  if (ifd + 2 > size) return 1;
  const uint32_t count = Read16(tiff + ifd, big_endian);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = ifd + 2 + uint64_t{12} * i;
    if (entry + 12 > size) return 1;
    const uint8_t* e = tiff + entry;
    if (Read16(e, big_endian) != 0x0112) continue;
    // A SHORT held in the first two bytes of the value field.
    if (Read16(e + 2, big_endian) != 3 || Read32(e + 4, big_endian) < 1) return 1;
    const uint32_t value = Read16(e + 8, big_endian);
    return (value >= 1 && value <= 8) ? static_cast<int>(value) : 1;
  }
  return 1;
}

int OrientationToTurn(int32_t format, const CRasterImage& picture, const JpegHead& head) {
  if (format == FORMAT_JPG) return head.orientation;
  if (format == FORMAT_TIF && picture.props.metadata) return picture.props.metadata->orientation;
  return 1;
}

bool ReadJpegHead(FILE* file, JpegHead& head) {
  head = JpegHead{};
  if (file == nullptr) return false;
  if (std::fgetc(file) != 0xFF || std::fgetc(file) != 0xD8) return false;
  bool have_orientation = false;
  for (;;) {
    int c = std::fgetc(file);
    if (c != 0xFF) return true;  // not at a marker: the list is damaged, keep what we have
    do {
      c = std::fgetc(file);
    } while (c == 0xFF);
    if (c == EOF) return true;
    const int marker = c;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
    if (marker == 0xDA || marker == 0xD9) return true;                    // first scan or end
    const int hi = std::fgetc(file);
    const int lo = std::fgetc(file);
    if (hi == EOF || lo == EOF) return true;
    const long length = (hi << 8 | lo) - 2;
    if (length < 0) return true;
    if (marker == 0xE1 && !have_orientation && length >= 14) {
      std::vector<uint8_t> payload(static_cast<size_t>(length));
      if (std::fread(payload.data(), 1, payload.size(), file) != payload.size()) return true;
      if (std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
        head.orientation = ExifOrientation(payload.data() + 6, payload.size() - 6);
        have_orientation = true;
      }
      continue;
    }
    if (IsFrameMarker(marker) && head.width == 0 && length >= 5) {
      uint8_t frame[5];
      if (std::fread(frame, 1, 5, file) != 5) return true;
      head.height = byte_order::Be16(frame + 1);
      head.width = byte_order::Be16(frame + 3);
      if (std::fseek(file, length - 5, SEEK_CUR) != 0) return true;
      continue;
    }
    if (std::fseek(file, length, SEEK_CUR) != 0) return true;
  }
}

bool ReadJpegHead(const std::string& path, JpegHead& head) {
  head = JpegHead{};
  FILE* file = OpenPhotoFile(path.c_str());
  if (file == nullptr) return false;
  const bool ok = ReadJpegHead(file, head);
  std::fclose(file);
  return ok;
}
