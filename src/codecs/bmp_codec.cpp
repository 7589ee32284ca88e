// Windows bitmap reading and writing.
//
// The image object already holds its picture as a packed DIB, so writing is a file
// header followed by that block. Reading accepts the variants met in practice: with
// or without the 14-byte file header; the 12-byte core header, the 40-byte info
// header and its longer successors (whose palette follows the whole header); 1-, 2-,
// 4- and 8-bit palettes; RLE8 and RLE4 runs; 16- and 32-bit pixels with default or
// explicit channel masks; 24-bit pixels; bottom-up and top-down row order. 2-bit
// files become 4-bit images and 16- and 32-bit files become 24-bit images.
//
// Every size read from the file is checked against the image model's pixel limit
// before anything is allocated, and the run-length decoders clip every run, literal
// and delta to the image, so no input makes the reader touch memory it does not own.
#include "codecs/bmp_codec.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/metadata_exif.h"
#include "codecs/stream_reader.h"

namespace {

constexpr char kNotBmp[] = "Not a BMP";
constexpr char kInfoError[] = "Error reading BMP info";
constexpr char kNoMemory[] = "Can't allocate memory";
constexpr char kCompressionNotSupported[] = "compression type not supported";
constexpr char kUnknownCompression[] = "unknown compression";
constexpr char kNoWorkMemory[] = "can't allocate memory";
constexpr char kWriteError[] = "Error writing BMP";

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeaderBytes = 12;
constexpr uint32_t kInfoHeaderBytes = 40;
// The shortest info header that still names width, height, planes and bit count
// (the 16-byte form of the second OS/2 header).
constexpr uint32_t kShortestInfoHeader = 16;

using byte_order::Le16;
using byte_order::Le32;
using byte_order::PutLe32;

bool SeekTo(CImageStream& stream, int64_t position) {
  if (position < 0 || position > static_cast<int64_t>(LONG_MAX)) return false;
  return stream.Seek(static_cast<long>(position), SEEK_SET) == 0;
}

int32_t DpiFromPelsPerMeter(int32_t pels) {
  return static_cast<int32_t>(std::floor(pels * 0.0254 + 0.5));
}

// Everything the headers say about where and how the pixels are stored.
struct BmpLayout {
  int64_t start = 0;         // stream position of the first byte of the BMP data
  int64_t header_start = 0;  // stream position of the info (or core) header
  uint32_t header_bytes = 0; // bytes the info header occupies in the file
  uint32_t off_bits = 0;     // pixel data offset from start; 0 = right after the headers
  bool core = false;         // core header: palette entries are 3 bytes
  BITMAPINFOHEADER info = {};
  int64_t width = 0;
  int64_t height = 0;        // always positive; see top_down
  bool top_down = false;
};

// The part [begin, end) of a run of n pixels from column x that lies inside a row of
// the given width; empty when the run lies wholly to the right.
struct Span {
  int64_t begin;
  int64_t end;
};

Span ClipRun(int64_t x, int64_t n, int64_t width) {
  const int64_t begin = x < width ? x : width;
  const int64_t end = x + n < width ? x + n : width;
  return {begin, end};
}

// BI_RLE8 rows: one byte per pixel.
struct Rle8Rows {
  static constexpr int kPixelsPerByte = 1;

  static void Run(uint8_t* row, Span s, int64_t, uint8_t value) {
    std::memset(row + s.begin, value, static_cast<size_t>(s.end - s.begin));
  }
  static void Literal(uint8_t* row, Span s, int64_t x, const uint8_t* literal) {
    std::memcpy(row + s.begin, literal + (s.begin - x), static_cast<size_t>(s.end - s.begin));
  }
};

// BI_RLE4 rows: two pixels per byte, the left one in the high nibble. A run's value
// gives its high nibble to the run's first, third, ... pixel and its low nibble to the
// others, also when the run starts on an odd pixel.
struct Rle4Rows {
  static constexpr int kPixelsPerByte = 2;

