#include "codecs/heif_codec.h"

#include <lcms2.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/metadata_colour.h"
#include "codecs/metadata_exif.h"
#include "codecs/stream_reader.h"

// libheif reports every failure as a returned heif_error and never calls back into us
// (no progress callbacks are set), so a failure inside the codec is thrown as a
// HeifFailure through our own frames only and turned into error_text and error_detail
// at Decode's boundary.

namespace {

constexpr char kReadFailed[] = "Can't read HEIF file";
constexpr char kNoMemory[] = "out of memory";

// A HEIF photo is read whole into memory for libheif; phones write a few MB.
constexpr uint64_t kMaxHeifFileBytes = uint64_t{1} << 30;
// The largest EXIF, XMP or IPTC block and colour profile kept: far above what cameras
// write, low enough that a hostile item length cannot make us copy gigabytes.
constexpr size_t kMaxMetadataBlock = size_t{16} << 20;

struct HeifFailure {
  std::string text;
  std::string detail;
};

[[noreturn]] void Fail(const char* text, std::string detail = {}) { throw HeifFailure{text, std::move(detail)}; }

// libheif's message (it names the error's kind and subkind, e.g. "Invalid input: No
// 'meta' box"), or its codes when it gave none. Copied at once: the text lives in the
// context that returned it.
[[noreturn]] void FailWith(const heif_error& error) {
  std::string detail = error.message != nullptr ? error.message : "";
  // Some of libheif's messages end in a line feed.
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) detail.pop_back();
  if (detail.empty() || detail == "Success") {
    detail = "libheif error " + std::to_string(error.code) + "." + std::to_string(error.subcode);
  }
  Fail(kReadFailed, std::move(detail));
}

