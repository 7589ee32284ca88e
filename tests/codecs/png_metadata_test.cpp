// What PNG copies carry of a photo's record and what the PNG reader tells about chunks
// it cannot keep: the EXIF block written once ahead of the picture, damaged colour
// profiles left out with a note, and a decode that a batch's stop request ends.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "png_test_support.h"

namespace {

// A little-endian EXIF block: IFD0 with one Orientation entry, nothing else.
std::vector<uint8_t> TinyExif(uint16_t orientation) {
  return {'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD0 at 8
          1, 0,                         // one entry
          0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(orientation), 0, 0, 0,
          0, 0, 0, 0};                  // no IFD1
}

void FillRgb(CRasterImage& image, int32_t w, int32_t h) {
  ASSERT_NE(image.Allocate(w, h, 24, FORMAT_PNG), nullptr);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int32_t x = 0; x < w * 3; ++x) row[x] = static_cast<uint8_t>(x * 11 + y * 5);
  }
}

size_t CountChunks(const std::vector<pngtest::PngChunk>& chunks, const std::string& type) {
  return static_cast<size_t>(
      std::count_if(chunks.begin(), chunks.end(), [&](const pngtest::PngChunk& c) { return c.type == type; }));
}

size_t FirstChunk(const std::vector<pngtest::PngChunk>& chunks, const std::string& type) {
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == type) return i;
  }
  return chunks.size();
}

TEST(PngMetadata, ExifIsWrittenOnceAheadOfThePicture) {
  for (const bool with_alpha : {false, true}) {
    SCOPED_TRACE(with_alpha ? "RGBA" : "RGB");
    CRasterImage image;
    FillRgb(image, 9, 5);
    if (with_alpha) {
      image.CreateAlphaPlane();
      image.FillAlpha(128);
    }
    auto metadata = std::make_shared<PhotoMetadata>();
    metadata->exif = TinyExif(1);
    metadata->xmp = {'<', 'x', '/', '>'};
    image.props.metadata = metadata;
    const std::vector<uint8_t> file = pngtest::EncodePng(image);
    ASSERT_FALSE(file.empty()) << image.props.error_text;

    const std::vector<pngtest::PngChunk> chunks = pngtest::ChunkList(file);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_EQ(CountChunks(chunks, "eXIf"), 1u);
    EXPECT_EQ(CountChunks(chunks, "iTXt"), 1u);
    EXPECT_LT(FirstChunk(chunks, "eXIf"), FirstChunk(chunks, "IDAT"));
    EXPECT_EQ(chunks[FirstChunk(chunks, "eXIf")].data, metadata->exif);

    CRasterImage back;
    back.props.keep_metadata = 1;
    ASSERT_TRUE(pngtest::DecodePng(file, back)) << back.props.error_text;
    ASSERT_NE(back.props.metadata, nullptr);
    EXPECT_EQ(back.props.metadata->exif, metadata->exif);
    EXPECT_TRUE(back.props.metadata->notes.empty());
  }
}

// ---- colour profiles ----

void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// An RGB display profile whose header and tag table libpng accepts, with `tags` tags
// (each the first four of 256 varied bytes after the table, which keep the chunk
// above libpng's shortest iCCP).
std::vector<uint8_t> ProfileWithTags(uint32_t tags) {
  const size_t data_at = 132 + size_t{12} * tags;
  std::vector<uint8_t> p(data_at + 256, 0);
  for (size_t i = data_at; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
  PutBe32(p, 0, static_cast<uint32_t>(p.size()));
  PutBe32(p, 8, 0x02100000);
  std::memcpy(&p[12], "mntrRGB XYZ ", 12);
  std::memcpy(&p[36], "acsp", 4);
  PutBe32(p, 68, 0x0000F6D6);  // the D50 illuminant
  PutBe32(p, 72, 0x00010000);
  PutBe32(p, 76, 0x0000D32D);
  PutBe32(p, 128, tags);
  for (uint32_t i = 0; i < tags; ++i) {
    PutBe32(p, 132 + 12 * i, 0x74000000 + i);
    PutBe32(p, 136 + 12 * i, static_cast<uint32_t>(data_at));
    PutBe32(p, 140 + 12 * i, 4);
  }
  return p;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK) return {};
  out.resize(size);
  return out;
}