  static void SetNibble(uint8_t* row, int64_t x, uint8_t value) {
    uint8_t& byte = row[x >> 1];
    byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | (value & 0x0F))
                   : static_cast<uint8_t>((byte & 0x0F) | (value << 4));
  }
  static void Run(uint8_t* row, Span s, int64_t x, uint8_t value) {
    const uint8_t nibbles[2] = {static_cast<uint8_t>(value >> 4), static_cast<uint8_t>(value & 0x0F)};
    for (int64_t p = s.begin; p < s.end; ++p) SetNibble(row, p, nibbles[(p - x) & 1]);
  }
  static void Literal(uint8_t* row, Span s, int64_t x, const uint8_t* literal) {
    for (int64_t p = s.begin; p < s.end; ++p) {
      const int64_t k = p - x;
      const uint8_t byte = literal[k >> 1];
      SetNibble(row, p, (k & 1) ? (byte & 0x0F) : (byte >> 4));
    }
  }
};

// Run-length decoding for both depths. Positions count pixels and are kept in 64 bits,
// and every write is clipped to the image, so runs, literals and deltas that leave the
// row or the image only consume their bytes; a delta moves by whole pixels. Once the
// position is above the top row nothing more can be written, so decoding stops there
// as it does at the end code or the end of the data.
//
// Returns false when the data ended before the end code while rows were still to come.
template <typename Rows>
bool DecodeRle(CStreamReader& in, CRasterImage& image) {
  const int64_t width = image.GetWidth();
  const int64_t height = image.GetHeight();
  int64_t x = 0;
  int64_t y = 0;
  uint8_t literal[256];
  while (y < height) {
    const int count = in.ReadByte();
    if (count < 0) return false;
    uint8_t* row = image.RowPtr(static_cast<int32_t>(y));
    if (count > 0) {
      const int value = in.ReadByte();
      if (value < 0) return false;
      Rows::Run(row, ClipRun(x, count, width), x, static_cast<uint8_t>(value));
      x += count;
      continue;
    }
    const int code = in.ReadByte();
    if (code < 0) return false;
    if (code == 1) break;
    if (code == 0) {
      ++y;
      x = 0;
    } else if (code == 2) {
      const int dx = in.ReadByte();
      const int dy = in.ReadByte();
      if (dx < 0 || dy < 0) return false;
      x += dx;
      y += dy;
    } else {
      // Literal pixels, their bytes padded to a 16-bit boundary.
      const size_t bytes = (static_cast<size_t>(code) + Rows::kPixelsPerByte - 1) / Rows::kPixelsPerByte;
      const size_t stored = bytes + (bytes & 1u);
      const size_t got = in.Read(literal, stored);
      const int64_t available = static_cast<int64_t>(got) * Rows::kPixelsPerByte;
      Rows::Literal(row, ClipRun(x, available < code ? available : code, width), x, literal);
      if (got < stored) return false;
      x += code;
    }
  }
  return true;
}

// One colour channel of a 16- or 32-bit pixel, described by its mask. Channels of
// fewer than 8 bits land at the top of the byte (5 bits 11111 give 248), channels of
// more keep their top 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::bit_width(mask >> shift);
  }

  uint8_t From(uint32_t pixel) const {
    const uint32_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
  }
};

// Reads the image's rows in file order (bottom row first unless top_down) through
// convert(file_row, image_row); a null convert reads straight into the image rows,
// whose layout then equals the file's. Data that ends early leaves the rest zero.
template <typename Convert>
void ReadRows(CImageStream& stream, CRasterImage& image, const BmpLayout& layout, size_t file_row_bytes,
              Convert convert) {
  constexpr bool kDirect = std::is_same_v<Convert, std::nullptr_t>;
  std::vector<uint8_t> buffer;
  if constexpr (!kDirect) {
    try {
      buffer.resize(file_row_bytes);
    } catch (const std::bad_alloc&) {
      throw CodecError(kNoWorkMemory);
    }
  }
  const int32_t height = image.GetHeight();
  const size_t image_row_bytes = static_cast<size_t>(image.props.row_bytes);
  for (int32_t i = 0; i < height; ++i) {
    uint8_t* dst = image.RowPtr(layout.top_down ? height - 1 - i : i);
    uint8_t* src = kDirect ? dst : buffer.data();
    const size_t got = stream.Read(src, 1, file_row_bytes);
    if (got < file_row_bytes) std::memset(src + got, 0, file_row_bytes - got);
    if constexpr (!kDirect) convert(src, dst);
    if (got < file_row_bytes) {
      // The data has run out: the rows still to come are one block (above this row,
      // or below it for top-down files) and read as zero. Clearing it at once keeps
      // a short file that declares a large picture from costing a conversion per pixel.
      const size_t rest = static_cast<size_t>(height - 1 - i) * image_row_bytes;
      uint8_t* block = layout.top_down ? image.RowPtr(0) : dst + image_row_bytes;
      std::memset(block, 0, rest);
      image.props.truncated = true;
      return;
    }
  }
}

