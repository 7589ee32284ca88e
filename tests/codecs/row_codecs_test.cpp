// The row sources and sinks against the whole decode and encode: over a table of files
// (camera photos, PngSuite, the TIFF test files, and small files built here: grey,
// CMYK, progressive, cut JPEGs; palette, grey, alpha and interlaced PNGs) every row a
// source hands out equals the whole decode's row, with the same head (size, depth,
// palette, alpha, props, metadata), and every sink writes the whole encode's bytes.
// Kinds a source declines are named, so a decline where rows are expected fails.
#include <gtest/gtest.h>

#include <atomic>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <iostream>
#include <memory>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "codecs/row_codecs.h"
#include "jpeg_test_support.h"
#include "image/image_stream.h"
#include "image/raster_image.h"
#include "test_support.h"
#include "tiff_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace jpegtest;
using namespace jpegtest;

enum class Expect { kRows, kDecline, kEither };

struct RowCase {
  std::string name;
  std::vector<uint8_t> bytes;
  int32_t format;
  Expect expect;
};

// The whole decode of a file, as the batch makes it (metadata kept).
bool WholeDecode(const std::vector<uint8_t>& bytes, int32_t format, CRasterImage& picture) {
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, bytes.data(), bytes.size())) return false;
  picture.props.keep_metadata = 1;
  return picture.Decode(stream, format);
}

std::vector<uint8_t> Bytes(const CImageStream& stream) {
  return std::vector<uint8_t>(stream.data(), stream.data() + stream.end());
}

void ExpectSameMetadata(const CRasterImage& whole, const CRasterImage& rows) {
  ASSERT_EQ(whole.props.metadata == nullptr, rows.props.metadata == nullptr);
  if (!whole.props.metadata) return;
  const PhotoMetadata& a = *whole.props.metadata;
  const PhotoMetadata& b = *rows.props.metadata;
  EXPECT_EQ(a.exif, b.exif);
  EXPECT_EQ(a.xmp, b.xmp);
  EXPECT_EQ(a.icc, b.icc);
  EXPECT_EQ(a.orientation, b.orientation);
  EXPECT_EQ(a.notes, b.notes);
  EXPECT_EQ(a.comments, b.comments);
  EXPECT_EQ(a.texts.size(), b.texts.size());
}

