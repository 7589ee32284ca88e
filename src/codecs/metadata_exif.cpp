#include "codecs/metadata_exif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "codecs/byte_order.h"
#include "codecs/metadata_colour.h"
#include "image/photo_metadata.h"

namespace {

using namespace exif_tags;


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

// The orientation the Orientation entry of the directory at `ifd` gives. The entry
// counts only when it is exactly one SHORT of 1..8: a turn read from anything else (a
// LONG, a count of two or of millions whose value field is an offset) would turn a
// photo by chance. Such an entry gives 1, and `note` says why.
uint16_t OrientationOfDirectory(const ExifBlock& block, uint64_t ifd, uint32_t count, std::string* note) {
  const uint64_t entry = block.Find(ifd, count, kTagOrientation);
  if (entry == 0) return 1;
  const uint32_t type = block.Get16(entry + 2);
  const uint32_t values = block.Get32(entry + 4);
  std::string why;
  if (type != kTypeShort || values != 1) {
    static constexpr const char* kTypeNames[13] = {"",      "BYTE",  "ASCII",     "SHORT", "LONG",
                                                   "RATIONAL", "SBYTE", "UNDEFINED", "SSHORT", "SLONG",
                                                   "SRATIONAL", "FLOAT", "DOUBLE"};
    const std::string name = type >= 1 && type <= 12 ? kTypeNames[type] : "type " + std::to_string(type);
    why = "its entry holds " + std::to_string(values) + " " + name + (values == 1 ? " value" : " values") +
          ", not one SHORT";
  } else {
    const uint32_t value = block.Get16(entry + 8);
    if (value >= 1 && value <= 8) return static_cast<uint16_t>(value);
    why = "its value " + std::to_string(value) + " is not one of 1 to 8";
  }
  if (note) *note = "EXIF orientation ignored (the photo is taken as upright): " + why;
  return 1;
}

}  // namespace

bool ReadExifOrientation(const std::vector<uint8_t>& exif, uint16_t* orientation, std::string* reason,
                         std::string* note) {
  *orientation = 1;
  ExifBlock block(exif);
  ExifLayout layout;
  std::string why = "EXIF block is damaged (no TIFF header)";
  if (!block.Open() || !Locate(block, &layout, &why)) {
    if (reason) *reason = why;
    return false;
  }
  *orientation = OrientationOfDirectory(block, layout.ifd0, layout.ifd0_count, note);
  return true;
}

int ExifBlockOrientation(const uint8_t* exif, size_t size, std::string* note) {
  ExifBlock block(exif, size);
  if (!block.Open()) return 1;
  const uint64_t ifd0 = block.Get32(4);
  uint32_t count = 0;
  if (ifd0 < 8 || !block.Directory(ifd0, &count)) return 1;
  return OrientationOfDirectory(block, ifd0, count, note);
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
  // The Orientation entry becomes one SHORT whatever shape it had: an entry of another
  // shape was not taken as a turn, and left as it was some readers would take it as one.
  if (const uint64_t e = block.Find(ifd0, n0, kTagOrientation)) block.SetShort(e, orientation);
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
  std::string reason, note;
  if (!ReadExifOrientation(block, &orientation, &reason, &note)) {
    metadata.notes.push_back("EXIF block left out: " + reason);
    return;
  }
  if (!note.empty()) metadata.notes.push_back(note);
  metadata.exif = std::move(block);
  metadata.orientation = orientation;
}

// ---- XMP for copies ----

