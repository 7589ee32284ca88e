// GIF reader and writer behaviour on small files built byte by byte: signatures,
// frame selection, interlacing, palettes and transparency, extensions, composition,
// the writer's layout and round trips through our own reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/gif_codec.h"
#include "gif_test_support.h"

using namespace giftest;

namespace {

// A 2-entry global table: black, white.
const Bytes kBlackWhite = {0, 0, 0, 255, 255, 255};

// One frame of w x h pixels with a global table of 2^(size_bits) distinct colours.
Bytes SimpleGif(int w, int h, const std::vector<int>& pixels, int size_bits = 8, uint8_t image_flags = 0,
                const Bytes& before_image = {}) {
  // The table size doubles per size bit: size_bits 4 gives 16 entries and size_bits 8 gives 256.
  const int entries = 1 << size_bits;
  // In the GIF header flag byte, 0x80 marks a global table and the low three bits hold size_bits -
  // 1. Size 8 therefore gives 0x87, and size 1 gives 0x80 with two entries.
  Bytes b = Header(w, h, static_cast<uint8_t>(0x80 | (size_bits - 1)), DistinctTable(entries));
  Append(b, before_image);
  // LZW codes are packed with a minimum code size of at least 2, so a 2-entry table still uses
  // code size 2.
  const int mcs = size_bits < 2 ? 2 : size_bits;
  Append(b, ImageBlock(0, 0, w, h, image_flags, mcs, LiteralCodes(mcs, pixels)));
  // 0x3B is the GIF trailer that ends the file.
  b.push_back(0x3B);
  return b;
}

// Ramp counts up and wraps at modulo. For example, Ramp(20, 8) gives 0..7, 0..7, then 0..3.
std::vector<int> Ramp(int n, int modulo = 256) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i % modulo;
  return v;
}

}  // namespace

TEST(GifDecode, AcceptsBothVersionsAndRejectsOtherSignaturesWithTheirMessage) {
  for (const char* version : {"GIF87a", "GIF89a"}) {
    // Flags 0x80 give the two-entry black and white table. The version string is written as the
    // first six bytes.
    Bytes b = Header(2, 1, 0x80, kBlackWhite, version);
    // Pixel 0 is index 1 and pixel 1 is index 0, so the check below also proves left-to-right
    // order.
    Append(b, ImageBlock(0, 0, 2, 1, 0, 2, LiteralCodes(2, {1, 0})));
    b.push_back(0x3B);
    CRasterImage image;
    ASSERT_TRUE(DecodeGif(b, &image)) << version;
    EXPECT_EQ(image.GetWidth(), 2);
    // Two palette entries fit in one bit, so the decoded image is 1 bit deep.
    EXPECT_EQ(image.GetBitCount(), 1);
    EXPECT_EQ(image.props.format, FORMAT_GIF);
    EXPECT_EQ(IndexFromTop(image, 0, 0), 1);
    EXPECT_EQ(IndexFromTop(image, 1, 0), 0);
  }
  // These bytes are the start of a PNG file, which must be turned away by the signature check.
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // Overwriting byte 3, the first version digit, with '9' leaves a signature that is neither 87a
  // nor 89a.
  Bytes gif9 = SimpleGif(1, 1, {0}, 1);
  gif9[3] = '9';
  // The three-byte input is too short to hold a whole signature and must fail the same way.
  for (const Bytes& bad : {png, gif9, Bytes{'G', 'I', 'F'}}) {
    CRasterImage image;
    // Clearing the text first means the later match proves the decoder set the message itself.
    image.SetErrorText("");
    EXPECT_FALSE(DecodeGif(bad, &image));
    EXPECT_STREQ(image.props.error_text, "Not a GIF file");
  }
}

TEST(GifDecode, FrameCountAndOutOfRangeFrameIndex) {
  // A 3x2 frame whose six pixels are 0..5, with a 16-entry table.
  const Bytes single = SimpleGif(3, 2, Ramp(6), 4);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(single, &image, 0));
  EXPECT_EQ(image.props.frame_count, 1);
  CRasterImage other;
  // The file has only frame 0, so index 1 is past the end. The negative index below must fail too,
  // with no bitmap kept.
  EXPECT_FALSE(DecodeGif(single, &other, 1));
  EXPECT_FALSE(DecodeGif(single, &other, -1));
  EXPECT_STREQ(other.props.error_text, "Can't read GIF frame");
  EXPECT_FALSE(other.HasDib());
}

TEST(GifDecode, InterlacedFramesFillRowsInPassOrder) {
  struct Case {
    int height;
    std::vector<int> rows;  // the row (from the top) each successive line lands in
  };
  // GIF interlacing writes rows 0, 8, 16 and so on first, then 4, 12, then 2, 6, 10, then every
  // odd row. For height 10 that is 0, 8 / 4 / 2, 6 / 1, 3, 5, 7, 9. For height 4, pass 2 is empty
  // because row 4 is off the frame, giving 0 / 2 / 1, 3.
  const Case cases[] = {{4, {0, 2, 1, 3}}, {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}, {1, {0}}};
  for (const Case& c : cases) {
    // One pixel per line; line k carries index k.
    const Bytes b = SimpleGif(1, c.height, Ramp(c.height), 4, 0x40);
    CRasterImage image;
    ASSERT_TRUE(DecodeGif(b, &image)) << c.height;
    for (int k = 0; k < c.height; ++k) {
      EXPECT_EQ(IndexFromTop(image, 0, c.rows[static_cast<size_t>(k)]), k) << "height " << c.height << " line " << k;
    }
  }
}

