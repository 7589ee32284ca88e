// The HEIF reader: pictures built here with libheif's own HEVC encoder (lossless, so
// every pixel is known) for rounding, transparency, orientation, colour descriptions,
// metadata items and damage; and the shared suite's phone photos and depth pictures
// with their PNG references.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/heif_codec.h"
#include "codecs/metadata_exif.h"
#include "codecs/png_codec.h"
#include "image/image_stream.h"
#include "test_support.h"

// x265 3.5 (libheif's HEVC encoder, which builds this file's pictures) leaves one block
// of every encoder it opens allocated; in the AddressSanitizer build that is no leak of
// ours.
#if defined(__SANITIZE_ADDRESS__)
#define HEIF_TEST_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEIF_TEST_LEAK_CHECKS 1
#endif
#endif
#ifdef HEIF_TEST_LEAK_CHECKS
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace {

namespace fs = std::filesystem;

// ---- decoding ----

bool DecodeBytes(const std::vector<uint8_t>& bytes, CHeifCodec& image, bool keep_metadata = false) {
  CImageStream stream;
  if (!bytes.empty() && !CImageStream::FromBytes(stream, bytes.data(), bytes.size())) return false;
  image.props.keep_metadata = keep_metadata ? 1 : 0;
  return image.Decode(stream);
}

std::string Reason(const CRasterImage& image) { return FailureText(image.props); }

struct Rgba {
  uint8_t r, g, b, a;
};

// The pixel at (x, y) counted from the top, alpha 255 without a plane.
Rgba PixelAt(const CRasterImage& image, int32_t x, int32_t y) {
  const int32_t row = image.GetHeight() - 1 - y;
  const uint8_t* p = image.RowPtr(row) + x * 3;
  const uint8_t a = image.HasAlpha() ? image.alpha[static_cast<size_t>(row) * image.GetWidth() + x] : 255;
  return {p[2], p[1], p[0], a};
}

// ---- pictures made with libheif's encoder ----

bool HaveHevcEncoder() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

#define REQUIRE_HEVC_ENCODER()                                                        \
  if (!HaveHevcEncoder()) {                                                           \
    GTEST_SKIP() << "libheif has no HEVC encoder here: the built pictures need one"; \
  }

struct Fixture {
  int width = 8;
  int height = 6;
  int bits = 8;
  bool alpha = false;
  bool premultiplied = false;
  std::vector<uint16_t> samples;  // top-down rows, red green blue (alpha) per pixel
  int primaries = 1;
  int transfer = 13;
  int orientation = 1;
  std::vector<std::vector<uint8_t>> exif_items;  // each Exif item's bytes as stored
  std::string xmp;
  std::vector<uint8_t> iptc;
  int thumbnail = 0;           // bounding box of a thumbnail, or 0
  bool second_is_primary = false;  // a second picture (flat grey) made the primary one
};

int Channels(const Fixture& f) { return f.alpha ? 4 : 3; }

// Distinct values in every sample, so a pixel out of place shows.
void FillPattern(Fixture& f) {
  const int max = (1 << f.bits) - 1;
  f.samples.resize(static_cast<size_t>(f.width) * f.height * Channels(f));
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      for (int c = 0; c < Channels(f); ++c) {
        const int v = ((x * 37 + y * 91 + c * 53) * 13 + x * y) % (max + 1);
        f.samples[(static_cast<size_t>(y) * f.width + x) * Channels(f) + c] = static_cast<uint16_t>(v);
      }
    }
  }
}

heif_error AppendBytes(heif_context*, const void* data, size_t size, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

struct HeifImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
using HeifImage = std::unique_ptr<heif_image, HeifImageRelease>;

HeifImage MakeHeifImage(const Fixture& f) {
  const bool wide = f.bits > 8;
  const heif_chroma chroma = wide ? (f.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (f.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* raw = nullptr;
  if (heif_image_create(f.width, f.height, heif_colorspace_RGB, chroma, &raw).code != heif_error_Ok) return nullptr;
  HeifImage image(raw);
  if (heif_image_add_plane(raw, heif_channel_interleaved, f.width, f.height, f.bits).code != heif_error_Ok) {
    return nullptr;
  }
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
  const int n = f.width * Channels(f);
  for (int y = 0; y < f.height; ++y) {
    for (int i = 0; i < n; ++i) {
      const uint16_t v = f.samples[static_cast<size_t>(y) * n + i];
      if (wide) {
        plane[y * stride + i * 2] = static_cast<uint8_t>(v & 0xFF);
        plane[y * stride + i * 2 + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        plane[y * stride + i] = static_cast<uint8_t>(v);
      }
    }
  }
  if (f.premultiplied) heif_image_set_premultiplied_alpha(raw, 1);
  return image;
}

// The fixture as a HEIF file: lossless HEVC in RGB (matrix 0, 4:4:4), so decoding gives
// back exactly the samples given. Empty (with a failure recorded) when libheif refuses.
std::vector<uint8_t> EncodeHeif(const Fixture& f) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  heif_encoder* raw_encoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &raw_encoder).code != heif_error_Ok) {
    ADD_FAILURE() << "no HEVC encoder";
    return {};
  }
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(raw_encoder, heif_encoder_release);
  heif_encoder_set_lossless(raw_encoder, 1);
  heif_encoder_set_parameter(raw_encoder, "chroma", "444");
  heif_encoder_set_logging_level(raw_encoder, 0);

  std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(heif_nclx_color_profile_alloc(),
                                                                                   heif_nclx_color_profile_free);
  heif_nclx_color_profile_set_color_primaries(nclx.get(), static_cast<uint16_t>(f.primaries));
  heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), static_cast<uint16_t>(f.transfer));
  nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
  nclx->full_range_flag = 1;
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                  heif_encoding_options_free);
  options->output_nclx_profile = nclx.get();
  options->macOS_compatibility_workaround_no_nclx_profile = 0;  // write the nclx box
  options->image_orientation = static_cast<heif_orientation>(f.orientation);

  HeifImage image = MakeHeifImage(f);
  if (!image) {
    ADD_FAILURE() << "heif_image_create refused the fixture";
    return {};
  }
  heif_image_set_nclx_color_profile(image.get(), nclx.get());
  heif_image_handle* handle = nullptr;
  heif_error e = heif_context_encode_image(context.get(), image.get(), raw_encoder, options.get(), &handle);
  if (e.code != heif_error_Ok) {
    ADD_FAILURE() << "encode: " << e.message;
    return {};
  }
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> primary(handle, heif_image_handle_release);
  if (f.thumbnail > 0) {
    heif_image_handle* thumb = nullptr;
    e = heif_context_encode_thumbnail(context.get(), image.get(), handle, raw_encoder, options.get(), f.thumbnail,
                                      &thumb);
    if (e.code != heif_error_Ok) ADD_FAILURE() << "thumbnail: " << e.message;
    if (thumb != nullptr) heif_image_handle_release(thumb);
  }
  for (const std::vector<uint8_t>& item : f.exif_items) {
    e = heif_context_add_generic_metadata(context.get(), handle, item.data(), static_cast<int>(item.size()), "Exif",
                                          nullptr);
    if (e.code != heif_error_Ok) ADD_FAILURE() << "Exif item: " << e.message;
  }
  if (!f.xmp.empty()) {
    e = heif_context_add_XMP_metadata(context.get(), handle, f.xmp.data(), static_cast<int>(f.xmp.size()));
    if (e.code != heif_error_Ok) ADD_FAILURE() << "XMP item: " << e.message;
  }
  if (!f.iptc.empty()) {
    e = heif_context_add_generic_metadata(context.get(), handle, f.iptc.data(), static_cast<int>(f.iptc.size()),
                                          "iptc", nullptr);
    if (e.code != heif_error_Ok) ADD_FAILURE() << "iptc item: " << e.message;
  }
  if (f.second_is_primary) {
    Fixture grey = f;
    std::fill(grey.samples.begin(), grey.samples.end(), uint16_t{100});
    HeifImage second = MakeHeifImage(grey);
    heif_image_handle* second_handle = nullptr;
    e = heif_context_encode_image(context.get(), second.get(), raw_encoder, options.get(), &second_handle);
    if (e.code != heif_error_Ok) {
      ADD_FAILURE() << "second picture: " << e.message;
      return {};
    }
    heif_context_set_primary_image(context.get(), second_handle);
    heif_image_handle_release(second_handle);
  }
  std::vector<uint8_t> out;
  heif_writer writer{1, AppendBytes};
  e = heif_context_write(context.get(), &writer, &out);
  if (e.code != heif_error_Ok) ADD_FAILURE() << "write: " << e.message;
  return out;
}

