// What a photo says about itself (EXIF, XMP, IPTC, colour profile, PNG chunks) carried
// from the file read into the files written, checked with independent readers
// (exiftool, Pillow) where the result is a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/metadata_exif.h"
#include "codecs/peer_decode.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "test_support.h"

namespace {

using testsupport::RunCommand;
using testsupport::TempDir;

// ---- a small EXIF block built by hand, in either byte order ----

struct ExifWriter {
  // Picks the byte order of every field written: true puts the high byte first (an "MM" block),
  // false the low byte first (an "II" block).
  bool big;
  // The bytes written so far. Offsets such as kIfd0 and kThumb count from its first byte, so
  // fields must be appended in exactly the order SampleExif uses.
  std::vector<uint8_t> b;
  // Appends the low 16 bits of v as two bytes. Higher bits are dropped, so U16(70000) would store
  // 4464.
  void U16(uint32_t v) {
    if (big) {
      b.push_back(static_cast<uint8_t>(v >> 8));
      b.push_back(static_cast<uint8_t>(v));
    } else {
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  // Splits v into two halves written with U16, high half first for big order: 0x00010002 becomes
  // 00 01 00 02 big-endian and 02 00 01 00 little-endian.
  void U32(uint32_t v) {
    if (big) {
      U16(v >> 16);
      U16(v & 0xFFFF);
    } else {
      U16(v & 0xFFFF);
      U16(v >> 16);
    }
  }
  // One entry holding a single SHORT (type 3) or LONG (type 4).
  void Entry(uint16_t tag, uint16_t type, uint32_t value) {
    // Writes a 12-byte directory entry: tag, type, a count of 1, then the 4-byte value field.
    U16(tag);
    U16(type);
    U32(1);
    // A SHORT fills the first two bytes of the value field and two zero bytes pad it. That is
    // where a reader of either byte order expects a lone SHORT.
    if (type == 3) {
      U16(value);
      U16(0);
    } else {
      U32(value);
    }
  }
};

// IFD0 (Orientation, ImageWidth as SHORT, Exif pointer), the EXIF directory
// (PixelXDimension SHORT, PixelYDimension LONG), IFD1 with a 40-byte preview that ends
// the block.
constexpr size_t kIfd0 = 8, kExifIfd = 8 + 2 + 3 * 12 + 4, kIfd1 = kExifIfd + 2 + 2 * 12 + 4;
// Worked offsets: the EXIF directory starts at 8 + 2 + 36 + 4 = 50, IFD1 at 50 + 30 = 80 and the
// preview at 80 + 30 = 110. A sample block is therefore 150 bytes long.
constexpr size_t kThumb = kIfd1 + 2 + 2 * 12 + 4, kThumbBytes = 40;

// Each directory's count, entries and next-directory link must add up to the kIfd0, kExifIfd,
// kIfd1 and kThumb offsets, so adding an entry here means changing those constants too.
std::vector<uint8_t> SampleExif(bool big, uint16_t orientation) {
  ExifWriter w{big, {}};
  w.b.push_back(big ? 'M' : 'I');
  w.b.push_back(big ? 'M' : 'I');
  // 42 after the byte-order mark completes the TIFF header. The next four bytes give IFD0's
  // offset, 8, just after the header.
  w.U16(42);
  w.U32(kIfd0);
  w.U16(3);
  // IFD0 entries go in ascending tag order. ImageWidth starts as a SHORT, so a later width above
  // 65535 has to change its type.
  w.Entry(0x0100, 3, 4000);
  w.Entry(0x0112, 3, orientation);
  w.Entry(0x8769, 4, kExifIfd);
  // IFD0's next-directory link points at IFD1; the copy patch is expected to set it to 0.
  w.U32(kIfd1);
  w.U16(2);
  w.Entry(0xA002, 3, 4000);
  w.Entry(0xA003, 4, 3000);
  w.U32(0);
  w.U16(2);
  // IFD1 gives the preview's offset (110) and length (40); the block ends right after the preview.
  w.Entry(0x0201, 4, kThumb);
  w.Entry(0x0202, 4, kThumbBytes);
  w.U32(0);
  // The preview is filled with 0xD8 bytes, so a later all-zero check shows they were overwritten.
  w.b.insert(w.b.end(), kThumbBytes, 0xD8);
  return w.b;
}

// Reads an unsigned field `bytes` wide at offset `at` through byte_order::Get, in the given order.
// The offset plus the width must lie inside the vector.
uint32_t Field(const std::vector<uint8_t>& b, bool big, size_t at, int bytes) {
  return static_cast<uint32_t>(byte_order::Get(b.data() + at, bytes, big));
}

TEST(ExifPatch, UpdatesOrientationSizesAndDropsThePreviewInBothByteOrders) {
  // Each pass builds and patches its own block, so every offset checked with Field is read in the
  // order that block was written in.
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    std::vector<uint8_t> exif = SampleExif(big, 6);
    uint16_t orientation = 0;
    ASSERT_TRUE(ReadExifOrientation(exif, &orientation));
    EXPECT_EQ(orientation, 6);

    std::string reason;
    // A width beyond a SHORT turns that entry into a LONG.
    ASSERT_TRUE(UpdateExifForCopy(exif, 1, 70000, 750, &reason)) << reason;
    ASSERT_TRUE(ReadExifOrientation(exif, &orientation));
    EXPECT_EQ(orientation, 1);
    // Offsets from the layout: ImageWidth at 10, Orientation at 22, PixelXDimension at 52 and
    // PixelYDimension at 64. Adding 2 gives an entry's type field and adding 8 its value field.
    const size_t width0 = kIfd0 + 2, orient0 = kIfd0 + 2 + 12, pixel_x = kExifIfd + 2, pixel_y = kExifIfd + 2 + 12;
    EXPECT_EQ(Field(exif, big, width0 + 2, 2), 4u);  // ImageWidth now a LONG
    EXPECT_EQ(Field(exif, big, width0 + 8, 4), 70000u);
    EXPECT_EQ(Field(exif, big, orient0 + 8, 2), 1u);
    // PixelXDimension was a SHORT too and is widened to a LONG to hold 70000. PixelYDimension was
    // already a LONG, so only its value, 750, is checked.
    EXPECT_EQ(Field(exif, big, pixel_x + 2, 2), 4u);
    EXPECT_EQ(Field(exif, big, pixel_x + 8, 4), 70000u);
    EXPECT_EQ(Field(exif, big, pixel_y + 8, 4), 750u);
    // No link to IFD1 and no preview bytes left.
    EXPECT_EQ(Field(exif, big, kIfd0 + 2 + 3 * 12, 4), 0u);
    // The preview ended the block, so it is cut off and 150 bytes shrink to 110. In the next test,
    // data after the preview keeps the length.
    EXPECT_EQ(exif.size(), kThumb);
  }
}

TEST(ExifPatch, MalformedBlocksAreRefusedAndLeftUnchanged) {
  struct Case {
    const char* name;
    size_t at;      // byte to overwrite (with `value`, little-endian 32 bits), or SIZE_MAX: cut to `value` bytes
    uint32_t value;
  };
  // Offsets follow the sample layout. 4 is IFD0's offset field and kIfd0 its entry count, whose
  // four written bytes also zero the first entry's tag. kIfd0 + 2 + 24 + 8 = 42 is the Exif
  // pointer's value field. The two cuts leave 18 and 5 bytes.
  const Case cases[] = {
      {"no TIFF header", 0, 0x12345678},
      {"first directory beyond the end", 4, 0x7FFFFFF0},
      {"first directory inside the header", 4, 2},
      {"entry count beyond the end", kIfd0, 0xFFFF},
      {"EXIF directory beyond the end", kIfd0 + 2 + 2 * 12 + 8, 0xFFFFFF00},
      {"cut inside the first directory", SIZE_MAX, kIfd0 + 10},
      {"cut inside the header", SIZE_MAX, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> exif = SampleExif(false, 3);
    if (c.at == SIZE_MAX) {
      exif.resize(c.value);
    } else {
      std::memcpy(exif.data() + c.at, &c.value, 4);
    }
    // The copy taken before the call shows that a refused update leaves every byte as it was, not
    // half-patched.
    const std::vector<uint8_t> before = exif;
    std::string reason;
    EXPECT_FALSE(UpdateExifForCopy(exif, 1, 10, 10, &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(exif, before);
    uint16_t orientation = 0;
    // The sample stores 3 and the variable starts at 0, so getting 1 shows a failed read still
    // writes the default of 1 and not the stored value.
    EXPECT_FALSE(ReadExifOrientation(exif, &orientation));
    EXPECT_EQ(orientation, 1);
  }
}

TEST(ExifPatch, PreviewInTheMiddleIsClearedNotCut) {
  std::vector<uint8_t> exif = SampleExif(true, 1);
  exif.insert(exif.end(), {0x11, 0x22});  // data after the preview
  std::string reason;
  ASSERT_TRUE(UpdateExifForCopy(exif, 1, 8, 8, &reason));
  // The 2 extra bytes keep the preview from ending the block, so nothing is cut: 110 + 40 + 2 =
  // 152 bytes remain.
  ASSERT_EQ(exif.size(), kThumb + kThumbBytes + 2);
  // The preview's 0xD8 bytes are zeroed in place instead.
  EXPECT_TRUE(std::all_of(exif.begin() + kThumb, exif.begin() + kThumb + kThumbBytes, [](uint8_t c) { return c == 0; }));
  EXPECT_EQ(exif.back(), 0x22);
}

// A block whose IFD0 holds one Orientation entry of the given type and count, with
// `field` (in the block's order: a SHORT's value in its first two bytes) as its value
// field, and 64 bytes after the directory an offset-like count may point into.
std::vector<uint8_t> OrientationEntryBlock(bool big, uint16_t type, uint32_t count, uint32_t field, int field_bytes) {
  // Layout: an 8-byte header, entry count 1 at 8, the Orientation entry at 10 (type at 12, count
  // at 14, value field at 18), a zero next link at 22 and 64 filler bytes from 26 on, 90 bytes in
  // all.
  ExifWriter w{big, {}};
  w.b.push_back(big ? 'M' : 'I');
  w.b.push_back(big ? 'M' : 'I');
  w.U16(42);
  w.U32(8);
  w.U16(1);
  w.U16(0x0112);
  w.U16(type);
  w.U32(count);
  // field_bytes picks how `field` fills the 4-byte value field: as a SHORT plus two zero bytes, or
  // as one 32-bit value, the way a LONG or an offset is stored.
  if (field_bytes == 2) {
    w.U16(field);
    w.U16(0);
  } else {
    w.U32(field);
  }
  w.U32(0);
  // Every filler byte holds 6, a valid orientation. Only a reader that took its value from this
  // area could report 6, and the cases whose value field points here expect 1.
  w.b.insert(w.b.end(), 64, 6);
  return w.b;
}

TEST(ExifOrientationEntry, OnlyOneShortFromOneToEightIsATurn) {
  struct Case {
    const char* name;
    uint16_t type;
    uint32_t count;
    uint32_t field;
    int field_bytes;
    uint16_t want;  // the orientation taken; a note comes with every 1 but the plain one
  };
  // A count of 0x0FFFFFFF SHORTs would need about 512 MB, far beyond the 90-byte block. In the
  // last case the value field holds 26, the offset of the filler.
  const Case cases[] = {
      {"one SHORT 6", 3, 1, 6, 2, 6},
      {"one SHORT 8", 3, 1, 8, 2, 8},
      {"one SHORT 1", 3, 1, 1, 2, 1},
      {"one SHORT 0", 3, 1, 0, 2, 1},
      {"one SHORT 9", 3, 1, 9, 2, 1},
      {"one LONG 6", 4, 1, 6, 4, 1},
      {"one BYTE 6", 1, 1, 6, 2, 1},
      {"two SHORTs 6 and 0", 3, 2, 6, 2, 1},
      {"no SHORT at all", 3, 0, 6, 2, 1},
      {"SHORT with count 0x0FFFFFFF", 3, 0x0FFFFFFF, 6, 2, 1},
      {"SHORT with count 0x0FFFFFFF and an offset", 3, 0x0FFFFFFF, 26, 4, 1},
  };
  for (const bool big : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      const std::vector<uint8_t> block = OrientationEntryBlock(big, c.type, c.count, c.field, c.field_bytes);
      // The only shape read as a turn is a single SHORT from 1 to 8. Every other shape yields 1
      // with a note, while a plain stored 1 has no note.
      const bool plain = c.type == 3 && c.count == 1 && c.field >= 1 && c.field <= 8;

      uint16_t orientation = 0;
      std::string reason, note;
      // ReadExifOrientation succeeds in every case, because the header and directory are sound and
      // only the entry itself is rejected.
      ASSERT_TRUE(ReadExifOrientation(block, &orientation, &reason, &note)) << reason;
      EXPECT_EQ(orientation, c.want);
      EXPECT_EQ(note.empty(), plain) << note;
      if (!plain) {
        // rfind from position 0 can only match at the start, so this checks that the note begins
        // with that text.
        EXPECT_EQ(note.rfind("EXIF orientation ignored", 0), 0u) << note;
      }

      // The reader of a JPEG's head follows the same rule.
      std::string head_note;
      // ExifBlockOrientation takes a pointer and a length rather than a vector, and must give both
      // the same orientation and the same note text.
      EXPECT_EQ(ExifBlockOrientation(block.data(), block.size(), &head_note), c.want);
      EXPECT_EQ(head_note, note);

      // A decoder keeps the block, takes the orientation and passes the note on.
      PhotoMetadata metadata;
      // The block is kept byte for byte even when its Orientation entry was rejected.
      TakeExifBlock(metadata, block.data(), block.size());
      EXPECT_EQ(metadata.exif, block);
      EXPECT_EQ(metadata.orientation, c.want);
      EXPECT_EQ(metadata.notes, plain ? std::vector<std::string>{} : std::vector<std::string>{note});

      // A copy's entry is one SHORT of the copy's orientation, whatever it was.
      const std::vector<uint8_t> copy = ExifBlockForCopy(metadata, 40, 30);
      ASSERT_EQ(copy.size(), block.size());
      // Offsets 10, 12, 14, 18 and 20 hold the entry's tag, type, count, value and padding. A
      // rejected entry comes out as one SHORT of the orientation taken, so a LONG, a BYTE or a
      // huge count is gone.
      EXPECT_EQ(Field(copy, big, 10, 2), 0x0112u);
      EXPECT_EQ(Field(copy, big, 12, 2), 3u);
      EXPECT_EQ(Field(copy, big, 14, 4), 1u);
      EXPECT_EQ(Field(copy, big, 18, 2), c.want);
      EXPECT_EQ(Field(copy, big, 20, 2), 0u);
    }
  }
}

TEST(ExifOrientationEntry, BlocksWithoutAnEntryOrAHeaderGiveOneWithoutANote) {
  std::string note;
  // A 14-byte block: the header, then IFD0 at 8 with zero entries and a zero next link, so there
  // is no Orientation entry to read.
  const std::vector<uint8_t> none = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ExifBlockOrientation(none.data(), none.size(), &note), 1);
  const std::vector<uint8_t> sample = SampleExif(false, 7);
  EXPECT_EQ(ExifBlockOrientation(sample.data(), sample.size(), &note), 7);
  EXPECT_EQ(ExifBlockOrientation(sample.data(), 12, &note), 1);  // IFD0 cut off
  // A null pointer gives 1 despite the non-zero length.
  EXPECT_EQ(ExifBlockOrientation(nullptr, 100, &note), 1);
  // The note is checked only after all four calls.
  EXPECT_TRUE(note.empty());
}

// ---- whole files ----

bool HaveExiftool() { return testsupport::HaveProgram("exiftool"); }

std::string Exiftool(const std::string& args, const std::string& file) {
  std::string out;
  // stderr goes to /dev/null, so exiftool warnings never enter the text that callers compare.
  RunCommand("exiftool " + args + " " + peer_decode::ShellQuote(file) + " 2>/dev/null", &out);
  return out;
}

// A 24-bit picture with a simple pattern.
void FillPicture(CRasterImage& image, int w, int h) {
  // An ASSERT here ends only this helper, not the calling test.
  ASSERT_NE(image.Allocate(w, h, 24, FORMAT_JPG), nullptr);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.RowPtr(y);
    // Each row is w * 3 bytes (24 bits per pixel). The value wraps at 256: x = 40, y = 2 gives
    // 286, stored as 30.
    for (int x = 0; x < w * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 3);
  }
}

bool Load(CRasterImage& image, const std::string& path, int32_t format, bool keep = true) {
  // The flag is set before LoadFile. With 0, NotReadUnlessAsked shows that no metadata object is
  // made at all.
  image.props.keep_metadata = keep ? 1 : 0;
  return image.LoadFile(path.c_str(), format);
}

TEST(PhotoMetadata, NotReadUnlessAsked) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  CRasterImage image;
  ASSERT_TRUE(Load(image, (photos / "Kodak_PIXPRO_S-1.jpg").string(), FORMAT_JPG, false));
  EXPECT_EQ(image.props.metadata, nullptr);
  TempDir dir;
  ASSERT_TRUE(image.SaveFile(dir.str("plain.jpg").c_str(), FORMAT_JPG));
  if (HaveExiftool()) {
    // -s3 prints bare values, one per line, so an empty result means none of the three tags
    // reached the copy.
    EXPECT_EQ(Exiftool("-s3 -Make -XMPToolkit -ProfileDescription", dir.str("plain.jpg")), "");
  }
}

// The tags a photo library sorts and maps by, as exiftool prints them.
constexpr char kPersonalTags[] =
    "-s -n -DateTimeOriginal -CreateDate -Make -Model -GPSLatitude -GPSLongitude -GPSAltitude -Artist -Copyright";

// exiftool's JSON record of each file (one exiftool run for all), without the file's
// name, keyed by the name.
std::map<std::string, std::string> ExiftoolJson(const std::string& args, const std::vector<std::string>& files) {
  // A single exiftool run with -j covers all the files. The parser relies on each key sitting on
  // its own line and on each record's braces having lines of their own.
  std::string command = "exiftool -j " + args;
  for (const std::string& f : files) command += " " + peer_decode::ShellQuote(f);
  std::string out;
  RunCommand(command + " 2>/dev/null", &out);
  std::map<std::string, std::string> records;
  std::istringstream lines(out);
  std::string line, name, record;
  while (std::getline(lines, line)) {
    // The text `"SourceFile": "` is 15 characters, so the name runs from just after it up to the
    // line's last quote. For `"SourceFile": "/t/a.jpg",` that name is /t/a.jpg.
    const size_t at = line.find("\"SourceFile\": \"");
    if (at != std::string::npos) {
      name = line.substr(at + 15, line.rfind('"') - at - 15);
    } else if (line == "}," || line == "}]") {
      records[name] = record;
      record.clear();
    } else if (line != "[{" && line != "{") {
      record += line + "\n";
    }
  }
  return records;
}

TEST(PhotoMetadata, CameraPhotosKeepTheirTagsXmpAndProfileInJpegAndPngCopies) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool not installed";
  TempDir dir;
  std::vector<std::string> sources, copies;
  std::map<std::string, std::string> source_of;
  std::map<std::string, std::string> sizes;  // the copy's EXIF sizes as exiftool prints them
  for (const auto& entry : std::filesystem::directory_iterator(photos)) {
    std::string ext = entry.path().extension().string();
    // Extensions are lower-cased so that photos ending in .JPG are taken as well.
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".jpg") continue;
    const std::string source = entry.path().string();
    SCOPED_TRACE(source);
    CRasterImage image;
    ASSERT_TRUE(Load(image, source, FORMAT_JPG));
    ASSERT_NE(image.props.metadata, nullptr);
    // Camera photos are expected to load without a single note.
    EXPECT_TRUE(image.props.metadata->notes.empty());
    // Scaling to an eighth makes each copy's size differ from its source's, so EXIF sizes left
    // unchanged would show.
    ASSERT_TRUE(image.ScaleTo(image.GetWidth() / 8, image.GetHeight() / 8, 0));
    sources.push_back(source);
    for (const auto& [suffix, format] : {std::pair{".jpg", FORMAT_JPG}, std::pair{".png", FORMAT_PNG}}) {
      const std::string copy = dir.str(entry.path().stem().string() + suffix);
      ASSERT_TRUE(image.SaveFile(copy.c_str(), format)) << image.props.error_text;
      copies.push_back(copy);
      source_of[copy] = source;
      // This matches line for line what ExiftoolJson keeps for the second query below.
      // ThumbnailLength and ThumbnailOffset are asked for there but absent here, so any preview
      // tag left in a copy fails the comparison.
      sizes[copy] = "  \"ExifImageWidth\": " + std::to_string(image.GetWidth()) + ",\n  \"ExifImageHeight\": " +
                    std::to_string(image.GetHeight()) + "\n";
    }
  }
  std::vector<std::string> all = sources;
  all.insert(all.end(), copies.begin(), copies.end());
  // Tags by value, XMP and profile as base64 of their bytes.
  const auto records = ExiftoolJson(std::string(kPersonalTags) + " -b -xmp -icc_profile", all);
  // Counts of sources carrying GPS, XMP and a profile. The thresholds at the end only check that
  // the test photos exercise those paths.
  int with_gps = 0, with_xmp = 0, with_profile = 0;
  for (const std::string& source : sources) {
    const std::string& r = records.at(source);
    with_gps += r.find("GPSLatitude") != std::string::npos;
    with_xmp += r.find("\"XMP\"") != std::string::npos;
    with_profile += r.find("\"ICC_Profile\"") != std::string::npos;
  }
  const auto copy_records = ExiftoolJson("-n -ExifImageWidth -ExifImageHeight -ThumbnailLength -ThumbnailOffset", copies);
  for (const std::string& copy : copies) {
    SCOPED_TRACE(copy);
    // Each copy must print the same personal tags, XMP and profile as its source, byte for byte in
    // the JSON text.
    EXPECT_EQ(records.at(copy), records.at(source_of[copy]));
    // The EXIF sizes are the copy's and no preview of the old picture is left.
    EXPECT_EQ(copy_records.at(copy), sizes[copy]);
  }
  // The photos cover what the test is about.
  EXPECT_GE(with_gps, 1);
  EXPECT_GE(with_xmp, 2);
  EXPECT_GE(with_profile, 2);
}

