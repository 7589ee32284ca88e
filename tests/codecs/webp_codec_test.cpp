// The WebP codec: libwebp's decoder test files read as dwebp reads them (and the
// lossless vectors as their reference pictures), damaged and cut files refused with a
// reason, copies that read back (lossless exactly, lossy closely, with alpha), the
// EXIF, XMP and colour profile chunks written and read, animations read one frame with
// a note, and a stop request honoured.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/metadata_exif.h"
#include "codecs/webp_codec.h"
#include "image/convolve.h"
#include "image/image_test_support.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- pictures as top-down RGBA ----

struct Rgba {
  // Width and height in pixels, filled either from the image by ImageRgba or from a PAM header by
  // ReadPam.
  int width = 0;
  int height = 0;
  Bytes pixels;  // four bytes a pixel, top row first
};

// Turns a decoded image into top-down RGBA so it can be compared byte for byte with dwebp's PAM
// output. PixelColorAt counts rows from the bottom, so top row t is read from image row
// height-1-t. For a 48-row image, top row 0 is row 47.
Rgba ImageRgba(const CRasterImage& image) {
  Rgba out{image.GetWidth(), image.GetHeight(), {}};
  out.pixels.reserve(static_cast<size_t>(out.width) * out.height * 4);
  for (int top = 0; top < out.height; ++top) {
    const int y = out.height - 1 - top;
    for (int x = 0; x < out.width; ++x) {
      const RGBQUAD q = image.PixelColorAt(x, y);
      // Images without an alpha plane get 255 in every alpha byte, which is what AllOpaque and the
      // opaque reference pictures expect.
      out.pixels.insert(out.pixels.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue, image.HasAlpha() ? image.AlphaAt(x, y) : uint8_t{255}});
    }
  }
  return out;
}

// A PAM file of depth 4 (dwebp's -pam output, libwebp's reference pictures).
bool ReadPam(const std::filesystem::path& path, Rgba* out) {
  // The whole file is read at once and searched as text for the end of the header. The pixel bytes
  // follow the 7 characters of "ENDHDR\n".
  const Bytes file = testsupport::ReadFileBytes(path);
  const std::string text(file.begin(), file.end());
  const size_t end = text.find("ENDHDR\n");
  // rfind with position 0 tests that the file starts with "P7\n". A file without ENDHDR is refused
  // rather than parsed.
  if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return false;
  std::istringstream header(text.substr(3, end - 3));
  std::map<std::string, std::string> fields;
  // Header lines are read as whitespace-separated key and value pairs, so a later duplicate key
  // overwrites an earlier one.
  for (std::string key, value; header >> key >> value;) fields[key] = value;
  // Only four 8-bit samples a pixel are accepted, the layout ImageRgba produces. operator[] yields
  // an empty string for an absent key, and that fails these comparisons.
  if (fields["DEPTH"] != "4" || fields["MAXVAL"] != "255") return false;
  // std::stoi throws when WIDTH or HEIGHT is absent or not a number, instead of returning false.
  out->width = std::stoi(fields["WIDTH"]);
  out->height = std::stoi(fields["HEIGHT"]);
  out->pixels.assign(file.begin() + static_cast<long>(end + 7), file.end());
  // The pixel bytes must match the header exactly: a 4 x 2 picture needs 32 bytes, no more and no
  // fewer.
  return out->pixels.size() == static_cast<size_t>(out->width) * out->height * 4;
}

// The first difference of two pictures, or empty. Without `with_alpha` only the colours
// are compared.
std::string FirstDifference(const Rgba& a, const Rgba& b, bool with_alpha) {
  // Sizes are checked first, so the loop below may index both pixel vectors by a's length.
  if (a.width != b.width || a.height != b.height) {
    return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " vs " + std::to_string(b.width) +
           "x" + std::to_string(b.height);
  }
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    // Index i % 4 == 3 is a pixel's alpha byte. It is skipped unless with_alpha is set, and equal
    // bytes are skipped as well.
    if ((i % 4 == 3 && !with_alpha) || a.pixels[i] == b.pixels[i]) continue;
    // The byte index is turned back into coordinates. With width 10, byte 45 is pixel 11, channel
    // 1, at (1,1) counted from the top.
    const size_t pixel = i / 4;
    return "channel " + std::to_string(i % 4) + " at (" + std::to_string(pixel % a.width) + "," +
           std::to_string(pixel / a.width) + "): " + std::to_string(a.pixels[i]) + " vs " + std::to_string(b.pixels[i]);
  }
  // An empty string means no difference, so tests compare with "" and get the first difference in
  // the failure message.
  return "";
}

bool AllOpaque(const Rgba& picture) {
  // Starts at byte 3, the first alpha byte, and steps one whole pixel at a time.
  for (size_t i = 3; i < picture.pixels.size(); i += 4) {
    if (picture.pixels[i] != 255) return false;
  }
  return true;
}

// ---- codec calls ----

bool DecodeBytes(const Bytes& bytes, CWebpCodec& image) {
  CImageStream stream(STREAM_MEMORY);
  // An empty input skips FromBytes and leaves the stream empty, so Decode itself reports the empty
  // file. Any other input that cannot be loaded returns false before Decode runs.
  if (!bytes.empty() && !CImageStream::FromBytes(stream, bytes.data(), bytes.size())) return false;
  return image.Decode(stream);
}

Bytes EncodeImage(CRasterImage& image, bool lossless) {
  CImageStream stream(STREAM_MEMORY);
  // On failure the reason stays in the image's props, where tests read it with FailureText, and
  // the result is empty.
  if (!EncodeWebp(image, stream, lossless)) return {};
  // The bytes from the stream's start up to stream.end() are copied out, because the stream is
  // local to this function.
  return Bytes(stream.data(), stream.data() + stream.end());
}

// Returns "" when the bytes decode and the codec's reason otherwise, so one EXPECT_EQ checks both
// that decoding fails and why.
std::string DecodeFailure(const Bytes& bytes) {
  CWebpCodec image;
  if (DecodeBytes(bytes, image)) return "";
  return FailureText(image.props);
}

