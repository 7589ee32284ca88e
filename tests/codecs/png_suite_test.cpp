// The PNG codec against files we did not write (the PngSuite) and against an
// independent reader (Pillow): every valid suite file decodes, every corrupt one fails
// with our message, interlaced suite files equal their non-interlaced twins, the
// opaque files of up to 8 bits a sample give Pillow's pixels, and the files we write
// give Pillow exactly our pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "png_test_support.h"

namespace fs = std::filesystem;

namespace {

// Lists only the regular .png files directly inside the directory, without subdirectories, and
// sorts them so every run visits the files in the same order.
std::vector<fs::path> SuiteFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".png") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A file counts as corrupt only when its name begins with 'x'; every other suite file is expected
// to decode.
bool IsCorrupt(const fs::path& file) { return file.filename().string()[0] == 'x'; }

// Header facts read straight from the file's bytes, independent of any decoder.
struct FileFacts {
  int bit_depth = 0;
  // -1 stays when the header was not read. With every bit set it tests as having the alpha bit, so
  // such a file is skipped by the opaque filter but kept by the transparent one.
  int color_type = -1;
  bool has_trns = false;
  std::vector<uint8_t> trns;  // the tRNS chunk's data
};

// Reads IHDR fields at fixed offsets: 8 signature bytes, then the chunk's length and type, then
// width 16-19 and height 20-23, so bit depth is byte 24 and colour type byte 25. If several tRNS
// chunks appear, the last one wins.
FileFacts ReadFacts(const std::vector<uint8_t>& bytes) {
  FileFacts facts;
  // 33 is the 8-byte signature plus the whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC).
  if (bytes.size() < 33) return facts;
  facts.bit_depth = bytes[24];
  facts.color_type = bytes[25];
  for (const pngtest::PngChunk& chunk : pngtest::ChunkList(bytes)) {
    if (chunk.type == "tRNS") {
      facts.has_trns = true;
      facts.trns = chunk.data;
    }
  }
  return facts;
}

// Each ASSERT returns from this helper only, so a differing pair reports its first bad pixel and
// the caller goes on to the next pair.
void ExpectSamePicture(const CRasterImage& a, const CRasterImage& b, const std::string& what) {
  ASSERT_EQ(a.GetWidth(), b.GetWidth()) << what;
  ASSERT_EQ(a.GetHeight(), b.GetHeight()) << what;
  ASSERT_EQ(a.GetBitCount(), b.GetBitCount()) << what;
  ASSERT_EQ(a.HasAlpha(), b.HasAlpha()) << what;
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    for (int32_t x = 0; x < a.GetWidth(); ++x) {
      const RGBQUAD p = a.PixelColorAt(x, y);
      const RGBQUAD q = b.PixelColorAt(x, y);
      ASSERT_TRUE(p.rgbRed == q.rgbRed && p.rgbGreen == q.rgbGreen && p.rgbBlue == q.rgbBlue)
          << what << " pixel " << x << "," << y;
      // Index and alpha are compared alongside the colour, so the two pictures must agree in all
      // three, not only in the colours shown.
      ASSERT_EQ(a.PixelIndexAt(x, y), b.PixelIndexAt(x, y)) << what << " pixel " << x << "," << y;
      ASSERT_EQ(a.AlphaAt(x, y), b.AlphaAt(x, y)) << what << " pixel " << x << "," << y;
    }
  }
}

