// Small BMP files built in memory for the BMP codec tests, and the decode/encode
// round through memory streams they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "peer_decode.h"

namespace bmptest {

// What goes into a test file. Header sizes 12 (core), 16, 40, 108 and 124 are written
// in their own layouts; the palette is written as the header form requires (3-byte
// entries after a core header); masks follow a 40-byte header or fill their fields in
// the longer ones.
struct BmpSpec {
  bool file_header = true;
  uint32_t header_size = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t clr_used = 0;
  int32_t x_ppm = 2835;
  int32_t y_ppm = 2835;
  std::vector<RGBQUAD> palette;
  std::vector<uint32_t> masks;  // red, green, blue
  std::vector<uint8_t> pixels;  // exactly as stored in the file
  // When non-zero, replaces the computed bfOffBits.
  uint32_t off_bits_override = 0;
};

inline void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline std::vector<uint8_t> BuildBmp(const BmpSpec& s) {
  std::vector<uint8_t> info;
  if (s.header_size == 12) {
    PutLe(info, 12, 4);
    PutLe(info, static_cast<uint32_t>(s.width), 2);
    PutLe(info, static_cast<uint32_t>(s.height), 2);
    PutLe(info, 1, 2);
    PutLe(info, s.bits, 2);
  } else {
    PutLe(info, s.header_size, 4);
    PutLe(info, static_cast<uint32_t>(s.width), 4);
    PutLe(info, static_cast<uint32_t>(s.height), 4);
    PutLe(info, 1, 2);
    PutLe(info, s.bits, 2);
    PutLe(info, s.compression, 4);
    PutLe(info, static_cast<uint32_t>(s.pixels.size()), 4);
    PutLe(info, static_cast<uint32_t>(s.x_ppm), 4);
    PutLe(info, static_cast<uint32_t>(s.y_ppm), 4);
    PutLe(info, s.clr_used, 4);
    PutLe(info, 0, 4);
    info.resize(s.header_size < 40 ? s.header_size : 40);
    if (s.header_size > 40) {
      for (size_t i = 0; i < 3; ++i) PutLe(info, i < s.masks.size() ? s.masks[i] : 0, 4);
      info.resize(s.header_size, 0);
    }
  }
  std::vector<uint8_t> body = info;
  if (s.header_size <= 40) {
    for (uint32_t m : s.masks) PutLe(body, m, 4);
  }
  for (const RGBQUAD& q : s.palette) {
    body.push_back(q.rgbBlue);
    body.push_back(q.rgbGreen);
    body.push_back(q.rgbRed);
    if (s.header_size != 12) body.push_back(q.rgbReserved);
  }
  std::vector<uint8_t> out;
  if (s.file_header) {
    const uint32_t off = s.off_bits_override ? s.off_bits_override : static_cast<uint32_t>(14 + body.size());
    out.push_back('B');
    out.push_back('M');
    PutLe(out, static_cast<uint32_t>(14 + body.size() + s.pixels.size()), 4);
    PutLe(out, 0, 4);
    PutLe(out, off, 4);
  }
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  return out;
}

// A palette of n distinct colours.
inline std::vector<RGBQUAD> TestPalette(int n) {
  std::vector<RGBQUAD> p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    p[static_cast<size_t>(i)] = RGBQUAD{static_cast<uint8_t>(i * 7 + 1), static_cast<uint8_t>(255 - i),
                                        static_cast<uint8_t>(i * 13 + 5), 0};
  }
  return p;
}

inline bool DecodeBytes(const std::vector<uint8_t>& bytes, CRasterImage& image) {
  return peer_decode::DecodeBytes(bytes, FORMAT_BMP, &image);
}

// The bytes an encode wrote (empty when it wrote none).
inline std::vector<uint8_t> EncodeBytes(CRasterImage& image, bool* ok = nullptr) {
  std::vector<uint8_t> bytes;
  const bool done = peer_decode::EncodeBytes(image, FORMAT_BMP, &bytes);
  if (ok) *ok = done;
  return bytes;
}

// The decode's error text, or "" on success.
inline std::string DecodeMessage(const std::vector<uint8_t>& bytes) {
  CRasterImage image;
  if (DecodeBytes(bytes, image)) return "";
  return image.props.error_text;
}

inline uint32_t FileLe32(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace bmptest
