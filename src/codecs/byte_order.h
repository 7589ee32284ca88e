// Field access by byte order for the parsers of byte records: little-endian for the
// BMP, GIF, TGA, PCX and ICO headers, either order for EXIF's TIFF structure. Reading
// the fields from bytes rather than overlaying structures keeps the parsers free of
// alignment and padding questions. Plain functions; any thread.
#pragma once

#include <cstdint>

namespace byte_order {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

inline void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v & 0xFFFF);
  PutLe16(p + 2, v >> 16);
}

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// A field of 1 to 8 bytes in the order a record says it has (TIFF's "II" or "MM").
inline uint64_t Get(const uint8_t* p, int bytes, bool big_endian) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{p[big_endian ? bytes - 1 - i : i]} << (8 * i);
  return v;
}

inline void Put(uint8_t* p, int bytes, uint64_t v, bool big_endian) {
  for (int i = 0; i < bytes; ++i) p[big_endian ? bytes - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace byte_order
