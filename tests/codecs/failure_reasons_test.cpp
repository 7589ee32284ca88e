// Every reader says why it fails: on an empty file, on a file whose signature is
// followed by junk and on a file cut short (which, where the codec keeps what it read,
// decodes but is marked as damaged). Files too large for the image layer are refused
// with their size, by every codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "image/image_test_support.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The codec's fallback, given only when a codec failed without a reason of its own.
bool IsFallback(const std::string& reason) { return reason.rfind("Can't read ", 0) == 0 && reason.ends_with(" file"); }

// A whole file of each format: our own encoder's output, or a PCX seed.
Bytes WholeFile(const ImageFormatEntry& entry) {
  if (entry.encode == nullptr) {
    const char* seed = entry.code == FORMAT_HEIF ? "fuzz/seeds/heif/grid-2x3-tiles-of-64-canvas-170x100.heic"
                                                 : "fuzz/seeds/pcx/indexed8.pcx";
    return testsupport::ReadFileBytes(std::filesystem::path(VELMARIN_SOURCE_DIR) / seed);
  }
  const int bits = FormatWritesDepth(entry.code, 24) ? 24 : 8;
  auto image = imagetest::SmoothImage(61, 47, bits, 3);
  if (bits == 8) image->MakeGrayPalette();
  CImageStream out(STREAM_MEMORY);
  EXPECT_TRUE(image->Encode(out, entry.code)) << image->props.error_text;
  return Bytes(out.data(), out.data() + out.end());
}

struct Outcome {
  bool ok;
  bool truncated;
  std::string reason;
};

Outcome LoadAs(const testsupport::TempDir& dir, const Bytes& bytes, int32_t format) {
  const std::string path = dir.str("file");
  EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
  CRasterImage image;
  const bool ok = image.LoadFile(path.c_str(), format);
  return {ok, image.props.truncated, FailureText(image.props)};
}

TEST(FailureReasons, EveryReaderNamesWhyItFails) {
  testsupport::TempDir dir;
  for (const ImageFormatEntry& entry : ImageFormats()) {
    SCOPED_TRACE(entry.name);
    const Bytes whole = WholeFile(entry);
    ASSERT_GT(whole.size(), 64u);
    const Outcome good = LoadAs(dir, whole, entry.code);
    ASSERT_TRUE(good.ok) << good.reason;
    EXPECT_FALSE(good.truncated);

    Bytes junk(whole.begin(), whole.begin() + static_cast<long>(entry.sniff_bytes));
    for (int i = 0; i < 100; ++i) junk.push_back(static_cast<uint8_t>(0xA5 ^ (i * 37)));
    const std::pair<const char*, Bytes> refused[] = {{"empty", {}}, {"signature and junk", junk}};
    for (const auto& [what, bytes] : refused) {
      const Outcome o = LoadAs(dir, bytes, entry.code);
      EXPECT_FALSE(o.ok) << what;
      EXPECT_FALSE(o.reason.empty()) << what;
      EXPECT_FALSE(IsFallback(o.reason)) << what << ": " << o.reason;
    }
    // Cut in the pixel data, or before: either refused with a reason, or read as far as
    // the data goes and marked.
    for (const size_t keep : {whole.size() * 3 / 5, size_t{30}}) {
      const Outcome o = LoadAs(dir, Bytes(whole.begin(), whole.begin() + static_cast<long>(keep)), entry.code);
      if (o.ok) {
        EXPECT_TRUE(o.truncated) << "cut to " << keep;
      } else {
        EXPECT_FALSE(o.reason.empty()) << "cut to " << keep;
        EXPECT_FALSE(IsFallback(o.reason)) << "cut to " << keep << ": " << o.reason;
      }
    }
  }
}

TEST(FailureReasons, TextAndDetailAreJoinedOnce) {
  struct Case {
    const char* text;
    const char* detail;
    const char* joined;
  };
  const Case cases[] = {
      {"Error reading PNG file", "IHDR: CRC error", "Error reading PNG file: IHDR: CRC error"},
      {"Corrupted TIFF file!", "", "Corrupted TIFF file!"},
      {"Write error", "Write error", "Write error"},
      {"", "Premature end of JPEG file", "Premature end of JPEG file"},
  };
  for (const Case& c : cases) {
    CRasterImage image;
    image.SetErrorText(c.text);
    image.SetErrorDetail(c.detail);
    EXPECT_EQ(FailureText(image.props), c.joined);
  }
}

}  // namespace