TEST(GifDecode, InterlacedLinesBeyondTheLastPassAreDropped) {
  // Six lines for a 4-row frame: the two extra lines must not overwrite rows 0 and 2.
  const Bytes b = SimpleGif(1, 4, {1, 2, 3, 4, 9, 9}, 4, 0x40);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(b, &image));
  // The first four lines land in rows 0, 2, 1 and 3 in pass order, and the two lines of 9 find no
  // row left.
  EXPECT_EQ(IndexFromTop(image, 0, 0), 1);
  EXPECT_EQ(IndexFromTop(image, 0, 2), 2);
  EXPECT_EQ(IndexFromTop(image, 0, 1), 3);
  EXPECT_EQ(IndexFromTop(image, 0, 3), 4);
}

TEST(GifDecode, FourColourTableGivesFourBitImageWithWhiteOrBlackFill) {
  // Twelve bytes form four RGB entries, and flags 0x81 announce a 4-entry global table.
  const Bytes table = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  for (bool transparent : {false, true}) {
    Bytes b = Header(2, 2, 0x81, table);
    // ControlExtension's first argument is the packed flags byte, where bit 0 means a transparent
    // index is given. The third argument, 2, is that index.
    if (transparent) Append(b, ControlExtension(1, 0, 2));
    Append(b, ImageBlock(0, 0, 2, 2, 0, 2, LiteralCodes(2, {0, 1, 2, 3})));
    b.push_back(0x3B);
    CRasterImage image;
    ASSERT_TRUE(DecodeGif(b, &image));
    // Four colours do not fit in one bit, and the next depth the reader uses is 4 bits, so the
    // palette has 16 slots.
    EXPECT_EQ(image.GetBitCount(), 4);
    EXPECT_EQ(image.props.transparent_index, transparent ? 2 : -1);
    for (int k = 0; k < 4; ++k) {
      const RGBQUAD q = image.PaletteQuad(k);
      EXPECT_EQ(q.rgbRed, table[static_cast<size_t>(3 * k)]);
      EXPECT_EQ(q.rgbGreen, table[static_cast<size_t>(3 * k + 1)]);
      EXPECT_EQ(q.rgbBlue, table[static_cast<size_t>(3 * k + 2)]);
    }
    // The twelve slots past the file's table are filled white when the frame is transparent and
    // black when it is not.
    const uint8_t fill = transparent ? 255 : 0;
    for (int k = 4; k < 16; ++k) {
      const RGBQUAD q = image.PaletteQuad(k);
      EXPECT_EQ(q.rgbRed, fill);
      EXPECT_EQ(q.rgbGreen, fill);
      EXPECT_EQ(q.rgbBlue, fill);
    }
    EXPECT_EQ(IndexFromTop(image, 1, 1), 3);
  }
}

TEST(GifDecode, FullTableWithoutWhiteGetsWhiteLastEntryWhenTransparent) {
  for (bool has_white : {false, true}) {
    // The two arms of this loop compare a palette with no white against one that contains white.
    Bytes table = DistinctTable(256);  // entry 0 is (0, 255, 0): no white
    // Bytes 30 to 32 are entry 10, which becomes white in the second pass of the loop.
    if (has_white) table[30] = table[31] = table[32] = 255;
    Bytes b = Header(1, 1, 0x87, table);
    // The transparency flag is set with a delay of 7 and transparent index 0.
    Append(b, ControlExtension(1, 7, 0));
    Append(b, ImageBlock(0, 0, 1, 1, 0, 8, LiteralCodes(8, {255})));
    b.push_back(0x3B);
    CRasterImage image;
    ASSERT_TRUE(DecodeGif(b, &image));
    EXPECT_EQ(image.props.frame_delay, 7);
    const RGBQUAD last = image.PaletteQuad(255);
    // When the table already contains white, entry 255 keeps the file's own colour, held in bytes
    // 765 to 767.
    if (has_white) {
      EXPECT_EQ(last.rgbRed, table[765]);
      EXPECT_EQ(last.rgbGreen, table[766]);
    } else {
      // When the table has no white, the reader replaces the last entry with white because the
      // frame is transparent.
      EXPECT_EQ(last.rgbRed, 255);
      EXPECT_EQ(last.rgbGreen, 255);
      EXPECT_EQ(last.rgbBlue, 255);
    }
  }
}

TEST(GifDecode, NoColourTableLeavesPaletteBlack) {
  // Flags 0x01 set no table bit, but the size field still says 4 entries. No table bytes follow.
  Bytes b = Header(2, 1, 0x01);
  Append(b, ImageBlock(0, 0, 2, 1, 0, 2, LiteralCodes(2, {3, 1})));
  b.push_back(0x3B);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(b, &image));
  // The palette size comes from the size field even though no table is present.
  EXPECT_EQ(image.GetBitCount(), 4);  // table size 4 from the flags
  EXPECT_EQ(IndexFromTop(image, 0, 0), 3);
  // With no table in the file, every palette entry stays black.
  EXPECT_EQ(image.PaletteQuad(3).rgbRed, 0);
}

