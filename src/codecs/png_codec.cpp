#include "codecs/png_codec.h"

#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/metadata_colour.h"
#include "codecs/metadata_exif.h"
#include "codecs/png_internal.h"

// libpng reports errors by a longjmp back to the frame that called setjmp: see
// png_internal.h for what the steps that set the jump points may hold.

using namespace png_internal;

static_assert(sizeof(png_color) == 3, "PLTE entries are read as packed red-green-blue triples");

namespace {

constexpr const char kCreateFailed[] = "Failed to create PNG structure";
constexpr const char kInfoFailed[] = "Failed to initialize PNG info structure";
constexpr const char kReadFailed[] = "Error reading PNG file";
constexpr const char kSaveFailed[] = "Error saving PNG file";

// libpng's per-dimension limits: no side may be longer than the whole picture may be
// large, and the picture itself is checked against the same limit before allocating.
constexpr png_uint_32 kPngSideLimit = static_cast<png_uint_32>(kMaxImagePixels);
// The longest side a PNG header may declare.
constexpr png_uint_32 kPngLargestSide = 0x7FFFFFFF;


CImageStream* StreamOf(png_structp png) {
  return static_cast<PngCallState*>(png_get_io_ptr(png))->stream;
}

void PngReadData(png_structp png, png_bytep data, size_t length) {
  if (StreamOf(png)->Read(data, 1, length) != length) png_error(png, "Read Error");
}

void PngWriteData(png_structp png, png_bytep data, size_t length) {
  if (StreamOf(png)->Write(data, 1, length) != length) png_error(png, "Write Error");
}

void PngFlushData(png_structp png) {
  if (StreamOf(png)->Flush() != 0) png_error(png, "Flush Error");
}

// The codec reports its own fixed texts; libpng's message of an error ("IHDR: CRC
// error") goes into error_detail beside it, then back to the jump point. Warnings
// (ancillary chunk trouble libpng has already handled) are not shown.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngCallState*>(png_get_error_ptr(png));
  if (state != nullptr && state->image != nullptr) state->image->SetErrorDetail(message);
  png_longjmp(png, 1);
}
// Warnings are not shown, but one about the colour profile is kept: libpng drops a
// damaged iCCP chunk (bad compressed data, a profile header it refuses) with a warning
// only, and the photo's record then says why it has no profile.
void PngQuietWarning(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngCallState*>(png_get_error_ptr(png));
  static constexpr char kIccp[] = "iCCP: ";
  if (state == nullptr || message == nullptr || state->icc_warning[0] != 0 ||
      std::strncmp(message, kIccp, sizeof(kIccp) - 1) != 0) {
    return;
  }
  std::snprintf(state->icc_warning, sizeof(state->icc_warning), "%s", message + sizeof(kIccp) - 1);
}

// ---- metadata ----

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
// The largest metadata chunk kept (text, profile, EXIF). libpng refuses larger ones
// instead of allocating what a hostile length field asks for.
constexpr png_alloc_size_t kMaxMetadataChunk = png_alloc_size_t{16} << 20;

// A keyword libpng writes: 1 to 79 printable Latin-1 characters, no leading, trailing
// or doubled space (its writer fails the whole file on anything else).
bool WritableKeyword(const std::string& key) {
  if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if ((c < 32 || c > 126) && c < 161) return false;
    if (c == ' ' && key[i + 1] == ' ') return false;
  }
  return true;
}

// libpng allocates and clears the whole declared length of a text or eXIf chunk before
// reading it (its size limit only warns), so a few bytes claiming a 2 GB chunk cost
// seconds and gigabytes. Before such a file is read with its metadata, its chunk list
// is walked (a seek per chunk) and every one of these kinds that has a chunk longer
// than kMaxMetadataChunk, or than what is left of the stream, is named here to be
// skipped. The stream is left where it was. When it cannot be walked (no position),
// all four kinds are named. The same walk tells whether any of them follows the
// picture data (*late_metadata, also true when the walk is not possible).
std::string WalkMetadataChunks(CImageStream& stream, bool* late_metadata) {
  *late_metadata = true;  // until the walk tells otherwise
  static constexpr char kKinds[][5] = {"tEXt", "zTXt", "iTXt", "eXIf"};
  std::string all;
  for (const char* kind : kKinds) all.append(kind, 5);
  const long start = stream.Tell();
  const long size = stream.Size();
  if (start < 0 || size < start) return all;
  std::string found;
  bool in_picture = false;
  bool late = false;
  int64_t at = int64_t{start} + 8;  // after the signature
  uint8_t header[8];
  while (at + 12 <= size && stream.Seek(static_cast<long>(at), SEEK_SET) == 0 && stream.Read(header, 1, 8) == 8) {
    const int64_t length = int64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3];
    in_picture = in_picture || std::memcmp(header + 4, "IDAT", 4) == 0;
    for (const char* kind : kKinds) {
      if (std::memcmp(header + 4, kind, 4) != 0) continue;
      late = late || in_picture;
      const bool oversized = length > static_cast<int64_t>(kMaxMetadataChunk) || at + 12 + length > size;
      if (oversized && found.find(kind) == std::string::npos) found.append(kind, 5);
    }
    at += 12 + length;
  }
  if (stream.Seek(start, SEEK_SET) != 0) return all;
  *late_metadata = late;
  return found;
}