Fixture PatternFixture(int width, int height, int bits = 8, bool alpha = false) {
  Fixture f;
  f.width = width;
  f.height = height;
  f.bits = bits;
  f.alpha = alpha;
  FillPattern(f);
  return f;
}

uint8_t Rounded(uint32_t v, uint32_t max) { return static_cast<uint8_t>((v * 255 + max / 2) / max); }

// A little-endian EXIF block: IFD0 with Make "Test" and Orientation.
std::vector<uint8_t> SmallExif(uint16_t orientation) {
  return {'I', 'I', 42, 0, 8, 0, 0, 0,                                       // header, IFD0 at 8
          2, 0,                                                              // two entries
          0x0F, 0x01, 2, 0, 5, 0, 0, 0, 38, 0, 0, 0,                         // Make: 5 ASCII at 38
          0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(orientation), 0, 0, 0,  // Orientation
          0, 0, 0, 0,                                                        // no IFD1
          'T', 'e', 's', 't', 0, 0};
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<uint8_t> kExifSignature = {'E', 'x', 'i', 'f', 0, 0};

std::vector<uint8_t> BigEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Offset of the first box of the given type's header in a file, or npos.
size_t FindBox(const std::vector<uint8_t>& file, const char* type, size_t from = 0) {
  for (size_t i = from + 4; i + 4 <= file.size(); ++i) {
    if (std::memcmp(file.data() + i, type, 4) == 0) return i - 4;
  }
  return std::string::npos;
}

void PutBigEndian32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
  const std::vector<uint8_t> b = BigEndian32(v);
  std::copy(b.begin(), b.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

// The Orientation the record's EXIF block says (0 when the block is unreadable).
uint16_t ExifOrientationOf(const PhotoMetadata& m) {
  uint16_t orientation = 0;
  return ReadExifOrientation(m.exif, &orientation) ? orientation : 0;
}

// The text of an ASCII entry of a directory, without its closing zero, or "(none)".
std::string EntryText(const std::vector<ExifEntry>& entries, uint16_t tag) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const ExifEntry& e) { return e.tag == tag; });
  if (it == entries.end()) return "(none)";
  std::string text(it->value.begin(), it->value.end());
  text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
  return text;
}

bool HasEntry(const std::vector<ExifEntry>& entries, uint16_t tag) {
  return std::any_of(entries.begin(), entries.end(), [&](const ExifEntry& e) { return e.tag == tag; });
}

// ---- sniffing ----

std::vector<uint8_t> Ftyp(const char* major, std::initializer_list<const char*> compatible) {
  std::vector<uint8_t> box = BigEndian32(static_cast<uint32_t>(16 + 4 * compatible.size()));
  for (const char* s : {"ftyp", major}) box.insert(box.end(), s, s + 4);
  box.insert(box.end(), 4, 0);  // minor version
  for (const char* s : compatible) box.insert(box.end(), s, s + 4);
  return box;
}

TEST(HeifSniff, BrandsSayWhetherTheFileIsHeif) {
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    bool heif;
  };
  const std::vector<Case> cases = {
      {"iPhone: heic, mif1 heic", Ftyp("heic", {"mif1", "heic"}), true},
      {"generic major, heic compatible", Ftyp("mif1", {"mif1", "heic", "hevc"}), true},
      {"generic only", Ftyp("mif1", {"mif1", "miaf"}), true},
      {"image sequence", Ftyp("msf1", {"msf1", "hevc"}), true},
      {"each HEVC brand as major", Ftyp("heix", {}), true},
      {"heim", Ftyp("heim", {}), true},
      {"heis", Ftyp("heis", {}), true},
      {"hevx", Ftyp("hevx", {}), true},
      {"AVIF major", Ftyp("avif", {"mif1", "heic"}), false},
      {"AVIF sequence major", Ftyp("avis", {"msf1"}), false},
      {"generic major, AVIF compatible", Ftyp("mif1", {"mif1", "avif", "miaf"}), false},
      {"generic major, both codecs", Ftyp("mif1", {"avif", "heic"}), true},
      {"MP4 video", Ftyp("isom", {"isom", "mp41"}), false},
      {"QuickTime", Ftyp("qt  ", {"qt  "}), false},
      {"box too short", {0, 0, 0, 8, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}, false},
      {"not ftyp", {0, 0, 0, 16, 'm', 'o', 'o', 'v', 'h', 'e', 'i', 'c', 0, 0, 0, 0}, false},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1}, false},
      {"eleven bytes", {0, 0, 0, 16, 'f', 't', 'y', 'p', 'h', 'e', 'i'}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SniffHeif(c.head.data(), c.head.size()), c.heif) << c.name;
  }
  // Brands past the box's own end or past kHeifSniffBytes are not read.
  std::vector<uint8_t> short_box = Ftyp("mif1", {"avif"});
  short_box[3] = 16;  // the box ends before its compatible brand
  EXPECT_TRUE(SniffHeif(short_box.data(), short_box.size()));
  const std::vector<uint8_t> late =
      Ftyp("isom", {"isom", "isom", "isom", "isom", "isom", "isom", "isom", "isom", "isom", "isom", "isom", "isom",
                    "heic"});
  EXPECT_FALSE(SniffHeif(late.data(), late.size()));
  EXPECT_FALSE(SniffHeif(nullptr, 64));
}

// ---- pixels ----