TEST(GifDecode, LocalTableReplacesTheGlobalOne) {
  Bytes b = Header(1, 1, 0x80, kBlackWhite);
  // Image flags 0x82 mark a local 8-entry table, and the code size is 3 so indices up to 7 can be
  // coded.
  Append(b, ImageBlock(0, 0, 1, 1, 0x82, 3, LiteralCodes(3, {6}), DistinctTable(8)));
  b.push_back(0x3B);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(b, &image));
  EXPECT_EQ(image.GetBitCount(), 4);
  EXPECT_EQ(IndexFromTop(image, 0, 0), 6);
  // Entry 6 takes its colour from the local table, which the two-entry global table could not
  // supply.
  EXPECT_EQ(image.PaletteQuad(6).rgbRed, 18);
}

TEST(GifDecode, ExtensionsAreReadAndPassedOver) {
  // Comment (kept), loop block, a metadata packet whose first sub-block is not 3 bytes,
  // an empty comment, a plain text extension and an unknown label, all before the image.
  Bytes ext = CommentExtension("Hello World!");
  // The loop block's sub-block is 3 bytes long: 1, then the count 5 as a little-endian 16-bit
  // value.
  Append(ext, Bytes{0x21, 0xFF, 11, 'A', 'N', 'Y', 'L', 'O', 'O', 'P', '2', '.', '0', '!', 3, 1, 5, 0, 0});
  // Here the first sub-block is 5 bytes, so it must not be read as a loop count, and both
  // sub-blocks are skipped.
  Append(ext, Bytes{0x21, 0xFF, 11, 'M', 'E', 'T', 'A', 'D', 'A', 'T', 'A', 'x', 'y', 'z', 5, 'a', 'b', 'c', 'd',
                    'e', 2, 'f', 'g', 0});
  Append(ext, Bytes{0x21, 0xFE, 0});
  // The plain text extension has a 12-byte header block and then a text sub-block. It is skipped
  // without drawing anything.
  Append(ext, Bytes{0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 1, 1, 0, 1, 2, 'h', 'i', 0});
  // The unknown label's data holds 0x2C, 0x2C and 0x3B. These must be skipped as data, not taken
  // as an image or the trailer.
  Append(ext, Bytes{0x21, 0x42, 3, 0x2C, 0x2C, 0x3B, 0});
  const Bytes b = SimpleGif(2, 2, {1, 2, 3, 4}, 4, 0, ext);
  CGifCodec codec;
  CImageStream stream(STREAM_MEMORY);
  ASSERT_TRUE(CImageStream::FromBytes(stream, b.data(), b.size()));
  ASSERT_TRUE(codec.Decode(stream));
  EXPECT_EQ(codec.props.frame_count, 1);
  EXPECT_EQ(IndexFromTop(codec, 1, 1), 4);
  EXPECT_STREQ(codec.comment(), "");  // the empty comment came last
  // The count of 5 comes from the loop block; the other application extension did not overwrite
  // it.
  EXPECT_EQ(codec.loop_count(), 5);

  CGifCodec with_comment;
  const Bytes c = SimpleGif(1, 1, {0}, 1, 0, CommentExtension("Hello World!"));
  CImageStream s2(STREAM_MEMORY);
  ASSERT_TRUE(CImageStream::FromBytes(s2, c.data(), c.size()));
  ASSERT_TRUE(with_comment.Decode(s2));
  EXPECT_STREQ(with_comment.comment(), "Hello World!");
}

TEST(GifDecode, ControlExtensionOfWrongSizeEndsTheFile) {
  // Before the only image: the image is never reached.
  const Bytes before = SimpleGif(1, 1, {1}, 1, 0, ControlExtension(0, 0, 0, 5));
  CRasterImage image;
  EXPECT_FALSE(DecodeGif(before, &image));
  EXPECT_STREQ(image.props.error_text, "Can't read GIF frame");

  // After the first image: the first still decodes, the second is unreachable.
  Bytes b = Header(1, 1, 0x80, kBlackWhite);
  Append(b, ImageBlock(0, 0, 1, 1, 0, 2, LiteralCodes(2, {1})));
  // The extension now has size 3 and sits between the two images.
  Append(b, ControlExtension(0, 0, 0, 3));
  Append(b, ImageBlock(0, 0, 1, 1, 0, 2, LiteralCodes(2, {0})));
  b.push_back(0x3B);
  CRasterImage first;
  ASSERT_TRUE(DecodeGif(b, &first, 0));
  // The counting pass still reports two images even though the second cannot be decoded.
  EXPECT_EQ(first.props.frame_count, 2);
  EXPECT_EQ(IndexFromTop(first, 0, 0), 1);
  CRasterImage second;
  EXPECT_FALSE(DecodeGif(b, &second, 1));
}

TEST(GifDecode, StrayBytesBetweenBlocksArePassedOver) {
  Bytes b = Header(1, 1, 0x80, kBlackWhite);
  // Bytes that introduce no block (not 0x21, 0x2C or 0x3B) are skipped one at a time.
  Append(b, Bytes{0x00, 0x17, 0x99});
  Append(b, ImageBlock(0, 0, 1, 1, 0, 2, LiteralCodes(2, {1})));
  b.push_back(0x3B);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(b, &image));
  EXPECT_EQ(IndexFromTop(image, 0, 0), 1);
}

