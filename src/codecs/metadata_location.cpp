#include "codecs/metadata_location.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

#include "codecs/byte_order.h"
#include "codecs/metadata_exif.h"

namespace {

bool AllZero(const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t c) { return c == 0; }); }

// ---- EXIF ----
//
// The GPS directory is taken out by removing the entry that links to it, and the
// directory and its values are then cleared. The entry is removed by moving the
// entries after it (and the directory's next-directory link) 12 bytes up inside the
// directory itself and lowering its count: nothing outside the directory moves, so
// every other offset in the block (values, the EXIF directory, IFD1, a maker note's own
// offsets) stays valid, which a re-layout of the block could not promise. The 12 bytes
// freed at the directory's end are cleared.
//
// Not only IFD0 is looked at: every directory reachable from it (the IFD chain, the
// EXIF, interoperability and sub-image directories) loses a GPS link, and XMP, IPTC
// or Photoshop records stored in one, as a lenient reader would follow any of them.
// A link to a directory that does not lie wholly inside the block is cut: a reader
// following it would find a part of one, and in that part a location could lie.

using namespace exif_tags;

constexpr uint16_t kTagSubIfds = 0x014A;
constexpr uint16_t kTagXmp = 0x02BC;
constexpr uint16_t kTagIptc = 0x83BB;
constexpr uint16_t kTagPhotoshop = 0x8649;
// Cameras write three to five directories; more than this is taken for a loop or a
// hostile block, which is then not trusted.
constexpr size_t kMaxDirectories = 64;
// A sub-image list longer than this is not a photo's.
constexpr uint32_t kMaxSubIfds = 64;

struct ByteRange {
  uint64_t begin;
  uint64_t end;
};

// The directory at `offset`, when it and its next-directory link lie wholly inside the
// block after the TIFF header.
bool WholeDirectory(const ExifBlock& block, uint64_t offset, uint32_t* count) {
  return offset >= 8 && block.Directory(offset, count);
}

uint64_t DirectoryBytes(uint32_t count) { return 2 + uint64_t{12} * count + 4; }

// Where the entry's values lie when they do not fit in its value field; false when
// they are inline, of an unknown type, or outside the block.
bool OutOfLineValues(const ExifBlock& block, uint64_t entry, ByteRange* range) {
  const uint64_t size = uint64_t{ExifTypeSize(static_cast<uint16_t>(block.Get16(entry + 2)))} * block.Get32(entry + 4);
  if (size <= 4) return false;
  const uint64_t offset = block.Get32(entry + 8);
  if (!block.Fits(offset, size)) return false;
  *range = {offset, offset + size};
  return true;
}

// One pass over every directory reachable from IFD0. In the editing pass the entries
// that tell or hide a location are removed and the cut links set to 0; in the checking
// pass that follows, finding any of them again fails the block, and the bytes of every
// directory and value that stays are gathered, so the clearing of the GPS directory
// never touches them (in a hostile block the two may share bytes).
class DirectoryWalk {
 public:
  DirectoryWalk(ExifBlock& block, bool edit) : block_(block), edit_(edit) {}

  bool Run(std::string* reason) {
    const uint64_t ifd0 = block_.Get32(4);
    uint32_t count = 0;
    if (!WholeDirectory(block_, ifd0, &count)) {
      *reason = "its first directory lies outside the block";
      return false;
    }
    std::vector<uint64_t> queue{ifd0};
    std::vector<uint64_t> visited;
    while (!queue.empty()) {
      const uint64_t directory = queue.back();
      queue.pop_back();
      if (std::find(visited.begin(), visited.end(), directory) != visited.end()) continue;  // a loop, or shared
      visited.push_back(directory);
      if (visited.size() > kMaxDirectories) {
        *reason = "it links more than " + std::to_string(kMaxDirectories) + " directories";
        return false;
      }
      if (!WholeDirectory(block_, directory, &count)) {
        // Only an edit of an overlapping directory can have moved it out of the block.
        *reason = "its directories overlap";
        return false;
      }
      Visit(directory, count, &queue);
    }
    if (!edit_ && found_) {
      *reason = "its directories overlap";
      return false;
    }
    return true;
  }

