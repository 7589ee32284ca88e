// PNG test helpers: building PNG files of any colour type, depth and chunk set with
// libpng's writer (so fixtures are made by the test, not shipped), reading back what
// our encoder wrote without any transformation, and finding a Python with Pillow to
// serve as an independent reader.
//
// libpng jumps back to a setjmp point on errors, skipping destructors: the functions
// holding the jump point below work on plain records and raw pointers only.
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "test_support.h"

namespace pngtest {

struct PngFileSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = PNG_COLOR_TYPE_GRAY;
  int bit_depth = 8;
  bool interlaced = false;
  // Top row first, each row packed as in the file: (width * channels * bit_depth + 7) / 8
  // bytes, 16-bit samples big-endian.
  std::vector<uint8_t> rows;
  std::vector<png_color> palette;
  std::vector<uint8_t> trns_alpha;  // palette files
  bool has_trns_color = false;      // grey and RGB files
  png_color_16 trns_color = {};
  bool has_background = false;
  png_color_16 background = {};
};

inline int Channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

inline size_t SpecRowBytes(const PngFileSpec& spec) {
  return (static_cast<size_t>(spec.width) * Channels(spec.color_type) * spec.bit_depth + 7) / 8;
}

// Stores sample s of a row (channel-interleaved index) at the given depth.
inline void PutSample(uint8_t* row, size_t index, int bit_depth, uint32_t value) {
  if (bit_depth == 16) {
    row[2 * index] = static_cast<uint8_t>(value >> 8);
    row[2 * index + 1] = static_cast<uint8_t>(value);
  } else if (bit_depth == 8) {
    row[index] = static_cast<uint8_t>(value);
  } else {
    const size_t bit = index * bit_depth;
    const int shift = 8 - bit_depth - static_cast<int>(bit % 8);
    const uint8_t mask = static_cast<uint8_t>(((1u << bit_depth) - 1) << shift);
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
  }
}

namespace detail {

inline void AppendToVector(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
inline void FlushNothing(png_structp) {}
[[noreturn]] inline void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void QuietWarning(png_structp, png_const_charp) {}

inline bool WriteSpec(png_structp png, png_infop info, const PngFileSpec* spec, png_bytep* row_pointers,
                      std::vector<uint8_t>* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendToVector, FlushNothing);
  png_set_IHDR(png, info, spec->width, spec->height, spec->bit_depth, spec->color_type,
               spec->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!spec->palette.empty()) {
    png_set_PLTE(png, info, spec->palette.data(), static_cast<int>(spec->palette.size()));
  }
  if (!spec->trns_alpha.empty()) {
    png_set_tRNS(png, info, spec->trns_alpha.data(), static_cast<int>(spec->trns_alpha.size()), nullptr);
  } else if (spec->has_trns_color) {
    png_set_tRNS(png, info, nullptr, 1, &spec->trns_color);
  }
  if (spec->has_background) png_set_bKGD(png, info, &spec->background);
  png_write_info(png, info);
  png_write_image(png, row_pointers);
  png_write_end(png, info);
  return true;
}

}  // namespace detail

// The PNG file the description asks for, written by libpng. Empty on a libpng error.
inline std::vector<uint8_t> MakePngFile(const PngFileSpec& spec) {
  std::vector<uint8_t> out;
  std::vector<png_bytep> row_pointers(spec.height);
  const size_t row_bytes = SpecRowBytes(spec);
  if (spec.rows.size() < row_bytes * spec.height) return out;
  for (uint32_t y = 0; y < spec.height; ++y) {
    row_pointers[y] = const_cast<png_bytep>(spec.rows.data() + y * row_bytes);
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::QuietError, detail::QuietWarning);
  png_infop info = png_create_info_struct(png);
  const bool ok = detail::WriteSpec(png, info, &spec, row_pointers.data(), &out);
  png_destroy_write_struct(&png, &info);
  if (!ok) out.clear();
  return out;
}

// What a PNG file holds, read without transformations.
struct RawPng {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = -1;
  int bit_depth = 0;
  std::vector<png_color> palette;
  std::vector<uint8_t> trns_alpha;
  std::vector<std::vector<uint8_t>> rows;  // top row first, packed as in the file
};

namespace detail {

struct RawReadState {
  const uint8_t* data;
  size_t size;
  size_t pos;
  uint8_t* pixels;     // malloc'd; freed by the caller
  png_bytep* rows;     // malloc'd; freed by the caller
  size_t row_bytes;
};

inline void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* s = static_cast<RawReadState*>(png_get_io_ptr(png));
  if (s->size - s->pos < length) png_error(png, "short");
  std::memcpy(out, s->data + s->pos, length);
  s->pos += length;
}

inline bool ReadRaw(png_structp png, png_infop info, RawReadState* s) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, s, ReadFromMemory);
  png_read_info(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  s->row_bytes = png_get_rowbytes(png, info);
  s->pixels = static_cast<uint8_t*>(std::calloc(s->row_bytes * height + 1, 1));
  if (!s->pixels) return false;
  s->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height + 1));
  if (!s->rows) return false;
  for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = s->pixels + y * s->row_bytes;
  png_read_image(png, s->rows);
  png_read_end(png, nullptr);
  return true;
}

}  // namespace detail