TEST(GifDecode, DataAfterTheEndCodeOrMissingEndCodeKeepsTheNextBlockInPlace) {
  // Frame 0's data carries extra sub-blocks after its end code (which hold bytes that
  // look like block introducers); frame 1 has no end code at all. Frame 2 must still
  // be found with its own pixels.
  Bytes b = Header(2, 1, 0x80, kBlackWhite);
  Bytes data0 = LiteralCodes(2, {1, 0});
  // The descriptor is written by hand: origin 0,0, size 2x1, flags 0, code size 2. This lets the
  // data's end be shaped freely.
  Bytes frame0 = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2};
  Append(frame0, SubBlocks(data0, false));
  // Two extra sub-blocks come after the code stream's end code. Their bytes include 0x2C, 0x21 and
  // 0x3B, and a zero closes the data.
  Append(frame0, Bytes{3, 0x2C, 0x21, 0x3B, 2, 0x2C, 0x2C, 0});
  Append(b, frame0);
  // This frame's codes have no end code, so the reader must still use the block terminator to find
  // the next image.
  Append(b, ImageBlock(0, 0, 2, 1, 0, 2, LiteralCodes(2, {0, 0}, false)));
  Append(b, ImageBlock(0, 0, 2, 1, 0, 2, LiteralCodes(2, {1, 1})));
  b.push_back(0x3B);
  for (int f = 0; f < 3; ++f) {
    CRasterImage image;
    ASSERT_TRUE(DecodeGif(b, &image, f)) << f;
    EXPECT_EQ(image.props.frame_count, 3);
    // Frames hold (1,0), (0,0) and (1,1). For f = 2 both expected values are 1, and for f = 1 both
    // are 0.
    const int expect0 = f == 1 ? 0 : 1;
    const int expect1 = f == 2 ? 1 : 0;
    EXPECT_EQ(IndexFromTop(image, 0, 0), expect0) << f;
    EXPECT_EQ(IndexFromTop(image, 1, 0), expect1) << f;
  }
}

TEST(GifDecode, DisposalKeepDrawsOnlyTheFrameRectangleOntoThePrevious) {
  // Frame 0: 4x3 filled with index 1. Frame 1 keeps it and draws 2x1 at (1, 1) with
  // indices 255 and 7; there is no transparency in the file, so index 255 is a colour
  // like any other and the pixels left of and below the frame stay as they were.
  Bytes b = Header(4, 3, 0x87, DistinctTable(256));
  Append(b, ImageBlock(0, 0, 4, 3, 0, 8, LiteralCodes(8, std::vector<int>(12, 1))));
  // Bits 2 to 4 of the flags hold the disposal method. 1 << 2 selects method 1, which keeps the
  // previous frame beneath the next one.
  Append(b, ControlExtension(1 << 2, 0, 0));
  Append(b, ImageBlock(1, 1, 2, 1, 0, 8, LiteralCodes(8, {255, 7})));
  b.push_back(0x3B);
  CRasterImage image;
  // Asking for frame 1 gives the whole 4x3 picture, not only the 2x1 rectangle.
  ASSERT_TRUE(DecodeGif(b, &image, 1));
  ASSERT_EQ(image.GetWidth(), 4);
  ASSERT_EQ(image.GetHeight(), 3);
  EXPECT_EQ(image.props.transparent_index, -1);
  const int expect[3][4] = {{1, 1, 1, 1}, {1, 255, 7, 1}, {1, 1, 1, 1}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(IndexFromTop(image, x, y), expect[y][x]) << x << "," << y;
}

TEST(GifDecode, DisposalKeepSkipsTransparentPixelsAndClipsToThePicture) {
  // Frame 1 (3x2 at (2, 1), transparent index 9) reaches past the right and bottom
  // edges of the 4x3 picture.
  Bytes b = Header(4, 3, 0x87, DistinctTable(256));
  Append(b, ImageBlock(0, 0, 4, 3, 0, 8, LiteralCodes(8, std::vector<int>(12, 1))));
  // The disposal method keeps the previous frame, and the transparency flag is set with index 9.
  Append(b, ControlExtension((1 << 2) | 1, 0, 9));
  // The block is 3 wide and 3 high at (2,1). Row 0 lands on y=1: 9 is skipped, 5 goes to x=3, and
  // x=4 is clipped. Row 1 lands on y=2: 6 goes to x=2, and 9 is skipped at x=3. Row 2 falls below
  // the picture.
  Append(b, ImageBlock(2, 1, 3, 3, 0, 8, LiteralCodes(8, {9, 5, 6, 6, 9, 9, 4, 4, 4})));
  b.push_back(0x3B);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(b, &image, 1));
  const int expect[3][4] = {{1, 1, 1, 1}, {1, 1, 1, 5}, {1, 1, 6, 1}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(IndexFromTop(image, x, y), expect[y][x]) << x << "," << y;
  // The composite takes the transparency in force at the first image, which the
  // counting pass has already read from this later extension.
  EXPECT_EQ(image.props.transparent_index, 9);
}

TEST(GifDecode, FrameAfterReplacingDisposalStandsAlone) {
  Bytes b = Header(2, 2, 0x80, kBlackWhite);
  Append(b, ImageBlock(0, 0, 2, 2, 0, 2, LiteralCodes(2, {1, 1, 1, 1})));
  // 2 << 2 selects disposal method 2. The frame that follows is returned at its own 1x1 size
  // rather than composed.
  Append(b, ControlExtension(2 << 2, 0, 0));
  Append(b, ImageBlock(0, 0, 1, 1, 0, 2, LiteralCodes(2, {0})));
  b.push_back(0x3B);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(b, &image, 1));
  EXPECT_EQ(image.GetWidth(), 1);
  EXPECT_EQ(IndexFromTop(image, 0, 0), 0);
}

