#include "codecs/ico_codec.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/byte_order.h"
#include "image/index_rows.h"

namespace {

using byte_order::Le16;
using byte_order::Le32;
using byte_order::PutLe16;
using byte_order::PutLe32;

constexpr char kCantSave[] = "Can't save this image as icon";
constexpr char kWriteError[] = "Write error";
constexpr char kNotIcon[] = "Not an icon file";
constexpr char kNoEntry[] = "Icon image not present";
constexpr char kBadEntry[] = "Icon image data missing or cut short";
constexpr char kUnsupported[] = "Unsupported icon image";
constexpr char kNoMemory[] = "Can't allocate memory";
constexpr char kNoImage[] = "No image to write as icon";

constexpr size_t kDirectoryBytes = 6;
constexpr size_t kEntryBytes = 16;
constexpr size_t kInfoBytes = 40;
// Info headers of the later bitmap versions are longer; the palette follows them.
constexpr uint32_t kLargestInfoBytes = 124;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Absolute reads within the icon file, which starts where the stream stood when the
// decode began. Offsets come from the file, so every position is checked against the
// file's size before it is used.
class IconFile {
 public:
  explicit IconFile(CImageStream& stream) : stream_(stream) {
    base_ = stream.Tell();
    if (base_ < 0) base_ = 0;
    const long size = stream.Size();
    size_ = size < base_ ? 0 : static_cast<int64_t>(size) - base_;
  }

  // True when bytes [offset, offset + bytes) lie inside the file.
  bool Holds(int64_t offset, int64_t bytes) const { return offset >= 0 && bytes >= 0 && offset <= size_ - bytes; }

  bool SeekTo(int64_t offset) {
    if (!Holds(offset, 0) || base_ + offset > LONG_MAX) return false;
    return stream_.Seek(static_cast<long>(base_ + offset), SEEK_SET) == 0;
  }

  bool ReadAt(int64_t offset, void* dst, size_t bytes) {
    if (!Holds(offset, static_cast<int64_t>(bytes)) || !SeekTo(offset)) return false;
    return stream_.Read(dst, 1, bytes) == bytes;
  }

  // Reads up to `bytes` from the current position; returns how many arrived.
  size_t ReadSome(void* dst, size_t bytes) { return stream_.Read(dst, 1, bytes); }

  int64_t size() const { return size_; }

 private:
  CImageStream& stream_;
  long base_ = 0;
  int64_t size_ = 0;
};

// A PNG-compressed entry: its bytes go through the PNG codec, whose reason a failure
// keeps.
void DecodeEmbeddedPng(CRasterImage& image, IconFile& file, int64_t offset, uint32_t resource_bytes) {
  if (resource_bytes == 0 || resource_bytes > INT32_MAX || !file.Holds(offset, resource_bytes)) {
    throw CodecError(kBadEntry);
  }
  std::vector<uint8_t> bytes(resource_bytes);
  if (!file.ReadAt(offset, bytes.data(), bytes.size())) throw CodecError(kBadEntry);
  CImageStream memory(STREAM_MEMORY);
  if (!CImageStream::FromBytes(memory, bytes.data(), bytes.size())) throw CodecError(kNoMemory);
  CRasterImage png(FORMAT_PNG);
  if (!png.Decode(memory, FORMAT_PNG)) {
    image.SetErrorDetail(png.props.error_detail);
    throw CodecError(png.props.error_text);
  }
  const int32_t frame_index = image.props.frame_index;
  const int32_t frame_count = image.props.frame_count;
  image.AdoptFrom(png);
  image.props.format = FORMAT_ICO;
  image.props.frame_index = frame_index;
  image.props.frame_count = frame_count;
}

// Alpha plane from the AND mask (1 = transparent); none when every pixel is opaque.
bool AlphaFromMask(CRasterImage& image, const std::vector<uint8_t>& mask, size_t mask_stride) {
  const size_t w = static_cast<size_t>(image.GetWidth());
  const size_t h = static_cast<size_t>(image.GetHeight());
  image.CreateAlphaPlane();
  if (!image.alpha) return false;
  bool any_transparent = false;
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* bits = mask.data() + y * mask_stride;
    uint8_t* out = image.alpha + y * w;
    for (size_t x = 0; x < w; ++x) {
      const bool transparent = (bits[x / 8] & (0x80u >> (x % 8))) != 0;
      out[x] = transparent ? 0 : 255;
      any_transparent = any_transparent || transparent;
    }
  }
  if (!any_transparent) image.DropAlphaPlane();
  return true;
}