// Copies the chunks that describe the photo from libpng's info record into a new record
// on the image. Calls only libpng's getters (which never jump) and lets no exception
// out. False only when memory runs out.
bool KeepPngMetadata(png_structp png, png_infop info, CRasterImage& image, const PngCallState& state) noexcept {
  try {
    auto m = std::make_shared<PhotoMetadata>();
    const std::string* skipped = state.oversized_chunks;
    for (size_t i = 0; skipped && i + 5 <= skipped->size(); i += 5) {
      m->notes.push_back("PNG " + skipped->substr(i, 4) + " chunk left out: longer than the file or 16 MB");
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_length) != 0 && profile) {
      // A profile libpng takes may still be one the colour management cannot read; a
      // copy would carry it to viewers that cannot either.
      if (IccProfileReadable(profile, profile_length)) {
        m->icc.assign(profile, profile + profile_length);
        if (name && name[0]) m->icc_name = name;
      } else {
        m->notes.push_back("PNG iCCP colour profile left out: lcms2 cannot read it as an ICC profile");
      }
    } else if (state.icc_warning[0] != 0) {
      m->notes.push_back(std::string("PNG iCCP colour profile left out: libpng refused it (") + state.icc_warning + ")");
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent) != 0) {
      m->has_srgb = true;
      m->srgb_intent = static_cast<uint8_t>(intent);
    }
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) != 0) {
      m->has_gamma = true;
      m->gamma = static_cast<uint32_t>(gamma);
    }
    png_fixed_point c[8] = {};
    if (png_get_valid(png, info, PNG_INFO_cHRM) != 0 &&
        png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0) {
      m->has_chrm = true;
      for (int i = 0; i < 8; ++i) m->chrm[i] = static_cast<uint32_t>(c[i]);
    }
    png_uint_32 res_x = 0, res_y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &res_x, &res_y, &unit) != 0) {
      m->has_phys = true;
      m->phys_x = res_x;
      m->phys_y = res_y;
      m->phys_unit = static_cast<uint8_t>(unit);
    }
    png_uint_32 exif_length = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exif_length, &exif) != 0 && exif && exif_length > 0) {
      TakeExifBlock(*m, exif, exif_length);
    }
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count && texts; ++i) {
      const png_text& t = texts[i];
      if (!t.key) continue;
      const bool itxt = t.compression >= PNG_ITXT_COMPRESSION_NONE;
      const size_t length = itxt ? t.itxt_length : t.text_length;
      const std::string text = t.text ? std::string(t.text, length) : std::string();
      if (itxt && std::strcmp(t.key, kXmpKeyword) == 0) {
        if (m->xmp.empty()) m->xmp.assign(text.begin(), text.end());
        continue;
      }
      PhotoTextChunk chunk;
      chunk.keyword = t.key;
      chunk.text = text;
      chunk.international = itxt;
      chunk.compressed = t.compression == PNG_TEXT_COMPRESSION_zTXt || t.compression == PNG_ITXT_COMPRESSION_zTXt;
      if (itxt && t.lang) chunk.language = t.lang;
      if (itxt && t.lang_key) chunk.translated_keyword = t.lang_key;
      m->texts.push_back(std::move(chunk));
    }
    image.props.metadata = std::move(m);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void BuildPngTexts(PhotoMetadata& m, PngTextList& list) {
  auto add = [&](const std::string& key, const char* text, size_t length, int compression, const std::string* lang,
                 const std::string* lang_key) {
    if (!WritableKeyword(key)) {
      m.notes.push_back("PNG text \"" + key + "\" left out: its keyword cannot be written");
      return;
    }
    png_text t{};
    t.compression = compression;
    t.key = const_cast<png_charp>(key.c_str());
    t.text = const_cast<png_charp>(text);
    if (compression >= PNG_ITXT_COMPRESSION_NONE) {
      t.itxt_length = length;
      t.lang = lang ? const_cast<png_charp>(lang->c_str()) : nullptr;
      t.lang_key = lang_key ? const_cast<png_charp>(lang_key->c_str()) : nullptr;
    } else {
      t.text_length = length;
    }
    list.chunks.push_back(t);
  };
  static const std::string xmp_key = kXmpKeyword;
  static const std::string comment_key = "Comment";
  if (!m.xmp.empty()) {
    list.xmp.assign(m.xmp.begin(), m.xmp.end());
    add(xmp_key, list.xmp.c_str(), list.xmp.size(), PNG_ITXT_COMPRESSION_NONE, nullptr, nullptr);
  }
  for (const std::string& comment : m.comments) {
    add(comment_key, comment.c_str(), comment.size(), PNG_TEXT_COMPRESSION_NONE, nullptr, nullptr);
  }
  for (const PhotoTextChunk& chunk : m.texts) {
    const int compression = chunk.international
                                ? (chunk.compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE)
                                : (chunk.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE);
    add(chunk.keyword, chunk.text.c_str(), chunk.text.size(), compression, &chunk.language,
        &chunk.translated_keyword);
  }
}

