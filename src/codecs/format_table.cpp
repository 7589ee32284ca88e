#include "codecs/format_table.h"

#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "codecs/bmp_codec.h"
#include "codecs/format_probe.h"
#include "codecs/avif_codec.h"
#include "codecs/gif_codec.h"
#include "codecs/heif_codec.h"
#include "codecs/ico_codec.h"
#include "codecs/jpeg_codec.h"
#include "codecs/pcx_codec.h"
#include "codecs/photo_file.h"
#include "codecs/png_codec.h"
#include "codecs/tga_codec.h"
#include "codecs/tiff_codec.h"
#include "codecs/webp_codec.h"

namespace {

// Hands a codec's failure to the image the caller holds. Every failure carries a
// reason: a codec that gave none gets the format's general one.
void TakeFailure(CRasterImage& target, const CRasterImage& codec, const char* fallback) {
  target.SetErrorText(codec.props.error_text[0] != '\0' ? codec.props.error_text : fallback);
  target.SetErrorDetail(codec.props.error_detail);
}

// Runs one codec's decode into a fresh temporary and hands the result over on success.
template <typename Codec, int32_t kFormat, bool kFrames>
bool DecodeWith(CRasterImage& target, CImageStream& stream) {
  Codec temp(kFormat);
  if (kFrames) temp.props.frame_index = target.props.frame_index;
  temp.props.keep_metadata = target.props.keep_metadata;
  temp.props.stop = target.props.stop;
  if (temp.Decode(stream)) {
    target.AdoptFrom(temp);
    return true;
  }
  TakeFailure(target, temp, FindImageFormat(kFormat)->read_failed);
  return false;
}

// Runs one codec's encode on a view of the image; the view frees nothing.
template <typename Codec, int32_t kFormat>
bool EncodeWith(CRasterImage& source, CImageStream& stream) {
  Codec view(kFormat);
  view.MakeView(&source);
  view.SetErrorText("");
  view.SetErrorDetail("");
  if (view.Encode(stream)) return true;
  TakeFailure(source, view, FindImageFormat(kFormat)->write_failed);
  return false;
}

bool SniffBmp(const uint8_t* h, size_t) { return h[0] == 'B' && h[1] == 'M'; }
bool SniffGif(const uint8_t* h, size_t) { return h[0] == 'G' && h[1] == 'I' && h[2] == 'F' && h[3] == '8'; }
bool SniffJpg(const uint8_t* h, size_t) { return h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF; }
bool SniffPng(const uint8_t* h, size_t) { return h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G'; }
// At least one entry: a true-colour TGA file without an identification field starts
// 00 00 02 00 00 00 as well.
bool SniffIco(const uint8_t* h, size_t) {
  return h[0] == 0 && h[1] == 0 && (h[2] == 1 || h[2] == 2) && h[3] == 0 && (h[4] != 0 || h[5] != 0);
}
bool SniffTif(const uint8_t* h, size_t) {
  return (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) || (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42);
}
bool SniffPcx(const uint8_t* h, size_t) { return h[0] == 0x0A && h[1] <= 5 && h[2] == 1; }

constexpr uint32_t Depths(std::initializer_list<int> bits) {
  uint32_t mask = 0;
  for (int b : bits) mask |= uint32_t{1} << b;
  return mask;
}

constexpr const char* kBmpNames[] = {"bmp", nullptr};
constexpr const char* kGifNames[] = {"gif", nullptr};
constexpr const char* kJpgNames[] = {"jpg", "jpeg", "jpe", nullptr};
constexpr const char* kPngNames[] = {"png", nullptr};
constexpr const char* kIcoNames[] = {"ico", nullptr};
constexpr const char* kTifNames[] = {"tif", "tiff", nullptr};
constexpr const char* kTgaNames[] = {"tga", nullptr};
constexpr const char* kPcxNames[] = {"pcx", nullptr};
constexpr const char* kWebpNames[] = {"webp", nullptr};
constexpr const char* kHeifNames[] = {"heif", "heic", "hif", nullptr};
constexpr const char* kAvifNames[] = {"avif", nullptr};

constexpr int32_t kWritable = -1;  // copy_format of a format that can be written

// In code order: FindImageFormat indexes it by code.
constexpr ImageFormatEntry kFormats[] = {
    {FORMAT_BMP, "bmp", "BMP", kBmpNames, 2, SniffBmp, ProbeBmp, DecodeWith<CBmpCodec, FORMAT_BMP, false>,
     EncodeWith<CBmpCodec, FORMAT_BMP>, "Can't read BMP file", "Can't write BMP file", false, false,
     Depths({1, 4, 8, 24}), 2, true, kWritable, TurnSource::kNone},
    {FORMAT_GIF, "gif", "GIF", kGifNames, 4, SniffGif, ProbeGif, DecodeWith<CGifCodec, FORMAT_GIF, true>,
     EncodeWith<CGifCodec, FORMAT_GIF>, "Can't read GIF file", "Can't write GIF file", true, true, Depths({1, 4, 8}),
     0, true, kWritable, TurnSource::kNone},
    // 8 bits only with the grey ramp palette.
    {FORMAT_JPG, "jpg", "JPEG", kJpgNames, 3, SniffJpg, ProbeJpeg, DecodeWith<CJpegCodec, FORMAT_JPG, false>,
     EncodeWith<CJpegCodec, FORMAT_JPG>, "Can't read JPEG file", "Can't write JPEG file", false, false,
     Depths({8, 24}), 1, true, kWritable, TurnSource::kJpegHead, true},
    {FORMAT_PNG, "png", "PNG", kPngNames, 8, SniffPng, ProbePng, DecodeWith<CPngCodec, FORMAT_PNG, false>,
     EncodeWith<CPngCodec, FORMAT_PNG>, "Can't read PNG file", "Can't write PNG file", false, true,
     Depths({1, 4, 8, 24}), 3, true, kWritable, TurnSource::kNone},
    {FORMAT_ICO, "ico", "ICO", kIcoNames, 6, SniffIco, ProbeIco, DecodeWith<CIcoCodec, FORMAT_ICO, true>,
     EncodeWith<CIcoCodec, FORMAT_ICO>, "Can't read ICO file", "Can't write ICO file", true, true, Depths({1, 4, 8}),
     0, true, kWritable, TurnSource::kNone},
    // A page's record says the turn its pixels still need (the RGBA reader turns some).
    {FORMAT_TIF, "tif", "TIFF", kTifNames, 4, SniffTif, ProbeTiff, DecodeWith<CTiffCodec, FORMAT_TIF, true>,
     EncodeWith<CTiffCodec, FORMAT_TIF>, "Can't read TIFF file", "Can't write TIFF file", true, true,
     Depths({1, 4, 8, 24}), 0, true, kWritable, TurnSource::kRecord},
    {FORMAT_TGA, "tga", "TGA", kTgaNames, 0, nullptr, ProbeTga, DecodeWith<CTgaCodec, FORMAT_TGA, false>,
     EncodeWith<CTgaCodec, FORMAT_TGA>, "Can't read TGA file", "Can't write TGA file", false, true,
     Depths({8, 24}), 0, true, kWritable, TurnSource::kNone},
    // Only read; its copies become PNG.
    {FORMAT_PCX, "pcx", "PCX", kPcxNames, 4, SniffPcx, ProbePcx, DecodeWith<CPcxCodec, FORMAT_PCX, false>, nullptr,
     "Can't read PCX file", nullptr, false, false, 0, 0, true, FORMAT_PNG, TurnSource::kNone},
    // Lossy at the batch's quality, or lossless when asked; EXIF orientation as a JPEG's.
    {FORMAT_WEBP, "webp", "WebP", kWebpNames, kWebpSniffBytes, SniffWebp, ProbeWebp, DecodeWith<CWebpCodec, FORMAT_WEBP, true>,
     EncodeWith<CWebpCodec, FORMAT_WEBP>, "Can't read WebP file", "Can't write WebP file", true, true,
     Depths({1, 4, 8, 24}), 0, true, kWritable, TurnSource::kRecord, true},
    // Only read; its copies become JPEG. The decoder applies the file's own transforms
    // (irot, imir, clap): an EXIF orientation inside it is information only.
    {FORMAT_HEIF, "heif", "HEIF", kHeifNames, 12, SniffHeif, ProbeHeif, DecodeWith<CHeifCodec, FORMAT_HEIF, false>, nullptr,
     "Can't read HEIF file", nullptr, false, true, 0, 0, true, FORMAT_JPG, TurnSource::kNone},
    // Read and written; the decoder applies the file's transforms, as for HEIF.
    {FORMAT_AVIF, "avif", "AVIF", kAvifNames, 12, SniffAvif, ProbeAvif, DecodeWith<CAvifCodec, FORMAT_AVIF, false>,
     EncodeWith<CAvifCodec, FORMAT_AVIF>, "Can't read AVIF file", "Can't write AVIF file", false, true,
     Depths({1, 4, 8, 24}), 0, true, kWritable, TurnSource::kNone, true},
};

constexpr bool InCodeOrder() {
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    if (kFormats[i].code != static_cast<int32_t>(i)) return false;
  }
  return true;
}
static_assert(InCodeOrder(), "the format table is indexed by format code");
static_assert(std::size(kFormats) == kImageFormatCount, "every format code has its row");

constexpr bool SniffsFitTheRead() {
  for (const ImageFormatEntry& entry : kFormats) {
    if (entry.sniff_bytes > kSniffReadBytes) return false;
  }
  return true;
}
static_assert(SniffsFitTheRead(), "SniffFormat reads what every sniff needs");


// The order files announce themselves in: a JPEG's FF D8 FF is checked before the
// others, as it always was (no two signatures overlap, but keep one order).
// HEIF comes before AVIF: a file whose brands name both (a mif1 file with heic and
// avif among its compatible brands) holds HEVC pictures.
constexpr int32_t kSniffOrder[] = {FORMAT_JPG,  FORMAT_PNG,  FORMAT_BMP,  FORMAT_GIF, FORMAT_TIF, FORMAT_ICO,
                                   FORMAT_PCX,  FORMAT_WEBP, FORMAT_HEIF, FORMAT_AVIF};
static_assert(std::size(kSniffOrder) == kImageFormatCount - 1, "every format with a signature is sniffed (not TGA)");

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace

std::span<const ImageFormatEntry> ImageFormats() { return kFormats; }

const ImageFormatEntry* FindImageFormat(int32_t format) {
  if (format < 0 || static_cast<size_t>(format) >= std::size(kFormats)) return nullptr;
  return &kFormats[format];
}

int32_t FormatFromName(const std::string& name) {
  const std::string lower = Lower(name);
  for (const ImageFormatEntry& entry : kFormats) {
    for (const char* const* n = entry.names; *n != nullptr; ++n) {
      if (lower == *n) return entry.code;
    }
  }
  return -1;
}

int32_t FormatFromExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return -1;
  return FormatFromName(name.substr(dot + 1));
}