void CheckStop(const CRasterImage& image) {
  if (StopRequested(image.props.stop)) Fail(kStoppedText);
}

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct NclxFree {
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;
using Options = std::unique_ptr<heif_decoding_options, OptionsFree>;
using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxFree>;

// ---- the file ----

std::vector<uint8_t> ReadRest(CImageStream& stream) {
  std::vector<uint8_t> bytes;
  StreamRest rest = StreamRest::kUnreadable;
  try {
    rest = ReadStreamRest(stream, kMaxHeifFileBytes, bytes);
  } catch (const std::bad_alloc&) {
    Fail(kReadFailed, kNoMemory);
  }
  switch (rest) {
    case StreamRest::kRead:
      break;
    case StreamRest::kEmpty:
      Fail(kReadFailed, "the file is empty");
    case StreamRest::kTooLarge:
      Fail(kReadFailed, "the file is larger than 1 GB");
    case StreamRest::kUnreadable:
      Fail(kReadFailed, "the file could not be read");
  }
  return bytes;
}

bool PictureAllowed(int64_t width, int64_t height, int64_t max_pixels) {
  return ImageSizeAllowed(width, height) && width * height <= max_pixels;
}

void CheckSize(int64_t width, int64_t height, int64_t max_pixels) {
  if (PictureAllowed(width, height, max_pixels)) return;
  if (width > 0 && height > 0) Fail(ImageTooLargeText(width, height).c_str());
  Fail(kReadFailed, "the picture has no size");
}

// libheif's limit on a side: one more than the side of the largest square picture
// allowed, because libheif 1.15 refuses a grid canvas whose side reaches its limit.
int SideLimit(int64_t max_pixels) {
  const auto side = static_cast<int64_t>(std::sqrt(static_cast<double>(std::max<int64_t>(max_pixels, 1))));
  return static_cast<int>(std::min<int64_t>(side + 1, INT32_MAX));
}

// ---- colour ----

// Transfer characteristics (ITU-T H.273) that matter here.
constexpr int kTransferPq = 16;
constexpr int kTransferHlg = 18;
// HDR reference white (ITU-R BT.2408), in cd/m2: it becomes SDR's white, nearly.
constexpr double kReferenceWhite = 203.0;

double PqToNits(double e) {
  constexpr double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  constexpr double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  const double p = std::pow(std::clamp(e, 0.0, 1.0), 1.0 / m2);
  return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

// HLG's scene light, shown on a 1000 cd/m2 display (its system gamma 1.2 applied to
// each channel, which keeps greys grey and is close enough for colours).
double HlgToNits(double e) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  e = std::clamp(e, 0.0, 1.0);
  const double scene = e <= 0.5 ? e * e / 3.0 : (std::exp((e - c) / a) + b) / 12.0;
  return 1000.0 * std::pow(scene, 1.2);
}

// Linear SDR light (1 = white) for HDR light relative to reference white: unchanged up
// to a knee, then rolling off (extended Reinhard) to reach white at the format's peak.
double RollOff(double light, double peak) {
  constexpr double knee = 0.9;
  if (light <= knee) return std::max(light, 0.0);
  const double x = (light - knee) / (1.0 - knee);
  const double w = (peak - knee) / (1.0 - knee);
  return std::min(1.0, knee + (1.0 - knee) * x * (1.0 + x / (w * w)) / (1.0 + x));
}

double SrgbEncode(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// What each sample value of a colour channel becomes in 8 bits: rounded, or through
// the HDR transfer into SDR light and the sRGB curve.
std::vector<uint8_t> ColourLevels(int max, int transfer) {
  std::vector<uint8_t> levels(static_cast<size_t>(max) + 1);
  for (int v = 0; v <= max; ++v) {
    if (transfer == kTransferPq || transfer == kTransferHlg) {
      const double e = static_cast<double>(v) / max;
      const bool pq = transfer == kTransferPq;
      const double light = (pq ? PqToNits(e) : HlgToNits(e)) / kReferenceWhite;
      const double sdr = RollOff(light, (pq ? 10000.0 : 1000.0) / kReferenceWhite);
      levels[v] = static_cast<uint8_t>(std::lround(std::clamp(SrgbEncode(sdr), 0.0, 1.0) * 255.0));
    } else {
      levels[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
  }
  return levels;
}

struct LcmsProfileClose {
  void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct LcmsCurveFree {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
struct LcmsMluFree {
  void operator()(cmsMLU* m) const { cmsMLUfree(m); }
};

bool ValidChromaticity(float x, float y) { return x > 0.0f && x < 1.0f && y > 0.0f && y < 1.0f && x + y <= 1.0f; }

// An ICC profile of the nclx description's primaries and white with the sRGB curve, or
// empty (with a note) when lcms2 cannot build it or the primaries are not usable.
std::vector<uint8_t> IccForPrimaries(const heif_color_profile_nclx& nclx, std::vector<std::string>& notes) {
  const std::string code = std::to_string(static_cast<int>(nclx.color_primaries));
  if (!ValidChromaticity(nclx.color_primary_red_x, nclx.color_primary_red_y) ||
      !ValidChromaticity(nclx.color_primary_green_x, nclx.color_primary_green_y) ||
      !ValidChromaticity(nclx.color_primary_blue_x, nclx.color_primary_blue_y) ||
      !ValidChromaticity(nclx.color_primary_white_x, nclx.color_primary_white_y)) {
    notes.push_back("HEIF colour primaries " + code + " unknown: taken as sRGB");
    return {};
  }
  const cmsCIExyY white = {nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
  const cmsCIExyYTRIPLE primaries = {{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
                                     {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0},
                                     {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
  static constexpr cmsFloat64Number kSrgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  const std::unique_ptr<cmsToneCurve, LcmsCurveFree> curve(cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve));
  if (!curve) return {};
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  const std::unique_ptr<void, LcmsProfileClose> profile(cmsCreateRGBProfile(&white, &primaries, curves));
  if (!profile) {
    notes.push_back("HEIF colour primaries " + code + " left out: no ICC profile could be made of them");
    return {};
  }
  // The description must not start with "sRGB": that is how profiles saying they are
  // sRGB are told apart.
  const std::string description = "HEIF nclx primaries " + code + ", sRGB curve";
  const std::unique_ptr<cmsMLU, LcmsMluFree> mlu(cmsMLUalloc(nullptr, 1));
  if (mlu && cmsMLUsetASCII(mlu.get(), "en", "US", description.c_str())) {
    cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, mlu.get());
  }
  cmsUInt32Number bytes = 0;
  if (!cmsSaveProfileToMem(profile.get(), nullptr, &bytes) || bytes == 0) return {};
  std::vector<uint8_t> icc(bytes);
  if (!cmsSaveProfileToMem(profile.get(), icc.data(), &bytes)) return {};
  icc.resize(bytes);
  return icc;
}

// The colour description in force: the file's nclx box, else the one libheif read from
// the coded picture. libheif may hand out a record together with an error (code points
// it does not know): the record is freed either way, and such a description is none.
Nclx NclxOf(heif_image_handle* handle, heif_image* picture) {
  heif_color_profile_nclx* raw = nullptr;
  const heif_error from_file = heif_image_handle_get_nclx_color_profile(handle, &raw);
  Nclx nclx(raw);
  if (from_file.code == heif_error_Ok && nclx) return nclx;
  raw = nullptr;
  const heif_error from_picture = heif_image_get_nclx_color_profile(picture, &raw);
  nclx.reset(raw);
  if (from_picture.code == heif_error_Ok && nclx) return nclx;
  return nullptr;
}

bool IsBt709Primaries(int primaries) {
  return primaries == heif_color_primaries_ITU_R_BT_709_5 || primaries == heif_color_primaries_unspecified;
}

// ---- metadata ----

bool IsTiffHeader(const uint8_t* p, size_t left) {
  return left >= 4 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                       (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
}

constexpr uint8_t kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};

// Where the TIFF header of a HEIF Exif item starts, or -1. The item opens with a
// big-endian offset from its fifth byte to the TIFF header; writers differ in what lies
// between (nothing, "Exif\0\0", or a whole JPEG APP1 header), and some put "Exif\0\0"
// after the offset but count it out.
int64_t TiffHeaderStart(const std::vector<uint8_t>& item) {
  if (item.size() < 8) return -1;
  const uint64_t offset = uint64_t{item[0]} << 24 | uint64_t{item[1]} << 16 | uint64_t{item[2]} << 8 | item[3];
  uint64_t at = 4 + offset;
  if (at + 6 <= item.size() && std::memcmp(item.data() + at, kExifSignature, 6) == 0) at += 6;
  if (at < item.size() && IsTiffHeader(item.data() + at, item.size() - at)) return static_cast<int64_t>(at);
  // The offset is wrong: a TIFF header right after "Exif\0\0" near the start is it.
  const size_t search_end = std::min<size_t>(item.size(), 64);
  for (size_t i = 4; i + 6 < search_end; ++i) {
    if (std::memcmp(item.data() + i, kExifSignature, 6) == 0 && IsTiffHeader(item.data() + i + 6, item.size() - i - 6)) {
      return static_cast<int64_t>(i + 6);
    }
  }
  return -1;
}

// The metadata items of the handle whose type (and, when given, content type) match.
std::vector<heif_item_id> MetadataIds(heif_image_handle* handle, const char* type, const char* content_type) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
  if (count <= 0) return {};
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  ids.resize(static_cast<size_t>(std::max(0, heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count))));
  if (content_type != nullptr) {
    std::erase_if(ids, [&](heif_item_id id) {
      const char* ct = heif_image_handle_get_metadata_content_type(handle, id);
      return ct == nullptr || std::strcmp(ct, content_type) != 0;
    });
  }
  return ids;
}

// The item's bytes, or false with a note when it is too large or cannot be read.
bool ReadMetadataItem(heif_image_handle* handle, heif_item_id id, const char* what, PhotoMetadata& m,
                      std::vector<uint8_t>* out) {
  const size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size == 0) return false;
  if (size > kMaxMetadataBlock) {
    m.notes.push_back(std::string("HEIF ") + what + " left out: longer than 16 MB");
    return false;
  }
  out->resize(size);
  const heif_error error = heif_image_handle_get_metadata(handle, id, out->data());
  if (error.code != heif_error_Ok) {
    m.notes.push_back(std::string("HEIF ") + what + " left out: " + (error.message ? error.message : "unreadable"));
    return false;
  }
  return true;
}

// IPTC-IIM data as JPEG's APP13 carries it: one Photoshop image resource 0x0404.
std::vector<uint8_t> PhotoshopIptcBlock(const std::vector<uint8_t>& iptc) {
  const uint32_t n = static_cast<uint32_t>(iptc.size());
  const uint8_t resource[12] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0,  // type, id, empty name padded to even
                                static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                static_cast<uint8_t>(n)};
  // Sized once and filled: the data is padded to an even length with a zero.
  std::vector<uint8_t> block(kPhotoshopSignatureSize + sizeof(resource) + n + n % 2, 0);
  std::memcpy(block.data(), kPhotoshopSignature, kPhotoshopSignatureSize);
  std::memcpy(block.data() + kPhotoshopSignatureSize, resource, sizeof(resource));
  if (n != 0) std::memcpy(block.data() + kPhotoshopSignatureSize + sizeof(resource), iptc.data(), n);
  return block;
}

void KeepExif(heif_image_handle* handle, PhotoMetadata& m, int32_t width, int32_t height) {
  const std::vector<heif_item_id> ids = MetadataIds(handle, "Exif", nullptr);
  if (ids.empty()) return;
  if (ids.size() > 1) m.notes.push_back("HEIF: " + std::to_string(ids.size() - 1) + " further EXIF block(s) left out");
  std::vector<uint8_t> item;
  if (!ReadMetadataItem(handle, ids[0], "EXIF block", m, &item)) return;
  const int64_t start = TiffHeaderStart(item);
  if (start < 0) {
    m.notes.push_back("HEIF EXIF block left out: no TIFF header where its offset points");
    return;
  }
  TakeExifBlock(m, item.data() + start, item.size() - static_cast<size_t>(start));
  // The pixels stand as libheif turned them by the file's own rotation; an Orientation
  // left in the block would turn a copy once more.
  m.orientation = 1;
  if (m.exif.empty()) return;
  std::string reason;
  if (!UpdateExifForCopy(m.exif, 1, static_cast<uint32_t>(width), static_cast<uint32_t>(height), &reason)) {
    m.exif.clear();
    m.notes.push_back("EXIF block left out: " + reason);
  }
}

void KeepXmpAndIptc(heif_image_handle* handle, PhotoMetadata& m, int32_t width, int32_t height) {
  const std::vector<heif_item_id> xmp = MetadataIds(handle, "mime", "application/rdf+xml");
  if (!xmp.empty() && ReadMetadataItem(handle, xmp[0], "XMP packet", m, &m.xmp)) {
    UpdateXmpForCopy(m.xmp, 1, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  }
  const std::vector<heif_item_id> iptc = MetadataIds(handle, "iptc", nullptr);
  std::vector<uint8_t> data;
  if (!iptc.empty() && ReadMetadataItem(handle, iptc[0], "IPTC block", m, &data)) {
    m.photoshop.push_back(PhotoshopIptcBlock(data));
  }
}

// The file's ICC profile into the record, when it has one lcms2 can read. True when
// the record got one.
bool KeepIccProfile(heif_image_handle* handle, PhotoMetadata& m) {
  const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0) return false;
  if (size > kMaxMetadataBlock) {
    m.notes.push_back("HEIF colour profile left out: longer than 16 MB");
    return false;
  }
  std::vector<uint8_t> icc(size);
  if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return false;
  if (!IccProfileReadable(icc.data(), icc.size())) {
    m.notes.push_back("HEIF colour profile left out: lcms2 cannot read it as an ICC profile");
    return false;
  }
  m.icc = std::move(icc);
  return true;
}

// ---- pixels ----

struct Layout {
  const uint8_t* plane = nullptr;
  int stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  int max = 255;            // the largest sample value
  bool wide = false;        // two bytes a sample, big-endian
  bool alpha = false;
  bool premultiplied = false;
};

// Copies the interleaved RGB(A) picture into the DIB (bottom-up BGR) and alpha plane,
// undoing premultiplied alpha and bringing each sample to 8 bits on the way.
void TakePixels(CRasterImage& image, const Layout& in, const std::vector<uint8_t>& colour_levels) {
  const int channels = in.alpha ? 4 : 3;
  const int bytes = in.wide ? 2 : 1;
  const uint32_t max = static_cast<uint32_t>(in.max);
  uint32_t sample[4] = {0, 0, 0, max};
  for (int32_t y = 0; y < in.height; ++y) {
    if ((y & 63) == 0) CheckStop(image);
    const uint8_t* src = in.plane + static_cast<size_t>(y) * static_cast<size_t>(in.stride);
    uint8_t* dst = image.RowPtr(in.height - 1 - y);
    uint8_t* alpha = in.alpha ? image.alpha + static_cast<size_t>(in.height - 1 - y) * static_cast<size_t>(in.width) : nullptr;
    for (int32_t x = 0; x < in.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const uint32_t v = in.wide ? (uint32_t{src[0]} << 8 | src[1]) : src[0];
        sample[c] = std::min(v, max);
        src += bytes;
      }
      if (in.alpha && in.premultiplied && sample[3] != 0 && sample[3] < max) {
        const uint32_t a = sample[3];
        for (int c = 0; c < 3; ++c) sample[c] = std::min(max, (sample[c] * max + a / 2) / a);
      }
      dst[0] = colour_levels[sample[2]];
      dst[1] = colour_levels[sample[1]];
      dst[2] = colour_levels[sample[0]];
      dst += 3;
      if (alpha != nullptr) alpha[x] = static_cast<uint8_t>((sample[3] * 255 + max / 2) / max);
    }
  }
}

void DecodeHeif(CHeifCodec& image, CImageStream& stream) {
  CheckStop(image);
  const std::vector<uint8_t> file = ReadRest(stream);

  const Context context(heif_context_alloc());
  if (!context) Fail(kReadFailed, kNoMemory);
  heif_context_set_maximum_image_size_limit(context.get(), SideLimit(image.max_pixels));
  // Tiles are decoded on the calling thread: the batch already keeps the cores busy
  // with one photo per worker, and libheif's own tile threads would only compete with
  // them (synchronising through futures no thread checker sees).
  heif_context_set_max_decoding_threads(context.get(), 0);
  heif_error error = heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
  if (error.code != heif_error_Ok) FailWith(error);
  heif_image_handle* raw_handle = nullptr;
  error = heif_context_get_primary_image_handle(context.get(), &raw_handle);
  if (error.code != heif_error_Ok || raw_handle == nullptr) FailWith(error);
  const Handle handle(raw_handle);

  // The picture as shown (after rotation and crop), and the coded size a crop is cut
  // from, which libheif decodes first.
  CheckSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()), image.max_pixels);
  CheckSize(heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get()),
            image.max_pixels);
  CheckStop(image);

  const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  // libheif 1.15 cuts deeper samples to 8 bits by dropping the low bits; they are
  // taken at full depth and rounded here instead.
  const bool wide = bits > 8;
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RRGGBB_BE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  const Options options(heif_decoding_options_alloc());
  if (!options) Fail(kReadFailed, kNoMemory);
  options->ignore_transformations = 0;  // rotation, mirroring and crop as viewers show them
  options->convert_hdr_to_8bit = 0;
  heif_image* raw_picture = nullptr;
  error = heif_decode_image(handle.get(), &raw_picture, heif_colorspace_RGB, chroma, options.get());
  if (error.code != heif_error_Ok || raw_picture == nullptr) FailWith(error);
  const Image picture(raw_picture);
  CheckStop(image);

  Layout in;
  in.plane = heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &in.stride);
  in.width = heif_image_get_width(picture.get(), heif_channel_interleaved);
  in.height = heif_image_get_height(picture.get(), heif_channel_interleaved);
  in.wide = wide;
  in.alpha = alpha;
  in.premultiplied = alpha && heif_image_is_premultiplied_alpha(picture.get()) != 0;
  const int range = wide ? heif_image_get_bits_per_pixel_range(picture.get(), heif_channel_interleaved) : 8;
  if (in.plane == nullptr || range < 8 || range > 16) Fail(kReadFailed, "libheif gave no picture of a known layout");
  in.max = (1 << range) - 1;
  // A grid's canvas may differ from the size its header gave.
  CheckSize(in.width, in.height, image.max_pixels);
  const int64_t row_bytes = int64_t{in.width} * (alpha ? 4 : 3) * (wide ? 2 : 1);
  if (in.stride < row_bytes) Fail(kReadFailed, "libheif gave no picture of a known layout");

  std::shared_ptr<PhotoMetadata> metadata;
  if (image.props.keep_metadata) metadata = std::make_shared<PhotoMetadata>();
  std::vector<std::string> colour_notes;
  const heif_color_profile_type profile_type = heif_image_handle_get_color_profile_type(handle.get());
  const bool has_icc = metadata != nullptr ? KeepIccProfile(handle.get(), *metadata)
                                           : profile_type == heif_color_profile_type_prof ||
                                                 profile_type == heif_color_profile_type_rICC;
  int transfer = 0;
  if (!has_icc) {
    const Nclx nclx = NclxOf(handle.get(), picture.get());
    if (nclx) {
      transfer = nclx->transfer_characteristics;
      if (transfer == kTransferPq || transfer == kTransferHlg) {
        colour_notes.push_back(std::string("HEIF HDR picture (") + (transfer == kTransferPq ? "PQ" : "HLG") +
                               ") brought to SDR: light above reference white rolled off");
      }
      if (metadata != nullptr && !IsBt709Primaries(nclx->color_primaries)) {
        metadata->icc = IccForPrimaries(*nclx, colour_notes);
      }
    }
  }

  if (!image.Allocate(in.width, in.height, 24, image.props.format)) Fail(kReadFailed, kNoMemory);
  if (alpha) {
    image.CreateAlphaPlane();
    if (!image.HasAlpha()) Fail(kReadFailed, kNoMemory);
  }
  TakePixels(image, in, ColourLevels(in.max, transfer));

  if (metadata != nullptr) {
    metadata->notes.insert(metadata->notes.end(), colour_notes.begin(), colour_notes.end());
    KeepExif(handle.get(), *metadata, in.width, in.height);
    KeepXmpAndIptc(handle.get(), *metadata, in.width, in.height);
    metadata->orientation = 1;
    image.props.metadata = std::move(metadata);
  }
}