// A 24-bit picture with an alpha plane that has fully transparent, fully opaque and
// partly transparent areas.
std::unique_ptr<CRasterImage> PictureWithAlpha(int32_t width, int32_t height) {
  auto image = imagetest::SmoothImage(width, height, 24, 11);
  image->CreateAlphaPlane();
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Three vertical bands: the left quarter fully transparent, the next quarter opaque, the
      // right half a pattern. For width 64 at x=40, y=0 the pattern gives 280 & 0xFF = 24.
      image->SetAlphaAt(x, y, static_cast<uint8_t>(x < width / 4 ? 0 : x < width / 2 ? 255 : (x * 7 + y * 3) & 0xFF));
    }
  }
  return image;
}

std::filesystem::path DwebpPam(const std::filesystem::path& file, const testsupport::TempDir& dir) {
  // The PAM is named after the input file plus ".pam" in the given directory, so the same input
  // name reuses the same output path.
  const std::filesystem::path out = dir.path() / (file.filename().string() + ".pam");
  // Paths are single-quoted for the shell, and dwebp's messages are discarded.
  const std::string command = "dwebp '" + file.string() + "' -pam -o '" + out.string() + "' >/dev/null 2>&1";
  // An empty path tells the caller that dwebp failed.
  return testsupport::RunCommand(command) == 0 ? out : std::filesystem::path();
}

// ---- the sniffer ----

TEST(WebpSniff, KnowsTheRiffWebpSignature) {
  struct Case {
    const char* head;
    size_t size;
    bool webp;
  };
  // Each head comes with an explicit size because several contain zero bytes, which would end a C
  // string early. The WAVE and RIFX cases show that both the form type and the RIFF tag are
  // checked.
  const Case cases[] = {
      {"RIFF\x10\0\0\0WEBPVP8 ", 16, true},
      {"RIFF\xff\xff\xff\xffWEBP", 12, true},
      {"RIFF\x10\0\0\0WEBP", 11, false},  // one byte short
      {"RIFF\x10\0\0\0WAVEfmt ", 16, false},
      {"RIFX\x10\0\0\0WEBP", 12, false},
      {"\x89PNG\r\n\x1a\n\0\0\0\0", 12, false},
  };
  for (const Case& c : cases) {
    // The size is streamed so that a failing case can be told apart from the others.
    EXPECT_EQ(SniffWebp(reinterpret_cast<const uint8_t*>(c.head), c.size), c.webp) << c.size;
  }
  // Twelve bytes cover "RIFF", the four-byte size and "WEBP". The case with a 0xFFFFFFFF size
  // shows the sniffer does not judge the size field.
  EXPECT_EQ(kWebpSniffBytes, 12u);
}

// ---- libwebp's decoder test files ----

// The files libwebp_tests.md5 lists (by a "<file>.pam" entry), with the MD5 each
// line gives.
std::map<std::string, std::string> ListedPamMd5s(const std::filesystem::path& dir) {
  std::map<std::string, std::string> listed;
  std::ifstream in(dir / "libwebp_tests.md5");
  // Each line is read as an MD5 and then a name. The loop stops at the first pair that cannot be
  // read.
  for (std::string md5, name; in >> md5 >> name;) {
    const std::string suffix = ".pam";
    if (name.size() > suffix.size() && name.ends_with(suffix)) listed[name.substr(0, name.size() - suffix.size())] = md5;
  }
  return listed;
}

