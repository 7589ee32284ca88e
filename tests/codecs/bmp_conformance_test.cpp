// The BMP codec against files and readers we did not write: the bmpsuite collection
// (g/ good, q/ questionable, b/ bad, x/ extreme) and independent readers
// (ImageMagick, Pillow).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "bmp_test_files.h"
#include "peer_decode.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;

namespace {

const std::set<std::string> kReaderMessages = {
    "Not a BMP",           "Error reading BMP info", "Can't allocate memory", "compression type not supported",
    "unknown compression", "can't allocate memory",
};

// The picture of a file as an independent reader gives it. ImageMagick first: Pillow
// reads the literal runs of 4-bit RLE files wrongly (one pixel per byte) and refuses
// 32-bit masks in an unusual order.
bool PeerPicture(const fs::path& file, peer_decode::RgbaPicture* out, std::string* reader) {
  if (peer_decode::MagickDecode(file, "bmp", out)) {
    *reader = "ImageMagick";
    return true;
  }
  *reader = "Pillow";
  return peer_decode::PillowDecode(file, out);
}

bool HavePeer() { return testsupport::HaveProgram("convert") || !peer_decode::PythonWithPillow().empty(); }

// Readers differ in how they widen the 5 or 6 bits of a 16-bit file's channels to 8
// (ours puts the bits at the top of the byte, others scale to the full range), so
// those channels are compared at the depth the file stores.
std::array<uint8_t, 3> ChannelMasks(const std::vector<uint8_t>& file) {
  std::array<uint8_t, 3> masks = {0xFF, 0xFF, 0xFF};
  if (file.size() < 66 || file[0] != 'B' || bmptest::FileLe32(file, 14) < 40) return masks;
  if ((file[28] | (file[29] << 8)) != 16) return masks;
  uint32_t fields[3] = {0x7C00, 0x03E0, 0x001F};
  if (bmptest::FileLe32(file, 30) == BI_BITFIELDS) {
    for (int i = 0; i < 3; ++i) fields[i] = bmptest::FileLe32(file, 54 + 4 * i);
  }
  for (int i = 0; i < 3; ++i) {
    const int bits = std::popcount(fields[i]);
    if (bits < 8) masks[i] = static_cast<uint8_t>(0xFF << (8 - bits));
  }
  return masks;
}

void KeepChannelBits(peer_decode::RgbaPicture& picture, const std::array<uint8_t, 3>& masks) {
  for (size_t i = 0; i < picture.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) picture.rgba[i + c] &= masks[c];
  }
}

std::vector<fs::path> BmpFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".bmp") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(BmpSuite, GoodFilesMatchAnIndependentReader) {
  VELMARIN_REQUIRE_TESTDATA(dir, "bmpsuite/g");
  if (!HavePeer()) GTEST_SKIP() << "no independent reader (ImageMagick's convert, or python3 with PIL)";
  size_t decoded = 0, compared = 0;
  for (const fs::path& file : BmpFiles(dir)) {
    const std::string name = file.filename().string();
    CRasterImage image;
    if (!image.LoadFile(file.c_str(), FORMAT_BMP)) {
      ADD_FAILURE() << name << ": " << image.props.error_text;
      continue;
    }
    ++decoded;
    std::string reader;
    peer_decode::RgbaPicture peer;
    ASSERT_TRUE(PeerPicture(file, &peer, &reader)) << name << ": no reader gives its picture";
    peer_decode::RgbaPicture ours = peer_decode::FromImage(image);
    const auto masks = ChannelMasks(ReadFileBytes(file));
    KeepChannelBits(ours, masks);
    KeepChannelBits(peer, masks);
    EXPECT_EQ(peer_decode::Difference(ours, peer, false), "") << name << " against " << reader;
    ++compared;
  }
  std::cout << "bmpsuite g/: " << decoded << " decoded, " << compared << " compared with an independent reader\n";
  EXPECT_GT(decoded, 0u);
}

// Questionable, bad and extreme files: none may crash or read out of bounds (the
// sanitizer build runs this too); each decodes or fails with one of the reader's
// messages.
TEST(BmpSuite, OtherFilesDecodeOrFailWithAMessage) {
  VELMARIN_REQUIRE_TESTDATA(root, "bmpsuite");
  for (const char* sub : {"q", "b", "x"}) {
    const fs::path dir = root / sub;
    if (!fs::is_directory(dir)) continue;
    size_t decoded = 0, failed = 0;
    std::ostringstream failures;
    for (const fs::path& file : BmpFiles(dir)) {
      CRasterImage image;
      if (image.LoadFile(file.c_str(), FORMAT_BMP)) {
        ++decoded;
        EXPECT_GT(image.GetWidth(), 0);
        EXPECT_GT(image.GetHeight(), 0);
        continue;
      }
      ++failed;
      failures << " " << file.filename().string() << " (" << image.props.error_text << ")";
      const std::string message = image.props.error_text;
      EXPECT_TRUE(kReaderMessages.count(message) || message.starts_with("image too large ("))
          << file << ": '" << message << "'";
    }
    std::cout << "bmpsuite " << sub << "/: " << decoded << " decoded, " << failed << " failed:" << failures.str()
              << "\n";
  }
}

// Pictures we write open in an independent reader with exactly our pixels.
TEST(BmpSuite, WrittenFilesOpenElsewhereWithOurPixels) {
  if (!HavePeer()) GTEST_SKIP() << "no independent reader (ImageMagick's convert, or python3 with PIL)";
  testsupport::TempDir tmp;
  for (int bits : {1, 4, 8, 24}) {
    CRasterImage image;
    ASSERT_NE(image.Allocate(37, 11, bits, FORMAT_BMP), nullptr);
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 37; ++x) {
        const int v = x * 5 + y * 9;
        if (bits == 24) {
          image.PutPixelColor(x, y, RGBQUAD{static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v * 3),
                                            static_cast<uint8_t>(v * 11), 0});
        } else {
          image.PutPixelIndex(x, y, static_cast<uint8_t>(v % (1 << bits)));
        }
      }
    }
    if (bits <= 8) {
      const auto palette = bmptest::TestPalette(1 << bits);
      image.LoadPaletteQuads(palette.data(), static_cast<int32_t>(palette.size()));
    }
    const fs::path file = tmp.path() / ("written" + std::to_string(bits) + ".bmp");
    ASSERT_TRUE(image.SaveFile(file.c_str(), FORMAT_BMP)) << image.props.error_text;
    for (const bool magick : {true, false}) {
      peer_decode::RgbaPicture peer;
      const bool read = magick ? peer_decode::MagickDecode(file, "bmp", &peer) : peer_decode::PillowDecode(file, &peer);
      if (!read) continue;  // that reader is not installed
      EXPECT_EQ(peer_decode::Difference(peer_decode::FromImage(image), peer, false), "")
          << bits << " bits in " << (magick ? "ImageMagick" : "Pillow");
    }
  }
}

}  // namespace