// Throws CodecError with the reason when the entry cannot be read; false when the
// alpha plane cannot be made.
bool DecodeIco(CRasterImage& image, CImageStream& stream) {
  IconFile file(stream);
  uint8_t dir[kDirectoryBytes];
  if (!file.ReadAt(0, dir, sizeof(dir)) || Le16(dir) != 0 || Le16(dir + 2) != 1) throw CodecError(kNotIcon);
  const int32_t count = Le16(dir + 4);
  image.props.frame_count = count;
  const int32_t index = image.props.frame_index;
  if (index < 0 || index >= count) throw CodecError(kNoEntry);

  uint8_t entry[kEntryBytes];
  if (!file.ReadAt(static_cast<int64_t>(kDirectoryBytes + kEntryBytes * static_cast<size_t>(index)), entry, sizeof(entry))) {
    throw CodecError(kNotIcon);
  }
  const uint32_t resource_bytes = Le32(entry + 8);
  const int64_t offset = Le32(entry + 12);

  uint8_t info[kInfoBytes];
  if (!file.ReadAt(offset, info, sizeof(info))) throw CodecError(kBadEntry);
  if (std::memcmp(info, kPngSignature, sizeof(kPngSignature)) == 0) {
    DecodeEmbeddedPng(image, file, offset, resource_bytes);
    return true;
  }

  // The entry's own bitmap header describes how its data are laid out; the directory's
  // width, height and colour count are often left 0 or disagree with it, so they are
  // not used to read the data.
  const uint32_t info_bytes = Le32(info);
  const int32_t width = static_cast<int32_t>(Le32(info + 4));
  const int32_t height = static_cast<int32_t>(Le32(info + 8)) / 2;  // XOR rows, then AND rows
  const int bits = Le16(info + 14);
  const uint32_t compression = Le32(info + 16);
  const uint32_t colours_used = Le32(info + 32);
  if (info_bytes < kInfoBytes || info_bytes > kLargestInfoBytes || compression != BI_RGB) throw CodecError(kUnsupported);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) throw CodecError(kUnsupported);
  if (ImageTooLarge(width, height)) throw CodecError(ImageTooLargeText(width, height).c_str());
  if (!ImageSizeAllowed(width, height)) throw CodecError(kUnsupported);

  int64_t palette_entries = 0;
  if (bits <= 8) {
    palette_entries = int64_t{1} << bits;
    if (colours_used != 0 && colours_used < palette_entries) palette_entries = colours_used;
  }
  const int64_t xor_stride = DibRowBytes(width, bits);
  const int64_t mask_stride = DibRowBytes(width, 1);
  const int64_t data_offset = offset + info_bytes;
  // The palette and the colour rows must be in the file; a mask cut short leaves the
  // missing pixels opaque.
  if (!file.Holds(data_offset, palette_entries * 4 + xor_stride * height)) throw CodecError(kBadEntry);

  if (!image.Allocate(width, height, bits <= 8 ? bits : 24, FORMAT_ICO)) throw CodecError(kNoMemory);
  if (!file.SeekTo(data_offset)) throw CodecError(kBadEntry);
  if (palette_entries > 0) {
    uint8_t quads[256 * 4] = {};
    const size_t bytes = static_cast<size_t>(palette_entries) * 4;
    if (file.ReadSome(quads, bytes) != bytes) throw CodecError(kBadEntry);
    image.LoadPaletteQuads(quads, 256);
  }

  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  std::vector<uint8_t> channel_alpha;
  if (bits == 32) {
    // Blue, green, red, alpha per pixel: the colour goes to the 24-bit rows.
    std::vector<uint8_t> src(w * 4);
    channel_alpha.resize(w * h);
    for (size_t y = 0; y < h; ++y) {
      if (file.ReadSome(src.data(), src.size()) != src.size()) throw CodecError(kBadEntry);
      uint8_t* row = image.RowPtr(static_cast<int32_t>(y));
      for (size_t x = 0; x < w; ++x) {
        row[x * 3] = src[x * 4];
        row[x * 3 + 1] = src[x * 4 + 1];
        row[x * 3 + 2] = src[x * 4 + 2];
        channel_alpha[y * w + x] = src[x * 4 + 3];
      }
    }
  } else {
    const size_t bytes = static_cast<size_t>(xor_stride) * h;
    if (file.ReadSome(image.props.pixels, bytes) != bytes) throw CodecError(kBadEntry);
  }

  std::vector<uint8_t> mask(static_cast<size_t>(mask_stride) * h, 0);
  // The picture is whole without its mask, but a file that ends inside it is damaged.
  if (file.ReadSome(mask.data(), mask.size()) != mask.size()) image.props.truncated = true;

  bool has_channel_alpha = false;
  for (uint8_t a : channel_alpha) {
    if (a != 0) {
      has_channel_alpha = true;
      break;
    }
  }
  // A 32-bit entry whose fourth bytes are all zero was made before icons carried
  // alpha: its AND mask holds the transparency.
  if (!has_channel_alpha) return AlphaFromMask(image, mask, static_cast<size_t>(mask_stride));
  bool all_opaque = true;
  for (uint8_t a : channel_alpha) all_opaque = all_opaque && a == 255;
  if (all_opaque) return true;
  image.CreateAlphaPlane();
  if (!image.alpha) return false;
  std::memcpy(image.alpha, channel_alpha.data(), channel_alpha.size());
  return true;
}

