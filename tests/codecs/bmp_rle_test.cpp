// Run-length encoded BMP data: the documented runs, literals, deltas and end codes,
// and streams whose runs and deltas point outside the image (these run under the
// sanitizer build too, where any write outside the pixel block fails the test).
#include <gtest/gtest.h>

#include <vector>

#include "bmp_test_files.h"

using bmptest::BmpSpec;
using bmptest::BuildBmp;
using bmptest::DecodeBytes;

namespace {

std::vector<uint8_t> Rle(uint16_t bits, int32_t width, int32_t height, std::vector<uint8_t> data) {
  BmpSpec spec;
  spec.bits = bits;
  spec.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
  spec.width = width;
  spec.height = height;
  spec.palette = bmptest::TestPalette(1 << bits);
  spec.pixels = std::move(data);
  return BuildBmp(spec);
}

// The image's indices, top row first, one string per row ("5 5 5").
std::vector<std::string> Rows(const CRasterImage& image) {
  std::vector<std::string> rows;
  for (int y = image.GetHeight() - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < image.GetWidth(); ++x) {
      if (x) row += ' ';
      row += std::to_string(image.PixelIndexAt(x, y));
    }
    rows.push_back(row);
  }
  return rows;
}

struct RleCase {
  const char* name;
  uint16_t bits;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> data;
  std::vector<std::string> rows;  // top row first; unreached pixels read 0
};

class BmpRle : public ::testing::TestWithParam<RleCase> {};

TEST_P(BmpRle, DecodesWithinTheImage) {
  const RleCase& c = GetParam();
  CRasterImage image;
  ASSERT_TRUE(DecodeBytes(Rle(c.bits, c.width, c.height, c.data), image)) << image.props.error_text;
  EXPECT_EQ(image.GetBitCount(), c.bits);
  EXPECT_EQ(Rows(image), c.rows);
}

const RleCase kCases[] = {
    {"rle8_runs_and_end_of_line", 8, 3, 2, {3, 5, 0, 0, 2, 7, 0, 1}, {"7 7 0", "5 5 5"}},
    // A literal of 3 is padded to 4 bytes; one of 4 is not.
    {"rle8_odd_literal_padded", 8, 4, 2, {0, 3, 1, 2, 3, 0xEE, 0, 0, 0, 4, 4, 5, 6, 7, 0, 1}, {"4 5 6 7", "1 2 3 0"}},
    {"rle8_delta", 8, 4, 3, {1, 9, 0, 2, 2, 1, 1, 8, 0, 1}, {"0 0 0 0", "0 0 0 8", "9 0 0 0"}},
    {"rle8_run_past_row_end_is_clipped", 8, 3, 2, {200, 4, 0, 0, 1, 6, 0, 1}, {"6 0 0", "4 4 4"}},
    {"rle8_literal_past_row_end_is_clipped", 8, 2, 2, {0, 5, 1, 2, 3, 4, 5, 0, 1, 7, 0, 1}, {"0 0", "1 2"}},
    // The literal's bytes are consumed even though none lands: the run after it does.
    {"rle8_delta_beyond_right_edge", 8, 2, 2, {0, 2, 250, 0, 0, 3, 1, 2, 3, 0, 0, 0, 1, 5, 0, 1}, {"5 0", "0 0"}},
    {"rle8_delta_past_last_row", 8, 2, 2, {1, 3, 0, 2, 0, 255, 2, 9, 0, 1}, {"0 0", "3 0"}},
    {"rle8_end_of_lines_past_last_row", 8, 1, 2, {0, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0, 1}, {"0", "0"}},
    {"rle8_no_end_code", 8, 2, 1, {2, 6}, {"6 6"}},
    {"rle8_stream_ends_inside_run", 8, 3, 1, {1, 4, 2}, {"4 0 0"}},
    {"rle8_stream_ends_inside_literal", 8, 4, 1, {0, 6, 1, 2, 3}, {"1 2 3 0"}},
    {"rle8_stream_ends_inside_delta", 8, 2, 2, {1, 1, 0, 2, 1}, {"0 0", "1 0"}},
    {"rle8_data_after_end_code_ignored", 8, 2, 1, {1, 3, 0, 1, 2, 9}, {"3 0"}},
    {"rle4_runs_alternate_nibbles", 4, 5, 1, {5, 0x12, 0, 1}, {"1 2 1 2 1"}},
    // A run that starts on an odd pixel still begins with the value's high nibble.
    {"rle4_run_starting_at_odd_pixel", 4, 4, 1, {1, 0x30, 3, 0x45, 0, 1}, {"3 4 5 4"}},
    // Literals of 3 pixels take 2 bytes and no padding; of 5, 3 bytes and one pad.
    {"rle4_literal_padding", 4, 8, 2, {0, 3, 0x12, 0x30, 0, 0, 0, 5, 0x45, 0x67, 0x80, 0xEE, 0, 1},
     {"4 5 6 7 8 0 0 0", "1 2 3 0 0 0 0 0"}},
    // A delta moves by whole pixels, also an odd number of them.
    {"rle4_odd_delta", 4, 5, 2, {1, 0x70, 0, 2, 3, 1, 1, 0x90, 0, 1}, {"0 0 0 0 9", "7 0 0 0 0"}},
    {"rle4_run_past_row_end_is_clipped", 4, 3, 2, {255, 0xAB, 0, 0, 1, 0xC0, 0, 1}, {"12 0 0", "10 11 10"}},
    {"rle4_literal_past_row_end_is_clipped", 4, 1, 1, {0, 4, 0xDE, 0xF1, 0, 1}, {"13"}},
    {"rle4_delta_past_last_row", 4, 2, 1, {0, 2, 0, 9, 1, 0x10, 0, 1}, {"0 0"}},
    {"rle4_stream_ends_inside_literal", 4, 4, 1, {0, 4, 0x12}, {"1 2 0 0"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BmpRle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every possible short stream of one shape of packet: any length cut must decode
// without touching memory outside the image.
TEST(BmpRleCuts, EveryTruncationDecodes) {
  const std::vector<uint8_t> data = {3, 5, 0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 0, 0, 255, 7, 0, 1};
  for (uint16_t bits : {uint16_t{4}, uint16_t{8}}) {
    for (size_t cut = 0; cut <= data.size(); ++cut) {
      CRasterImage image;
      EXPECT_TRUE(DecodeBytes(Rle(bits, 3, 3, std::vector<uint8_t>(data.begin(), data.begin() + cut)), image))
          << bits << " bits, " << cut << " bytes";
    }
  }
}

}  // namespace
