// AVIF reading and writing: every sample of the AVIF suite read as avifdec reads it,
// the file's crop, rotation and mirror applied to the pixels, alpha of either range,
// the photo's record read and written, copies readable by avifdec, damaged files
// refused with a reason, the stop request, and the head test.
//
// Files with transforms, alpha and metadata are made here with libavif's own encoder
// (lossless 4:4:4 where pixels are compared exactly), so no fixture is shipped.
#include <gtest/gtest.h>

#include <avif/avif.h>
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/avif_codec.h"
#include "codecs/metadata_exif.h"
#include "image/raster_image.h"
#include "peer_decode.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The format code given to the constructor and to Allocate of every picture that the writing tests
// build.
constexpr int32_t kAvifFormat = 10;

// Wraps a path in single quotes so that spaces in temporary paths reach the shell as one argument.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// An empty vector leaves the stream as constructed, so Decode sees a stream with nothing in it;
// the empty-file test relies on this to get "AVIF file is empty". A failed FromBytes returns false
// without calling Decode.
bool DecodeBytes(const std::vector<uint8_t>& bytes, CAvifCodec& image) {
  CImageStream stream;
  if (!bytes.empty() && !CImageStream::FromBytes(stream, bytes.data(), bytes.size())) return false;
  return image.Decode(stream);
}

// Returns an empty vector when Encode fails, which every caller checks with
// ASSERT_FALSE(file.empty()); otherwise copies the bytes from data() up to end().
std::vector<uint8_t> EncodeBytes(CAvifCodec& image) {
  CImageStream out;
  if (!image.Encode(out)) return {};
  return std::vector<uint8_t>(out.data(), out.data() + out.end());
}

// ---- pictures as top-down RGBA, for comparisons ----

using peer_decode::FromImage;
using Rgba = peer_decode::RgbaPicture;

// Index into a top-down RGBA buffer: row times width plus column, times 4 bytes. In a 24-wide
// picture, pixel (2,1) starts at (24+2)*4 = 104. The size_t cast comes before the multiply so
// large pictures do not overflow int.
uint8_t* PixelAt(Rgba& p, int x, int y) { return p.rgba.data() + (static_cast<size_t>(y) * p.width + x) * 4; }

struct Difference {
  int colour = 0;  // largest difference of a red, green or blue sample
  int alpha = 0;
};

// Walks both buffers in step, over the shorter length only, so callers compare width and height
// first. Every byte at index 3 mod 4 counts as alpha and the rest as colour, and each group keeps
// its largest absolute difference; for example 10 against 13 at index 5 makes colour 3.
Difference Compare(const Rgba& a, const Rgba& b) {
  Difference d;
  for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
    const int diff = std::abs(int{a.rgba[i]} - int{b.rgba[i]});
    int& slot = (i % 4 == 3) ? d.alpha : d.colour;
    slot = std::max(slot, diff);
  }
  return d;
}

// Decodes `file` with avifdec into an 8-bit PNG and reads that back with the PNG codec.
// False when avifdec fails or its PNG cannot be read.
bool AvifdecPicture(const fs::path& file, Rgba* out) {
  // The PNG is written into a directory of its own for this call.
  testsupport::TempDir dir;
  const std::string png = dir.str("avifdec.png");
  // Files older libheif versions wrote lack the pixel information property that
  // avifdec's strict checks ask for (the AV1 data tells the same); we read them, and
  // avifdec does with its strict checks off.
  const std::string command =
      "avifdec --depth 8 --png-compress 0 " + Quote(file.string()) + " " + Quote(png) + " >/dev/null 2>&1";
  // The fallback reuses the command after its first seven characters ("avifdec"), giving "avifdec
  // --no-strict" with the same arguments and redirects; false comes only when both runs fail.
  if (testsupport::RunCommand(command) != 0 &&
      testsupport::RunCommand("avifdec --no-strict" + command.substr(7)) != 0) {
    return false;
  }
  CRasterImage image;
  // Grey pictures come as 8-bit grey PNG files, the others as RGB or RGBA.
  if (!image.LoadFile(png.c_str(), FORMAT_PNG)) return false;
  *out = FromImage(image);
  return true;
}

// Writes the bytes to in.avif in a fresh directory and hands that path to the other overload;
// false when the write fails.
bool AvifdecPicture(const std::vector<uint8_t>& bytes, Rgba* out) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "in.avif";
  return testsupport::WriteFileBytes(file, bytes) && AvifdecPicture(file, out);
}

// What the container says of the coded picture.
struct FileLayout {
  avifPixelFormat format = AVIF_PIXEL_FORMAT_NONE;
  uint32_t depth = 0;
  avifRange range = AVIF_RANGE_FULL;
};

// Parses only the container, with strict checks off so older files pass. On any failure the fields
// keep their defaults (no format, depth 0, full range), which the sample test reads as "not an
// 8-bit limited grey file". The decoder is destroyed on both paths.
FileLayout LayoutOf(const std::vector<uint8_t>& bytes) {
  FileLayout layout;
  avifDecoder* decoder = avifDecoderCreate();
  decoder->strictFlags = AVIF_STRICT_DISABLED;
  if (avifDecoderSetIOMemory(decoder, bytes.data(), bytes.size()) == AVIF_RESULT_OK &&
      avifDecoderParse(decoder) == AVIF_RESULT_OK) {
    layout.format = decoder->image->yuvFormat;
    layout.depth = decoder->image->depth;
    layout.range = decoder->image->yuvRange;
  }
  avifDecoderDestroy(decoder);
  return layout;
}

// Skips the current test when avifdec is not found. The macro expands to a bare if statement, so
// it must stand as a statement of its own in a test body.
#define REQUIRE_AVIFDEC()                                                   \
  if (!testsupport::HaveProgram("avifdec")) {                               \
    GTEST_SKIP() << "avifdec not found (Debian package libavif-bin)";       \
  }

// ---- files made with libavif's encoder ----

struct ImageDeleter {
  // Lets unique_ptr destroy the avifImage on each of MakeAvif's early returns.
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using ImagePtr = std::unique_ptr<avifImage, ImageDeleter>;

// A picture whose every pixel tells where it came from.
Rgba Pattern(int width, int height, bool with_alpha) {
  // Red grows by 5 per column, green by 7 per row, and blue mixes both, all wrapping modulo 256.
  // For example, pixel (2,1) is red 13, green 18, blue 6 ^ 13 = 11, and alpha (2+1)*9 = 27, or 255
  // when with_alpha is false.
  Rgba p;
  p.width = width;
  p.height = height;
  p.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* d = PixelAt(p, x, y);
      d[0] = static_cast<uint8_t>(x * 5 + 3);
      d[1] = static_cast<uint8_t>(y * 7 + 11);
      d[2] = static_cast<uint8_t>((x * 3) ^ (y * 13));
      d[3] = with_alpha ? static_cast<uint8_t>((x + y) * 9) : 255;
    }
  }
  return p;
}

