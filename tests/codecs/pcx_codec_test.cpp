// The PCX reader on small files built byte by byte, on the public PCX samples and
// against independent readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/pcx_codec.h"
#include "image/raster_image.h"
#include "peer_decode.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using peer_decode::DecodeBytes;

struct PcxSpec {
  uint8_t manufacturer = 10;
  uint8_t version = 5;
  uint8_t encoding = 1;
  uint8_t bits = 8;
  uint16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  uint8_t planes = 1;
  uint16_t bytes_per_line = 0;
  Bytes colour_map;  // up to 16 entries of red, green, blue
};

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Run-length encodes the data: runs of equal bytes and every byte of 0xC0 or more go
// out as repeat markers. Runs are allowed to span rows, as they may in real files.
Bytes RunLength(const Bytes& data) {
  Bytes out;
  for (size_t i = 0; i < data.size();) {
    size_t n = 1;
    while (i + n < data.size() && data[i + n] == data[i] && n < 63) ++n;
    if (n > 1 || data[i] >= 0xC0) {
      out.push_back(static_cast<uint8_t>(0xC0 | n));
      out.push_back(data[i]);
    } else {
      out.push_back(data[i]);
    }
    i += n;
  }
  return out;
}

Bytes PcxHeader(const PcxSpec& s) {
  Bytes h(128, 0);
  h[0] = s.manufacturer;
  h[1] = s.version;
  h[2] = s.encoding;
  h[3] = s.bits;
  Put16(&h[4], s.x_min);
  Put16(&h[6], s.y_min);
  Put16(&h[8], s.x_max);
  Put16(&h[10], s.y_max);
  if (!s.colour_map.empty()) std::memcpy(&h[16], s.colour_map.data(), s.colour_map.size() < 48 ? s.colour_map.size() : 48);
  h[65] = s.planes;
  Put16(&h[66], s.bytes_per_line);
  return h;
}

// Header, encoded rows (each row: its planes, each bytes_per_line long), then `tail`.
Bytes Pcx(const PcxSpec& s, const Bytes& rows, const Bytes& tail = {}) {
  Bytes file = PcxHeader(s);
  const Bytes encoded = RunLength(rows);
  file.insert(file.end(), encoded.begin(), encoded.end());
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

Bytes ColourBlock(int signature = 12) {
  Bytes b{static_cast<uint8_t>(signature)};
  for (int i = 0; i < 256; ++i) {
    b.push_back(static_cast<uint8_t>(i));          // red
    b.push_back(static_cast<uint8_t>(255 - i));    // green
    b.push_back(static_cast<uint8_t>(i / 2));      // blue
  }
  return b;
}

// 16 header colours: entry k = (16k, 8k, 255 - 16k).
Bytes HeaderColours() {
  Bytes c;
  for (int k = 0; k < 16; ++k) {
    c.push_back(static_cast<uint8_t>(16 * k));
    c.push_back(static_cast<uint8_t>(8 * k));
    c.push_back(static_cast<uint8_t>(255 - 16 * k));
  }
  return c;
}

void ExpectRgb(const RGBQUAD& q, int red, int green, int blue) {
  EXPECT_EQ(q.rgbRed, red);
  EXPECT_EQ(q.rgbGreen, green);
  EXPECT_EQ(q.rgbBlue, blue);
}

// Index of the pixel at column x of the file's row `file_row` (0 = top).
int IndexAt(const CRasterImage& image, int x, int file_row) {
  return image.PixelIndexAt(x, image.GetHeight() - 1 - file_row);
}

TEST(PcxDecode, OneBitOnePlaneIsBlackAndWhiteWhateverTheHeaderSays) {
  PcxSpec s;
  s.bits = 1;
  s.x_min = 10;
  s.x_max = 19;  // width 10
  s.y_max = 1;
  s.bytes_per_line = 2;
  s.colour_map = HeaderColours();
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(Pcx(s, {0xA5, 0x40, 0x0F, 0x80}), FORMAT_PCX, &image)) << image.props.error_text;
  EXPECT_EQ(image.GetWidth(), 10);
  EXPECT_EQ(image.GetHeight(), 2);
  EXPECT_EQ(image.GetBitCount(), 1);
  EXPECT_EQ(image.props.format, FORMAT_BMP);
  ExpectRgb(image.PaletteQuad(0), 0, 0, 0);
  ExpectRgb(image.PaletteQuad(1), 255, 255, 255);
  const int top[10] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
  const int bottom[10] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(IndexAt(image, x, 0), top[x]) << x;
    EXPECT_EQ(IndexAt(image, x, 1), bottom[x]) << x;
  }
}

