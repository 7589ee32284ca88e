/*
 * Tests the thumbnail path from picture to file. MakeThumbnailBitmap fits a CRasterImage into a
 * box as a DeviceBitmap, turned upright by an EXIF orientation and laid over white.
 * SaveBitmapAsBmp, BitmapToDib and SaveThumbnail turn that bitmap into BMP bytes, whose header
 * fields, row padding and bottom-up row order are checked byte by byte. GetShellThumbnail and
 * ExtractItemThumbnail find a photo in a folder, read and probe it, and return a thumbnail, or
 * null with a reason. A CThumbnailMaker lists each folder once, so a file added after its first
 * call there is not found.
 */
#include "job/thumbnail_maker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "image/raster_image.h"
#include "codecs/metadata_exif.h"
#include "codecs/format_probe.h"
#include "job/process_photo.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using fixtures::FillQuadrants;
using fixtures::JpegWithOrientation;
using fixtures::TiffWithOrientation;

// Reads a little-endian 32-bit value at byte offset at, the order BMP header fields are stored in;
// the caller keeps at + 3 inside b.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
// The 16-bit counterpart, used for the planes and bit-count fields.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Blue, green, red of a bitmap pixel (24 or 32 bits).
std::array<uint8_t, 3> PixelOf(const DeviceBitmap& bitmap, int32_t x, int32_t y) {
  // Row(y) is the start of row y counted from the top; only 24- and 32-bit depths give whole bytes
  // a pixel with blue, green, red first.
  const uint8_t* p = bitmap.Row(y) + x * (bitmap.bits_per_pixel / 8);
  return {p[0], p[1], p[2]};
}

// Written in the bitmap's blue, green, red byte order, so red is {0, 0, 255}.
constexpr std::array<uint8_t, 3> kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255};

// Saves into a private temporary folder and returns the file's bytes, read before the folder is
// removed on return; a failed save fails the test but still returns whatever could be read.
std::vector<uint8_t> SavedBytes(const DeviceBitmap& bitmap) {
  testsupport::TempDir dir;
  const std::string path = dir.str("t.bmp");
  EXPECT_TRUE(SaveBitmapAsBmp(path, bitmap));
  return testsupport::ReadFileBytes(path);
}

// A 100x75 24-bit bitmap has 300-byte rows that need no padding, so the pixels take 300 * 75 =
// 22500 bytes and the file 54 + 22500 = 22554.
TEST(ThumbnailFile, TwentyFourBitLayout) {
  DeviceBitmap bitmap;
  ASSERT_TRUE(bitmap.Create(100, 75, 24));
  bitmap.Row(0)[0] = 7;  // top-left blue byte: the last DIB row
  const std::vector<uint8_t> bytes = SavedBytes(bitmap);
  ASSERT_EQ(bytes.size(), 22554u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(Le32(bytes, 2), 22554u);
  EXPECT_EQ(Le32(bytes, 6), 0u);  // both reserved words
  EXPECT_EQ(Le32(bytes, 10), 54u);
  EXPECT_EQ(Le32(bytes, 14), 40u);
  EXPECT_EQ(Le32(bytes, 18), 100u);
  EXPECT_EQ(Le32(bytes, 22), 75u);
  EXPECT_EQ(Le16(bytes, 26), 1u);
  EXPECT_EQ(Le16(bytes, 28), 24u);
  EXPECT_EQ(Le32(bytes, 30), 0u);
  EXPECT_EQ(Le32(bytes, 34), 22500u);
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(Le32(bytes, at), 0u);
  // 54 + 74 * 300 is the start of the 75th stored row, which holds the bitmap's row 0.
  EXPECT_EQ(bytes[54 + 74 * 300], 7);  // rows are stored bottom-up
}

// Rows are padded to a multiple of four bytes: 101 pixels at 3 bytes is 303, padded to 304; 100
// pixels at 4 bits is 50, padded to 52; at 1 bit 13, padded to 16. Indexed depths add 4 bytes a
// table entry, so 54 + 256 * 4 = 1078, 54 + 16 * 4 = 118 and 54 + 2 * 4 = 62.
TEST(ThumbnailFile, SizesByDepthAndWidth) {
  struct Case {
    int32_t width;
    int bits;
    size_t file_size;
    uint32_t offset;
    uint16_t stored_bits;
  };
  const Case cases[] = {
      {100, 32, 54 + 30000, 54, 32},
      {101, 24, 54 + 304 * 75, 54, 24},     // 303-byte rows padded to 304
      {100, 16, 54 + 22500, 54, 24},        // 16-bit bitmaps are written as 24-bit files
      {100, 15, 54 + 22500, 54, 24},
      {100, 8, 1078 + 100 * 75, 1078, 8},   // 256-entry colour table
      {100, 4, 118 + 52 * 75, 118, 4},
      {100, 1, 62 + 16 * 75, 62, 1},
  };
  for (const Case& c : cases) {
    DeviceBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(c.width, 75, c.bits));
    const std::vector<uint8_t> bytes = SavedBytes(bitmap);
    ASSERT_EQ(bytes.size(), c.file_size) << c.bits << " bits";
    EXPECT_EQ(Le32(bytes, 2), c.file_size);
    EXPECT_EQ(Le32(bytes, 10), c.offset);
    EXPECT_EQ(Le16(bytes, 28), c.stored_bits);
  }
}