void ReadMaskedRows(CImageStream& stream, CRasterImage& image, const BmpLayout& layout, int file_bits,
                    const uint32_t masks[3]) {
  // 16-bit pixels have no bits above 15; a mask reaching there would only darken.
  const uint32_t limit = file_bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  const Channel red(masks[0] & limit), green(masks[1] & limit), blue(masks[2] & limit);
  const int64_t width = image.GetWidth();
  const size_t file_row = static_cast<size_t>(DibRowBytes(width, file_bits));
  const int step = file_bits / 8;
  ReadRows(stream, image, layout, file_row, [&](const uint8_t* s, uint8_t* d) {
    for (int64_t x = 0; x < width; ++x, s += step, d += 3) {
      const uint32_t v = step == 2 ? Le16(s) : Le32(s);
      d[0] = blue.From(v);
      d[1] = green.From(v);
      d[2] = red.From(v);
    }
  });
}

// 2-bit rows become 4-bit rows: each index moves into a nibble of its own.
void ReadTwoBitRows(CImageStream& stream, CRasterImage& image, const BmpLayout& layout) {
  const int64_t width = image.GetWidth();
  const size_t file_row = static_cast<size_t>(DibRowBytes(width, 2));
  const size_t image_row = static_cast<size_t>(image.props.row_bytes);
  ReadRows(stream, image, layout, file_row, [&](const uint8_t* s, uint8_t* d) {
    std::memset(d, 0, image_row);
    for (int64_t x = 0; x < width; ++x) {
      const uint8_t index = (s[x >> 2] >> (6 - 2 * (x & 3))) & 3;
      d[x >> 1] |= static_cast<uint8_t>((x & 1) ? index : index << 4);
    }
  });
}

BmpLayout ReadHeaders(CImageStream& stream) {
  BmpLayout layout;
  const long here = stream.Tell();
  layout.start = here > 0 ? here : 0;

  uint8_t file_header[kFileHeaderBytes];
  if (stream.Read(file_header, 1, kFileHeaderBytes) != kFileHeaderBytes) throw CodecError(kNotBmp);
  if (file_header[0] == 'B' && file_header[1] == 'M') {
    layout.off_bits = Le32(file_header + 10);
    layout.header_start = layout.start + kFileHeaderBytes;
  } else {
    // A packed DIB without the file header starts directly with the info header.
    if (!SeekTo(stream, layout.start)) throw CodecError(kNotBmp);
    layout.header_start = layout.start;
  }

  uint8_t raw[kInfoHeaderBytes] = {};
  if (stream.Read(raw, 1, 4) != 4) throw CodecError(kInfoError);
  const uint32_t size = Le32(raw);
  BITMAPINFOHEADER& h = layout.info;
  if (size == kCoreHeaderBytes) {
    if (stream.Read(raw + 4, 1, 8) != 8) throw CodecError(kInfoError);
    layout.core = true;
    layout.header_bytes = kCoreHeaderBytes;
    h.biSize = kInfoHeaderBytes;
    h.biWidth = Le16(raw + 4);
    h.biHeight = Le16(raw + 6);
    h.biPlanes = Le16(raw + 8);
    h.biBitCount = Le16(raw + 10);
    return layout;
  }
  // Shorter info headers end early and leave the remaining fields 0; longer ones
  // (V4, V5, the 64-byte OS/2 form) begin with the 40 bytes we use.
  const bool short_header = size >= kShortestInfoHeader && size < kInfoHeaderBytes;
  const uint32_t take = short_header ? size : kInfoHeaderBytes;
  if (stream.Read(raw + 4, 1, take - 4) != take - 4) throw CodecError(kInfoError);
  layout.header_bytes = size > kInfoHeaderBytes || short_header ? size : kInfoHeaderBytes;
  h.biSize = size;
  h.biWidth = static_cast<int32_t>(Le32(raw + 4));
  h.biHeight = static_cast<int32_t>(Le32(raw + 8));
  h.biPlanes = Le16(raw + 12);
  h.biBitCount = Le16(raw + 14);
  h.biCompression = Le32(raw + 16);
  h.biSizeImage = Le32(raw + 20);
  h.biXPelsPerMeter = static_cast<int32_t>(Le32(raw + 24));
  h.biYPelsPerMeter = static_cast<int32_t>(Le32(raw + 28));
  h.biClrUsed = Le32(raw + 32);
  h.biClrImportant = Le32(raw + 36);
  return layout;
}