TEST(PhotoMetadata, PortraitPhotosReportTheirOrientation) {
  VELMARIN_REQUIRE_TESTDATA(dir, "exif-orientation");
  // Portrait_n and Landscape_n are tagged with orientation n. For these JPEGs the metadata reports
  // n, while the TIFF decode further down turns the page and reports 1.
  for (int n = 1; n <= 8; ++n) {
    for (const char* kind : {"Portrait_", "Landscape_"}) {
      const std::string path = (dir / (kind + std::to_string(n) + ".jpg")).string();
      SCOPED_TRACE(path);
      CRasterImage image;
      ASSERT_TRUE(Load(image, path, FORMAT_JPG));
      ASSERT_NE(image.props.metadata, nullptr);
      EXPECT_EQ(image.props.metadata->orientation, n);
    }
  }
}

// ---- XMP made to describe the copy ----

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The namespace URIs the XMP update matches on. Prefixes are free, as the third case shows by
// binding t and e to them.
constexpr char kTiffNs[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char kExifNs[] = "http://ns.adobe.com/exif/1.0/";

TEST(XmpForCopy, OrientationAndSizesInBothFormsAndEveryOtherByteKept) {
  const std::string head = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>";
  const std::string tail = "</x:xmpmeta>";
  // 41 bytes of padding (20 spaces, a newline, 20 spaces) that the update may use up or extend so
  // the packet keeps its length.
  const std::string pad = std::string(20, ' ') + "\n" + std::string(20, ' ');
  const std::string end = "<?xpacket end='w'?>";
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // the same length as before when padded
  };
  // Worked lengths. In case one, 6 to 1 keeps its length and four sizes each lose a digit (4000 to
  // 300, 3000 to 400), so four spaces join the padding. Case two gains two digits (30 to 300, 40
  // to 400) and drops two spaces. Case four changes only PixelYDimension (9 to 400), because its
  // tiff prefix is bound to another namespace and PixelXDimensionNote is a different name.
  const Case cases[] = {
      {"attributes in double quotes, shorter sizes: padding grows",
       head + "<rdf:Description xmlns:tiff=\"" + kTiffNs + "\" xmlns:exif=\"" + kExifNs +
           "\" tiff:Orientation=\"6\" tiff:ImageWidth=\"4000\" tiff:ImageLength=\"3000\" exif:PixelXDimension=\"4000\""
           " exif:PixelYDimension = \"3000\"/>" + tail + pad + end,
       head + "<rdf:Description xmlns:tiff=\"" + kTiffNs + "\" xmlns:exif=\"" + kExifNs +
           "\" tiff:Orientation=\"1\" tiff:ImageWidth=\"300\" tiff:ImageLength=\"400\" exif:PixelXDimension=\"300\""
           " exif:PixelYDimension = \"400\"/>" + tail + "    " + pad + end},
      {"elements with white space, longer sizes: padding shrinks",
       head + "<rdf:Description xmlns:tiff='" + kTiffNs + "'>\n <tiff:Orientation> 8 </tiff:Orientation>\n" +
           " <tiff:ImageWidth>30</tiff:ImageWidth><tiff:ImageLength>40</tiff:ImageLength></rdf:Description>" + tail +
           pad + end,
       head + "<rdf:Description xmlns:tiff='" + kTiffNs + "'>\n <tiff:Orientation> 1 </tiff:Orientation>\n" +
           " <tiff:ImageWidth>300</tiff:ImageWidth><tiff:ImageLength>400</tiff:ImageLength></rdf:Description>" + tail +
           pad.substr(2) + end},
      {"a prefix of the packet's own choosing, single quotes, no padding: the packet is rewritten longer",
       head + "<rdf:Description xmlns:t='" + kTiffNs + "' xmlns:e='" + kExifNs +
           "' t:Orientation='6'><e:PixelXDimension>4</e:PixelXDimension></rdf:Description>" + tail,
       head + "<rdf:Description xmlns:t='" + kTiffNs + "' xmlns:e='" + kExifNs +
           "' t:Orientation='1'><e:PixelXDimension>300</e:PixelXDimension></rdf:Description>" + tail},
      {"other namespaces and longer names stay",
       head + "<rdf:Description xmlns:tiff='urn:not-tiff' xmlns:exif='" + kExifNs +
           "' tiff:Orientation='6' exif:PixelXDimensionNote='4' exif:PixelYDimension='9'/>" + tail + pad + end,
       head + "<rdf:Description xmlns:tiff='urn:not-tiff' xmlns:exif='" + kExifNs +
           "' tiff:Orientation='6' exif:PixelXDimensionNote='4' exif:PixelYDimension='400'/>" + tail +
           pad.substr(2) + end},
      {"padding too short for the growth: the packet grows",
       head + "<rdf:Description xmlns:tiff='" + kTiffNs + "' tiff:ImageWidth='3'/>" + tail + " " + end,
       head + "<rdf:Description xmlns:tiff='" + kTiffNs + "' tiff:ImageWidth='300'/>" + tail + " " + end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> xmp = Bytes(c.before);
    // Orientation 1 and 300 by 400 are the copy's values; true means the packet changed.
    EXPECT_TRUE(UpdateXmpForCopy(xmp, 1, 300, 400));
    EXPECT_EQ(Text(xmp), c.after);
    // Only the padded cases keep their size. Case three has no end marker, and the last case,
    // whose name starts with 'p', has one space for two bytes of growth, so it grows and keeps
    // that space.
    if (c.before.find(end) != std::string::npos && c.name[0] != 'p') {
      EXPECT_EQ(xmp.size(), c.before.size());
    }
    // Once made, the packet says it already.
    EXPECT_FALSE(UpdateXmpForCopy(xmp, 1, 300, 400));
    EXPECT_EQ(Text(xmp), c.after);
  }
  // This packet declares the tiff namespace but has no properties, so there is nothing to update.
  std::vector<uint8_t> nothing = Bytes(head + "<rdf:Description xmlns:tiff='" + kTiffNs + "'/>" + tail);
  const std::vector<uint8_t> before = nothing;
  EXPECT_FALSE(UpdateXmpForCopy(nothing, 1, 300, 400));
  EXPECT_EQ(nothing, before);
}

TEST(XmpForCopy, EncodersWriteThePacketTheCopyDescribes) {
  // Without an EXIF block too: the packet is brought up to date all the same.
  auto metadata = std::make_shared<PhotoMetadata>();
  // A bare packet with no xpacket markers or padding. ImageWidth 99 becomes 24, the same length,
  // and Orientation 6 becomes 1.
  metadata->xmp = Bytes(std::string("<r xmlns:tiff='") + kTiffNs + "' tiff:Orientation='6' tiff:ImageWidth='99'/>");
  metadata->orientation = 1;
  // With no EXIF block in, none comes out. The call still rewrites metadata->xmp in place for a 24
  // by 16 copy, taking the orientation from metadata->orientation.
  EXPECT_TRUE(ExifBlockForCopy(*metadata, 24, 16).empty());
  EXPECT_EQ(Text(metadata->xmp), std::string("<r xmlns:tiff='") + kTiffNs + "' tiff:Orientation='1' tiff:ImageWidth='24'/>");
}

TEST(XmpForCopy, TurnedCameraPhotoSaysOrientationOneInExifAndXmp) {
  VELMARIN_REQUIRE_TESTDATA(dir, "exif-orientation");
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool not installed";
  TempDir tmp;
  // The camera's portrait given an XMP packet (element form) by exiftool.
  const std::string source = tmp.str("portrait.jpg");
  // The work is done on a copy in the temp directory, because exiftool rewrites the file with
  // -overwrite_original.
  ASSERT_TRUE(testsupport::WriteFileBytes(source, testsupport::ReadFileBytes(dir / "Landscape_6.jpg")));
  // The '#' after Orientation makes exiftool take 6 as a number. Every copy must replace the 1200
  // by 1800 XMP sizes.
  ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -XMP-tiff:Orientation#=6 -XMP-tiff:ImageWidth=1200 "
                       "-XMP-tiff:ImageHeight=1800 -XMP-exif:ExifImageWidth=1200 -XMP-exif:ExifImageHeight=1800 " +
                       peer_decode::ShellQuote(source)),
            0);
  CRasterImage image;
  ASSERT_TRUE(Load(image, source, FORMAT_JPG));
  ASSERT_EQ(image.props.metadata->orientation, 6);
  ASSERT_TRUE(image.ScaleTo(image.GetWidth() / 4, image.GetHeight() / 4, 0));
  ASSERT_TRUE(TurnUpright(image, 6));
  // w and h are taken after the turn, so the XMP sizes are checked against the upright picture.
  const std::string w = std::to_string(image.GetWidth()), h = std::to_string(image.GetHeight());
  ASSERT_EQ(image.GetWidth(), 450);
  std::vector<std::string> copies;
  for (const auto& [name, format] : {std::pair{"copy.jpg", FORMAT_JPG}, {"copy.png", FORMAT_PNG}, {"copy.tif", FORMAT_TIF}}) {
    copies.push_back(tmp.str(name));
    ASSERT_TRUE(image.SaveFile(copies.back().c_str(), format)) << name;
  }
  // -G prefixes each key with its group, which tells XMP:Orientation apart from EXIF:Orientation.
  // -warning adds any exiftool warning to the record.
  const auto records = ExiftoolJson(
      "-n -G -EXIF:Orientation -XMP-tiff:Orientation -XMP-tiff:ImageWidth -XMP-tiff:ImageHeight "
      "-XMP-exif:ExifImageWidth -XMP-exif:ExifImageHeight -warning",
      copies);
  for (const std::string& copy : copies) {
    SCOPED_TRACE(copy);
    const std::string& r = records.at(copy);
    EXPECT_NE(r.find("\"XMP:Orientation\": 1"), std::string::npos) << r;
    EXPECT_NE(r.find("\"XMP:ImageWidth\": " + w), std::string::npos) << r;
    EXPECT_NE(r.find("\"XMP:ImageHeight\": " + h), std::string::npos) << r;
    EXPECT_NE(r.find("\"XMP:ExifImageWidth\": " + w), std::string::npos) << r;
    EXPECT_NE(r.find("\"XMP:ExifImageHeight\": " + h), std::string::npos) << r;
    EXPECT_EQ(r.find("Warning"), std::string::npos) << r;
    // The EXIF:Orientation check runs only for the JPEG and PNG copies.
    if (copy.find(".tif") == std::string::npos) {
      EXPECT_NE(r.find("\"EXIF:Orientation\": 1"), std::string::npos) << r;
    }
  }
}