// BitmapToDib gives the 40-byte info header followed by the rows, with no 14-byte file header, so
// the pixels start at offset 40.
TEST(ThumbnailFile, SixteenBitColoursAreWidenedAndEightBitKeepsItsTable) {
  DeviceBitmap high;
  ASSERT_TRUE(high.Create(2, 1, 16));
  const uint16_t white = 0xFFFF, pure_red = 0xF800;
  std::memcpy(high.Row(0), &white, 2);
  std::memcpy(high.Row(0) + 2, &pure_red, 2);
  const std::vector<uint8_t> dib = BitmapToDib(high, nullptr);
  // Two pixels widened to 3 bytes each are 6 bytes, padded to 8.
  ASSERT_EQ(dib.size(), 40u + 8);
  // 0xFFFF widens to white and the 5-6-5 red 0xF800 to full red, which reads 0, 0, 255 in blue,
  // green, red order.
  EXPECT_EQ(std::vector<uint8_t>(dib.begin() + 40, dib.begin() + 46), (std::vector<uint8_t>{255, 255, 255, 0, 0, 255}));

  DeviceBitmap fifteen;
  ASSERT_TRUE(fifteen.Create(3, 1, 15));
  ASSERT_EQ(fifteen.row_bytes, 6);  // two bytes a pixel, like 16 bits
  const uint16_t red555 = 0x7C00, green555 = 0x03E0;
  std::memcpy(fifteen.Row(0), &red555, 2);
  std::memcpy(fifteen.Row(0) + 4, &green555, 2);
  const std::vector<uint8_t> dib15 = BitmapToDib(fifteen, nullptr);
  // Three 3-byte pixels are 9 bytes, padded to 12; the middle pixel, left as created, comes out 0,
  // 0, 0.
  ASSERT_EQ(dib15.size(), 40u + 12);
  EXPECT_EQ(std::vector<uint8_t>(dib15.begin() + 40, dib15.begin() + 49),
            (std::vector<uint8_t>{0, 0, 255, 0, 0, 0, 0, 255, 0}));

  DeviceBitmap indexed;
  ASSERT_TRUE(indexed.Create(3, 2, 8));
  indexed.colors = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  indexed.Row(0)[2] = 1;
  const std::vector<uint8_t> bytes = SavedBytes(indexed);
  // An 8-bit file gets the full 256-entry table (54 + 1024 = 1078) even with two colours set, and
  // each 3-byte row is padded to 4, so two rows add 8.
  ASSERT_EQ(bytes.size(), 1078u + 8);
  EXPECT_EQ(bytes[54 + 4], 4);                        // second table entry, blue
  EXPECT_EQ(Le32(bytes, 54 + 8), 0u);                 // entries past the bitmap's own are zero
  EXPECT_EQ(bytes[1078 + 4 + 2], 1);                  // top row is the last DIB row
}