  bool changed() const { return changed_; }
  const std::vector<ByteRange>& to_clear() const { return clear_; }
  const std::vector<ByteRange>& kept() const { return kept_; }

 private:
  // The directories an entry of a link tag points to, or false when the entry cannot
  // be a link that a reader could follow to a whole directory.
  bool LinkTargets(uint64_t entry, std::vector<uint64_t>* targets) const {
    const uint32_t type = block_.Get16(entry + 2);
    const uint32_t count = block_.Get32(entry + 4);
    if ((type != kTypeLong && type != kTypeIfd) || count == 0 || count > kMaxSubIfds) return false;
    const uint64_t array = count == 1 ? entry + 8 : block_.Get32(entry + 8);
    if (!block_.Fits(array, uint64_t{4} * count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t target = block_.Get32(array + uint64_t{4} * i);
      uint32_t ignored = 0;
      if (target == 0) continue;  // no directory
      if (!WholeDirectory(block_, target, &ignored)) return false;
      targets->push_back(target);
    }
    return true;
  }

  // The GPS directory an entry links to, with its out-of-line values, to be cleared.
  void NoteGpsDirectory(uint64_t entry) {
    const uint32_t type = block_.Get16(entry + 2);
    if (block_.Get32(entry + 4) != 1) return;
    uint64_t target = 0;
    if (type == kTypeLong || type == kTypeIfd) {
      target = block_.Get32(entry + 8);
    } else if (type == kTypeShort) {
      target = block_.Get16(entry + 8);
    }
    uint32_t count = 0;
    if (!WholeDirectory(block_, target, &count)) return;
    clear_.push_back({target, target + DirectoryBytes(count)});
    for (uint32_t i = 0; i < count; ++i) {
      ByteRange values;
      if (OutOfLineValues(block_, target + 2 + uint64_t{12} * i, &values)) clear_.push_back(values);
    }
  }

  void Visit(uint64_t directory, uint32_t count, std::vector<uint64_t>* queue) {
    std::vector<uint32_t> keep;  // indices of the entries that stay
    std::vector<uint64_t> children;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t entry = directory + 2 + uint64_t{12} * i;
      const uint32_t tag = block_.Get16(entry);
      bool remove = false;
      if (tag == kTagGpsIfd) {
        remove = true;
        if (edit_) NoteGpsDirectory(entry);
      } else if (tag == kTagXmp || tag == kTagIptc || tag == kTagPhotoshop) {
        // Records of other kinds stored in the block: taken out with their bytes
        // rather than edited, as a change of their length would move the values after.
        remove = true;
        ByteRange values;
        if (edit_ && OutOfLineValues(block_, entry, &values)) clear_.push_back(values);
      } else if (tag == kTagExifIfd || tag == kTagInteroperabilityIfd || tag == kTagSubIfds) {
        std::vector<uint64_t> targets;
        remove = !LinkTargets(entry, &targets);
        if (!remove) children.insert(children.end(), targets.begin(), targets.end());
      }
      if (remove) {
        found_ = true;
      } else {
        keep.push_back(i);
        ByteRange values;
        if (!edit_ && OutOfLineValues(block_, entry, &values)) kept_.push_back(values);
      }
    }
    uint32_t now = count;
    if (edit_ && keep.size() < count) {
      // Move the kept entries and the link up over the removed ones (see above).
      const uint64_t first = directory + 2;
      for (uint32_t k = 0; k < keep.size(); ++k) {
        if (keep[k] != k) std::memmove(block_.At(first + uint64_t{12} * k), block_.At(first + uint64_t{12} * keep[k]), 12);
      }
      now = static_cast<uint32_t>(keep.size());
      std::memmove(block_.At(first + uint64_t{12} * now), block_.At(first + uint64_t{12} * count), 4);
      std::memset(block_.At(first + uint64_t{12} * now + 4), 0, size_t{12} * (count - now));
      block_.Put16(directory, now);
      changed_ = true;
    }
    kept_.push_back({directory, directory + DirectoryBytes(now)});
    const uint64_t link_at = directory + 2 + uint64_t{12} * now;
    const uint64_t next = block_.Get32(link_at);
    uint32_t next_count = 0;
    if (next != 0 && !WholeDirectory(block_, next, &next_count)) {
      found_ = true;
      if (edit_) {
        block_.Put32(link_at, 0);
        changed_ = true;
      }
    } else if (next != 0) {
      queue->push_back(next);
    }
    queue->insert(queue->end(), children.begin(), children.end());
  }