// Refuses what cannot be decoded before anything is allocated.
void CheckDecodable(BmpLayout& layout) {
  const BITMAPINFOHEADER& h = layout.info;
  layout.width = h.biWidth;
  layout.height = h.biHeight;
  if (layout.height < 0) {
    layout.top_down = true;
    layout.height = -layout.height;
  }
  if (ImageTooLarge(layout.width, layout.height)) throw CodecError(ImageTooLargeText(layout.width, layout.height).c_str());
  if (!ImageSizeAllowed(layout.width, layout.height)) throw CodecError(kNoMemory);

  const uint32_t compression = h.biCompression;
  switch (h.biBitCount) {
    case 1:
    case 2:
    case 4:
    case 8: {
      const bool rle = (compression == BI_RLE8 && h.biBitCount == 8) || (compression == BI_RLE4 && h.biBitCount == 4);
      if (compression != BI_RGB && !rle) throw CodecError(kCompressionNotSupported);
      // Runs are defined on bottom-up rows only.
      if (rle && layout.top_down) throw CodecError(kNoMemory);
      break;
    }
    case 16:
      break;
    case 24:
      if (compression != BI_RGB) throw CodecError(kUnknownCompression);
      break;
    case 32:
      if (compression != BI_RGB && compression != BI_BITFIELDS) throw CodecError(kUnknownCompression);
      break;
    case 0:
      // A bit count of 0 announces embedded JPEG or PNG data.
      throw CodecError(kCompressionNotSupported);
    default:
      throw CodecError(kInfoError);
  }
}

void ReadPalette(CImageStream& stream, CRasterImage& image, const BmpLayout& layout) {
  // The palette follows the whole info header, however long the header is.
  if (!SeekTo(stream, layout.header_start + layout.header_bytes)) return;
  const uint32_t file_bits = layout.info.biBitCount;
  const uint32_t full = 1u << file_bits;
  const uint32_t used = layout.info.biClrUsed;
  // Only the entries the file declares are read, so that a short palette without a
  // file header still leaves the stream at the pixel data.
  const uint32_t count = layout.core || used == 0 || used > full ? full : used;
  const size_t entry = layout.core ? 3 : 4;
  uint8_t raw[256 * 4];
  const size_t got = stream.Read(raw, 1, count * entry) / entry;
  for (size_t i = 0; i < got; ++i) {
    const uint8_t* e = raw + i * entry;
    image.SetPaletteEntry(static_cast<int32_t>(i), e[2], e[1], e[0], layout.core ? 0 : e[3]);
  }
}