// Planar 1-bit files: plane p gives bit p of the index into the header's colours.
TEST(PcxDecode, PlanarOneBitFilesIndexTheHeaderColours) {
  for (int planes : {2, 3, 4}) {
    SCOPED_TRACE(planes);
    PcxSpec s;
    s.bits = 1;
    s.planes = static_cast<uint8_t>(planes);
    s.x_max = 7;  // width 8, one row
    s.bytes_per_line = 1;
    s.colour_map = HeaderColours();
    // Pixel x has index x (mod 2^planes): plane p holds bit p of each index.
    Bytes row;
    for (int p = 0; p < planes; ++p) {
      uint8_t b = 0;
      for (int x = 0; x < 8; ++x) {
        if ((x >> p) & 1) b = static_cast<uint8_t>(b | (0x80 >> x));
      }
      row.push_back(b);
    }
    CRasterImage image;
    ASSERT_TRUE(DecodeBytes(Pcx(s, row), FORMAT_PCX, &image)) << image.props.error_text;
    EXPECT_EQ(image.GetBitCount(), 4);
    for (int x = 0; x < 8; ++x) {
      const int index = x % (1 << planes);
      EXPECT_EQ(IndexAt(image, x, 0), index) << x;
      ExpectRgb(image.PixelColorAt(x, 0), 16 * index, 8 * index, 255 - 16 * index);
    }
  }
}

TEST(PcxDecode, PackedTwoAndFourBitFilesIndexTheHeaderColours) {
  PcxSpec s;
  s.x_max = 4;  // width 5
  s.colour_map = HeaderColours();
  s.bits = 2;
  s.bytes_per_line = 2;
  CRasterImage two;
  ASSERT_TRUE(DecodeBytes(Pcx(s, {0x1B, 0x80}), FORMAT_PCX, &two)) << two.props.error_text;  // 0 1 2 3 2
  EXPECT_EQ(two.GetBitCount(), 4);
  const int two_expected[5] = {0, 1, 2, 3, 2};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(IndexAt(two, x, 0), two_expected[x]);
  ExpectRgb(two.PaletteQuad(3), 48, 24, 207);

  s.bits = 4;
  s.bytes_per_line = 4;  // even, as writers pad it
  CRasterImage four;
  ASSERT_TRUE(DecodeBytes(Pcx(s, {0x1F, 0xA2, 0x70, 0x00}), FORMAT_PCX, &four)) << four.props.error_text;
  const int four_expected[5] = {1, 15, 10, 2, 7};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(IndexAt(four, x, 0), four_expected[x]);
}

TEST(PcxDecode, EightBitFileTakesTheColourBlockAndRunsMaySpanRows) {
  PcxSpec s;
  s.x_max = 2;
  s.y_max = 1;  // 3 x 2
  s.bytes_per_line = 4;
  // The run of 0x07 covers the end of row 0 (with its padding byte) and row 1's start.
  const Bytes rows = {0xC8, 0x07, 0x07, 0x07, 0x07, 0x07, 0xC8, 0x09};
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(Pcx(s, rows, ColourBlock()), FORMAT_PCX, &image)) << image.props.error_text;
  EXPECT_EQ(image.GetBitCount(), 8);
  EXPECT_EQ(IndexAt(image, 0, 0), 0xC8);
  EXPECT_EQ(IndexAt(image, 1, 0), 7);
  EXPECT_EQ(IndexAt(image, 0, 1), 7);
  EXPECT_EQ(IndexAt(image, 2, 1), 0xC8);
  ExpectRgb(image.PaletteQuad(0xC8), 0xC8, 255 - 0xC8, 0xC8 / 2);
}

TEST(PcxDecode, EightBitThreePlaneFileIsTrueColour) {
  PcxSpec s;
  s.planes = 3;
  s.x_max = 1;  // 2 x 1
  s.bytes_per_line = 2;
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(Pcx(s, {10, 11, 20, 21, 30, 31}), FORMAT_PCX, &image)) << image.props.error_text;
  EXPECT_EQ(image.GetBitCount(), 24);
  ExpectRgb(image.PixelColorAt(0, 0), 10, 20, 30);
  ExpectRgb(image.PixelColorAt(1, 0), 11, 21, 31);
}

