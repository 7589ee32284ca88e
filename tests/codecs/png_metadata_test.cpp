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

}  // namespace
