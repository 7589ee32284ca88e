#include "job/thumbnail_maker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "codecs/jpeg_codec.h"
#include "image/image_stream.h"
#include "image/raster_image.h"
#include "job/image_formats.h"
#include "job/jpeg_head.h"
#include "job/path_helpers.h"
#include "job/replacing_file.h"

namespace {

// Bits a pixel of this depth takes in a row: a 5-5-5 pixel fills 16 bits like a 5-6-5 one.
int StorageBits(int bits) { return bits == 15 ? 16 : bits; }

// Colour table length of a DIB at this depth.
int ColorTableEntries(int bits) {
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v & 0xFFFF);
  PutLe16(p + 2, v >> 16);
}

// Expands 5-bit and 6-bit channels to 8 bits so that full intensity stays 255.
uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Blends a colour over white by an alpha of 0..255.
uint8_t OverWhite(uint32_t channel, uint32_t alpha) {
  return static_cast<uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255);
}

// A picture's DIB row y (counted from the top) as blue-green-red triples, with any
// palette looked up and any transparency laid over white. Rows of a 24-bit picture
// without alpha are used in place.
class CRowReader {
 public:
  explicit CRowReader(const CRasterImage& picture)
      : picture_(picture), width_(picture.GetWidth()), bits_(picture.GetBitCount()) {
    if (bits_ != 24) {
      const bool palette_alpha = picture.props.palette_alpha != 0;
      for (int i = 0; i < 256; ++i) {
        const RGBQUAD q = picture.PaletteQuad(i);
        uint32_t a = palette_alpha ? q.rgbReserved : 255;
        if (i == picture.props.transparent_index) a = 0;
        lut_[i * 3 + 0] = OverWhite(q.rgbBlue, a);
        lut_[i * 3 + 1] = OverWhite(q.rgbGreen, a);
        lut_[i * 3 + 2] = OverWhite(q.rgbRed, a);
      }
    }
    if (bits_ != 24 || picture.HasAlpha()) buffer_.resize(static_cast<size_t>(width_) * 3);
  }