namespace {

constexpr char kTiffNamespace[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char kExifNamespace[] = "http://ns.adobe.com/exif/1.0/";

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::vector<std::pair<std::string, std::string>> XmpNamespaceBindings(const std::string& xmp) {
  std::vector<std::pair<std::string, std::string>> bindings;
  static constexpr char kXmlns[] = "xmlns";
  for (size_t at = xmp.find(kXmlns); at != std::string::npos; at = xmp.find(kXmlns, at + 1)) {
    if (at == 0 || !IsXmlSpace(xmp[at - 1])) continue;  // an attribute's name starts after white space
    size_t p = at + sizeof(kXmlns) - 1;
    std::string prefix;
    if (p < xmp.size() && xmp[p] == ':') {
      const size_t name_start = ++p;
      while (p < xmp.size() && !IsXmlSpace(xmp[p]) && xmp[p] != '=') ++p;
      prefix = xmp.substr(name_start, p - name_start);
      if (prefix.empty()) continue;
    }
    while (p < xmp.size() && IsXmlSpace(xmp[p])) ++p;
    if (p >= xmp.size() || xmp[p] != '=') continue;
    ++p;
    while (p < xmp.size() && IsXmlSpace(xmp[p])) ++p;
    if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
    const char quote = xmp[p];
    const size_t end = xmp.find(quote, p + 1);
    if (end == std::string::npos) break;
    std::pair<std::string, std::string> binding{prefix, xmp.substr(p + 1, end - p - 1)};
    if (std::find(bindings.begin(), bindings.end(), binding) == bindings.end()) bindings.push_back(std::move(binding));
  }
  return bindings;
}

namespace {

// The prefixes the packet binds to `uri` (xmlns:PREFIX="URI", either quote): usually
// just "tiff" or "exif", but a packet may name them as it likes.
std::vector<std::string> PrefixesOf(const std::string& xmp, const std::string& uri) {
  std::vector<std::string> prefixes;
  for (const auto& [prefix, bound] : XmpNamespaceBindings(xmp)) {
    if (!prefix.empty() && bound == uri) prefixes.push_back(prefix);
  }
  return prefixes;
}

// Finds every value of the property `name` (PREFIX:Local) in both forms XMP writes it:
// an attribute (name="6", either quote) and an element (<name>6</name>), and asks for
// it to become `value`.
void FindProperty(const std::string& xmp, const std::string& name, const std::string& value,
                  std::vector<XmpEdit>* edits) {
  for (size_t at = xmp.find(name); at != std::string::npos; at = xmp.find(name, at + name.size())) {
    const size_t after = at + name.size();
    if (at == 0 || after >= xmp.size()) continue;
    const char before = xmp[at - 1];
    const char next = xmp[after];
    // Only the whole name: not a longer one it begins, not a closing tag.
    if (!IsXmlSpace(next) && next != '=' && next != '>' && next != '/') continue;
    if (IsXmlSpace(before)) {
      size_t p = after;
      while (p < xmp.size() && IsXmlSpace(xmp[p])) ++p;
      if (p >= xmp.size() || xmp[p] != '=') continue;
      ++p;
      while (p < xmp.size() && IsXmlSpace(xmp[p])) ++p;
      if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
      const size_t end = xmp.find(xmp[p], p + 1);
      if (end == std::string::npos) continue;
      edits->push_back({p + 1, end, value});
    } else if (before == '<') {
      const size_t close = xmp.find('>', after);
      if (close == std::string::npos || xmp[close - 1] == '/') continue;  // no value, or <name/>
      const size_t end_tag = xmp.find('<', close + 1);
      if (end_tag == std::string::npos) continue;
      // The value without the white space around it, which stays as it was.
      size_t begin = close + 1, end = end_tag;
      while (begin < end && IsXmlSpace(xmp[begin])) ++begin;
      while (end > begin && IsXmlSpace(xmp[end - 1])) --end;
      if (begin == end) continue;  // a structure, not a value
      edits->push_back({begin, end, value});
    }
  }
}

// The white space that pads a packet before its closing <?xpacket end=...?>: where it
// begins and how long it is (0 when there is none).
std::pair<size_t, size_t> Padding(const std::string& xmp) {
  const size_t trailer = xmp.rfind("<?xpacket end=");
  if (trailer == std::string::npos) return {0, 0};
  size_t start = trailer;
  while (start > 0 && IsXmlSpace(xmp[start - 1])) --start;
  return {start, trailer - start};
}

}  // namespace

bool ApplyXmpEdits(std::vector<uint8_t>& xmp, std::vector<XmpEdit> edits) {
  const std::string packet(xmp.begin(), xmp.end());
  std::sort(edits.begin(), edits.end(), [](const XmpEdit& a, const XmpEdit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(packet.size() + 64);
  size_t from = 0;
  bool changed = false;
  for (const XmpEdit& e : edits) {
    if (e.begin < from || e.end < e.begin || e.end > packet.size()) continue;  // overlaps one taken already
    changed = changed || packet.compare(e.begin, e.end - e.begin, e.text) != 0;
    out.append(packet, from, e.begin - from);
    out += e.text;
    from = e.end;
  }
  if (!changed) return false;
  out.append(packet, from, std::string::npos);

  // Editors that rewrite a packet in place rely on its length staying put; its padding
  // takes up the difference where it can.
  const auto [pad_at, pad_length] = Padding(out);
  if (pad_length > 0 && out.size() > packet.size() && out.size() - packet.size() <= pad_length) {
    out.erase(pad_at, out.size() - packet.size());
  } else if (pad_length > 0 && out.size() < packet.size()) {
    out.insert(pad_at, packet.size() - out.size(), ' ');
  }
  xmp.assign(out.begin(), out.end());
  return true;
}

bool UpdateXmpForCopy(std::vector<uint8_t>& xmp, uint16_t orientation, uint32_t width, uint32_t height) {
  if (xmp.empty()) return false;
  const std::string packet(xmp.begin(), xmp.end());
  std::vector<XmpEdit> edits;
  const std::string w = std::to_string(width), h = std::to_string(height);
  for (const std::string& tiff : PrefixesOf(packet, kTiffNamespace)) {
    FindProperty(packet, tiff + ":Orientation", std::to_string(orientation), &edits);
    FindProperty(packet, tiff + ":ImageWidth", w, &edits);
    FindProperty(packet, tiff + ":ImageLength", h, &edits);
  }
  for (const std::string& exif : PrefixesOf(packet, kExifNamespace)) {
    FindProperty(packet, exif + ":PixelXDimension", w, &edits);
    FindProperty(packet, exif + ":PixelYDimension", h, &edits);
  }
  return ApplyXmpEdits(xmp, std::move(edits));
}

std::vector<uint8_t> ExifBlockForCopy(PhotoMetadata& metadata, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return {};
  // The XMP packet repeats the orientation and sizes, and must say the same as the
  // EXIF block beside it.
  UpdateXmpForCopy(metadata.xmp, metadata.orientation, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (metadata.exif.empty()) return {};
  std::vector<uint8_t> block = metadata.exif;
  std::string reason;
  if (!UpdateExifForCopy(block, metadata.orientation, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                         &reason)) {
    metadata.notes.push_back("EXIF block left out: " + reason);
    return {};
  }
  return block;
}

void NoteMetadataLeftOut(PhotoMetadata& metadata, const char* format) {
  std::vector<std::string> parts;
  if (!metadata.exif.empty()) {
    ExifBlock block(metadata.exif);
    ExifLayout layout;
    std::string reason;
    const bool gps = block.Open() && Locate(block, &layout, &reason) &&
                     block.Find(layout.ifd0, layout.ifd0_count, kTagGpsIfd) != 0;
    parts.push_back(gps ? "EXIF with its GPS position" : "EXIF");
  }
  if (!metadata.xmp.empty() || !metadata.extended_xmp.empty()) parts.push_back("XMP");
  if (!metadata.photoshop.empty()) parts.push_back("IPTC");
  if (!metadata.comments.empty()) parts.push_back("comments");
  if (!metadata.texts.empty()) parts.push_back("PNG text");
  // Viewers take a picture without a profile for sRGB: an sRGB profile is no loss.
  if (!metadata.icc.empty() && !IccProfileDescribesSrgb(metadata.icc.data(), metadata.icc.size())) {
    parts.push_back("colour profile");
  }
  if (parts.empty()) return;
  std::string list = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) list += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  metadata.notes.push_back(list + " left out: a " + format + " file cannot hold " + (parts.size() == 1 ? "it" : "them"));
}

// ---- EXIF as directories of entries ----

namespace {


// A directory with more entries than this is taken for damage: the EXIF directories
// of cameras hold a few dozen.
constexpr uint64_t kMaxEntries = 1024;
// The values of one EXIF block together: far above what cameras write (a JPEG
// segment holds 64 KB), low enough that a hostile file cannot make us read gigabytes.
constexpr uint64_t kMaxValueBytes = 4u << 20;

using byte_order::Get;

// A field of `bytes` bytes at `at` in the block being written.
void Put(std::vector<uint8_t>& out, uint64_t at, int bytes, uint64_t v, bool big) {
  byte_order::Put(out.data() + at, bytes, v, big);
}

std::string TagNote(const char* what, uint64_t offset) {
  char text[96];
  std::snprintf(text, sizeof text, "%s left out: it lies outside the file (offset %llu)", what,
                static_cast<unsigned long long>(offset));
  return text;
}

// Reads one directory's entries through `source`, those `keep` accepts. False when
// the directory itself cannot be read; damaged entries are passed over and counted.
class DirectoryReader {
 public:
  DirectoryReader(const ExifByteSource& source, bool big_endian, bool big_tiff)
      : source_(source), big_(big_endian), big_tiff_(big_tiff) {}

  bool Read(uint64_t offset, const std::function<bool(uint16_t)>& keep, std::vector<ExifEntry>* out,
            uint64_t* exif_link = nullptr, uint64_t* gps_link = nullptr) {
    const int count_bytes = big_tiff_ ? 8 : 2;
    const uint64_t entry_bytes = big_tiff_ ? 20 : 12;
    const int field_bytes = big_tiff_ ? 8 : 4;  // count and value/offset fields
    uint8_t head[8];
    if (offset < 8 || !source_(offset, static_cast<size_t>(count_bytes), head)) return false;
    const uint64_t count = Get(head, count_bytes, big_);
    if (count > kMaxEntries) return false;
    std::vector<uint8_t> entries(static_cast<size_t>(count * entry_bytes));
    if (count > 0 && !source_(offset + static_cast<uint64_t>(count_bytes), entries.size(), entries.data())) return false;

    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* e = entries.data() + i * entry_bytes;
      const uint16_t tag = static_cast<uint16_t>(Get(e, 2, big_));
      const uint16_t type = static_cast<uint16_t>(Get(e + 2, 2, big_));
      const uint64_t n = Get(e + 4, field_bytes, big_);
      const uint8_t* field = e + 4 + field_bytes;
      if (tag == kTagExifIfd || tag == kTagGpsIfd) {
        uint64_t* link = tag == kTagExifIfd ? exif_link : gps_link;
        if (link && n == 1 && (type == kTypeLong || type == kTypeIfd || (big_tiff_ && (type == 16 || type == 18)))) {
          *link = Get(field, type == kTypeLong || type == kTypeIfd ? 4 : 8, big_);
        }
        continue;
      }
      if (!keep(tag)) continue;
      const uint32_t size = ExifTypeSize(type);
      if (size == 0 || type == kTypeIfd || n == 0) {
        ++damaged_;
        continue;
      }
      if (n > kMaxValueBytes / size || used_ + n * size > kMaxValueBytes) {
        ++damaged_;
        continue;
      }
      ExifEntry entry;
      entry.tag = tag;
      entry.type = type;
      entry.count = static_cast<uint32_t>(n);
      entry.value.resize(static_cast<size_t>(n * size));
      if (entry.value.size() <= static_cast<size_t>(field_bytes)) {
        std::memcpy(entry.value.data(), field, entry.value.size());
      } else if (!source_(Get(field, field_bytes, big_), entry.value.size(), entry.value.data())) {
        ++damaged_;
        continue;
      }
      used_ += entry.value.size();
      out->push_back(std::move(entry));
    }
    return true;
  }

  uint64_t damaged() const { return damaged_; }

 private:
  const ExifByteSource& source_;
  bool big_;
  bool big_tiff_;
  uint64_t used_ = 0;
  uint64_t damaged_ = 0;
};

}  // namespace

uint32_t ExifTypeSize(uint16_t type) {
  static constexpr uint8_t kSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? kSizes[type] : 0;
}

bool IsPhotoIfd0Tag(uint16_t tag) {
  switch (tag) {
    case 0x010E:  // ImageDescription
    case 0x010F:  // Make
    case 0x0110:  // Model
    case 0x0131:  // Software
    case 0x0132:  // DateTime
    case 0x013B:  // Artist
    case 0x013C:  // HostComputer
    case 0x8298:  // Copyright
      return true;
    default:
      return false;
  }
}

bool ReadExifDirectories(const ExifByteSource& source, bool big_endian, bool big_tiff, uint64_t ifd0,
                         ExifDirectories* out, std::vector<std::string>* notes) {
  *out = ExifDirectories{};
  out->big_endian = big_endian;
  DirectoryReader reader(source, big_endian, big_tiff);
  uint64_t exif_link = 0, gps_link = 0;
  if (!reader.Read(ifd0, IsPhotoIfd0Tag, &out->ifd0, &exif_link, &gps_link)) {
    notes->push_back(TagNote("EXIF information", ifd0));
    return false;
  }
  bool maker_note = false;
  const auto exif_tag = [&maker_note](uint16_t tag) {
    // A maker note's private offsets point into the directories it came with, which
    // a move into other directories breaks; the interoperability directory is not
    // carried, so no link to it either.
    maker_note = maker_note || tag == kTagMakerNote;
    return tag != kTagMakerNote && tag != kTagInteroperabilityIfd;
  };
  // Each directory is read once, from IFD0's links, so a link back to IFD0 or to the
  // other directory cannot make a loop; it only points at the wrong entries.
  if (exif_link != 0) {
    if (exif_link == ifd0) {
      notes->push_back("EXIF directory left out: its link points back at the first directory");
    } else if (!reader.Read(exif_link, exif_tag, &out->exif)) {
      out->exif.clear();
      notes->push_back(TagNote("EXIF directory", exif_link));
    }
  }
  if (gps_link != 0) {
    if (gps_link == ifd0 || gps_link == exif_link) {
      notes->push_back("GPS directory left out: its link points at another directory");
    } else if (!reader.Read(gps_link, [](uint16_t) { return true; }, &out->gps)) {
      out->gps.clear();
      notes->push_back(TagNote("GPS directory", gps_link));
    }
  }
  if (maker_note) notes->push_back("EXIF maker note left out: its inner offsets do not survive the move");
  if (reader.damaged() > 0) {
    notes->push_back("damaged EXIF entries left out: " + std::to_string(reader.damaged()));
  }
  return true;
}

bool ParseExifBlock(const std::vector<uint8_t>& block, ExifDirectories* out, std::vector<std::string>* notes) {
  ExifBlock header(block);
  if (!header.Open()) {
    notes->push_back("EXIF block left out: EXIF block is damaged (no TIFF header)");
    return false;
  }
  const ExifByteSource source = [&block, &header](uint64_t offset, size_t size, uint8_t* to) {
    if (!header.Fits(offset, size)) return false;
    std::memcpy(to, block.data() + offset, size);
    return true;
  };
  return ReadExifDirectories(source, header.big_endian(), false, header.Get32(4), out, notes);
}

std::vector<uint8_t> SerializeExifDirectories(const ExifDirectories& directories) {
  const bool big = directories.big_endian;
  // Each directory sorted by tag, one entry per tag; IFD0 gains the links.
  const auto prepare = [](std::vector<ExifEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const ExifEntry& a, const ExifEntry& b) { return a.tag == b.tag; }),
                  entries.end());
    return entries;
  };
  const std::vector<ExifEntry> exif = prepare(directories.exif);
  const std::vector<ExifEntry> gps = prepare(directories.gps);
  std::vector<ExifEntry> ifd0 = directories.ifd0;
  std::erase_if(ifd0, [](const ExifEntry& e) { return e.tag == kTagExifIfd || e.tag == kTagGpsIfd; });
  const auto link = [](uint16_t tag) { return ExifEntry{tag, kTypeLong, 1, std::vector<uint8_t>(4, 0)}; };
  if (!exif.empty()) ifd0.push_back(link(kTagExifIfd));
  if (!gps.empty()) ifd0.push_back(link(kTagGpsIfd));
  ifd0 = prepare(std::move(ifd0));