TEST(PhotoMetadata, ProfileLargerThanOneSegmentSurvivesAJpeg) {
  // Not a real profile: the JPEG layer carries the bytes whatever they hold.
  std::vector<uint8_t> profile(150000);
  // i * 131 alone repeats every 256 bytes. Adding i >> 9 steps the pattern every 512 bytes, so the
  // data is not a short repeat.
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  CRasterImage image;
  FillPicture(image, 40, 30);
  // The metadata object is built by hand, so the profile is written without any decode having
  // filled it.
  image.props.metadata = std::make_shared<PhotoMetadata>();
  image.props.metadata->icc = profile;
  TempDir dir;
  const std::string path = dir.str("big-profile.jpg");
  // A JPEG segment's length field is 16 bits, so 150000 bytes must be split across at least three
  // segments and joined again on load.
  ASSERT_TRUE(image.SaveFile(path.c_str(), FORMAT_JPG)) << image.props.error_text;

  CRasterImage back;
  ASSERT_TRUE(Load(back, path, FORMAT_JPG));
  ASSERT_NE(back.props.metadata, nullptr);
  EXPECT_EQ(back.props.metadata->icc, profile);
  // If Python with Pillow is found, it checks from outside that the segments join back to the full
  // length.
  const std::string& python = peer_decode::PythonWithPillow();
  if (!python.empty()) {
    std::string out;
    RunCommand(python + " -c \"import sys,hashlib; from PIL import Image; "
                        "print(len(Image.open(sys.argv[1]).info['icc_profile']))\" " + path,
               &out);
    EXPECT_EQ(out, "150000\n");
  }
}