// Places the prepared chunks in libpng's info record before the header is written.
void SetPngMetadata(png_structp png, png_infop info, PngMetadataOut& out) {
  PhotoMetadata& m = *out.metadata;
  if (!m.icc.empty()) {
    png_set_iCCP(png, info, m.icc_name.c_str(), PNG_COMPRESSION_TYPE_BASE, m.icc.data(),
                 static_cast<png_uint_32>(m.icc.size()));
  } else if (m.has_srgb) {
    png_set_sRGB(png, info, m.srgb_intent);
  }
  if (m.has_gamma) png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(m.gamma));
  if (m.has_chrm) {
    const auto* c = m.chrm;
    png_set_cHRM_fixed(png, info, static_cast<png_fixed_point>(c[0]), static_cast<png_fixed_point>(c[1]),
                       static_cast<png_fixed_point>(c[2]), static_cast<png_fixed_point>(c[3]),
                       static_cast<png_fixed_point>(c[4]), static_cast<png_fixed_point>(c[5]),
                       static_cast<png_fixed_point>(c[6]), static_cast<png_fixed_point>(c[7]));
  }
  if (m.has_phys) png_set_pHYs(png, info, m.phys_x, m.phys_y, m.phys_unit);
  if (!out.exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(out.exif.size()), out.exif.data());
  if (!out.texts.chunks.empty()) {
    png_set_text(png, info, out.texts.chunks.data(), static_cast<int>(out.texts.chunks.size()));
  }
}

// Splits the pixels x0, x0 + step, ... of a row of red-green-blue-alpha pixels into
// a BGR pixel row and an alpha row.
// Not inlined into the setjmp functions that call it, where its moving pointers would
// have to survive a longjmp.
[[gnu::noinline]] void SplitRgbaRow(const uint8_t* rgba, uint8_t* bgr, uint8_t* alpha, int32_t width, int32_t x0,
                                   int32_t step) {
  if (step == 1) {
    for (int32_t x = 0; x < width; ++x, rgba += 4, bgr += 3) {
      bgr[0] = rgba[2];
      bgr[1] = rgba[1];
      bgr[2] = rgba[0];
      alpha[x] = rgba[3];
    }
    return;
  }
  for (int32_t x = x0; x < width; x += step) {
    const uint8_t* p = rgba + static_cast<size_t>(x) * 4;
    uint8_t* d = bgr + static_cast<size_t>(x) * 3;
    d[0] = p[2];
    d[1] = p[1];
    d[2] = p[0];
    alpha[x] = p[3];
  }
}

// Builds one RGBA output row from a BGR pixel row and its alpha row, scaling alpha
// from 0..255 to 0..alpha_max.
void JoinRgbaRowScaled(const uint8_t* bgr, const uint8_t* alpha, uint8_t* rgba, int32_t width, uint32_t alpha_max) {
  for (int32_t x = 0; x < width; ++x, rgba += 4, bgr += 3) {
    rgba[0] = bgr[2];
    rgba[1] = bgr[1];
    rgba[2] = bgr[0];
    rgba[3] = static_cast<uint8_t>(alpha[x] * alpha_max / 255);
  }
}

// Builds one RGBA output row of an indexed picture's row y with an alpha plane: each
// pixel's palette colour, with the plane's alpha (scaled to alpha_max) lowered by the
// palette's own alpha or the transparent index where the picture has them.
void JoinIndexedRgbaRow(const CRasterImage& image, int32_t y, const uint8_t* alpha, uint8_t* rgba) {
  const uint32_t alpha_max = image.props.alpha_max;
  for (int32_t x = 0; x < image.GetWidth(); ++x, rgba += 4) {
    const uint8_t index = image.PixelIndexAt(x, y);
    const RGBQUAD q = image.PaletteQuad(index);
    uint32_t a = alpha[x] * alpha_max / 255;
    if (image.props.palette_alpha) a = a * q.rgbReserved / 255;
    if (image.props.transparent_index == index) a = 0;
    rgba[0] = q.rgbRed;
    rgba[1] = q.rgbGreen;
    rgba[2] = q.rgbBlue;
    rgba[3] = static_cast<uint8_t>(a);
  }
}