// The defaults describe a lossless, opaque file with no transform or metadata; each test sets only
// the fields it needs.
struct MadeFile {
  bool lossless = true;      // 4:4:4, identity matrix, quantizer 0: pixels come back exactly
  bool with_alpha = false;
  int irot = -1;             // quarter turns counter-clockwise, or none
  int imir = -1;             // 0 top and bottom exchanged, 1 left and right, or none
  avifCropRect crop = {0, 0, 0, 0};  // none when its width is 0
  std::vector<uint8_t> exif;  // given to avifImageSetMetadataExif
  std::vector<uint8_t> raw_exif;  // put in the file as it is (libavif sees no orientation)
  std::vector<uint8_t> xmp;
  std::vector<uint8_t> icc;
};

// Builds a YUV image in the spec's layout, converts packed RGB(A) into it, attaches metadata and
// transform properties, then encodes at the fastest speed with a fixed quantizer. Any failure
// along the way returns an empty vector.
std::vector<uint8_t> MakeAvif(const Rgba& picture, const MadeFile& spec) {
  ImagePtr image(avifImageCreate(static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height), 8,
                                 spec.lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420));
  if (!image) return {};
  // Full range with the identity matrix and 4:4:4 lets RGB go to YUV and back without rounding,
  // which the exact comparisons in the transform tests depend on; the lossy case uses 4:2:0 with
  // BT.601 instead.
  image->yuvRange = AVIF_RANGE_FULL;
  image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  image->matrixCoefficients = spec.lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.depth = 8;
  rgb.format = spec.with_alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  // Takes all 4 bytes per pixel with alpha, or the first 3 without it. A 24x16 opaque picture
  // packs to 24*16*3 = 1152 bytes, and rowBytes below must agree: 24*3 = 72.
  std::vector<uint8_t> packed;
  for (size_t i = 0; i < picture.rgba.size(); i += 4) {
    packed.insert(packed.end(), picture.rgba.begin() + static_cast<long>(i),
                  picture.rgba.begin() + static_cast<long>(i) + (spec.with_alpha ? 4 : 3));
  }
  rgb.pixels = packed.data();
  rgb.rowBytes = static_cast<uint32_t>(picture.width) * (spec.with_alpha ? 4 : 3);
  if (avifImageRGBToYUV(image.get(), &rgb) != AVIF_RESULT_OK) return {};
  // exif goes through libavif's setter, which the orientation test relies on to turn Orientation 6
  // into the file's rotation; raw_exif is copied into image->exif as it is, bypassing that setter.
  if (!spec.exif.empty()) avifImageSetMetadataExif(image.get(), spec.exif.data(), spec.exif.size());
  if (!spec.raw_exif.empty()) avifRWDataSet(&image->exif, spec.raw_exif.data(), spec.raw_exif.size());
  if (!spec.xmp.empty()) avifImageSetMetadataXMP(image.get(), spec.xmp.data(), spec.xmp.size());
  if (!spec.icc.empty()) avifImageSetProfileICC(image.get(), spec.icc.data(), spec.icc.size());
  // A value of -1 leaves the flag unset, so no property is written. Otherwise the number is stored
  // as given, for example 3 for three counter-clockwise quarter turns.
  if (spec.irot >= 0) {
    image->transformFlags |= AVIF_TRANSFORM_IROT;
    image->irot.angle = static_cast<uint8_t>(spec.irot);
  }
  if (spec.imir >= 0) {
    image->transformFlags |= AVIF_TRANSFORM_IMIR;
    image->imir.mode = static_cast<uint8_t>(spec.imir);
  }
  // A width of 0 means no crop. Otherwise the rectangle becomes a clean aperture box, and an empty
  // vector is returned when libavif refuses the rectangle for this size and pixel format.
  if (spec.crop.width > 0) {
    avifDiagnostics diag;
    if (!avifCleanApertureBoxConvertCropRect(&image->clap, &spec.crop, image->width, image->height, image->yuvFormat,
                                             &diag)) {
      return {};
    }
    image->transformFlags |= AVIF_TRANSFORM_CLAP;
  }
  avifEncoder* encoder = avifEncoderCreate();
  encoder->speed = AVIF_SPEED_FASTEST;
  // Colour uses quantizer 0 for lossless files and 20 otherwise. Alpha always uses 0, so alpha is
  // coded without loss even in lossy files, which the alpha-range test relies on.
  const int q = spec.lossless ? 0 : 20;
  encoder->minQuantizer = encoder->maxQuantizer = q;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = 0;
  // out is freed after its bytes are copied, on both success and failure.
  avifRWData out = AVIF_DATA_EMPTY;
  const avifResult result = avifEncoderWrite(encoder, image.get(), &out);
  avifEncoderDestroy(encoder);
  std::vector<uint8_t> bytes;
  if (result == AVIF_RESULT_OK) bytes.assign(out.data, out.data + out.size);
  avifRWDataFree(&out);
  return bytes;
}

// ---- what viewers show: crop, then turn, then mirror ----

Rgba Crop(const Rgba& p, const avifCropRect& r) {
  // Copies r.width x r.height pixels starting at (r.x, r.y); the rectangles given lie inside the
  // picture. For {4,3,13,9} on 24x16, columns 4..16 and rows 3..11 are kept.
  Rgba out;
  out.width = static_cast<int>(r.width);
  out.height = static_cast<int>(r.height);
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) std::memcpy(PixelAt(out, x, y), p.At(x + static_cast<int>(r.x), y + static_cast<int>(r.y)), 4);
  }
  return out;
}

// A quarter turn counter-clockwise: the old right column becomes the top row.
Rgba TurnCounterClockwise(const Rgba& p) {
  // Output pixel (x,y) comes from input (width-1-y, x). A 24x16 picture becomes 16x24, and its new
  // (0,0) is the old top-right pixel (23,0).
  Rgba out;
  out.width = p.height;
  out.height = p.width;
  out.rgba.resize(p.rgba.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) std::memcpy(PixelAt(out, x, y), p.At(p.width - 1 - y, x), 4);
  }
  return out;
}

