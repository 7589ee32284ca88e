// Taking the place out of a photo's record (StripLocation) for web copies: EXIF blocks
// built here with a GPS directory, with a preview after it and with hostile links; XMP
// packets with the location as attributes and as elements; IPTC in Photoshop blocks;
// and whole files checked by exiftool, which must find no place but the camera, date
// and orientation as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/metadata_exif.h"
#include "codecs/metadata_location.h"
#include "codecs/peer_decode.h"
#include "exif_test_support.h"
#include "image/raster_image.h"
#include "test_support.h"

namespace {

using testsupport::TempDir;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// ---- EXIF blocks ----

using exiftest::Ascii;
using exiftest::Numbers;

// A camera's directories: make, model, orientation 6 and date in IFD0 and the EXIF
// directory, and a GPS position of Cardiff.
ExifDirectories CameraWithGps(bool big) {
  // `Numbers` takes TIFF types: 3 is SHORT and 5 is RATIONAL, so {1, 250} is one rational, 1/250.
  // A rational list pairs numerators with denominators.
  ExifDirectories d;
  d.big_endian = big;
  d.ifd0 = {Ascii(0x010F, "Canon"), Ascii(0x0110, "Canon EOS 5D"), Numbers(0x0112, 3, {6}, big),
            Ascii(0x0132, "2024:05:01 10:00:00")};
  d.exif = {Ascii(0x9003, "2024:05:01 10:00:00"), Numbers(0x829A, 5, {1, 250}, big)};
  // The latitude is three rationals, 51/1, 28/1 and 5878/100, which is 51°28'58.78"; the longitude
  // reads the same way as 3°11'7.21". Tag 0x0000 holds four version bytes.
  d.gps = {Numbers(0x0000, 1, {2, 3, 0, 0}, big), Ascii(0x0001, "N"), Numbers(0x0002, 5, {51, 1, 28, 1, 5878, 100}, big),
           Ascii(0x0003, "W"), Numbers(0x0004, 5, {3, 1, 11, 1, 721, 100}, big)};
  return d;
}

// The byte order comes from the TIFF header's first byte: 'M' means big-endian, and anything else
// means little-endian. Call this only on a block that starts with its header.
uint32_t Get(const std::vector<uint8_t>& b, size_t at, int bytes) {
  const bool big = b[0] == 'M';
  return static_cast<uint32_t>(byte_order::Get(b.data() + at, bytes, big));
}
// Writes v in the block's own byte order. The caller must make sure at + bytes lies inside b.
void Put(std::vector<uint8_t>& b, size_t at, int bytes, uint32_t v) {
  byte_order::Put(b.data() + at, bytes, v, b[0] == 'M');
}

// The offset of the value field of `tag`'s entry in the directory at `ifd`, or 0.
size_t EntryOf(const std::vector<uint8_t>& b, size_t ifd, uint16_t tag) {
  // A directory is a 2-byte count followed by 12-byte entries of tag, type, count and
  // value-or-offset. This returns the start of the matching entry, and callers add 8 to reach its
  // value field. 0 can mean "absent" because the 8-byte header always occupies offset 0.
  const uint32_t count = Get(b, ifd, 2);
  for (uint32_t i = 0; i < count; ++i) {
    if (Get(b, ifd + 2 + 12 * i, 2) == tag) return ifd + 2 + 12 * i;
  }
  return 0;
}

// The 4-byte link to the next directory follows the last entry. With 5 entries at offset 8, it
// sits at 8 + 2 + 60 = 70.
size_t NextLinkOf(const std::vector<uint8_t>& b, size_t ifd) { return ifd + 2 + 12 * Get(b, ifd, 2); }

// Appends IFD1 with a `bytes`-long preview after it and links IFD0 to it.
void AppendPreview(std::vector<uint8_t>& b, size_t bytes) {
  // IFD1 is 30 bytes at the block's end: a count, two entries and a next link. The resize leaves
  // that link zero, so the chain ends there.
  const size_t ifd1 = b.size();
  b.resize(ifd1 + 2 + 2 * 12 + 4);
  Put(b, ifd1, 2, 2);
  // The preview starts right after IFD1, so its offset is the block size after the resize.
  const size_t preview = b.size();
  for (int i = 0; i < 2; ++i) {
    const size_t e = ifd1 + 2 + 12 * i;
    // 0x0201 and 0x0202 are the preview's offset and length. Each is type 4 (LONG) with count 1,
    // so the number sits in the entry itself.
    Put(b, e, 2, i == 0 ? 0x0201 : 0x0202);
    Put(b, e + 2, 2, 4);
    Put(b, e + 4, 4, 1);
    Put(b, e + 8, 4, static_cast<uint32_t>(i == 0 ? preview : bytes));
  }
  // The preview's content does not matter. Only its place and length are checked.
  b.insert(b.end(), bytes, 0xD8);
  // This takes IFD0 to be at offset 8, right after the header. It overwrites IFD0's zero link so
  // that IFD1 follows it.
  Put(b, NextLinkOf(b, 8), 4, static_cast<uint32_t>(ifd1));
}

// What a reader finds in the block: its directories, and no GPS one.
void ExpectCameraWithoutGps(const std::vector<uint8_t>& exif) {
  ExifDirectories d;
  std::vector<std::string> notes;
  // `notes` collects whatever the parser reports. Only its success and the directories matter
  // here.
  ASSERT_TRUE(ParseExifBlock(exif, &d, &notes));
  EXPECT_TRUE(d.gps.empty());
  ASSERT_EQ(d.ifd0.size(), 3u);  // Make, Model, DateTime (Orientation is not a photo tag)
  // ASCII values keep their terminating NUL, which `end() - 1` drops before comparing.
  EXPECT_EQ(std::string(d.ifd0[1].value.begin(), d.ifd0[1].value.end() - 1), "Canon EOS 5D");
  ASSERT_EQ(d.exif.size(), 2u);
  EXPECT_EQ(d.exif[1].tag, 0x9003);  // after ExposureTime, in tag order
  uint16_t orientation = 0;
  // The parsed IFD0 lists three entries, yet reading the raw block still finds orientation 6. The
  // orientation entry itself is still in the block.
  ASSERT_TRUE(ReadExifOrientation(exif, &orientation));
  EXPECT_EQ(orientation, 6);
  EXPECT_EQ(EntryOf(exif, Get(exif, 4, 4), 0x8825), 0u);
  // Nothing is left to take out.
  std::vector<uint8_t> again = exif;
  // `changed` starts true, so the check shows that a pass with nothing to remove sets it false.
  bool changed = true;
  ASSERT_TRUE(StripExifLocation(again, &changed, nullptr));
  EXPECT_FALSE(changed);
  // A second pass must leave the block identical, not merely equivalent.
  EXPECT_TRUE(again == exif);
}

TEST(ExifLocation, GpsDirectoryIsUnlinkedAndClearedAndEveryOtherByteStays) {
  for (const bool big : {false, true}) {
    for (const bool preview : {false, true}) {
      SCOPED_TRACE(testing::Message() << (big ? "MM" : "II") << (preview ? " with a preview" : ""));
      // SerializeExifDirectories returns a block with GPS. Each combination of byte order and
      // preview starts from a fresh block.
      std::vector<uint8_t> exif = SerializeExifDirectories(CameraWithGps(big));
      const size_t ifd0 = Get(exif, 4, 4);
      const size_t gps_link = EntryOf(exif, ifd0, 0x8825);
      ASSERT_NE(gps_link, 0u);
      // The GPS link is a LONG, so its value field at +8 is the GPS directory's offset.
      const size_t gps = Get(exif, gps_link + 8, 4);
      const size_t gps_end = exif.size();  // the GPS directory and its values end the block
      // The preview goes after the GPS values, so [gps, gps_end) still covers exactly the GPS
      // directory and its data.
      if (preview) AppendPreview(exif, 300);
      const std::vector<uint8_t> before = exif;

      bool changed = false;
      std::string reason;
      ASSERT_TRUE(StripExifLocation(exif, &changed, &reason)) << reason;
      EXPECT_TRUE(changed);
      // The size is unchanged because the location is cleared in place rather than cut out.
      ASSERT_EQ(exif.size(), before.size());
      ExpectCameraWithoutGps(exif);
      // The GPS directory and its values are cleared; outside it and IFD0's own entries
      // not a byte moved, so every offset into the block still holds.
      const size_t ifd0_end = NextLinkOf(before, ifd0) + 4;
      // Only IFD0's count, entries and next link may differ, since removing the GPS entry shifts
      // the entries after it. Every other byte is checked.
      for (size_t i = 0; i < exif.size(); ++i) {
        if (i >= gps && i < gps_end) {
          ASSERT_EQ(exif[i], 0) << i;
        } else if (i < ifd0 || i >= ifd0_end) {
          ASSERT_EQ(exif[i], before[i]) << i;
        }
      }
      // IFD0 has one entry fewer, the GPS link.
      EXPECT_EQ(Get(exif, ifd0, 2), Get(before, ifd0, 2) - 1);
      if (preview) {
        // IFD1 is still linked, after the moved entries, and the copy's update drops it.
        EXPECT_EQ(Get(exif, NextLinkOf(exif, ifd0), 4), Get(before, NextLinkOf(before, ifd0), 4));
        // The copy's update can only make the block smaller if IFD1 and its preview were still
        // reachable through the kept link.
        std::vector<uint8_t> copy = exif;
        std::string why;
        ASSERT_TRUE(UpdateExifForCopy(copy, 1, 100, 80, &why)) << why;
        EXPECT_LT(copy.size(), exif.size());
      }
    }
  }
}

// Maker notes are the camera maker's private records: they stay byte for byte, whatever
// the make.
TEST(ExifLocation, MakerNotesStay) {
  // The note text is searched for afterwards, so it must be a byte run that no other part of the
  // block contains.
  const std::string note = "Maker note: lens serial 12345, shutter count 6789";
  for (const char* make : {"Panasonic", "NIKON CORPORATION", "samsung", "LEICA CAMERA AG", "Canon", "Apple"}) {
    SCOPED_TRACE(make);
    ExifDirectories d = CameraWithGps(false);
    d.ifd0[0] = Ascii(0x010F, make);
    // 0x927C is stored as type 7 (UNDEFINED), with the note's byte count and no terminator.
    d.exif.push_back(ExifEntry{0x927C, 7, static_cast<uint32_t>(note.size()), Bytes(note)});
    std::vector<uint8_t> exif = SerializeExifDirectories(d);
    bool changed = false;
    std::string reason;
    ASSERT_TRUE(StripExifLocation(exif, &changed, &reason)) << reason;
    EXPECT_TRUE(changed);  // the GPS directory went
    // Finding the note's exact bytes shows they were neither cleared nor rewritten.
    EXPECT_NE(std::search(exif.begin(), exif.end(), note.begin(), note.end()), exif.end());
    std::vector<uint8_t> again = exif;
    // `changed` is still true from the first call. The second call must reset it, so the maker
    // note is never taken for location data.
    ASSERT_TRUE(StripExifLocation(again, &changed, nullptr));
    EXPECT_FALSE(changed);
  }
}

TEST(ExifLocation, BlocksWithoutGpsAreLeftAlone) {
  ExifDirectories d = CameraWithGps(false);
  // Without GPS entries there is no 0x8825 link in IFD0, and nothing to remove.
  d.gps.clear();
  std::vector<uint8_t> exif = SerializeExifDirectories(d);
  const std::vector<uint8_t> before = exif;
  bool changed = true;
  ASSERT_TRUE(StripExifLocation(exif, &changed, nullptr));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(exif == before);
}

// Hostile and damaged blocks: each either loses every way to a GPS directory or is
// refused whole; none crashes or reads outside the block.
TEST(ExifLocation, HostileLinksAreCutOrTheBlockIsRefused) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    // When a block is refused, the test also expects it back unmodified.
    bool kept;  // false: refused, the caller leaves the block out
  };
  // These lambdas are static locals, so the capture-less `damage` lambdas can use them and still
  // convert to plain function pointers.
  static const auto gps_entry = [](std::vector<uint8_t>& b) { return EntryOf(b, Get(b, 4, 4), 0x8825); };
  static const auto exif_entry = [](std::vector<uint8_t>& b) { return EntryOf(b, Get(b, 4, 4), 0x8769); };
  // In the cases below, a bad header, IFD0 or chain length refuses the whole block. Bad GPS, EXIF
  // or IFD1 links are only cut.
  const Case cases[] = {
      {"no TIFF header", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, false},
      {"IFD0 past the end", [](std::vector<uint8_t>& b) { Put(b, 4, 4, static_cast<uint32_t>(b.size() + 10)); }, false},
      {"IFD0 count runs past the end", [](std::vector<uint8_t>& b) { Put(b, Get(b, 4, 4), 2, 0xFFFF); }, false},
      {"GPS link past the end", [](std::vector<uint8_t>& b) { Put(b, gps_entry(b) + 8, 4, 0xFFFFFF00u); }, true},
      {"GPS link back to IFD0", [](std::vector<uint8_t>& b) { Put(b, gps_entry(b) + 8, 4, Get(b, 4, 4)); }, true},
      {"GPS link to the EXIF directory",
       [](std::vector<uint8_t>& b) { Put(b, gps_entry(b) + 8, 4, Get(b, exif_entry(b) + 8, 4)); }, true},
      {"GPS link as a SHORT", [](std::vector<uint8_t>& b) { Put(b, gps_entry(b) + 2, 2, 3); }, true},
      {"GPS values past the end",
       [](std::vector<uint8_t>& b) {
         // The GPS directory's offset, read from IFD0's link entry.
         const size_t gps = Get(b, gps_entry(b) + 8, 4);
         // Latitude is three RATIONALs, 24 bytes, so its value field is an offset. It is pointed
         // near 4 GiB, far past the block.
         Put(b, EntryOf(b, gps, 0x0002) + 8, 4, 0xFFFFFFF0u);
       },
       true},
      {"GPS values over the TIFF header",
       [](std::vector<uint8_t>& b) {
         const size_t gps = Get(b, gps_entry(b) + 8, 4);
         // Offset 0 points the latitude's values at the TIFF header, which lies inside the block
         // but overlaps the header.
         Put(b, EntryOf(b, gps, 0x0002) + 8, 4, 0);
       },
       true},
      {"IFD0 links to itself as IFD1", [](std::vector<uint8_t>& b) { Put(b, NextLinkOf(b, Get(b, 4, 4)), 4, Get(b, 4, 4)); }, true},
      {"IFD1 half outside",
       [](std::vector<uint8_t>& b) {
         b.insert(b.end(), {40, 0});  // 40 entries announced, none there
         // The link points at the count, 2 bytes before the end. The 40 announced entries, 480
         // bytes, lie outside the block.
         Put(b, NextLinkOf(b, Get(b, 4, 4)), 4, static_cast<uint32_t>(b.size() - 2));
       },
       true},
      {"a second GPS link, in the EXIF directory",
       [](std::vector<uint8_t>& b) {
         const size_t exif = Get(b, exif_entry(b) + 8, 4);
         const size_t first = exif + 2;  // its first entry becomes a GPS link to the GPS directory
         Put(b, first, 2, 0x8825);
         // The new entry uses type 4 (LONG) with count 1, like IFD0's link. It points at the same
         // GPS directory, so two paths lead to it.
         Put(b, first + 2, 2, 4);
         Put(b, first + 4, 4, 1);
         // Both links must go; the test checks IFD0's link and the parsed result.
         Put(b, first + 8, 4, Get(b, gps_entry(b) + 8, 4));
       },
       true},
      {"EXIF directory past the end", [](std::vector<uint8_t>& b) { Put(b, exif_entry(b) + 8, 4, 0x7FFFFFFF); }, true},
      {"a chain of 100 directories",
       [](std::vector<uint8_t>& b) {
         // Each added directory is 6 bytes: a zero count and a next link. The previous link is
         // pointed at it, and the last one ends the chain with a zero link.
         size_t link = NextLinkOf(b, Get(b, 4, 4));
         for (int i = 0; i < 100; ++i) {
           const size_t ifd = b.size();
           b.resize(ifd + 6, 0);
           Put(b, link, 4, static_cast<uint32_t>(ifd));
           // The new directory's link field sits just after its zero count.
           link = ifd + 2;
         }
       },
       false},
  };
  // Every case runs in both byte orders, since Get and Put follow the damaged block's own header.
  for (const bool big : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (big ? "MM " : "II ") << c.name);
      std::vector<uint8_t> exif = SerializeExifDirectories(CameraWithGps(big));
      c.damage(exif);
      const std::vector<uint8_t> before = exif;
      bool changed = false;
      std::string reason;
      // `reason` is filled only when the block is refused.
      const bool kept = StripExifLocation(exif, &changed, &reason);
      EXPECT_EQ(kept, c.kept) << reason;
      if (!kept) {
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(exif == before);  // unchanged; the caller drops it
        continue;
      }
      EXPECT_TRUE(changed);
      // Only IFD0's link is checked here. The second pass and the parse below cover the other
      // paths.
      EXPECT_EQ(EntryOf(exif, Get(exif, 4, 4), 0x8825), 0u);
      std::vector<uint8_t> again = exif;
      bool changed_again = true;
      // A kept block must be stable: a second pass finds nothing more to remove.
      ASSERT_TRUE(StripExifLocation(again, &changed_again, nullptr));
      EXPECT_FALSE(changed_again);
      // The photo's own tags outlive the damage around them.
      ExifDirectories d;
      std::vector<std::string> notes;
      ASSERT_TRUE(ParseExifBlock(exif, &d, &notes));
      EXPECT_TRUE(d.gps.empty());
      // Make, Model and DateTime must still parse after the damage and the stripping.
      EXPECT_EQ(d.ifd0.size(), 3u);
    }
  }
}