// iCCP data: the name "p", compression method 0, the compressed bytes.
std::vector<uint8_t> IccpData(const std::vector<uint8_t>& compressed) {
  std::vector<uint8_t> data = {'p', 0, 0};
  data.insert(data.end(), compressed.begin(), compressed.end());
  return data;
}

std::vector<uint8_t> SmallRgbPng() {
  pngtest::PngFileSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.color_type = PNG_COLOR_TYPE_RGB;
  spec.rows.assign(pngtest::SpecRowBytes(spec) * spec.height, 90);
  return pngtest::MakePngFile(spec);
}

TEST(PngMetadata, DamagedColourProfilesAreLeftOutWithANote) {
  struct Case {
    const char* name;
    std::vector<uint8_t> iccp;
    const char* note;  // how the note goes on after "PNG iCCP colour profile left out: ", or null: kept
  };
  const std::vector<uint8_t> good = ProfileWithTags(3);
  std::vector<uint8_t> garbage_zlib = {0x78, 0x9C};
  garbage_zlib.insert(garbage_zlib.end(), 40, 0xFF);
  const std::vector<uint8_t> short_profile(60, 0x11);
  const Case cases[] = {
      {"profile both libraries take", IccpData(Deflate(good)), nullptr},
      {"compressed data that is not zlib", IccpData(garbage_zlib), "libpng refused it ("},
      {"too short to be a profile", IccpData(Deflate(short_profile)), "libpng refused it ("},
      // lcms2 refuses a tag table of more than 100 tags; libpng only checks they fit.
      {"profile lcms2 refuses", IccpData(Deflate(ProfileWithTags(101))),
       "lcms2 cannot read it as an ICC profile"},
  };
  const std::vector<uint8_t> plain = SmallRgbPng();
  ASSERT_FALSE(plain.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = pngtest::WithChunkAfterHeader(plain, "iCCP", c.iccp);
    CRasterImage image;
    image.props.keep_metadata = 1;
    ASSERT_TRUE(pngtest::DecodePng(file, image)) << image.props.error_text;
    ASSERT_NE(image.props.metadata, nullptr);
    const PhotoMetadata& m = *image.props.metadata;
    if (c.note == nullptr) {
      EXPECT_EQ(m.icc, good);
      EXPECT_TRUE(m.notes.empty());
      continue;
    }
    EXPECT_TRUE(m.icc.empty());
    ASSERT_EQ(m.notes.size(), 1u);
    const std::string prefix = "PNG iCCP colour profile left out: ";
    // The reason follows: lcms2's refusal, or libpng's own words for what it refused.
    const std::string start = prefix + c.note;
    EXPECT_EQ(m.notes[0].substr(0, start.size()), start) << m.notes[0];
    EXPECT_TRUE(c.note[std::strlen(c.note) - 1] != '(' || m.notes[0].size() > start.size() + 1) << m.notes[0];

    // The picture itself is read as without the chunk, and a decode that keeps no
    // metadata says nothing.
    CRasterImage quiet;
    ASSERT_TRUE(pngtest::DecodePng(file, quiet));
    EXPECT_EQ(quiet.props.metadata, nullptr);
  }
}

// ---- the batch's stop request ----

TEST(PngStop, AStopRequestEndsTheDecodeAsStopped) {
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    pngtest::PngFileSpec spec;
    spec.width = 40;
    spec.height = 30;
    spec.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    spec.interlaced = interlaced;
    spec.rows.assign(pngtest::SpecRowBytes(spec) * spec.height, 200);
    const std::vector<uint8_t> file = pngtest::MakePngFile(spec);
    ASSERT_FALSE(file.empty());

    std::atomic<bool> stop{false};
    CRasterImage running;
    running.props.stop = &stop;
    ASSERT_TRUE(pngtest::DecodePng(file, running)) << running.props.error_text;
    EXPECT_EQ(running.GetWidth(), 40);

    stop = true;
    CRasterImage stopped;
    stopped.props.stop = &stop;
    EXPECT_FALSE(pngtest::DecodePng(file, stopped));
    EXPECT_EQ(FailureText(stopped.props), "stopped");
    EXPECT_FALSE(stopped.HasDib());
  }
}

}  // namespace