// The first Adam7 pass that has pixels in row j (counted from the top): rows 0 mod 8
// start in pass 0, 4 mod 8 in pass 2, 2 mod 4 in pass 4, odd rows in pass 6.
int FirstPassOfRow(int32_t j) { return (j & 1) ? 6 : (j & 2) ? 4 : (j & 4) ? 2 : 0; }

// Widens a row of `width` 2-bit pixels into 4-bit pixels in place (see
// CPngCodec::ExpandTwoBitRow).
void WidenTwoBitRow(uint8_t* row, int64_t width) {
  if (!row || width <= 0) return;
  // Each input byte holds four pixels (leftmost in the top bits) and becomes two
  // output bytes of two nibbles each; going right to left, output byte 2i and 2i+1
  // never overwrite an input byte not yet read.
  const int64_t in_bytes = (width + 3) / 4;
  for (int64_t i = in_bytes - 1; i >= 0; --i) {
    const uint8_t b = row[i];
    row[2 * i + 1] = static_cast<uint8_t>(((b << 2) & 0x30) | (b & 0x03));
    row[2 * i] = static_cast<uint8_t>(((b >> 2) & 0x30) | ((b >> 4) & 0x03));
  }
}

// Turns the row libpng gave (in s->row) into the picture's layout in place: BGR order,
// 4-bit indices for 2-bit files.
void ToPictureLayout(PngCallState* s, size_t row_bytes) {
  if (s->color_type == PNG_COLOR_TYPE_RGB) s->image->SwapRedBlue(s->row, static_cast<int64_t>(row_bytes));
  if (s->bit_depth == 2) WidenTwoBitRow(s->row, s->width);
}

// Reads the seven passes of an interlaced file into the allocated picture.
void ReadInterlacedPng(PngCallState* s) {
  png_structp png = s->png;
  CRasterImage& image = *s->image;
  const int32_t w = static_cast<int32_t>(s->width);
  const int32_t h = static_cast<int32_t>(s->height);
  const size_t row_bytes = static_cast<size_t>(image.props.row_bytes);
  const int passes = PNG_INTERLACE_ADAM7_PASSES;
  uint8_t* row = s->row;
  const std::atomic<bool>* stop = image.props.stop;
  // Each pass's pixels land in the row libpng is given, the others stay as they are.
  for (int pass = 0; pass < passes; ++pass) {
    const bool last = pass == passes - 1;
    for (int32_t j = 0; j < h; ++j) {
      // A batch being stopped does not wait for the rest of a large picture.
      if (StopRequested(stop)) {
        s->stopped = true;
        png_error(png, kStoppedText);
      }
      // j counts from the top of the picture; DIB rows are stored bottom-up.
      const int32_t y = h - 1 - j;
      uint8_t* dib_row = image.props.pixels + static_cast<size_t>(y) * row_bytes;
      const bool in_pass = PNG_ROW_IN_INTERLACE_PASS(j, pass);
      if (s->with_alpha) {
        // Only this pass's pixels are split into colour and alpha: every pixel is
        // stored once, in its final form, and no row needs re-seeding.
        png_read_row(png, row, nullptr);
        if (in_pass) {
          uint8_t* alpha_row = image.alpha + static_cast<size_t>(y) * static_cast<size_t>(w);
          SplitRgbaRow(row, dib_row, alpha_row, w, PNG_PASS_START_COL(pass), 1 << PNG_PASS_COL_SHIFT(pass));
        }
      } else {
        // Until the last pass the image holds libpng's own row layout, and a row a
        // pass touches is first re-seeded from it so the pass adds its pixels to
        // those stored before (not needed in the row's first pass: nothing is stored
        // yet, and the pixels the pass leaves out come from later passes). The last
        // pass turns every row into the image's layout (BGR order, 4-bit indices).
        const bool stored = pass > FirstPassOfRow(j);
        const bool touched = in_pass || last;
        if (touched && stored) std::memcpy(row, dib_row, row_bytes);
        png_read_row(png, row, nullptr);
        if (!touched) continue;
        if (last) ToPictureLayout(s, row_bytes);
        std::memcpy(dib_row, row, row_bytes);
      }
    }
  }
}