// Decodes the case both ways and compares; returns whether the source gave rows.
bool CompareRows(const RowCase& c) {
  SCOPED_TRACE(c.name);
  CRasterImage whole;
  const bool whole_ok = WholeDecode(c.bytes, c.format, whole);

  CImageStream stream;
  EXPECT_TRUE(CImageStream::FromBytes(stream, c.bytes.data(), c.bytes.size()));
  std::unique_ptr<CRowSource> source = MakeRowSource(stream, c.format);
  EXPECT_TRUE(source != nullptr);
  if (!source) return false;
  source->Head().props.keep_metadata = 1;
  const RowStart start = source->Start();
  if (start == RowStart::kNotStreamable) {
    EXPECT_NE(c.expect, Expect::kRows) << "declined";
    return false;
  }
  EXPECT_NE(c.expect, Expect::kDecline) << "streamed";
  if (start == RowStart::kFailed) {
    EXPECT_FALSE(whole_ok) << "the row source failed: " << FailureText(source->Head().props);
    if (!whole_ok) {
      EXPECT_EQ(FailureText(whole.props), FailureText(source->Head().props));
    }
    return true;
  }
  CRasterImage rows;
  EXPECT_TRUE(AllocateLikeHead(*source, rows));
  const bool rows_ok = ReadAllRows(*source, rows);
  EXPECT_EQ(whole_ok, rows_ok) << FailureText(whole.props) << " / " << FailureText(rows.props);
  if (!whole_ok || !rows_ok) {
    EXPECT_EQ(FailureText(whole.props), FailureText(rows.props));
    return true;
  }
  EXPECT_EQ(whole.GetWidth(), rows.GetWidth());
  EXPECT_EQ(whole.GetHeight(), rows.GetHeight());
  EXPECT_EQ(whole.GetBitCount(), rows.GetBitCount());
  EXPECT_EQ(whole.header.biClrUsed, rows.header.biClrUsed);
  EXPECT_EQ(whole.header.biXPelsPerMeter, rows.header.biXPelsPerMeter);
  EXPECT_EQ(whole.header.biYPelsPerMeter, rows.header.biYPelsPerMeter);
  EXPECT_EQ(whole.props.format, rows.props.format);
  EXPECT_EQ(whole.props.pixel_type, rows.props.pixel_type);
  EXPECT_EQ(whole.props.dpi_x, rows.props.dpi_x);
  EXPECT_EQ(whole.props.dpi_y, rows.props.dpi_y);
  EXPECT_EQ(whole.props.truncated, rows.props.truncated);
  EXPECT_EQ(whole.props.transparent_index, rows.props.transparent_index);
  EXPECT_EQ(whole.props.palette_alpha, rows.props.palette_alpha);
  EXPECT_EQ(whole.props.frame_count, rows.props.frame_count);
  EXPECT_EQ(std::string(whole.props.error_detail), std::string(rows.props.error_detail));
  EXPECT_EQ(0, std::memcmp(&whole.props.transparent_color, &rows.props.transparent_color, sizeof(RGBQUAD)));
  if (whole.GetWidth() != rows.GetWidth() || whole.GetHeight() != rows.GetHeight() ||
      whole.GetBitCount() != rows.GetBitCount()) {
    return true;
  }
  EXPECT_EQ(whole.PaletteBytes(), rows.PaletteBytes());
  if (whole.PaletteBytes() > 0 && whole.PaletteBytes() == rows.PaletteBytes()) {  // a picture without a palette has no palette block to compare
    EXPECT_EQ(0, std::memcmp(whole.PaletteData(), rows.PaletteData(), whole.PaletteBytes()));
  }
  int32_t differing = 0;
  for (int32_t y = 0; y < whole.GetHeight(); ++y) {
    if (std::memcmp(whole.RowPtr(y), rows.RowPtr(y), static_cast<size_t>(whole.props.row_bytes)) != 0) ++differing;
  }
  EXPECT_EQ(differing, 0) << "rows differ";
  EXPECT_EQ(whole.HasAlpha(), rows.HasAlpha());
  if (whole.HasAlpha() && rows.HasAlpha()) {
    const size_t plane = static_cast<size_t>(whole.GetWidth()) * static_cast<size_t>(whole.GetHeight());
    EXPECT_EQ(0, std::memcmp(whole.alpha, rows.alpha, plane)) << "alpha differs";
  }
  ExpectSameMetadata(whole, rows);
  return true;
}

// The bytes written to a file stream. Files, not memory streams: libtiff seeks past
// the end to align its directory, and a memory stream leaves the byte it skips as the
// heap had it, where a file reads back a zero.
class FileSinkStream {
 public:
  FileSinkStream() : file_(std::tmpfile()) { stream.Attach(file_); }
  ~FileSinkStream() {
    if (file_) std::fclose(file_);
  }
  std::vector<uint8_t> Bytes() {
    std::fflush(file_);
    std::vector<uint8_t> bytes;
    std::rewind(file_);
    int c;
    while ((c = std::fgetc(file_)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
  }
  CImageStream stream{STREAM_FILE};

 private:
  FILE* file_;
};

// Encodes the picture both ways; the files must be the same bytes.
void CompareSink(CRasterImage& picture, int32_t format, const std::string& name) {
  SCOPED_TRACE(name + " written as " + std::to_string(format));
  FileSinkStream whole_out;
  const bool whole_ok = picture.Encode(whole_out.stream, format);
  FileSinkStream rows_out;
  std::unique_ptr<CRowSink> sink = MakeRowSink(rows_out.stream, format);
  ASSERT_TRUE(sink != nullptr);
  const RowStart start = WriteAllRows(picture, *sink);
  if (start == RowStart::kNotStreamable) return;
  EXPECT_EQ(whole_ok, start == RowStart::kReady) << FailureText(picture.props);
  if (whole_ok && start == RowStart::kReady) {
    EXPECT_TRUE(whole_out.Bytes() == rows_out.Bytes()) << "bytes differ";
  }
}

std::vector<uint8_t> JpegOf(int width, int height, int components, J_COLOR_SPACE space, bool progressive,
                            unsigned restart = 0) {
  PlainEncodeSpec spec;
  spec.width = width;
  spec.height = height;
  spec.components = components;
  spec.in_space = space;
  spec.progressive = progressive;
  spec.restart_interval = restart;
  return PlainEncode(spec, Pattern(width, height, components));
}

// A picture of our own written by our own encoder: the formats' layouts the decoders
// meet most (24-bit, grey, palette, 1 and 4 bits, alpha).
std::vector<uint8_t> EncodedPicture(int32_t format, int bits, bool with_alpha, int width, int height) {
  CRasterImage picture;
  picture.Allocate(width, height, bits, format);
  if (bits == 8) picture.MakeGrayPalette();
  if (bits == 1) {
    picture.SetPaletteEntry(0, 0, 0, 0, 0);
    picture.SetPaletteEntry(1, 255, 255, 255, 0);
  }
  if (bits == 4) {
    for (int i = 0; i < 16; ++i) picture.SetPaletteEntry(i, static_cast<uint8_t>(i * 16), 40, static_cast<uint8_t>(255 - i * 9), 0);
  }
  const std::vector<uint8_t> samples = Pattern(width, height, 3);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.RowPtr(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* s = &samples[(static_cast<size_t>(y) * width + x) * 3];
      if (bits == 24) {
        std::memcpy(row + 3 * x, s, 3);
      } else {
        picture.PutPixelIndex(x, y, static_cast<uint8_t>(s[0] >> (8 - bits)));
      }
    }
  }
  if (with_alpha) {
    picture.CreateAlphaPlane();
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) picture.SetAlphaAt(x, y, static_cast<uint8_t>(x * 7 + y));
    }
  }
  CImageStream out;
  EXPECT_TRUE(picture.Encode(out, format)) << FailureText(picture.props);
  return Bytes(out);
}