void ExpectPixelsOf(const Fixture& f, const CRasterImage& image) {
  ASSERT_EQ(image.GetWidth(), f.width);
  ASSERT_EQ(image.GetHeight(), f.height);
  ASSERT_EQ(image.GetBitCount(), 24);
  ASSERT_EQ(image.HasAlpha(), f.alpha);
  const uint32_t max = (1u << f.bits) - 1;
  int wrong = 0;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const uint16_t* s = &f.samples[(static_cast<size_t>(y) * f.width + x) * Channels(f)];
      const Rgba got = PixelAt(image, x, y);
      const Rgba want = {Rounded(s[0], max), Rounded(s[1], max), Rounded(s[2], max),
                         f.alpha ? Rounded(s[3], max) : uint8_t{255}};
      if (std::memcmp(&got, &want, sizeof got) != 0 && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int{got.r} << " " << int{got.g} << " "
                      << int{got.b} << " " << int{got.a} << ", want " << int{want.r} << " " << int{want.g} << " "
                      << int{want.b} << " " << int{want.a};
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(HeifDecode, EverySampleIsRoundedToEightBits) {
  REQUIRE_HEVC_ENCODER();
  // 8 bits come through unchanged; 10 and 12 bits are rounded, (v * 255 + max / 2) /
  // max, where libheif would cut the low bits (1023 * 255 / 1023 ... 3 -> 1, not 0).
  for (const int bits : {8, 10, 12}) {
    for (const bool alpha : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (alpha ? " bits RGBA" : " bits RGB"));
      Fixture f = PatternFixture(13, 7, bits, alpha);
      // Values where rounding and cutting differ.
      if (bits > 8) {
        const uint16_t max = static_cast<uint16_t>((1 << bits) - 1);
        f.samples[0] = 3;
        f.samples[1] = static_cast<uint16_t>(max - 2);
        f.samples[2] = max;
      }
      const std::vector<uint8_t> file = EncodeHeif(f);
      ASSERT_FALSE(file.empty());
      CHeifCodec image;
      ASSERT_TRUE(DecodeBytes(file, image)) << Reason(image);
      ExpectPixelsOf(f, image);
      if (bits == 10) {
        EXPECT_EQ(PixelAt(image, 0, 0).r, 1);  // 3 of 1023 rounds up
      }
    }
  }
}

TEST(HeifDecode, PremultipliedAlphaIsUndone) {
  REQUIRE_HEVC_ENCODER();
  Fixture f = PatternFixture(4, 2, 8, true);
  // Straight colours 200, 100, 50 at alphas 255, 128, 64, 0 and a few more.
  const uint16_t alphas[8] = {255, 128, 64, 0, 1, 200, 17, 255};
  for (int i = 0; i < 8; ++i) {
    const uint16_t a = alphas[i];
    const uint16_t straight[3] = {200, 100, 50};
    for (int c = 0; c < 3; ++c) f.samples[i * 4 + c] = static_cast<uint16_t>((straight[c] * a + 127) / 255);
    f.samples[i * 4 + 3] = a;
  }
  f.premultiplied = true;
  const std::vector<uint8_t> file = EncodeHeif(f);
  ASSERT_FALSE(file.empty());
  CHeifCodec image;
  ASSERT_TRUE(DecodeBytes(file, image)) << Reason(image);
  ASSERT_TRUE(image.HasAlpha());
  for (int i = 0; i < 8; ++i) {
    const Rgba got = PixelAt(image, i % 4, i / 4);
    const uint32_t a = alphas[i];
    EXPECT_EQ(got.a, a);
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) {
      const uint32_t stored = f.samples[i * 4 + c];
      const uint32_t want = std::min<uint32_t>(255, (stored * 255 + a / 2) / a);
      const uint8_t value = c == 0 ? got.r : c == 1 ? got.g : got.b;
      EXPECT_EQ(value, want) << "pixel " << i << " channel " << c;
    }
  }
}

// Where source pixel (sx, sy) of a w x h picture lands when shown with EXIF
// orientation o (the picture shown is h x w for 5..8).
void ShownAt(int o, int w, int h, int sx, int sy, int* dx, int* dy) {
  switch (o) {
    case 2: *dx = w - 1 - sx, *dy = sy; break;
    case 3: *dx = w - 1 - sx, *dy = h - 1 - sy; break;
    case 4: *dx = sx, *dy = h - 1 - sy; break;
    case 5: *dx = sy, *dy = sx; break;
    case 6: *dx = h - 1 - sy, *dy = sx; break;
    case 7: *dx = h - 1 - sy, *dy = w - 1 - sx; break;
    case 8: *dx = sy, *dy = w - 1 - sx; break;
    default: *dx = sx, *dy = sy; break;
  }
}

TEST(HeifDecode, RotationAndMirroringAreAppliedAndExifOrientationBecomesOne) {
  REQUIRE_HEVC_ENCODER();
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    Fixture f = PatternFixture(6, 4);
    f.orientation = o;  // written as irot and imir boxes
    // The camera's EXIF says the same turn: information only in a HEIF file.
    f.exif_items.push_back(Concat({BigEndian32(0), SmallExif(static_cast<uint16_t>(o))}));
    const std::vector<uint8_t> file = EncodeHeif(f);
    ASSERT_FALSE(file.empty());
    CHeifCodec image;
    ASSERT_TRUE(DecodeBytes(file, image, true)) << Reason(image);
    const bool turned = o >= 5;
    ASSERT_EQ(image.GetWidth(), turned ? f.height : f.width);
    ASSERT_EQ(image.GetHeight(), turned ? f.width : f.height);
    int wrong = 0;
    for (int sy = 0; sy < f.height; ++sy) {
      for (int sx = 0; sx < f.width; ++sx) {
        int dx = 0, dy = 0;
        ShownAt(o, f.width, f.height, sx, sy, &dx, &dy);
        const uint16_t* s = &f.samples[(static_cast<size_t>(sy) * f.width + sx) * 3];
        const Rgba got = PixelAt(image, dx, dy);
        if ((got.r != s[0] || got.g != s[1] || got.b != s[2]) && ++wrong <= 3) {
          ADD_FAILURE() << "source " << sx << "," << sy << " not at " << dx << "," << dy;
        }
      }
    }
    ASSERT_NE(image.props.metadata, nullptr);
    const PhotoMetadata& m = *image.props.metadata;
    EXPECT_EQ(m.orientation, 1);
    EXPECT_EQ(ExifOrientationOf(m), 1);
  }
}

TEST(HeifDecode, ThePrimaryPictureNeverItsThumbnailOrAnotherPicture) {
  REQUIRE_HEVC_ENCODER();
  Fixture f = PatternFixture(64, 48);
  f.thumbnail = 16;
  const std::vector<uint8_t> with_thumbnail = EncodeHeif(f);
  ASSERT_FALSE(with_thumbnail.empty());
  CHeifCodec image;
  ASSERT_TRUE(DecodeBytes(with_thumbnail, image)) << Reason(image);
  ExpectPixelsOf(f, image);

  // The second picture of the file is marked primary: it is the one shown.
  f.thumbnail = 0;
  f.second_is_primary = true;
  const std::vector<uint8_t> two = EncodeHeif(f);
  ASSERT_FALSE(two.empty());
  CHeifCodec second;
  ASSERT_TRUE(DecodeBytes(two, second)) << Reason(second);
  const Rgba p = PixelAt(second, 5, 5);
  EXPECT_EQ(p.r, 100);
  EXPECT_EQ(p.g, 100);
  EXPECT_EQ(p.b, 100);
}

// ---- metadata ----