TEST(WebpConformance, DwebpOutputIsWhatTheMd5ListRecords) {
  VELMARIN_REQUIRE_TESTDATA(dir, "webp");
  // A dwebp whose output differs from the recorded MD5s fails here, apart from the codec
  // comparisons of the next test.
  if (!testsupport::HaveProgram("dwebp") || !testsupport::HaveProgram("md5sum")) {
    GTEST_SKIP() << "dwebp or md5sum not installed";
  }
  const auto listed = ListedPamMd5s(dir);
  testsupport::TempDir tmp;
  for (const char* name : {"lossless1.webp", "lossy_alpha1.webp", "vp80-00-comprehensive-001.webp"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(listed.count(name), 1u);
    const std::filesystem::path pam = DwebpPam(dir / name, tmp);
    ASSERT_FALSE(pam.empty());
    std::string output;
    ASSERT_EQ(testsupport::RunCommand("md5sum '" + pam.string() + "'", &output), 0);
    // md5sum prints the 32 hex digits of the digest first, then the file name.
    EXPECT_EQ(output.substr(0, 32), listed.at(name));
  }
}

TEST(WebpConformance, EveryListedFileDecodesAsDwebpDecodesIt) {
  VELMARIN_REQUIRE_TESTDATA(dir, "webp");
  if (!testsupport::HaveProgram("dwebp")) GTEST_SKIP() << "dwebp not installed";
  const auto listed = ListedPamMd5s(dir);
  // The lower bound guards against an absent or short list, with which the loop would cover few or
  // no files and still pass.
  ASSERT_GE(listed.size(), 90u);
  testsupport::TempDir tmp;
  for (const auto& [name, md5] : listed) {
    SCOPED_TRACE(name);
    const Bytes file = testsupport::ReadFileBytes(dir / name);
    ASSERT_FALSE(file.empty());
    CWebpCodec image;
    ASSERT_TRUE(DecodeBytes(file, image)) << FailureText(image.props);
    EXPECT_EQ(image.GetBitCount(), 24);
    WebPBitstreamFeatures features;
    ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
    // A lossless file's alpha bit is a hint: pixels may be transparent without it.
    EXPECT_TRUE(features.has_alpha == 0 || image.HasAlpha());

    const std::filesystem::path pam = DwebpPam(dir / name, tmp);
    Rgba reference;
    ASSERT_TRUE(!pam.empty() && ReadPam(pam, &reference));
    // Each PAM is removed once read, so the temporary directory holds at most one at a time.
    std::filesystem::remove(pam);
    // Without an alpha plane ImageRgba reports alpha 255. The reference must then be fully opaque
    // for the colour-only comparison below to cover everything.
    if (!image.HasAlpha()) {
      EXPECT_TRUE(AllOpaque(reference));
    }
    EXPECT_EQ(FirstDifference(ImageRgba(image), reference, image.HasAlpha()), "");
  }
}

// The lossless vectors each hold one of two pictures, also stored as PAM files.
TEST(WebpConformance, LosslessVectorsDecodeToTheirReferencePictures) {
  VELMARIN_REQUIRE_TESTDATA(dir, "webp");
  Rgba grid, peak;
  ASSERT_TRUE(ReadPam(dir / "grid.pam", &grid));
  ASSERT_TRUE(ReadPam(dir / "peak.pam", &peak));
  // Files of set 1 must decode to grid.pam and files of set 2 to peak.pam, 16 files each, compared
  // with alpha.
  for (int set = 1; set <= 2; ++set) {
    for (int i = 0; i < 16; ++i) {
      const std::string name = "lossless_vec_" + std::to_string(set) + "_" + std::to_string(i) + ".webp";
      SCOPED_TRACE(name);
      CWebpCodec image;
      ASSERT_TRUE(DecodeBytes(testsupport::ReadFileBytes(dir / name), image)) << FailureText(image.props);
      EXPECT_EQ(FirstDifference(ImageRgba(image), set == 1 ? grid : peak, true), "");
    }
  }
}

// ---- damaged files ----

// A small lossy file with alpha and a small lossless one, both of our encoder.
std::vector<std::pair<const char*, Bytes>> SmallFiles() {
  // The 64 x 48 picture with alpha, at quality 80, gives the lossy and lossless files. The third,
  // opaque lossy file comes from a different smooth picture.
  auto picture = PictureWithAlpha(64, 48);
  picture->props.jpeg_quality = 80;
  const Bytes lossy = EncodeImage(*picture, false);
  const Bytes lossless = EncodeImage(*picture, true);
  auto opaque = imagetest::SmoothImage(64, 48, 24, 5);
  const Bytes plain = EncodeImage(*opaque, false);
  return {{"lossy with alpha", lossy}, {"lossless", lossless}, {"lossy", plain}};
}

TEST(WebpDamage, CutFilesFailAsEndingEarly) {
  for (const auto& [what, whole] : SmallFiles()) {
    SCOPED_TRACE(what);
    // Over 100 bytes, so every fixed cut below, up to 40, lies inside the file.
    ASSERT_GT(whole.size(), 100u);
    CWebpCodec full;
    ASSERT_TRUE(DecodeBytes(whole, full)) << FailureText(full.props);
    // Cuts fall inside the RIFF header (4, 11), right after it (12), in and just after the first
    // chunk's header (20, 29, 40), at a third and a half, and 8 or 1 bytes short of the end.
    for (const size_t keep : {size_t{4}, size_t{11}, size_t{12}, size_t{20}, size_t{29}, size_t{40}, whole.size() / 3,
                              whole.size() / 2, whole.size() - 8, whole.size() - 1}) {
      SCOPED_TRACE(keep);
      const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(keep));
      CWebpCodec image;
      if (DecodeBytes(cut, image)) {
        // Only the chunk's padding byte, or bits past the picture's last code, may be
        // missing from a file that still reads: then nothing of the picture is lost.
        EXPECT_GE(keep, whole.size() - 1);
        EXPECT_EQ(FirstDifference(ImageRgba(image), ImageRgba(full), true), "");
        continue;
      }
      // Every other cut must fail with the same premature-end reason, wherever it falls.
      EXPECT_EQ(FailureText(image.props), "photo is damaged: premature end of data");
      // A cut file is refused outright, not read as a partial picture with the truncated flag set.
      EXPECT_FALSE(image.props.truncated);
    }
  }
}

TEST(WebpDamage, EmptyForeignAndZeroedFilesFailWithAReason) {
  EXPECT_EQ(DecodeFailure({}), "Not a WebP file: the file is empty");
  // 64 zero bytes and a PNG head both fail the signature check.
  EXPECT_EQ(DecodeFailure(Bytes(64, 0)), "Not a WebP file: no RIFF WEBP signature");
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  EXPECT_EQ(DecodeFailure(png), "Not a WebP file: no RIFF WEBP signature");

  for (const auto& [what, whole] : SmallFiles()) {
    SCOPED_TRACE(what);
    struct Zeroed {
      const char* what;
      size_t from, to;
    };
    // These three zeroings must fail, and with a reason that does not begin "Can't read".
    const Zeroed certain[] = {
        {"everything after the signature", 12, whole.size()},
        {"the RIFF size", 4, 8},
        {"the start of the first chunk's payload", 20, 30},
    };
    for (const Zeroed& z : certain) {
      SCOPED_TRACE(z.what);
      Bytes bytes = whole;
      std::fill(bytes.begin() + static_cast<long>(z.from), bytes.begin() + static_cast<long>(z.to), 0);
      const std::string reason = DecodeFailure(bytes);
      EXPECT_FALSE(reason.empty());
      EXPECT_EQ(reason.rfind("Can't read", 0), std::string::npos) << reason;
    }
    // Zeroed runs anywhere else: a reason or a picture, never a crash. Lossy data has
    // no check sums, so zeros in it may still decode.
    for (size_t at = 12; at + 16 <= whole.size(); at += 7) {
      Bytes bytes = whole;
      std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 16), 0);
      CWebpCodec image;
      if (!DecodeBytes(bytes, image)) {
        // A refusal must still come with a non-empty error text.
        EXPECT_NE(image.props.error_text[0], '\0') << "zeros at " << at;
      } else {
        // A zeroed file that still decodes must keep its 64-pixel width.
        EXPECT_EQ(image.GetWidth(), 64);
      }
    }
  }
}

// An extended file's header announcing a canvas, and nothing after it.
Bytes CanvasHeader(uint32_t width, uint32_t height) {
  // RIFF size 22 is the 30 bytes built here minus the 8 of "RIFF" and the size field. The VP8X
  // payload size is 10: four zero flag bytes, then two 24-bit sides.
  Bytes b = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0, 0};
  // Each side is stored minus one in three little-endian bytes, so 20000 becomes 19999 and 1 << 24
  // becomes 0xFFFFFF, the largest value the field holds.
  for (const uint32_t side : {width - 1, height - 1}) {
    for (int i = 0; i < 3; ++i) b.push_back(static_cast<uint8_t>(side >> (8 * i)));
  }
  return b;
}