// Mode 1 reverses the columns and any other mode reverses the rows. The output starts as a copy
// only to get its size and buffer.
Rgba Mirror(const Rgba& p, int mode) {
  Rgba out = p;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* s = mode == 1 ? p.At(p.width - 1 - x, y) : p.At(x, p.height - 1 - y);
      std::memcpy(PixelAt(out, x, y), s, 4);
    }
  }
  return out;
}

// An irot of -1 clamps to zero turns. For the case "crop, turn 270, mirror top-bottom" with
// {5,2,11,12}: the crop gives 11x12, three turns give 12x11, and then the rows are flipped.
Rgba AsShown(const Rgba& coded, const MadeFile& spec) {
  Rgba p = spec.crop.width > 0 ? Crop(coded, spec.crop) : coded;
  for (int i = 0; i < std::max(spec.irot, 0); ++i) p = TurnCounterClockwise(p);
  if (spec.imir >= 0) p = Mirror(p, spec.imir);
  return p;
}

// ---- the AV1 sequence header of an alpha picture ----

// Finds the sequence header of the monochrome (alpha) picture libavif wrote for a
// width x height file, and returns the bit offset of its color_range flag from the
// file's start, or 0. Only reduced still-picture headers, as libavif writes, are read.
size_t AlphaRangeBit(const std::vector<uint8_t>& file, uint32_t width, uint32_t height) {
  // Tries every byte offset as an OBU start. The header byte must match, the one-byte size must be
  // 4..32, and the payload must fit in the file; anything else is skipped.
  for (size_t at = 0; at + 2 < file.size(); ++at) {
    // OBU header of a sequence header with a size field, then a one-byte size.
    if (file[at] != 0x0A || file[at + 1] < 4 || file[at + 1] > 32 || at + 2 + file[at + 1] > file.size()) continue;
    const size_t start = (at + 2) * 8;
    size_t bit = start;
    // Reads n bits, most significant first, advancing the shared bit position that the function
    // finally returns.
    auto read = [&](int n) {
      uint32_t v = 0;
      for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((file[bit / 8] >> (7 - bit % 8)) & 1);
      return v;
    };
    const uint32_t profile = read(3);
    const uint32_t still = read(1);
    const uint32_t reduced = read(1);
    // Only profiles 0..2 with still_picture and reduced_still_picture_header both set are parsed;
    // any other header is skipped and the scan moves on.
    if (profile > 2 || still != 1 || reduced != 1) continue;
    read(5);  // level
    // The sizes are stored minus one in a field whose width is itself coded minus one; a width of
    // 30 is stored as 29.
    const int width_bits = static_cast<int>(read(4)) + 1;
    const int height_bits = static_cast<int>(read(4)) + 1;
    // The dimensions tie the header to this file. The colour and alpha headers share them, so the
    // monochrome check below tells the two apart.
    if (read(width_bits) + 1 != width || read(height_bits) + 1 != height) continue;
    read(6);  // superblock size, filter intra, intra edge, superres, cdef, restoration
    const uint32_t high_bitdepth = read(1);
    // In profile 2 a high bit depth adds a twelve_bit flag. In profile 1 the monochrome flag is
    // not coded and counts as 0, so only profiles 0 and 2 can match.
    if (profile == 2 && high_bitdepth) read(1);
    const uint32_t monochrome = profile == 1 ? 0 : read(1);
    if (monochrome != 1) continue;
    // The optional 24 bits are the primaries, transfer and matrix codes; the bit that follows is
    // color_range, whose position is returned.
    if (read(1)) read(24);  // colour description
    return bit;
  }
  return 0;
}

// The same file with its alpha picture marked limited range (16..235).
std::vector<uint8_t> WithLimitedRangeAlpha(std::vector<uint8_t> file, uint32_t width, uint32_t height) {
  // Offset 0 stands for "not found"; a real flag cannot lie there, since a header starts at least
  // two bytes in. The mask picks the bit most significant first: bit 203 is byte 25, mask 0x80 >>
  // 3 = 0x10. The file is taken by value, so the caller's copy stays full range.
  const size_t bit = AlphaRangeBit(file, width, height);
  if (bit == 0) return {};
  file[bit / 8] = static_cast<uint8_t>(file[bit / 8] & ~(0x80 >> (bit % 8)));
  return file;
}

// ---- metadata blocks ----

// A little-endian EXIF block: IFD0 with one Orientation entry, nothing else.
std::vector<uint8_t> TinyExif(uint16_t orientation) {
  // TIFF header (II, 42, IFD0 at offset 8), an entry count of 1, one 12-byte entry (tag 0x0112,
  // type SHORT, count 1, value in its first two bytes), then a next-IFD offset of 0: 26 bytes in
  // all. Only values up to 255 fit the cast; 1 and 6 are used.
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(orientation), 0, 0, 0,
          0, 0, 0, 0};
}

// lcms2's sRGB profile (under 1 KB), saved into room to spare: a profile's header
// starts with its size.
std::vector<uint8_t> SrgbProfile() {
  // The save goes into a 16 KB buffer, which is then trimmed to the big-endian size read from the
  // profile's first four bytes. A failed save or an oversized value gives an empty vector, which
  // makes MakeAvif skip the profile.
  std::vector<uint8_t> bytes(16384);
  cmsUInt32Number room = static_cast<cmsUInt32Number>(bytes.size());
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  const bool saved = cmsSaveProfileToMem(profile, bytes.data(), &room) != 0;
  cmsCloseProfile(profile);
  const size_t size = size_t{bytes[0]} << 24 | size_t{bytes[1]} << 16 | size_t{bytes[2]} << 8 | bytes[3];
  bytes.resize(saved && size <= bytes.size() ? size : 0);
  return bytes;
}

// Copies the characters without a terminating zero, so round-tripped XMP compares byte for byte.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const std::string kXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/avif\"/></rdf:RDF></x:xmpmeta>";

// Gives 0 when the block cannot be read, so tests expecting 1 fail instead of matching a default.
uint16_t OrientationOf(const std::vector<uint8_t>& exif) {
  uint16_t orientation = 0;
  return ReadExifOrientation(exif, &orientation) ? orientation : 0;
}

// ---- the sample suite ----