// ---- XMP ----

constexpr char kHead[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
constexpr char kTail[] = "</rdf:RDF></x:xmpmeta>";
// These namespace declarations bind every prefix the test packets use, so the stripping code can
// match properties by namespace.
constexpr char kNamespaces[] =
    " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
    " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
    " xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\""
    " xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\"";

TEST(XmpLocation, PropertiesGoInBothFormsAndEveryOtherByteStays) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // An empty rdf:about is used, as in most packets.
  const std::string d = std::string("<rdf:Description rdf:about=\"\"") + kNamespaces;
  // "attributes" mixes single and double quotes and a newline between attributes. "elements"
  // removes whole subtrees and an empty element, but keeps dc:subject text that merely mentions a
  // GPS name. The third case matches by namespace URI, not prefix. The drone case drops a vendor
  // namespace's GpsLatitude.
  const Case cases[] = {
      {"attributes",
       d + " tiff:Make=\"Canon\" exif:GPSLatitude=\"51,28.98N\"\n   exif:GPSLongitude='3,11.12W' photoshop:City=\"Cardiff\""
           " photoshop:Credit=\"me\" exif:DateTimeOriginal=\"2024-05-01T10:00:00\" photoshop:State=\"Wales\"/>\n",
       d + " tiff:Make=\"Canon\" photoshop:Credit=\"me\" exif:DateTimeOriginal=\"2024-05-01T10:00:00\"/>\n"},
      {"elements",
       d + ">\n <tiff:Orientation>6</tiff:Orientation>\n <exif:GPSAltitude>166/1</exif:GPSAltitude>\n"
           " <photoshop:Country/>\n <Iptc4xmpCore:Location>Bay</Iptc4xmpCore:Location>\n"
           " <Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><Iptc4xmpExt:City>Cardiff"
           "</Iptc4xmpExt:City></rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>\n"
           " <Iptc4xmpCore:CountryCode>GB</Iptc4xmpCore:CountryCode>\n <dc:subject>exif:GPSLatitude</dc:subject>\n"
           "</rdf:Description>\n",
       d + ">\n <tiff:Orientation>6</tiff:Orientation>\n <dc:subject>exif:GPSLatitude</dc:subject>\n"
           "</rdf:Description>\n"},
      {"another prefix for the EXIF namespace, and a nested element of the same name",
       "<rdf:Description xmlns:e=\"http://ns.adobe.com/exif/1.0/\" e:GPSSpeed=\"0\">"
       "<e:GPSDestBearing><e:GPSDestBearing>1</e:GPSDestBearing></e:GPSDestBearing><e:FNumber>4</e:FNumber>"
       "</rdf:Description>\n",
       "<rdf:Description xmlns:e=\"http://ns.adobe.com/exif/1.0/\"><e:FNumber>4</e:FNumber></rdf:Description>\n"},
      {"a drone's position",
       "<rdf:Description xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\" drone-dji:GpsLatitude=\"51.4\""
       " drone-dji:FlightYawDegree=\"12\"/>\n",
       "<rdf:Description xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\" drone-dji:FlightYawDegree=\"12\"/>\n"},
      {"no location", d + " tiff:Make=\"Canon\"/>\n", d + " tiff:Make=\"Canon\"/>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is wrapped in kHead and kTail, so the comparison covers every byte of the packet.
    std::vector<uint8_t> xmp = Bytes(kHead + c.in + kTail);
    bool changed = false;
    std::string reason;
    ASSERT_TRUE(StripXmpLocation(xmp, &changed, &reason)) << reason;
    EXPECT_EQ(Text(xmp), kHead + c.out + kTail);
    // `changed` must be true exactly when the packet's text differs.
    EXPECT_EQ(changed, c.in != c.out);
    // After stripping, the location check must find nothing in any case.
    EXPECT_FALSE(XmpNamesLocation(Text(xmp)));
  }
}

TEST(XmpLocation, PaddedPacketKeepsItsLength) {
  const std::string body = std::string(kHead) + "<rdf:Description" + kNamespaces +
                           " exif:GPSLatitude=\"51,28.98N\" tiff:Make=\"Canon\"/>\n" + kTail;
  // The packet has 200 spaces of padding before its end marker. Removing the latitude attribute
  // must not change the total length, so the padding takes up the difference.
  const std::string packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" + body +
                             std::string(200, ' ') + "\n<?xpacket end=\"w\"?>";
  std::vector<uint8_t> xmp = Bytes(packet);
  // Both out-pointers may be null when the caller wants neither flag nor reason.
  ASSERT_TRUE(StripXmpLocation(xmp, nullptr, nullptr));
  EXPECT_EQ(xmp.size(), packet.size());
  EXPECT_EQ(Text(xmp).find("GPS"), std::string::npos);
  EXPECT_NE(Text(xmp).find("tiff:Make=\"Canon\"/>"), std::string::npos);
}

TEST(XmpLocation, PacketsThatBreakOffAreRefused) {
  for (const std::string& broken : {
           // The four packets are an unclosed element, an unclosed attribute value, a closing tag
           // that does not match, and a comment that never ends.
           std::string(kHead) + "<rdf:Description" + kNamespaces + "><exif:GPSLatitude>51",
           std::string(kHead) + "<rdf:Description" + kNamespaces + " exif:GPSLatitude=\"51",
           std::string(kHead) + "<exif:GPSLatitude>1</exif:GPSLongitude>" + kTail,
           std::string(kHead) + "<!-- a comment that never ends <exif:GPSLatitude>1</exif:GPSLatitude>",
       }) {
    SCOPED_TRACE(broken);
    std::vector<uint8_t> xmp = Bytes(broken);
    std::string reason;
    EXPECT_FALSE(StripXmpLocation(xmp, nullptr, &reason));
    EXPECT_FALSE(reason.empty());
    // A refused packet is returned untouched, while `reason` says why.
    EXPECT_EQ(Text(xmp), broken);
    // The location check still sees a place in each broken packet, so keeping it as is would leak
    // the location.
    EXPECT_TRUE(XmpNamesLocation(broken));
  }
}

// ---- IPTC in Photoshop blocks ----

void AddDataset(std::vector<uint8_t>& iim, uint8_t record, uint8_t dataset, const std::string& value) {
  // An IIM dataset is a 0x1C marker, record, dataset number and a 2-byte big-endian length, then
  // the value. "Title" becomes 1C 02 05 00 05 'Title'.
  iim.insert(iim.end(), {0x1C, record, dataset, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())});
  iim.insert(iim.end(), value.begin(), value.end());
}