std::vector<RowCase> FilesIn(const fs::path& dir, int32_t format, Expect expect) {
  std::vector<RowCase> cases;
  if (dir.empty()) return cases;
  std::set<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) paths.insert(entry.path());
  }
  for (const fs::path& path : paths) {
    const std::string ext = path.extension().string();
    const bool ours = format == FORMAT_JPG   ? (ext == ".jpg" || ext == ".JPG")
                      : format == FORMAT_PNG ? ext == ".png"
                                             : (ext == ".tif" || ext == ".tiff");
    if (ours) cases.push_back({path.filename().string(), testsupport::ReadFileBytes(path), format, expect});
  }
  return cases;
}

TEST(JpegRowSource, RowsEqualTheWholeDecode) {
  std::vector<RowCase> cases = {
      {"colour", JpegOf(67, 45, 3, JCS_RGB, false), FORMAT_JPG, Expect::kRows},
      {"grey", JpegOf(50, 33, 1, JCS_GRAYSCALE, false), FORMAT_JPG, Expect::kRows},
      {"cmyk", JpegOf(41, 29, 4, JCS_CMYK, false), FORMAT_JPG, Expect::kRows},
      {"progressive", JpegOf(70, 40, 3, JCS_RGB, true), FORMAT_JPG, Expect::kRows},
      {"restart markers", JpegOf(90, 61, 3, JCS_RGB, false, 2), FORMAT_JPG, Expect::kRows},
  };
  // Cut files: inside the scan (kept as far as it came, black below), before the first
  // row, and without its end marker only.
  const std::vector<uint8_t> noisy = [] {
    PlainEncodeSpec spec;
    spec.width = 120;
    spec.height = 90;
    return PlainEncode(spec, Noise(120, 90, 3));
  }();
  cases.push_back({"cut in the scan", std::vector<uint8_t>(noisy.begin(), noisy.begin() + noisy.size() / 2), FORMAT_JPG, Expect::kRows});
  cases.push_back({"cut in the head", std::vector<uint8_t>(noisy.begin(), noisy.begin() + 100), FORMAT_JPG, Expect::kRows});
  cases.push_back({"no end marker", std::vector<uint8_t>(noisy.begin(), noisy.end() - 2), FORMAT_JPG, Expect::kRows});
  cases.push_back({"not a JPEG", {1, 2, 3, 4}, FORMAT_JPG, Expect::kRows});
  for (const RowCase& c : cases) CompareRows(c);
}

TEST(JpegRowSource, CameraPhotos) {
  VELMARIN_REQUIRE_TESTDATA(dir, "photos");
  for (const RowCase& c : FilesIn(dir, FORMAT_JPG, Expect::kRows)) CompareRows(c);
  VELMARIN_REQUIRE_TESTDATA(turned, "exif-orientation");
  for (const RowCase& c : FilesIn(turned, FORMAT_JPG, Expect::kRows)) CompareRows(c);
}