TEST(AvifDecode, EverySampleMatchesAvifdec) {
  // Skips the test when the avif test data directory is absent.
  VELMARIN_REQUIRE_TESTDATA(dir, "avif");
  REQUIRE_AVIFDEC();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".avif") files.push_back(entry.path());
  }
  // Sorting fixes the order of the samples, so failures show in the same order on every run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    CAvifCodec image;
    ASSERT_TRUE(DecodeBytes(testsupport::ReadFileBytes(file), image)) << FailureText(image.props);
    // Every sample decodes to 24 bits per pixel; alpha is judged separately through HasAlpha.
    ASSERT_EQ(image.GetBitCount(), 24);
    const Rgba ours = FromImage(image);
    Rgba theirs;
    ASSERT_TRUE(AvifdecPicture(file, &theirs));
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    // avifdec 0.11 writes the luma samples of an 8-bit grey file into its grey PNG as
    // they are, without stretching limited range to full (its 10- and 12-bit grey
    // pictures are stretched): the reference gets the stretch here.
    const FileLayout layout = LayoutOf(testsupport::ReadFileBytes(file));
    // Only 8-bit limited-range grey files are adjusted. Each colour byte is stretched with
    // libavif's own helper, and alpha bytes (index 3 mod 4) are left alone.
    if (layout.format == AVIF_PIXEL_FORMAT_YUV400 && layout.depth == 8 && layout.range == AVIF_RANGE_LIMITED) {
      for (size_t i = 0; i < theirs.rgba.size(); ++i) {
        if (i % 4 != 3) theirs.rgba[i] = static_cast<uint8_t>(avifLimitedToFullY(8, theirs.rgba[i]));
      }
    }
    // The same conversion of libavif on both sides: the same bytes.
    const Difference d = Compare(ours, theirs);
    EXPECT_EQ(d.colour, 0);
    EXPECT_EQ(d.alpha, 0);
    // The alpha expectation comes from the sample's name: names containing ".alpha" must decode
    // with alpha, all others without.
    EXPECT_EQ(image.HasAlpha(), name.find(".alpha") != std::string::npos);
    if (name.find(".monochrome") != std::string::npos) {
      bool grey = true;
      // Every pixel of a monochrome sample must have equal red, green and blue; the loop stops at
      // the first mismatch.
      for (size_t i = 0; i < ours.rgba.size() && grey; i += 4) grey = ours.rgba[i] == ours.rgba[i + 1] && ours.rgba[i] == ours.rgba[i + 2];
      EXPECT_TRUE(grey);
    }
  }
}