void AddResource(std::vector<uint8_t>& block, uint16_t id, const std::vector<uint8_t>& data) {
  // A resource is '8BIM', a big-endian id, an empty name as two zero bytes, a 4-byte big-endian
  // size, then data padded to even length. 16 bytes of data give 28 bytes in all.
  block.insert(block.end(), {'8', 'B', 'I', 'M', static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0});
  for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<uint8_t>(data.size() >> shift));
  block.insert(block.end(), data.begin(), data.end());
  if (data.size() & 1) block.push_back(0);
}

std::vector<uint8_t> PhotoshopBlock() {
  // Every block starts with the signature that the stripping code expects.
  return std::vector<uint8_t>(kPhotoshopSignature, kPhotoshopSignature + kPhotoshopSignatureSize);
}

std::vector<uint8_t> IimWithPlaces(std::vector<uint8_t>* without) {
  // `kept` gets the same non-place datasets in the same order as `iim`, so it is exactly what
  // stripping should leave.
  std::vector<uint8_t> iim, kept;
  for (std::vector<uint8_t>* out : {&iim, &kept}) {
    AddDataset(*out, 1, 90, "\x1B%G");  // record 1: the character set, not a city
    AddDataset(*out, 2, 5, "Title");
  }
  AddDataset(iim, 2, 90, "Cardiff");
  AddDataset(iim, 2, 92, "Bay");
  AddDataset(iim, 2, 95, "Wales");
  AddDataset(iim, 2, 100, "GBR");
  AddDataset(iim, 2, 101, "United Kingdom");
  AddDataset(iim, 2, 26, "GBR");
  AddDataset(iim, 2, 27, "Britain");
  // Dataset 2:55, the date, comes after the place datasets in both, so it tests that later
  // datasets survive.
  for (std::vector<uint8_t>* out : {&iim, &kept}) AddDataset(*out, 2, 55, "20240501");
  *without = kept;
  return iim;
}