TEST(HeifMetadata, ExifLosesHeifsOffsetHeaderWhateverTheWriterPutBeforeIt) {
  REQUIRE_HEVC_ENCODER();
  const std::vector<uint8_t> tiff = SmallExif(3);
  struct Case {
    const char* name;
    std::vector<uint8_t> item;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"offset 0, TIFF header next", Concat({BigEndian32(0), tiff}), true},
      {"offset 6 past Exif\\0\\0", Concat({BigEndian32(6), kExifSignature, tiff}), true},
      {"offset 0 but Exif\\0\\0 before the header", Concat({BigEndian32(0), kExifSignature, tiff}), true},
      {"a JPEG APP1 header before Exif\\0\\0", Concat({BigEndian32(10), {0xFF, 0xE1, 0, 50}, kExifSignature, tiff}),
       true},
      {"offset past the item", Concat({BigEndian32(5000), tiff}), false},
      {"no TIFF header", Concat({BigEndian32(0), std::vector<uint8_t>(40, 0x55)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = PatternFixture(8, 6);
    f.exif_items.push_back(c.item);
    const std::vector<uint8_t> file = EncodeHeif(f);
    ASSERT_FALSE(file.empty());
    CHeifCodec image;
    ASSERT_TRUE(DecodeBytes(file, image, true)) << Reason(image);
    ASSERT_NE(image.props.metadata, nullptr);
    const PhotoMetadata& m = *image.props.metadata;
    EXPECT_EQ(m.orientation, 1);
    if (!c.kept) {
      EXPECT_TRUE(m.exif.empty());
      EXPECT_FALSE(m.notes.empty());
      continue;
    }
    ASSERT_GE(m.exif.size(), 8u);
    EXPECT_EQ(std::memcmp(m.exif.data(), "II*\0", 4), 0);
    ExifDirectories dirs;
    std::vector<std::string> notes;
    ASSERT_TRUE(ParseExifBlock(m.exif, &dirs, &notes));
    EXPECT_EQ(EntryText(dirs.ifd0, 0x010F), "Test");
    EXPECT_EQ(ExifOrientationOf(m), 1);
  }
}

TEST(HeifMetadata, XmpAndIptcAreKeptOnlyWhenAsked) {
  REQUIRE_HEVC_ENCODER();
  Fixture f = PatternFixture(8, 6);
  f.xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"6\"/></rdf:RDF></x:xmpmeta>"
      "                    <?xpacket end=\"w\"?>";
  f.iptc = {0x1C, 0x02, 0x5A, 0x00, 0x08, 'B', 'u', 'd', 'a', 'p', 'e', 's', 't'};
  const std::vector<uint8_t> file = EncodeHeif(f);
  ASSERT_FALSE(file.empty());

  CHeifCodec plain;
  ASSERT_TRUE(DecodeBytes(file, plain, false)) << Reason(plain);
  EXPECT_EQ(plain.props.metadata, nullptr);

  CHeifCodec image;
  ASSERT_TRUE(DecodeBytes(file, image, true)) << Reason(image);
  ASSERT_NE(image.props.metadata, nullptr);
  const PhotoMetadata& m = *image.props.metadata;
  const std::string xmp(m.xmp.begin(), m.xmp.end());
  EXPECT_NE(xmp.find("x:xmpmeta"), std::string::npos);
  EXPECT_NE(xmp.find("tiff:Orientation=\"1\""), std::string::npos) << xmp;
  ASSERT_EQ(m.photoshop.size(), 1u);
  const std::vector<uint8_t>& block = m.photoshop[0];
  ASSERT_GE(block.size(), kPhotoshopSignatureSize + 12 + f.iptc.size());
  EXPECT_EQ(std::memcmp(block.data(), kPhotoshopSignature, kPhotoshopSignatureSize), 0);
  const uint8_t* resource = block.data() + kPhotoshopSignatureSize;
  EXPECT_EQ(std::memcmp(resource, "8BIM\x04\x04\0\0", 8), 0);
  EXPECT_EQ(resource[11], f.iptc.size());
  EXPECT_EQ(std::memcmp(resource + 12, f.iptc.data(), f.iptc.size()), 0);
  EXPECT_EQ(block.size() % 2, 0u);
}

// ---- colour ----

struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

Profile OpenProfile(const std::vector<uint8_t>& icc) {
  return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

// The profile the reader gives a picture whose nclx box names these primaries (and
// the sRGB transfer), or empty.
std::vector<uint8_t> ProfileForPrimaries(int primaries) {
  Fixture f = PatternFixture(8, 6);
  f.primaries = primaries;
  CHeifCodec image;
  if (!DecodeBytes(EncodeHeif(f), image, true) || image.props.metadata == nullptr) {
    ADD_FAILURE() << "primaries " << primaries << ": " << Reason(image);
    return {};
  }
  return image.props.metadata->icc;
}

TEST(HeifColour, NclxPrimariesOtherThanBt709BecomeAnIccProfile) {
  REQUIRE_HEVC_ENCODER();
  // BT.709 primaries (and unspecified ones) are sRGB's: no profile.
  for (const int primaries : {1, 2}) EXPECT_TRUE(ProfileForPrimaries(primaries).empty()) << primaries;
  // BT.2020: the profile's colorants are BT.2020's primaries adapted to D50 (as
  // published with the well-known BT.2020 ICC profiles), its curve sRGB's.
  const Profile profile = OpenProfile(ProfileForPrimaries(9));
  ASSERT_NE(profile, nullptr);
  const struct {
    cmsTagSignature tag;
    double x, y, z;
  } colorants[] = {{cmsSigRedColorantTag, 0.6734, 0.2790, -0.0019},
                   {cmsSigGreenColorantTag, 0.1657, 0.6753, 0.0300},
                   {cmsSigBlueColorantTag, 0.1251, 0.0456, 0.7972}};
  for (const auto& c : colorants) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), c.tag));
    ASSERT_NE(xyz, nullptr);
    EXPECT_NEAR(xyz->X, c.x, 0.002);
    EXPECT_NEAR(xyz->Y, c.y, 0.002);
    EXPECT_NEAR(xyz->Z, c.z, 0.002);
  }
  char description[64] = {};
  cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", description, sizeof description);
  EXPECT_NE(std::strncmp(description, "sRGB", 4), 0) << description;
  // The sRGB curve: mid grey of the encoding is 21.4 % linear light.
  const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile.get(), cmsSigRedTRCTag));
  ASSERT_NE(curve, nullptr);
  EXPECT_NEAR(cmsEvalToneCurveFloat(curve, 0.5f), 0.2140f, 0.001f);
}

// libheif hands out the colour record of an nclx box with code points it does not know
// together with an error; such a description counts as none (and the record is freed:
// the sanitizer build would report it).
TEST(HeifColour, NclxCodePointsLibheifDoesNotKnowCountAsNone) {
  REQUIRE_HEVC_ENCODER();
  const Fixture f = PatternFixture(16, 8);
  const std::vector<uint8_t> good = EncodeHeif(f);
  ASSERT_FALSE(good.empty());
  for (const int field : {0, 2}) {  // colour primaries, transfer characteristics
    SCOPED_TRACE(field == 0 ? "primaries 0" : "transfer 0");
    std::vector<uint8_t> file = good;
    const size_t colr = FindBox(file, "colr");
    ASSERT_NE(colr, std::string::npos);
    ASSERT_EQ(std::memcmp(file.data() + colr + 8, "nclx", 4), 0);
    file[colr + 12 + field] = 0;
    file[colr + 13 + field] = 0;
    CHeifCodec image;
    ASSERT_TRUE(DecodeBytes(file, image, true)) << Reason(image);
    ExpectPixelsOf(f, image);
    ASSERT_NE(image.props.metadata, nullptr);
    EXPECT_TRUE(image.props.metadata->icc.empty());
  }
}

// The HDR transfers come out as SDR: black stays black, light grows with the signal,
// reference white (203 cd/m2) lands just under white and the peak on white.
TEST(HeifColour, PqAndHlgPicturesAreBroughtToSdr) {
  REQUIRE_HEVC_ENCODER();
  struct Case {
    int transfer;
    const char* name;
    uint16_t reference_white;  // 10-bit code of 203 cd/m2
  };
  for (const Case c : {Case{16, "PQ", 594}, Case{18, "HLG", 768}}) {
    SCOPED_TRACE(c.name);
    Fixture f = PatternFixture(64, 2, 10);
    for (int x = 0; x < 64; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        f.samples[static_cast<size_t>(x) * 3 + ch] = static_cast<uint16_t>(x * 1023 / 63);  // a grey ramp
        f.samples[(64 + static_cast<size_t>(x)) * 3 + ch] = x == 0 ? c.reference_white : 0;
      }
    }
    f.transfer = c.transfer;
    CHeifCodec image;
    ASSERT_TRUE(DecodeBytes(EncodeHeif(f), image, true)) << Reason(image);
    EXPECT_EQ(PixelAt(image, 0, 0).g, 0);
    EXPECT_EQ(PixelAt(image, 63, 0).g, 255);
    for (int x = 1; x < 64; ++x) EXPECT_GE(PixelAt(image, x, 0).g, PixelAt(image, x - 1, 0).g) << x;
    const uint8_t white = PixelAt(image, 0, 1).g;
    EXPECT_GE(white, 240);
    EXPECT_LT(white, 255);
    ASSERT_NE(image.props.metadata, nullptr);
    const std::vector<std::string>& notes = image.props.metadata->notes;
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                            [&](const std::string& n) { return n.find(c.name) != std::string::npos; }));
  }
}

// ---- grids, put together here ----
//
// libheif 1.15 writes no grids, so a grid file is assembled from single pictures it
// encoded: their hvcC properties and coded data, under a grid item of our own.