  ExifBlock& block_;
  bool edit_;
  bool found_ = false;
  bool changed_ = false;
  std::vector<ByteRange> clear_;
  std::vector<ByteRange> kept_;
};

// Clears the bytes of `clear` that no range of `kept` covers.
void ClearOutside(std::vector<uint8_t>& bytes, std::vector<ByteRange> clear, std::vector<ByteRange> kept) {
  std::sort(kept.begin(), kept.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  for (const ByteRange& range : clear) {
    uint64_t at = range.begin;
    for (const ByteRange& k : kept) {
      if (at >= range.end) break;
      if (k.end <= at) continue;
      if (k.begin >= range.end) break;
      if (k.begin > at) std::memset(bytes.data() + at, 0, static_cast<size_t>(k.begin - at));
      at = std::max(at, k.end);
    }
    if (at < range.end) std::memset(bytes.data() + at, 0, static_cast<size_t>(range.end - at));
  }
}

// ---- XMP ----

constexpr char kExifNamespace[] = "http://ns.adobe.com/exif/1.0/";
constexpr char kPhotoshopNamespace[] = "http://ns.adobe.com/photoshop/1.0/";
constexpr char kIptcCoreNamespace[] = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
constexpr char kIptcExtNamespace[] = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
constexpr char kDroneNamespace[] = "http://www.dji.com/drone-dji/1.0/";

// The prefixes writers use for the namespaces above, taken as bound to them even in a
// packet that forgets to declare them (lenient readers do the same).
constexpr std::array<std::pair<const char*, const char*>, 5> kUsualPrefixes = {{
    {"exif", kExifNamespace},
    {"photoshop", kPhotoshopNamespace},
    {"Iptc4xmpCore", kIptcCoreNamespace},
    {"Iptc4xmpExt", kIptcExtNamespace},
    {"drone-dji", kDroneNamespace},
}};

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsLocationProperty(const std::string& uri, const std::string& local) {
  if (uri == kExifNamespace) return StartsWith(local, "GPS");
  if (uri == kPhotoshopNamespace) return local == "City" || local == "State" || local == "Country";
  if (uri == kIptcCoreNamespace) return local == "Location" || local == "CountryCode";
  if (uri == kIptcExtNamespace) return local == "LocationCreated" || local == "LocationShown";
  if (uri == kDroneNamespace) return StartsWith(local, "Gps");
  return false;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a packet's markup far enough to find the location properties in it, as
// elements (<exif:GPSLatitude>..</exif:GPSLatitude>, <exif:GPSLatitude/>) and as
// attributes (exif:GPSLatitude="..."), and the byte ranges that remove each of them
// with the white space before it. A tag or a comment that does not end, or an element
// whose end tag is not its own, fails the reading where a location could lie.
class XmpLocationScan {
 public:
  explicit XmpLocationScan(const std::string& xmp) : x_(xmp), bindings_(XmpNamespaceBindings(xmp)) {
    for (const auto& [prefix, uri] : kUsualPrefixes) bindings_.emplace_back(prefix, uri);
  }

  bool Run() {
    size_t pos = 0;
    while ((pos = x_.find('<', pos)) != std::string::npos) {
      size_t end = 0;
      std::string name;
      bool self_closing = false, closing = false;
      std::vector<XmpEdit> attributes;
      if (!ReadMarkup(pos, &end, &name, &self_closing, &closing, &attributes)) return false;
      if (!name.empty() && !closing && IsLocation(name, true)) {
        if (!self_closing && !ElementEnd(end, name, &end)) return false;
        removals_.push_back({SpaceBefore(pos), end, ""});
      } else {
        removals_.insert(removals_.end(), attributes.begin(), attributes.end());
      }
      pos = end;
    }
    return true;
  }

  const std::vector<XmpEdit>& removals() const { return removals_; }
  const std::string& reason() const { return reason_; }

 private:
  bool Fail(const char* why) {
    reason_ = why;
    return false;
  }

  // Start of the white space run that ends at `at`.
  size_t SpaceBefore(size_t at) const {
    while (at > 0 && IsXmlSpace(x_[at - 1])) --at;
    return at;
  }

  bool IsLocation(const std::string& qname, bool element) const {
    const size_t colon = qname.find(':');
    // An attribute without a prefix is in no namespace; an element without one is in
    // the default namespace.
    if (colon == std::string::npos && !element) return false;
    const std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
    const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
    for (const auto& [bound, uri] : bindings_) {
      if (bound == prefix && IsLocationProperty(uri, local)) return true;
    }
    return false;
  }

  // The markup starting at `lt` ('<'): `end` just past it. For a start or end tag its
  // name, and for a start tag the removals of its location attributes; comments,
  // processing instructions, CDATA and declarations give an empty name.
  bool ReadMarkup(size_t lt, size_t* end, std::string* name, bool* self_closing, bool* closing,
                  std::vector<XmpEdit>* attributes) {
    name->clear();
    *self_closing = *closing = false;
    const auto skip_to = [&](const char* terminator, const char* why) {
      const size_t at = x_.find(terminator, lt + 2);
      if (at == std::string::npos) return Fail(why);
      *end = at + std::strlen(terminator);
      return true;
    };
    if (x_.compare(lt, 4, "<!--") == 0) return skip_to("-->", "a comment does not end");
    if (x_.compare(lt, 9, "<![CDATA[") == 0) return skip_to("]]>", "a CDATA section does not end");
    if (x_.compare(lt, 2, "<?") == 0) return skip_to("?>", "a processing instruction does not end");
    if (x_.compare(lt, 2, "<!") == 0) return skip_to(">", "a declaration does not end");
    size_t p = lt + 1;
    if (p < x_.size() && x_[p] == '/') {
      *closing = true;
      ++p;
    }
    const size_t name_start = p;
    while (p < x_.size() && !IsXmlSpace(x_[p]) && x_[p] != '>' && x_[p] != '/') ++p;
    *name = x_.substr(name_start, p - name_start);
    if (name->empty()) return Fail("a tag has no name");
    while (true) {
      const size_t space = p;
      while (p < x_.size() && IsXmlSpace(x_[p])) ++p;
      if (p >= x_.size()) return Fail("a tag does not end");
      if (x_[p] == '>') {
        *end = p + 1;
        return true;
      }
      if (x_[p] == '/') {
        if (p + 1 >= x_.size() || x_[p + 1] != '>' || *closing) return Fail("a tag is malformed");
        *self_closing = true;
        *end = p + 2;
        return true;
      }
      if (*closing || p == space) return Fail("a tag is malformed");
      const size_t attribute = p;
      while (p < x_.size() && !IsXmlSpace(x_[p]) && x_[p] != '=' && x_[p] != '>' && x_[p] != '/') ++p;
      const std::string attribute_name = x_.substr(attribute, p - attribute);
      while (p < x_.size() && IsXmlSpace(x_[p])) ++p;
      if (p >= x_.size() || x_[p] != '=') return Fail("an attribute has no value");
      ++p;
      while (p < x_.size() && IsXmlSpace(x_[p])) ++p;
      if (p >= x_.size() || (x_[p] != '"' && x_[p] != '\'')) return Fail("an attribute's value is not quoted");
      const size_t close = x_.find(x_[p], p + 1);
      if (close == std::string::npos) return Fail("an attribute's value does not end");
      p = close + 1;
      if (IsLocation(attribute_name, false)) attributes->push_back({space, p, ""});
    }
  }

  // Just past the end tag that closes the element `name` whose start tag ends at `from`.
  bool ElementEnd(size_t from, const std::string& name, size_t* end) {
    int depth = 1;
    size_t pos = from;
    while ((pos = x_.find('<', pos)) != std::string::npos) {
      std::string inner;
      bool self_closing = false, closing = false;
      std::vector<XmpEdit> ignored;
      if (!ReadMarkup(pos, &pos, &inner, &self_closing, &closing, &ignored)) return false;
      if (inner.empty() || self_closing) continue;
      depth += closing ? -1 : 1;
      if (depth == 0) {
        if (inner != name) return Fail("an element's end tag is not its own");
        *end = pos;
        return true;
      }
    }
    return Fail("an element does not end");
  }

  const std::string& x_;
  std::vector<std::pair<std::string, std::string>> bindings_;
  std::vector<XmpEdit> removals_;
  std::string reason_;
};

// ---- IPTC and Photoshop image resources ----

constexpr uint16_t kResourceIptc = 0x0404;
constexpr uint16_t kResourceExif = 0x0422;
constexpr uint16_t kResourceExif3 = 0x0423;
constexpr uint16_t kResourceXmp = 0x0424;
constexpr uint16_t kResourceIptcDigest = 0x0425;

// One image resource: its signature ("8BIM" and the few others Photoshop's readers
// accept), number, name (the Pascal string with its padding, as stored) and data.
struct ImageResource {
  std::array<uint8_t, 4> signature;
  uint16_t id;
  std::vector<uint8_t> name;
  std::vector<uint8_t> data;
};

bool IsResourceSignature(const uint8_t* p) {
  for (const char* s : {"8BIM", "MeSa", "PHUT", "AgHg", "DCSR"}) {
    if (std::memcmp(p, s, 4) == 0) return true;
  }
  return false;
}

// The resources of `size` bytes; false when a resource runs past the end or junk
// other than zero padding follows them.
bool ParseResources(const uint8_t* p, size_t size, std::vector<ImageResource>* out) {
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < 12 || !IsResourceSignature(p + pos)) return AllZero(p + pos, size - pos);
    ImageResource r;
    std::memcpy(r.signature.data(), p + pos, 4);
    r.id = byte_order::Be16(p + pos + 4);
    const size_t name_bytes = (size_t{p[pos + 6]} + 2) & ~size_t{1};
    if (size - pos - 6 < name_bytes + 4) return false;
    r.name.assign(p + pos + 6, p + pos + 6 + name_bytes);
    const size_t data_at = pos + 6 + name_bytes + 4;
    const uint32_t length = byte_order::Be32(p + data_at - 4);
    if (length > size - data_at) return false;
    r.data.assign(p + data_at, p + data_at + length);
    out->push_back(std::move(r));
    pos = std::min(size, data_at + length + (length & 1));  // the last pad byte may be missing
  }
  return true;
}

