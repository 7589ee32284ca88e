// The TIFF writer: the tag set and compression per bit depth, pixels that come back
// from our reader and from independent readers, and its messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/tiff_codec.h"
#include "peer_decode.h"
#include "test_support.h"
#include "tiff_test_support.h"

namespace {

using peer_decode::RgbaPicture;

// The tags of the first directory of a file, as libtiff reads them.
struct Tags {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 0;
  uint16_t bits = 0;
  uint16_t photometric = 0;
  uint16_t compression = 0;
  uint16_t planar = 0;
  uint16_t orientation = 0;
  uint32_t rows_per_strip = 0;
  uint16_t resolution_unit = 0;
  float x_resolution = 0;
  float y_resolution = 0;
  // Starts at 99 rather than 0, so the later check that the subfile type is 0 can only pass when
  // the read actually produces 0 and not this initial value.
  uint32_t subfile_type = 99;
  bool has_colormap = false;
  std::vector<uint16_t> red, green, blue;
  std::vector<uint16_t> extra_samples;
  // Counted with TIFFNumberOfDirectories, so a writer that adds a second directory (a thumbnail or
  // a second page) makes this greater than 1.
  int pages = 0;
};

// Writes the bytes to a temporary file, opens it with libtiff with warnings and errors silenced,
// and copies each tag into tags; returns false only when the file cannot be written or opened. The
// return values of the scalar TIFFGetField calls are ignored, so a tag libtiff does not report
// keeps its initial value in Tags.
bool ReadTags(const std::vector<uint8_t>& bytes, Tags* tags) {
  testsupport::TempDir dir;
  const std::string path = dir.str("written.tif");
  if (!testsupport::WriteFileBytes(path, bytes)) return false;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_test::SilentTiffHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_test::SilentTiffHandler, nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
  // The options are only needed by TIFFOpenExt itself, so they are freed straight after it, before
  // the open result is checked.
  TIFFOpenOptionsFree(options);
  if (!tif) return false;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tags->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &tags->height);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &tags->samples);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &tags->bits);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &tags->photometric);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &tags->compression);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &tags->planar);
  TIFFGetField(tif, TIFFTAG_ORIENTATION, &tags->orientation);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &tags->rows_per_strip);
  TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &tags->resolution_unit);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &tags->x_resolution);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &tags->y_resolution);
  TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &tags->subfile_type);
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    tags->has_colormap = true;
    // A colormap has 2^bits entries per channel, e.g. 16 for 4 bits and 256 for 8, so this relies
    // on bits having been read first.
    const size_t n = size_t{1} << tags->bits;
    tags->red.assign(red, red + n);
    tags->green.assign(green, green + n);
    tags->blue.assign(blue, blue + n);
  }
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  // libtiff hands back a count and a pointer to its own array, which is copied before TIFFClose
  // releases it.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra)) tags->extra_samples.assign(extra, extra + extra_count);
  tags->pages = TIFFNumberOfDirectories(tif);
  // Closed before dir goes out of scope, so the file is released while it still exists.
  TIFFClose(tif);
  return true;
}