// Reads the whole file into s->image.
bool ReadPngImage(PngCallState* s) {
  if (!StartPngRead(s) || !ShapePngPicture(s, s->image, static_cast<int32_t>(s->height))) return false;
  if (s->interlaced) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    ReadInterlacedPng(s);
  } else {
    const size_t row_bytes = static_cast<size_t>(s->image->props.row_bytes);
    const size_t w = s->width;
    for (int32_t y = static_cast<int32_t>(s->height) - 1; y >= 0; --y) {
      uint8_t* alpha_row = s->with_alpha ? s->image->alpha + static_cast<size_t>(y) * w : nullptr;
      if (!ReadPngRow(s, s->image->props.pixels + static_cast<size_t>(y) * row_bytes, alpha_row)) return false;
    }
  }
  return EndPngRead(s);
}

// The row layout of an encode of s->image, worked out before libpng writes the head.
void PlanPngRows(PngCallState* s) {
  const CRasterImage& image = *s->image;
  const int bits = image.GetBitCount();
  const bool has_palette = bits <= 8 && image.PaletteData() != nullptr;
  // An indexed picture with an alpha plane (an icon's mask) is written as RGBA, so the
  // plane is not lost.
  const bool indexed_alpha = has_palette && image.HasAlpha();
  s->indexed = has_palette && !indexed_alpha;
  // A transparent colour on a true-colour image is written as alpha 0 on exactly the
  // pixels of that colour.
  s->key_alpha = !s->indexed && bits == 24 && image.props.transparent_index >= 0;
  s->rgba = indexed_alpha || (!s->indexed && (s->key_alpha || (image.props.pixel_type == 4 && image.HasAlpha())));
}

}  // namespace

namespace png_internal {

bool CreatePngReader(PngCallState* s, CRasterImage* image, CImageStream* stream, std::string* oversized,
                     bool* late_metadata) {
  s->image = image;
  s->stream = stream;
  *late_metadata = false;
  if (image->props.keep_metadata) {
    *oversized = WalkMetadataChunks(*stream, late_metadata);
    s->oversized_chunks = oversized;
  }
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, PngError, PngQuietWarning);
  if (!s->png) {
    image->SetErrorText(kCreateFailed);
    return false;
  }
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    png_destroy_read_struct(&s->png, nullptr, nullptr);
    image->SetErrorText(kInfoFailed);
    return false;
  }
  return true;
}

bool StartPngRead(PngCallState* s) {
  png_structp png = s->png;
  png_infop info = s->info;
  CRasterImage& image = *s->image;
  if (setjmp(png_jmpbuf(png))) return false;

  // Any side a PNG header can hold gets through to the check of the whole picture
  // below, which names the size it refuses.
  png_set_user_limits(png, kPngLargestSide, kPngLargestSide);
  // Metadata the codec never uses is skipped as it streams past. libpng would
  // otherwise buffer each such chunk whole, and it only warns about a length beyond
  // its chunk limit: a 40-byte file claiming a 1.7 GB text chunk made it allocate and
  // clear 1.7 GB before finding the data missing.
  static constexpr png_byte kUnusedChunks[] =
      "tEXt\0zTXt\0iTXt\0eXIf\0sPLT\0pCAL\0sCAL\0tIME\0pHYs\0oFFs\0hIST\0sBIT";
  // When the photo's description is kept, its chunks are read, each within a size
  // limit; the chunks nobody keeps are still skipped.
  static constexpr png_byte kUnusedWhenKeeping[] = "sPLT\0pCAL\0sCAL\0tIME\0oFFs\0hIST\0sBIT";
  if (image.props.keep_metadata != 0) {
    png_set_chunk_malloc_max(png, kMaxMetadataChunk);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnusedWhenKeeping, sizeof(kUnusedWhenKeeping) / 5);
    if (s->oversized_chunks && !s->oversized_chunks->empty()) {
      const std::string& oversized = *s->oversized_chunks;
      png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, reinterpret_cast<png_const_bytep>(oversized.data()),
                                  static_cast<int>(oversized.size() / 5));
    }
  } else {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, sizeof(kUnusedChunks) / 5);
  }
  png_set_read_fn(png, s, PngReadData);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  const int color_type = png_get_color_type(png, info);
  const int pd = bit_depth * png_get_channels(png, info);  // bits per stored pixel
  const bool allowed = s->beyond_pixel_limit ? ImageSizeAllowed(width, 1) && height > 0 && height <= kPngLargestSide
                                             : ImageSizeAllowed(width, height);
  if (!allowed) {
    if (ImageTooLarge(width, height)) {
      s->too_large_width = width;
      s->too_large_height = height;
    }
    png_error(png, "Image too large");
  }
  s->width = width;
  s->height = height;
  s->bit_depth = bit_depth;
  s->color_type = color_type;
  s->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;

  // Transparency is kept. A palette file's tRNS becomes the palette's alphas (below);
  // every other layout with an alpha channel or a tRNS colour key arrives from libpng
  // as 8-bit red, green, blue and alpha, and becomes 24-bit colour with an alpha plane:
  // grey is widened to colour, the key becomes alpha 0 on exactly its pixels, and
  // 16-bit samples are scaled to 8 bits with rounding.
  const bool with_alpha = color_type != PNG_COLOR_TYPE_PALETTE &&
                          ((color_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0);
  s->with_alpha = with_alpha;
  png_color_16p file_background = nullptr;
  if (with_alpha && png_get_bKGD(png, info, &file_background) != 0 && file_background) {
    // The file's background stays with the image as its transparent colour, in the
    // 8-bit scale of the rows.
    const auto to8 = [bit_depth](png_uint_16 v) {
      return static_cast<uint8_t>(bit_depth == 16 ? (uint32_t{v} * 255 + 32895) >> 16
                                                  : uint32_t{v} * 255 / ((1u << bit_depth) - 1));
    };
    image.props.transparent_color.rgbRed = to8(file_background->red);
    image.props.transparent_color.rgbGreen = to8(file_background->green);
    image.props.transparent_color.rgbBlue = to8(file_background->blue);
  }
  if (with_alpha) {
    png_set_expand(png);
    if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if (bit_depth == 16) png_set_scale_16(png);
    // Expanded, every such file has alpha; should libpng leave a key unused, its rows
    // still come with four bytes a pixel.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  } else if (bit_depth == 16) {
    png_set_strip_16(png);
  }
  s->image_bits = with_alpha || pd > 16 ? 24 : pd == 16 ? 8 : pd;
  return true;
}