// A null bitmap, a bitmap never created, and a target folder that does not exist all fail, and the
// folder stays empty.
TEST(ThumbnailFile, NothingIsCreatedWithoutABitmapOrForAnUnconvertibleOne) {
  testsupport::TempDir dir;
  EXPECT_FALSE(SaveThumbnail(nullptr, dir.str("none.bmp")));
  DeviceBitmap broken;  // never created: no size, no depth
  EXPECT_FALSE(SaveThumbnail(&broken, dir.str("broken.bmp")));
  DeviceBitmap fine;
  ASSERT_TRUE(fine.Create(4, 4, 24));
  EXPECT_FALSE(SaveThumbnail(&fine, dir.str("missing-folder/a.bmp")));
  EXPECT_TRUE(fs::is_empty(dir.path()));  // no file, no temporary left behind
}

// The 100000-byte file is replaced by exactly 54 + 10 rows of 32 bytes (30 padded to 32), with one
// entry left in the folder.
TEST(ThumbnailFile, ReplacesAnExistingFileCompletely) {
  testsupport::TempDir dir;
  const std::string path = dir.str("a.bmp");
  testsupport::WriteFileBytes(path, std::vector<uint8_t>(100000, 9));
  DeviceBitmap bitmap;
  ASSERT_TRUE(bitmap.Create(10, 10, 24));
  ASSERT_TRUE(SaveThumbnail(&bitmap, path));
  EXPECT_EQ(testsupport::ReadFileBytes(path).size(), 54u + 320);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The longer side becomes the box and the other follows in proportion, with no enlarging: 400x300
// gives 100x75, 60x40 stays 60x40, 751 * 100 / 1001 is about 75.0, and 1000x1 keeps its one row.
// Every result here is 24-bit.
TEST(ThumbnailBitmap, FitsTheSquareKeepingTheAspectRatio) {
  struct Case {
    int32_t width, height, box, out_w, out_h;
  };
  const Case cases[] = {
      {400, 300, 100, 100, 75}, {300, 400, 100, 75, 100}, {60, 40, 100, 60, 40},
      {1000, 1, 100, 100, 1},   {1001, 751, 100, 100, 75}, {100, 100, 100, 100, 100},
  };
  for (const Case& c : cases) {
    CRasterImage image;
    FillQuadrants(image, c.width, c.height);
    auto bitmap = MakeThumbnailBitmap(image, {c.box, c.box}, 1, 16);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, c.out_w) << c.width << "x" << c.height;
    EXPECT_EQ(bitmap->height, c.out_h) << c.width << "x" << c.height;
    EXPECT_EQ(bitmap->bits_per_pixel, 24);
  }
}

