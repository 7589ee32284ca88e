// Thumbnails in another format than BMP (--thumb-format): named with the format's
// extension by the plan's rules, written and read back in that format, and recorded so
// that a thumbnail of another format is not kept by --skip-existing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "image/raster_image.h"
#include "job/batch_plan.h"
#include "job/job_test_support.h"
#include "job/made_from.h"
#include "job/thumbnail_maker.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(ThumbnailFormat, ThePlanNamesThumbnailsWithTheFormatsExtension) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "in");
  jobtest::WritePhoto(dir.path() / "in" / "a.jpg", FORMAT_JPG);
  jobtest::WritePhoto(dir.path() / "in" / "a.png", FORMAT_PNG);
  struct Case {
    int32_t format;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{FORMAT_BMP, {"a.bmp", "a.png.bmp"}}, Case{FORMAT_WEBP, {"a.webp", "a.png.webp"}},
                        Case{FORMAT_JPG, {"a.jpg", "a.png.jpg"}}}) {
    BatchSettings settings = jobtest::Settings(dir, nullptr);
    settings.thumbFormat = c.format;
    const BatchPlan plan = PlanBatch(settings);
    ASSERT_EQ(plan.error, "");
    ASSERT_EQ(plan.tasks.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(plan.tasks[i].thumb_path, dir.str("thumbs/" + c.names[i])) << FormatName(c.format);
    }
    EXPECT_FALSE(plan.tasks[1].notes.empty()) << FormatName(c.format);
  }
  // The record tells the formats apart; BMP's says what it always said.
  BatchSettings bmp, webp;
  webp.thumbFormat = FORMAT_WEBP;
  EXPECT_EQ(ThumbnailShape(bmp), "thumbnail size=100");
  EXPECT_NE(ThumbnailShape(webp), ThumbnailShape(bmp));
}

TEST(ThumbnailFormat, EachFormatIsWrittenWholeAndReadsBack) {
  testsupport::TempDir dir;
  CRasterImage photo;
  jobtest::MakePicture(photo, 60, 40);
  const auto bitmap = MakeThumbnailBitmap(photo, {30, 30}, 1, 16);
  ASSERT_NE(bitmap, nullptr);
  for (const std::string& name : ThumbnailFormatNames()) {
    const int32_t format = FormatFromName(name);
    const std::string path = dir.str("t." + name);
    std::string reason;
    ASSERT_TRUE(SaveThumbnail(bitmap.get(), path, &reason, 0644, nullptr, nullptr, ThumbnailFile{format, 80, nullptr}))
        << name << ": " << reason;
    EXPECT_EQ(SniffFormat(path), format) << name;
    CRasterImage back;
    ASSERT_TRUE(back.LoadFile(path.c_str(), format)) << name;
    EXPECT_EQ(back.GetWidth(), 30) << name;
    EXPECT_EQ(back.GetHeight(), 20) << name;
  }
  // A lossless format keeps the bitmap's pixels exactly.
  CRasterImage png;
  ASSERT_TRUE(png.LoadFile(dir.str("t.png").c_str(), FORMAT_PNG));
  for (int32_t y = 0; y < 20; ++y) {
    ASSERT_EQ(std::vector<uint8_t>(png.RowPtr(19 - y), png.RowPtr(19 - y) + 90),
              std::vector<uint8_t>(bitmap->Row(y), bitmap->Row(y) + 90))
        << y;
  }
}

}  // namespace