// An image of the given stored depth whose pixels are a pattern of every palette
// entry (indexed) or a smooth gradient (24-bit, kind to JPEG).
void MakeImage(CRasterImage* image, int bits, int width, int height, bool with_alpha = false) {
  // An ASSERT inside a void helper only returns from MakeImage on failure; the calling test goes
  // on, with the failure already recorded.
  ASSERT_TRUE(image->Allocate(width, height, bits, FORMAT_TIF));
  if (bits <= 8) {
    // biClrUsed gives the palette size that Allocate chose for this depth, e.g. 2 entries for 1
    // bit and 16 for 4 bits.
    const int entries = static_cast<int>(image->header.biClrUsed);
    for (int i = 0; i < entries; ++i) {
      // The uint8_t casts wrap, so e.g. entry 5 gets red 265 mod 256 = 9, green 240 and blue 55;
      // the entries differ in every channel so palette mix-ups show.
      image->SetPaletteEntry(i, static_cast<uint8_t>(i * 53), static_cast<uint8_t>(255 - i * 3),
                             static_cast<uint8_t>(i * 7 + 20), 0);
    }
    for (int y = 0; y < height; ++y) {
      // Index (7x + 3y) mod entries uses every entry across a row; with 2 entries, x=1, y=0 gives
      // 7 mod 2 = 1, so a 1-bit row alternates.
      for (int x = 0; x < width; ++x) image->PutPixelIndex(x, y, static_cast<uint8_t>((x * 7 + y * 3) % entries));
    }
  } else {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The low byte is x*4, the next y*4 and the third 128+x-y; for the sizes used here (x
        // below 64, y below 48) each stays within 0..255, e.g. x=63, y=0 gives 252, 0, 191, so no
        // channel wraps.
        image->PutPixelRGB(x, y, static_cast<COLORREF>((x * 4) | ((y * 4) << 8) | ((128 + x - y) << 16)));
      }
    }
    if (with_alpha) {
      image->CreateAlphaPlane();
      for (int y = 0; y < height; ++y) {
        // Alpha falls smoothly from 255; at the largest size used (40x24) the corner gets
        // 255-78-23 = 154, so it never goes negative.
        for (int x = 0; x < width; ++x) image->SetAlphaAt(x, y, static_cast<uint8_t>(255 - 2 * x - y));
      }
    }
  }
}

// EXPECT rather than ASSERT, so on failure the test goes on with whatever bytes were produced and
// the writer's error_text shows in the message.
std::vector<uint8_t> Encode(CRasterImage& image) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(peer_decode::EncodeBytes(image, FORMAT_TIF, &bytes)) << image.props.error_text;
  return bytes;
}

void SetGreyRamp(CRasterImage* image) {
  const int entries = static_cast<int>(image->header.biClrUsed);
  for (int i = 0; i < entries; ++i) {
    // Integer step 255/(entries-1) gives an even grey ramp: 2 entries give 0 and 255, 16 entries
    // step by 17 up to 255, and 256 entries give the identity i -> i.
    const uint8_t v = static_cast<uint8_t>(i * (255 / (entries - 1)));
    image->SetPaletteEntry(i, v, v, v, 0);
  }
}

// ---- tags ----