TEST(PngSuite, ValidFilesDecodeAndCorruptFilesFail) {
  VELMARIN_REQUIRE_TESTDATA(dir, "pngsuite");
  int decoded = 0;
  int failed = 0;
  for (const fs::path& file : SuiteFiles(dir)) {
    SCOPED_TRACE(file.filename().string());
    CRasterImage image;
    // Seeding the text means the check below passes only if the decoder wrote its own message
    // rather than leaving the old one.
    image.SetErrorText("unchanged");
    const bool ok = image.LoadFile(file.c_str(), FORMAT_PNG);
    if (IsCorrupt(file)) {
      EXPECT_FALSE(ok);
      EXPECT_STREQ(image.props.error_text, "Error reading PNG file");
      EXPECT_FALSE(image.HasDib());
      failed += ok ? 0 : 1;
    } else {
      EXPECT_TRUE(ok) << image.props.error_text;
      EXPECT_GT(image.GetWidth(), 0);
      decoded += ok ? 1 : 0;
    }
  }
  std::cout << "[ PngSuite ] decoded " << decoded << " valid files, " << failed
            << " corrupt files failed with \"Error reading PNG file\"\n";
  // Requiring both counts to be positive makes an empty or wrong directory fail instead of passing
  // with nothing checked.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(failed, 0);
}

TEST(PngSuite, InterlacedFilesEqualTheirTwins) {
  VELMARIN_REQUIRE_TESTDATA(dir, "pngsuite");
  int pairs = 0;
  for (const fs::path& file : SuiteFiles(dir)) {
    std::string name = file.filename().string();
    // The fourth character marks interlacing: a name like "abci2.png" has the twin "abcn2.png".
    if (IsCorrupt(file) || name.size() < 4 || name[3] != 'i') continue;
    name[3] = 'n';
    const fs::path twin = dir / name;
    if (!fs::exists(twin)) continue;
    CRasterImage interlaced;
    CRasterImage plain;
    ASSERT_TRUE(interlaced.LoadFile(file.c_str(), FORMAT_PNG)) << file;
    ASSERT_TRUE(plain.LoadFile(twin.c_str(), FORMAT_PNG)) << twin;
    ExpectSamePicture(interlaced, plain, file.filename().string());
    ++pairs;
  }
  std::cout << "[ PngSuite ] " << pairs << " interlaced files equal their non-interlaced twins\n";
  // Pairs without a twin are skipped quietly, so this floor of 20 is what catches a suite with
  // missing files.
  EXPECT_GE(pairs, 20);
}