void ReadBitmap(CRasterImage& image, CImageStream& stream) {
  BmpLayout layout = ReadHeaders(stream);
  CheckDecodable(layout);
  const BITMAPINFOHEADER& info = layout.info;
  const int file_bits = info.biBitCount;
  if (!image.Allocate(static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height), file_bits,
                      FORMAT_BMP)) {
    throw CodecError(kNoMemory);
  }
  image.header.biXPelsPerMeter = info.biXPelsPerMeter;
  image.header.biYPelsPerMeter = info.biYPelsPerMeter;
  std::memcpy(image.dib, &image.header, sizeof(BITMAPINFOHEADER));
  image.props.dpi_x = DpiFromPelsPerMeter(info.biXPelsPerMeter);
  image.props.dpi_y = DpiFromPelsPerMeter(info.biYPelsPerMeter);

  if (file_bits <= 8) ReadPalette(stream, image, layout);

  // Channel masks follow the 40-byte header; in the longer headers they are its
  // next fields, at the same place.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (file_bits == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
  if ((file_bits == 16 || file_bits == 32) && info.biCompression == BI_BITFIELDS) {
    uint8_t raw[12];
    if (stream.Read(raw, 1, sizeof(raw)) == sizeof(raw)) {
      masks[0] = Le32(raw);
      masks[1] = Le32(raw + 4);
      masks[2] = Le32(raw + 8);
    }
  }

  int64_t data_start = layout.start + layout.off_bits;
  if (layout.off_bits == 0) {
    const long here = stream.Tell();
    const int64_t after_header = layout.header_start + layout.header_bytes;
    data_start = here > after_header ? here : after_header;
  }
  if (!SeekTo(stream, data_start)) {
    // No pixel data can be reached: the picture stays blank.
    std::memset(image.props.pixels, 0, image.header.biSizeImage);
    image.props.truncated = true;
    return;
  }

  switch (file_bits) {
    case 1:
    case 4:
    case 8:
    case 24:
      if (info.biCompression == BI_RGB) {
        ReadRows(stream, image, layout, static_cast<size_t>(image.props.row_bytes), nullptr);
      } else {
        // Pixels no run reaches (skipped by a delta or an early end) read as index 0.
        std::memset(image.props.pixels, 0, image.header.biSizeImage);
        CStreamReader in(stream);
        const bool whole = info.biCompression == BI_RLE8 ? DecodeRle<Rle8Rows>(in, image)
                                                          : DecodeRle<Rle4Rows>(in, image);
        if (!whole) image.props.truncated = true;
      }
      break;
    case 2:
      ReadTwoBitRows(stream, image, layout);
      break;
    case 16:
    case 32:
      ReadMaskedRows(stream, image, layout, file_bits, masks);
      break;
  }
}

}  // namespace

bool CBmpCodec::Decode(CImageStream& stream) {
  try {
    ReadBitmap(*this, stream);
    return true;
  } catch (const CodecError& e) {
    SetErrorText(e.what());
  } catch (const std::bad_alloc&) {
    SetErrorText(kNoMemory);
  }
  return false;
}

bool WriteBmpFile(CImageStream& stream, const uint8_t* dib, size_t dib_size, size_t table_bytes) {
  if (dib == nullptr || dib_size < kInfoHeaderBytes) return false;
  uint8_t file_header[kFileHeaderBytes] = {'B', 'M'};
  PutLe32(file_header + 2, static_cast<uint32_t>(dib_size + kFileHeaderBytes));
  PutLe32(file_header + 10, static_cast<uint32_t>(kFileHeaderBytes + Le32(dib) + table_bytes));
  // A write that falls short (a full disk) is a failed save, not a good one.
  return stream.Write(file_header, 1, kFileHeaderBytes) == kFileHeaderBytes &&
         stream.Write(dib, 1, dib_size) == dib_size;
}

bool CBmpCodec::Encode(CImageStream& stream) {
  if (!dib) return false;
  // The block's own header copy may be older than header (resolution set since).
  std::memcpy(dib, &header, sizeof(BITMAPINFOHEADER));
  if (!WriteBmpFile(stream, dib, DibSize(), PaletteBytes())) {
    SetErrorText(kWriteError);
    return false;
  }
  // The 40-byte header has no place for EXIF, XMP, IPTC or a colour profile: the copy
  // goes without.
  if (props.metadata) NoteMetadataLeftOut(*props.metadata, "BMP");
  return true;
}