TEST(AvifDecode, OddSizesKeepTheirSize) {
  VELMARIN_REQUIRE_TESTDATA(dir, "avif");
  struct Case {
    const char* file;
    int32_t width, height;
  };
  const Case cases[] = {
      {"fox.profile0.8bpc.yuv420.odd-width.avif", 1203, 800},
      {"fox.profile0.8bpc.yuv420.odd-height.avif", 1204, 799},
      {"fox.profile0.10bpc.yuv420.odd-width.odd-height.avif", 1203, 799},
      {"fox.profile2.12bpc.yuv422.monochrome.odd-width.odd-height.avif", 1203, 799},
      {"fox.profile1.8bpc.yuv444.odd-width.avif", 1203, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Samples missing from the test data are passed over, not failed.
    if (!fs::exists(dir / c.file)) continue;
    CAvifCodec image;
    ASSERT_TRUE(DecodeBytes(testsupport::ReadFileBytes(dir / c.file), image)) << FailureText(image.props);
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
  }
}

// ---- transforms ----

TEST(AvifDecode, CropTurnAndMirrorAreAppliedAsViewersShowThem) {
  // With alpha and lossless coding, each case can demand an exact match. The record must say
  // upright with no notes, since the transforms end up in the pixels.
  const Rgba coded = Pattern(24, 16, true);
  struct Case {
    const char* name;
    int irot, imir;
    avifCropRect crop;
  };
  const Case cases[] = {
      {"none", -1, -1, {0, 0, 0, 0}},
      {"turn 90", 1, -1, {0, 0, 0, 0}},
      {"turn 180", 2, -1, {0, 0, 0, 0}},
      {"turn 270", 3, -1, {0, 0, 0, 0}},
      {"mirror top-bottom", -1, 0, {0, 0, 0, 0}},
      {"mirror left-right", -1, 1, {0, 0, 0, 0}},
      {"turn 90, mirror top-bottom", 1, 0, {0, 0, 0, 0}},
      {"turn 270, mirror top-bottom", 3, 0, {0, 0, 0, 0}},
      {"turn 90, mirror left-right", 1, 1, {0, 0, 0, 0}},
      {"turn 270, mirror left-right", 3, 1, {0, 0, 0, 0}},
      {"turn 180, mirror left-right", 2, 1, {0, 0, 0, 0}},
      {"crop", -1, -1, {4, 3, 13, 9}},
      {"crop, turn 270, mirror top-bottom", 3, 0, {5, 2, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MadeFile spec;
    spec.with_alpha = true;
    spec.irot = c.irot;
    spec.imir = c.imir;
    spec.crop = c.crop;
    const std::vector<uint8_t> file = MakeAvif(coded, spec);
    ASSERT_FALSE(file.empty());
    CAvifCodec image;
    // keep_metadata fills props.metadata, which the orientation and notes checks below need.
    image.props.keep_metadata = 1;
    ASSERT_TRUE(DecodeBytes(file, image)) << FailureText(image.props);
    const Rgba expected = AsShown(coded, spec);
    const Rgba ours = FromImage(image);
    ASSERT_EQ(ours.width, expected.width);
    ASSERT_EQ(ours.height, expected.height);
    const Difference d = Compare(ours, expected);
    EXPECT_EQ(d.colour, 0);
    EXPECT_EQ(d.alpha, 0);
    ASSERT_TRUE(image.props.metadata);
    EXPECT_EQ(image.props.metadata->orientation, 1);
    EXPECT_TRUE(image.props.metadata->notes.empty());
  }
}

// In the first case the writer stores Orientation 6 as three counter-clockwise quarter turns, and
// the decoder must turn the pixels once. In the second, the same block without a rotation property
// leaves the pixels as coded and adds one note.
TEST(AvifDecode, ExifOrientationIsInformationOnly) {
  const Rgba coded = Pattern(20, 12, false);
  struct Case {
    const char* name;
    bool as_rotation;  // the writer turned EXIF Orientation 6 into the file's rotation, as libavif does
    int irot;          // what viewers apply
    const char* note;  // the record's one note, or null
  };
  const Case cases[] = {
      {"EXIF Orientation 6 and the rotation it stands for", true, 3, nullptr},
      {"EXIF Orientation 6 without a rotation property", false, -1, "EXIF Orientation 6 not applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MadeFile spec;
    (c.as_rotation ? spec.exif : spec.raw_exif) = TinyExif(6);
    const std::vector<uint8_t> file = MakeAvif(coded, spec);
    ASSERT_FALSE(file.empty());
    CAvifCodec image;
    image.props.keep_metadata = 1;
    ASSERT_TRUE(DecodeBytes(file, image)) << FailureText(image.props);
    // shown carries only irot, so AsShown turns without cropping or mirroring; with -1 the
    // expected picture is the coded 20x12 one.
    MadeFile shown;
    shown.irot = c.irot;
    const Rgba expected = AsShown(coded, shown);
    ASSERT_EQ(image.GetWidth(), expected.width);
    ASSERT_EQ(image.GetHeight(), expected.height);
    EXPECT_EQ(Compare(FromImage(image), expected).colour, 0);
    // The pixels are turned once at most, and the record and its block say so.
    ASSERT_TRUE(image.props.metadata);
    EXPECT_EQ(image.props.metadata->orientation, 1);
    EXPECT_EQ(OrientationOf(image.props.metadata->exif), 1);
    const std::vector<std::string>& notes = image.props.metadata->notes;
    if (c.note == nullptr) {
      EXPECT_TRUE(notes.empty());
    } else {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
    }
  }
}

// ---- alpha ----

TEST(AvifDecode, AlphaOfEitherRangeMatchesAvifdec) {
  // A lossy colour file whose alpha is still coded with quantizer 0. Its copy differs in a single
  // bit, which marks the alpha sequence header limited range.
  const Rgba coded = Pattern(30, 20, true);
  MadeFile spec;
  spec.lossless = false;
  spec.with_alpha = true;
  const std::vector<uint8_t> full = MakeAvif(coded, spec);
  ASSERT_FALSE(full.empty());
  const std::vector<uint8_t> limited = WithLimitedRangeAlpha(full, 30, 20);
  ASSERT_FALSE(limited.empty()) << "no alpha sequence header found";

  CAvifCodec full_image, limited_image;
  ASSERT_TRUE(DecodeBytes(full, full_image)) << FailureText(full_image.props);
  ASSERT_TRUE(DecodeBytes(limited, limited_image)) << FailureText(limited_image.props);
  ASSERT_TRUE(full_image.HasAlpha());
  ASSERT_TRUE(limited_image.HasAlpha());
  const Rgba ours_full = FromImage(full_image);
  const Rgba ours_limited = FromImage(limited_image);
  // Alpha is coded losslessly: full range comes back as it went in, and the same
  // samples read as limited range are stretched from 16..235 to 0..255.
  for (int y = 0; y < coded.height; ++y) {
    for (int x = 0; x < coded.width; ++x) {
      const int v = coded.At(x, y)[3];
      ASSERT_EQ(ours_full.At(x, y)[3], v) << x << "," << y;
      // For example, v = 27 gives 11*255/219 = 12.8, which rounds to 13, and v = 243 gives 264.3,
      // clamped to 255. The tolerance of 1 allows for libavif's integer rounding.
      const int stretched = std::clamp(static_cast<int>((v - 16) * 255.0 / 219.0 + 0.5), 0, 255);
      ASSERT_NEAR(ours_limited.At(x, y)[3], stretched, 1) << x << "," << y;
    }
  }
  // The avifdec comparison comes last, so the checks above still run where avifdec is missing.
  if (!testsupport::HaveProgram("avifdec")) GTEST_SKIP() << "avifdec not found (Debian package libavif-bin)";
  // Pairs each input with our decoded picture; pointers avoid copying the buffers.
  for (const auto& [bytes, ours] : {std::pair{&full, &ours_full}, std::pair{&limited, &ours_limited}}) {
    Rgba theirs;
    ASSERT_TRUE(AvifdecPicture(*bytes, &theirs));
    const Difference d = Compare(*ours, theirs);
    EXPECT_EQ(d.colour, 0);
    EXPECT_EQ(d.alpha, 0);
  }
}

// ---- metadata ----

TEST(AvifDecode, KeepsExifXmpAndProfileWhenAsked) {
  // The XMP and profile must come back byte for byte. The EXIF block is checked only by its
  // byte-order header and its orientation.
  const Rgba coded = Pattern(16, 8, false);
  MadeFile spec;
  spec.exif = TinyExif(1);
  spec.xmp = Bytes(kXmp);
  spec.icc = SrgbProfile();
  const std::vector<uint8_t> file = MakeAvif(coded, spec);
  ASSERT_FALSE(file.empty());

  CAvifCodec kept;
  kept.props.keep_metadata = 1;
  ASSERT_TRUE(DecodeBytes(file, kept)) << FailureText(kept.props);
  ASSERT_TRUE(kept.props.metadata);
  const PhotoMetadata& m = *kept.props.metadata;
  EXPECT_EQ(m.xmp, spec.xmp);
  EXPECT_EQ(m.icc, spec.icc);
  ASSERT_GE(m.exif.size(), 8u);
  EXPECT_EQ(std::memcmp(m.exif.data(), "II*\0", 4), 0);
  EXPECT_EQ(OrientationOf(m.exif), 1);
  EXPECT_TRUE(m.notes.empty());

  // Without keep_metadata the record stays unset.
  CAvifCodec plain;
  ASSERT_TRUE(DecodeBytes(file, plain)) << FailureText(plain.props);
  EXPECT_FALSE(plain.props.metadata);
}

// ---- writing ----

TEST(AvifEncode, CopyWithAlphaAndRecordReadsBack) {
  // Odd dimensions of 61x37; the left 30 columns are opaque and the rest fully transparent.
  CAvifCodec image(kAvifFormat);
  ASSERT_NE(image.Allocate(61, 37, 24, kAvifFormat), nullptr);
  for (int32_t y = 0; y < 37; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int32_t x = 0; x < 61; ++x) {
      row[x * 3] = static_cast<uint8_t>(40 + x * 2);
      row[x * 3 + 1] = static_cast<uint8_t>(60 + y * 3);
      row[x * 3 + 2] = 150;
    }
  }
  image.CreateAlphaPlane();
  ASSERT_TRUE(image.HasAlpha());
  for (int32_t y = 0; y < 37; ++y) {
    for (int32_t x = 0; x < 61; ++x) image.SetAlphaAt(x, y, x < 30 ? 255 : 0);
  }
  auto metadata = std::make_shared<PhotoMetadata>();
  metadata->exif = TinyExif(1);
  metadata->xmp = Bytes(kXmp);
  metadata->icc = SrgbProfile();
  image.props.metadata = metadata;
  // Per the quantizer test below, quality 90 corresponds to quantizer 6 through
  // QuantizerForQuality.
  image.props.jpeg_quality = 90;
  const std::vector<uint8_t> file = EncodeBytes(image);
  ASSERT_FALSE(file.empty()) << FailureText(image.props);
  EXPECT_TRUE(SniffAvif(file.data(), file.size()));

  CAvifCodec back;
  back.props.keep_metadata = 1;
  ASSERT_TRUE(DecodeBytes(file, back)) << FailureText(back.props);
  ASSERT_EQ(back.GetWidth(), 61);
  ASSERT_EQ(back.GetHeight(), 37);
  ASSERT_TRUE(back.HasAlpha());
  const Rgba original = FromImage(image);
  const Rgba read = FromImage(back);
  // Smooth colours survive the lossy coding closely away from the alpha edge; alpha
  // is coded at the colour's quantizer, so its one sharp edge may ring a little.
  for (int y = 2; y < 35; ++y) {
    for (int x = 2; x < 59; ++x) {
      if (x >= 27 && x <= 32) continue;
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(read.At(x, y)[c], original.At(x, y)[c], 6) << x << "," << y;
      ASSERT_NEAR(read.At(x, y)[3], original.At(x, y)[3], 8) << x << "," << y;
    }
  }
  ASSERT_TRUE(back.props.metadata);
  EXPECT_EQ(back.props.metadata->icc, metadata->icc);
  EXPECT_EQ(back.props.metadata->xmp, metadata->xmp);
  EXPECT_EQ(OrientationOf(back.props.metadata->exif), 1);

  if (!testsupport::HaveProgram("avifdec")) GTEST_SKIP() << "avifdec not found (Debian package libavif-bin)";
  Rgba theirs;
  ASSERT_TRUE(AvifdecPicture(file, &theirs));
  EXPECT_EQ(theirs.width, 61);
  EXPECT_EQ(theirs.height, 37);
  testsupport::TempDir dir;
  const fs::path path = dir.path() / "copy.avif";
  ASSERT_TRUE(testsupport::WriteFileBytes(path, file));
  std::string info;
  // avifdec --info pads its labels with spaces, so the searched strings must match that padding
  // exactly.
  ASSERT_EQ(testsupport::RunCommand("avifdec --info " + Quote(path.string()) + " 2>&1", &info), 0);
  EXPECT_NE(info.find("Alpha          : Not premultiplied"), std::string::npos) << info;
  EXPECT_NE(info.find("ICC Profile    : Present"), std::string::npos) << info;
  EXPECT_NE(info.find("XMP Metadata   : Present"), std::string::npos) << info;
  EXPECT_NE(info.find("Exif Metadata  : Present"), std::string::npos) << info;
  EXPECT_NE(info.find("Format         : YUV420"), std::string::npos) << info;
  EXPECT_NE(info.find("Bit Depth      : 8"), std::string::npos) << info;
}

// The grey fill leaves only the geometry to check: the 32x16 record with Orientation 6 must read
// back as 16x32 and upright.
TEST(AvifEncode, ARecordNotUprightIsWrittenAsTheFilesOwnRotation) {
  CAvifCodec image(kAvifFormat);
  ASSERT_NE(image.Allocate(32, 16, 24, kAvifFormat), nullptr);
  std::memset(image.props.pixels, 128, static_cast<size_t>(image.props.row_bytes) * 16);
  auto metadata = std::make_shared<PhotoMetadata>();
  metadata->exif = TinyExif(6);
  metadata->orientation = 6;
  image.props.metadata = metadata;
  const std::vector<uint8_t> file = EncodeBytes(image);
  ASSERT_FALSE(file.empty()) << FailureText(image.props);
  CAvifCodec back;
  back.props.keep_metadata = 1;
  ASSERT_TRUE(DecodeBytes(file, back)) << FailureText(back.props);
  EXPECT_EQ(back.GetWidth(), 16);
  EXPECT_EQ(back.GetHeight(), 32);
  ASSERT_TRUE(back.props.metadata);
  EXPECT_EQ(back.props.metadata->orientation, 1);
  EXPECT_EQ(OrientationOf(back.props.metadata->exif), 1);
}

TEST(AvifEncode, IndexedPicturesAreExpandedThroughTheirPalette) {
  struct Case {
    int bits;
    int32_t transparent_index;
  };
  for (const Case c : {Case{1, -1}, Case{4, -1}, Case{8, -1}, Case{8, 2}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, transparent index " << c.transparent_index);
    CAvifCodec image(kAvifFormat);
    ASSERT_NE(image.Allocate(32, 32, c.bits, kAvifFormat), nullptr);
    // 1 bit gives 2 colours, and 4 or 8 bits give 4. With 4 colours the quadrants hold indexes 0,
    // 1, 2, 3; with 2 the index formula yields 0, 1, 0, 1, so the halves are split left and right.
    const int colours = 1 << std::min(c.bits, 2);
    const RGBQUAD palette[4] = {{20, 40, 200, 0}, {230, 230, 230, 0}, {10, 180, 20, 0}, {90, 90, 90, 0}};
    for (int i = 0; i < colours; ++i) image.SetPaletteQuad(i, palette[i]);
    // Quadrants of one index each, so the picture has no sharp edges but four.
    for (int32_t y = 0; y < 32; ++y) {
      for (int32_t x = 0; x < 32; ++x) image.PutPixelIndex(x, y, static_cast<uint8_t>(((x / 16) + 2 * (y / 16)) % colours));
    }
    image.props.transparent_index = c.transparent_index;
    // Quality 100 maps to quantizer 0. The sample points at 4 and 27 lie far from the edges at 16.
    image.props.jpeg_quality = 100;
    const std::vector<uint8_t> file = EncodeBytes(image);
    ASSERT_FALSE(file.empty()) << FailureText(image.props);
    CAvifCodec back;
    ASSERT_TRUE(DecodeBytes(file, back)) << FailureText(back.props);
    ASSERT_EQ(back.GetBitCount(), 24);
    EXPECT_EQ(back.HasAlpha(), c.transparent_index >= 0);
    for (const auto& [x, y] : {std::pair{4, 4}, std::pair{27, 4}, std::pair{4, 27}, std::pair{27, 27}}) {
      const RGBQUAD want = image.PixelColorAt(x, y);
      const RGBQUAD got = back.PixelColorAt(x, y);
      EXPECT_NEAR(got.rgbRed, want.rgbRed, 3) << x << "," << y;
      EXPECT_NEAR(got.rgbGreen, want.rgbGreen, 3) << x << "," << y;
      EXPECT_NEAR(got.rgbBlue, want.rgbBlue, 3) << x << "," << y;
      if (back.HasAlpha()) {
        // With transparent index 2, only the bottom-left quadrant (index 2) must read as alpha 0.
        EXPECT_EQ(back.AlphaAt(x, y), image.PixelIndexAt(x, y) == c.transparent_index ? 0 : 255) << x << "," << y;
      }
    }
  }
}

// The pinned pairs lie on about (100 - quality) * 63 / 100, rounded; 75 gives 15.75, which rounds
// to 16. Quality 0 gives the same as 1, and anything over 100 gives 0.
TEST(AvifEncode, QualityMapsToLibheifsQuantizer) {
  EXPECT_EQ(CAvifCodec::QuantizerForQuality(100), 0);
  EXPECT_EQ(CAvifCodec::QuantizerForQuality(90), 6);
  EXPECT_EQ(CAvifCodec::QuantizerForQuality(75), 16);
  EXPECT_EQ(CAvifCodec::QuantizerForQuality(50), 32);
  EXPECT_EQ(CAvifCodec::QuantizerForQuality(1), 62);
  EXPECT_EQ(CAvifCodec::QuantizerForQuality(0), 62);
  EXPECT_EQ(CAvifCodec::QuantizerForQuality(255), 0);
}

// Encode with no pixels allocated must fail and leave an error text.
TEST(AvifEncode, RefusesAnEmptyImage) {
  CAvifCodec image(kAvifFormat);
  CImageStream out;
  EXPECT_FALSE(image.Encode(out));
  EXPECT_STRNE(image.props.error_text, "");
}

// ---- damaged files ----

// A small valid file with alpha and EXIF, made by our writer.
std::vector<uint8_t> SmallValidFile() {
  // The file has alpha and EXIF, so the damaged-file tests find its metadata boxes. An empty
  // vector is returned if Allocate fails.
  CAvifCodec image(kAvifFormat);
  if (!image.Allocate(48, 32, 24, kAvifFormat)) return {};
  for (int32_t y = 0; y < 32; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int32_t x = 0; x < 48 * 3; ++x) row[x] = static_cast<uint8_t>(x * 5 + y * 3);
  }
  image.CreateAlphaPlane();
  image.FillAlpha(200);
  auto metadata = std::make_shared<PhotoMetadata>();
  metadata->exif = TinyExif(1);
  image.props.metadata = metadata;
  return EncodeBytes(image);
}

// The cuts run from inside the ftyp box to the last byte. Each cut must fail with a reason and
// leave no pixels; only fully empty input has a fixed text.
TEST(AvifDecode, EmptyAndTruncatedFilesFailWithAReason) {
  const std::vector<uint8_t> valid = SmallValidFile();
  ASSERT_GT(valid.size(), 200u);
  {
    CAvifCodec image;
    ASSERT_TRUE(DecodeBytes(valid, image)) << FailureText(image.props);
  }
  {
    CAvifCodec image;
    EXPECT_FALSE(DecodeBytes({}, image));
    EXPECT_STREQ(image.props.error_text, "AVIF file is empty");
  }
  const size_t n = valid.size();
  for (const size_t cut : {size_t{1}, size_t{4}, size_t{11}, size_t{12}, size_t{31}, size_t{64}, size_t{150}, n / 3,
                           n / 2, n - 40, n - 2, n - 1}) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << n);
    CAvifCodec image;
    EXPECT_FALSE(DecodeBytes(std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<long>(cut)), image));
    EXPECT_STRNE(image.props.error_text, "");
    EXPECT_FALSE(image.HasDib());
  }
}