void WriteAll(CImageStream& stream, const void* data, size_t bytes) {
  if (bytes != 0 && stream.Write(data, 1, bytes) != bytes) throw CodecError(kWriteError);
}

bool SameQuad(const RGBQUAD& a, const RGBQUAD& b) {
  return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed && a.rgbReserved == b.rgbReserved;
}

// The AND mask of an indexed image: a pixel is transparent when its palette entry's
// fourth byte is 0 while the palette carries alpha, when its alpha is 0, or when its
// colour is the transparent colour.
std::vector<uint8_t> BuildMask(const CRasterImage& image, size_t mask_stride) {
  const int32_t width = image.GetWidth();
  const int32_t height = image.GetHeight();
  std::vector<uint8_t> mask(mask_stride * static_cast<size_t>(height), 0);
  const RGBQUAD tc = image.TransparentColor();
  const bool use_tc = image.props.transparent_index != -1;
  const bool palette_alpha = image.PaletteHasAlpha();
  const int bits = image.GetBitCount();
  const uint8_t* pal = image.PaletteData();
  const uint32_t entries = image.header.biClrUsed;
  std::vector<uint8_t> indices(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    index_rows::Unpack(image.RowPtr(y), bits, width, indices.data());
    const uint8_t* alpha_row = image.alpha ? image.alpha + static_cast<size_t>(y) * static_cast<size_t>(width) : nullptr;
    uint8_t* out = mask.data() + static_cast<size_t>(y) * mask_stride;
    for (int32_t x = 0; x < width; ++x) {
      RGBQUAD q = {0, 0, 0, 0};
      if (pal && indices[x] < entries) std::memcpy(&q, pal + indices[x] * 4, 4);
      const bool transparent = (palette_alpha && q.rgbReserved == 0) || (alpha_row && alpha_row[x] == 0) ||
                               (use_tc && SameQuad(q, tc));
      if (transparent) out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80u >> (x % 8)));
    }
  }
  return mask;
}

void EncodeIco(const CRasterImage& image, CImageStream& stream) {
  const int bits = image.GetBitCount();
  const int32_t width = image.GetWidth();
  const int32_t height = image.GetHeight();
  const uint32_t palette_bytes = image.header.biClrUsed * 4;
  const uint32_t xor_bytes = static_cast<uint32_t>(image.props.row_bytes) * static_cast<uint32_t>(height);
  const size_t mask_stride = static_cast<size_t>(DibRowBytes(width, 1));
  const uint32_t mask_bytes = static_cast<uint32_t>(mask_stride) * static_cast<uint32_t>(height);

  uint8_t head[kDirectoryBytes + kEntryBytes + kInfoBytes] = {};
  PutLe16(head + 2, 1);
  PutLe16(head + 4, 1);
  uint8_t* entry = head + kDirectoryBytes;
  entry[0] = static_cast<uint8_t>(width & 0xFF);
  entry[1] = static_cast<uint8_t>(height & 0xFF);
  entry[2] = static_cast<uint8_t>(image.header.biClrUsed & 0xFF);
  PutLe16(entry + 6, static_cast<uint32_t>(bits));
  PutLe32(entry + 8, static_cast<uint32_t>(kInfoBytes) + palette_bytes + xor_bytes + mask_bytes);
  PutLe32(entry + 12, kDirectoryBytes + kEntryBytes);
  uint8_t* info = entry + kEntryBytes;
  PutLe32(info, kInfoBytes);
  PutLe32(info + 4, static_cast<uint32_t>(width));
  PutLe32(info + 8, static_cast<uint32_t>(height) * 2);
  PutLe16(info + 12, 1);
  PutLe16(info + 14, static_cast<uint32_t>(bits));
  PutLe32(info + 20, xor_bytes);
  WriteAll(stream, head, sizeof(head));
  WriteAll(stream, image.PaletteData(), palette_bytes);
  WriteAll(stream, image.props.pixels, xor_bytes);
  const std::vector<uint8_t> mask = BuildMask(image, mask_stride);
  WriteAll(stream, mask.data(), mask.size());
}

}  // namespace

bool CIcoCodec::Decode(CImageStream& stream) {
  try {
    if (!stream.handle()) throw CodecError(kNotIcon);
    if (DecodeIco(*this, stream)) return true;
    SetErrorText(kNoMemory);
  } catch (const CodecError& e) {
    SetErrorText(e.what());
  } catch (const std::bad_alloc&) {
    SetErrorText(kNoMemory);
  }
  return false;
}

bool CIcoCodec::Encode(CImageStream& stream) {
  if (GetBitCount() > 8 || GetWidth() > 255 || GetHeight() > 255) {
    SetErrorText(kCantSave);
    return false;
  }
  if (!dib || !PaletteData()) {
    SetErrorText(kNoImage);
    return false;
  }
  try {
    EncodeIco(*this, stream);
    return true;
  } catch (const CodecError& e) {
    SetErrorText(e.what());
    return false;
  }
}
