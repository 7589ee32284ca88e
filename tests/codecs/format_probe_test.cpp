// The format catalogue's probes against the full decode: for camera photos, phone
// formats and the conformance files of every format (from the shared test data) and
// for small files made here, a probe gives the decode's upright size, and, where the
// decoder leaves the whole turn to the batch, its stored size and turn; a probe refuses,
// with a reason, what is not a picture of its format.
#include "codecs/format_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "test_support.h"

namespace {

// The turn the batch gives a decoded picture, as its pipeline reads it.
int TurnOf(int32_t format, const CRasterImage& image) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  if (entry == nullptr || entry->turn == TurnSource::kNone || !image.props.metadata) return 1;
  return image.props.metadata->orientation;
}

struct Decoded {
  bool ok = false;
  int64_t width = 0, height = 0;  // as decoded
  int turn = 1;
};

Decoded Decode(const std::string& path, int32_t format) {
  CRasterImage image(FORMAT_BMP);
  image.props.keep_metadata = 1;  // the batch reads the turn from the record
  Decoded d;
  d.ok = image.LoadFile(path.c_str(), format);
  if (!d.ok) return d;
  d.width = image.GetWidth();
  d.height = image.GetHeight();
  d.turn = TurnOf(format, image);
  return d;
}

// Checks the probe of one file against its decode; false when the decode refused it
// (the probe then need not agree).
bool ProbeAgreesWithDecode(const std::string& path, int32_t format) {
  const Decoded decoded = Decode(path, format);
  PhotoHead head;
  std::string reason;
  const bool probed = ProbePhotoFile(path, format, &head, &reason);
  if (!probed) {
    EXPECT_FALSE(reason.empty()) << path;
  }
  if (!decoded.ok) return false;
  EXPECT_TRUE(probed) << path << ": " << reason;
  if (!probed) return true;
  int64_t w = 0, h = 0;
  UprightSize(head, &w, &h);
  const bool turned = OrientationSwapsSides(decoded.turn);
  EXPECT_EQ(w, turned ? decoded.height : decoded.width) << path;
  EXPECT_EQ(h, turned ? decoded.width : decoded.height) << path;
  // A TIFF decoder makes part of a page's turn itself; every other decoder leaves the
  // whole of it to the batch, and its head says the decode's own size and turn.
  if (format != FORMAT_TIF) {
    EXPECT_EQ(head.width, decoded.width) << path;
    EXPECT_EQ(head.height, decoded.height) << path;
    EXPECT_EQ(head.orientation, decoded.turn) << path;
  }
  return true;
}

TEST(FormatProbe, EveryFormatHasOne) {
  for (const ImageFormatEntry& entry : ImageFormats()) EXPECT_NE(entry.probe, nullptr) << entry.name;
}

// Camera photos (EXIF orientations included), phone formats and every format's
// conformance files. Files neither reads (a cursor among the icons, damaged files) are
// only probed for a reason.
TEST(FormatProbe, SharedFilesGiveTheDecodesSizeAndTurn) {
  VELMARIN_REQUIRE_TESTDATA(root, "photos");
  const std::filesystem::path data = root.parent_path();
  struct Folder {
    const char* name;
    int least_decoded;  // at least this many files decode (and were compared)
  };
  for (const Folder folder : {Folder{"photos", 10}, Folder{"exif-orientation", 16}, Folder{"heif", 5},
                              Folder{"avif", 20}, Folder{"webp", 50}, Folder{"tiff", 10}, Folder{"ico", 5},
                              Folder{"gif", 5}, Folder{"tga", 5}, Folder{"pcx", 2}, Folder{"bmpsuite", 20},
                              Folder{"pngsuite", 100}}) {
    const std::filesystem::path dir = data / folder.name;
    if (!std::filesystem::is_directory(dir)) {
      ADD_FAILURE() << dir << " missing from the test data";
      continue;
    }
    int compared = 0;
    for (const std::string& name : testsupport::FilesBelow(dir)) {
      const std::string path = (dir / name).string();
      int32_t format = SniffFormat(path);
      if (format < 0) format = FormatFromExtension(path);
      if (format < 0) continue;  // licences and read-me files
      SCOPED_TRACE(path);
      if (ProbeAgreesWithDecode(path, format)) ++compared;
    }
    EXPECT_GE(compared, folder.least_decoded) << folder.name;
  }
}