TEST(PngSuite, OpaqueFilesGivePillowsPixels) {
  VELMARIN_REQUIRE_TESTDATA(dir, "pngsuite");
  const std::string python = pngtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "no python3 with Pillow found; the comparison needs it";
  testsupport::TempDir tmp;
  std::vector<fs::path> chosen;
  std::vector<std::pair<std::string, std::string>> jobs;
  for (const fs::path& file : SuiteFiles(dir)) {
    if (IsCorrupt(file)) continue;
    const FileFacts facts = ReadFacts(testsupport::ReadFileBytes(file));
    // Keeps only files whose comparison can be exact against Pillow's RGB bytes: at most 8 bits a
    // sample, no alpha colour type (the mask bit is 4) and no tRNS.
    if (facts.bit_depth > 8 || (facts.color_type & PNG_COLOR_MASK_ALPHA) || facts.has_trns) continue;
    chosen.push_back(file);
    // jobs[i] belongs to chosen[i]; output names come from the file stems, which are unique
    // because all inputs are .png files in one directory.
    jobs.emplace_back(file.string(), tmp.str(file.stem().string() + ".rgb"));
  }
  ASSERT_FALSE(chosen.empty());
  // One Python run dumps every chosen file, so the interpreter starts once.
  ASSERT_TRUE(pngtest::PillowDump(python, jobs, "RGB", tmp.str("dump.py")));

  int compared = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    SCOPED_TRACE(chosen[i].filename().string());
    CRasterImage image;
    ASSERT_TRUE(image.LoadFile(chosen[i].c_str(), FORMAT_PNG));
    const std::vector<uint8_t> peer = testsupport::ReadFileBytes(jobs[i].second);
    const int32_t w = image.GetWidth();
    const int32_t h = image.GetHeight();
    // The dump is w*h*3 bytes with the top row first, which is why TopDownColor reads row 0 from y
    // = h-1.
    ASSERT_EQ(peer.size(), static_cast<size_t>(w) * h * 3);
    int mismatches = 0;
    for (int32_t row = 0; row < h; ++row) {
      for (int32_t x = 0; x < w; ++x) {
        const RGBQUAD q = pngtest::TopDownColor(image, x, row);
        // Offset example: with w = 32, row 1 and x 2 lie at (32 + 2) * 3 = 102.
        const uint8_t* p = &peer[(static_cast<size_t>(row) * w + x) * 3];
        // Mismatches are counted rather than asserted, so one bad file reports a single total.
        if (q.rgbRed != p[0] || q.rgbGreen != p[1] || q.rgbBlue != p[2]) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
    ++compared;
  }
  std::cout << "[ PngSuite ] " << compared << " opaque files of at most 8 bits a sample equal Pillow's pixels\n";
}

// Sample x of a row as the file packs it (1 to 16 bits, 16 big-endian).
uint32_t PackedSample(const std::vector<uint8_t>& row, size_t x, int bit_depth) {
  // A 16-bit sample is two big-endian bytes, and x counts samples, not bytes.
  if (bit_depth == 16) return uint32_t{row[2 * x]} << 8 | row[2 * x + 1];
  const size_t bit = x * static_cast<size_t>(bit_depth);
  // Sub-byte samples fill each byte from its high bits. At depth 2, x = 5 is bit 10: byte 1, shift
  // 8 - 2 - 2 = 4, mask 3.
  return (row[bit / 8] >> (8 - bit_depth - static_cast<int>(bit % 8))) & ((1u << bit_depth) - 1);
}

TEST(PngSuite, TransparentFilesKeepTheirAlphaInCopies) {
  VELMARIN_REQUIRE_TESTDATA(dir, "pngsuite");
  const std::string python = pngtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "no python3 with Pillow found; the comparison needs it";
  testsupport::TempDir tmp;
  struct Chosen {
    fs::path file;
    FileFacts facts;
    std::string copy;
  };
  std::vector<Chosen> chosen;
  std::vector<std::pair<std::string, std::string>> jobs;
  for (const fs::path& file : SuiteFiles(dir)) {
    if (IsCorrupt(file)) continue;
    const FileFacts facts = ReadFacts(testsupport::ReadFileBytes(file));
    // Keeps files with an alpha colour type or a tRNS chunk.
    if ((facts.color_type & PNG_COLOR_MASK_ALPHA) == 0 && !facts.has_trns) continue;
    // The copy as the batch writes it: the file read, and written again as PNG.
    CRasterImage image;
    ASSERT_TRUE(image.LoadFile(file.c_str(), FORMAT_PNG)) << file;
    const std::string copy = tmp.str("copy_" + file.filename().string());
    ASSERT_TRUE(image.SaveFile(copy.c_str(), FORMAT_PNG)) << file << ": " << image.props.error_text;
    chosen.push_back({file, facts, copy});
    // Each file adds two jobs, the source at 2i and its copy at 2i+1, and the loop below reads
    // them by those indices.
    jobs.emplace_back(file.string(), tmp.str(file.stem().string() + ".source.rgba"));
    jobs.emplace_back(copy, tmp.str(file.stem().string() + ".copy.rgba"));
  }
  ASSERT_GE(chosen.size(), 20u);
  ASSERT_TRUE(pngtest::PillowDump(python, jobs, "RGBA", tmp.str("dump.py")));

  int against_pillow = 0, against_key = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const Chosen& c = chosen[i];
    SCOPED_TRACE(c.file.filename().string());
    const std::vector<uint8_t> source = testsupport::ReadFileBytes(jobs[2 * i].second);
    const std::vector<uint8_t> copy = testsupport::ReadFileBytes(jobs[2 * i + 1].second);
    // Both dumps are RGBA of the same picture size, so their lengths must match.
    ASSERT_EQ(source.size(), copy.size());
    ASSERT_FALSE(copy.empty());
    if (c.facts.color_type == PNG_COLOR_TYPE_GRAY && c.facts.bit_depth != 8) {
      // Pillow 9 takes a grey key of another depth than 8 against its widened samples
      // (and clips 16-bit grey): these copies are checked against the key itself.
      const pngtest::RawPng raw = pngtest::ReadPngRaw(testsupport::ReadFileBytes(c.file));
      ASSERT_TRUE(raw.ok);
      ASSERT_EQ(c.facts.trns.size(), 2u);
      // The grey tRNS holds one 16-bit big-endian value, e.g. bytes 0x00 0x03 give key 3. That key
      // is compared with the raw packed sample at the file's own depth.
      const uint32_t key = uint32_t{c.facts.trns[0]} << 8 | c.facts.trns[1];
      int wrong = 0;
      for (uint32_t y = 0; y < raw.height; ++y) {
        for (uint32_t x = 0; x < raw.width; ++x) {
          // Only the copy's alpha, byte 3 of each RGBA quad, is checked: 0 on the key and 255
          // elsewhere.
          const uint8_t want = PackedSample(raw.rows[y], x, raw.bit_depth) == key ? 0 : 255;
          wrong += copy[(size_t{y} * raw.width + x) * 4 + 3] != want ? 1 : 0;
        }
      }
      EXPECT_EQ(wrong, 0);
      ++against_key;
      continue;
    }
    // Pillow cuts 16-bit samples to their high byte; copies round them as libpng's
    // png_set_scale_16 does, one step apart at most.
    const int tolerance = c.facts.bit_depth == 16 ? 1 : 0;
    int alpha_off = 0, colour_off = 0;
    // Steps through whole RGBA quads; p + 3 < size keeps the alpha byte in range.
    for (size_t p = 0; p + 3 < copy.size(); p += 4) {
      alpha_off += std::abs(source[p + 3] - copy[p + 3]) > tolerance ? 1 : 0;
      // Under zero alpha either side may carry any colour, so only alpha is compared there.
      if (source[p + 3] == 0 || copy[p + 3] == 0) continue;  // no colour to see
      for (size_t k = 0; k < 3; ++k) colour_off += std::abs(source[p + k] - copy[p + k]) > tolerance ? 1 : 0;
    }
    EXPECT_EQ(alpha_off, 0);
    EXPECT_EQ(colour_off, 0);
    ++against_pillow;
  }
  std::cout << "[ PngSuite ] copies of " << against_pillow << " files with alpha or tRNS show Pillow's alpha and colours, "
            << against_key << " grey-key files' copies are transparent on the key alone\n";
}