TEST(IptcLocation, PlaceDatasetsGoAndTheOtherResourcesStay) {
  std::vector<uint8_t> kept_iim;
  const std::vector<uint8_t> iim = IimWithPlaces(&kept_iim);
  const std::vector<uint8_t> resolution(16, 0x48);
  std::vector<uint8_t> block = PhotoshopBlock();
  AddResource(block, 0x03ED, resolution);
  AddResource(block, 0x0404, iim);
  // The digest covers the old IPTC record, and the expected block has none. It must go once the
  // record changes.
  AddResource(block, 0x0425, std::vector<uint8_t>(16, 0xAB));  // the IPTC digest
  std::vector<uint8_t> untouched = PhotoshopBlock();
  AddResource(untouched, 0x03ED, resolution);

  PhotoMetadata m;
  // The second block holds no IPTC resource and must come back byte for byte.
  m.photoshop = {block, untouched};
  StripLocation(m);
  EXPECT_TRUE(m.notes.empty());
  std::vector<uint8_t> expected = PhotoshopBlock();
  AddResource(expected, 0x03ED, resolution);
  AddResource(expected, 0x0404, kept_iim);
  ASSERT_EQ(m.photoshop.size(), 2u);
  EXPECT_TRUE(m.photoshop[0] == expected);
  EXPECT_TRUE(m.photoshop[1] == untouched);
}