// ---- small files made here ----

void Pattern(CRasterImage& image, int32_t width, int32_t height, int bits) {
  ASSERT_NE(image.Allocate(width, height, bits, FORMAT_BMP), nullptr);
  if (bits <= 8) image.MakeGrayPalette();
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = static_cast<uint32_t>(x * 31 + y * 17);
      if (bits == 24) {
        image.PutPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 2), 40, 0});
      } else {
        image.PutPixelIndex(x, y, static_cast<uint8_t>(v % (1u << bits)));
      }
    }
  }
}

// An EXIF block (little-endian TIFF header, IFD0 with one Orientation SHORT).
std::vector<uint8_t> ExifWithOrientation(uint16_t orientation) {
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
          static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
}

// A classic TIFF of one 8-bit grey strip, width x height, with an Orientation tag.
std::vector<uint8_t> GreyTiff(uint16_t width, uint16_t height, uint16_t orientation, bool big_endian) {
  std::vector<uint8_t> file;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = big_endian ? 8 * (bytes - 1 - i) : 8 * i;
      file.push_back(static_cast<uint8_t>(v >> shift));
    }
  };
  file.push_back(big_endian ? 'M' : 'I');
  file.push_back(big_endian ? 'M' : 'I');
  put(42, 2);
  put(8, 4);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t pixels = uint32_t{width} * height;
  const Entry entries[] = {{256, 3, width},  {257, 3, height}, {258, 3, 8},   {259, 3, 1},      {262, 3, 1},
                           {273, 4, 0},      {274, 3, orientation}, {277, 3, 1}, {278, 3, height}, {279, 4, pixels}};
  const uint32_t data_at = 8 + 2 + 12 * static_cast<uint32_t>(std::size(entries)) + 4;
  put(static_cast<uint32_t>(std::size(entries)), 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(1, 4);
    const uint32_t value = e.tag == 273 ? data_at : e.value;
    if (e.type == 3) {
      put(value, 2);
      put(0, 2);
    } else {
      put(value, 4);
    }
  }
  put(0, 4);
  for (uint32_t i = 0; i < pixels; ++i) file.push_back(static_cast<uint8_t>(i * 7));
  return file;
}

TEST(FormatProbe, MadeFilesOfEveryWrittenFormatAndTurnsGiveTheDecodesSize) {
  testsupport::TempDir dir;
  struct Case {
    int32_t format;
    int bits;
    uint16_t orientation;  // written in the file's EXIF (JPEG, WebP): 0 for none
  };
  const Case cases[] = {
      {FORMAT_BMP, 1, 0},  {FORMAT_BMP, 4, 0},  {FORMAT_BMP, 8, 0},  {FORMAT_BMP, 24, 0}, {FORMAT_GIF, 8, 0},
      {FORMAT_GIF, 1, 0},  {FORMAT_PNG, 24, 0}, {FORMAT_PNG, 4, 0},  {FORMAT_ICO, 8, 0},  {FORMAT_ICO, 4, 0},
      {FORMAT_TIF, 24, 0}, {FORMAT_TIF, 1, 0},  {FORMAT_TGA, 24, 0}, {FORMAT_TGA, 8, 0},  {FORMAT_JPG, 24, 0},
      {FORMAT_JPG, 24, 3}, {FORMAT_JPG, 24, 6}, {FORMAT_JPG, 24, 8}, {FORMAT_WEBP, 24, 0}, {FORMAT_WEBP, 24, 5},
      {FORMAT_WEBP, 24, 6}, {FORMAT_AVIF, 24, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    CRasterImage picture;
    Pattern(picture, 37, 21, c.bits);
    if (c.orientation != 0) {
      picture.props.metadata = std::make_shared<PhotoMetadata>();
      picture.props.metadata->exif = ExifWithOrientation(c.orientation);
      picture.props.metadata->orientation = c.orientation;
    }
    const std::string path = dir.str("made" + std::to_string(n++) + "." + FormatName(c.format));
    ASSERT_TRUE(picture.SaveFile(path.c_str(), c.format)) << path << ": " << picture.props.error_text;
    SCOPED_TRACE(path);
    ASSERT_TRUE(ProbeAgreesWithDecode(path, c.format));
    PhotoHead head;
    std::string reason;
    ASSERT_TRUE(ProbePhotoFile(path, c.format, &head, &reason)) << reason;
    EXPECT_EQ(head.width, 37);
    EXPECT_EQ(head.height, 21);
    EXPECT_EQ(head.orientation, c.orientation == 0 ? 1 : c.orientation);
  }
  // TIFF pages with every Orientation, in both byte orders: the upright size the decode
  // gives (the decoder makes some turns itself, the batch the rest).
  for (const bool big : {false, true}) {
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
      const std::string path = dir.str("o" + std::to_string(orientation) + (big ? "m" : "i") + ".tif");
      ASSERT_TRUE(testsupport::WriteFileBytes(path, GreyTiff(5, 3, orientation, big)));
      SCOPED_TRACE(path);
      ASSERT_TRUE(ProbeAgreesWithDecode(path, FORMAT_TIF));
      PhotoHead head;
      ASSERT_TRUE(ProbePhotoFile(path, FORMAT_TIF, &head, nullptr));
      EXPECT_EQ(head.orientation, orientation);
    }
  }
}