bool ShapePngPicture(PngCallState* s, CRasterImage* picture, int32_t rows) {
  png_structp png = s->png;
  png_infop info = s->info;
  CRasterImage& image = *picture;
  if (setjmp(png_jmpbuf(png))) return false;
  if (!image.Allocate(static_cast<int32_t>(s->width), rows, s->image_bits, FORMAT_PNG)) {
    png_error(png, "Out of memory");
  }

  png_colorp plte = nullptr;
  int plte_count = 0;
  if (png_get_PLTE(png, info, &plte, &plte_count) != 0 && plte && plte_count > 0) {
    image.LoadPaletteTriples(reinterpret_cast<const uint8_t*>(plte), plte_count);
  } else if (s->bit_depth == 2) {
    // 2-bit grey keeps its values (0..3) as indices into a four-step ramp.
    for (int i = 0; i < 4; ++i) {
      const uint8_t v = static_cast<uint8_t>(i * 85);
      image.SetPaletteEntry(i, v, v, v, 0);
    }
  } else {
    image.MakeGrayPalette();
  }

  // Palette alphas (libpng supplies the table for palette files only).
  png_bytep trans_alpha = nullptr;
  int trans_count = 0;
  png_color_16p trans_color = nullptr;
  uint8_t* palette = image.PaletteData();
  if (palette && png_get_tRNS(png, info, &trans_alpha, &trans_count, &trans_color) != 0 && trans_alpha &&
      trans_count > 0) {
    const int palette_size = static_cast<int>(image.header.biClrUsed);
    const int n = trans_count < palette_size ? trans_count : palette_size;
    for (int i = 0; i < n; ++i) palette[i * 4 + 3] = trans_alpha[i];
    if (trans_count == 1 && trans_alpha[0] == 0) {
      // A single fully transparent entry 0 is a transparent colour, not alpha.
      image.props.transparent_index = 0;
    } else {
      image.props.palette_alpha = 1;
      for (int i = n; i < palette_size; ++i) palette[i * 4 + 3] = 255;
    }
  }

  if (s->with_alpha) {
    image.CreateAlphaPlane();
    if (!image.HasAlpha()) png_error(png, "Out of memory");
  }

  const size_t row_bytes = static_cast<size_t>(image.props.row_bytes);
  s->row_bytes = row_bytes;
  if (s->interlaced) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The buffer must take libpng's transformed row and our widened or swapped one.
  const size_t libpng_row = png_get_rowbytes(png, info);
  if (libpng_row == 0 || (s->with_alpha && libpng_row < static_cast<size_t>(s->width) * 4)) png_error(png, "Row buffer");
  const size_t buffer_bytes = (libpng_row > row_bytes + 2 ? libpng_row : row_bytes + 2) + 10;
  // Cleared, so the row padding copied into the image is never stale heap data.
  s->row = static_cast<uint8_t*>(std::calloc(buffer_bytes, 1));
  if (!s->row) png_error(png, "Out of memory");
  return true;
}