// ---- our files in an independent reader ----

struct Written {
  // Names the PNG file, its dump and the trace line.
  std::string name;
  CRasterImage image;
};

// The picture as RGBA, top row first, as a reader applying tRNS and alpha shows it.
std::vector<uint8_t> ExpectedRgba(const CRasterImage& image) {
  // Built from the image after saving, so it reflects what the encoder wrote.
  std::vector<uint8_t> out;
  for (int32_t row = 0; row < image.GetHeight(); ++row) {
    for (int32_t x = 0; x < image.GetWidth(); ++x) {
      const RGBQUAD q = pngtest::TopDownColor(image, x, row);
      // TopDownShownAlpha folds in palette alpha, the transparent index or colour, and alpha_max
      // scaling, e.g. alpha 255 with alpha_max 200 gives 200.
      out.insert(out.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue, pngtest::TopDownShownAlpha(image, x, row)});
    }
  }
  return out;
}

void Paint(CRasterImage& image, int variant) {
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    for (int32_t x = 0; x < image.GetWidth(); ++x) {
      // For palette images the index is v modulo the palette size: x = 1, y = 0, variant 0 give v
      // = 29, which is index 13 in a 16-entry palette.
      const uint32_t v = static_cast<uint32_t>(x * 29 + y * 13 + variant * 7);
      if (image.GetBitCount() <= 8) {
        image.PutPixelIndex(x, y, static_cast<uint8_t>(v % image.header.biClrUsed));
      } else {
        image.PutPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 1),
                                          static_cast<uint8_t>(v * 3), 0});
      }
      image.SetAlphaAt(x, y, static_cast<uint8_t>(v * 5));
    }
  }
}