// Probes read streams as well as files, and every probe refuses, with a reason, what
// is not a picture of its format: nothing, another format's head, a head cut short.
TEST(FormatProbe, RefusalsCarryAReason) {
  CRasterImage picture;
  Pattern(picture, 9, 4, 24);
  CImageStream png(STREAM_MEMORY);
  ASSERT_TRUE(picture.Encode(png, FORMAT_PNG));
  const std::vector<uint8_t> png_bytes(png.data(), png.data() + png.end());
  for (const ImageFormatEntry& entry : ImageFormats()) {
    SCOPED_TRACE(entry.name);
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x00}, {0xFF, 0xD8, 0xFF, 0xC0, 0x00}, {'G', 'I', 'F', '8', '9', 'a'}, {'R', 'I', 'F', 'F', 4, 0, 0, 0}};
    for (const std::vector<uint8_t>& bytes : inputs) {
      CImageStream stream(STREAM_MEMORY);
      if (!bytes.empty()) {
        ASSERT_TRUE(CImageStream::FromBytes(stream, bytes.data(), bytes.size()));
      }
      PhotoHead head;
      std::string reason;
      EXPECT_FALSE(entry.probe(stream, &head, &reason)) << bytes.size() << " bytes";
      EXPECT_FALSE(reason.empty());
    }
    CImageStream stream(STREAM_MEMORY);
    ASSERT_TRUE(CImageStream::FromBytes(stream, png_bytes.data(), png_bytes.size()));
    PhotoHead head;
    std::string reason;
    const bool probed = entry.probe(stream, &head, &reason);
    if (entry.code == FORMAT_PNG) {
      ASSERT_TRUE(probed) << reason;
      EXPECT_EQ(head.width, 9);
      EXPECT_EQ(head.height, 4);
    } else {
      EXPECT_FALSE(probed);
      EXPECT_FALSE(reason.empty());
    }
  }
  // A picture above the pixel limit is refused as its decode refuses it.
  std::vector<uint8_t> huge = png_bytes;
  huge[16] = huge[17] = 0x7F;  // IHDR width
  CImageStream stream(STREAM_MEMORY);
  ASSERT_TRUE(CImageStream::FromBytes(stream, huge.data(), huge.size()));
  PhotoHead head;
  std::string reason;
  EXPECT_FALSE(ProbePng(stream, &head, &reason));
  EXPECT_EQ(reason.rfind("image too large (", 0), 0u) << reason;
  // A file that is not there says why.
  EXPECT_FALSE(ProbePhotoFile("/nonexistent/velmarin/a.jpg", FORMAT_JPG, &head, &reason));
  EXPECT_FALSE(reason.empty());
}

}  // namespace