int32_t SniffFormatBytes(const uint8_t* head, size_t size) {
  for (const int32_t code : kSniffOrder) {
    const ImageFormatEntry& entry = kFormats[code];
    if (entry.sniff != nullptr && size >= entry.sniff_bytes && entry.sniff(head, size)) return code;
  }
  return -1;
}

int32_t SniffFormat(const std::string& path) {
  uint8_t head[kSniffReadBytes] = {};
  FILE* file = OpenPhotoFile(path.c_str());
  if (file == nullptr) return -1;
  const size_t got = std::fread(head, 1, sizeof(head), file);
  std::fclose(file);
  return SniffFormatBytes(head, got);
}

const char* FormatName(int32_t format) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  return entry != nullptr ? entry->name : "?";
}

bool FormatWritable(int32_t format) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  return entry != nullptr && entry->encode != nullptr;
}

bool FormatKeepsTransparency(int32_t format) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  return entry != nullptr && entry->keeps_transparency;
}

bool FormatTakesQuality(int32_t format) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  return entry != nullptr && entry->takes_quality;
}

int32_t CopyFormatFor(int32_t format) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  if (entry == nullptr) return -1;
  return entry->encode != nullptr ? format : entry->copy_format;
}

std::vector<std::string> CopyFormatNames() {
  std::vector<std::string> names;
  for (const ImageFormatEntry& entry : kFormats) {
    if (entry.encode != nullptr && (entry.write_depths & (uint32_t{1} << 24)) != 0) names.emplace_back(entry.name);
  }
  return names;
}

std::vector<std::string> AllFormatsExtensions() {
  std::vector<std::string> extensions;
  for (const ImageFormatEntry& entry : kFormats) {
    if (!entry.all_formats) continue;
    for (const char* const* n = entry.names; *n != nullptr; ++n) {
      // The default test takes a name holding ".jpg", ".bmp" or ".png" already.
      if (entry.batch_order == 0 || std::string(*n) != entry.name) extensions.push_back(std::string(".") + *n);
    }
  }
  return extensions;
}

bool FormatWritesDepth(int32_t format, int bits) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  return entry != nullptr && bits > 0 && bits < 32 && (entry->write_depths & (uint32_t{1} << bits)) != 0;
}

int32_t BatchFormatOfPath(const std::string& path) {
  const std::string lower = Lower(path);
  int32_t best = -1;
  int best_order = 0;
  for (const ImageFormatEntry& entry : kFormats) {
    if (entry.batch_order == 0 || (best >= 0 && entry.batch_order >= best_order)) continue;
    if (lower.find(std::string(".") + entry.name) != std::string::npos) {
      best = entry.code;
      best_order = entry.batch_order;
    }
  }
  return best;
}