bool ReadPngRow(PngCallState* s, uint8_t* dib_row_in, uint8_t* alpha_row_in) {
  png_structp png = s->png;
  // Kept in memory across the setjmp: a register copy may not survive libpng's longjmp.
  uint8_t* volatile dib_row = dib_row_in;
  uint8_t* volatile alpha_row = alpha_row_in;
  if (setjmp(png_jmpbuf(png))) return false;
  // A batch being stopped does not wait for the rest of a large picture.
  if (StopRequested(s->image->props.stop)) {
    s->stopped = true;
    png_error(png, kStoppedText);
  }
  png_read_row(png, s->row, nullptr);
  if (s->with_alpha) {
    SplitRgbaRow(s->row, dib_row, alpha_row, static_cast<int32_t>(s->width), 0, 1);
  } else {
    ToPictureLayout(s, s->row_bytes);
    std::memcpy(dib_row, s->row, s->row_bytes);
  }
  return true;
}

bool KeepPngHeadMetadata(PngCallState* s) {
  s->metadata_taken = true;
  return KeepPngMetadata(s->png, s->info, *s->image, *s);
}

bool EndPngRead(PngCallState* s) {
  png_structp png = s->png;
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, s->info);
  if (s->image->props.keep_metadata != 0 && !s->metadata_taken && !KeepPngMetadata(png, s->info, *s->image, *s)) {
    png_error(png, "Out of memory");
  }
  return true;
}

void ReleasePngReader(PngCallState* s, bool ok) {
  std::free(s->row);
  s->row = nullptr;
  if (s->png) png_destroy_read_struct(&s->png, &s->info, nullptr);
  CRasterImage& image = *s->image;
  if (!ok && s->stopped) {
    image.SetErrorText(kStoppedText);
    image.SetErrorDetail("");
  } else if (!ok) {
    image.SetErrorText(s->too_large_width != 0 ? ImageTooLargeText(s->too_large_width, s->too_large_height).c_str()
                                               : kReadFailed);
  }
}

bool CreatePngWriter(PngCallState* s, CRasterImage* image, int32_t height, CImageStream* stream,
                     PngMetadataOut* metadata) {
  s->image = image;
  s->stream = stream;
  // A file stream without its FILE has nowhere to write.
  if (stream->kind() == STREAM_FILE && !stream->handle()) {
    image->SetErrorText(kSaveFailed);
    return false;
  }
  if (image->props.metadata && image->dib != nullptr) {
    try {
      metadata->metadata = image->props.metadata.get();
      metadata->exif = ExifBlockForCopy(*image->props.metadata, image->GetWidth(), height);
      BuildPngTexts(*image->props.metadata, metadata->texts);
    } catch (const std::bad_alloc&) {
      image->SetErrorText(kSaveFailed);
      return false;
    }
    s->metadata = metadata;
  }
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, PngError, PngQuietWarning);
  if (!s->png) {
    image->SetErrorText(kCreateFailed);
    return false;
  }
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    png_destroy_write_struct(&s->png, nullptr);
    image->SetErrorText(kInfoFailed);
    return false;
  }
  return true;
}