TEST(IptcLocation, ResourceSplitOverTwoBlocksIsReadAsOne) {
  std::vector<uint8_t> kept_iim;
  const std::vector<uint8_t> iim = IimWithPlaces(&kept_iim);
  std::vector<uint8_t> stream;
  AddResource(stream, 0x0404, iim);
  std::vector<uint8_t> first = PhotoshopBlock(), second = PhotoshopBlock();
  // The first 30 bytes hold the 12-byte resource header and 18 bytes of data, so the split falls
  // inside a dataset.
  first.insert(first.end(), stream.begin(), stream.begin() + 30);
  second.insert(second.end(), stream.begin() + 30, stream.end());
  PhotoMetadata m;
  m.photoshop = {first, second};
  StripLocation(m);
  std::vector<uint8_t> expected = PhotoshopBlock();
  AddResource(expected, 0x0404, kept_iim);
  // The two blocks come back merged into one block with one whole resource.
  ASSERT_EQ(m.photoshop.size(), 1u);
  EXPECT_TRUE(m.photoshop[0] == expected);
}

TEST(IptcLocation, WhatCannotBeReadIsLeftOutWithANote) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    size_t blocks_left;
    const char* note;
  };
  std::vector<uint8_t> junk_iim;
  AddDataset(junk_iim, 2, 90, "Cardiff");
  // 0x1D is not the 0x1C marker, so parsing stops on these three bytes after a good dataset.
  junk_iim.insert(junk_iim.end(), {0x1D, 2, 5});
  std::vector<uint8_t> junk = PhotoshopBlock();
  AddResource(junk, 0x0404, junk_iim);
  // The resolution resource after the bad record keeps the block, so one block remains.
  AddResource(junk, 0x03ED, std::vector<uint8_t>(16, 1));
  std::vector<uint8_t> overlong_iim;
  AddDataset(overlong_iim, 2, 90, "Cardiff");
  // Byte 4 is the length's low byte: 7 becomes 200, with only 7 value bytes present.
  overlong_iim[4] = 200;  // the length runs past the record
  std::vector<uint8_t> overlong = PhotoshopBlock();
  AddResource(overlong, 0x0404, overlong_iim);
  std::vector<uint8_t> cut = PhotoshopBlock();
  // The 40 data bytes are even, so no padding is added. Cutting 10 bytes leaves the declared size
  // running past the end, and the whole block goes.
  AddResource(cut, 0x0404, std::vector<uint8_t>(40, 0x1C));
  cut.resize(cut.size() - 10);
  const Case cases[] = {
      {"junk between datasets", junk, 1, "IPTC record left out: its datasets could not be read"},
      {"a dataset longer than its record", overlong, 1, "IPTC record left out"},
      {"a resource cut short", cut, 0, "IPTC block left out: its resources could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoMetadata m;
    m.photoshop = {c.block};
    StripLocation(m);
    // Each case must leave exactly one note.
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_NE(m.notes[0].find(c.note), std::string::npos) << m.notes[0];
    ASSERT_EQ(m.photoshop.size(), c.blocks_left);
    for (const std::vector<uint8_t>& block : m.photoshop) {
      // `std::end("Cardiff") - 1` leaves out the literal's NUL, so only the city's letters are
      // searched for.
      EXPECT_EQ(std::search(block.begin(), block.end(), std::begin("Cardiff"), std::end("Cardiff") - 1), block.end());
    }
  }
}