TEST(GifDecode, FramesWiderThan32767AreDecoded) {
  // The width 40000 lies above the signed 16-bit maximum, so widths must be handled as unsigned.
  const int w = 40000;
  std::vector<int> px(static_cast<size_t>(w));
  // The pattern (i * 7) & 0xFF gives each position a predictable index for the sparse check below.
  for (int i = 0; i < w; ++i) px[static_cast<size_t>(i)] = (i * 7) & 0xFF;
  const Bytes b = SimpleGif(w, 1, px, 8);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(b, &image));
  ASSERT_EQ(image.GetWidth(), w);
  // Every 997th pixel is sampled, which spreads the checks across the whole row.
  for (int i = 0; i < w; i += 997) EXPECT_EQ(IndexFromTop(image, i, 0), px[static_cast<size_t>(i)]);
}

// ---------------------------------------------------------------------------
// Hostile input
// ---------------------------------------------------------------------------

TEST(GifDecodeHostile, SelfReferencingCodeChainEndsTheFrame) {
  // Minimum code size 2: clear 4, end 5. Code 7 twice beyond the table makes entry 7
  // its own prefix; the next 7 would loop for ever without the stack bound.
  const Bytes codes = PackCodes({{4, 3}, {1, 3}, {7, 3}, {7, 3}, {7, 4}, {5, 4}});
  // A 64x64 frame leaves thousands of pixels unreached after the chain stops.
  Bytes b = Header(64, 64, 0x81, DistinctTable(4));
  Append(b, ImageBlock(0, 0, 64, 64, 0, 2, codes));
  b.push_back(0x3B);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(b, &image));
  EXPECT_EQ(IndexFromTop(image, 0, 0), 1);
  EXPECT_EQ(IndexFromTop(image, 63, 63), 0);  // never reached: cleared
}

TEST(GifDecodeHostile, CodesBeyondTheNextFreeSlotAndStackFloods) {
  // Random 12-bit-ish garbage after a clear code for several code sizes: it must end
  // without touching memory outside the decoder's tables (checked under the sanitizers).
  std::mt19937 rng(7);
  for (int mcs = 2; mcs <= 9; ++mcs) {
    Bytes data(4000);
    for (auto& d : data) d = static_cast<uint8_t>(rng());
    Bytes b = Header(300, 200, 0x87, DistinctTable(256));
    Append(b, ImageBlock(0, 0, 300, 200, 0, mcs, data));
    b.push_back(0x3B);
    CRasterImage image;
    // Garbage data must still produce a picture, not a failure.
    EXPECT_TRUE(DecodeGif(b, &image)) << mcs;
  }
}

TEST(GifDecodeHostile, MinimumCodeSizeOutsideTwoToNineLeavesTheFrameEmpty) {
  // The values 0 and 1 lie below the accepted range of 2 to 9, and 10, 12 and 255 lie above it.
  for (int mcs : {0, 1, 10, 12, 255}) {
    Bytes b = Header(2, 1, 0x81, DistinctTable(4));
    // The codes are packed for size 2 no matter what the block declares, so they are not decoded.
    Append(b, ImageBlock(0, 0, 2, 1, 0, mcs, LiteralCodes(2, {3, 3})));
    Append(b, ImageBlock(0, 0, 2, 1, 0, 2, LiteralCodes(2, {2, 1})));
    b.push_back(0x3B);
    CRasterImage image;
    ASSERT_TRUE(DecodeGif(b, &image, 0)) << mcs;
    // The frame's pixels stay at index 0 instead of 3.
    EXPECT_EQ(IndexFromTop(image, 0, 0), 0);
    EXPECT_EQ(IndexFromTop(image, 1, 0), 0);
    CRasterImage next;
    ASSERT_TRUE(DecodeGif(b, &next, 1)) << mcs;  // the next image is still found
    EXPECT_EQ(IndexFromTop(next, 0, 0), 2);
  }
}

TEST(GifDecodeHostile, OversizedOrMisplacedFramesFailWithoutAllocating) {
  struct Case {
    int left, top, width, height;
    const char* message;
  };
  // The first two sizes exceed the reader's size limit. In the third case, top 65280 plus height
  // 1321 gives 66601, above 65535. In the fourth, left 65535 plus width 1 gives 65536.
  const Case cases[] = {
      {0, 0, 65535, 65535, "image too large (65535 x 65535)"},
      {0, 0, 20000, 20000, "image too large (20000 x 20000)"},
      {0, 65280, 65535, 1321, "GIF frame position outside 16-bit range"},
      {65535, 0, 1, 1, "GIF frame position outside 16-bit range"},
  };
  for (const Case& c : cases) {
    Bytes b = Header(1, 1, 0x80, kBlackWhite);
    Append(b, ImageBlock(c.left, c.top, c.width, c.height, 0, 2, LiteralCodes(2, {1})));
    b.push_back(0x3B);
    CRasterImage image;
    EXPECT_FALSE(DecodeGif(b, &image)) << c.width << "x" << c.height;
    EXPECT_STREQ(image.props.error_text, c.message);
    // The checks happen before any bitmap is made.
    EXPECT_FALSE(image.HasDib());
  }
}

TEST(GifDecodeHostile, ZeroSizedFrameIsNoPicture) {
  // A width or a height of 0 makes frame 0 fail, while frame 1 behind it still decodes.
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
    Bytes b = Header(1, 1, 0x80, kBlackWhite);
    Append(b, ImageBlock(0, 0, w, h, 0, 2, LiteralCodes(2, {1})));
    Append(b, ImageBlock(0, 0, 1, 1, 0, 2, LiteralCodes(2, {1})));
    b.push_back(0x3B);
    CRasterImage image;
    EXPECT_FALSE(DecodeGif(b, &image, 0));
    CRasterImage next;
    ASSERT_TRUE(DecodeGif(b, &next, 1));
    EXPECT_EQ(IndexFromTop(next, 0, 0), 1);
  }
}

