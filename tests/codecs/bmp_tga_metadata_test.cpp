// BMP and TGA copies hold nothing of what a photo says about itself: each copy written
// from a photo whose record holds EXIF, XMP, IPTC, comments, text or a colour profile
// says in one note what it left out, and a copy of a photo with nothing to lose (or
// whose personal parts --strip took out, or only an sRGB profile) says nothing.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <memory>
#include <string>
#include <vector>

#include "image/raster_image.h"

namespace {

// A little-endian EXIF block whose IFD0 holds an Orientation and, when asked, a link
// to a GPS directory of no entries.
std::vector<uint8_t> ExifBlock(bool gps) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, static_cast<uint8_t>(gps ? 2 : 1), 0,
                            0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  if (gps) {
    const uint8_t gps_at = static_cast<uint8_t>(8 + 2 + 2 * 12 + 4);
    b.insert(b.end(), {0x25, 0x88, 4, 0, 1, 0, 0, 0, gps_at, 0, 0, 0});
  }
  b.insert(b.end(), {0, 0, 0, 0});
  if (gps) b.insert(b.end(), {0, 0, 0, 0, 0, 0});
  return b;
}

// lcms2's own sRGB profile, as bytes.
std::vector<uint8_t> SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  std::vector<uint8_t> bytes;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
    bytes.resize(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

std::vector<std::string> NotesOfCopy(int32_t format, const std::shared_ptr<PhotoMetadata>& metadata) {
  CRasterImage image;
  EXPECT_NE(image.Allocate(6, 4, 24, FORMAT_BMP), nullptr);
  image.props.metadata = metadata;
  CImageStream out;
  EXPECT_TRUE(image.Encode(out, format)) << image.props.error_text;
  return metadata ? metadata->notes : std::vector<std::string>{};
}

TEST(BmpTgaMetadata, EachCopySaysInOneNoteWhatItLeftOut) {
  struct Case {
    const char* name;
    void (*fill)(PhotoMetadata&);
    bool strip;
    const char* left_out;  // what the note names before " left out: ", or null: no note
    const char* pronoun = "them";
  };
  const Case cases[] = {
      {"nothing to lose", [](PhotoMetadata&) {}, false, nullptr},
      {"colour chunks alone", [](PhotoMetadata& m) { m.has_srgb = m.has_gamma = m.has_phys = true; }, false, nullptr},
      // Viewers take a picture without a profile for sRGB.
      {"sRGB profile", [](PhotoMetadata& m) { m.icc = SrgbProfile(); }, false, nullptr},
      {"stripped, sRGB profile",
       [](PhotoMetadata& m) {
         m.exif = ExifBlock(true);
         m.icc = SrgbProfile();
       },
       true, nullptr},
      {"EXIF", [](PhotoMetadata& m) { m.exif = ExifBlock(false); }, false, "EXIF", "it"},
      {"EXIF with GPS and XMP",
       [](PhotoMetadata& m) {
         m.exif = ExifBlock(true);
         m.xmp = {'<', 'x', '/', '>'};
       },
       false, "EXIF with its GPS position and XMP"},
      {"everything",
       [](PhotoMetadata& m) {
         m.exif = ExifBlock(false);
         m.extended_xmp.push_back({1, 2, 3});
         m.photoshop.push_back({'P'});
         m.comments = {"harbour"};
         m.texts.push_back(PhotoTextChunk{"Title", "Harbour", false, false, "", ""});
         m.icc = {0, 0, 1, 0};
       },
       false, "EXIF, XMP, IPTC, comments, PNG text and colour profile"},
      {"everything stripped but the profile",
       [](PhotoMetadata& m) {
         m.exif = ExifBlock(true);
         m.xmp = {'<', 'x', '/', '>'};
         m.comments = {"harbour"};
         m.icc = {0, 0, 1, 0};
       },
       true, "colour profile", "it"},
      {"stripped, no profile",
       [](PhotoMetadata& m) {
         m.exif = ExifBlock(true);
         m.xmp = {'<', 'x', '/', '>'};
         m.photoshop.push_back({'P'});
       },
       true, nullptr},
  };
  for (const auto& [format, name] : {std::pair{FORMAT_BMP, "BMP"}, std::pair{FORMAT_TGA, "TGA"}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.name);
      auto metadata = std::make_shared<PhotoMetadata>();
      c.fill(*metadata);
      if (c.strip) metadata->StripPersonal();
      const std::vector<std::string> notes = NotesOfCopy(format, metadata);
      if (c.left_out == nullptr) {
        EXPECT_TRUE(notes.empty()) << notes.front();
        continue;
      }
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0], std::string(c.left_out) + " left out: a " + name + " file cannot hold " + c.pronoun);
    }
  }
  // A copy without a record says nothing.
  EXPECT_TRUE(NotesOfCopy(FORMAT_BMP, nullptr).empty());
}

TEST(BmpTgaMetadata, EveryCopyOfTheRecordAddsItsNote) {
  auto metadata = std::make_shared<PhotoMetadata>();
  metadata->xmp = {'<', 'x', '/', '>'};
  NotesOfCopy(FORMAT_BMP, metadata);
  const std::vector<std::string> notes = NotesOfCopy(FORMAT_TGA, metadata);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "XMP left out: a BMP file cannot hold it");
  EXPECT_EQ(notes[1], "XMP left out: a TGA file cannot hold it");
}

}  // namespace