void AppendResource(std::vector<uint8_t>& out, const ImageResource& r) {
  out.insert(out.end(), r.signature.begin(), r.signature.end());
  out.push_back(static_cast<uint8_t>(r.id >> 8));
  out.push_back(static_cast<uint8_t>(r.id));
  out.insert(out.end(), r.name.begin(), r.name.end());
  const size_t at = out.size();
  out.resize(at + 4);
  byte_order::Put(out.data() + at, 4, r.data.size(), true);
  out.insert(out.end(), r.data.begin(), r.data.end());
  if (r.data.size() & 1) out.push_back(0);
}

bool IsIimLocation(uint8_t record, uint8_t dataset) {
  if (record != 2) return false;
  switch (dataset) {
    case 26:   // Content Location Code
    case 27:   // Content Location Name
    case 90:   // City
    case 92:   // Sub-location
    case 95:   // Province/State
    case 100:  // Country/Primary Location Code
    case 101:  // Country/Primary Location Name
      return true;
    default:
      return false;
  }
}

// The IPTC IIM datasets of `in` without the location ones; false when they cannot be
// read to their end (zero padding after the last one is kept).
bool StripIim(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, bool* changed) {
  out->clear();
  *changed = false;
  size_t pos = 0;
  const size_t size = in.size();
  while (pos < size) {
    if (in[pos] != 0x1C) {
      if (!AllZero(in.data() + pos, size - pos)) return false;
      out->insert(out->end(), in.begin() + static_cast<ptrdiff_t>(pos), in.end());
      return true;
    }
    if (size - pos < 5) return false;
    uint64_t length = byte_order::Be16(&in[pos + 3]);
    size_t head = 5;
    if (length & 0x8000) {  // an extended dataset: the length's own length follows
      const size_t digits = length & 0x7FFF;
      if (digits == 0 || digits > 4 || size - pos - 5 < digits) return false;
      length = 0;
      for (size_t i = 0; i < digits; ++i) length = length << 8 | in[pos + 5 + i];
      head += digits;
    }
    if (length > size - pos - head) return false;
    const size_t next = pos + head + static_cast<size_t>(length);
    if (IsIimLocation(in[pos + 1], in[pos + 2])) {
      *changed = true;
    } else {
      out->insert(out->end(), in.begin() + static_cast<ptrdiff_t>(pos), in.begin() + static_cast<ptrdiff_t>(next));
    }
    pos = next;
  }
  return true;
}