void ColourfulPalette(CRasterImage& image, bool with_alpha) {
  for (uint32_t i = 0; i < image.header.biClrUsed; ++i) {
    // The alpha wraps through the uint8_t cast: entry 6 gets 300, stored as 44.
    image.SetPaletteEntry(static_cast<int32_t>(i), static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 11),
                          static_cast<uint8_t>(255 - i), with_alpha ? static_cast<uint8_t>(i * 50) : 0);
  }
}

TEST(PngSuite, OurFilesGiveOurPixelsInPillow) {
  const std::string python = pngtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "no python3 with Pillow found; the comparison needs it";
  std::vector<Written> cases(8);
  // The vector already has its final size, so the references make returns stay valid.
  auto make = [&](size_t i, const char* name, int bits) -> CRasterImage& {
    cases[i].name = name;
    // 19 pixels at 1 bit fill two bytes and 3 bits of a third, so these rows end mid-byte.
    EXPECT_TRUE(cases[i].image.Allocate(19, 7, bits, FORMAT_PNG));
    return cases[i].image;
  };
  {
    CRasterImage& m = make(0, "bilevel", 1);
    ColourfulPalette(m, false);
    Paint(m, 0);
  }
  {
    CRasterImage& m = make(1, "palette4_transparent3", 4);
    ColourfulPalette(m, false);
    Paint(m, 1);
    m.props.transparent_index = 3;
  }
  {
    CRasterImage& m = make(2, "grey8", 8);
    m.MakeGrayPalette();
    Paint(m, 2);
  }
  {
    CRasterImage& m = make(3, "palette8_alpha", 8);
    ColourfulPalette(m, true);
    m.props.palette_alpha = 1;
    Paint(m, 3);
  }
  {
    CRasterImage& m = make(4, "rgb", 24);
    Paint(m, 4);
  }
  {
    CRasterImage& m = make(5, "rgba", 24);
    m.CreateAlphaPlane();
    Paint(m, 5);
  }
  {
    CRasterImage& m = make(6, "rgba_alpha_max", 24);
    m.CreateAlphaPlane();
    Paint(m, 6);
    m.props.alpha_max = 200;
  }
  {
    CRasterImage& m = make(7, "rgb_transparent_colour", 24);
    Paint(m, 7);
    m.props.transparent_index = 0;
    // A non-negative transparent_index is what TopDownShownAlpha takes as "a transparent colour is
    // set"; the colour is taken from pixel (3, 2), so at least that pixel shows as transparent.
    m.props.transparent_color = m.PixelColorAt(3, 2);
  }

  testsupport::TempDir tmp;
  std::vector<std::pair<std::string, std::string>> jobs;
  for (Written& c : cases) {
    const std::string path = tmp.str(c.name + ".png");
    ASSERT_TRUE(c.image.SaveFile(path.c_str(), FORMAT_PNG)) << c.name << ": " << c.image.props.error_text;
    jobs.emplace_back(path, tmp.str(c.name + ".rgba"));
  }
  ASSERT_TRUE(pngtest::PillowDump(python, jobs, "RGBA", tmp.str("dump.py")));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // After saving, the image shows what was written (the transparent entry moved to 0).
    const std::vector<uint8_t> want = ExpectedRgba(cases[i].image);
    const std::vector<uint8_t> got = testsupport::ReadFileBytes(jobs[i].second);
    ASSERT_EQ(got.size(), want.size());
    // Requires byte-for-byte equality: no tolerance is allowed for our own files.
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
