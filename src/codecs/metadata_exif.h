// Reading and updating an EXIF block (a TIFF header and its directories, as JPEG APP1
// and PNG eXIf hold it) for the copies Velmarin writes. Plain functions; any thread.
//
// The block is patched in place rather than parsed into a tree and written anew: every
// byte we do not mean to change stays where it was, so maker notes (whose private
// offsets a re-layout breaks) and tags no library knows survive as the camera wrote
// them. Every offset and count read from the block is checked against its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/byte_order.h"

// ---- EXIF blocks patched in place ----

// The tags and field types of the EXIF directories Velmarin reads or edits.
namespace exif_tags {
inline constexpr uint16_t kTagImageWidth = 0x0100;
inline constexpr uint16_t kTagImageLength = 0x0101;
inline constexpr uint16_t kTagOrientation = 0x0112;
inline constexpr uint16_t kTagThumbnailOffset = 0x0201;
inline constexpr uint16_t kTagThumbnailLength = 0x0202;
inline constexpr uint16_t kTagExifIfd = 0x8769;
inline constexpr uint16_t kTagGpsIfd = 0x8825;
inline constexpr uint16_t kTagMakerNote = 0x927C;
inline constexpr uint16_t kTagPixelXDimension = 0xA002;
inline constexpr uint16_t kTagPixelYDimension = 0xA003;
inline constexpr uint16_t kTagInteroperabilityIfd = 0xA005;
inline constexpr uint16_t kTypeAscii = 2;
inline constexpr uint16_t kTypeShort = 3;
inline constexpr uint16_t kTypeLong = 4;
inline constexpr uint16_t kTypeIfd = 13;
}  // namespace exif_tags

// A bounds-checked window on one EXIF block (a TIFF header and its directories) in its
// own byte order, for the functions that read or patch blocks in place. It borrows the
// bytes; the caller checks every offset with Fits or Directory before reading there.
class ExifBlock {
 public:
  // Read-only windows.
  explicit ExifBlock(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}
  ExifBlock(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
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
  bool big_endian() const { return big_; }

  size_t size() const { return size_; }
  // The writable bytes at `at` (a writable window only).
  uint8_t* At(uint64_t at) { return writable_ + at; }

  uint8_t Get8(uint64_t at) const { return data_[at]; }
  uint32_t Get16(uint64_t at) const { return static_cast<uint32_t>(byte_order::Get(data_ + at, 2, big_)); }
  uint32_t Get32(uint64_t at) const { return static_cast<uint32_t>(byte_order::Get(data_ + at, 4, big_)); }
  void Put16(uint64_t at, uint32_t v) { byte_order::Put(writable_ + at, 2, v, big_); }
  void Put32(uint64_t at, uint32_t v) { byte_order::Put(writable_ + at, 4, v, big_); }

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
    if (type == exif_tags::kTypeShort) {
      *value = Get16(entry + 8);
      return true;
    }
    if (type == exif_tags::kTypeLong) {
      *value = Get32(entry + 8);
      return true;
    }
    return false;
  }

  // Makes the entry one SHORT holding `value`, whatever type and count it had.
  void SetShort(uint64_t entry, uint16_t value) {
    Put16(entry + 2, exif_tags::kTypeShort);
    Put32(entry + 4, 1);
    Put16(entry + 8, value);
    Put16(entry + 10, 0);
  }

