// The format table: names and extensions, content sniffing, and that each entry's
// claims (depths written, frames, read-only) match what its codec really does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/format_table.h"
#include "image/image_test_support.h"

namespace {

TEST(FormatTable, NamesAndExtensions) {
  const std::pair<const char*, int32_t> names[] = {
      {"bmp", FORMAT_BMP}, {"GIF", FORMAT_GIF}, {"jpg", FORMAT_JPG}, {"JPEG", FORMAT_JPG}, {"png", FORMAT_PNG},
      {"ico", FORMAT_ICO}, {"Tif", FORMAT_TIF}, {"tiff", FORMAT_TIF}, {"tga", FORMAT_TGA}, {"pcx", FORMAT_PCX},
      {"jpe", FORMAT_JPG}, {"WebP", FORMAT_WEBP}, {"HEIC", FORMAT_HEIF}, {"heif", FORMAT_HEIF}, {"hif", FORMAT_HEIF},
      {"avif", FORMAT_AVIF}, {"", -1},          {"jp", -1},          {"cur", -1},         {".png", -1},
  };
  for (const auto& [name, code] : names) EXPECT_EQ(FormatFromName(name), code) << name;

  const std::pair<const char*, int32_t> paths[] = {
      {"a.JPEG", FORMAT_JPG}, {"/p/x.png.tga", FORMAT_TGA}, {"/p.png/readme", -1}, {"noext", -1},
      {"/p/a.", -1},          {"dir/scan.Tiff", FORMAT_TIF}, {"DCIM/IMG_0001.HEIC", FORMAT_HEIF},
  };
  for (const auto& [path, code] : paths) EXPECT_EQ(FormatFromExtension(path), code) << path;

  for (const ImageFormatEntry& entry : ImageFormats()) {
    EXPECT_EQ(FindImageFormat(entry.code), &entry);
    EXPECT_STREQ(FormatName(entry.code), entry.name);
    for (const char* const* n = entry.names; *n != nullptr; ++n) EXPECT_EQ(FormatFromName(*n), entry.code) << *n;
  }
  EXPECT_STREQ(FormatName(-1), "?");
  EXPECT_STREQ(FormatName(kImageFormatCount), "?");
  EXPECT_EQ(FindImageFormat(kImageFormatCount), nullptr);
  // Every code below the count has its row (the build checks it too).
  ASSERT_EQ(ImageFormats().size(), static_cast<size_t>(kImageFormatCount));
  for (int32_t code = 0; code < kImageFormatCount; ++code) EXPECT_NE(FindImageFormat(code), nullptr) << code;
}

// What the batch and the command line take from the catalogue.
TEST(FormatTable, ListsUsersSeeComeFromTheRows) {
  EXPECT_EQ(CopyFormatNames(), (std::vector<std::string>{"bmp", "jpg", "png", "tif", "tga", "webp", "avif"}));
  EXPECT_EQ(AllFormatsExtensions(), (std::vector<std::string>{".gif", ".jpeg", ".jpe", ".ico", ".tif", ".tiff", ".tga",
                                                              ".pcx", ".webp", ".heif", ".heic", ".hif", ".avif"}));
  const std::pair<int32_t, int32_t> copies[] = {{FORMAT_JPG, FORMAT_JPG},   {FORMAT_PCX, FORMAT_PNG},
                                                {FORMAT_HEIF, FORMAT_JPG},  {FORMAT_WEBP, FORMAT_WEBP},
                                                {FORMAT_AVIF, FORMAT_AVIF}, {kImageFormatCount, -1}};
  for (const auto& [format, copy] : copies) EXPECT_EQ(CopyFormatFor(format), copy) << format;
  for (const int32_t format : {FORMAT_JPG, FORMAT_BMP, FORMAT_PCX}) EXPECT_FALSE(FormatKeepsTransparency(format));
  for (const int32_t format : {FORMAT_PNG, FORMAT_WEBP, FORMAT_HEIF, FORMAT_AVIF}) EXPECT_TRUE(FormatKeepsTransparency(format));
  for (const ImageFormatEntry& entry : ImageFormats()) {
    EXPECT_EQ(FormatTakesQuality(entry.code),
              entry.code == FORMAT_JPG || entry.code == FORMAT_WEBP || entry.code == FORMAT_AVIF)
        << entry.name;
    // A format that cannot be written says what its copies become, and that is writable.
    if (entry.encode == nullptr) {
      EXPECT_TRUE(FormatWritable(entry.copy_format)) << entry.name;
    }
    EXPECT_NE(entry.read_failed, nullptr);
    EXPECT_EQ(entry.write_failed != nullptr, entry.encode != nullptr) << entry.name;
  }
}

// Every depth the image layer stores, written in every format: the encoder succeeds
// exactly where the table says it writes that depth, what it writes is announced by the
// sniff as the same format (TGA has no signature) and reads back at the same size.
TEST(FormatTable, EntriesTellWhatTheirCodecsDo) {
  for (const ImageFormatEntry& entry : ImageFormats()) {
    for (const int bits : {1, 4, 8, 24}) {
      SCOPED_TRACE(std::string(entry.name) + " at " + std::to_string(bits) + " bits");
      auto image = imagetest::RandomImage(5, 3, bits, 7);
      ASSERT_NE(image, nullptr);
      if (bits == 8) image->MakeGrayPalette();  // the one 8-bit layout a JPEG takes
      CImageStream out(STREAM_MEMORY);
      const bool written = image->Encode(out, entry.code);
      EXPECT_EQ(written, FormatWritesDepth(entry.code, bits)) << image->props.error_text;
      EXPECT_EQ(FormatWritable(entry.code), entry.encode != nullptr);
      if (!written) {
        EXPECT_NE(image->props.error_text[0], '\0');
        continue;
      }
      EXPECT_EQ(SniffFormatBytes(out.data(), static_cast<size_t>(out.end())),
                entry.code == FORMAT_TGA ? -1 : entry.code);
      out.Seek(0, SEEK_SET);
      CRasterImage back;
      ASSERT_TRUE(back.Decode(out, entry.code)) << back.props.error_text;
      EXPECT_EQ(back.GetWidth(), 5);
      EXPECT_EQ(back.GetHeight(), 3);
      EXPECT_EQ(back.props.frame_count > 0, entry.has_frames);
    }
    // Every format's head can be read without decoding it (the plan and the dry run).
    EXPECT_NE(entry.probe, nullptr) << entry.name;
  }
}

TEST(FormatTable, UnknownCodesAndReadOnlyFormatsFailWithAReason) {
  auto image = imagetest::RandomImage(4, 4, 24, 1);
  CImageStream stream(STREAM_MEMORY);
  for (const int32_t code : {-1, kImageFormatCount, int32_t{FORMAT_PCX}, int32_t{FORMAT_HEIF}}) {
    image->SetErrorText("");
    EXPECT_FALSE(image->Encode(stream, code));
    EXPECT_STREQ(image->props.error_text, "Unsupported operation for this format");
  }
  CRasterImage target;
  EXPECT_FALSE(target.Decode(stream, kImageFormatCount));
  EXPECT_STREQ(target.props.error_text, "Unsupported operation for this format");
}

TEST(FormatTable, SniffsSignaturesOnly) {
  const std::pair<std::string, int32_t> heads[] = {
      {std::string("\xFF\xD8\xFF\xE0", 4), FORMAT_JPG},
      {std::string("\x89PNG\r\n\x1A\n", 8), FORMAT_PNG},
      {std::string("\x89PNG", 4), -1},  // too short to be sure
      {"BM", FORMAT_BMP},
      {"GIF89a", FORMAT_GIF},
      {std::string("II*\0", 4), FORMAT_TIF},
      {std::string("MM\0*", 4), FORMAT_TIF},
      {std::string("\0\0\1\0\1\0", 6), FORMAT_ICO},
      {std::string("\0\0\2\0\0\1", 6), FORMAT_ICO},
      {std::string("\0\0\2\0\0\0", 6), -1},  // a true-colour TGA file
      {std::string("\0\0\1\0", 4), -1},
      {std::string("\x0A\x05\x01\x08", 4), FORMAT_PCX},
      {std::string("\x0A\x06\x01\x08", 4), -1},
      {"GIF7", -1},
      {"", -1},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), FORMAT_WEBP},
      {std::string("RIFF\x10\0\0\0WAVE", 12), -1},
      {std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), FORMAT_HEIF},
      {std::string("\0\0\0\x1C" "ftypmif1\0\0\0\0mif1heicavif", 28), FORMAT_HEIF},  // both: HEVC
      {std::string("\0\0\0\x1C" "ftypavif\0\0\0\0avifmif1miaf", 28), FORMAT_AVIF},
      {std::string("\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24), -1},  // a video
  };
  for (const auto& [head, code] : heads) {
    EXPECT_EQ(SniffFormatBytes(reinterpret_cast<const uint8_t*>(head.data()), head.size()), code) << head;
  }
}

}  // namespace