// ---- the whole record ----

TEST(LocationRecord, UncheckableBlocksAreLeftOutWithNotesAndTheRestStays) {
  PhotoMetadata m;
  // In the little-endian header, the IFD0 offset reads 0x0000FFFF, 65535, far past this 8-byte
  // block.
  m.exif = {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};  // IFD0 far outside
  m.xmp = Bytes(std::string(kHead) + "<rdf:Description" + kNamespaces + "><exif:GPSLatitude>51");
  // Extended XMP: one part naming a city.
  const std::string extended = std::string(kHead) + "<rdf:Description" + kNamespaces + " photoshop:City=\"Cardiff\"/>" + kTail;
  // The part is laid out as 32 filler bytes, a 4-byte big-endian total length and a 4-byte offset
  // of 0, then the whole packet, which names a city.
  std::vector<uint8_t> part(32, 'A');
  for (int shift = 24; shift >= 0; shift -= 8) part.push_back(static_cast<uint8_t>(extended.size() >> shift));
  part.insert(part.end(), 4, 0);
  part.insert(part.end(), extended.begin(), extended.end());
  m.extended_xmp = {part};
  // Only the raw-profile text should go; the plain comment stays.
  m.texts = {{"Raw profile type exif", "\nexif\n 20\n4578...", false, false, "", ""}, {"Comment", "kept", false, false, "", ""}};
  m.comments = {"kept too"};
  m.icc = {1, 2, 3};
  StripLocation(m);
  EXPECT_TRUE(m.exif.empty());
  EXPECT_TRUE(m.xmp.empty());
  EXPECT_TRUE(m.extended_xmp.empty());
  ASSERT_EQ(m.texts.size(), 1u);
  EXPECT_EQ(m.texts[0].keyword, "Comment");
  EXPECT_EQ(m.comments.size(), 1u);
  EXPECT_EQ(m.icc.size(), 3u);
  // The notes come in the order exif, XMP, extended XMP, then PNG text.
  ASSERT_EQ(m.notes.size(), 4u);
  // `rfind(prefix, 0) == 0` tests for a prefix, so the reason may carry more detail after it.
  EXPECT_EQ(m.notes[0].rfind("EXIF block left out: it could not be checked for a GPS position", 0), 0u) << m.notes[0];
  EXPECT_EQ(m.notes[1].rfind("XMP packet left out: its markup could not be read", 0), 0u) << m.notes[1];
  EXPECT_EQ(m.notes[2], "extended XMP left out: it names a location, and its parts cannot be edited");
  EXPECT_EQ(m.notes[3], "PNG text \"Raw profile type exif\" left out: a raw profile in it cannot be checked for a location");
}