inline RawPng ReadPngRaw(const std::vector<uint8_t>& bytes) {
  RawPng raw;
  detail::RawReadState state = {bytes.data(), bytes.size(), 0, nullptr, nullptr, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::QuietError, detail::QuietWarning);
  png_infop info = png_create_info_struct(png);
  raw.ok = detail::ReadRaw(png, info, &state);
  if (raw.ok) {
    raw.width = png_get_image_width(png, info);
    raw.height = png_get_image_height(png, info);
    raw.color_type = png_get_color_type(png, info);
    raw.bit_depth = png_get_bit_depth(png, info);
    png_colorp plte = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &plte, &count)) raw.palette.assign(plte, plte + count);
    png_bytep trans = nullptr;
    int trans_count = 0;
    png_color_16p trans_color = nullptr;
    if (png_get_tRNS(png, info, &trans, &trans_count, &trans_color) && trans) {
      raw.trns_alpha.assign(trans, trans + trans_count);
    }
    for (uint32_t y = 0; y < raw.height; ++y) {
      const uint8_t* r = state.pixels + y * state.row_bytes;
      raw.rows.emplace_back(r, r + state.row_bytes);
    }
  }
  std::free(state.pixels);
  std::free(state.rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return raw;
}

// One chunk of a PNG file as it lies in the file: its type and data.
struct PngChunk {
  std::string type;
  std::vector<uint8_t> data;
};

// The chunks of a PNG file in their order, read from the bytes alone (no decoder);
// empty when the signature is missing, cut short at a chunk that does not fit.
inline std::vector<PngChunk> ChunkList(const std::vector<uint8_t>& file) {
  std::vector<PngChunk> chunks;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return chunks;
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const size_t length = (size_t{file[pos]} << 24) | (size_t{file[pos + 1]} << 16) | (size_t{file[pos + 2]} << 8) |
                          file[pos + 3];
    if (length > file.size() - pos - 12) break;
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(file.data() + pos + 4), 4);
    chunk.data.assign(file.begin() + static_cast<long>(pos) + 8, file.begin() + static_cast<long>(pos + 8 + length));
    chunks.push_back(std::move(chunk));
    pos += 12 + length;
  }
  return chunks;
}

// The file with one more chunk placed right after its IHDR chunk (with its CRC).
inline std::vector<uint8_t> WithChunkAfterHeader(const std::vector<uint8_t>& file, const char* type,
                                                 const std::vector<uint8_t>& data) {
  constexpr size_t kAfterHeader = 8 + 12 + 13;
  if (file.size() < kAfterHeader) return {};
  std::vector<uint8_t> chunk;
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(length >> shift));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(crc >> shift));
  std::vector<uint8_t> out(file.begin(), file.begin() + kAfterHeader);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), file.begin() + kAfterHeader, file.end());
  return out;
}

// Decodes PNG bytes through the image object's dispatch, from a memory stream.
inline bool DecodePng(const std::vector<uint8_t>& bytes, CRasterImage& image) {
  CImageStream stream;
  CImageStream::FromBytes(stream, bytes.data(), bytes.size());
  return image.Decode(stream, FORMAT_PNG);
}

// Encodes through the dispatch into memory; empty on failure.
inline std::vector<uint8_t> EncodePng(CRasterImage& image) {
  CImageStream stream;
  if (!image.Encode(stream, FORMAT_PNG) || !stream.data()) return {};
  return std::vector<uint8_t>(stream.data(), stream.data() + stream.end());
}

// Colour of pixel (x, row) counted from the top of the picture.
inline RGBQUAD TopDownColor(const CRasterImage& image, int32_t x, int32_t row) {
  return image.PixelColorAt(x, image.GetHeight() - 1 - row);
}
inline uint8_t TopDownAlpha(const CRasterImage& image, int32_t x, int32_t row) {
  return image.AlphaAt(x, image.GetHeight() - 1 - row);
}

// The alpha a reader applying alpha planes, palette alphas, a transparent index and a
// transparent colour shows at pixel (x, row) counted from the top.
inline uint8_t TopDownShownAlpha(const CRasterImage& image, int32_t x, int32_t row) {
  const int32_t y = image.GetHeight() - 1 - row;
  const RGBQUAD q = image.PixelColorAt(x, y);
  if (image.GetBitCount() <= 8 && !image.HasAlpha()) {
    const uint8_t index = image.PixelIndexAt(x, y);
    if (image.props.palette_alpha) return image.PaletteQuad(index).rgbReserved;
    return image.props.transparent_index == index ? 0 : 255;
  }
  if (image.HasAlpha()) return static_cast<uint8_t>(image.AlphaAt(x, y) * image.props.alpha_max / 255);
  if (image.props.transparent_index >= 0) {
    const RGBQUAD t = image.props.transparent_color;
    if (q.rgbRed == t.rgbRed && q.rgbGreen == t.rgbGreen && q.rgbBlue == t.rgbBlue) return 0;
  }
  return 255;
}

// A Python interpreter that can import Pillow, or empty when there is none.
inline std::string PillowPython() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    const std::string cmd = std::string(candidate) + " -c 'import PIL.Image' >/dev/null 2>&1";
    if (testsupport::RunCommand(cmd) == 0) return candidate;
  }
  return {};
}

// Pillow reads each input file and writes its pixels, converted to the given mode
// ("RGB" or "RGBA"), as raw bytes (top row first) to the paired output file.
inline bool PillowDump(const std::string& python, const std::vector<std::pair<std::string, std::string>>& jobs,
                       const std::string& mode, const std::string& script_path) {
  std::string script = "import sys\nfrom PIL import Image\njobs = [\n";
  for (const auto& [in, out] : jobs) script += "  (r'" + in + "', r'" + out + "'),\n";
  script += "]\nfor src, dst in jobs:\n  im = Image.open(src)\n  im.load()\n";
  script += "  open(dst, 'wb').write(im.convert('" + mode + "').tobytes())\n";
  if (!testsupport::WriteFileBytes(script_path, std::vector<uint8_t>(script.begin(), script.end()))) return false;
  return testsupport::RunCommand(python + " " + script_path + " 2>&1") == 0;
}

}  // namespace pngtest