TEST(AvifDecode, DamagedFilesFailWithAReasonOrReadWhole) {
  const std::vector<uint8_t> valid = SmallValidFile();
  ASSERT_GT(valid.size(), 200u);
  struct Case {
    const char* name;
    // A box case finds the four-letter type, steps back 4 bytes to its size field, then adds at.
    // For example, "meta" at 0 overwrites meta's size with 0x7FFFFFFF.
    const char* box;  // the bytes go `at` bytes after this box type, or after the file's start
    size_t at;
    std::vector<uint8_t> bytes;
    const char* text;  // the reason, or null when any reason will do
  };
  const Case cases[] = {
      {"not an ftyp box", nullptr, 4, {'f', 't', 'y', 'q'}, "not an AVIF file"},
      {"major brand and compatible brands not AVIF", nullptr, 8,
       {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'h', 'e', 'i', 'c', 'h', 'e', 'i', 'c'}, "not an AVIF file"},
      {"meta box longer than the file", "meta", 0, {0x7F, 0xFF, 0xFF, 0xFF}, "AVIF file is truncated"},
      {"meta box shorter than its header", "meta", 0, {0, 0, 0, 3}, "AVIF file is damaged"},
      {"no primary item", "pitm", 4, {'s', 'k', 'i', 'p'}, "AVIF file holds no picture"},
      {"item locations past the file's end", "iloc", 24, {0x7F, 0, 0, 0}, nullptr},
      {"property associations naming no property", "ipma", 15, {0x7F}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = valid;
    size_t at = c.at;
    if (c.box != nullptr) {
      const auto found = std::search(bytes.begin(), bytes.end(), c.box, c.box + 4);
      ASSERT_NE(found, bytes.end());
      // The box's size field comes before its type.
      at += static_cast<size_t>(found - bytes.begin()) - 4;
    }
    // Guards against a patch that would run past the end of the file.
    ASSERT_LE(at + c.bytes.size(), bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(at));
    CAvifCodec image;
    EXPECT_FALSE(DecodeBytes(bytes, image));
    if (c.text != nullptr) {
      // rfind(text, 0) == 0 means the reason starts with text; more detail may follow.
      EXPECT_EQ(FailureText(image.props).rfind(c.text, 0), 0u) << FailureText(image.props);
    } else {
      EXPECT_STRNE(image.props.error_text, "");
    }
  }
  // Garbage over the coded picture: AV1 has no checksum, so the decoder may or may not
  // notice; either a picture of the file's size or a reason, never a crash.
  for (size_t from = valid.size() / 2; from + 16 <= valid.size(); from += 37) {
    std::vector<uint8_t> bytes = valid;
    for (size_t i = from; i < from + 16; ++i) bytes[i] = static_cast<uint8_t>(i * 151 + 7);
    CAvifCodec image;
    if (DecodeBytes(bytes, image)) {
      EXPECT_EQ(image.GetWidth(), 48);
      EXPECT_EQ(image.GetHeight(), 32);
    } else {
      EXPECT_STRNE(image.props.error_text, "");
    }
  }
}

TEST(AvifDecode, PicturesAboveThePixelLimitAreRefusedBeforeDecoding) {
  std::vector<uint8_t> file = SmallValidFile();
  ASSERT_FALSE(file.empty());
  // Every ispe box (the colour's and the alpha's) says 20000 x 20000.
  int patched = 0;
  // An ispe box holds four bytes of version and flags after its type, then a 32-bit width and
  // height, hence the offset of 8.
  for (size_t at = 0; at + 16 <= file.size(); ++at) {
    if (std::memcmp(&file[at], "ispe", 4) != 0) continue;
    const uint8_t size[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20};
    std::memcpy(&file[at + 8], size, 8);
    ++patched;
  }
  ASSERT_GT(patched, 0);
  CAvifCodec image;
  EXPECT_FALSE(DecodeBytes(file, image));
  // The exact expected text comes from ImageTooLargeText for the patched size.
  EXPECT_EQ(FailureText(image.props), ImageTooLargeText(20000, 20000));
}

TEST(AvifDecode, CodedFramesLargerThanTheContainerSaysAreNotDecoded) {
  MadeFile spec;
  spec.lossless = false;
  // The lossy 256x128 file has no alpha, so the first ispe found is the colour picture's.
  std::vector<uint8_t> file = MakeAvif(Pattern(256, 128, false), spec);
  ASSERT_FALSE(file.empty());
  const auto ispe = std::search(file.begin(), file.end(), "ispe", "ispe" + 4);
  ASSERT_NE(ispe, file.end());
  const uint8_t size[8] = {0, 0, 0, 16, 0, 0, 0, 8};  // 16 x 8
  std::copy(size, size + 8, ispe + 8);
  CAvifCodec image;
  EXPECT_FALSE(DecodeBytes(file, image));
  // dav1d refuses the frame by the container's size, before decoding it; libavif's own
  // check of the decoded size would say "ISPE size mismatch".
  EXPECT_EQ(FailureText(image.props).rfind("AVIF picture data is damaged", 0), 0u) << FailureText(image.props);
}

TEST(AvifDecode, AStopRequestEndsTheDecode) {
  const std::vector<uint8_t> valid = SmallValidFile();
  ASSERT_FALSE(valid.empty());
  // The flag is set before the first decode, which must fail with "stopped"; after it is cleared,
  // a new decode of the same bytes must succeed.
  std::atomic<bool> stop{true};
  CAvifCodec image;
  image.props.stop = &stop;
  EXPECT_FALSE(DecodeBytes(valid, image));
  EXPECT_STREQ(image.props.error_text, "stopped");
  stop.store(false);
  CAvifCodec running;
  running.props.stop = &stop;
  EXPECT_TRUE(DecodeBytes(valid, running)) << FailureText(running.props);
}

// ---- the head test ----

std::vector<uint8_t> Ftyp(const std::string& major, const std::vector<std::string>& compatible, uint32_t box = 0) {
  // The default size is 8 bytes of header, 4 of major brand, 4 of minor version, and 4 per
  // compatible brand. A non-zero box overrides it: with 20, Ftyp("mif1", {"mif1", "avif"}) places
  // "avif" at bytes 20..23, outside the declared box. An empty 8-byte meta box follows.
  const uint32_t size = box != 0 ? box : static_cast<uint32_t>(16 + 4 * compatible.size());
  std::vector<uint8_t> head = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 'f', 't', 'y', 'p'};
  head.insert(head.end(), major.begin(), major.end());
  head.insert(head.end(), 4, 0);
  for (const std::string& brand : compatible) head.insert(head.end(), brand.begin(), brand.end());
  head.insert(head.end(), {0, 0, 0, 8, 'm', 'e', 't', 'a'});
  return head;
}

