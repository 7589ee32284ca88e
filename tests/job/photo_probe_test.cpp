// The dry run's and the plan's size probe: the upright size the batch's own decode and
// turn give, read from the head of every format the batch takes (phone formats from
// the shared test data), and the decoder's reason where the head is refused.
#include "job/photo_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "image/raster_image.h"
#include "job/photo_pipeline.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace {

// The upright size as the batch makes it: LoadPhoto, then the turn its pipeline takes.
bool BatchUprightSize(const std::string& path, int32_t format, int64_t* width, int64_t* height) {
  CRasterImage image;
  std::string reason;
  if (LoadPhoto(image, path, format, &reason) != PhotoLoad::kLoaded) return false;
  std::string error;
  if (!TurnPicture(image, PictureOrientation(format, image), error)) return false;
  *width = image.GetWidth();
  *height = image.GetHeight();
  return true;
}

void ExpectProbeMatchesTheBatch(const std::string& path, int32_t expected_format) {
  SCOPED_TRACE(path);
  int64_t want_w = 0, want_h = 0;
  ASSERT_TRUE(BatchUprightSize(path, expected_format, &want_w, &want_h));
  int64_t width = 0, height = 0;
  int32_t format = -1;
  std::string reason;
  ASSERT_TRUE(ProbePhotoSize(path, &width, &height, &format, &reason)) << reason;
  EXPECT_EQ(format, expected_format);
  EXPECT_EQ(width, want_w);
  EXPECT_EQ(height, want_h);
}

TEST(PhotoProbe, EveryWrittenFormatAndEveryJpegAndWebpTurnGiveTheBatchsUprightSize) {
  testsupport::TempDir dir;
  CRasterImage picture;
  fixtures::FillQuadrants(picture, 48, 16);
  int n = 0;
  for (const ImageFormatEntry& entry : ImageFormats()) {
    if (entry.encode == nullptr || !FormatWritesDepth(entry.code, 24)) continue;
    const std::string path = dir.str("p" + std::to_string(n++) + "." + entry.name);
    ASSERT_TRUE(picture.SaveFile(path.c_str(), entry.code)) << path << ": " << picture.props.error_text;
    ExpectProbeMatchesTheBatch(path, entry.code);
  }
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    const std::string jpeg = dir.str("o" + std::to_string(orientation) + ".jpg");
    ASSERT_TRUE(testsupport::WriteFileBytes(jpeg, fixtures::JpegWithOrientation(picture, orientation)));
    ExpectProbeMatchesTheBatch(jpeg, FORMAT_JPG);
    // A WebP copy keeps its photo's EXIF Orientation, and the batch turns it by it.
    CRasterImage turned;
    fixtures::FillQuadrants(turned, 48, 16);
    turned.props.metadata = std::make_shared<PhotoMetadata>();
    turned.props.metadata->exif = fixtures::TiffWithOrientation(false, orientation);
    turned.props.metadata->orientation = orientation;
    const std::string webp = dir.str("o" + std::to_string(orientation) + ".webp");
    ASSERT_TRUE(turned.SaveFile(webp.c_str(), FORMAT_WEBP)) << turned.props.error_text;
    ExpectProbeMatchesTheBatch(webp, FORMAT_WEBP);
  }
}

TEST(PhotoProbe, PhoneFormatsGiveTheBatchsUprightSize) {
  VELMARIN_REQUIRE_TESTDATA(heif, "heif");
  for (const char* name : {"xiaomi.heic", "pug.heic", "L_exif_xmp_iptc.heic", "arrow.heic", "RGB_8_chroma444.heif"}) {
    if (std::filesystem::exists(heif / name)) ExpectProbeMatchesTheBatch((heif / name).string(), FORMAT_HEIF);
  }
  VELMARIN_REQUIRE_TESTDATA(avif, "avif");
  int compared = 0;
  for (const std::string& name : testsupport::FilesBelow(avif)) {
    const std::string path = (avif / name).string();
    if (SniffFormat(path) != FORMAT_AVIF || compared >= 12) continue;
    int64_t w = 0, h = 0;
    if (!BatchUprightSize(path, FORMAT_AVIF, &w, &h)) continue;
    ExpectProbeMatchesTheBatch(path, FORMAT_AVIF);
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// A head the probe refuses is decoded, so the dry run says what the batch would say.
TEST(PhotoProbe, ARefusedHeadGivesTheDecodersReason) {
  testsupport::TempDir dir;
  CRasterImage picture;
  fixtures::FillQuadrants(picture, 8, 8);
  CImageStream png(STREAM_MEMORY);
  ASSERT_TRUE(picture.Encode(png, FORMAT_PNG));
  std::vector<uint8_t> huge(png.data(), png.data() + png.end());
  huge[16] = huge[17] = 0x7F;  // the IHDR width: far above the pixel limit
  const std::string path = dir.str("huge.png");
  ASSERT_TRUE(testsupport::WriteFileBytes(path, huge));
  CRasterImage image;
  std::string decode_reason;
  ASSERT_EQ(LoadPhoto(image, path, FORMAT_PNG, &decode_reason), PhotoLoad::kUnreadable);
  int64_t width = 0, height = 0;
  int32_t format = -1;
  std::string reason;
  EXPECT_FALSE(ProbePhotoSize(path, &width, &height, &format, &reason));
  EXPECT_EQ(format, FORMAT_PNG);
  EXPECT_EQ(reason, decode_reason);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

}  // namespace
