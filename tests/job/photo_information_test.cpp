// The batch carries what a photo says about itself into its copies (or leaves the
// personal part out), writes turned photos upright with tags that say so, and shows
// thumbnails of photos in other colour profiles in sRGB.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "job/job_test_support.h"
#include "job/thumbnail_maker.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using jobtest::RecordingOwner;
using jobtest::Settings;
using testsupport::RunCommand;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Exiftool(const std::string& args, const fs::path& file) {
  std::string out;
  RunCommand("exiftool " + args + " " + Quote(file.string()) + " 2>/dev/null", &out);
  return out;
}

TEST(PhotoInformation, TurnedPhotosAreCopiedUprightWithTagsThatAgree) {
  VELMARIN_REQUIRE_TESTDATA(portraits, "exif-orientation");
  if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  testsupport::TempDir dir;
  RecordingOwner owner;
  JobSettings settings = Settings(dir, &owner);
  settings.inputDir = portraits.string();
  settings.thumbDir.clear();
  settings.percent = 25;
  ResizeJob(&settings);

  // Every Portrait_N shows the same upright picture; so must every copy, in its pixels.
  CRasterImage reference;
  ASSERT_TRUE(reference.LoadFile(dir.str("out/Portrait_1.jpg").c_str(), FORMAT_JPG));
  ASSERT_GT(reference.GetHeight(), reference.GetWidth());
  for (int n = 1; n <= 8; ++n) {
    const fs::path copy = dir.path() / "out" / ("Portrait_" + std::to_string(n) + ".jpg");
    SCOPED_TRACE(copy.string());
    CRasterImage image;
    ASSERT_TRUE(image.LoadFile(copy.c_str(), FORMAT_JPG));
    ASSERT_EQ(image.GetWidth(), reference.GetWidth());
    ASSERT_EQ(image.GetHeight(), reference.GetHeight());
    int64_t difference = 0;
    for (int32_t y = 0; y < image.GetHeight(); y += 7) {
      for (int32_t x = 0; x < image.GetWidth(); x += 7) {
        const RGBQUAD a = image.PixelColorAt(x, y), b = reference.PixelColorAt(x, y);
        difference += std::abs(a.rgbRed - b.rgbRed) + std::abs(a.rgbGreen - b.rgbGreen) + std::abs(a.rgbBlue - b.rgbBlue);
      }
    }
    const int64_t samples = int64_t{(image.GetHeight() + 6) / 7} * ((image.GetWidth() + 6) / 7) * 3;
    EXPECT_LT(difference / samples, 6);
    // The tags describe the pixels: no turn left to do, no preview of the old picture.
    EXPECT_EQ(Exiftool("-s3 -n -Orientation -ThumbnailLength", copy), "1\n");
  }
}

// Copies two camera photos (GPS; profile and XMP) into the batch's input folder.
void CopyCameraPhotos(const fs::path& photos, const testsupport::TempDir& dir) {
  for (const char* name : {"Samsung_SM-G935L_Galaxy_S7_Edge.jpg", "Kodak_PIXPRO_S-1.jpg"}) {
    fs::copy_file(photos / name, dir.path() / "in" / name);
  }
}

TEST(PhotoInformation, CopiesKeepTheCameraTagsAndStripLeavesOnlyTheProfile) {
  VELMARIN_REQUIRE_TESTDATA(photos, "photos");
  if (!testsupport::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  const std::string personal = "-s -n -DateTimeOriginal -Make -Model -GPSLatitude -GPSLongitude -xmp:all -exif:all";
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "stripped");
    testsupport::TempDir dir;
    fs::create_directory(dir.path() / "in");
    CopyCameraPhotos(photos, dir);
    RecordingOwner owner;
    JobSettings settings = Settings(dir, &owner);
    settings.percent = 10;
    settings.keepMetadata = keep;
    ResizeJob(&settings);
    for (const char* name : {"Samsung_SM-G935L_Galaxy_S7_Edge.jpg", "Kodak_PIXPRO_S-1.jpg"}) {
      const fs::path source = photos / name;
      const fs::path copy = dir.path() / "out" / name;
      const std::string tags = Exiftool("-s -n -DateTimeOriginal -Make -Model -GPSLatitude -GPSLongitude -XMPToolkit", copy);
      if (keep) {
        EXPECT_EQ(tags, Exiftool("-s -n -DateTimeOriginal -Make -Model -GPSLatitude -GPSLongitude -XMPToolkit", source));
        EXPECT_NE(tags.find("Make"), std::string::npos);
      } else {
        EXPECT_EQ(Exiftool(personal, copy), "");
      }
      EXPECT_EQ(Exiftool("-b -icc_profile", copy), Exiftool("-b -icc_profile", source));
    }
    for (const PhotoOutcome& outcome : owner.outcomes) EXPECT_TRUE(outcome.task.notes.empty()) << outcome.task.notes[0];
  }
}