// ---- whole files, read by exiftool ----

std::string Exiftool(const std::string& args, const std::string& file) {
  std::string out;
  // Stderr is discarded so that exiftool's warnings never enter the output being compared. The
  // file name is shell-quoted.
  testsupport::RunCommand("exiftool " + args + " " + peer_decode::ShellQuote(file) + " 2>/dev/null", &out);
  return out;
}

// Every tag exiftool finds that tells a place, with its group.
constexpr char kPlaceTags[] =
    "-a -G1 -s -gps:all -xmp-exif:gps* -City -Sub-location -Province-State -Country-PrimaryLocationCode "
    "-Country-PrimaryLocationName -ContentLocationCode -ContentLocationName -XMP-photoshop:City -XMP-photoshop:State "
    "-XMP-photoshop:Country -XMP-iptcCore:Location -XMP-iptcCore:CountryCode -XMP-iptcExt:all";
// `-n` prints numbers rather than words, so the orientation compares as 6.
constexpr char kPhotoTags[] = "-s -n -Make -Model -DateTimeOriginal -Orientation";

void FillPicture(CRasterImage& image, int w, int h) {
  // The ASSERT returns from this void helper if allocation fails. The caller then goes on with an
  // empty image.
  ASSERT_NE(image.Allocate(w, h, 24, FORMAT_JPG), nullptr);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.RowPtr(y);
    // A gradient gives the encoder varied content.
    for (int x = 0; x < w * 3; ++x) row[x] = static_cast<uint8_t>(x * 5 + y * 3);
  }
}