bool StartPngWrite(PngCallState* s, uint32_t height_in) {
  png_structp png = s->png;
  // Kept in memory across the setjmp: a register copy may not survive libpng's longjmp.
  volatile png_uint_32 height = height_in;
  png_infop info = s->info;
  CRasterImage& image = *s->image;
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_user_limits(png, kPngSideLimit, kPngSideLimit);
  png_set_write_fn(png, s, PngWriteData, PngFlushData);
  // A colour chunk libpng finds inconsistent is left out with a warning rather than
  // failing the picture.
  png_set_benign_errors(png, 1);
  // An empty image gets through to libpng's header check, which refuses it.
  const png_uint_32 width = image.HasDib() ? static_cast<png_uint_32>(image.GetWidth()) : 0;
  if (!image.HasDib()) height = 0;
  const int bits = image.GetBitCount();
  const int channels = bits > 8 ? 3 : 1;
  const int bit_depth = bits / channels;
  PlanPngRows(s);

  if (s->indexed) {
    png_set_IHDR(png, info, width, height, bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const int palette_size = static_cast<int>(image.header.biClrUsed);
    png_byte trans[256];
    int trans_count = 0;
    const int32_t ti = image.props.transparent_index;
    // An index outside the palette names no colour; it is ignored rather than let
    // the swap below reach past the palette.
    if (ti >= 0 && ti < palette_size) {
      trans[0] = 0;
      trans_count = 1;
      if (ti != 0) {
        // PNG readers take a single tRNS entry as "index 0 is transparent", so the
        // transparent colour moves to index 0, pixels and all, in the image being
        // written too.
        image.SwapPaletteIndices(0, static_cast<uint8_t>(ti));
        image.props.transparent_index = 0;
        if (image.props.view_source) image.props.view_source->props.transparent_index = 0;
      }
    }
    if (image.props.palette_alpha) {
      for (int i = 0; i < palette_size; ++i) trans[i] = image.PaletteQuad(i).rgbReserved;
      trans_count = palette_size;
    }
    png_color plte[256];
    for (int i = 0; i < palette_size; ++i) {
      image.PaletteRGB(i, &plte[i].red, &plte[i].green, &plte[i].blue);
    }
    png_set_PLTE(png, info, plte, palette_size);
    if (trans_count > 0) png_set_tRNS(png, info, trans, trans_count, nullptr);
  } else if (s->rgba) {
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  } else {
    png_set_IHDR(png, info, width, height, bit_depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  if (s->metadata) SetPngMetadata(png, info, *s->metadata);
  png_write_info(png, info);
  // RGBA rows, or the picture's own rows, and a row of alpha for a transparent colour.
  const size_t w = static_cast<size_t>(image.GetWidth());
  const size_t row_bytes = s->rgba ? w * 4 : static_cast<size_t>(image.props.row_bytes);
  s->row = static_cast<uint8_t*>(std::malloc(row_bytes + w + 10));
  if (!s->row) png_error(png, "Out of memory");
  return true;
}

bool WritePngRow(PngCallState* s, int32_t y, const uint8_t* alpha_row_in) {
  png_structp png = s->png;
  // Kept in memory across the setjmp: a register copy may not survive libpng's longjmp.
  const uint8_t* volatile alpha_row = alpha_row_in;
  CRasterImage& image = *s->image;
  if (setjmp(png_jmpbuf(png))) return false;
  const int32_t w = image.GetWidth();
  const uint8_t* pixels = image.RowPtr(y);
  if (!s->rgba) {
    const size_t row_bytes = static_cast<size_t>(image.props.row_bytes);
    std::memcpy(s->row, pixels, row_bytes);
    if (!s->indexed) image.SwapRedBlue(s->row, static_cast<int64_t>(row_bytes));
  } else {
    if (s->key_alpha) {
      // Alpha 0 on exactly the pixels of the transparent colour, the plane's (or full)
      // alpha elsewhere.
      uint8_t* keyed = s->row + static_cast<size_t>(w) * 4 + 4;
      const RGBQUAD key = image.TransparentColor();
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = pixels + 3 * static_cast<size_t>(x);
        const bool is_key = p[0] == key.rgbBlue && p[1] == key.rgbGreen && p[2] == key.rgbRed;
        keyed[x] = is_key ? 0 : alpha_row ? alpha_row[x] : 255;
      }
      alpha_row = keyed;
    }
    if (image.GetBitCount() <= 8) {
      JoinIndexedRgbaRow(image, y, alpha_row, s->row);
    } else {
      JoinRgbaRowScaled(pixels, alpha_row, s->row, w, image.props.alpha_max);
    }
  }
  png_write_row(png, s->row);
  return true;
}

bool EndPngWrite(PngCallState* s) {
  png_structp png = s->png;
  if (setjmp(png_jmpbuf(png))) return false;
  // Every chunk a copy carries went out before the picture. libpng 1.6.39 writes the
  // eXIf chunk of the record it is given again at the end, so the end is written
  // without the record: one eXIf chunk, ahead of IDAT where readers look for it.
  png_write_end(png, nullptr);
  // libpng does not flush after the end chunk; a stream that buffers (a FILE) would
  // otherwise report a full disk only when its owner closes it, after we said yes.
  PngFlushData(png);
  return true;
}

void ReleasePngWriter(PngCallState* s, bool ok) {
  std::free(s->row);
  s->row = nullptr;
  if (s->png) png_destroy_write_struct(&s->png, &s->info);
  if (!ok) s->image->SetErrorText(kSaveFailed);
}

}  // namespace png_internal

void CPngCodec::ExpandTwoBitRow(uint8_t* row) const { WidenTwoBitRow(row, header.biWidth); }

bool CPngCodec::Decode(CImageStream& stream) {
  PngCallState state;
  std::string oversized;
  bool late_metadata = false;
  if (!CreatePngReader(&state, this, &stream, &oversized, &late_metadata)) return false;
  const bool ok = ReadPngImage(&state);
  ReleasePngReader(&state, ok);
  return ok;
}

bool CPngCodec::Encode(CImageStream& stream) {
  PngCallState state;
  PngMetadataOut metadata;
  if (!CreatePngWriter(&state, this, GetHeight(), &stream, &metadata)) return false;
  bool ok = StartPngWrite(&state, static_cast<uint32_t>(GetHeight()));
  for (int32_t y = GetHeight() - 1; ok && y >= 0; --y) {
    ok = WritePngRow(&state, y, alpha ? alpha + static_cast<size_t>(y) * static_cast<size_t>(GetWidth()) : nullptr);
  }
  if (ok) ok = EndPngWrite(&state);
  ReleasePngWriter(&state, ok);
  return ok;
}