TEST(PcxDecode, FailuresNameTheirCause) {
  PcxSpec ok;
  ok.x_max = 3;
  ok.y_max = 1;  // 4 x 2
  ok.bytes_per_line = 4;
  const Bytes rows(8, 1);
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  auto with = [&](auto change) {
    PcxSpec s = ok;
    change(s);
    return s;
  };
  Bytes cut_after_marker = PcxHeader(ok);
  cut_after_marker.push_back(0xC3);
  Bytes three_wanted = PcxHeader(with([](PcxSpec& s) { s.y_max = 0; }));
  for (uint8_t b : {1, 0xC5, 0x00}) three_wanted.push_back(b);
  const Case cases[] = {
      {"short header", Bytes(100, 10), "Can't read PCX image"},
      {"manufacturer 5", Pcx(with([](PcxSpec& s) { s.manufacturer = 5; }), rows), "Error: Not a PCX file"},
      {"encoding 0", Pcx(with([](PcxSpec& s) { s.encoding = 0; }), rows), "PCX file has unknown encoding scheme"},
      {"5 planes", Pcx(with([](PcxSpec& s) { s.bits = 1; s.planes = 5; }), rows), "Can't handle image with more than 4 planes"},
      {"8 bits 2 planes", Pcx(with([](PcxSpec& s) { s.planes = 2; }), rows), "Can't handle bits per pixel image with planes."},
      {"8 bits 4 planes", Pcx(with([](PcxSpec& s) { s.planes = 4; }), rows), "Can't handle bits per pixel image with planes."},
      {"3 bits", Pcx(with([](PcxSpec& s) { s.bits = 3; }), rows), "Can't handle bits per pixel image with planes."},
      {"1 bit 0 planes", Pcx(with([](PcxSpec& s) { s.bits = 1; s.planes = 0; }), rows), "Can't handle bits per pixel image with planes."},
      {"no colour block", Pcx(ok, rows), "bad color map signature"},
      {"wrong colour block", Pcx(ok, rows, ColourBlock(13)), "bad color map signature"},
      {"repeat of 5 with 3 wanted", three_wanted, "repeat count spans end of image"},
      {"file ends in the data", Pcx(ok, Bytes(5, 1)), "corrupted PCX"},
      {"file ends after a repeat marker", cut_after_marker, "corrupted PCX"},
      {"bytes per line too small", Pcx(with([](PcxSpec& s) { s.bytes_per_line = 3; }), rows), "corrupted PCX"},
      {"1-bit line too small", Pcx(with([](PcxSpec& s) { s.bits = 1; s.x_max = 8; s.bytes_per_line = 1; }), rows), "corrupted PCX"},
      {"x max before x min", Pcx(with([](PcxSpec& s) { s.x_min = 5; s.x_max = 3; }), rows), "corrupted PCX"},
      {"too large", Pcx(with([](PcxSpec& s) { s.bits = 1; s.x_max = 65535; s.y_max = 65535; s.bytes_per_line = 8192; }), rows),
       "image too large (65536 x 65536)"},
      {"4 bits 3 planes", Pcx(with([](PcxSpec& s) { s.bits = 4; s.planes = 3; s.bytes_per_line = 2; }), Bytes(12, 1)),
       "Can't handle more than 1 bit per pixel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRasterImage image;
    EXPECT_FALSE(DecodeBytes(c.file, FORMAT_PCX, &image));
    EXPECT_STREQ(image.props.error_text, c.message);
  }
}

TEST(PcxDecode, SavingAsPcxIsRefused) {
  CRasterImage image;
  ASSERT_NE(image.Allocate(2, 2, 8, FORMAT_BMP), nullptr);
  CImageStream out(STREAM_MEMORY);
  EXPECT_FALSE(image.Encode(out, FORMAT_PCX));
  EXPECT_STREQ(image.props.error_text, "Unsupported operation for this format");
}

// ------------------------------------------------------------ other readers

// Each sample against a peer that reads it as the format defines: Pillow ignores the
// header's bytes per line, so the padded planes of p_4_planes.pcx go to ImageMagick;
// ImageMagick does not give 1-bit, 1-plane files the black-and-white palette they
// have, so those go to Pillow.
TEST(PcxConformance, PublicSamplesMatchAPeerOrFailCleanly) {
  VELMARIN_REQUIRE_TESTDATA(dir, "pcx");
  struct Sample {
    const char* name;
    bool pillow;
  };
  for (const Sample& sample : {Sample{"odd_stride.pcx", true}, Sample{"p_4_planes.pcx", false}, Sample{"pil184.pcx", true}}) {
    SCOPED_TRACE(sample.name);
    peer_decode::RgbaPicture expected;
    if (sample.pillow) {
      if (peer_decode::PythonWithPillow().empty()) continue;
      ASSERT_TRUE(peer_decode::PillowDecode(dir / sample.name, &expected));
    } else {
      if (!testsupport::HaveProgram("convert")) continue;
      ASSERT_TRUE(peer_decode::MagickDecode(dir / sample.name, "pcx", &expected));
    }
    CRasterImage image;
    ASSERT_TRUE(image.LoadFile((dir / sample.name).c_str(), FORMAT_PCX)) << image.props.error_text;
    EXPECT_EQ(peer_decode::Difference(peer_decode::FromImage(image), expected, true), "");
  }
  struct Refused {
    const char* name;
    const char* message;
  };
  // 01r_00.pcx claims 12 bytes per line for 88-pixel rows.
  for (const Refused& r : {Refused{"01r_00.pcx", "corrupted PCX"},
                           Refused{"ossfuzz-4836216264589312.pcx", "PCX file has unknown encoding scheme"}}) {
    SCOPED_TRACE(r.name);
    CRasterImage image;
    EXPECT_FALSE(image.LoadFile((dir / r.name).c_str(), FORMAT_PCX));
    EXPECT_STREQ(image.props.error_text, r.message);
  }
}

// Our own files of every layout, opened by the peers that read them: Pillow reads
// 1-bit planes and 8-bit files, ImageMagick also the packed 2- and 4-bit ones and
// three 1-bit planes, but not the black-and-white palette of 1-bit, 1-plane files.
TEST(PcxConformance, EveryLayoutMatchesAPeer) {
  const bool have_pillow = !peer_decode::PythonWithPillow().empty();
  const bool have_magick = testsupport::HaveProgram("convert");
  if (!have_pillow && !have_magick) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
  testsupport::TempDir dir;
  struct Layout {
    const char* name;
    uint8_t bits;
    uint8_t planes;
    bool pillow;
    bool magick;
  };
  const Layout layouts[] = {
      {"1x1.pcx", 1, 1, true, false},  {"1x2.pcx", 1, 2, true, true},  {"1x3.pcx", 1, 3, false, true},
      {"1x4.pcx", 1, 4, true, true},   {"2x1.pcx", 2, 1, false, true}, {"4x1.pcx", 4, 1, false, true},
      {"8x1.pcx", 8, 1, true, true},   {"8x3.pcx", 8, 3, true, true},
  };
  const int width = 13, height = 5;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    PcxSpec s;
    s.bits = l.bits;
    s.planes = l.planes;
    s.x_max = width - 1;
    s.y_max = height - 1;
    s.bytes_per_line = static_cast<uint16_t>(((width * l.bits + 7) / 8 + 1) & ~1);
    s.colour_map = HeaderColours();
    Bytes rows;
    for (int y = 0; y < height; ++y) {
      for (int p = 0; p < l.planes; ++p) {
        for (int i = 0; i < s.bytes_per_line; ++i) rows.push_back(static_cast<uint8_t>(y * 37 + p * 91 + i * 13 + 5));
      }
    }
    const Bytes file = Pcx(s, rows, l.bits == 8 && l.planes == 1 ? ColourBlock() : Bytes{});
    ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / l.name, file));
    CRasterImage image;
    ASSERT_TRUE(image.LoadFile(dir.str(l.name).c_str(), FORMAT_PCX)) << image.props.error_text;
    const peer_decode::RgbaPicture ours = peer_decode::FromImage(image);
    if (have_pillow && l.pillow) {
      peer_decode::RgbaPicture peer;
      ASSERT_TRUE(peer_decode::PillowDecode(dir.path() / l.name, &peer));
      EXPECT_EQ(peer_decode::Difference(ours, peer, true), "") << "Pillow";
    }
    if (have_magick && l.magick) {
      peer_decode::RgbaPicture peer;
      ASSERT_TRUE(peer_decode::MagickDecode(dir.path() / l.name, "pcx", &peer));
      EXPECT_EQ(peer_decode::Difference(ours, peer, true), "") << "ImageMagick";
    }
  }
}

}  // namespace