// Takes the location out of one stream of image resources. False when the stream
// cannot be read; the notes name the resources left out whole.
bool StripResources(const uint8_t* p, size_t size, std::vector<uint8_t>* out, bool* changed,
                    std::vector<std::string>* notes) {
  std::vector<ImageResource> resources;
  if (!ParseResources(p, size, &resources)) return false;
  *changed = false;
  bool iptc_changed = false;
  std::vector<ImageResource> kept;
  for (ImageResource& r : resources) {
    bool keep = true, edited = false;
    std::string reason;
    if (r.id == kResourceIptc) {
      std::vector<uint8_t> stripped;
      if (StripIim(r.data, &stripped, &edited)) {
        r.data = std::move(stripped);
        iptc_changed = edited;
      } else {
        keep = false;
        notes->push_back("IPTC record left out: its datasets could not be read to check them for a location");
      }
    } else if (r.id == kResourceXmp) {
      if (!StripXmpLocation(r.data, &edited, &reason)) {
        keep = false;
        notes->push_back("XMP in the IPTC block left out: " + reason);
      }
    } else if (r.id == kResourceExif) {
      if (!StripExifLocation(r.data, &edited, &reason)) {
        keep = false;
        notes->push_back("EXIF in the IPTC block left out: " + reason);
      }
    } else if (r.id == kResourceExif3) {
      keep = false;  // a second EXIF record of no documented layout: it cannot be checked
      notes->push_back(
          "EXIF record 0x0423 in the IPTC block left out: its layout is unknown, so it cannot be checked for a "
          "location");
    }
    *changed = *changed || edited || !keep;
    if (keep) kept.push_back(std::move(r));
  }
  if (iptc_changed) {
    // The digest of the IPTC record no longer matches it; readers would take the record
    // for stale.
    std::erase_if(kept, [](const ImageResource& r) { return r.id == kResourceIptcDigest; });
  }
  if (!*changed) return true;
  out->clear();
  for (const ImageResource& r : kept) AppendResource(*out, r);
  return true;
}