TEST(PhotoInformation, DamagedExifIsLeftOutWithANoteAndTheCopyIsWritten) {
  testsupport::TempDir dir;
  fs::create_directory(dir.path() / "in");
  const fs::path clean = dir.path() / "clean.jpg";
  jobtest::WritePhoto(clean, FORMAT_JPG);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(clean);
  // An APP1 that says "Exif" and then points its first directory far outside itself.
  const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
  bytes.insert(bytes.begin() + 2, std::begin(app1), std::end(app1));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() / "in" / "photo.jpg", bytes));
  RecordingOwner owner;
  JobSettings settings = Settings(dir, &owner);
  ResizeJob(&settings);
  const PhotoOutcome* outcome = owner.Find("photo.jpg");
  ASSERT_NE(outcome, nullptr);
  EXPECT_TRUE(outcome->copied);
  EXPECT_TRUE(outcome->error.empty()) << outcome->error;
  ASSERT_EQ(outcome->task.notes.size(), 1u);
  EXPECT_EQ(outcome->task.notes[0], "EXIF block left out: EXIF block is damaged (first directory outside the block)");
}

// A wide-gamut RGB profile (the primaries of ProPhoto RGB, gamma 1.8) made by lcms2.
std::vector<uint8_t> WideGamutProfile() {
  const cmsCIExyY white = {0.3457, 0.3585, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

TEST(PhotoInformation, ThumbnailsOfPhotosInAnotherProfileAreInSrgb) {
  testsupport::TempDir dir;
  // One flat colour, so the JPEG and the shrink keep it and only the profile matters.
  const uint8_t blue = 60, green = 150, red = 90;
  CRasterImage image;
  ASSERT_NE(image.Allocate(64, 48, 24, FORMAT_JPG), nullptr);
  for (int32_t y = 0; y < 48; ++y) {
    uint8_t* row = image.RowPtr(y);
    for (int32_t x = 0; x < 64; ++x) {
      row[x * 3] = blue;
      row[x * 3 + 1] = green;
      row[x * 3 + 2] = red;
    }
  }
  image.props.jpeg_quality = 100;
  image.props.metadata = std::make_shared<PhotoMetadata>();
  image.props.metadata->icc = WideGamutProfile();
  const fs::path wide = dir.path() / "wide.jpg";
  ASSERT_TRUE(image.SaveFile(wide.c_str(), FORMAT_JPG));
  image.props.metadata.reset();
  const fs::path plain = dir.path() / "plain.jpg";
  ASSERT_TRUE(image.SaveFile(plain.c_str(), FORMAT_JPG));

  std::string reason;
  const auto thumb_plain = ExtractItemThumbnail(plain.string(), SizePair{16, 16}, 24, nullptr, &reason);
  const auto thumb_wide = ExtractItemThumbnail(wide.string(), SizePair{16, 16}, 24, nullptr, &reason);
  ASSERT_NE(thumb_plain, nullptr);
  ASSERT_NE(thumb_wide, nullptr);
  const uint8_t* p = thumb_plain->Row(5) + 5 * 3;
  const uint8_t* w = thumb_wide->Row(5) + 5 * 3;
  // Without a profile the colour stays; in the wide profile the same numbers are a
  // more saturated colour, which sRGB shows with green further above red and blue.
  EXPECT_NEAR(p[0], blue, 2);
  EXPECT_NEAR(p[1], green, 2);
  EXPECT_NEAR(p[2], red, 2);
  EXPECT_GT(w[1] - w[2], (green - red) + 20);

  // The same conversion by an independent user of the profile (Pillow's ImageCms).
  const std::string& python = "/usr/bin/python3";
  std::string out;
  if (RunCommand(python + " -c 'import PIL.ImageCms' 2>/dev/null") == 0) {
    RunCommand(python + " -c \"import io,sys; from PIL import Image, ImageCms; "
                        "im = Image.open(sys.argv[1]); "
                        "src = ImageCms.ImageCmsProfile(io.BytesIO(im.info['icc_profile'])); "
                        "c = ImageCms.profileToProfile(im, src, ImageCms.createProfile('sRGB'), "
                        "renderingIntent=ImageCms.Intent.PERCEPTUAL).getpixel((32, 24)); print(*c)\" " +
                   Quote(wide.string()),
               &out);
    int r = -1, g = -1, b = -1;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d", &r, &g, &b), 3) << out;
    EXPECT_NEAR(w[2], r, 3);
    EXPECT_NEAR(w[1], g, 3);
    EXPECT_NEAR(w[0], b, 3);
  }
}

}  // namespace