TEST(LocationFiles, BuiltRecordWrittenAsAWebJpegTellsNoPlace) {
  if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  auto m = std::make_shared<PhotoMetadata>();
  m->exif = SerializeExifDirectories(CameraWithGps(false));
  // The orientation is set on the record as well as in the EXIF block.
  m->orientation = 6;
  m->xmp = Bytes(std::string(kHead) + "<rdf:Description rdf:about=\"\"" + kNamespaces +
                 " exif:GPSLatitude=\"51,28.98N\" photoshop:City=\"Cardiff\" tiff:Make=\"Canon\">\n"
                 " <Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><Iptc4xmpExt:City>Cardiff"
                 "</Iptc4xmpExt:City></rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>\n</rdf:Description>\n" +
                 kTail);
  std::vector<uint8_t> kept_iim;
  std::vector<uint8_t> block = PhotoshopBlock();
  AddResource(block, 0x0404, IimWithPlaces(&kept_iim));
  m->photoshop = {block};

  TempDir dir;
  const std::string with = dir.str("with.jpg"), without = dir.str("without.jpg");
  CRasterImage image;
  FillPicture(image, 64, 48);
  // The image shares `m`, so stripping `*m` later changes what the second save writes.
  image.props.metadata = m;
  ASSERT_TRUE(image.SaveFile(with.c_str(), FORMAT_JPG)) << image.props.error_text;
  // Each kind of place is found while it is there.
  const std::string places = Exiftool(kPlaceTags, with);
  for (const char* tag : {"[GPS]", "GPSLatitude", "[XMP-exif]", "[XMP-photoshop]", "City", "[IPTC]",
                          "Country-PrimaryLocationName", "Sub-location", "ContentLocationName", "LocationCreatedCity"}) {
    EXPECT_NE(places.find(tag), std::string::npos) << tag << " in\n" << places;
  }

  // No block here is broken, so stripping must leave no notes.
  StripLocation(*m);
  EXPECT_TRUE(m->notes.empty());
  // The second save is progressive and optimized, a different write from the first.
  image.props.jpeg_progressive = 1;
  image.props.jpeg_optimize = 1;
  ASSERT_TRUE(image.SaveFile(without.c_str(), FORMAT_JPG)) << image.props.error_text;
  EXPECT_EQ(Exiftool(kPlaceTags, without), "");
  // Camera, date and orientation must match the unstripped file exactly.
  EXPECT_EQ(Exiftool(kPhotoTags, without), Exiftool(kPhotoTags, with));
  // `-s3` prints bare values, one per line: the IPTC title and date datasets and the XMP make
  // survive.
  EXPECT_EQ(Exiftool("-s3 -IPTC:ObjectName -IPTC:DateCreated -XMP-tiff:Make", without), "Title\n2024:05:01\nCanon\n");
}

TEST(LocationFiles, CameraPhotosWithAPositionLoseOnlyThePlace) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  TempDir dir;
  for (const char* name : {"Apple_iPhone_6_plus.jpg", "Samsung_SM-G935L_Galaxy_S7_Edge.jpg", "Oppo_R7_Plus.jpg"}) {
    const std::string source = (photos / name).string();
    SCOPED_TRACE(source);
    // The source must carry a position, or an empty result below would prove nothing.
    ASSERT_NE(Exiftool("-s3 -GPSLatitude", source), "");
    CRasterImage image;
    // Without keep_metadata, loading would not fill props.metadata, which is asserted non-null
    // below.
    image.props.keep_metadata = 1;
    ASSERT_TRUE(image.LoadFile(source.c_str(), FORMAT_JPG)) << image.props.error_text;
    // Scaling to an eighth shows that the record survives a resize before it is stripped and
    // saved.
    ASSERT_TRUE(image.ScaleTo(image.GetWidth() / 8, image.GetHeight() / 8, 0));
    ASSERT_NE(image.props.metadata, nullptr);
    StripLocation(*image.props.metadata);
    EXPECT_TRUE(image.props.metadata->notes.empty());
    const std::string copy = dir.str(name);
    ASSERT_TRUE(image.SaveFile(copy.c_str(), FORMAT_JPG)) << image.props.error_text;
    EXPECT_EQ(Exiftool(kPlaceTags, copy), "");
    // Only the place may differ: camera, date and orientation match the original photo.
    EXPECT_EQ(Exiftool(kPhotoTags, copy), Exiftool(kPhotoTags, source));
  }
}

}  // namespace