bool HasPhotoshopSignature(const std::vector<uint8_t>& block) {
  return block.size() >= kPhotoshopSignatureSize &&
         std::memcmp(block.data(), kPhotoshopSignature, kPhotoshopSignatureSize) == 0;
}

// The largest block a JPEG APP13 segment holds (its payload, signature included).
constexpr size_t kMaxPhotoshopBlock = 65533;

void StripPhotoshopBlocks(PhotoMetadata& m) {
  if (m.photoshop.empty()) return;
  // Each block on its own, as written: an unchanged block keeps every byte.
  std::vector<std::vector<uint8_t>> blocks = m.photoshop;
  std::vector<std::string> notes;
  bool each_readable = true;
  for (std::vector<uint8_t>& block : blocks) {
    bool changed = false;
    std::vector<uint8_t> body;
    if (!HasPhotoshopSignature(block) ||
        !StripResources(block.data() + kPhotoshopSignatureSize, block.size() - kPhotoshopSignatureSize, &body,
                        &changed, &notes)) {
      each_readable = false;
      break;
    }
    if (changed) {
      block.assign(kPhotoshopSignature, kPhotoshopSignature + kPhotoshopSignatureSize);
      block.insert(block.end(), body.begin(), body.end());
    }
  }
  if (each_readable) {
    m.photoshop = std::move(blocks);
    m.notes.insert(m.notes.end(), notes.begin(), notes.end());
    return;
  }
  // Large records are split over several segments, a resource running on from one
  // into the next: read them as one stream and split the result again.
  notes.clear();
  std::vector<uint8_t> stream;
  bool signed_blocks = true;
  for (const std::vector<uint8_t>& block : m.photoshop) {
    signed_blocks = signed_blocks && HasPhotoshopSignature(block);
    if (signed_blocks) stream.insert(stream.end(), block.begin() + kPhotoshopSignatureSize, block.end());
  }
  bool changed = false;
  std::vector<uint8_t> body;
  if (!signed_blocks || !StripResources(stream.data(), stream.size(), &body, &changed, &notes)) {
    m.photoshop.clear();
    m.notes.push_back("IPTC block left out: its resources could not be read to check them for a location");
    return;
  }
  m.notes.insert(m.notes.end(), notes.begin(), notes.end());
  if (!changed) return;
  m.photoshop.clear();
  constexpr size_t kPart = kMaxPhotoshopBlock - kPhotoshopSignatureSize;
  for (size_t at = 0; at < body.size(); at += kPart) {
    std::vector<uint8_t>& block = m.photoshop.emplace_back(kPhotoshopSignature, kPhotoshopSignature + kPhotoshopSignatureSize);
    block.insert(block.end(), body.begin() + static_cast<ptrdiff_t>(at),
                 body.begin() + static_cast<ptrdiff_t>(std::min(body.size(), at + kPart)));
  }
}