// Case 1 shows FillQuadrants' corners as red, green, blue and white. Orientations 5 to 8 swap
// width and height, so the 2:1 picture fits the box as 50x100. For example, orientation 6 puts the
// stored bottom-left blue at the top-left and the stored top-left red at the top-right.
TEST(ThumbnailBitmap, AreaAveragesAndTurnsUprightByOrientation) {
  CRasterImage image;
  FillQuadrants(image, 400, 200);
  // Corners seen upright: top-left, top-right, bottom-left, bottom-right.
  struct Case {
    int orientation;
    int32_t w, h;
    std::array<std::array<uint8_t, 3>, 4> corners;
  };
  const Case cases[] = {
      {1, 100, 50, {kRed, kGreen, kBlue, kWhite}}, {2, 100, 50, {kGreen, kRed, kWhite, kBlue}},
      {3, 100, 50, {kWhite, kBlue, kGreen, kRed}}, {4, 100, 50, {kBlue, kWhite, kRed, kGreen}},
      {5, 50, 100, {kRed, kBlue, kGreen, kWhite}}, {6, 50, 100, {kBlue, kRed, kWhite, kGreen}},
      {7, 50, 100, {kWhite, kGreen, kBlue, kRed}}, {8, 50, 100, {kGreen, kWhite, kRed, kBlue}},
  };
  for (const Case& c : cases) {
    auto bitmap = MakeThumbnailBitmap(image, {100, 100}, c.orientation, 16);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->width, c.w) << c.orientation;
    ASSERT_EQ(bitmap->height, c.h) << c.orientation;
    EXPECT_EQ(PixelOf(*bitmap, 0, 0), c.corners[0]) << c.orientation;
    EXPECT_EQ(PixelOf(*bitmap, c.w - 1, 0), c.corners[1]) << c.orientation;
    EXPECT_EQ(PixelOf(*bitmap, 0, c.h - 1), c.corners[2]) << c.orientation;
    EXPECT_EQ(PixelOf(*bitmap, c.w - 1, c.h - 1), c.corners[3]) << c.orientation;
  }
}

// Index 0 fills the left half and the transparent index 1 the right, so a 2-pixel-wide thumbnail
// has one of each; asking for 32 gives a 32-bit bitmap.
TEST(ThumbnailBitmap, IndexedPicturesAndAlphaAreLaidOverWhite) {
  CRasterImage indexed;
  ASSERT_NE(indexed.Allocate(4, 2, 8, FORMAT_PNG), nullptr);
  indexed.SetPaletteEntry(0, 10, 20, 30, 0);
  indexed.SetPaletteEntry(1, 200, 100, 50, 0);
  indexed.props.transparent_index = 1;
  for (int32_t y = 0; y < 2; ++y) {
    uint8_t* row = indexed.RowPtr(y);
    row[0] = row[1] = 0;
    row[2] = row[3] = 1;
  }
  auto bitmap = MakeThumbnailBitmap(indexed, {2, 2}, 1, 32);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->bits_per_pixel, 32);
  ASSERT_EQ(bitmap->width, 2);
  // The entry was set as 10, 20, 30 and reads back blue-first as 30, 20, 10.
  EXPECT_EQ(PixelOf(*bitmap, 0, 0), (std::array<uint8_t, 3>{30, 20, 10}));
  EXPECT_EQ(PixelOf(*bitmap, 1, 0), kWhite);  // the transparent index

  CRasterImage translucent;
  ASSERT_NE(translucent.Allocate(1, 1, 24, FORMAT_PNG), nullptr);
  // A black pixel with alpha 0 is fully transparent, so laid over white it comes out white.
  std::memset(translucent.RowPtr(0), 0, 3);
  translucent.CreateAlphaPlane();
  translucent.SetAlphaAt(0, 0, 0);
  auto clear = MakeThumbnailBitmap(translucent, {8, 8}, 1, 16);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(PixelOf(*clear, 0, 0), kWhite);
}

TEST(ThumbnailBitmap, TallColumnsAverageExactly) {
  // 1000 rows into one: the column sums are folded along the way without overflowing.
  CRasterImage tall;
  ASSERT_NE(tall.Allocate(2, 1000, 24, FORMAT_BMP), nullptr);
  uint64_t total = 0;
  for (int32_t y = 0; y < 1000; ++y) {
    // 37 * y mod 256 runs through every byte value, so the 1000 rows sum far past what 16 bits
    // hold.
    const uint8_t v = static_cast<uint8_t>((y * 37) % 256);
    std::memset(tall.RowPtr(y), v, 6);
    total += v;
  }
  auto bitmap = MakeThumbnailBitmap(tall, {1, 1}, 1, 16);
  ASSERT_NE(bitmap, nullptr);
  // Each row adds 2 pixels of value v, so 2000 samples sum to total * 2; adding 1000, half of
  // 2000, before dividing rounds to the nearest value.
  const uint8_t expected = static_cast<uint8_t>((total * 2 + 1000) / 2000);
  EXPECT_EQ(PixelOf(*bitmap, 0, 0), (std::array<uint8_t, 3>{expected, expected, expected}));
}