// A PNG with every chunk a copy carries, made by Pillow.
bool MakeRichPng(const std::string& path, const std::string& exif_source) {
  const std::string& python = peer_decode::PythonWithPillow();
  if (python.empty()) return false;
  // The script takes the profile and EXIF of the photo in argv[2]. It writes a 64 by 48 picture to
  // argv[1] with tEXt (Title), compressed zTXt (Author), an iTXt with a language and a translated
  // keyword, gAMA, cHRM and a 300 dpi pHYs chunk.
  const std::string script =
      "import sys\n"
      "from PIL import Image, PngImagePlugin\n"
      "src = Image.open(sys.argv[2])\n"
      "im = Image.new('RGB', (64, 48), (200, 30, 90))\n"
      "info = PngImagePlugin.PngInfo()\n"
      "info.add_text('Title', 'Harbour at dusk')\n"
      "info.add_text('Author', 'A. Photographer', zip=True)\n"
      "info.add_itxt('Description', 'Schiffe im Hafen \\u00e4', lang='de', tkey='Beschreibung')\n"
      "info.add(b'gAMA', (45455).to_bytes(4, 'big'))\n"
      "info.add(b'cHRM', b''.join(v.to_bytes(4, 'big') for v in (31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)))\n"
      "im.save(sys.argv[1], pnginfo=info, icc_profile=src.info['icc_profile'], exif=src.getexif(), dpi=(300, 300))\n";
  TempDir dir;
  // The temporary ofstream is flushed and closed at the end of this statement, before Python
  // starts. The TempDir, and the script with it, go away when the function returns.
  std::ofstream(dir.str("make.py")) << script;
  // Returns true only on exit status 0. Output is discarded, so a failure shows up only as the
  // caller's skip.
  return RunCommand(python + " " + dir.str("make.py") + " " + peer_decode::ShellQuote(path) + " " +
                    peer_decode::ShellQuote(exif_source) + " >/dev/null 2>&1") == 0;
}