void Put16(std::vector<uint8_t>& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::vector<uint8_t> Box(const char* type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> box;
  Put32(box, static_cast<uint32_t>(payload.size() + 8));
  box.insert(box.end(), type, type + 4);
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

std::vector<uint8_t> FullBox(const char* type, uint8_t version, uint32_t flags, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> body = {version, uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)};
  body.insert(body.end(), payload.begin(), payload.end());
  return Box(type, body);
}

struct CodedTile {
  std::vector<uint8_t> hvcc;  // the whole hvcC box
  std::vector<uint8_t> data;  // the coded picture
};

// The hvcC box and coded data of the one coded picture of a file libheif wrote: the
// item of its iloc box whose data lies in the file (libheif 1.15 may wrap the picture
// in a one-tile grid of its own, whose record lies in idat).
bool TakeTile(const std::vector<uint8_t>& file, CodedTile* tile) {
  const size_t hvcc = FindBox(file, "hvcC");
  const size_t iloc = FindBox(file, "iloc");
  if (hvcc == std::string::npos || iloc == std::string::npos) return false;
  tile->hvcc.assign(file.begin() + hvcc, file.begin() + hvcc + Get32(file, hvcc));
  const uint8_t version = file[iloc + 8];
  const int offset_size = file[iloc + 12] >> 4, length_size = file[iloc + 12] & 15, base_size = file[iloc + 13] >> 4;
  const int index_size = version >= 1 ? file[iloc + 13] & 15 : 0;
  if (version > 1) return false;
  auto read = [&](size_t& at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | file[at++];
    return v;
  };
  size_t at = iloc + 14;
  const uint64_t items = read(at, 2);
  for (uint64_t i = 0; i < items && at < file.size(); ++i) {
    read(at, 2);  // item id
    const uint64_t method = version >= 1 ? read(at, 2) & 15 : 0;
    read(at, 2);  // data reference
    const uint64_t base = read(at, base_size);
    const uint64_t extents = read(at, 2);
    for (uint64_t e = 0; e < extents; ++e) {
      read(at, index_size);
      const uint64_t offset = base + read(at, offset_size);
      const uint64_t length = read(at, length_size);
      if (method == 0 && extents == 1 && offset + length <= file.size()) {
        tile->data.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                          file.begin() + static_cast<std::ptrdiff_t>(offset + length));
        return true;
      }
    }
  }
  return false;
}

// A HEIF file whose primary picture is a grid of rows x columns of the tiles (in rows)
// on a canvas of the given size; the grid's ispe says ispe_width x ispe_height.
std::vector<uint8_t> GridFile(const std::vector<CodedTile>& tiles, int rows, int columns, uint32_t tile_width,
                              uint32_t tile_height, uint32_t canvas_width, uint32_t canvas_height, uint32_t ispe_width,
                              uint32_t ispe_height) {
  const uint16_t n = static_cast<uint16_t>(tiles.size());
  std::vector<uint8_t> grid = {0, uint8_t(canvas_width > 0xFFFF || canvas_height > 0xFFFF ? 1 : 0),
                               uint8_t(rows - 1), uint8_t(columns - 1)};
  if (grid[1] != 0) {
    Put32(grid, canvas_width);
    Put32(grid, canvas_height);
  } else {
    Put16(grid, canvas_width);
    Put16(grid, canvas_height);
  }
  std::vector<uint8_t> ftyp_payload;
  for (const char* s : {"heic", "\0\0\0\0", "mif1", "heic"}) ftyp_payload.insert(ftyp_payload.end(), s, s + 4);
  const std::vector<uint8_t> ftyp = Box("ftyp", ftyp_payload);
  std::vector<uint8_t> hdlr(4, 0);
  for (const char* s : {"pict"}) hdlr.insert(hdlr.end(), s, s + 4);
  hdlr.insert(hdlr.end(), 13, 0);
  std::vector<uint8_t> pitm;
  Put16(pitm, 1);
  std::vector<uint8_t> infes;
  Put16(infes, static_cast<uint32_t>(n + 1));
  for (uint16_t id = 1; id <= n + 1; ++id) {
    std::vector<uint8_t> infe;
    Put16(infe, id);
    Put16(infe, 0);
    const char* type = id == 1 ? "grid" : "hvc1";
    infe.insert(infe.end(), type, type + 4);
    infe.push_back(0);
    const std::vector<uint8_t> box = FullBox("infe", 2, id == 1 ? 0 : 1, infe);  // tiles hidden
    infes.insert(infes.end(), box.begin(), box.end());
  }
  std::vector<uint8_t> dimg;
  Put16(dimg, 1);
  Put16(dimg, n);
  for (uint16_t id = 2; id <= n + 1; ++id) Put16(dimg, id);
  // Properties: each tile's hvcC (1..n), the tiles' ispe (n+1), the grid's ispe (n+2).
  std::vector<uint8_t> ipco;
  for (const CodedTile& t : tiles) ipco.insert(ipco.end(), t.hvcc.begin(), t.hvcc.end());
  for (const auto& [w, h] : {std::pair{tile_width, tile_height}, std::pair{ispe_width, ispe_height}}) {
    std::vector<uint8_t> ispe;
    Put32(ispe, w);
    Put32(ispe, h);
    const std::vector<uint8_t> box = FullBox("ispe", 0, 0, ispe);
    ipco.insert(ipco.end(), box.begin(), box.end());
  }
  std::vector<uint8_t> ipma;
  Put32(ipma, static_cast<uint32_t>(n + 1));
  Put16(ipma, 1);
  ipma.insert(ipma.end(), {1, uint8_t(n + 2)});
  for (uint16_t id = 2; id <= n + 1; ++id) {
    Put16(ipma, id);
    ipma.insert(ipma.end(), {2, uint8_t(0x80 | (id - 1)), uint8_t(n + 1)});
  }
  std::vector<uint8_t> iprp = Box("ipco", ipco);
  const std::vector<uint8_t> ipma_box = FullBox("ipma", 0, 0, ipma);
  iprp.insert(iprp.end(), ipma_box.begin(), ipma_box.end());

  // iloc version 1: 4-byte offsets and lengths, the grid record in idat, the tiles in
  // mdat after the meta box (whose size does not depend on the offsets).
  auto iloc = [&](uint32_t mdat_data_start) {
    std::vector<uint8_t> b = {0x44, 0x00};
    Put16(b, static_cast<uint32_t>(n + 1));
    Put16(b, 1);
    Put16(b, 1);  // construction method 1: idat
    Put16(b, 0);
    Put16(b, 1);
    Put32(b, 0);
    Put32(b, static_cast<uint32_t>(grid.size()));
    uint32_t at = mdat_data_start;
    for (uint16_t id = 2; id <= n + 1; ++id) {
      const CodedTile& t = tiles[id - 2];
      Put16(b, id);
      Put16(b, 0);
      Put16(b, 0);
      Put16(b, 1);
      Put32(b, at);
      Put32(b, static_cast<uint32_t>(t.data.size()));
      at += static_cast<uint32_t>(t.data.size());
    }
    return FullBox("iloc", 1, 0, b);
  };
  auto meta = [&](uint32_t mdat_data_start) {
    std::vector<uint8_t> body;
    for (const std::vector<uint8_t>& box :
         {FullBox("hdlr", 0, 0, hdlr), FullBox("pitm", 0, 0, pitm), iloc(mdat_data_start), FullBox("iinf", 0, 0, infes),
          FullBox("iref", 0, 0, Box("dimg", dimg)), Box("iprp", iprp), Box("idat", grid)}) {
      body.insert(body.end(), box.begin(), box.end());
    }
    return FullBox("meta", 0, 0, body);
  };
  const uint32_t data_start = static_cast<uint32_t>(ftyp.size() + meta(0).size() + 8);
  std::vector<uint8_t> mdat;
  for (const CodedTile& t : tiles) mdat.insert(mdat.end(), t.data.begin(), t.data.end());
  return Concat({ftyp, meta(data_start), Box("mdat", mdat)});
}