TEST(WebpDamage, CanvasAboveThePixelLimitIsRefusedBeforeDecoding) {
  // 20000 x 20000 is 400 million pixels. No picture data follows, so the refusal can come only
  // from the header.
  EXPECT_EQ(DecodeFailure(CanvasHeader(20000, 20000)), ImageTooLargeText(20000, 20000));
  EXPECT_EQ(DecodeFailure(CanvasHeader(1 << 24, 17)), ImageTooLargeText(1 << 24, 17));
  // Within the limit the same header is simply a file without its picture.
  EXPECT_EQ(DecodeFailure(CanvasHeader(100, 100)), "photo is damaged: premature end of data");
}

// ---- copies ----

double Psnr(const Rgba& a, const Rgba& b) {
  double squares = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.pixels.size(); i += 4) {
    if (a.pixels[i + 3] == 0) continue;  // the colour of invisible pixels is free
    for (int c = 0; c < 3; ++c) {
      const double d = double(a.pixels[i + c]) - double(b.pixels[i + c]);
      squares += d * d;
      ++count;
    }
  }
  // Computes 10 log10(255² count / squares). An average squared error of 1 gives about 48.1 dB;
  // identical colours, or no visible pixel in a, give 99.
  return count == 0 || squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / squares);
}

TEST(WebpCopies, LosslessKeepsEveryByteAndLossyStaysClose) {
  auto picture = PictureWithAlpha(97, 61);
  const Rgba original = ImageRgba(*picture);
  for (const bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    // Quality 90 matters only for the lossy pass but is set for both.
    picture->props.jpeg_quality = 90;
    const Bytes file = EncodeImage(*picture, lossless);
    ASSERT_FALSE(file.empty()) << FailureText(picture->props);
    CWebpCodec back;
    ASSERT_TRUE(DecodeBytes(file, back)) << FailureText(back.props);
    // Both copies must come back with an alpha plane, since the picture has transparent areas.
    ASSERT_TRUE(back.HasAlpha());
    const Rgba decoded = ImageRgba(back);
    if (lossless) {
      EXPECT_EQ(FirstDifference(decoded, original, true), "");
    } else {
      // 32 dB is measured over pixels visible in the original only, so the colours of transparent
      // pixels may change freely.
      EXPECT_GT(Psnr(original, decoded), 32.0);
      // Alpha is kept losslessly beside lossy colour.
      for (size_t i = 3; i < original.pixels.size(); i += 4) ASSERT_EQ(decoded.pixels[i], original.pixels[i]) << i;
    }
  }
}

// A lossless file's "alpha is used" bit is a hint that writers may leave clear: the
// alpha its pixels hold is read all the same, as dwebp reads it.
TEST(WebpCopies, LosslessAlphaIsReadWithoutTheHeaderHint) {
  auto picture = PictureWithAlpha(50, 20);
  Bytes file = EncodeImage(*picture, true);
  ASSERT_GT(file.size(), 25u);
  // Bytes 12 to 15 are the first chunk's FourCC. A simple lossless file starts with its VP8L
  // chunk, whose payload begins at byte 20.
  ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
  ASSERT_EQ(file[20], 0x2F);
  // After the signature byte: 14 bits width - 1, 14 bits height - 1, then the bit.
  ASSERT_NE(file[24] & 0x10, 0);
  // Counting 14 + 14 bits from byte 21 puts the alpha bit at bit 28, which is bit 4 (0x10) of byte
  // 24.
  file[24] &= ~0x10;
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
  // libwebp now reports no alpha, so the decode below has to find the transparency in the pixels
  // themselves.
  ASSERT_EQ(features.has_alpha, 0);
  CWebpCodec back;
  ASSERT_TRUE(DecodeBytes(file, back)) << FailureText(back.props);
  ASSERT_TRUE(back.HasAlpha());
  EXPECT_EQ(FirstDifference(ImageRgba(back), ImageRgba(*picture), true), "");

  // Opaque lossless pictures have no plane.
  auto opaque = imagetest::SmoothImage(50, 20, 24, 4);
  CWebpCodec plain;
  ASSERT_TRUE(DecodeBytes(EncodeImage(*opaque, true), plain));
  // The plane appears for transparent content, not for every lossless file.
  EXPECT_FALSE(plain.HasAlpha());
}

TEST(WebpCopies, QualityDecidesSizeAndCloseness) {
  auto picture = imagetest::SmoothImage(128, 96, 24, 3);
  const Rgba original = ImageRgba(*picture);
  size_t previous_size = 0;
  double previous_psnr = 0;
  // Size and PSNR must both rise strictly at each of quality 30, 75 and 95. Both start at 0, so
  // the first step passes on any output.
  for (const uint8_t quality : {30, 75, 95}) {
    SCOPED_TRACE(int(quality));
    picture->props.jpeg_quality = quality;
    const Bytes file = EncodeImage(*picture, false);
    CWebpCodec back;
    ASSERT_TRUE(DecodeBytes(file, back)) << FailureText(back.props);
    EXPECT_FALSE(back.HasAlpha());
    const double psnr = Psnr(original, ImageRgba(back));
    EXPECT_GT(file.size(), previous_size);
    EXPECT_GT(psnr, previous_psnr);
    previous_size = file.size();
    previous_psnr = psnr;
  }
  // After the loop the last PSNR is quality 95's, and it must exceed 35 dB.
  EXPECT_GT(previous_psnr, 35.0);
}