TEST(TiffEncode, TagSetPerBitDepth) {
  // Each case builds an image and gives the tag values the writer is expected to choose for it.
  struct Case {
    const char* name;
    std::function<void(CRasterImage*)> make;
    uint16_t samples, bits, photometric, compression;
    uint32_t rows_per_strip;
    bool colormap;
    std::vector<uint16_t> extra;
  };
  const std::vector<Case> cases = {
      {"1-bit, entry 0 white",
       [](CRasterImage* im) {
         MakeImage(im, 1, 20, 5);
         // Which of the two entries is white decides between min-is-white and min-is-black; both
         // bilevel cases expect CCITT Group 3 with one row per strip.
         im->SetPaletteEntry(0, 255, 255, 255, 0);
         im->SetPaletteEntry(1, 0, 0, 0, 0);
       },
       1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 1, false, {}},
      {"1-bit, entry 0 black",
       [](CRasterImage* im) {
         MakeImage(im, 1, 20, 5);
         im->SetPaletteEntry(0, 0, 0, 0, 0);
         im->SetPaletteEntry(1, 255, 255, 255, 0);
       },
       1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX3, 1, false, {}},
      {"4-bit colours", [](CRasterImage* im) { MakeImage(im, 4, 9, 4); }, 1, 4, PHOTOMETRIC_PALETTE,
       COMPRESSION_NONE, 1, true, {}},
      {"4-bit grey ramp",
       [](CRasterImage* im) {
         MakeImage(im, 4, 9, 4);
         SetGreyRamp(im);
       },
       1, 4, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, false, {}},
      {"8-bit colours", [](CRasterImage* im) { MakeImage(im, 8, 9, 4); }, 1, 8, PHOTOMETRIC_PALETTE,
       COMPRESSION_PACKBITS, 1, true, {}},
      {"8-bit grey identity",
       [](CRasterImage* im) {
         MakeImage(im, 8, 9, 4);
         SetGreyRamp(im);
       },
       1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 1, false, {}},
      {"24-bit", [](CRasterImage* im) { MakeImage(im, 24, 30, 20); }, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 8,
       false, {}},
      {"24-bit with alpha", [](CRasterImage* im) { MakeImage(im, 24, 30, 20, true); }, 4, 8, PHOTOMETRIC_RGB,
       COMPRESSION_JPEG, 8, false, {EXTRASAMPLE_UNASSALPHA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRasterImage image(FORMAT_TIF);
    c.make(&image);
    // X and Y get different DPI so that swapped resolution tags would be caught.
    image.SetDpiX(300);
    image.SetDpiY(150);
    const std::vector<uint8_t> bytes = Encode(image);
    ASSERT_GT(bytes.size(), 8u);
    // Big-endian TIFF files begin with the byte order mark "MM", so the first byte alone tells the
    // order.
    EXPECT_EQ(bytes[0], 'M');  // written big-endian
    Tags tags;
    ASSERT_TRUE(ReadTags(bytes, &tags));
    EXPECT_EQ(tags.width, static_cast<uint32_t>(image.GetWidth()));
    EXPECT_EQ(tags.height, static_cast<uint32_t>(image.GetHeight()));
    EXPECT_EQ(tags.samples, c.samples);
    EXPECT_EQ(tags.bits, c.bits);
    EXPECT_EQ(tags.photometric, c.photometric);
    EXPECT_EQ(tags.compression, c.compression);
    EXPECT_EQ(tags.rows_per_strip, c.rows_per_strip);
    EXPECT_EQ(tags.has_colormap, c.colormap);
    EXPECT_EQ(tags.extra_samples, c.extra);
    EXPECT_EQ(tags.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(tags.orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(tags.resolution_unit, RESUNIT_INCH);
    EXPECT_FLOAT_EQ(tags.x_resolution, 300);
    EXPECT_FLOAT_EQ(tags.y_resolution, 150);
    EXPECT_EQ(tags.subfile_type, 0u);
    EXPECT_EQ(tags.pages, 1);
    if (c.colormap) {
      const size_t entries = image.header.biClrUsed;
      ASSERT_EQ(tags.red.size(), entries);
      for (size_t i = 0; i < entries; ++i) {
        const RGBQUAD q = image.PaletteQuad(static_cast<int>(i));
        // TIFF colormaps hold 16-bit values; multiplying by 257 maps 0..255 onto 0..65535, e.g.
        // 255*257 = 65535 and 1*257 = 0x0101.
        EXPECT_EQ(tags.red[i], q.rgbRed * 257);
        EXPECT_EQ(tags.green[i], q.rgbGreen * 257);
        EXPECT_EQ(tags.blue[i], q.rgbBlue * 257);
      }
    }
  }
}

TEST(TiffEncode, JpegQualityGovernsTwentyFourBitPages) {
  CRasterImage image(FORMAT_TIF);
  MakeImage(&image, 24, 64, 48);
  // A noisy corner so the quality shows in the size.
  for (int y = 0; y < 16; ++y) {
    // The large multipliers make neighbouring pixels differ widely, which JPEG compresses poorly,
    // so the chosen quality shows in the output size.
    for (int x = 0; x < 16; ++x) image.PutPixelRGB(x, y, static_cast<COLORREF>((x * 7919 + y * 104729) * 2654435761u));
  }
  image.props.jpeg_quality = 10;
  const size_t low = Encode(image).size();
  image.props.jpeg_quality = 95;
  const std::vector<uint8_t> high = Encode(image);
  // The same image at quality 10 must encode smaller than at 95.
  EXPECT_LT(low, high.size());

  CRasterImage back(FORMAT_BMP);
  ASSERT_TRUE(tiff_test::DecodeTiffBytes(high, &back)) << back.props.error_text;
  const tiff_test::Distance d = tiff_test::Compare(peer_decode::FromImage(back), peer_decode::FromImage(image));
  // Only a non-negative colour distance is required here; closeness is checked by the sampled loop
  // below.
  EXPECT_GE(d.colour, 0);
  // Away from the noise the picture is close.
  for (int y = 20; y < 48; y += 5) {
    for (int x = 20; x < 64; x += 5) {
      EXPECT_NEAR(back.PixelColorAt(x, y).rgbRed, image.PixelColorAt(x, y).rgbRed, 4) << x << "," << y;
      EXPECT_NEAR(back.PixelColorAt(x, y).rgbBlue, image.PixelColorAt(x, y).rgbBlue, 4) << x << "," << y;
    }
  }
}

// ---- pixels ----

TEST(TiffEncode, IndexedPagesComeBackExactlyThroughOurReader) {
  // Three depths, each with the coloured palette and a grey ramp, make six round trips.
  for (int bits : {1, 4, 8}) {
    for (bool grey : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (grey ? " bits grey" : " bits colour"));
      CRasterImage image(FORMAT_TIF);
      MakeImage(&image, bits, 37, 11);
      if (grey) SetGreyRamp(&image);
      const std::vector<uint8_t> bytes = Encode(image);
      CRasterImage back(FORMAT_BMP);
      ASSERT_TRUE(tiff_test::DecodeTiffBytes(bytes, &back)) << back.props.error_text;
      const RgbaPicture ours = peer_decode::FromImage(image);
      const RgbaPicture again = peer_decode::FromImage(back);
      if (bits == 1 && !grey) {
        // A bilevel page keeps black and white only: the darker entry becomes black.
        EXPECT_EQ(back.GetBitCount(), 1);
        EXPECT_EQ(back.PaletteQuad(0).rgbGreen, 0);
        EXPECT_EQ(back.PaletteQuad(1).rgbGreen, 255);
        for (int y = 0; y < 11; ++y) {
          // ASSERT stops at the first differing pixel rather than reporting all 407.
          for (int x = 0; x < 37; ++x) ASSERT_EQ(back.PixelIndexAt(x, y), image.PixelIndexAt(x, y)) << x << "," << y;
        }
        continue;
      }
      EXPECT_EQ(back.GetBitCount(), bits);
      // An empty string from Difference means the two pictures match.
      EXPECT_EQ(peer_decode::Difference(again, ours, true), "");
    }
  }
}

TEST(TiffEncode, WrittenPagesOpenInIndependentReadersWithOurPixels) {
  // The test is skipped only when both external readers are missing; either one alone is enough.
  if (peer_decode::PythonWithPillow().empty() && !testsupport::HaveProgram("convert")) {
    GTEST_SKIP() << "neither Pillow nor ImageMagick is available";
  }
  struct Case {
    const char* name;
    int bits;
    bool grey;
    bool alpha;
    // The indexed cases use 0, so they must match exactly; the 24-bit cases use 6.
    int tolerance;  // JPEG pages only
  };
  const std::vector<Case> cases = {
      {"1-bit", 1, true, false, 0},     {"4-bit colours", 4, false, false, 0}, {"4-bit grey", 4, true, false, 0},
      {"8-bit colours", 8, false, false, 0}, {"8-bit grey", 8, true, false, 0}, {"24-bit", 24, false, false, 6},
      {"24-bit with alpha", 24, false, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRasterImage image(FORMAT_TIF);
    MakeImage(&image, c.bits, 40, 24, c.alpha);
    if (c.grey) SetGreyRamp(&image);
    // The quality only matters for the 24-bit cases, the only ones written with JPEG.
    image.props.jpeg_quality = 95;
    testsupport::TempDir dir;
    const std::string path = dir.str("ours.tif");
    // The image is saved to a real file because the external readers take a path.
    ASSERT_TRUE(image.SaveFile(path.c_str(), FORMAT_TIF)) << image.props.error_text;
    const RgbaPicture ours = peer_decode::FromImage(image);
    const auto fits = [&](const tiff_test::Distance& d) {
      return d.colour >= 0 && d.colour <= c.tolerance && d.alpha <= c.tolerance;
    };
    // Pillow first; ImageMagick where Pillow cannot settle it. (ImageMagick hands out
    // the JPEG-compressed page with alpha premultiplied, so there Pillow decides.)
    RgbaPicture pillow;
    int pages = 0;
    const bool pillow_ok = tiff_test::PillowPage(path, 0, &pillow, &pages);
    // A failed read leaves a default Distance, which the failure message below marks with
    // "(failed)".
    const tiff_test::Distance to_pillow = pillow_ok ? tiff_test::Compare(ours, pillow) : tiff_test::Distance{};
    // A fit with Pillow settles the case, and ImageMagick is not run.
    if (fits(to_pillow)) continue;
    RgbaPicture magick;
    const bool magick_ok = peer_decode::MagickDecode(path, "tiff", &magick);
    const tiff_test::Distance to_magick = magick_ok ? tiff_test::Compare(ours, magick) : tiff_test::Distance{};
    EXPECT_TRUE(fits(to_magick)) << "colour/alpha distance to Pillow " << to_pillow.colour << "/" << to_pillow.alpha
                                 << (pillow_ok ? "" : " (failed)") << ", to ImageMagick " << to_magick.colour << "/"
                                 << to_magick.alpha << (magick_ok ? "" : " (failed)");
  }
}

TEST(TiffEncode, TheCallersImageIsLeftAsItWas) {
  CRasterImage image(FORMAT_BMP);
  MakeImage(&image, 24, 13, 7, true);
  // Snapshots of the pixel data and of the alpha plane, one byte per pixel (13*7 = 91 bytes),
  // taken before encoding.
  const std::vector<uint8_t> before(image.dib, image.dib + image.DibSize());
  const std::vector<uint8_t> alpha_before(image.alpha, image.alpha + 13 * 7);
  // The encoded bytes are discarded; only the effect on image is checked.
  Encode(image);
  EXPECT_EQ(std::vector<uint8_t>(image.dib, image.dib + image.DibSize()), before);
  EXPECT_EQ(std::vector<uint8_t>(image.alpha, image.alpha + 13 * 7), alpha_before);
}

// ---- messages ----

TEST(TiffEncode, FailuresCarryTheirMessages) {
  CRasterImage image(FORMAT_TIF);
  // One image serves every failure below, and each failing call overwrites its error_text.
  MakeImage(&image, 8, 300, 300);

  // A file stream without its FILE.
  CImageStream closed(STREAM_FILE);
  // A file-kind stream that was never given a FILE must be refused before any writing starts.
  EXPECT_FALSE(image.Encode(closed, FORMAT_TIF));
  EXPECT_STREQ(image.props.error_text, "invalid file pointer");

  // A FILE that takes no bytes: libtiff cannot even write the header.
  testsupport::TempDir dir;
  const std::string path = dir.str("read-only.tif");
  ASSERT_TRUE(testsupport::WriteFileBytes(path, {1, 2, 3}));
  // Opened for reading only, so every write fails; libtiff cannot even write the header, and the
  // writer reports an initialization failure.
  FILE* read_only = std::fopen(path.c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  EXPECT_FALSE(image.Encode(read_only, FORMAT_TIF));
  EXPECT_STREQ(image.props.error_text, "initialization fail");
  std::fclose(read_only);

  // A device that is always full: the rows cannot be written.
  if (FILE* full = std::fopen("/dev/full", "wb")) {
    // Cleared so the expected text must come from this call and not from the previous case.
    image.SetErrorText("");
    EXPECT_FALSE(image.Encode(full, FORMAT_TIF));
    EXPECT_STREQ(image.props.error_text, "Error saving TIFF file");
    std::fclose(full);
  }

  // No picture at all.
  CRasterImage empty(FORMAT_TIF);
  CImageStream sink(STREAM_MEMORY);
  EXPECT_FALSE(empty.Encode(sink, FORMAT_TIF));
  EXPECT_STREQ(empty.props.error_text, "Error saving TIFF file");
}

}  // namespace