struct GridPicture {
  std::vector<uint8_t> file;
  Fixture whole;  // the tiles put together: the picture the grid shows
};

// 2 x 3 lossless tiles of 64 x 64 (libheif codes smaller pictures padded to 64 and
// wraps them in a grid of its own), each its own part of one pattern, on a canvas of
// the given size (at most 192 x 128; a smaller canvas cuts the tiles off at its right
// and bottom).
GridPicture MakeGrid(uint32_t canvas_width, uint32_t canvas_height, uint32_t ispe_width, uint32_t ispe_height) {
  constexpr int kRows = 2, kColumns = 3, kTile = 64;
  GridPicture grid;
  grid.whole = PatternFixture(kTile * kColumns, kTile * kRows);
  std::vector<CodedTile> tiles;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      Fixture tile = PatternFixture(kTile, kTile);
      for (int y = 0; y < kTile; ++y) {
        for (int x = 0; x < kTile; ++x) {
          for (int ch = 0; ch < 3; ++ch) {
            tile.samples[(static_cast<size_t>(y) * kTile + x) * 3 + ch] =
                grid.whole.samples[((static_cast<size_t>(r) * kTile + y) * grid.whole.width + c * kTile + x) * 3 + ch];
          }
        }
      }
      CodedTile coded;
      if (!TakeTile(EncodeHeif(tile), &coded)) {
        ADD_FAILURE() << "no tile in libheif's file";
        return {};
      }
      tiles.push_back(std::move(coded));
    }
  }
  grid.file = GridFile(tiles, kRows, kColumns, kTile, kTile, canvas_width, canvas_height, ispe_width, ispe_height);
  // What the canvas shows: the top-left canvas_width x canvas_height of the tiles.
  Fixture shown = PatternFixture(static_cast<int>(std::min<uint32_t>(canvas_width, kTile * kColumns)),
                                 static_cast<int>(std::min<uint32_t>(canvas_height, kTile * kRows)));
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width * 3; ++x) {
      shown.samples[static_cast<size_t>(y) * shown.width * 3 + x] =
          grid.whole.samples[static_cast<size_t>(y) * grid.whole.width * 3 + x];
    }
  }
  grid.whole = std::move(shown);
  return grid;
}

TEST(HeifGrid, AGridComesOutWhole) {
  REQUIRE_HEVC_ENCODER();
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{192, 128}, {170, 100}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " canvas");
    const GridPicture grid = MakeGrid(w, h, w, h);
    ASSERT_FALSE(grid.file.empty());
    CHeifCodec image;
    ASSERT_TRUE(DecodeBytes(grid.file, image)) << Reason(image);
    ExpectPixelsOf(grid.whole, image);
  }
}

// libheif 1.15 allocates a grid's canvas at the size the grid record gives, not the
// size its ispe says (the one checked before decoding): the side limit handed to
// libheif keeps any canvas within the reader's pixel limit.
TEST(HeifGrid, ACanvasBeyondTheSideLimitIsRefusedWhateverTheHeaderSays) {
  REQUIRE_HEVC_ENCODER();
  struct Case {
    uint32_t width, height;
    int64_t max_pixels;
  };
  for (const Case c : {Case{60000, 60000, kMaxImagePixels}, Case{16385, 128, kMaxImagePixels}, Case{1025, 128, 1 << 20},
                       Case{4000, 4000, 1 << 20}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const GridPicture grid = MakeGrid(c.width, c.height, 192, 128);
    ASSERT_FALSE(grid.file.empty());
    CHeifCodec image;
    image.max_pixels = c.max_pixels;
    EXPECT_FALSE(DecodeBytes(grid.file, image));
    EXPECT_STREQ(image.props.error_text, "Can't read HEIF file");
    EXPECT_NE(std::string(image.props.error_detail).find("limit"), std::string::npos) << Reason(image);
  }
  // A canvas other than the header's but within the limits is the picture.
  const GridPicture grid = MakeGrid(192, 128, 170, 100);
  CHeifCodec image;
  ASSERT_TRUE(DecodeBytes(grid.file, image)) << Reason(image);
  ExpectPixelsOf(grid.whole, image);
}

// ---- damage and limits ----

TEST(HeifFailures, DamagedFilesFailWithAReasonAndNeverCrash) {
  REQUIRE_HEVC_ENCODER();
  const std::vector<uint8_t> good = EncodeHeif(PatternFixture(16, 16, 8, true));
  ASSERT_FALSE(good.empty());
  {
    CHeifCodec image;
    EXPECT_FALSE(DecodeBytes({}, image));
    EXPECT_STREQ(image.props.error_text, "Can't read HEIF file");
    EXPECT_STREQ(image.props.error_detail, "the file is empty");
  }
  {
    CHeifCodec image;
    EXPECT_FALSE(DecodeBytes(Ftyp("heic", {"mif1", "heic"}), image));
    EXPECT_STREQ(image.props.error_text, "Can't read HEIF file");
    EXPECT_NE(std::string(image.props.error_detail).find("meta"), std::string::npos) << Reason(image);
  }
  // Every length the file could have been cut at fails: the data a picture needs is
  // checked against the file's end before anything is decoded.
  for (size_t length = 1; length < good.size(); length += (length < 400 ? 1 : 37)) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    CHeifCodec image;
    ASSERT_FALSE(DecodeBytes(cut, image)) << "cut at " << length;
    EXPECT_STREQ(image.props.error_text, "Can't read HEIF file") << length;
    EXPECT_NE(image.props.error_detail[0], '\0') << length;
    EXPECT_FALSE(image.HasDib());
  }
  // Flipped bytes anywhere: a decode that goes through gives a whole picture, one
  // that does not gives a reason.
  for (size_t at = 0; at < good.size(); at += 3) {
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0xA5;
    CHeifCodec image;
    if (DecodeBytes(bad, image)) {
      EXPECT_TRUE(image.HasDib());
    } else {
      EXPECT_NE(Reason(image), "") << at;
    }
  }
}

TEST(HeifFailures, APictureAboveTheLimitIsRefusedBeforeDecoding) {
  REQUIRE_HEVC_ENCODER();
  const std::vector<uint8_t> good = EncodeHeif(PatternFixture(64, 64));
  ASSERT_FALSE(good.empty());
  const size_t ispe = FindBox(good, "ispe");
  ASSERT_NE(ispe, std::string::npos);
  // The coded picture is 64 x 64 whatever the header says: had it been decoded, the
  // decode would have succeeded.
  {
    std::vector<uint8_t> big = good;
    PutBigEndian32(big, ispe + 12, 16385);
    PutBigEndian32(big, ispe + 16, 16384);
    CHeifCodec image;
    EXPECT_FALSE(DecodeBytes(big, image));
    EXPECT_EQ(Reason(image), ImageTooLargeText(16385, 16384));
  }
  // A side beyond libheif's limit (set to sqrt(limit) + 1) is refused by libheif itself
  // while it reads the file.
  {
    std::vector<uint8_t> wide = good;
    PutBigEndian32(wide, ispe + 12, 40000);
    PutBigEndian32(wide, ispe + 16, 64);
    CHeifCodec image;
    EXPECT_FALSE(DecodeBytes(wide, image));
    EXPECT_STREQ(image.props.error_text, "Can't read HEIF file");
    EXPECT_NE(std::string(image.props.error_detail).find("limit"), std::string::npos) << Reason(image);
  }
  // A lowered limit counts too.
  {
    CHeifCodec image;
    image.max_pixels = 64 * 63;
    EXPECT_FALSE(DecodeBytes(good, image));
    EXPECT_EQ(Reason(image), ImageTooLargeText(64, 64));
  }
}