// An image with no pixels and a 0x0 box both give null, not an empty bitmap.
TEST(ThumbnailBitmap, NoPictureOrNoBoxGivesNone) {
  CRasterImage empty;
  EXPECT_EQ(MakeThumbnailBitmap(empty, {100, 100}, 1, 16), nullptr);
  CRasterImage image;
  FillQuadrants(image, 4, 4);
  EXPECT_EQ(MakeThumbnailBitmap(image, {0, 0}, 1, 16), nullptr);
}

// ---- EXIF orientation ----

TEST(ExifOrientation, InBothByteOrdersAndDamagedBlocks) {
  // Each valid value 1 to 8 reads back in both byte orders; 9, and every cut up to four bytes
  // short of the full block, reads as 1.
  for (bool big : {false, true}) {
    for (uint16_t v = 1; v <= 8; ++v) {
      const auto t = TiffWithOrientation(big, v);
      EXPECT_EQ(ExifBlockOrientation(t.data(), t.size()), v);
    }
    const auto bad = TiffWithOrientation(big, 9);
    EXPECT_EQ(ExifBlockOrientation(bad.data(), bad.size()), 1);
    const auto full = TiffWithOrientation(big, 6);
    for (size_t cut = 0; cut < full.size() - 4; ++cut) {
      EXPECT_EQ(ExifBlockOrientation(full.data(), cut), 1) << cut;  // every truncation is caught
    }
  }
  std::vector<uint8_t> far = TiffWithOrientation(false, 6);
  far[4] = 0xF0, far[5] = 0xFF, far[6] = 0xFF, far[7] = 0xFF;  // directory offset past the end
  EXPECT_EQ(ExifBlockOrientation(far.data(), far.size()), 1);
  // Only one SHORT is an orientation: an entry of another type or count is no turn, so
  // the batch does not turn a picture whose copy's tags it then calls upright.
  struct Shape {
    uint16_t type;
    uint32_t count;
  };
  // Type 3 is SHORT and 4 is LONG: two SHORTs, a huge count, no value, or one LONG each read as 1.
  for (const Shape shape : {Shape{3, 2}, Shape{3, 0x0FFFFFFF}, Shape{3, 0}, Shape{4, 1}}) {
    std::vector<uint8_t> odd = TiffWithOrientation(false, 6);
    odd[24] = static_cast<uint8_t>(shape.type), odd[25] = 0;  // the second entry's type
    // The count is written as four little-endian bytes, matching this block's little-endian order.
    for (int i = 0; i < 4; ++i) odd[26 + i] = static_cast<uint8_t>(shape.count >> (8 * i));
    EXPECT_EQ(ExifBlockOrientation(odd.data(), odd.size()), 1) << shape.type << " x " << shape.count;
  }
}

// ProbePhotoFile gives the frame's width and height and the orientation; a file ending inside a
// segment and a missing file both give false.
TEST(JpegProbe, ReadsFrameSizeAndOrientationFromAFile) {
  CRasterImage image;
  FillQuadrants(image, 64, 32);
  testsupport::TempDir dir;
  const std::string path = dir.str("a.jpg");
  testsupport::WriteFileBytes(path, JpegWithOrientation(image, 6));
  PhotoHead head;
  ASSERT_TRUE(ProbePhotoFile(path, FORMAT_JPG, &head, nullptr));
  EXPECT_EQ(head.width, 64);
  EXPECT_EQ(head.height, 32);
  EXPECT_EQ(head.orientation, 6);
  testsupport::WriteFileBytes(path, {0xFF, 0xD8, 0xFF, 0xE1, 0xFF});  // cut inside a segment: no frame
  EXPECT_FALSE(ProbePhotoFile(path, FORMAT_JPG, &head, nullptr));
  EXPECT_FALSE(ProbePhotoFile(dir.str("missing.jpg"), FORMAT_JPG, &head, nullptr));
}