  const uint8_t* Row(int32_t top_down_y) {
    const int32_t dib_y = picture_.GetHeight() - 1 - top_down_y;
    const uint8_t* row = picture_.RowPtr(dib_y);
    if (buffer_.empty()) return row;
    uint8_t* out = buffer_.data();
    if (bits_ == 24) {
      std::memcpy(out, row, buffer_.size());
    } else {
      for (int32_t x = 0; x < width_; ++x) {
        unsigned index;
        if (bits_ == 8) {
          index = row[x];
        } else if (bits_ == 4) {
          index = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        } else {
          index = (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
        std::memcpy(out + x * 3, lut_ + index * 3, 3);
      }
    }
    if (picture_.HasAlpha()) {
      const uint8_t* a = picture_.alpha + static_cast<size_t>(dib_y) * static_cast<size_t>(width_);
      for (int32_t x = 0; x < width_; ++x) {
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = OverWhite(out[x * 3 + c], a[x]);
      }
    }
    return out;
  }

 private:
  const CRasterImage& picture_;
  int32_t width_;
  int bits_;
  uint8_t lut_[256 * 3] = {};
  std::vector<uint8_t> buffer_;
};

// sums[i] += row[i]. The two never overlap; saying so, and letting GCC weigh the cost
// of vector code in full (its -O2 model turns this loop down), gives wide vector adds.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("vect-cost-model=dynamic")))
#endif
void AddRow(uint16_t* __restrict sums, const uint8_t* __restrict row, size_t count) {
  for (size_t i = 0; i < count; ++i) sums[i] += row[i];
}

// Area-averages the picture into sw x sh blue-green-red triples, top row first. Each
// output pixel is the mean of the source pixels whose column and row map onto it, so
// every source pixel counts once and with equal weight. The rows of one output row
// are first summed byte by byte down the columns (a loop the compiler turns into wide
// vector adds), then each output pixel's run of columns is added up once.
std::vector<uint8_t> ShrinkToTriples(const CRasterImage& picture, int32_t sw, int32_t sh) {
  const int64_t width = picture.GetWidth();
  const int64_t height = picture.GetHeight();
  const size_t row_values = static_cast<size_t>(width) * 3;
  std::vector<int32_t> column_start(static_cast<size_t>(sw) + 1);
  for (int64_t dx = 0; dx <= sw; ++dx) column_start[dx] = static_cast<int32_t>((dx * width + sw - 1) / sw);
  std::vector<uint16_t> column_sums(row_values, 0);
  std::vector<uint64_t> sums(static_cast<size_t>(sw) * 3, 0);
  std::vector<uint8_t> out(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 3);
  CRowReader reader(picture);

  // Folds the column sums into the output pixels' sums and clears them.
  auto fold = [&] {
    for (int32_t dx = 0; dx < sw; ++dx) {
      uint64_t b = 0, g = 0, r = 0;
      const uint16_t* p = column_sums.data() + static_cast<size_t>(column_start[dx]) * 3;
      const uint16_t* end = column_sums.data() + static_cast<size_t>(column_start[dx + 1]) * 3;
      for (; p < end; p += 3) {
        b += p[0];
        g += p[1];
        r += p[2];
      }
      sums[dx * 3 + 0] += b;
      sums[dx * 3 + 1] += g;
      sums[dx * 3 + 2] += r;
    }
    std::fill(column_sums.begin(), column_sums.end(), 0);
  };
  // Column sums of at most this many rows fit 16 bits (255 x 257 = 65535).
  constexpr int64_t kRowsPerFold = 257;

  int64_t row_start = 0;
  for (int64_t dy = 0; dy < sh; ++dy) {
    const int64_t row_end = ((dy + 1) * height + sh - 1) / sh;
    int64_t pending = 0;
    for (int64_t sy = row_start; sy < row_end; ++sy) {
      const uint8_t* row = reader.Row(static_cast<int32_t>(sy));
      AddRow(column_sums.data(), row, row_values);
      if (++pending == kRowsPerFold) {
        fold();
        pending = 0;
      }
    }
    if (pending) fold();
    const uint64_t rows = static_cast<uint64_t>(row_end - row_start);
    uint8_t* dst = out.data() + static_cast<size_t>(dy) * static_cast<size_t>(sw) * 3;
    for (int32_t dx = 0; dx < sw; ++dx) {
      const uint64_t count = rows * static_cast<uint64_t>(column_start[dx + 1] - column_start[dx]);
      for (int c = 0; c < 3; ++c) {
        dst[dx * 3 + c] = static_cast<uint8_t>(count ? (sums[dx * 3 + c] + count / 2) / count : 255);
        sums[dx * 3 + c] = 0;
      }
    }
    row_start = row_end;
  }
  return out;
}

// The largest size within box that keeps the aspect ratio of width x height; a size
// that already fits is kept.
SizePair FitInside(int64_t width, int64_t height, SizePair box) {
  if (width <= box.cx && height <= box.cy) return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
  int64_t w, h;
  if (width * box.cy >= height * box.cx) {  // the width limits
    w = box.cx;
    h = (height * box.cx + width / 2) / width;
  } else {
    h = box.cy;
    w = (width * box.cy + height / 2) / height;
  }
  return {static_cast<int32_t>(std::clamp<int64_t>(w, 1, box.cx)),
          static_cast<int32_t>(std::clamp<int64_t>(h, 1, box.cy))};
}

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace

bool DeviceBitmap::Create(int32_t new_width, int32_t new_height, int bits) {
  width = height = row_bytes = 0;
  bits_per_pixel = 0;
  rows.clear();
  colors.clear();
  if (!ImageSizeAllowed(new_width, new_height)) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  width = new_width;
  height = new_height;
  planes = 1;
  bits_per_pixel = static_cast<uint16_t>(bits);
  row_bytes = static_cast<int32_t>((int64_t{new_width} * StorageBits(bits) + 15) / 16 * 2);
  rows.assign(static_cast<size_t>(row_bytes) * static_cast<size_t>(new_height), 0);
  return true;
}

std::vector<uint8_t> BitmapToDib(const DeviceBitmap& bitmap, const std::vector<RGBQUAD>* palette) {
  if (bitmap.planes != 1 || !ImageSizeAllowed(bitmap.width, bitmap.height)) return {};
  const int source_bits = bitmap.bits_per_pixel;
  if (source_bits != 1 && source_bits != 4 && source_bits != 8 && source_bits != 15 && source_bits != 16 &&
      source_bits != 24 && source_bits != 32) {
    return {};
  }
  const int64_t min_row = (int64_t{bitmap.width} * StorageBits(source_bits) + 15) / 16 * 2;
  if (bitmap.row_bytes < min_row ||
      static_cast<uint64_t>(bitmap.rows.size()) < static_cast<uint64_t>(bitmap.row_bytes) * bitmap.height) {
    return {};
  }

  const int bits = (source_bits == 15 || source_bits == 16) ? 24 : source_bits;
  const int entries = ColorTableEntries(bits);
  const int64_t dib_row = DibRowBytes(bitmap.width, bits);
  const int64_t image_bytes = dib_row * bitmap.height;
  const size_t table_bytes = static_cast<size_t>(entries) * 4;
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + table_bytes + static_cast<size_t>(image_bytes), 0);

  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = bitmap.width;
  header.biHeight = bitmap.height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<uint16_t>(bits);
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<uint32_t>(image_bytes);
  std::memcpy(dib.data(), &header, sizeof(header));

  const std::vector<RGBQUAD>& table = (palette != nullptr && !palette->empty()) ? *palette : bitmap.colors;
  const size_t copied = std::min(table.size(), static_cast<size_t>(entries));
  if (copied) std::memcpy(dib.data() + sizeof(header), table.data(), copied * 4);

  uint8_t* pixels = dib.data() + sizeof(header) + table_bytes;
  for (int32_t y = 0; y < bitmap.height; ++y) {
    const uint8_t* src = bitmap.Row(bitmap.height - 1 - y);  // DIB rows run bottom-up
    uint8_t* dst = pixels + static_cast<size_t>(y) * static_cast<size_t>(dib_row);
    if (source_bits == 15 || source_bits == 16) {
      for (int32_t x = 0; x < bitmap.width; ++x) {
        const uint32_t v = uint32_t{src[x * 2]} | uint32_t{src[x * 2 + 1]} << 8;
        if (source_bits == 16) {
          dst[x * 3 + 0] = Expand5(v & 31);
          dst[x * 3 + 1] = Expand6((v >> 5) & 63);
          dst[x * 3 + 2] = Expand5((v >> 11) & 31);
        } else {
          dst[x * 3 + 0] = Expand5(v & 31);
          dst[x * 3 + 1] = Expand5((v >> 5) & 31);
          dst[x * 3 + 2] = Expand5((v >> 10) & 31);
        }
      }
    } else {
      std::memcpy(dst, src, static_cast<size_t>(min_row < dib_row ? min_row : dib_row));
    }
  }
  return dib;
}

bool WriteDib(FILE* file, const std::vector<uint8_t>& dib) {
  if (file == nullptr || dib.size() < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof(header));
  const uint32_t entries = static_cast<uint32_t>(ColorTableEntries(header.biBitCount));
  uint8_t file_header[14] = {'B', 'M'};
  PutLe32(file_header + 2, static_cast<uint32_t>(14 + dib.size()));
  PutLe16(file_header + 6, 0);
  PutLe16(file_header + 8, 0);
  PutLe32(file_header + 10, 14 + header.biSize + 4 * entries);
  if (std::fwrite(file_header, 1, sizeof(file_header), file) != sizeof(file_header)) return false;
  return std::fwrite(dib.data(), 1, dib.size(), file) == dib.size();
}

bool SaveBitmapAsBmp(const std::string& path, const DeviceBitmap& bitmap, std::string* reason) {
  auto fail = [&](const std::string& text) {
    if (reason != nullptr) *reason = text;
    return false;
  };
  // Converted before anything touches the disk: a bitmap that cannot be converted
  // leaves no empty file behind.
  const std::vector<uint8_t> dib = BitmapToDib(bitmap, nullptr);
  if (dib.empty()) return fail("cannot convert the thumbnail bitmap");
  CReplacingFile out(path);
  if (out.file() == nullptr) return fail(out.ErrorText());
  if (!WriteDib(out.file(), dib)) return fail("cannot write " + path + ": " + std::strerror(errno));
  if (!out.Commit()) return fail(out.ErrorText());
  return true;
}

bool SaveThumbnail(const DeviceBitmap* bitmap, const std::string& path, std::string* reason) {
  if (bitmap == nullptr) return false;
  return SaveBitmapAsBmp(path, *bitmap, reason);
}

std::unique_ptr<DeviceBitmap> MakeThumbnailBitmap(const CRasterImage& picture, SizePair size, int orientation,
                                                  int depth) {
  if (!picture.HasDib() || size.cx <= 0 || size.cy <= 0) return nullptr;
  const int bits = picture.GetBitCount();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return nullptr;
  if (orientation < 1 || orientation > 8) orientation = 1;
  const bool swap = SwapsSides(orientation);
  const int64_t upright_w = swap ? picture.GetHeight() : picture.GetWidth();
  const int64_t upright_h = swap ? picture.GetWidth() : picture.GetHeight();
  const SizePair fit = FitInside(upright_w, upright_h, size);
  // The shrink works on the picture as stored; the turn comes after, on the small result.
  const int32_t sw = swap ? fit.cy : fit.cx;
  const int32_t sh = swap ? fit.cx : fit.cy;
  const std::vector<uint8_t> small = ShrinkToTriples(picture, sw, sh);

  auto bitmap = std::make_unique<DeviceBitmap>();
  const int out_bits = depth == 32 ? 32 : 24;
  if (!bitmap->Create(fit.cx, fit.cy, out_bits)) return nullptr;
  const int step = out_bits / 8;
  for (int32_t y = 0; y < fit.cy; ++y) {
    uint8_t* dst = bitmap->Row(y);
    for (int32_t x = 0; x < fit.cx; ++x) {
      int32_t sx, sy;
      switch (orientation) {
        case 2: sx = sw - 1 - x; sy = y; break;
        case 3: sx = sw - 1 - x; sy = sh - 1 - y; break;
        case 4: sx = x; sy = sh - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = sh - 1 - x; break;
        case 7: sx = sw - 1 - y; sy = sh - 1 - x; break;
        case 8: sx = sw - 1 - y; sy = x; break;
        default: sx = x; sy = y; break;
      }
      std::memcpy(dst + x * step, small.data() + (static_cast<size_t>(sy) * sw + sx) * 3, 3);
    }
  }
  return bitmap;
}

std::unique_ptr<DeviceBitmap> ExtractItemThumbnail(const std::string& path, SizePair size, int depth,
                                                   const CRasterImage* picture, std::string* reason) {
  auto fail = [&](const std::string& text) -> std::unique_ptr<DeviceBitmap> {
    if (reason != nullptr) *reason = text;
    return nullptr;
  };
  if (size.cx <= 0 || size.cy <= 0) return fail("thumbnail size is not positive");
  JpegHead head;
  const bool is_jpeg = ReadJpegHead(path, head);
  if (picture != nullptr && picture->HasDib()) return MakeThumbnailBitmap(*picture, size, head.orientation, depth);

  CRasterImage decoded;
  if (is_jpeg) {
    // Decode only as large as the thumbnail needs: the DCT scaling skips most of the
    // work of a full decode.
    SizePair need = size;
    if (head.width > 0 && head.height > 0) {
      const bool swap = SwapsSides(head.orientation);
      need = FitInside(swap ? head.height : head.width, swap ? head.width : head.height, size);
      if (swap) std::swap(need.cx, need.cy);
    } else if (SwapsSides(head.orientation)) {
      std::swap(need.cx, need.cy);
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail("cannot open " + path);
    CImageStream stream(STREAM_FILE);
    stream.Attach(file);
    const bool ok = DecodeJpegScaled(stream, decoded, need.cx, need.cy);
    std::fclose(file);
    if (!ok) return fail(decoded.props.error_text);
  } else {
    int32_t format = SniffFormat(path);
    if (format < 0) format = FormatFromExtension(path);
    if (format < 0) return fail("not a picture format Velmarin reads");
    if (!decoded.LoadFile(path.c_str(), format)) {
      return fail(decoded.props.error_text[0] ? std::string(decoded.props.error_text) : "cannot open " + path);
    }
  }
  auto bitmap = MakeThumbnailBitmap(decoded, size, head.orientation, depth);
  if (bitmap == nullptr) return fail("cannot shrink the picture");
  return bitmap;
}

void CThumbnailMaker::SetFolderEntries(const std::string& folder, const std::vector<std::string>& names) {
  folder_ = folder;
  listed_ = true;
  entries_.clear();
  for (const std::string& name : names) {
    if (!name.empty() && name[0] != '.') entries_[LowerAscii(name)].push_back(name);
  }
}

void CThumbnailMaker::ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(folder.empty() ? "." : folder), ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  SetFolderEntries(folder, names);
}

std::unique_ptr<DeviceBitmap> CThumbnailMaker::GetShellThumbnail(const std::string& folder, const std::string& name,
                                                                 SizePair size, int depth, const CRasterImage* picture,
                                                                 std::string* reason) {
  if (!listed_ || folder != folder_) ListFolder(folder);
  if (!name.empty() && name[0] == '.') {
    if (reason != nullptr) *reason = "hidden file: no thumbnail";
    return nullptr;
  }
  const auto found = entries_.find(LowerAscii(name));
  if (found == entries_.end()) {
    if (reason != nullptr) *reason = "not found in " + folder;
    return nullptr;
  }
  // The entry of exactly this name comes first; other spellings follow in listing order.
  std::vector<std::string> candidates = found->second;
  std::stable_partition(candidates.begin(), candidates.end(), [&](const std::string& c) { return c == name; });
  for (const std::string& candidate : candidates) {
    auto bitmap = ExtractItemThumbnail(JoinPath(folder, candidate, ""), size, depth,
                                       candidate == name ? picture : nullptr, reason);
    if (bitmap != nullptr) return bitmap;
  }
  return nullptr;
}

std::unique_ptr<DeviceBitmap> GetShellThumbnail(const std::string& folder, const std::string& name, SizePair size,
                                                int depth) {
  CThumbnailMaker maker;
  return maker.GetShellThumbnail(folder, name, size, depth);
}