// ---- extended XMP ----

// The extended packet its parts make (each: a 32-byte GUID, the whole's length and the
// part's offset as big-endian 32-bit numbers, then the part), or false when the parts
// do not make one whole.
bool AssembleExtendedXmp(const std::vector<std::vector<uint8_t>>& parts, std::string* out) {
  constexpr size_t kHead = 40;
  constexpr uint32_t kMaxWhole = 64u << 20;  // far above any camera's depth map
  if (parts.empty() || parts[0].size() < kHead) return false;
  const uint32_t whole = byte_order::Be32(parts[0].data() + 32);
  if (whole > kMaxWhole) return false;
  out->assign(whole, '\0');
  for (const std::vector<uint8_t>& part : parts) {
    if (part.size() < kHead || std::memcmp(part.data(), parts[0].data(), 32) != 0 ||
        byte_order::Be32(part.data() + 32) != whole) {
      return false;
    }
    const uint32_t offset = byte_order::Be32(part.data() + 36);
    if (offset > whole || part.size() - kHead > whole - offset) return false;
    std::memcpy(out->data() + offset, part.data() + kHead, part.size() - kHead);
  }
  return true;
}

bool IsRawProfileWithLocation(const std::string& keyword) {
  std::string lower = keyword;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* kind : {"exif", "app1", "iptc", "8bim", "xmp"}) {
    if (lower == std::string("raw profile type ") + kind) return true;
  }
  return false;
}

}  // namespace