TEST(GifDecodeHostile, FileEndingAnywhereEndsCleanly) {
  // Two images (the second interlaced, drawn onto the first), with extensions, cut at
  // every length.
  Bytes b = Header(5, 4, 0x82, DistinctTable(8));
  Append(b, CommentExtension("cut"));
  Append(b, ControlExtension(1 << 2, 3, 0));
  Append(b, ImageBlock(0, 0, 5, 4, 0, 3, LiteralCodes(3, Ramp(20, 8))));
  // The second image keeps the first beneath it and is transparent at index 7.
  Append(b, ControlExtension((1 << 2) | 1, 3, 7));
  // The 3x3 interlaced rectangle at (1,1) fits inside the 5x4 picture.
  Append(b, ImageBlock(1, 1, 3, 3, 0x40, 3, LiteralCodes(3, Ramp(9, 7))));
  b.push_back(0x3B);
  CRasterImage whole;
  // The uncut file must decode, so a failure below can only come from the cut.
  ASSERT_TRUE(DecodeGif(b, &whole, 1));
  // Every prefix is tried, from the empty input up to one byte short of the whole file.
  for (size_t len = 0; len < b.size(); ++len) {
    const Bytes cut(b.begin(), b.begin() + static_cast<long>(len));
    for (int f = 0; f < 2; ++f) {
      CRasterImage image;
      // A cut may fail. A success must still give a bitmap for the frame that was asked for.
      if (DecodeGif(cut, &image, f)) {
        EXPECT_TRUE(image.HasDib()) << len;
        EXPECT_EQ(image.props.frame_index, f);
      }
    }
  }
}