TEST(PhotoMetadata, PngKeepsProfileTextColourChunksAndExif) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool not installed";
  TempDir dir;
  const std::string source = dir.str("rich.png");
  if (!MakeRichPng(source, (photos / "Kodak_PIXPRO_S-1.jpg").string())) GTEST_SKIP() << "Pillow not available";
  CRasterImage image;
  ASSERT_TRUE(Load(image, source, FORMAT_PNG));
  ASSERT_NE(image.props.metadata, nullptr);
  ASSERT_TRUE(image.ScaleTo(32, 24, 0));
  const std::string copy = dir.str("copy.png");
  ASSERT_TRUE(image.SaveFile(copy.c_str(), FORMAT_PNG)) << image.props.error_text;

  const std::string tags =
      "-s -n -Title -Author -Description -Description-de -Gamma -WhitePointX -BluePrimaryY -PixelsPerUnitX "
      "-PixelUnits -Make -Model -DateTimeOriginal";
  // The expected text is exiftool's own reading of the source, not a string written into the test.
  const std::string expected = Exiftool(tags, source);
  // Harbour comes from the Title text and KODAK from the camera's EXIF, so an empty or partial
  // record cannot pass the comparison.
  EXPECT_NE(expected.find("Harbour"), std::string::npos);
  EXPECT_NE(expected.find("KODAK"), std::string::npos);
  EXPECT_EQ(Exiftool(tags, copy), expected);
  EXPECT_EQ(Exiftool("-b -icc_profile", copy), Exiftool("-b -icc_profile", source));
  // Two empty profiles would also compare equal, so the copy's profile must not be empty.
  EXPECT_FALSE(Exiftool("-b -icc_profile", copy).empty());
}

TEST(PhotoMetadata, TiffCarriesProfileAndXmpBothWays) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool not installed";
  TempDir dir;
  const std::string source = (photos / "Apple_iPhone_6_plus.jpg").string();
  CRasterImage image;
  ASSERT_TRUE(Load(image, source, FORMAT_JPG));
  ASSERT_TRUE(image.ScaleTo(image.GetWidth() / 8, image.GetHeight() / 8, 0));
  const std::string tiff = dir.str("copy.tif");
  ASSERT_TRUE(image.SaveFile(tiff.c_str(), FORMAT_TIF));
  CRasterImage back;
  ASSERT_TRUE(Load(back, tiff, FORMAT_TIF));
  const std::string jpeg = dir.str("back.jpg");
  ASSERT_TRUE(back.SaveFile(jpeg.c_str(), FORMAT_JPG));
  // The TIFF must print the same XMP and profile as its source, and so must the JPEG made back
  // from it. That covers both the TIFF writer and the TIFF reader.
  const auto records = ExiftoolJson("-b -xmp -icc_profile", {source, tiff, jpeg});
  EXPECT_NE(records.at(source).find("\"ICC_Profile\""), std::string::npos);
  EXPECT_NE(records.at(source).find("\"XMP\""), std::string::npos);
  EXPECT_EQ(records.at(tiff), records.at(source));
  EXPECT_EQ(records.at(jpeg), records.at(source));
}