bool StripExifLocation(std::vector<uint8_t>& exif, bool* changed, std::string* reason) {
  if (changed) *changed = false;
  std::vector<uint8_t> edited = exif;
  ExifBlock block(edited);
  std::string why;
  if (!block.Open()) {
    if (reason) *reason = "it has no TIFF header";
    return false;
  }
  DirectoryWalk edit(block, true);
  if (!edit.Run(&why)) {
    if (reason) *reason = why;
    return false;
  }
  if (!edit.changed()) return true;
  // Edits in a hostile block whose directories share bytes can undo each other: the
  // edited block is walked again, and must hold none of what was removed.
  DirectoryWalk check(block, false);
  if (!check.Run(&why)) {
    if (reason) *reason = why;
    return false;
  }
  std::vector<ByteRange> kept = check.kept();
  kept.push_back({0, 8});  // the TIFF header, which a hostile value may overlap
  ClearOutside(edited, edit.to_clear(), std::move(kept));
  exif = std::move(edited);
  if (changed) *changed = true;
  return true;
}

bool StripXmpLocation(std::vector<uint8_t>& xmp, bool* changed, std::string* reason) {
  if (changed) *changed = false;
  if (xmp.empty()) return true;
  const std::string packet(xmp.begin(), xmp.end());
  XmpLocationScan scan(packet);
  if (!scan.Run()) {
    if (reason) *reason = "its markup could not be read to check it for a location (" + scan.reason() + ")";
    return false;
  }
  if (scan.removals().empty()) return true;
  std::vector<uint8_t> edited = xmp;
  ApplyXmpEdits(edited, scan.removals());
  if (XmpNamesLocation(std::string(edited.begin(), edited.end()))) {
    if (reason) *reason = "its location properties could not be removed";
    return false;
  }
  xmp = std::move(edited);
  if (changed) *changed = true;
  return true;
}

bool XmpNamesLocation(const std::string& xmp) {
  XmpLocationScan scan(xmp);
  return !scan.Run() || !scan.removals().empty();
}

void StripLocation(PhotoMetadata& metadata) {
  std::string reason;
  if (!metadata.exif.empty() && !StripExifLocation(metadata.exif, nullptr, &reason)) {
    metadata.exif.clear();
    metadata.notes.push_back("EXIF block left out: it could not be checked for a GPS position (" + reason + ")");
  }
  if (!metadata.xmp.empty() && !StripXmpLocation(metadata.xmp, nullptr, &reason)) {
    metadata.xmp.clear();
    metadata.notes.push_back("XMP packet left out: " + reason);
  }
  if (!metadata.extended_xmp.empty()) {
    std::string whole;
    if (!AssembleExtendedXmp(metadata.extended_xmp, &whole)) {
      metadata.extended_xmp.clear();
      metadata.notes.push_back("extended XMP left out: its parts do not make one packet to check for a location");
    } else if (XmpNamesLocation(whole)) {
      metadata.extended_xmp.clear();
      metadata.notes.push_back("extended XMP left out: it names a location, and its parts cannot be edited");
    }
  }
  StripPhotoshopBlocks(metadata);
  std::erase_if(metadata.texts, [&metadata](const PhotoTextChunk& text) {
    if (!IsRawProfileWithLocation(text.keyword)) return false;
    metadata.notes.push_back("PNG text \"" + text.keyword +
                             "\" left out: a raw profile in it cannot be checked for a location");
    return true;
  });
}
