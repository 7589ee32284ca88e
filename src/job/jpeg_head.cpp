/*
 * Reads a JPEG's frame size and EXIF orientation from its marker list, without decoding any image
 * data. It walks the segments from the start-of-image marker to the first scan or the end marker.
 * Standalone markers are stepped over, and every other segment is skipped by its length field. The
 * path overload opens the file with OpenPhotoFile, delegates to the FILE overload, and closes the
 * file.
 */
#include "job/jpeg_head.h"

#include <cstring>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/metadata_exif.h"
#include "codecs/photo_file.h"

namespace {

bool IsFrameMarker(int marker) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

// Only a null file or a missing start marker give false. Any later damage or early end returns
// true with whatever was found so far.
bool ReadJpegHead(FILE* file, JpegHead& head) {
  head = JpegHead{};
  if (file == nullptr) return false;
  if (std::fgetc(file) != 0xFF || std::fgetc(file) != 0xD8) return false;
  bool have_orientation = false;
  for (;;) {
    int c = std::fgetc(file);
    if (c != 0xFF) return true;  // not at a marker: the list is damaged, keep what we have
    // Runs of 0xFF before a marker code are fill bytes and are passed over.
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
    // The stored length counts its own two bytes. For example, bytes 0x00 0x10 leave 16 - 2 = 14
    // bytes of payload.
    const long length = (hi << 8 | lo) - 2;
    if (length < 0) return true;
    // The first APP1 segment beginning "Exif\0\0" supplies the orientation. Its payload is read
    // whole, so no seek is needed after it. An APP1 without that prefix leaves have_orientation
    // false, so a later one is still tried.
    if (marker == 0xE1 && !have_orientation && length >= 14) {
      std::vector<uint8_t> payload(static_cast<size_t>(length));
      if (std::fread(payload.data(), 1, payload.size(), file) != payload.size()) return true;
      if (std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
        head.orientation = ExifBlockOrientation(payload.data() + 6, payload.size() - 6);
        have_orientation = true;
      }
      continue;
    }
    // Only the first frame header sets the size, because the width is still 0 then. Height is read
    // from bytes 1 and 2 and width from bytes 3 and 4, both big-endian. The rest of the segment is
    // then skipped.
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
  // The head is reset before the open, so a caller sees default values even when the open fails.
  FILE* file = OpenPhotoFile(path.c_str());
  if (file == nullptr) return false;
  const bool ok = ReadJpegHead(file, head);
  std::fclose(file);
  return ok;
}
