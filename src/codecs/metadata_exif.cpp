#include "codecs/metadata_exif.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image/photo_metadata.h"

namespace {

constexpr uint16_t kTagImageWidth = 0x0100;
constexpr uint16_t kTagImageLength = 0x0101;
constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagThumbnailOffset = 0x0201;
constexpr uint16_t kTagThumbnailLength = 0x0202;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagPixelXDimension = 0xA002;
constexpr uint16_t kTagPixelYDimension = 0xA003;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// A bounds-checked window on one EXIF block in its own byte order.
class ExifBlock {
 public:
  // Read-only window.
  explicit ExifBlock(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}
  // Window that may patch values in place (the block's size does not change).
  explicit ExifBlock(std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()), writable_(bytes.data()) {}

  // Reads the TIFF header; false when it is not one.
  bool Open() {
    if (size_ < 8) return false;
    if (data_[0] == 'I' && data_[1] == 'I') {
      big_ = false;
    } else if (data_[0] == 'M' && data_[1] == 'M') {
      big_ = true;
    } else {
      return false;
    }
    return Get16(2) == 42;
  }

  bool Fits(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

  uint32_t Get16(uint64_t at) const {
    const uint8_t* p = data_ + at;
    return big_ ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
  }
  uint32_t Get32(uint64_t at) const {
    const uint8_t* p = data_ + at;
    return big_ ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }
  void Put16(uint64_t at, uint32_t v) {
    uint8_t* p = writable_ + at;
    p[big_ ? 0 : 1] = static_cast<uint8_t>(v >> 8);
    p[big_ ? 1 : 0] = static_cast<uint8_t>(v);
  }
  void Put32(uint64_t at, uint32_t v) {
    uint8_t* p = writable_ + at;
    for (int i = 0; i < 4; ++i) p[big_ ? i : 3 - i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

  // The directory at `offset`: its entry count, when the whole directory and its
  // next-directory link lie inside the block.
  bool Directory(uint64_t offset, uint32_t* count) const {
    if (!Fits(offset, 2)) return false;
    *count = Get16(offset);
    return Fits(offset + 2, uint64_t{12} * *count + 4);
  }

  // The entry of `tag` in the directory at `ifd` (count entries), or 0.
  uint64_t Find(uint64_t ifd, uint32_t count, uint16_t tag) const {
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t entry = ifd + 2 + uint64_t{12} * i;
      if (Get16(entry) == tag) return entry;
    }
    return 0;
  }

  // A single SHORT or LONG held in the entry's value field, or false.
  bool Number(uint64_t entry, uint32_t* value) const {
    const uint32_t type = Get16(entry + 2);
    if (Get32(entry + 4) != 1) return false;
    if (type == kTypeShort) {
      *value = Get16(entry + 8);
      return true;
    }
    if (type == kTypeLong) {
      *value = Get32(entry + 8);
      return true;
    }
    return false;
  }

  // Sets a single SHORT or LONG entry; a SHORT too small for the value becomes a LONG
  // (the value field holds four bytes either way).
  void SetNumber(uint64_t entry, uint32_t value) {
    uint32_t old;
    if (!Number(entry, &old)) return;
    if (Get16(entry + 2) == kTypeShort && value <= 0xFFFF) {
      Put16(entry + 8, value);
      Put16(entry + 10, 0);
    } else {
      Put16(entry + 2, kTypeLong);
      Put32(entry + 8, value);
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint8_t* writable_ = nullptr;
  bool big_ = false;
};

// Where the two directories we touch lie. False when the block is malformed.
struct ExifLayout {
  uint64_t ifd0 = 0;
  uint32_t ifd0_count = 0;
  uint64_t exif_ifd = 0;  // 0: none
  uint32_t exif_count = 0;
};

bool Locate(const ExifBlock& block, ExifLayout* layout, std::string* reason) {
  layout->ifd0 = block.Get32(4);
  if (layout->ifd0 < 8 || !block.Directory(layout->ifd0, &layout->ifd0_count)) {
    *reason = "EXIF block is damaged (first directory outside the block)";
    return false;
  }
  const uint64_t pointer = block.Find(layout->ifd0, layout->ifd0_count, kTagExifIfd);
  uint32_t offset = 0;
  if (pointer != 0 && block.Number(pointer, &offset)) {
    if (offset < 8 || !block.Directory(offset, &layout->exif_count)) {
      *reason = "EXIF block is damaged (EXIF directory outside the block)";
      return false;
    }
    layout->exif_ifd = offset;
  }
  return true;
}

}  // namespace

bool ReadExifOrientation(const std::vector<uint8_t>& exif, uint16_t* orientation, std::string* reason) {
  *orientation = 1;
  ExifBlock block(exif);
  ExifLayout layout;
  std::string why = "EXIF block is damaged (no TIFF header)";
  if (!block.Open() || !Locate(block, &layout, &why)) {
    if (reason) *reason = why;
    return false;
  }
  const uint64_t entry = block.Find(layout.ifd0, layout.ifd0_count, kTagOrientation);
  uint32_t value = 0;
  if (entry != 0 && block.Number(entry, &value) && value >= 1 && value <= 8) *orientation = static_cast<uint16_t>(value);
  return true;
}

bool UpdateExifForCopy(std::vector<uint8_t>& exif, uint16_t orientation, uint32_t width, uint32_t height,
                       std::string* reason) {
  std::string why;
  ExifBlock block(exif);
  ExifLayout layout;
  if (!block.Open()) {
    why = "EXIF block is damaged (no TIFF header)";
  } else {
    Locate(block, &layout, &why);
  }
  if (!why.empty()) {
    if (reason) *reason = why;
    return false;
  }

  // IFD0: orientation and, where a camera wrote them, the picture's size.
  const uint64_t ifd0 = layout.ifd0;
  const uint32_t n0 = layout.ifd0_count;
  if (const uint64_t e = block.Find(ifd0, n0, kTagOrientation)) block.SetNumber(e, orientation);
  if (const uint64_t e = block.Find(ifd0, n0, kTagImageWidth)) block.SetNumber(e, width);
  if (const uint64_t e = block.Find(ifd0, n0, kTagImageLength)) block.SetNumber(e, height);
  if (layout.exif_ifd != 0) {
    if (const uint64_t e = block.Find(layout.exif_ifd, layout.exif_count, kTagPixelXDimension)) block.SetNumber(e, width);
    if (const uint64_t e = block.Find(layout.exif_ifd, layout.exif_count, kTagPixelYDimension)) block.SetNumber(e, height);
  }

  // IFD1 holds the preview of the old picture: cut the link to it, then drop its
  // thumbnail bytes where they end the block (the usual place), else clear them.
  const uint64_t link = ifd0 + 2 + uint64_t{12} * n0;
  const uint64_t ifd1 = block.Get32(link);
  block.Put32(link, 0);
  uint32_t n1 = 0;
  if (ifd1 >= 8 && block.Directory(ifd1, &n1)) {
    uint32_t offset = 0, length = 0;
    const uint64_t eo = block.Find(ifd1, n1, kTagThumbnailOffset);
    const uint64_t el = block.Find(ifd1, n1, kTagThumbnailLength);
    if (eo && el && block.Number(eo, &offset) && block.Number(el, &length) && offset >= 8 &&
        block.Fits(offset, length)) {
      const uint64_t end = uint64_t{offset} + length;
      if (std::all_of(exif.begin() + static_cast<ptrdiff_t>(end), exif.end(), [](uint8_t c) { return c == 0; })) {
        // Nothing lies after the preview but padding.
        exif.resize(offset);
      } else {
        std::memset(exif.data() + offset, 0, length);
      }
    }
  }
  return true;
}

void TakeExifBlock(PhotoMetadata& metadata, const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  uint16_t orientation = 1;
  std::string reason;
  if (!ReadExifOrientation(block, &orientation, &reason)) {
    metadata.notes.push_back("EXIF block left out: " + reason);
    return;
  }
  metadata.exif = std::move(block);
  metadata.orientation = orientation;
}

std::vector<uint8_t> ExifBlockForCopy(PhotoMetadata& metadata, int32_t width, int32_t height) {
  if (metadata.exif.empty() || width <= 0 || height <= 0) return {};
  std::vector<uint8_t> block = metadata.exif;
  std::string reason;
  if (!UpdateExifForCopy(block, metadata.orientation, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                         &reason)) {
    metadata.notes.push_back("EXIF block left out: " + reason);
    return {};
  }
  return block;
}