  // Layout: header, then each directory followed by its values that do not fit in an
  // entry, each value starting on an even offset.
  const auto extent = [](const std::vector<ExifEntry>& entries) {
    uint64_t size = 2 + 12 * uint64_t{entries.size()} + 4;
    for (const ExifEntry& e : entries) {
      if (e.value.size() > 4) size += (e.value.size() + 1) & ~uint64_t{1};
    }
    return size;
  };
  const uint64_t ifd0_at = 8;
  const uint64_t exif_at = ifd0_at + extent(ifd0);
  const uint64_t gps_at = exif_at + (exif.empty() ? 0 : extent(exif));
  std::vector<uint8_t> out(static_cast<size_t>(gps_at + (gps.empty() ? 0 : extent(gps))), 0);
  out[0] = out[1] = big ? 'M' : 'I';
  Put(out, 2, 2, 42, big);
  Put(out, 4, 4, ifd0_at, big);

  const auto write = [&](const std::vector<ExifEntry>& entries, uint64_t at) {
    Put(out, at, 2, entries.size(), big);
    uint64_t data = at + 2 + 12 * uint64_t{entries.size()} + 4;
    for (size_t i = 0; i < entries.size(); ++i) {
      const ExifEntry& e = entries[i];
      const uint64_t entry = at + 2 + 12 * uint64_t{i};
      Put(out, entry, 2, e.tag, big);
      Put(out, entry + 2, 2, e.type, big);
      Put(out, entry + 4, 4, e.count, big);
      if (e.tag == kTagExifIfd && &entries == &ifd0) {
        Put(out, entry + 8, 4, exif_at, big);
      } else if (e.tag == kTagGpsIfd && &entries == &ifd0) {
        Put(out, entry + 8, 4, gps_at, big);
      } else if (e.value.size() <= 4) {
        std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<ptrdiff_t>(entry + 8));
      } else {
        Put(out, entry + 8, 4, data, big);
        std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<ptrdiff_t>(data));
        data += (e.value.size() + 1) & ~uint64_t{1};
      }
    }
    // The next-directory link stays 0: no IFD1.
  };
  write(ifd0, ifd0_at);
  if (!exif.empty()) write(exif, exif_at);
  if (!gps.empty()) write(gps, gps_at);
  return out;
}