TEST(JpegRowSource, StopRequestEndsTheRows) {
  const std::vector<uint8_t> file = JpegOf(64, 64, 3, JCS_RGB, false);
  CImageStream stream;
  ASSERT_TRUE(CImageStream::FromBytes(stream, file.data(), file.size()));
  std::unique_ptr<CRowSource> source = MakeJpegRowSource(stream);
  std::atomic<bool> stop{false};
  source->Head().props.stop = &stop;
  ASSERT_EQ(source->Start(), RowStart::kReady);
  std::vector<uint8_t> row(source->RowBytes());
  ASSERT_TRUE(source->NextRow(row.data(), nullptr));
  stop = true;
  // The rows of the group already read may still come; the next group does not.
  int more = 0;
  while (source->NextRow(row.data(), nullptr)) ++more;
  EXPECT_LT(more, 16);
  EXPECT_STREQ(source->Head().props.error_text, kStoppedText);
  EXPECT_FALSE(source->Finish());
}

TEST(RowSinks, WriteTheWholeEncodesBytes) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"colour jpeg", JpegOf(67, 45, 3, JCS_RGB, false)},
      {"grey jpeg", JpegOf(50, 33, 1, JCS_GRAYSCALE, false)},
  };
  for (auto& [name, bytes] : files) {
    CRasterImage picture;
    ASSERT_TRUE(WholeDecode(bytes, FORMAT_JPG, picture));
    for (const int32_t format : {FORMAT_JPG, FORMAT_PNG, FORMAT_TIF}) CompareSink(picture, format, name);
    // The JPEG encoder's choices for web copies.
    for (const uint8_t sampling : {1, 2, 3}) {
      picture.props.jpeg_subsampling = sampling;
      picture.props.jpeg_progressive = sampling == 2;
      picture.props.jpeg_optimize = sampling != 1;
      CompareSink(picture, FORMAT_JPG, name + " sampling " + std::to_string(sampling));
    }
    picture.props.jpeg_subsampling = 9;  // refused by both before writing
    CompareSink(picture, FORMAT_JPG, name + " unknown sampling");
  }
  for (const int bits : {1, 4, 8, 24}) {
    for (const bool alpha : {false, true}) {
      if (alpha && bits != 24) continue;
      const std::vector<uint8_t> png = EncodedPicture(FORMAT_PNG, bits, alpha, 53, 37);
      CRasterImage picture;
      ASSERT_TRUE(WholeDecode(png, FORMAT_PNG, picture));
      const std::string name = "png of " + std::to_string(bits) + (alpha ? " bits with alpha" : " bits");
      for (const int32_t format : {FORMAT_JPG, FORMAT_PNG, FORMAT_TIF}) CompareSink(picture, format, name);
    }
  }
}

TEST(RowSinks, CameraPhotosWithTheirMetadata) {
  VELMARIN_REQUIRE_TESTDATA(dir, "photos");
  int written = 0;
  for (const RowCase& c : FilesIn(dir, FORMAT_JPG, Expect::kRows)) {
    if (++written > 3) break;  // three photos are enough: every writer, every segment kind
    CRasterImage picture;
    ASSERT_TRUE(WholeDecode(c.bytes, FORMAT_JPG, picture));
    picture.props.jpeg_quality = 90;
    for (const int32_t format : {FORMAT_JPG, FORMAT_PNG, FORMAT_TIF}) CompareSink(picture, format, c.name);
  }
}

TEST(PngRowSource, RowsEqualTheWholeDecode) {
  std::vector<RowCase> cases;
  for (const int bits : {1, 4, 8, 24}) {
    cases.push_back({"png " + std::to_string(bits), EncodedPicture(FORMAT_PNG, bits, false, 45, 31), FORMAT_PNG, Expect::kRows});
  }
  cases.push_back({"png rgba", EncodedPicture(FORMAT_PNG, 24, true, 45, 31), FORMAT_PNG, Expect::kRows});
  for (const RowCase& c : cases) CompareRows(c);
}

