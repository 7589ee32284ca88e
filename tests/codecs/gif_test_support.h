// Building small GIF files byte by byte for the GIF codec tests, with a code packer of
// the tests' own (independent of the codec's compressor), and decoding/encoding
// through memory streams. Header-only; used by one test thread.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/raster_image.h"

namespace giftest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Signature and logical screen descriptor, followed by the global table when given
// (its entry count must match the flags' size field).
inline Bytes Header(int width, int height, uint8_t flags, const Bytes& table = {}, const char* version = "GIF89a") {
  Bytes b(version, version + 6);
  Put16(b, width);
  Put16(b, height);
  b.push_back(flags);
  b.push_back(0);
  b.push_back(0);
  Append(b, table);
  return b;
}

// A colour table of n entries with distinct colours (entry k = 3k, 255 - k, 7k mod 256).
inline Bytes DistinctTable(int n) {
  Bytes t;
  for (int k = 0; k < n; ++k) {
    t.push_back(static_cast<uint8_t>(3 * k));
    t.push_back(static_cast<uint8_t>(255 - k));
    t.push_back(static_cast<uint8_t>((7 * k) & 0xFF));
  }
  return t;
}

inline Bytes ControlExtension(uint8_t flags, int delay, uint8_t transparent, uint8_t block_size = 4) {
  Bytes b = {0x21, 0xF9, block_size, flags};
  Put16(b, delay);
  b.push_back(transparent);
  b.push_back(0);
  return b;
}

inline Bytes CommentExtension(const std::string& text) {
  Bytes b = {0x21, 0xFE, static_cast<uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

// Splits data into sub-blocks of at most 255 bytes and adds the terminator.
inline Bytes SubBlocks(const Bytes& data, bool terminate = true) {
  Bytes b;
  for (size_t i = 0; i < data.size(); i += 255) {
    const size_t n = std::min<size_t>(255, data.size() - i);
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
  }
  if (terminate) b.push_back(0);
  return b;
}

// Packs codes of the given widths least significant bit first.
inline Bytes PackCodes(const std::vector<std::pair<int, int>>& codes) {
  Bytes out;
  uint32_t acc = 0;
  int count = 0;
  for (const auto& [code, width] : codes) {
    acc |= static_cast<uint32_t>(code) << count;
    count += width;
    while (count >= 8) {
      out.push_back(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      count -= 8;
    }
  }
  if (count > 0) out.push_back(static_cast<uint8_t>(acc & 0xFF));
  return out;
}

// A code stream that sends every pixel as a literal, with a clear code before each so
// that the table never grows and every code keeps the initial width.
inline Bytes LiteralCodes(int min_code_size, const std::vector<int>& pixels, bool with_end = true) {
  const int clear = 1 << min_code_size;
  const int width = min_code_size + 1;
  std::vector<std::pair<int, int>> codes;
  for (int p : pixels) {
    codes.push_back({clear, width});
    codes.push_back({p, width});
  }
  if (with_end) codes.push_back({clear + 1, width});
  return PackCodes(codes);
}

// Image descriptor, optional local table, minimum code size and the data sub-blocks.
inline Bytes ImageBlock(int left, int top, int width, int height, uint8_t flags, int min_code_size,
                        const Bytes& code_stream, const Bytes& local_table = {}) {
  Bytes b = {0x2C};
  Put16(b, left);
  Put16(b, top);
  Put16(b, width);
  Put16(b, height);
  b.push_back(flags);
  Append(b, local_table);
  b.push_back(static_cast<uint8_t>(min_code_size));
  Append(b, SubBlocks(code_stream));
  return b;
}

inline bool DecodeGif(const Bytes& bytes, CRasterImage* image, int frame_index = 0) {
  CImageStream stream(STREAM_MEMORY);
  if (!CImageStream::FromBytes(stream, bytes.data(), bytes.size())) return false;
  image->props.frame_index = frame_index;
  return image->Decode(stream, FORMAT_GIF);
}

inline bool EncodeGif(CRasterImage& image, Bytes* bytes) {
  CImageStream stream(STREAM_MEMORY);
  if (!image.Encode(stream, FORMAT_GIF)) return false;
  bytes->assign(stream.data(), stream.data() + stream.end());
  return true;
}

// An indexed picture of distinct palette colours with runs and noise, so the
// compressor finds both long and fresh strings.
inline void MakeIndexed(CRasterImage* out, int w, int h, int bits, unsigned seed) {
  CRasterImage& image = *out;
  image.Allocate(w, h, bits, FORMAT_GIF);
  const int entries = 1 << image.GetBitCount();
  for (int k = 0; k < entries; ++k) {
    image.SetPaletteEntry(k, static_cast<uint8_t>(k * 5 + 1), static_cast<uint8_t>(255 - k),
                          static_cast<uint8_t>(k * 11), 0);
  }
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int v = (rng() % 4 == 0) ? static_cast<int>(rng()) : (x / 3 + y);
      image.PutPixelIndex(x, y, static_cast<uint8_t>(v & (entries - 1)));
    }
  }
}

// Palette index at column x, row y counted from the top.
inline int IndexFromTop(const CRasterImage& image, int x, int y) {
  return image.PixelIndexAt(x, image.GetHeight() - 1 - y);
}

}  // namespace giftest