TEST(PhotoMetadata, StripLeavesNoPersonalTagsAndKeepsTheProfile) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool not installed";
  TempDir dir;
  for (const char* name : {"Kodak_PIXPRO_S-1.jpg", "Samsung_SM-G935L_Galaxy_S7_Edge.jpg"}) {
    const std::string source = (photos / name).string();
    SCOPED_TRACE(source);
    CRasterImage image;
    ASSERT_TRUE(Load(image, source, FORMAT_JPG));
    ASSERT_TRUE(image.ScaleTo(image.GetWidth() / 8, image.GetHeight() / 8, 0));
    // The loaded metadata is stripped before saving, so both copies come from the stripped set.
    image.props.metadata->StripPersonal();
    // strip.jpg and strip.png are overwritten for the second photo; each is checked right after it
    // is written.
    for (const char* copy_name : {"strip.jpg", "strip.png"}) {
      const std::string copy = dir.str(copy_name);
      ASSERT_TRUE(image.SaveFile(copy.c_str(), std::strstr(copy_name, ".png") ? FORMAT_PNG : FORMAT_JPG));
      // Any EXIF, IPTC or XMP tag, a comment or a personal tag would print a line, so empty output
      // means all of them are gone.
      EXPECT_EQ(Exiftool(std::string(kPersonalTags) + " -xmp:all -iptc:all -exif:all -Comment", copy), "");
      // The colour profile is not personal and must come through unchanged.
      EXPECT_EQ(Exiftool("-b -icc_profile", copy), Exiftool("-b -icc_profile", source));
    }
  }
}

TEST(PhotoMetadata, IptcXmpExtensionAndCommentsKeepTheirSegments) {
  // APP13 and extended XMP payloads pass through as read; comments too.
  CRasterImage image;
  FillPicture(image, 16, 16);
  auto m = std::make_shared<PhotoMetadata>();
  // "Photoshop 3.0", one 8BIM resource 0x0404 (IPTC) holding ObjectName "Title".
  const uint8_t iptc[] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0, '8', 'B', 'I', 'M',
                          0x04, 0x04, 0, 0, 0, 0, 0, 10, 0x1C, 0x02, 0x05, 0, 5, 'T', 'i', 't', 'l', 'e'};
  // The 8BIM resource has id 0x0404, an empty name padded to two bytes and a 4-byte size of 10.
  // The single IPTC dataset is 1C, record 2, dataset 5, a 2-byte length of 5 and "Title": 3 + 2 +
  // 5 = 10 bytes.
  m->photoshop.emplace_back(std::begin(iptc), std::end(iptc));
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  m->xmp.assign(xmp.begin(), xmp.end());
  // A 60-byte payload of 'E'; only byte equality after the round trip is checked.
  m->extended_xmp.push_back(std::vector<uint8_t>(40 + 20, 'E'));
  // Two comments, which must come back in the same order.
  m->comments = {"first comment", "second"};
  image.props.metadata = m;
  TempDir dir;
  const std::string path = dir.str("segments.jpg");
  ASSERT_TRUE(image.SaveFile(path.c_str(), FORMAT_JPG));
  CRasterImage back;
  ASSERT_TRUE(Load(back, path, FORMAT_JPG));
  ASSERT_NE(back.props.metadata, nullptr);
  EXPECT_EQ(back.props.metadata->photoshop, m->photoshop);
  EXPECT_EQ(back.props.metadata->xmp, m->xmp);
  EXPECT_EQ(back.props.metadata->extended_xmp, m->extended_xmp);
  EXPECT_EQ(back.props.metadata->comments, m->comments);
  if (HaveExiftool()) {
    // exiftool reading ObjectName shows the bytes form a valid resource block, not just bytes that
    // round-trip.
    EXPECT_EQ(Exiftool("-s3 -IPTC:ObjectName", path), "Title\n");
  }
}

TEST(PhotoMetadata, DamagedExifIsLeftOutWithANoteAndTheCopyIsWritten) {
  // A JPEG whose APP1 says "Exif" and then holds no TIFF header.
  CRasterImage image;
  FillPicture(image, 16, 16);
  TempDir dir;
  const std::string clean = dir.str("clean.jpg");
  ASSERT_TRUE(image.SaveFile(clean.c_str(), FORMAT_JPG));
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(clean);
  // FF E1, then a length of 16 that counts its own two bytes. Next come "Exif" and two zeros, then
  // 'XX' where a TIFF header needs II or MM, then 42 and offset 8.
  const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 0, 42, 0, 0, 0, 8};
  // Inserted right after the two-byte start-of-image marker, so it is the first segment.
  bytes.insert(bytes.begin() + 2, std::begin(app1), std::end(app1));
  const std::string damaged = dir.str("damaged-exif.jpg");
  ASSERT_TRUE(testsupport::WriteFileBytes(damaged, bytes));

  CRasterImage back;
  ASSERT_TRUE(Load(back, damaged, FORMAT_JPG));
  ASSERT_NE(back.props.metadata, nullptr);
  // The bad block is dropped instead of being carried into copies, and exactly one note says so.
  EXPECT_TRUE(back.props.metadata->exif.empty());
  ASSERT_EQ(back.props.metadata->notes.size(), 1u);
  EXPECT_NE(back.props.metadata->notes[0].find("EXIF block left out"), std::string::npos);
  ASSERT_TRUE(back.SaveFile(dir.str("copy.jpg").c_str(), FORMAT_JPG));
}

// ---- EXIF in TIFF: directories of their own ----

ExifEntry Ascii(uint16_t tag, const std::string& text) {
  // The count includes the terminating zero byte, so "VO-7" has count 5.
  ExifEntry e{tag, 2, static_cast<uint32_t>(text.size() + 1), {}};
  e.value.assign(text.begin(), text.end());
  e.value.push_back(0);
  return e;
}

// Values of 16 or 32 bits (or rational pairs of 32) in the given byte order.
ExifEntry Numbers(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values, bool big) {
  ExifWriter w{big, {}};
  // A SHORT takes two bytes. Everything else, LONG and each half of a RATIONAL, takes four.
  for (uint32_t v : values) type == 3 ? w.U16(v) : w.U32(v);
  // A RATIONAL's count is the number of pairs, so {51, 1, 30, 1, 1234, 100} gives count 3.
  const uint32_t count = static_cast<uint32_t>(type == 5 ? values.size() / 2 : values.size());
  return ExifEntry{tag, type, count, w.b};
}

// What a camera writes: photo tags, an EXIF directory (with a maker note and an
// interoperability link, which a move between directories cannot keep) and a GPS
// position of 51 deg 30' 12.34" N, 0 deg 7' 39" W.
ExifDirectories CameraDirectories(bool big) {
  // IFD0 holds Make, Model and Artist. The EXIF directory holds ExposureTime (1/250), ISO (400),
  // DateTimeOriginal, a MakerNote of type 7 and the 0xA005 interoperability pointer. GPS holds the
  // version, the refs and the latitude and longitude, where 1234/100 is the 12.34 seconds.
  ExifDirectories d;
  d.big_endian = big;
  d.ifd0 = {Ascii(0x010F, "Velvet Optics"), Ascii(0x0110, "VO-7"), Ascii(0x013B, "A. Photographer")};
  d.exif = {Numbers(0x829A, 5, {1, 250}, big), Numbers(0x8827, 3, {400}, big), Ascii(0x9003, "2024:05:17 18:42:07"),
            ExifEntry{0x927C, 7, 5, {'N', 'o', 't', 'e', 0}}, Numbers(0xA005, 4, {1234}, big)};
  d.gps = {ExifEntry{0x0000, 1, 4, {2, 3, 0, 0}}, Ascii(0x0001, "N"), Numbers(0x0002, 5, {51, 1, 30, 1, 1234, 100}, big),
           Ascii(0x0003, "W"), Numbers(0x0004, 5, {0, 1, 7, 1, 39, 1}, big)};
  return d;
}