  // Sets a single SHORT or LONG entry; a SHORT too small for the value becomes a LONG
  // (the value field holds four bytes either way).
  void SetNumber(uint64_t entry, uint32_t value) {
    uint32_t old;
    if (!Number(entry, &old)) return;
    if (Get16(entry + 2) == exif_tags::kTypeShort && value <= 0xFFFF) {
      Put16(entry + 8, value);
      Put16(entry + 10, 0);
    } else {
      Put16(entry + 2, exif_tags::kTypeLong);
      Put32(entry + 8, value);
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint8_t* writable_ = nullptr;
  bool big_ = false;
};

// The Orientation (1..8) of IFD0, or 1 when absent. Only an entry that is exactly one
// SHORT of 1..8 counts: any other type, count or value gives 1, with `note` (when
// asked) saying what was ignored. False when the block is malformed (no TIFF header,
// IFD0 or the EXIF directory out of bounds), with the reason when asked.
bool ReadExifOrientation(const std::vector<uint8_t>& exif, uint16_t* orientation, std::string* reason = nullptr,
                         std::string* note = nullptr);

// The same rule for readers that need nothing else of the block (a JPEG's head read
// before decoding): the Orientation of IFD0 of `size` bytes at `exif` (a TIFF header
// and its directories), 1 when there is no TIFF header, IFD0 does not fit, or it has
// no Orientation entry, and 1 with `note` set when the entry is of another shape.
int ExifBlockOrientation(const uint8_t* exif, size_t size, std::string* note = nullptr);

// Makes the block describe a copy of width x height pixels whose Orientation is
// `orientation`: the Orientation tag (made one SHORT), the pixel dimensions of IFD0 and of the EXIF
// directory are set, and the preview of IFD1 is removed (the link to IFD1 is cut and
// its thumbnail bytes dropped from the end of the block or cleared), so no old picture
// is left in the copy. False, with the reason and the block unchanged, when the block
// is malformed; the caller then leaves it out.
bool UpdateExifForCopy(std::vector<uint8_t>& exif, uint16_t orientation, uint32_t width, uint32_t height,
                       std::string* reason);

struct PhotoMetadata;

// For decoders: keeps an EXIF block found in a file in the record and reads its
// orientation. A malformed block is left out with a note.
void TakeExifBlock(PhotoMetadata& metadata, const uint8_t* data, size_t size);

// For encoders: the record's EXIF block made to describe a width x height copy with
// the record's orientation, or empty when there is none. A block that cannot be
// updated is left out with a note in the record. The record's XMP packet is brought
// to say the same (UpdateXmpForCopy), so an encoder calls this before it writes XMP.
std::vector<uint8_t> ExifBlockForCopy(PhotoMetadata& metadata, int32_t width, int32_t height);

// For encoders of formats that hold none of a photo's description (BMP, TGA): one
// note in the record naming what the copy written as `format` leaves out (EXIF, with
// its GPS position where it has one, XMP, IPTC, comments, PNG text, and a colour
// profile other than sRGB's), or none when the record holds none of it (or --strip
// took it out).
void NoteMetadataLeftOut(PhotoMetadata& metadata, const char* format);

// Makes an XMP packet describe a copy of width x height pixels whose Orientation is
// `orientation`: tiff:Orientation, and where the packet has them tiff:ImageWidth,
// tiff:ImageLength, exif:PixelXDimension and exif:PixelYDimension (each under the
// prefix the packet binds to its namespace, as an attribute or an element) get the
// copy's values. Every other byte stays; a value of another length is made up for by
// the padding before the packet's end, when it has enough. True when it changed.
bool UpdateXmpForCopy(std::vector<uint8_t>& xmp, uint16_t orientation, uint32_t width, uint32_t height);

// ---- XMP edited as text ----
//
// A packet is changed by replacing byte ranges of its text, never by parsing it into a
// tree and writing it anew, so every byte nobody meant to change stays.

// Every namespace the packet declares, as (prefix, URI): xmlns:PREFIX="URI" (either
// quote), and ("", URI) for a default namespace xmlns="URI". A prefix bound in several
// scopes appears once per URI.
std::vector<std::pair<std::string, std::string>> XmpNamespaceBindings(const std::string& xmp);

// One change: bytes [begin, end) of the packet become `text` (empty: removed).
struct XmpEdit {
  size_t begin;
  size_t end;
  std::string text;
};

// Makes the edits (in any order; one that overlaps an earlier one, or lies outside the
// packet, is passed over). A change of length is made up for by the padding before
// the packet's closing <?xpacket end=...?>, when it has enough. True when it changed.
bool ApplyXmpEdits(std::vector<uint8_t>& xmp, std::vector<XmpEdit> edits);

// ---- EXIF as directories of entries ----
//
// TIFF files keep what JPEG and PNG hold as one EXIF block in directories of their own:
// the photo's tags in the page's directory, and an EXIF and a GPS directory it points
// to. These take such directories apart (from a TIFF file or from an EXIF block) and
// put an EXIF block together from them.

// One directory entry. `value` holds its count values as the file stored them, in the
// byte order of the directories they came from.
struct ExifEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> value;
};

struct ExifDirectories {
  bool big_endian = false;
  std::vector<ExifEntry> ifd0;  // only the photo's own tags (IsPhotoIfd0Tag)
  std::vector<ExifEntry> exif;  // without the maker note and the interoperability link
  std::vector<ExifEntry> gps;
  bool Empty() const { return ifd0.empty() && exif.empty() && gps.empty(); }
};

// The tags of a TIFF page's first directory that tell about the photo rather than about
// its pixels (description, camera, software, date, artist, copyright): the ones an EXIF
// block carries over between a TIFF page and a JPEG or PNG file.
bool IsPhotoIfd0Tag(uint16_t tag);

// Bytes per value of a TIFF field type; 0 for types an EXIF block cannot hold (the
// BigTIFF 8-byte integers and unknown numbers).
uint32_t ExifTypeSize(uint16_t type);

// Copies `size` bytes from `offset` of a file or block to `out`; false when they are
// not all there.
using ExifByteSource = std::function<bool(uint64_t offset, size_t size, uint8_t* out)>;

// Reads the directory at `ifd0` (a classic TIFF's or, with big_tiff, a BigTIFF's) and
// the EXIF and GPS directories it points to. Entries that are damaged (a value outside
// the source, an unknown type) are passed over; a sub-directory that cannot be read is
// left out; each with a note. False, with a note, when IFD0 itself cannot be read.
bool ReadExifDirectories(const ExifByteSource& source, bool big_endian, bool big_tiff, uint64_t ifd0,
                         ExifDirectories* out, std::vector<std::string>* notes);

// The directories of an EXIF block; false, with a note, when it has no TIFF header or
// no readable IFD0.
bool ParseExifBlock(const std::vector<uint8_t>& block, ExifDirectories* out, std::vector<std::string>* notes);

// An EXIF block holding the directories (IFD0 linking to the EXIF and GPS directories
// when they have entries), in their byte order.
std::vector<uint8_t> SerializeExifDirectories(const ExifDirectories& directories);

// The entry's values as numbers (rationals as their quotient, NaN for a zero
// denominator: a camera's "no value"); false for ASCII and types that are not numbers.
bool ExifEntryNumbers(const ExifEntry& entry, bool big_endian, std::vector<double>* out);