bool ExifEntryNumbers(const ExifEntry& entry, bool big_endian, std::vector<double>* out) {
  out->clear();
  const uint32_t size = ExifTypeSize(entry.type);
  if (size == 0 || entry.type == kTypeAscii || entry.value.size() != uint64_t{size} * entry.count) return false;
  out->reserve(entry.count);
  for (uint32_t i = 0; i < entry.count; ++i) {
    const uint8_t* p = entry.value.data() + uint64_t{i} * size;
    switch (entry.type) {
      case 6:  // SBYTE
        out->push_back(static_cast<int8_t>(p[0]));
        break;
      case 8:  // SSHORT
        out->push_back(static_cast<int16_t>(Get(p, 2, big_endian)));
        break;
      case 9:  // SLONG
        out->push_back(static_cast<int32_t>(Get(p, 4, big_endian)));
        break;
      case 5:     // RATIONAL
      case 10: {  // SRATIONAL
        const uint64_t num = Get(p, 4, big_endian), den = Get(p + 4, 4, big_endian);
        const double n = entry.type == 5 ? static_cast<double>(num) : static_cast<int32_t>(num);
        const double d = entry.type == 5 ? static_cast<double>(den) : static_cast<int32_t>(den);
        out->push_back(d == 0 ? std::numeric_limits<double>::quiet_NaN() : n / d);
        break;
      }
      case 11: {  // FLOAT
        const uint32_t bits = static_cast<uint32_t>(Get(p, 4, big_endian));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        out->push_back(f);
        break;
      }
      case 12: {  // DOUBLE
        const uint64_t bits = Get(p, 8, big_endian);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        out->push_back(d);
        break;
      }
      default:  // BYTE, UNDEFINED, SHORT, LONG, IFD
        out->push_back(static_cast<double>(Get(p, static_cast<int>(size), big_endian)));
        break;
    }
  }
  return true;
}