// Entries by what they say, whatever their byte order: numbers to six digits (a TIFF
// writer may store 1/250 as 8589935/2147483648), text and bytes as they are.
std::string Describe(const std::vector<ExifEntry>& entries, bool big) {
  std::ostringstream out;
  for (const ExifEntry& e : entries) {
    // std::hex applies to the tag only; std::dec restores decimal for the type and count.
    out << std::hex << e.tag << std::dec << ":" << e.type << ":" << e.count << ":";
    std::vector<double> numbers;
    // BYTE and UNDEFINED entries always print as bytes. Other types print numbers when
    // ExifEntryNumbers gives them, at six significant digits, so 1/250 and 8589935/2147483648 both
    // print 0.004.
    if (e.type != 1 && e.type != 7 && ExifEntryNumbers(e, big, &numbers)) {
      for (double v : numbers) out << std::setprecision(6) << v << " ";
    } else {
      // Each byte prints as a decimal followed by a dot, so "N" and its terminating zero give
      // 78.0.
      for (uint8_t c : e.value) out << int{c} << ".";
    }
    out << "\n";
  }
  return out.str();
}

TEST(TiffExif, DirectoriesSurviveAnExifBlockInBothByteOrders) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const ExifDirectories made = CameraDirectories(big);
    // The serialised block must read back as valid EXIF, which ReadExifOrientation checks first.
    const std::vector<uint8_t> block = SerializeExifDirectories(made);
    uint16_t orientation = 0;
    ASSERT_TRUE(ReadExifOrientation(block, &orientation));
    ExifDirectories back;
    std::vector<std::string> notes;
    ASSERT_TRUE(ParseExifBlock(block, &back, &notes));
    EXPECT_EQ(back.big_endian, big);
    // Byte for byte; the maker note and the interoperability link stay behind, the
    // note says so.
    const auto bytes = [](const std::vector<ExifEntry>& entries) { return Describe(entries, false); };
    EXPECT_EQ(bytes(back.ifd0), bytes(made.ifd0));
    // Only the first three EXIF entries come back; the maker note and the 0xA005 link are dropped.
    EXPECT_EQ(bytes(back.exif), bytes({made.exif.begin(), made.exif.begin() + 3}));
    EXPECT_EQ(bytes(back.gps), bytes(made.gps));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("maker note"), std::string::npos);
  }
}

TEST(TiffExif, BigTiffDirectoriesAreReadWithTheirWideFields) {
  // Little-endian BigTIFF: IFD0 at 16 with Make (inline) and an IFD8 link to an EXIF
  // directory at 64 whose DateTimeOriginal lies out of line at 100.
  std::vector<uint8_t> file(120, 0);
  // Writes v low byte first in `bytes` bytes, matching the little-endian file.
  const auto put = [&file](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // A BigTIFF entry is 20 bytes: a 2-byte tag, a 2-byte type, an 8-byte count and an 8-byte value
  // field that holds up to eight bytes inline.
  const auto entry = [&](size_t at, uint16_t tag, uint16_t type, uint64_t count, uint64_t value) {
    put(at, tag, 2);
    put(at + 2, type, 2);
    put(at + 4, count, 8);
    put(at + 12, value, 8);
  };
  file[0] = file[1] = 'I';
  // 43 marks BigTIFF, 8 gives the offset width, and the first directory's 8-byte offset follows at
  // 8.
  put(2, 43, 2);
  put(4, 8, 2);
  put(8, 16, 8);
  // IFD0's entry count is also 8 bytes wide. Its two entries sit at 24 and 44.
  put(16, 2, 8);
  entry(24, 0x010F, 2, 6, 0);
  // "Canon" and its zero make 6 bytes, which fit the value field at 36 = 24 + 12 inline.
  std::memcpy(file.data() + 36, "Canon", 6);
  // Type 18 is BigTIFF's 8-byte directory offset type; the EXIF directory sits at 64.
  entry(44, 0x8769, 18, 1, 64);
  put(64, 1, 8);
  // 20 bytes of date don't fit the 8-byte field, so it holds offset 100 and the text fills bytes
  // 100 to 119.
  entry(72, 0x9003, 2, 20, 100);
  std::memcpy(file.data() + 100, "2024:05:17 18:42:07", 20);
  const ExifByteSource source = [&file](uint64_t offset, size_t size, uint8_t* out) {
    // Comparing size with what remains after the offset, rather than adding the two, means a huge
    // offset cannot wrap around. False means the bytes lie outside the file.
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
  };
  ExifDirectories read;
  std::vector<std::string> notes;
  ASSERT_TRUE(ReadExifDirectories(source, false, true, 16, &read, &notes));
  EXPECT_TRUE(notes.empty());
  // IFD0 keeps only Make; the link to the EXIF directory is not kept as an entry.
  EXPECT_EQ(Describe(read.ifd0, false), Describe({Ascii(0x010F, "Canon")}, false));
  EXPECT_EQ(Describe(read.exif, false), Describe({Ascii(0x9003, "2024:05:17 18:42:07")}, false));
  // The value out of line, cut off by the end of the file: the entry alone is left out.
  file.resize(110);
  ASSERT_TRUE(ReadExifDirectories(source, false, true, 16, &read, &notes));
  // Only the unreadable entry is dropped. IFD0 keeps Make, and the note counts one damaged entry.
  EXPECT_TRUE(read.exif.empty());
  EXPECT_EQ(read.ifd0.size(), 1u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("damaged EXIF entries left out: 1"), std::string::npos);
}

// Fields of a TIFF file in its own byte order.
uint32_t FileField(const std::vector<uint8_t>& file, size_t at, int bytes) {
  // 'M' as the first byte means a big-endian file; any other first byte is read little-endian.
  return Field(file, file[0] == 'M', at, bytes);
}
void PutFileField(std::vector<uint8_t>& file, size_t at, int bytes, uint32_t v) {
  byte_order::Put(file.data() + at, bytes, v, file[0] == 'M');
}

// The byte offset of the entry of `tag` in the first directory of a TIFF file, or 0.
size_t FirstDirectoryEntry(const std::vector<uint8_t>& file, uint16_t tag) {
  // Classic TIFF only: a 4-byte directory offset at 4, a 2-byte count and 12-byte entries. 0 can
  // mean "not found" because offset 0 is the header and never holds an entry.
  const uint32_t ifd = FileField(file, 4, 4);
  const uint32_t count = FileField(file, ifd, 2);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = ifd + 2 + 12 * i;
    if (FileField(file, at, 2) == tag) return at;
  }
  return 0;
}

// An 8-bit grey TIFF, as our writer makes it, carrying the camera's EXIF.
std::vector<uint8_t> GreyTiffWithExif(int w, int h) {
  CRasterImage image;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
  // void.
  EXPECT_NE(image.Allocate(w, h, 8, FORMAT_TIF), nullptr);
  image.MakeGrayPalette();
  for (int y = 0; y < h; ++y) {
    // 10x + 100y wraps at 256: pixel (2, 3) gives 320, stored as 64.
    for (int x = 0; x < w; ++x) image.PutPixelIndex(x, y, static_cast<uint8_t>(10 * x + 100 * y));
  }
  image.props.metadata = std::make_shared<PhotoMetadata>();
  // The camera's directories in little-endian order, maker note and interoperability link
  // included.
  image.props.metadata->exif = SerializeExifDirectories(CameraDirectories(false));
  CImageStream out;
  EXPECT_TRUE(image.Encode(out, FORMAT_TIF)) << image.props.error_text;
  return std::vector<uint8_t>(out.data(), out.data() + out.end());
}