// ---- finding photos and extracting ----

TEST(ShellThumbnail, FindsPhotosIgnoringCaseButNeverHiddenOnes) {
  // The name matches ignoring case, so IMG_01.BMP finds img_01.bmp, while a dot-named file is
  // refused even when asked for exactly. The 40x20 picture fits a 10 box as 10x5.
  testsupport::TempDir dir;
  CRasterImage image;
  FillQuadrants(image, 40, 20);
  ASSERT_TRUE(image.SaveFile(dir.str("img_01.bmp").c_str(), FORMAT_BMP));
  ASSERT_TRUE(image.SaveFile(dir.str(".secret.bmp").c_str(), FORMAT_BMP));

  auto found = GetShellThumbnail(dir.str(), "IMG_01.BMP", {10, 10}, 16);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->width, 10);
  EXPECT_EQ(found->height, 5);
  EXPECT_EQ(GetShellThumbnail(dir.str(), ".secret.bmp", {10, 10}, 16), nullptr);
  EXPECT_EQ(GetShellThumbnail(dir.str(), "other.bmp", {10, 10}, 16), nullptr);
  EXPECT_EQ(GetShellThumbnail(dir.str("missing"), "img_01.bmp", {10, 10}, 16), nullptr);
}

TEST(ShellThumbnail, AFolderIsListedOnceForAllItsPhotos) {
  testsupport::TempDir dir;
  CRasterImage image;
  FillQuadrants(image, 8, 8);
  ASSERT_TRUE(image.SaveFile(dir.str("a.bmp").c_str(), FORMAT_BMP));
  CThumbnailMaker maker;
  EXPECT_NE(maker.GetShellThumbnail(dir.str(), "a.bmp", {4, 4}, 16), nullptr);
  // A photo added after the listing is not seen: the listing is not repeated per photo.
  ASSERT_TRUE(image.SaveFile(dir.str("b.bmp").c_str(), FORMAT_BMP));
  std::string reason;
  EXPECT_EQ(maker.GetShellThumbnail(dir.str(), "b.bmp", {4, 4}, 16, nullptr, &reason), nullptr);
  EXPECT_FALSE(reason.empty());
}

// The file's three bytes are no picture: without an image the call fails with a reason, and with
// one it uses the image given, whose top-left is red.
TEST(ShellThumbnail, UsesTheGivenPictureInsteadOfReadingTheFile) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.str("p.bmp"), {'n', 'o', 't'});  // unreadable on its own
  CRasterImage image;
  FillQuadrants(image, 40, 40);
  CThumbnailMaker maker;
  std::string reason;
  EXPECT_EQ(maker.GetShellThumbnail(dir.str(), "p.bmp", {10, 10}, 16, nullptr, &reason), nullptr);
  EXPECT_FALSE(reason.empty());
  auto bitmap = maker.GetShellThumbnail(dir.str(), "p.bmp", {10, 10}, 16, &image);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelOf(*bitmap, 0, 0), kRed);
}