TEST(HeifFailures, AStopRequestEndsTheDecode) {
  REQUIRE_HEVC_ENCODER();
  const std::vector<uint8_t> good = EncodeHeif(PatternFixture(16, 16));
  std::atomic<bool> stop{true};
  CHeifCodec image;
  image.props.stop = &stop;
  EXPECT_FALSE(DecodeBytes(good, image));
  EXPECT_STREQ(image.props.error_text, "stopped");
  stop = false;
  CHeifCodec again;
  again.props.stop = &stop;
  EXPECT_TRUE(DecodeBytes(good, again)) << Reason(again);
}

// ---- the shared suite ----

fs::path SuiteFile(const fs::path& dir, const char* name) { return dir / name; }

bool DecodeFile(const fs::path& path, CHeifCodec& image, bool keep_metadata = false) {
  return DecodeBytes(testsupport::ReadFileBytes(path), image, keep_metadata);
}

// A PNG as top-down 16-bit red, green, blue, alpha samples (grey widened, 8-bit files
// scaled by 257, alpha 65535 where the file has none). libpng jumps back on errors, so
// the two functions that may jump keep nothing with a destructor.
struct PngReading {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_bytep* rows = nullptr;
};

bool ReadPngHead(PngReading* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_init_io(r->png, r->file);
  png_read_info(r->png, r->info);
  png_set_expand(r->png);
  png_set_expand_16(r->png);
  png_set_gray_to_rgb(r->png);
  png_set_add_alpha(r->png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  r->width = png_get_image_width(r->png, r->info);
  r->height = png_get_image_height(r->png, r->info);
  return png_get_rowbytes(r->png, r->info) == r->width * 8;
}

bool ReadPngRows(PngReading* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_read_image(r->png, r->rows);
  return true;
}

bool ReadPng16(const fs::path& path, int* width, int* height, std::vector<uint16_t>* rgba) {
  PngReading r;
  r.file = std::fopen(path.c_str(), "rb");
  if (r.file == nullptr) return false;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  r.info = r.png ? png_create_info_struct(r.png) : nullptr;
  bool ok = r.info != nullptr && ReadPngHead(&r) && r.width < 10000 && r.height < 10000;
  std::vector<uint8_t> bytes;
  std::vector<png_bytep> rows;
  if (ok) {
    bytes.resize(static_cast<size_t>(r.width) * r.height * 8);
    for (png_uint_32 y = 0; y < r.height; ++y) rows.push_back(bytes.data() + static_cast<size_t>(y) * r.width * 8);
    r.rows = rows.data();
    ok = ReadPngRows(&r);
  }
  png_destroy_read_struct(&r.png, &r.info, nullptr);
  std::fclose(r.file);
  if (!ok) return false;
  *width = static_cast<int>(r.width);
  *height = static_cast<int>(r.height);
  rgba->resize(bytes.size() / 2);
  for (size_t i = 0; i < rgba->size(); ++i) (*rgba)[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return true;
}

TEST(HeifSuite, DepthPicturesMatchTheirPngReferences) {
  VELMARIN_REQUIRE_TESTDATA(dir, "heif/depths");
  // Each X_8 picture was made from X_8.png, each RGB(A)_10 and _12 from RGB(A)_16.png.
  // (L_16.png is not the source of L_10 and L_12: it holds their ramp inverted, as
  // heif-convert's output shows too; those two are left out.) The pictures are lossy
  // HEVC with subsampled colour: no sample may be off by more than kMaxError levels of
  // 255, and the mean error stays below kMeanError (measured on this suite: at most 7,
  // and a mean of up to 3.12 for the small RGB pictures, whose hard edges suffer most
  // from subsampling; heif-convert's own output differs from them by as much). Colour
  // errors count as much as the pixel shows: weighted by its alpha.
  constexpr int kMaxError = 8;
  constexpr double kMeanError = 3.5;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".heif") continue;
    const size_t mark = name.find("__");
    if (mark == std::string::npos) continue;
    const size_t depth_at = name.rfind('_', mark - 1);
    if (depth_at == std::string::npos) continue;
    const std::string kind = name.substr(0, depth_at);
    const std::string depth = name.substr(depth_at + 1, mark - depth_at - 1);
    if (depth != "8" && kind.rfind("RGB", 0) != 0) continue;
    const std::string reference =
        kind + "_" + (depth == "8" ? "8" : "16") + name.substr(mark, name.size() - mark - 5) + ".png";
    if (!fs::exists(dir / reference)) continue;
    SCOPED_TRACE(name + " against " + reference);
    int w = 0, h = 0;
    std::vector<uint16_t> ref;
    ASSERT_TRUE(ReadPng16(dir / reference, &w, &h, &ref));
    CHeifCodec image;
    ASSERT_TRUE(DecodeFile(entry.path(), image)) << Reason(image);
    ASSERT_EQ(image.GetWidth(), w);
    ASSERT_EQ(image.GetHeight(), h);
    const bool has_alpha = kind.back() == 'A';
    EXPECT_EQ(image.HasAlpha(), has_alpha);
    int worst = 0;
    double total = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgba got = PixelAt(image, x, y);
        const uint16_t* want = &ref[(static_cast<size_t>(y) * w + x) * 4];
        const int shown = Rounded(want[3], 65535);
        const uint8_t values[4] = {got.r, got.g, got.b, got.a};
        for (int c = 0; c < (has_alpha ? 4 : 3); ++c) {
          int error = std::abs(values[c] - Rounded(want[c], 65535));
          if (c < 3) error = (error * shown + 127) / 255;
          worst = std::max(worst, error);
          total += error;
        }
      }
    }
    const double mean = total / (static_cast<double>(w) * h * (has_alpha ? 4 : 3));
    EXPECT_LE(worst, kMaxError);
    EXPECT_LT(mean, kMeanError);
    ++compared;
  }
  EXPECT_EQ(compared, 16);
}

TEST(HeifSuite, SniffAnnouncesEverySuitePhoto) {
  VELMARIN_REQUIRE_TESTDATA(dir, "heif");
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".heic" && ext != ".heif") continue;
    std::vector<uint8_t> head = testsupport::ReadFileBytes(entry.path());
    if (head.empty()) continue;
    head.resize(std::min(head.size(), kHeifSniffBytes));
    EXPECT_TRUE(SniffHeif(head.data(), head.size())) << entry.path();
  }
}