TEST(WebpCopies, IndexedPicturesAreWrittenInTheirColoursAndTransparency) {
  struct Case {
    int bits;
    bool grey;
    int32_t transparent_index;
  };
  // The cases are 8-bit grey, 8-bit palette with index 7 transparent, 4-bit with index 3
  // transparent, and 1-bit opaque. -1 means no transparent index.
  for (const Case c : {Case{8, true, -1}, Case{8, false, 7}, Case{4, false, 3}, Case{1, false, -1}}) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.grey ? " grey" : " palette"));
    auto picture = imagetest::RandomImage(33, 21, c.bits, 9);
    if (c.grey) picture->MakeGrayPalette();
    picture->props.transparent_index = c.transparent_index;
    const Bytes file = EncodeImage(*picture, true);
    ASSERT_FALSE(file.empty()) << FailureText(picture->props);
    CWebpCodec back;
    ASSERT_TRUE(DecodeBytes(file, back)) << FailureText(back.props);
    ASSERT_EQ(back.GetBitCount(), 24);
    // An alpha plane is expected exactly when a transparent index is set.
    EXPECT_EQ(back.HasAlpha(), c.transparent_index >= 0);
    for (int32_t y = 0; y < 21; ++y) {
      for (int32_t x = 0; x < 33; ++x) {
        // Both images are read with the same bottom-up coordinates, so no row flip is needed here.
        const RGBQUAD want = picture->PaletteQuad(picture->PixelIndexAt(x, y));
        const RGBQUAD got = back.PixelColorAt(x, y);
        ASSERT_TRUE(want.rgbRed == got.rgbRed && want.rgbGreen == got.rgbGreen && want.rgbBlue == got.rgbBlue)
            << x << "," << y;
        if (back.HasAlpha()) {
          // Pixels with the transparent index must be fully transparent, and all others fully
          // opaque.
          ASSERT_EQ(back.AlphaAt(x, y), picture->PixelIndexAt(x, y) == c.transparent_index ? 0 : 255) << x << "," << y;
        }
      }
    }
  }
}

TEST(WebpCopies, WhatWebpCannotHoldIsRefusedOrNoted) {
  CRasterImage wide;
  // 16384 is one more than WebP's largest side of 16383, so encoding must fail with both sizes in
  // the reason.
  ASSERT_NE(wide.Allocate(16384, 1, 24, FORMAT_BMP), nullptr);
  EXPECT_TRUE(EncodeImage(wide, false).empty());
  EXPECT_EQ(FailureText(wide.props), "Error saving WebP file: 16384 x 1 is larger than WebP's 16383 x 16383");

  CRasterImage empty;
  EXPECT_TRUE(EncodeImage(empty, false).empty());
  EXPECT_STREQ(empty.props.error_text, "No image to write as WebP");

  auto picture = imagetest::SmoothImage(16, 16, 24, 1);
  auto m = std::make_shared<PhotoMetadata>();
  m->comments = {"a comment"};
  // One block consisting only of the signature bytes. The encoder reports it as an IPTC block it
  // leaves out.
  m->photoshop = {Bytes(kPhotoshopSignature, kPhotoshopSignature + kPhotoshopSignatureSize)};
  picture->props.metadata = m;
  ASSERT_FALSE(EncodeImage(*picture, false).empty());
  // The encode still succeeds. What it drops is listed in notes, IPTC first, then the comment.
  EXPECT_EQ(m->notes, (std::vector<std::string>{"IPTC block left out: a WebP file has no place for it",
                                                "comment left out: a WebP file has no place for it"}));
}

// ---- metadata ----

// A little-endian EXIF block: IFD0 with one Orientation entry, nothing else.
Bytes TinyExif(uint16_t orientation) {
  // "II", 42 and IFD offset 8, then an entry count of 1, tag 0x0112 as SHORT (3) with count 1 and
  // the value in the entry's first two bytes, then a zero next-IFD offset: 26 bytes in all.
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(orientation), 0, 0, 0,
          0, 0, 0, 0};
}