// The 800x400 picture turned by orientation 6 is 400x800, which fits the box as 50x100. Each
// channel may differ by up to 40 for JPEG loss, and samples sit 2 pixels in from each corner.
TEST(ShellThumbnail, JpegIsDecodedSmallAndTurnedByItsOrientation) {
  testsupport::TempDir dir;
  CRasterImage image;
  FillQuadrants(image, 800, 400);
  testsupport::WriteFileBytes(dir.str("turned.jpg"), JpegWithOrientation(image, 6));
  auto bitmap = GetShellThumbnail(dir.str(), "turned.jpg", {100, 100}, 16);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->width, 50);
  ASSERT_EQ(bitmap->height, 100);
  auto near = [](std::array<uint8_t, 3> a, std::array<uint8_t, 3> b) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(a[i] - b[i]) > 40) return false;
    }
    return true;
  };
  // A quarter turn clockwise puts the stored bottom-left (blue) at the top-left.
  EXPECT_TRUE(near(PixelOf(*bitmap, 2, 2), kBlue));
  EXPECT_TRUE(near(PixelOf(*bitmap, 47, 2), kRed));
  EXPECT_TRUE(near(PixelOf(*bitmap, 2, 97), kWhite));
  EXPECT_TRUE(near(PixelOf(*bitmap, 47, 97), kGreen));
}

// Without a decoded picture the maker reads the file itself; a photo cut short is
// refused as damaged instead of giving a thumbnail with a grey or black lower part.
TEST(ShellThumbnail, APhotoCutShortGivesNoThumbnail) {
  testsupport::TempDir dir;
  CRasterImage image;
  FillQuadrants(image, 400, 300);
  const std::vector<uint8_t> jpeg = JpegWithOrientation(image, 1);
  // Each cut file keeps only the first half of its bytes.
  testsupport::WriteFileBytes(dir.str("cut.jpg"), std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
  ASSERT_TRUE(image.SaveFile(dir.str("whole.bmp").c_str(), FORMAT_BMP));
  const std::vector<uint8_t> bmp = testsupport::ReadFileBytes(dir.str("whole.bmp"));
  testsupport::WriteFileBytes(dir.str("cut.bmp"), std::vector<uint8_t>(bmp.begin(), bmp.begin() + bmp.size() / 2));
  for (const char* name : {"cut.jpg", "cut.bmp"}) {
    std::string reason;
    EXPECT_EQ(ExtractItemThumbnail(dir.str(name), {100, 100}, 16, nullptr, &reason), nullptr) << name;
    // Both formats give the same kMessageDamaged reason, while the whole BMP still gives a
    // thumbnail.
    EXPECT_EQ(reason, kMessageDamaged) << name;
  }
  EXPECT_NE(ExtractItemThumbnail(dir.str("whole.bmp"), {100, 100}, 16, nullptr, nullptr), nullptr);
}

// Every stored orientation of the same photo gives the same upright thumbnail.
TEST(ShellThumbnail, CameraOrientationExamplesAllComeOutUpright) {
  // Skips unless the shared test data holds the exif-orientation folder. For each kind,
  // orientation 1 is the reference; each other orientation must match its size and differ by a
  // mean of under 12 a byte.
  VELMARIN_REQUIRE_TESTDATA(folder, "exif-orientation");
  for (const char* kind : {"Landscape", "Portrait"}) {
    auto reference = GetShellThumbnail(folder.string(), std::string(kind) + "_1.jpg", {64, 64}, 16);
    ASSERT_NE(reference, nullptr);
    for (int o = 2; o <= 8; ++o) {
      const std::string name = std::string(kind) + "_" + std::to_string(o) + ".jpg";
      auto bitmap = GetShellThumbnail(folder.string(), name, {64, 64}, 16);
      ASSERT_NE(bitmap, nullptr) << name;
      ASSERT_EQ(bitmap->width, reference->width) << name;
      ASSERT_EQ(bitmap->height, reference->height) << name;
      int64_t total = 0;
      for (int32_t y = 0; y < bitmap->height; ++y) {
        // width * 3 bytes a row covers the pixels of a 24-bit bitmap and leaves row padding out.
        for (int32_t x = 0; x < bitmap->width * 3; ++x) total += std::abs(bitmap->Row(y)[x] - reference->Row(y)[x]);
      }
      const double mean = static_cast<double>(total) / (bitmap->width * bitmap->height * 3);
      EXPECT_LT(mean, 12.0) << name;
    }
  }
}

}  // namespace