TEST(PngRowSource, PngSuite) {
  VELMARIN_REQUIRE_TESTDATA(dir, "pngsuite");
  int streamed = 0, declined = 0;
  for (RowCase c : FilesIn(dir, FORMAT_PNG, Expect::kEither)) {
    // Interlaced files (the suite's basi* and others with "i" in the second place)
    // are declined: their rows come in seven passes over the whole picture.
    const bool interlaced = c.name.size() > 4 && c.name[3] == 'i' && c.name[0] != 'x';
    if (interlaced) c.expect = Expect::kDecline;
    if (c.name.rfind("bas", 0) == 0 && !interlaced) c.expect = Expect::kRows;
    if (CompareRows(c)) {
      ++streamed;
    } else {
      ++declined;
    }
  }
  EXPECT_GT(streamed, 100);
  std::cout << "[ PngSuite ] " << streamed << " files by rows, " << declined << " declined\n";
}

TEST(TiffRowSource, RowsEqualTheWholeDecode) {
  std::vector<RowCase> cases;
  for (const int bits : {1, 4, 8, 24}) {
    cases.push_back({"tiff " + std::to_string(bits), EncodedPicture(FORMAT_TIF, bits, false, 45, 31), FORMAT_TIF, Expect::kEither});
  }
  cases.push_back({"tiff rgba", EncodedPicture(FORMAT_TIF, 24, true, 45, 31), FORMAT_TIF, Expect::kEither});
  for (const RowCase& c : cases) CompareRows(c);
}

// RGB pages with a named alpha sample, unassociated (the RGBA reader premultiplies the
// colour, which the decode takes back) and associated, in strips, LZW strips and LZW
// tiles: by rows, the colour and alpha the whole decode gives, for every alpha with
// colours around it. An unnamed fourth sample goes the whole way.
TEST(TiffRowSource, AlphaPagesGiveTheWholeDecodesColour) {
  struct AlphaCase {
    const char* name;
    uint16_t extra;
    uint16_t compression;
    uint32_t tile;
    Expect expect;
  };
  const AlphaCase cases[] = {
      {"unassociated", EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, 0, Expect::kRows},
      {"unassociated lzw", EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, 0, Expect::kRows},
      {"unassociated lzw tiles", EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, 16, Expect::kRows},
      {"associated", EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, 0, Expect::kRows},
      {"associated lzw tiles", EXTRASAMPLE_ASSOCALPHA, COMPRESSION_LZW, 16, Expect::kRows},
      {"unnamed fourth sample", EXTRASAMPLE_UNSPECIFIED, COMPRESSION_NONE, 0, Expect::kEither},
  };
  for (const AlphaCase& c : cases) {
    tiff_test::Page page;
    page.width = 256;
    page.height = 40;
    page.samples = 4;
    page.photometric = PHOTOMETRIC_RGB;
    page.compression = c.compression;
    page.tile_width = page.tile_height = c.tile;
    page.extra_samples = {c.extra};
    for (uint32_t y = 0; y < page.height; ++y) {
      std::vector<uint8_t> row(4 * page.width);
      for (uint32_t x = 0; x < page.width; ++x) {
        row[4 * x] = static_cast<uint8_t>(x * 7 + y * 13);
        row[4 * x + 1] = static_cast<uint8_t>(255 - x);
        row[4 * x + 2] = static_cast<uint8_t>(y * 6);
        row[4 * x + 3] = static_cast<uint8_t>(x + y);  // every alpha, 0 and 255 included
      }
      page.rows.push_back(std::move(row));
    }
    const std::vector<uint8_t> file = tiff_test::WriteTiff({page});
    ASSERT_FALSE(file.empty()) << c.name;
    CompareRows({c.name, file, FORMAT_TIF, c.expect});
  }
}

TEST(TiffRowSource, TestFiles) {
  VELMARIN_REQUIRE_TESTDATA(dir, "tiff");
  // 8-bit RGB in strips, uncompressed and LZW; grey, palette, 16-bit, CMYK, YCbCr and
  // JPEG-compressed pages go the whole way.
  const std::set<std::string> streamable = {"rgb-3c-8b.tiff", "quad-lzw-compat.tiff", "custom_dir_EXIF_GPS.tiff"};
  int streamed = 0;
  for (RowCase c : FilesIn(dir, FORMAT_TIF, Expect::kEither)) {
    if (streamable.count(c.name) != 0) c.expect = Expect::kRows;
    if (CompareRows(c)) ++streamed;
  }
  EXPECT_GE(streamed, static_cast<int>(streamable.size()));
}

}  // namespace