TEST(AvifSniff, AnswersByTheFtypBrands) {
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    bool avif;
  };
  // Per these cases, avif and avis majors pass; mif1 or msf1 pass only when avif or avis is named
  // and no HEIF brand is; a miaf major fails.
  const Case cases[] = {
      {"avif", Ftyp("avif", {"avif", "mif1", "miaf", "MA1B"}), true},
      {"avis", Ftyp("avis", {"avis", "msf1", "miaf"}), true},
      {"mif1 naming avif", Ftyp("mif1", {"mif1", "avif", "miaf"}), true},
      {"msf1 naming avis", Ftyp("msf1", {"msf1", "avis"}), true},
      {"mif1 naming avif and heic", Ftyp("mif1", {"mif1", "avif", "heic"}), false},
      {"mif1 naming heix before avif", Ftyp("mif1", {"heix", "avif"}), false},
      {"mif1 without avif", Ftyp("mif1", {"mif1", "miaf"}), false},
      {"heic", Ftyp("heic", {"mif1", "heic"}), false},
      {"miaf naming avif", Ftyp("miaf", {"avif"}), false},
      {"avif named past the box's end", Ftyp("mif1", {"mif1", "avif"}, 20), false},
      {"no ftyp box", {0, 0, 0, 24, 'f', 't', 'y', 'q', 'a', 'v', 'i', 'f', 0, 0, 0, 0}, false},
      {"PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SniffAvif(c.head.data(), c.head.size()), c.avif);
    // The answer must be the same when only the first kAvifSniffBytes bytes are given.
    EXPECT_EQ(SniffAvif(c.head.data(), std::min(c.head.size(), kAvifSniffBytes)), c.avif);
  }
  // Size, type and major brand take 12 bytes; one byte fewer must be refused.
  const std::vector<uint8_t> short_head = Ftyp("avif", {});
  EXPECT_FALSE(SniffAvif(short_head.data(), 11));
  EXPECT_TRUE(SniffAvif(short_head.data(), 12));
  EXPECT_FALSE(SniffAvif(nullptr, 0));
}

// Every sample must be recognised from its first kAvifSniffBytes bytes alone.
TEST(AvifSniff, KnowsEverySample) {
  VELMARIN_REQUIRE_TESTDATA(dir, "avif");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".avif") continue;
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(entry.path());
    EXPECT_TRUE(SniffAvif(bytes.data(), std::min(bytes.size(), kAvifSniffBytes))) << entry.path();
  }
}

}  // namespace