// The phone photos: the primary picture (not the thumbnail, depth map, gain map or
// another picture of the file) at its shown size, and the EXIF of the camera (without
// HEIF's offset header) with its make, date and place.
TEST(HeifSuite, PhonePhotosGiveThePrimaryPictureAndTheCamerasExif) {
  VELMARIN_REQUIRE_TESTDATA(dir, "heif");
  struct Case {
    const char* file;
    int width, height;
    const char* make;  // or null: no EXIF expected
    bool gps;
    const char* profile;  // description of the ICC profile, or null
  };
  const Case cases[] = {
      {"pug.heic", 4032, 3024, "Apple", true, "Display P3"},            // depth map beside it
      {"xiaomi.heic", 2592, 1944, "Xiaomi", true, nullptr},             // APP1 header inside its Exif item
      {"aux_YCbCr.heic", 4000, 1848, "samsung", true, nullptr},         // gain map, thumbnail
      {"empty_icc.heic", 1025, 900, "Apple", true, "Display P3"},       // a second picture, 932 x 1044
      {"L_exif_xmp_iptc.heic", 64, 64, "SONY", false, nullptr},
      {"libheif-example.heic", 1280, 854, nullptr, false, nullptr},     // two pictures, thumbnails
      {"nokia-random_collection_1440x960.heic", 1440, 960, nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CHeifCodec image;
    ASSERT_TRUE(DecodeFile(SuiteFile(dir, c.file), image, true)) << Reason(image);
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    EXPECT_FALSE(image.HasAlpha());
    ASSERT_NE(image.props.metadata, nullptr);
    const PhotoMetadata& m = *image.props.metadata;
    EXPECT_EQ(m.orientation, 1);
    if (c.profile != nullptr) {
      const Profile profile = OpenProfile(m.icc);
      ASSERT_NE(profile, nullptr);
      char description[64] = {};
      cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", description, sizeof description);
      EXPECT_STREQ(description, c.profile);
    }
    if (c.make == nullptr) {
      EXPECT_TRUE(m.exif.empty());
      continue;
    }
    ASSERT_GE(m.exif.size(), 8u);
    EXPECT_TRUE(std::memcmp(m.exif.data(), "II*\0", 4) == 0 || std::memcmp(m.exif.data(), "MM\0*", 4) == 0);
    ExifDirectories dirs;
    std::vector<std::string> notes;
    ASSERT_TRUE(ParseExifBlock(m.exif, &dirs, &notes));
    EXPECT_EQ(EntryText(dirs.ifd0, 0x010F), c.make);
    EXPECT_TRUE(HasEntry(dirs.exif, 0x9003));  // DateTimeOriginal
    if (c.gps) {
      EXPECT_TRUE(HasEntry(dirs.gps, 0x0002));  // GPSLatitude
      EXPECT_TRUE(HasEntry(dirs.gps, 0x0004));  // GPSLongitude
    }
  }
}

// arrow.heic is an iPhone photo stored sideways (4032 x 3024 in 512-pixel tiles) with a
// rotation box and EXIF Orientation 6: it comes out upright and whole, as heif-convert
// shows it, and its EXIF says Orientation 1.
TEST(HeifSuite, TheTurnedTiledIphonePhotoComesOutUprightAndWhole) {
  VELMARIN_REQUIRE_TESTDATA(dir, "heif");
  const fs::path file = SuiteFile(dir, "arrow.heic");
  CHeifCodec image;
  ASSERT_TRUE(DecodeFile(file, image, true)) << Reason(image);
  EXPECT_EQ(image.GetWidth(), 3024);
  EXPECT_EQ(image.GetHeight(), 4032);
  ASSERT_NE(image.props.metadata, nullptr);
  EXPECT_EQ(image.props.metadata->orientation, 1);
  EXPECT_EQ(ExifOrientationOf(*image.props.metadata), 1);
  // The arrow points up: its tip (dark ink) is in the top fifth, centred.
  int dark_top = 0;
  for (int y = 0; y < 4032 / 5; y += 4) {
    for (int x = 3024 * 2 / 5; x < 3024 * 3 / 5; x += 4) dark_top += PixelAt(image, x, y).g < 80;
  }
  EXPECT_GT(dark_top, 50);

  if (!testsupport::HaveProgram("heif-convert")) {
    GTEST_SKIP() << "heif-convert not installed: the comparison with it is left out";
  }
  testsupport::TempDir temp;
  const std::string png = temp.str("arrow.png");
  ASSERT_EQ(testsupport::RunCommand("heif-convert '" + file.string() + "' '" + png + "' >/dev/null 2>&1"), 0);
  CImageStream stream;
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(png);
  ASSERT_TRUE(CImageStream::FromBytes(stream, bytes.data(), bytes.size()));
  CPngCodec peer;
  ASSERT_TRUE(peer.Decode(stream)) << Reason(peer);
  ASSERT_EQ(peer.GetWidth(), image.GetWidth());
  ASSERT_EQ(peer.GetHeight(), image.GetHeight());
  ASSERT_EQ(peer.GetBitCount(), 24);
  int64_t differing_rows = 0;
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    differing_rows += std::memcmp(peer.RowPtr(y), image.RowPtr(y), static_cast<size_t>(image.GetWidth()) * 3) != 0;
  }
  EXPECT_EQ(differing_rows, 0);
}

TEST(HeifSuite, DamagedSuiteFilesFailWithAReason) {
  VELMARIN_REQUIRE_TESTDATA(dir, "heif");
  for (const char* name : {"empty.heic", "corrupted.heic", "truncated.heic"}) {
    CHeifCodec image;
    EXPECT_FALSE(DecodeFile(SuiteFile(dir, name), image)) << name;
    EXPECT_STREQ(image.props.error_text, "Can't read HEIF file") << name;
    EXPECT_NE(image.props.error_detail[0], '\0') << name;
  }
}

// libheif 1.15 allocates a grid's canvas at the size the grid record gives, not the
// size in the header that was checked: the side limit given to libheif keeps it in
// bounds. arrow.heic's grid record (in its idat box) is made to claim 20000 x 20000.
TEST(HeifSuite, AGridCanvasBeyondTheSideLimitIsRefused) {
  VELMARIN_REQUIRE_TESTDATA(dir, "heif");
  std::vector<uint8_t> file = testsupport::ReadFileBytes(SuiteFile(dir, "arrow.heic"));
  const size_t idat = FindBox(file, "idat");
  ASSERT_NE(idat, std::string::npos);
  // version 0, 16-bit sizes, 6 rows and 8 columns of tiles, 4032 x 3024.
  const uint8_t grid[8] = {0, 0, 5, 7, 0x0F, 0xC0, 0x0B, 0xD0};
  ASSERT_EQ(std::memcmp(file.data() + idat + 8, grid, 8), 0);
  file[idat + 12] = 20000 >> 8;
  file[idat + 13] = 20000 & 0xFF;
  file[idat + 14] = 20000 >> 8;
  file[idat + 15] = 20000 & 0xFF;
  CHeifCodec image;
  EXPECT_FALSE(DecodeBytes(file, image));
  EXPECT_STREQ(image.props.error_text, "Can't read HEIF file");
  EXPECT_NE(std::string(image.props.error_detail).find("20000"), std::string::npos) << Reason(image);
}

// The profile made of nclx code points 12 (Display P3) says what Apple's own Display
// P3 profile in a phone photo says: colours through either come out the same in sRGB.
TEST(HeifSuite, TheProfileOfP3CodePointsAgreesWithApplesDisplayP3Profile) {
  VELMARIN_REQUIRE_TESTDATA(dir, "heif");
  REQUIRE_HEVC_ENCODER();
  const std::vector<uint8_t> pug = testsupport::ReadFileBytes(SuiteFile(dir, "pug.heic"));
  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  ASSERT_EQ(heif_context_read_from_memory_without_copy(context.get(), pug.data(), pug.size(), nullptr).code,
            heif_error_Ok);
  heif_image_handle* handle = nullptr;
  ASSERT_EQ(heif_context_get_primary_image_handle(context.get(), &handle).code, heif_error_Ok);
  std::vector<uint8_t> apple(heif_image_handle_get_raw_color_profile_size(handle));
  ASSERT_EQ(heif_image_handle_get_raw_color_profile(handle, apple.data()).code, heif_error_Ok);
  heif_image_handle_release(handle);

  const Profile ours = OpenProfile(ProfileForPrimaries(12));
  const Profile theirs = OpenProfile(apple);
  const Profile srgb(cmsCreate_sRGBProfile());
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(theirs, nullptr);
  using Transform = std::unique_ptr<void, void (*)(cmsHTRANSFORM)>;
  const Transform a(cmsCreateTransform(ours.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0),
                    cmsDeleteTransform);
  const Transform b(
      cmsCreateTransform(theirs.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0),
      cmsDeleteTransform);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> colours;
  for (int r = 0; r < 256; r += 51) {
    for (int g = 0; g < 256; g += 51) {
      for (int bl = 0; bl < 256; bl += 51) colours.insert(colours.end(), {uint8_t(r), uint8_t(g), uint8_t(bl)});
    }
  }
  const cmsUInt32Number n = static_cast<cmsUInt32Number>(colours.size() / 3);
  std::vector<uint8_t> via_ours(colours.size()), via_theirs(colours.size());
  cmsDoTransform(a.get(), colours.data(), via_ours.data(), n);
  cmsDoTransform(b.get(), colours.data(), via_theirs.data(), n);
  int worst = 0;
  for (size_t i = 0; i < colours.size(); ++i) worst = std::max(worst, std::abs(via_ours[i] - via_theirs[i]));
  EXPECT_LE(worst, 2);
}

}  // namespace