Bytes SrgbProfile() {
  // cmsSaveProfileToMem with a null buffer only reports the size. The second call fills the
  // buffer.
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  Bytes bytes;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    // A failed second save leaves the result empty, which the tests assert against.
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

Bytes MuxChunk(const Bytes& file, const char* fourcc) {
  const WebPData data{file.data(), file.size()};
  // With copy_data 0 the mux refers to file's bytes, so the chunk is copied into out before
  // WebPMuxDelete.
  WebPMux* mux = WebPMuxCreate(&data, 0);
  Bytes out;
  WebPData chunk;
  // An absent chunk, or a file the mux cannot parse, gives an empty result.
  if (mux && WebPMuxGetChunk(mux, fourcc, &chunk) == WEBP_MUX_OK) out.assign(chunk.bytes, chunk.bytes + chunk.size);
  WebPMuxDelete(mux);
  return out;
}

uint32_t MuxFlags(const Bytes& file) {
  const WebPData data{file.data(), file.size()};
  WebPMux* mux = WebPMuxCreate(&data, 0);
  uint32_t flags = 0;
  // Flags stay 0 when libwebpmux cannot parse the file.
  if (mux) WebPMuxGetFeatures(mux, &flags);
  WebPMuxDelete(mux);
  return flags;
}

TEST(WebpMetadata, ExifXmpAndProfileGoIntoChunksAndComeBack) {
  const Bytes icc = SrgbProfile();
  ASSERT_FALSE(icc.empty());
  const std::string xmp_text = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
  for (const bool lossless : {false, true}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    auto picture = PictureWithAlpha(40, 30);
    auto m = std::make_shared<PhotoMetadata>();
    // The EXIF block says orientation 6 while m->orientation says 3. The copy's block must read
    // back 3.
    m->exif = TinyExif(6);
    m->orientation = 3;  // what the pixels still need, written into the copy's block
    m->xmp.assign(xmp_text.begin(), xmp_text.end());
    m->icc = icc;
    picture->props.metadata = m;
    const Bytes file = EncodeImage(*picture, lossless);
    ASSERT_FALSE(file.empty()) << FailureText(picture->props);
    // Nothing is dropped, since WebP has chunks for EXIF, XMP and a profile.
    EXPECT_TRUE(m->notes.empty());

    // The VP8X flags must announce all three metadata chunks and alpha, for lossy and lossless
    // copies alike.
    EXPECT_EQ(MuxFlags(file) & (EXIF_FLAG | XMP_FLAG | ICCP_FLAG | ALPHA_FLAG),
              uint32_t{EXIF_FLAG | XMP_FLAG | ICCP_FLAG | ALPHA_FLAG});
    const Bytes exif = MuxChunk(file, "EXIF");
    uint16_t orientation = 0;
    ASSERT_TRUE(ReadExifOrientation(exif, &orientation));
    EXPECT_EQ(orientation, 3);
    EXPECT_EQ(MuxChunk(file, "XMP "), m->xmp);
    EXPECT_EQ(MuxChunk(file, "ICCP"), icc);

    CWebpCodec back;
    // keep_metadata asks the decoder to fill props.metadata. The decode called plain below,
    // without it, must leave metadata null.
    back.props.keep_metadata = 1;
    ASSERT_TRUE(DecodeBytes(file, back)) << FailureText(back.props);
    ASSERT_NE(back.props.metadata, nullptr);
    EXPECT_EQ(back.props.metadata->exif, exif);
    EXPECT_EQ(back.props.metadata->orientation, 3);
    EXPECT_EQ(back.props.metadata->xmp, m->xmp);
    EXPECT_EQ(back.props.metadata->icc, icc);
    EXPECT_TRUE(back.props.metadata->notes.empty());
    // Pixels match exactly only for the lossless copy.
    EXPECT_EQ(FirstDifference(ImageRgba(back), ImageRgba(*picture), true).empty(), lossless);

    CWebpCodec plain;
    ASSERT_TRUE(DecodeBytes(file, plain));
    EXPECT_EQ(plain.props.metadata, nullptr);
  }
}

// A copy of `file` with a chunk set through libwebpmux.
Bytes WithChunk(const Bytes& file, const char* fourcc, const Bytes& payload) {
  const WebPData data{file.data(), file.size()};
  // With copy_data 1 the mux owns a copy of the file, and the 1 passed to WebPMuxSetChunk copies
  // the payload too, so neither has to outlive the mux.
  WebPMux* mux = WebPMuxCreate(&data, 1);
  const WebPData chunk{payload.data(), payload.size()};
  WebPData assembled;
  WebPDataInit(&assembled);
  Bytes out;
  if (mux && WebPMuxSetChunk(mux, fourcc, &chunk, 1) == WEBP_MUX_OK && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK) {
    out.assign(assembled.bytes, assembled.bytes + assembled.size);
  }
  // WebPDataClear frees what the assembler allocated after out has taken its copy. An empty out
  // signals that some step failed.
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

TEST(WebpMetadata, ExifAfterJpegsSignatureAndUnreadableProfiles) {
  auto picture = imagetest::SmoothImage(24, 16, 24, 2);
  const Bytes plain = EncodeImage(*picture, false);
  // These are the six bytes "Exif\0\0" that a JPEG APP1 segment puts before its TIFF header.
  Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes exif = TinyExif(6);
  prefixed.insert(prefixed.end(), exif.begin(), exif.end());

  struct Case {
    const char* what;
    const char* fourcc;
    Bytes payload;
    Bytes exif;
    uint16_t orientation;
    const char* note;
  };
  // The first two cases must store the same bare block with orientation 6. A payload without a
  // TIFF header is dropped with a note, and orientation falls back to 1. An unreadable profile is
  // dropped with a note naming lcms2.
  const Case cases[] = {
      {"EXIF after Exif\\0\\0", "EXIF", prefixed, exif, 6, nullptr},
      {"bare EXIF", "EXIF", exif, exif, 6, nullptr},
      {"EXIF without a TIFF header", "EXIF", Bytes(30, 7), {}, 1, "EXIF block left out: "},
      {"profile lcms2 cannot read", "ICCP", Bytes(200, 1), {}, 1,
       "WebP ICCP colour profile left out: lcms2 cannot read it as an ICC profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = WithChunk(plain, c.fourcc, c.payload);
    ASSERT_FALSE(file.empty());
    CWebpCodec back;
    back.props.keep_metadata = 1;
    ASSERT_TRUE(DecodeBytes(file, back)) << FailureText(back.props);
    ASSERT_NE(back.props.metadata, nullptr);
    const PhotoMetadata& m = *back.props.metadata;
    EXPECT_EQ(m.exif, c.exif);
    EXPECT_EQ(m.orientation, c.orientation);
    // plain has no profile and the one added is unreadable, so no case keeps an icc block.
    EXPECT_TRUE(m.icc.empty());
    if (c.note == nullptr) {
      EXPECT_TRUE(m.notes.empty());
    } else {
      ASSERT_EQ(m.notes.size(), 1u);
      // Only the start of the note is fixed; rfind at position 0 is a prefix test.
      EXPECT_EQ(m.notes[0].rfind(c.note, 0), 0u) << m.notes[0];
    }
  }
}

// ---- animations ----

// An animation of `colours.size()` frames; frame k fills the canvas with colours[k]
// (ARGB) except for a border of 4 pixels, which frame 0 leaves transparent when
// `clear_border` is set and later frames do not touch.
Bytes Animation(int width, int height, const std::vector<uint32_t>& colours, bool clear_border) {
  WebPAnimEncoderOptions options;
  WebPConfig config;
  // libwebp must initialise both option structs before use. If it cannot, the result is an empty
  // file.
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) return {};
  // Lossless frames let the tests check frame colours exactly.
  config.lossless = 1;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  bool ok = encoder != nullptr;
  int timestamp = 0;
  // Frames are 100 ms apart, with timestamps 0, 100 and 200 for three colours.
  for (size_t k = 0; ok && k < colours.size(); ++k, timestamp += 100) {
    WebPPicture frame;
    ok = WebPPictureInit(&frame) != 0;
    frame.width = width;
    frame.height = height;
    frame.use_argb = 1;
    ok = ok && WebPPictureAlloc(&frame);
    for (int y = 0; ok && y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool border = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
        // Colours are ARGB words: 0xFF102030 is an opaque border of red 0x10, green 0x20 and blue
        // 0x30, and 0 is fully transparent.
        frame.argb[y * frame.argb_stride + x] = !border ? colours[k] : clear_border ? 0x00000000U : 0xFF102030U;
      }
    }
    ok = ok && WebPAnimEncoderAdd(encoder, &frame, timestamp, &config);
    WebPPictureFree(&frame);
  }
  // A null frame at the final timestamp ends the animation and gives the last frame its 100 ms.
  ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  Bytes out;
  // The assembled data is copied out and then freed. An empty result means that some step failed.
  if (ok && WebPAnimEncoderAssemble(encoder, &data)) out.assign(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

TEST(WebpAnimation, FirstFrameIsReadWithANote) {
  const std::vector<uint32_t> colours = {0xFFC08040U, 0xFF2060A0U, 0xFF30F010U};
  for (const bool clear_border : {false, true}) {
    SCOPED_TRACE(clear_border ? "transparent border" : "opaque");
    const Bytes file = Animation(20, 14, colours, clear_border);
    ASSERT_FALSE(file.empty());
    // Frames 0 and 2 are the first and the last of the three.
    for (const int32_t frame : {0, 2}) {
      SCOPED_TRACE(frame);
      CWebpCodec image;
      image.props.keep_metadata = 1;
      image.props.frame_index = frame;
      ASSERT_TRUE(DecodeBytes(file, image)) << FailureText(image.props);
      EXPECT_EQ(image.props.frame_count, 3);
      // The delay is counted in units of 10 ms.
      EXPECT_EQ(image.props.frame_delay, 10);  // 100 ms
      EXPECT_EQ(image.HasAlpha(), clear_border);
      const uint32_t c = colours[frame];
      // (10, 7) is the middle of the 20 x 14 canvas, well inside the 4-pixel border.
      const RGBQUAD inside = image.PixelColorAt(10, 7);
      EXPECT_EQ(inside.rgbRed, (c >> 16) & 0xFF);
      EXPECT_EQ(inside.rgbGreen, (c >> 8) & 0xFF);
      EXPECT_EQ(inside.rgbBlue, c & 0xFF);
      if (clear_border) {
        // Pixel (0, 0) lies in the border whichever way rows are counted.
        EXPECT_EQ(image.AlphaAt(0, 0), 0);
      }
      ASSERT_NE(image.props.metadata, nullptr);
      // The note counts frames from 1, so frame_index 2 gives "frame 3 of 3".
      EXPECT_EQ(image.props.metadata->notes, std::vector<std::string>{frame == 0 ? "animated WebP: first of 3 frames read"
                                                                                 : "animated WebP: frame 3 of 3 read"});
    }
    CWebpCodec plain;
    ASSERT_TRUE(DecodeBytes(file, plain));
    EXPECT_EQ(plain.props.metadata, nullptr);
    CWebpCodec beyond;
    // Frame indexes start at 0, so 3 is past the last of three frames.
    beyond.props.frame_index = 3;
    EXPECT_FALSE(DecodeBytes(file, beyond));
    EXPECT_STREQ(beyond.props.error_text, "Can't read WebP frame");
    // Half an animation fails with the same reason as half a still file.
    EXPECT_EQ(DecodeFailure(Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2))),
              "photo is damaged: premature end of data");
  }
}

// ---- scaled decodes and the head ----

bool DecodeBytesScaled(const Bytes& bytes, CWebpCodec& image, int denominator) {
  CImageStream stream(STREAM_MEMORY);
  if (!bytes.empty() && !CImageStream::FromBytes(stream, bytes.data(), bytes.size())) return false;
  return image.DecodeScaled(stream, denominator);
}

// The head ReadWebpHead finds in `bytes`, read through a FILE of them.
bool HeadOf(const Bytes& bytes, WebpHead& head) {
  // fmemopen takes a writable buffer, so a local copy is used. It stays alive until fclose.
  Bytes copy = bytes;
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  if (file == nullptr) return false;
  const bool ok = ReadWebpHead(file, head);
  std::fclose(file);
  return ok;
}

// A photo-like WebP (97 x 61, odd on both sides) with a colour profile and an EXIF block
// of orientation 6: lossy, lossless, and lossy with alpha.
struct ScaledCase {
  const char* what;
  bool lossless;
  bool alpha;
};

Bytes PhotoWebp(const ScaledCase& c) {
  // The alpha case uses PictureWithAlpha and the others a smooth picture of seed 5, all 97 x 61.
  std::unique_ptr<CRasterImage> picture = c.alpha ? PictureWithAlpha(97, 61) : imagetest::SmoothImage(97, 61, 24, 5);
  auto m = std::make_shared<PhotoMetadata>();
  m->exif = TinyExif(6);
  m->orientation = 6;
  m->icc = SrgbProfile();
  picture->props.metadata = m;
  picture->props.jpeg_quality = 95;
  return EncodeImage(*picture, c.lossless);
}

// Each side is 1/denominator of the picture's, rounded up; the pixels are the whole
// decode averaged down (libwebp's rescaler against the area filter), the alpha plane is kept, and the photo's
// record is the whole decode's.
TEST(WebpScaledDecode, SidesShrinkRoundedUpAndTheRecordStays) {
  for (const ScaledCase& c : {ScaledCase{"lossy", false, false}, ScaledCase{"lossless", true, false},
                              ScaledCase{"lossy with alpha", false, true}}) {
    SCOPED_TRACE(c.what);
    const Bytes file = PhotoWebp(c);
    ASSERT_FALSE(file.empty());
    CWebpCodec whole;
    whole.props.keep_metadata = 1;
    ASSERT_TRUE(DecodeBytes(file, whole)) << FailureText(whole.props);
    ASSERT_NE(whole.props.metadata, nullptr);
    for (const int denominator : {1, 2, 4, 8}) {
      SCOPED_TRACE(denominator);
      CWebpCodec scaled;
      scaled.props.keep_metadata = 1;
      ASSERT_TRUE(DecodeBytesScaled(file, scaled, denominator)) << FailureText(scaled.props);
      // Sides are rounded up: denominator 2 gives 49 x 31, 4 gives 25 x 16 and 8 gives 13 x 8.
      const int32_t width = (97 + denominator - 1) / denominator, height = (61 + denominator - 1) / denominator;
      ASSERT_EQ(scaled.GetWidth(), width);
      ASSERT_EQ(scaled.GetHeight(), height);
      EXPECT_EQ(scaled.HasAlpha(), c.alpha);
      ASSERT_NE(scaled.props.metadata, nullptr);
      // Orientation, EXIF and profile come from the file, not from the scaled pixels, so they must
      // equal the whole decode's.
      EXPECT_EQ(scaled.props.metadata->orientation, 6);
      EXPECT_EQ(scaled.props.metadata->exif, whole.props.metadata->exif);
      EXPECT_EQ(scaled.props.metadata->icc, whole.props.metadata->icc);
      if (denominator == 1) {
        // Denominator 1 must reproduce the whole decode exactly.
        EXPECT_TRUE(FirstDifference(ImageRgba(scaled), ImageRgba(whole), true).empty());
        continue;
      }
      CRasterImage reference(whole, true, false, true);
      // The reference is the whole decode shrunk with the area filter to the same sides.
      ASSERT_TRUE(ScaleWithFilter(reference, width, height, ResizeFilter::kArea, false));
      // 41 to 52 dB measured: the rescaler's rounding and its edges.
      EXPECT_GT(Psnr(ImageRgba(reference), ImageRgba(scaled)), 38.0);
    }
  }
}

// libwebp scales no animation frames: an animation decodes at its canvas size.
TEST(WebpScaledDecode, AnimationsDecodeWhole) {
  const Bytes file = Animation(20, 14, {0xFFC08040U, 0xFF2060A0U}, false);
  ASSERT_FALSE(file.empty());
  CWebpCodec image;
  // A denominator of 4 is asked for, yet the 20 x 14 canvas comes back unchanged.
  ASSERT_TRUE(DecodeBytesScaled(file, image, 4)) << FailureText(image.props);
  EXPECT_EQ(image.GetWidth(), 20);
  EXPECT_EQ(image.GetHeight(), 14);
}

// The head gives the size and orientation a decode gives, without decoding: for simple
// and extended files, the EXIF chunk after the picture and a colour profile before it.
TEST(WebpHead, SizeAnimationAndOrientationWithoutTheDecode) {
  auto picture = imagetest::SmoothImage(37, 23, 24, 3);
  const Bytes lossy = EncodeImage(*picture, false);
  const Bytes lossless = EncodeImage(*picture, true);
  const Bytes with_profile = WithChunk(lossy, "ICCP", SrgbProfile());
  // Orientation 8 is placed behind the JPEG prefix to show that the head skips the prefix as well.
  Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes exif = TinyExif(8);
  prefixed.insert(prefixed.end(), exif.begin(), exif.end());
  const Bytes animation = Animation(20, 14, {0xFFC08040U, 0xFF2060A0U}, false);
  struct Case {
    const char* what;
    Bytes file;
    int32_t width, height;
    bool animated;
    int orientation;
  };
  const Case cases[] = {
      {"simple lossy", lossy, 37, 23, false, 1},
      {"simple lossless", lossless, 37, 23, false, 1},
      {"profile, no EXIF", with_profile, 37, 23, false, 1},
      {"profile and EXIF", WithChunk(with_profile, "EXIF", TinyExif(6)), 37, 23, false, 6},
      {"EXIF after Exif\\0\\0", WithChunk(lossless, "EXIF", prefixed), 37, 23, false, 8},
      {"animation", animation, 20, 14, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    WebpHead head;
    ASSERT_TRUE(HeadOf(c.file, head));
    EXPECT_EQ(head.width, c.width);
    EXPECT_EQ(head.height, c.height);
    EXPECT_EQ(head.animated, c.animated);
    EXPECT_EQ(head.orientation, c.orientation);
    CWebpCodec decoded;
    decoded.props.keep_metadata = 1;
    ASSERT_TRUE(DecodeBytes(c.file, decoded));
    // The decode's orientation must equal the head's. keep_metadata is set so that metadata is
    // filled.
    EXPECT_EQ(decoded.props.metadata->orientation, head.orientation);
  }
}

// Every chunk size is held to the RIFF size; what the walk did not reach is left out.
TEST(WebpHead, ForeignCutAndOversizedChunksStopTheWalk) {
  auto picture = imagetest::SmoothImage(37, 23, 24, 3);
  const Bytes extended = WithChunk(EncodeImage(*picture, false), "EXIF", TinyExif(6));
  ASSERT_FALSE(extended.empty());
  WebpHead head;
  // Four bytes are too short for a RIFF header, and 64 zeros carry no signature.
  EXPECT_FALSE(HeadOf({'R', 'I', 'F', 'F'}, head));
  EXPECT_FALSE(HeadOf(Bytes(64, 0), head));
  // Cut inside the picture: the canvas is known, the EXIF chunk behind it is not.
  EXPECT_TRUE(HeadOf(Bytes(extended.begin(), extended.begin() + 40), head));
  EXPECT_EQ(head.width, 37);
  EXPECT_EQ(head.orientation, 1);
  // The VP8X chunk claims more than the RIFF holds.
  Bytes oversized = extended;
  // Bytes 16 to 19 hold the size of the first chunk, after "VP8X". Setting its low two bytes to
  // 0xFF makes it claim more than the RIFF size allows.
  oversized[16] = 0xFF;
  oversized[17] = 0xFF;
  EXPECT_FALSE(HeadOf(oversized, head));
  // The failed read leaves width at 0, not the 37 from the call before.
  EXPECT_EQ(head.width, 0);
}

// ---- stop requests ----

TEST(WebpStop, AStopRequestEndsDecodesAndEncodes) {
  auto picture = PictureWithAlpha(64, 48);
  const Bytes lossy = EncodeImage(*picture, false);
  const Bytes animation = Animation(20, 14, {0xFF000000U, 0xFFFFFFFFU}, false);
  // One flag serves both runs: clear for the decode that must finish, set for the one that must
  // stop.
  std::atomic<bool> stop{false};
  for (const Bytes* file : {&lossy, &animation}) {
    stop = false;
    CWebpCodec running;
    running.props.stop = &stop;
    // The same file decodes with the flag clear, so the later failure comes from the flag alone.
    EXPECT_TRUE(DecodeBytes(*file, running)) << FailureText(running.props);
    stop = true;
    CWebpCodec stopped;
    stopped.props.stop = &stop;
    EXPECT_FALSE(DecodeBytes(*file, stopped));
    EXPECT_EQ(FailureText(stopped.props), "stopped");
  }
  for (const bool lossless : {false, true}) {
    // The flag is still set from the loop above, so both encodes must fail with the reason
    // "stopped".
    picture->props.stop = &stop;
    EXPECT_TRUE(EncodeImage(*picture, lossless).empty());
    EXPECT_EQ(FailureText(picture->props), "stopped");
  }
}

}  // namespace