uint32_t Fourcc(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

constexpr uint32_t MakeFourcc(const char (&s)[5]) {
  return uint32_t{static_cast<uint8_t>(s[0])} << 24 | uint32_t{static_cast<uint8_t>(s[1])} << 16 |
         uint32_t{static_cast<uint8_t>(s[2])} << 8 | static_cast<uint8_t>(s[3]);
}

}  // namespace

bool SniffHeif(const uint8_t* head, size_t size) {
  if (head == nullptr || size < 12 || Fourcc(head + 4) != MakeFourcc("ftyp")) return false;
  const uint32_t box = Fourcc(head);
  if (box < 16 && box != 0) return false;  // 0: the box runs to the end of the file
  const size_t end = std::min({size, kHeifSniffBytes, box == 0 ? kHeifSniffBytes : static_cast<size_t>(box)});
  static constexpr uint32_t kHevcBrands[] = {MakeFourcc("heic"), MakeFourcc("heix"), MakeFourcc("hevc"),
                                             MakeFourcc("hevx"), MakeFourcc("heim"), MakeFourcc("heis")};
  static constexpr uint32_t kGenericBrands[] = {MakeFourcc("mif1"), MakeFourcc("msf1")};
  static constexpr uint32_t kAv1Brands[] = {MakeFourcc("avif"), MakeFourcc("avis")};
  auto in = [](uint32_t brand, const auto& list) { return std::find(std::begin(list), std::end(list), brand) != std::end(list); };
  const uint32_t major = Fourcc(head + 8);
  if (in(major, kAv1Brands)) return false;
  bool hevc = in(major, kHevcBrands), generic = in(major, kGenericBrands), av1 = false;
  for (size_t at = 16; at + 4 <= end; at += 4) {
    const uint32_t brand = Fourcc(head + at);
    hevc = hevc || in(brand, kHevcBrands);
    generic = generic || in(brand, kGenericBrands);
    av1 = av1 || in(brand, kAv1Brands);
  }
  return hevc || (generic && !av1);
}

bool CHeifCodec::Decode(CImageStream& stream) {
  try {
    DecodeHeif(*this, stream);
    return true;
  } catch (const HeifFailure& failure) {
    FreeBuffers();
    SetErrorText(failure.text.c_str());
    SetErrorDetail(failure.detail.c_str());
  } catch (const std::bad_alloc&) {
    FreeBuffers();
    SetErrorText(kReadFailed);
    SetErrorDetail(kNoMemory);
  }
  return false;
}