TEST(GifDecodeHostile, TruncatedCodeStreamKeepsTheRowsItReached) {
  // 4 x 3 image whose data stops (no terminator, no trailer) two pixels into the last
  // row; what it never reached reads as index 0.
  Bytes b = Header(4, 3, 0x81, DistinctTable(4));
  // The descriptor is written by hand: a 4x3 frame with code size 2 and no local table.
  Bytes block = {0x2C, 0, 0, 0, 0, 4, 0, 3, 0, 0, 2};
  // The ten pixels fill rows 0 and 1 and two pixels of row 2. There is no end code.
  const Bytes data = LiteralCodes(2, {1, 2, 3, 1, 2, 3, 1, 2, 3, 3}, false);
  // A single sub-block holds the whole data, with no zero terminator after it.
  block.push_back(static_cast<uint8_t>(data.size()));
  Append(block, data);
  Append(b, block);
  CRasterImage image;
  ASSERT_TRUE(DecodeGif(b, &image));
  // Row 0 reads 1,2,3,1, row 1 reads 2,3,1,2, and row 2 begins 3,3.
  EXPECT_EQ(IndexFromTop(image, 0, 0), 1);
  EXPECT_EQ(IndexFromTop(image, 3, 1), 2);
  EXPECT_EQ(IndexFromTop(image, 0, 2), 3);
  EXPECT_EQ(IndexFromTop(image, 1, 2), 3);
  EXPECT_EQ(IndexFromTop(image, 2, 2), 0);
  EXPECT_EQ(IndexFromTop(image, 3, 2), 0);
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

namespace {

// Walks a code stream the way a decoder sizes its codes and returns, for each clear
// code after the first, how many table entries existed when it came.
std::vector<int> ClearCodePositions(const Bytes& file, size_t data_offset) {
  // The sub-blocks after the code-size byte are joined until the zero-length terminator.
  Bytes data;
  const int mcs = file[data_offset];
  size_t p = data_offset + 1;
  while (p < file.size() && file[p] != 0) {
    const size_t n = file[p];
    data.insert(data.end(), file.begin() + static_cast<long>(p + 1), file.begin() + static_cast<long>(p + 1 + n));
    p += n + 1;
  }
  // The clear code is 2^mcs and the end code is one more. For mcs 8 they are 256 and 257.
  const int clear = 1 << mcs;
  // The first free slot comes after the two control codes. Width starts at mcs + 1, so for mcs 8
  // it is 9 bits with a limit of 512.
  int width = mcs + 1, slot = clear + 2, limit = 1 << width;
  bool first = true;
  std::vector<int> found;
  size_t bit = 0;
  bool after_clear = false;
  while (bit + static_cast<size_t>(width) <= data.size() * 8) {
    int code = 0;
    // Codes are read least significant bit first, as GIF packs them.
    for (int i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    if (code == clear) {
      // The first clear only starts the stream. Each later clear records how many slots were in
      // use when it came.
      if (!first) found.push_back(slot);
      first = false;
      width = mcs + 1;
      slot = clear + 2;
      limit = 1 << width;
      after_clear = true;
      continue;
    }
    if (code == clear + 1) break;
    // The first code after a clear adds no entry, and the count stops at the limit. At 12 bits the
    // limit is 4096, so a full table records 4096.
    if (!after_clear && slot < limit) ++slot;
    after_clear = false;
    // The width grows by one bit each time the slot count reaches the limit, up to 12 bits.
    if (slot >= limit && width < 12) {
      limit <<= 1;
      ++width;
    }
  }
  return found;
}

}  // namespace

TEST(GifEncode, RefusesDeepImagesAndEmptyOrOutOfRangeImages) {
  CRasterImage deep;
  // A 24-bit image has no palette, which GIF requires.
  deep.Allocate(2, 2, 24, FORMAT_BMP);
  Bytes out;
  EXPECT_FALSE(EncodeGif(deep, &out));
  EXPECT_STREQ(deep.props.error_text, "GIF Images must be 8 bit or less");

  CRasterImage empty;
  EXPECT_FALSE(EncodeGif(empty, &out));
  EXPECT_STREQ(empty.props.error_text, "No image to write as GIF");

  CRasterImage wide;
  // The width 70000 does not fit in GIF's 16-bit size field.
  MakeIndexed(&wide, 70000, 1, 1, 1);
  EXPECT_FALSE(EncodeGif(wide, &out));
  EXPECT_STREQ(wide.props.error_text, "GIF image size or position outside 16-bit range");
  CRasterImage moved;
  MakeIndexed(&moved, 2, 2, 1, 1);
  // Negative offsets and offsets of 65536 or more cannot be written into the descriptor.
  moved.props.offset_x = -1;
  EXPECT_FALSE(EncodeGif(moved, &out));
  moved.props.offset_x = 0;
  moved.props.offset_y = 65536;
  EXPECT_FALSE(EncodeGif(moved, &out));

  CGifCodec codec;
  // A file stream with no open handle makes Encode fail before writing anything.
  CImageStream no_handle(STREAM_FILE);
  EXPECT_FALSE(codec.Encode(no_handle));
  EXPECT_STREQ(codec.props.error_text, "Can't open GIF for writing");
}

TEST(GifEncode, FileLayoutForEachDepth) {
  struct Case {
    int bits;
    uint8_t flags;
    int entries;
    int min_code_size;
  };
  // The 1-bit case gives flags 0x80 with two entries. The 4-bit case gives 0xE3 and the 8-bit case
  // 0xE7, adding colour-resolution bits 0x60 and size fields 3 and 7.
  for (const Case& c : {Case{1, 0x80, 2, 2}, Case{4, 0xE3, 16, 4}, Case{8, 0xE7, 256, 8}}) {
    CRasterImage image;
  MakeIndexed(&image, 2, 2, c.bits, 3);
    // The delay 0x1234 shows up as the little-endian bytes 0x34, 0x12 in the control extension.
    image.props.frame_delay = 0x1234;
    // Offset 300 is 0x012C, which is written as bytes 44 and 1 in the descriptor.
    image.props.offset_x = 300;
    image.props.offset_y = 2;
    Bytes out;
    ASSERT_TRUE(EncodeGif(image, &out));
    // The minimum length is the 13-byte header, then the table, then 8 extension bytes, 10
    // descriptor bytes and the code-size byte.
    ASSERT_GT(out.size(), 13u + 3u * c.entries + 19u);
    // The writer labels its output 87a even though it writes a control extension.
    EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "GIF87a");
    EXPECT_EQ(out[6], 2);
    EXPECT_EQ(out[8], 2);
    EXPECT_EQ(out[10], c.flags) << c.bits;
    // The background colour index and the aspect ratio byte are both written as 0.
    EXPECT_EQ(out[11], 0);
    EXPECT_EQ(out[12], 0);
    EXPECT_EQ(out[13], 1);    // entry 0 red
    EXPECT_EQ(out[14], 255);  // entry 0 green
    // The control extension comes straight after the global table.
    const size_t gce = 13 + 3 * static_cast<size_t>(c.entries);
    // The fields are: introducer and label, size 4, flags 0 (no transparency), delay low and high
    // bytes, transparent index byte 0xFF, and terminator.
    const Bytes expect_gce = {0x21, 0xF9, 4, 0, 0x34, 0x12, 0xFF, 0};
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(gce), out.begin() + static_cast<long>(gce + 8)), expect_gce);
    const size_t desc = gce + 8;
    // The fields are: separator, left 300 as 44 and 1, top 2, width 2, height 2, and flags 0 (no
    // local table and not interlaced).
    const Bytes expect_desc = {0x2C, 44, 1, 2, 0, 2, 0, 2, 0, 0};
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(desc), out.begin() + static_cast<long>(desc + 10)), expect_desc);
    EXPECT_EQ(out[desc + 10], c.min_code_size);
    EXPECT_EQ(out.back(), 0x3B);
  }
}

TEST(GifEncode, ControlExtensionCarriesTransparency) {
  CRasterImage image;
  MakeIndexed(&image, 3, 1, 8, 4);
  image.props.transparent_index = 5;
  Bytes out;
  ASSERT_TRUE(EncodeGif(image, &out));
  const size_t gce = 13 + 3 * 256;
  // Byte 3 of the extension is its flags, with bit 0 set for transparency. Byte 6 is the index.
  EXPECT_EQ(out[gce + 3], 1);
  EXPECT_EQ(out[gce + 6], 5);
}