bool DecodeKeeping(const std::vector<uint8_t>& file, CRasterImage& image) {
  CImageStream in;
  if (!CImageStream::FromBytes(in, file.data(), file.size())) return false;
  // The flag is set before Decode so that the EXIF is read along with the pixels.
  image.props.keep_metadata = 1;
  return image.Decode(in, FORMAT_TIF);
}

TEST(TiffExif, TiffPagesKeepPhotoTagsExifAndGpsAndTheCopyTurnsUpright) {
  std::vector<uint8_t> file = GreyTiffWithExif(3, 2);
  // Our writer stores the page upright; a camera's turned shot says 6 instead.
  const size_t orientation_entry = FirstDirectoryEntry(file, 0x0112);
  ASSERT_NE(orientation_entry, 0u);
  PutFileField(file, orientation_entry + 8, 2, 6);

  CRasterImage image;
  ASSERT_TRUE(DecodeKeeping(file, image)) << image.props.error_text;
  // Orientation 6 makes the decoder turn the 3 by 2 page, so the image comes out 2 by 3.
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.GetHeight(), 3);
  ASSERT_NE(image.props.metadata, nullptr);
  const PhotoMetadata& m = *image.props.metadata;
  // gtest builds the message after << only when the check fails, that is, when notes is not empty,
  // so front() is valid there.
  EXPECT_TRUE(m.notes.empty()) << m.notes.front();
  uint16_t orientation = 0;
  ASSERT_TRUE(ReadExifOrientation(m.exif, &orientation));
  // After the turn the kept block and the metadata field both say 1, matching the upright pixels.
  EXPECT_EQ(orientation, 1);
  EXPECT_EQ(m.orientation, 1);

  ExifDirectories read;
  std::vector<std::string> notes;
  ASSERT_TRUE(ParseExifBlock(m.exif, &read, &notes));
  const ExifDirectories made = CameraDirectories(false);
  // The parsed block may use a byte order other than the one written, so each side is described in
  // its own order and values are compared, not bytes.
  const bool big = read.big_endian;
  EXPECT_EQ(Describe(read.ifd0, big), Describe(made.ifd0, false));
  EXPECT_EQ(Describe(read.exif, big), Describe({made.exif.begin(), made.exif.begin() + 3}, false));
  EXPECT_EQ(Describe(read.gps, big), Describe(made.gps, false));

  // The remaining checks need exiftool; without it the test ends after the in-memory checks.
  if (!HaveExiftool()) return;
  TempDir dir;
  const std::string tiff = dir.str("turned.tif"), jpeg = dir.str("copy.jpg");
  // The turned TIFF is written as it stands, with orientation 6. The JPEG is a copy of the upright
  // image.
  ASSERT_TRUE(testsupport::WriteFileBytes(tiff, file));
  ASSERT_TRUE(image.SaveFile(jpeg.c_str(), FORMAT_JPG)) << image.props.error_text;
  const std::string tags = "-s -GPSPosition -DateTimeOriginal -Make -Model -Artist -ExposureTime -ISO";
  EXPECT_EQ(Exiftool(tags, jpeg), Exiftool(tags, tiff));
  // exiftool formats the GPS rationals: 51/1, 30/1 and 1234/100 with ref N give 51 deg 30' 12.34"
  // N, and 0, 7 and 39 with ref W give 0 deg 7' 39.00" W.
  EXPECT_NE(Exiftool(tags, jpeg).find("51 deg 30' 12.34\" N, 0 deg 7' 39.00\" W"), std::string::npos);
  EXPECT_EQ(Exiftool("-s3 -n -Orientation", tiff), "6\n");
  EXPECT_EQ(Exiftool("-s3 -n -Orientation", jpeg), "1\n");
}

TEST(TiffExif, DamagedLinksToTheExifAndGpsDirectoriesAreLeftOutWithANote) {
  const std::vector<uint8_t> good = GreyTiffWithExif(3, 2);
  const size_t exif_link = FirstDirectoryEntry(good, 0x8769);
  const size_t gps_link = FirstDirectoryEntry(good, 0x8825);
  ASSERT_NE(exif_link, 0u);
  ASSERT_NE(gps_link, 0u);
  // The first directory's offset, the EXIF directory's offset as its link holds it, and the file
  // length are the targets the cases aim links at.
  const uint32_t ifd0 = FileField(good, 4, 4);
  const uint32_t exif_ifd = FileField(good, exif_link + 8, 4);
  const uint32_t size = static_cast<uint32_t>(good.size());
  CRasterImage picture;
  // An undamaged decode supplies the reference pixels.
  ASSERT_TRUE(DecodeKeeping(good, picture));
  // Each case aims one link at a bad place. That is past the end, 6 bytes before the end where no
  // directory fits, back at IFD0, at the EXIF directory already in use, or at 0xFFFFFFFF.
  struct Case {
    const char* fault;
    size_t link;
    uint32_t target;
    const char* note;
    bool exif_kept, gps_kept;
  } cases[] = {
      {"EXIF link beyond the file", exif_link, size + 100, "EXIF directory left out", false, true},
      {"EXIF directory cut short by the end", exif_link, size - 6, "EXIF directory left out", false, true},
      {"EXIF link back at the first directory", exif_link, ifd0, "EXIF directory left out", false, true},
      {"GPS link at the EXIF directory", gps_link, exif_ifd, "GPS directory left out", true, false},
      {"GPS link at an odd huge offset", gps_link, 0xFFFFFFFF, "GPS directory left out", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<uint8_t> file = good;
    // Rewrites the link's 4-byte value field in the file's own byte order.
    PutFileField(file, c.link + 8, 4, c.target);
    CRasterImage image;
    ASSERT_TRUE(DecodeKeeping(file, image)) << image.props.error_text;
    ASSERT_EQ(image.GetWidth(), 3);
    // A damaged metadata link must leave the pixels unchanged.
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(image.PixelIndexAt(x, y), picture.PixelIndexAt(x, y));
    }
    ASSERT_NE(image.props.metadata, nullptr);
    const PhotoMetadata& m = *image.props.metadata;
    // Exactly one note per damage, naming the directory left out.
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_NE(m.notes[0].find(c.note), std::string::npos) << m.notes[0];
    ExifDirectories read;
    std::vector<std::string> notes;
    ASSERT_TRUE(ParseExifBlock(m.exif, &read, &notes));
    // IFD0 keeps its three entries, and the undamaged directory keeps all of its own: 3 EXIF
    // entries or 5 GPS entries.
    EXPECT_EQ(read.ifd0.size(), 3u);
    EXPECT_EQ(read.exif.size(), c.exif_kept ? 3u : 0u);
    EXPECT_EQ(read.gps.size(), c.gps_kept ? 5u : 0u);
    // The copy is written all the same.
    CImageStream out;
    EXPECT_TRUE(image.Encode(out, FORMAT_TIF));
  }
}

TEST(TiffExif, StrippedAndExiflessCopiesHaveNoExifOrGpsDirectory) {
  CRasterImage image;
  ASSERT_TRUE(DecodeKeeping(GreyTiffWithExif(4, 4), image));
  image.props.metadata->StripPersonal();
  CImageStream out;
  ASSERT_TRUE(image.Encode(out, FORMAT_TIF));
  const std::vector<uint8_t> file(out.data(), out.data() + out.end());
  // 0x8769, 0x8825 and 0x010F are the EXIF link, the GPS link and Make; none of them may be in the
  // stripped file's IFD0.
  EXPECT_EQ(FirstDirectoryEntry(file, 0x8769), 0u);
  EXPECT_EQ(FirstDirectoryEntry(file, 0x8825), 0u);
  EXPECT_EQ(FirstDirectoryEntry(file, 0x010F), 0u);
  CRasterImage back;
  ASSERT_TRUE(DecodeKeeping(file, back));
  // Decoding the stripped file gives an empty EXIF block.
  EXPECT_TRUE(back.props.metadata->exif.empty());
}

}  // namespace
