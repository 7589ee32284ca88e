// CRasterImage life cycle: allocation and its size checks, copying, hand-over and
// views, resolution, and the load/save dispatch with its error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "image/raster_image.h"
#include "image_test_support.h"
#include "test_support.h"

namespace {

using imagetest::RandomImage;
using imagetest::SamePicture;

TEST(RasterImage, FreshImageDefaults) {
  CRasterImage image(FORMAT_PNG);
  EXPECT_FALSE(image.HasDib());
  EXPECT_EQ(image.props.format, FORMAT_PNG);
  EXPECT_EQ(image.props.transparent_index, -1);
  EXPECT_EQ(image.props.jpeg_quality, 75);
  EXPECT_EQ(image.props.alpha_max, 255);
  EXPECT_EQ(image.props.dpi_x, 72);
  EXPECT_EQ(image.props.dpi_y, 72);
  // 72 dpi is 72 / 0.0254 ≈ 2834.6 pixels per metre, rounded to 2835.
  EXPECT_EQ(image.header.biXPelsPerMeter, 2835);
  EXPECT_EQ(image.header.biYPelsPerMeter, 2835);
  // 40 is the size of a BITMAPINFOHEADER.
  EXPECT_EQ(image.header.biSize, 40u);
  EXPECT_STREQ(image.props.error_text, "");
  EXPECT_EQ(image.FindPixelData(), nullptr);
}

TEST(RasterImage, DpiToPelsPerMeter) {
  CRasterImage image;
  // 96 / 0.0254 ≈ 3779.5 rounds to 3780, and 300 / 0.0254 ≈ 11811.02 rounds to 11811.
  for (auto [dpi, pels] : {std::pair{72, 2835}, std::pair{96, 3780}, std::pair{300, 11811}}) {
    image.SetDpiX(dpi);
    image.SetDpiY(dpi);
    EXPECT_EQ(image.header.biXPelsPerMeter, pels);
    EXPECT_EQ(image.header.biYPelsPerMeter, pels);
    EXPECT_EQ(image.props.dpi_x, dpi);
  }
}

TEST(RasterImage, AllocateNormalisesDepth) {
  struct Case {
    int32_t requested, bits;
    uint32_t entries;
    uint8_t pixel_type;
  } cases[] = {{0, 1, 2, 1},  {1, 1, 2, 1},    {2, 4, 16, 1},  {4, 4, 16, 1},
               {5, 8, 256, 1}, {8, 8, 256, 1}, {16, 24, 0, 2}, {32, 24, 0, 2}};
  // Depths round up to 1, 4, 8 or 24. Indexed depths get 2^bits palette entries, all zeroed, and
  // 24-bit gets no palette.
  for (const Case& c : cases) {
    CRasterImage image;
    ASSERT_NE(image.Allocate(5, 3, c.requested, FORMAT_TGA), nullptr);
    EXPECT_EQ(image.GetBitCount(), c.bits) << c.requested;
    EXPECT_EQ(image.header.biClrUsed, c.entries) << c.requested;
    EXPECT_EQ(image.props.pixel_type, c.pixel_type) << c.requested;
    EXPECT_EQ(image.props.format, FORMAT_TGA);
    EXPECT_EQ(image.PaletteData() != nullptr, c.entries != 0);
    for (uint32_t k = 0; k < c.entries * 4; ++k) ASSERT_EQ(image.PaletteData()[k], 0);
  }
}

TEST(RasterImage, AllocateLayout) {
  CRasterImage rgb;
  uint8_t* dib = rgb.Allocate(3, 2, 24, FORMAT_BMP);
  ASSERT_NE(dib, nullptr);
  // 3 pixels × 24 bits = 72 bits = 9 bytes, padded to a 4-byte multiple: 12. Two rows make 24, and
  // 40 + 24 = 64 for the whole block.
  EXPECT_EQ(rgb.props.row_bytes, 12);
  EXPECT_EQ(rgb.header.biSizeImage, 24u);
  EXPECT_EQ(rgb.DibSize(), 64u);
  EXPECT_EQ(rgb.props.pixels, dib + 40);
  BITMAPINFOHEADER stored;
  // The header is written at the front of the block too, not only kept in the member.
  std::memcpy(&stored, dib, sizeof stored);
  EXPECT_EQ(stored.biWidth, 3);
  EXPECT_EQ(stored.biHeight, 2);
  EXPECT_EQ(stored.biBitCount, 24);
  EXPECT_EQ(stored.biPlanes, 1);
  EXPECT_EQ(stored.biSizeImage, 24u);

  CRasterImage mono;
  ASSERT_NE(mono.Allocate(3, 2, 1, FORMAT_BMP), nullptr);
  EXPECT_EQ(mono.props.row_bytes, 4);
  // Two entries × 4 bytes give 8, so the pixels start at 40 + 8 = 48 and the block is 48 + 2 × 4 =
  // 56.
  EXPECT_EQ(mono.PaletteBytes(), 8u);
  EXPECT_EQ(mono.DibSize(), 56u);
  EXPECT_EQ(mono.props.pixels, mono.dib + 48);
  EXPECT_EQ(mono.RowPtr(1), mono.props.pixels + 4);
  // Rows outside 0 to height − 1 give null.
  EXPECT_EQ(mono.RowPtr(2), nullptr);
  EXPECT_EQ(mono.RowPtr(-1), nullptr);
}

TEST(RasterImage, AllocateRefusesBadSizes) {
  // The stride and block size are 64-bit: widths whose 32-bit stride would wrap, sizes
  // that overflow, and pictures over the limit all give a null result and no DIB.
  struct Case {
    // Each case is refused by a zero, negative, overflowing or over-limit size.
    int32_t width, height, bits;
  } cases[] = {
      {0, 5, 24},           {5, 0, 24},           {-1, 5, 8},           {5, -7, 8},
      {INT32_MIN, 1, 24},   {INT32_MAX, 1, 24},   {INT32_MAX, INT32_MAX, 24},
      {1 << 30, 1, 24},     {65536, 65536, 1},    {(1 << 28) + 1, 1, 1},
      {(1 << 14) + 1, 1 << 14, 8}, {1, (1 << 28) + 1, 1},
  };
  for (const Case& c : cases) {
    CRasterImage image;
    // Each case starts from a picture with an alpha plane, so the test also shows a refused
    // Allocate dropping the old buffers.
    ASSERT_TRUE(image.Allocate(2, 2, 24, FORMAT_BMP));
    image.CreateAlphaPlane();
    EXPECT_EQ(image.Allocate(c.width, c.height, c.bits, FORMAT_BMP), nullptr) << c.width << "x" << c.height;
    EXPECT_FALSE(image.HasDib());
    EXPECT_EQ(image.props.pixels, nullptr);
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(image.PaletteData(), nullptr);
    // Reads and writes on the emptied image must find no buffer and touch no memory.
    EXPECT_EQ(image.PixelIndexAt(0, 0), 0);
    image.PutPixelColor(0, 0, RGBQUAD{1, 2, 3, 0});
  }
  EXPECT_FALSE(ImageSizeAllowed(0, 1));
  // 2^32 × 2^32 would wrap a 64-bit product to zero, yet is refused.
  EXPECT_FALSE(ImageSizeAllowed(int64_t{1} << 32, int64_t{1} << 32));
  EXPECT_TRUE(ImageSizeAllowed(kMaxImagePixels, 1));
  EXPECT_FALSE(ImageSizeAllowed(kMaxImagePixels + 1, 1));
  // The stride is worked in 64 bits: (2147483647 × 24 + 31) / 32 × 4.
  EXPECT_EQ(DibRowBytes(INT32_MAX, 24), (int64_t{INT32_MAX} * 24 + 31) / 32 * 4);
  EXPECT_EQ(DibRowBytes(1, 1), 4);
  // 33 one-bit pixels need two 32-bit words, 8 bytes, while one pixel still takes a full word of
  // 4.
  EXPECT_EQ(DibRowBytes(33, 1), 8);
}

TEST(RasterImage, AllocateAtTheLimitWorks) {
  CRasterImage image;
  ASSERT_NE(image.Allocate(static_cast<int32_t>(kMaxImagePixels), 1, 1, FORMAT_BMP), nullptr);
  // At one bit per pixel, a row of kMaxImagePixels pixels takes kMaxImagePixels / 8 bytes.
  EXPECT_EQ(image.props.row_bytes, static_cast<int32_t>(kMaxImagePixels / 8));
}

TEST(RasterImage, AllocateDropsSelectionAndAlpha) {
  auto image = RandomImage(4, 3, 24, 1, true);
  image->selection = static_cast<uint8_t*>(std::malloc(12));
  // Reallocating frees the selection and alpha plane, and resets the selection box to the new
  // size: 6 in entry 0 and 5 in entry 3.
  ASSERT_TRUE(image->Allocate(6, 5, 8, FORMAT_BMP));
  EXPECT_FALSE(image->HasAlpha());
  EXPECT_EQ(image->selection, nullptr);
  EXPECT_EQ(image->props.selection_box[0], 6);
  EXPECT_EQ(image->props.selection_box[3], 5);
}

TEST(RasterImage, CopyWithAndWithoutPixels) {
  auto source = RandomImage(5, 4, 8, 2, true);
  source->props.jpeg_quality = 12;
  source->SetDpiX(300);
  source->selection = static_cast<uint8_t*>(std::malloc(20));
  std::memset(source->selection, 3, 20);

  CRasterImage full(*source, true, true, true);
  EXPECT_TRUE(SamePicture(full, *source));
  EXPECT_EQ(full.props.jpeg_quality, 12);
  EXPECT_EQ(full.props.dpi_x, 300);
  // The copy gets a DIB block of its own, not the source's.
  EXPECT_NE(full.dib, source->dib);
  ASSERT_NE(full.selection, nullptr);
  EXPECT_EQ(full.selection[19], 3);
  // The copy's header comes from its own defaults, not the source's resolution.
  EXPECT_EQ(full.header.biXPelsPerMeter, 2835);

  CRasterImage shape(*source, false, false, false);
  EXPECT_EQ(shape.GetWidth(), 5);
  EXPECT_EQ(shape.GetBitCount(), 8);
  // With all three flags clear, the copy keeps the size, depth and the full 1024-byte palette, but
  // gets no alpha, no selection and no view link.
  EXPECT_EQ(std::memcmp(shape.PaletteData(), source->PaletteData(), 1024), 0);
  EXPECT_FALSE(shape.HasAlpha());
  EXPECT_EQ(shape.selection, nullptr);
  EXPECT_EQ(shape.props.view_source, nullptr);
}

TEST(RasterImage, CopyPropsIfEmpty) {
  CRasterImage source;
  source.props.jpeg_quality = 20;
  CRasterImage empty;
  // Props are copied only into an image with no picture; the allocated image keeps its default
  // quality of 75.
  empty.CopyPropsIfEmpty(source);
  EXPECT_EQ(empty.props.jpeg_quality, 20);
  CRasterImage filled;
  ASSERT_TRUE(filled.Allocate(1, 1, 24, FORMAT_BMP));
  filled.CopyPropsIfEmpty(source);
  EXPECT_EQ(filled.props.jpeg_quality, 75);
}

TEST(RasterImage, AdoptFromTakesEverythingAndLeavesTheSourceEmpty) {
  auto source = RandomImage(4, 4, 24, 3, true);
  source->props.jpeg_quality = 50;
  uint8_t* const dib = source->dib;
  uint8_t* const plane = source->alpha;
  auto target = RandomImage(2, 2, 8, 4, true);
  target->AdoptFrom(*source);
  // The buffers themselves change hands with no copying. The source is left with null pointers,
  // zero size and no pixels.
  EXPECT_EQ(target->dib, dib);
  EXPECT_EQ(target->alpha, plane);
  EXPECT_EQ(target->GetWidth(), 4);
  EXPECT_EQ(target->props.jpeg_quality, 50);
  EXPECT_EQ(source->dib, nullptr);
  EXPECT_EQ(source->alpha, nullptr);
  EXPECT_EQ(source->GetWidth(), 0);
  EXPECT_EQ(source->props.pixels, nullptr);
  // FreeBuffers on the emptied source must find nothing to free.
  source->FreeBuffers();  // nothing left to free
}

TEST(RasterImage, AnImageEmptiedByAdoptFromCanBeFilledAgain) {
  auto source = RandomImage(4, 4, 8, 11);
  CRasterImage target;
  target.AdoptFrom(*source);
  // Emptying also zeroes the source's header, biSize included.
  EXPECT_EQ(source->header.biSize, 0u);
  // A zeroed header must not make the next block 40 bytes short.
  ASSERT_NE(source->Allocate(5, 3, 8, FORMAT_BMP), nullptr);
  EXPECT_EQ(source->header.biSize, 40u);
  // 40 + 1024 palette bytes + 3 rows of 8 bytes (5 pixels padded from 5 bytes).
  EXPECT_EQ(source->DibSize(), 40u + 1024u + 8u * 3u);
  EXPECT_EQ(source->props.pixels, source->dib + 40 + 1024);
  // Writes to the last pixel byte and the last palette entry show the block is as large as
  // reported.
  std::memset(source->props.pixels, 1, 24);
  source->SetPaletteEntry(255, 1, 2, 3, 4);
}

TEST(RasterImage, AViewNeverFreesWhatItBorrows) {
  auto owner = RandomImage(3, 3, 24, 12, true);
  owner->selection = static_cast<uint8_t*>(std::malloc(9));
  // A pixel copy, taken before the views, to compare the owner with afterwards.
  const auto before = std::make_unique<CRasterImage>(*owner, true, false, true);
  {
    CRasterImage view;
    view.MakeView(owner.get());
    // Allocating on a view drops the link and gives the view its own DIB; the owner's buffers stay
    // untouched.
    ASSERT_TRUE(view.Allocate(2, 2, 8, FORMAT_BMP));  // the view now owns a picture of its own
    EXPECT_EQ(view.props.view_source, nullptr);
    EXPECT_NE(view.dib, owner->dib);
  }
  {
    CRasterImage view;
    view.MakeView(owner.get());
    auto other = RandomImage(2, 2, 24, 13);
    // Adopting into a view replaces what it borrowed without freeing the owner's buffers.
    view.AdoptFrom(*other);
    EXPECT_EQ(view.GetWidth(), 2);
  }
  EXPECT_TRUE(SamePicture(*owner, *before));  // still readable: nothing was freed
  EXPECT_NE(owner->selection, nullptr);
}

TEST(RasterImage, NoAlphaPlaneWithoutAPicture) {
  CRasterImage image;
  image.header.biWidth = 4;
  image.header.biHeight = 4;
  // A header with a size but no DIB is not enough to make a plane.
  image.CreateAlphaPlane();
  EXPECT_FALSE(image.HasAlpha());
  CRasterImage refused;
  // A 2^20 × 2^20 picture is over the limit, so no DIB exists and no plane can be made.
  EXPECT_EQ(refused.Allocate(1 << 20, 1 << 20, 24, FORMAT_BMP), nullptr);
  refused.CreateAlphaPlane();
  EXPECT_FALSE(refused.HasAlpha());
}

TEST(RasterImage, ViewSharesBuffersAndFreesNothing) {
  auto owner = RandomImage(3, 3, 24, 5, true);
  {
    CRasterImage view;
    view.MakeView(owner.get());
    EXPECT_EQ(view.dib, owner->dib);
    EXPECT_EQ(view.alpha, owner->alpha);
    EXPECT_EQ(view.props.view_source, owner.get());
    view.PutPixelColor(0, 0, RGBQUAD{9, 8, 7, 0});
    // FreeBuffers on a view keeps the shared pointers and frees nothing, so the owner sees the
    // write made through the view.
    view.FreeBuffers();
    EXPECT_EQ(view.dib, owner->dib);
  }
  EXPECT_EQ(owner->PixelColorAt(0, 0).rgbBlue, 9);  // still owned and readable
  CRasterImage nothing;
  nothing.MakeView(nullptr);
  EXPECT_FALSE(nothing.HasDib());
}

TEST(RasterImage, ErrorTextKeepsAt255Characters) {
  CRasterImage image;
  const std::string long_text(300, 'x');
  // 302 characters are cut to the first 255, and the text keeps its start.
  image.SetErrorText((std::string("ab") + long_text).c_str());
  EXPECT_EQ(std::strlen(image.props.error_text), 255u);
  EXPECT_EQ(image.props.error_text[0], 'a');
  image.SetErrorText(nullptr);
  EXPECT_STREQ(image.props.error_text, "");
  image.SetErrorText("short");
  EXPECT_STREQ(image.props.error_text, "short");
}

TEST(RasterImage, UnsupportedFormatCodes) {
  auto image = RandomImage(2, 2, 24, 6);
  auto before = std::make_unique<CRasterImage>(*image, true, false, false);
  // kImageFormatCount, -1 and 100 all lie outside the known format codes.
  for (int32_t code : {kImageFormatCount, -1, 100}) {
    image->SetErrorText("");
    CImageStream in;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(CImageStream::FromBytes(in, bytes, 4));
    EXPECT_FALSE(image->Decode(in, code));
    EXPECT_STREQ(image->props.error_text, "Unsupported operation for this format");
    image->SetErrorText("");
    CImageStream out;
    EXPECT_FALSE(image->Encode(out, code));
    EXPECT_STREQ(image->props.error_text, "Unsupported operation for this format");
    // A refused decode or encode leaves the picture unchanged.
    EXPECT_TRUE(SamePicture(*image, *before));
  }
  image->SetErrorText("");
  CImageStream out;
  // PCX is a known code, but encoding to it is refused with the same text.
  EXPECT_FALSE(image->Encode(out, FORMAT_PCX));
  EXPECT_STREQ(image->props.error_text, "Unsupported operation for this format");
}

TEST(RasterImage, SavePcxLeavesAnEmptyFile) {
  testsupport::TempDir dir;
  const std::string path = dir.str("x.pcx");
  auto image = RandomImage(2, 2, 24, 7);
  // The file is opened, and so created, before the encoder refuses, so an empty file is left
  // behind.
  EXPECT_FALSE(image->SaveFile(path.c_str(), FORMAT_PCX));
  EXPECT_STREQ(image->props.error_text, "Unsupported operation for this format");
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// A file that cannot be opened says why, in the system's words, and the picture stays.
TEST(RasterImage, UnopenableFilesGiveTheSystemsReason) {
  testsupport::TempDir dir;
  auto image = RandomImage(2, 2, 24, 8);
  image->SetErrorText("earlier");
  EXPECT_FALSE(image->LoadFile(dir.str("missing.png").c_str(), FORMAT_PNG));
  // The system's reason replaces the earlier text.
  EXPECT_STREQ(image->props.error_text, std::strerror(ENOENT));
  image->SetErrorText("earlier");
  EXPECT_FALSE(image->SaveFile(dir.str("no/such/folder.png").c_str(), FORMAT_PNG));
  EXPECT_STREQ(image->props.error_text, std::strerror(ENOENT));
  // A null path is reported as EINVAL.
  EXPECT_FALSE(image->LoadFile(nullptr, FORMAT_PNG));
  EXPECT_STREQ(image->props.error_text, std::strerror(EINVAL));
  EXPECT_EQ(image->GetWidth(), 2);
}

// Through a real codec (PNG): a decode replaces every prop with the decoder's; a
// failed one leaves the picture as it was and brings the codec's message.
TEST(RasterImage, DecodeTakesTheDecodersPropsAndFailureChangesNothing) {
  auto original = RandomImage(7, 5, 24, 9);
  CImageStream encoded;
  ASSERT_TRUE(original->Encode(encoded, FORMAT_PNG)) << original->props.error_text;
  // end() is the number of bytes written to the stream.
  ASSERT_GT(encoded.end(), 0);

  auto image = RandomImage(3, 3, 8, 10);
  image->props.jpeg_quality = 33;
  CImageStream in;
  ASSERT_TRUE(CImageStream::FromBytes(in, encoded.data(), static_cast<size_t>(encoded.end())));
  ASSERT_TRUE(image->Decode(in, FORMAT_PNG)) << image->props.error_text;
  // The decoder's props replace the image's: the quality of 33 set before goes back to the default
  // 75.
  EXPECT_EQ(image->props.jpeg_quality, 75);
  EXPECT_EQ(image->props.format, FORMAT_PNG);
  EXPECT_TRUE(SamePicture(*image, *original));

  auto before = std::make_unique<CRasterImage>(*image, true, false, false);
  // Starts like a PNG file, but the rest is not a valid PNG, so the decoder fails.
  const uint8_t garbage[32] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  CImageStream bad;
  ASSERT_TRUE(CImageStream::FromBytes(bad, garbage, sizeof garbage));
  image->SetErrorText("");
  EXPECT_FALSE(image->Decode(bad, FORMAT_PNG));
  EXPECT_STRNE(image->props.error_text, "");
  EXPECT_TRUE(SamePicture(*image, *before));

  testsupport::TempDir dir;
  const std::string path = dir.str("a.png");
  // Also runs the round trip through a real file on disk.
  ASSERT_TRUE(original->SaveFile(path.c_str(), FORMAT_PNG));
  CRasterImage loaded;
  ASSERT_TRUE(loaded.LoadFile(path.c_str(), FORMAT_PNG));
  EXPECT_TRUE(SamePicture(loaded, *original));
}

}  // namespace