TEST(GifEncode, DataSubBlocksAreFullAt254BytesAndCommentIsWritten) {
  CGifCodec codec;
  CRasterImage source;
  MakeIndexed(&source, 200, 150, 8, 9);
  // The codec encodes the source's pixels through this view rather than from an image of its own.
  codec.MakeView(&source);
  codec.SetComment("made by the tests");
  CImageStream stream(STREAM_MEMORY);
  ASSERT_TRUE(codec.Encode(stream));
  const Bytes out(stream.data(), stream.data() + stream.end());
  // The first length byte comes after the header, the 768-byte table, the 8-byte extension, the
  // 10-byte descriptor and the code-size byte.
  size_t p = 13 + 3 * 256 + 8 + 10 + 1;
  int blocks = 0;
  while (out[p] != 0) {
    const size_t n = out[p];
    // Each sub-block but the last must be full at 254 bytes.
    if (out[p + 1 + n] != 0) {
      EXPECT_EQ(n, 254u) << "block " << blocks;
    }
    p += n + 1;
    ++blocks;
  }
  EXPECT_GT(blocks, 2);
  const std::string tail(out.begin() + static_cast<long>(p + 1), out.end());
  // The comment block is 0x21 0xFE with length 0x11, since the text has 17 characters. A zero
  // terminator and the 0x3B trailer follow, making 3 + 17 + 2 = 22 bytes.
  EXPECT_EQ(tail, std::string("\x21\xFE\x11made by the tests\x00\x3B", 22));

  CGifCodec reader;
  CImageStream in(STREAM_MEMORY);
  ASSERT_TRUE(CImageStream::FromBytes(in, out.data(), out.size()));
  ASSERT_TRUE(reader.Decode(in));
  EXPECT_STREQ(reader.comment(), "made by the tests");
}

TEST(GifEncode, FullCodeTableSendsClearCodeAndStartsAgain) {
  // Noise over 256 colours fills the 4096-entry table many times over.
  CRasterImage image(FORMAT_GIF);
  // 90000 random pixels leave few repeated strings, so the table fills quickly.
  image.Allocate(300, 300, 8, FORMAT_GIF);
  std::mt19937 rng(11);
  for (int y = 0; y < 300; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int x = 0; x < 300; ++x) row[x] = static_cast<uint8_t>(rng());
  }
  Bytes out;
  ASSERT_TRUE(EncodeGif(image, &out));
  // The offset points at the code-size byte: header, table, extension and descriptor.
  const std::vector<int> clears = ClearCodePositions(out, 13 + 3 * 256 + 8 + 10);
  ASSERT_GE(clears.size(), 5u);
  // Every clear after the first came when all 4096 codes were in use.
  for (int slot : clears) EXPECT_EQ(slot, 4096);
  CRasterImage back;
  ASSERT_TRUE(DecodeGif(out, &back));
  for (int y = 0; y < 300; ++y)
    ASSERT_EQ(std::memcmp(back.RowPtr(y), image.RowPtr(y), 300), 0) << "row " << y;
}

TEST(GifRoundTrip, PixelsPaletteTransparencyAndDelaySurvive) {
  struct Case {
    int w, h, bits, transparent, delay;
  };
  // The cases cover depths 1, 4 and 8, extreme widths and heights, transparency at several
  // indices, and delays up to 65535.
  const Case cases[] = {{1, 1, 1, -1, 0},   {13, 7, 1, 1, 5},     {33, 9, 4, -1, 65535}, {5, 40, 4, 15, 1},
                        {1, 300, 8, 0, 0},  {257, 3, 8, 200, 12}, {640, 480, 8, -1, 3},  {1000, 2, 1, -1, 0}};
  // A different seed per case gives each image different pixels.
  unsigned seed = 100;
  for (const Case& c : cases) {
    CRasterImage image;
  MakeIndexed(&image, c.w, c.h, c.bits, seed++);
    image.props.transparent_index = c.transparent;
    image.props.frame_delay = c.delay;
    Bytes out;
    ASSERT_TRUE(EncodeGif(image, &out));
    CRasterImage back;
    ASSERT_TRUE(DecodeGif(out, &back)) << c.w << "x" << c.h;
    ASSERT_EQ(back.GetWidth(), c.w);
    ASSERT_EQ(back.GetHeight(), c.h);
    // The writer keeps the image's depth: 1, 4 or 8 bits.
    ASSERT_EQ(back.GetBitCount(), image.GetBitCount());
    EXPECT_EQ(back.props.transparent_index, c.transparent);
    EXPECT_EQ(back.props.frame_delay, c.delay);
    EXPECT_EQ(back.props.frame_count, 1);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(back.PixelIndexAt(x, y), image.PixelIndexAt(x, y)) << c.w << "x" << c.h << " at " << x << "," << y;
    // The reader's transparency rule: a full table without white gets white last
    // (the test palettes hold no white).
    const int entries = 1 << c.bits;
    // The source palette is adjusted to the same rule before the tables are compared.
    if (c.transparent != -1 && entries == 256) image.SetPaletteEntry(255, 255, 255, 255, 0);
    for (int k = 0; k < entries; ++k) {
      const RGBQUAD a = image.PaletteQuad(k), b = back.PaletteQuad(k);
      ASSERT_EQ(a.rgbRed, b.rgbRed);
      ASSERT_EQ(a.rgbGreen, b.rgbGreen);
      ASSERT_EQ(a.rgbBlue, b.rgbBlue);
    }
  }
}

TEST(GifRoundTrip, ThroughFilesWithLoadAndSave) {
  CRasterImage image;
  MakeIndexed(&image, 37, 21, 4, 77);
  // The file goes to the test framework's temporary directory and is removed after the comparison.
  const std::string path = ::testing::TempDir() + "/velmarin-gif-roundtrip.gif";
  ASSERT_TRUE(image.SaveFile(path.c_str(), FORMAT_GIF));
  CRasterImage back;
  ASSERT_TRUE(back.LoadFile(path.c_str(), FORMAT_GIF));
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(back.PixelIndexAt(x, y), image.PixelIndexAt(x, y));
  // Failing assertions above return early, so the file is only removed after a pass.
  std::remove(path.c_str());
}
