// Whole-row conversion between packed palette-index rows (1, 4 or 8 bits per pixel,
// leftmost pixel in the most significant bits) and one byte per pixel. The resampler
// and the mirror/turn operations work on unpacked rows so that their inner loops stay
// free of per-pixel bounds tests. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <cstring>

namespace index_rows {

// Reads `width` indices from a packed row into `out` (one byte each).
inline void Unpack(const uint8_t* row, int bits, int32_t width, uint8_t* out) {
  if (bits == 8) {
    std::memcpy(out, row, static_cast<size_t>(width));
  } else if (bits == 4) {
    for (int32_t x = 0; x + 1 < width; x += 2) {
      const uint8_t b = row[x >> 1];
      out[x] = b >> 4;
      out[x + 1] = b & 0x0F;
    }
    if (width & 1) out[width - 1] = row[(width - 1) >> 1] >> 4;
  } else if (bits == 1) {
    for (int32_t x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

// Writes `width` indices into a packed row. Only the low 1 or 4 bits of each index
// are stored; the unused bits of the last byte become 0 (they are row padding).
inline void Pack(const uint8_t* in, int bits, int32_t width, uint8_t* row) {
  if (bits == 8) {
    std::memcpy(row, in, static_cast<size_t>(width));
  } else if (bits == 4) {
    for (int32_t x = 0; x + 1 < width; x += 2)
      row[x >> 1] = static_cast<uint8_t>(((in[x] & 0x0F) << 4) | (in[x + 1] & 0x0F));
    if (width & 1) row[(width - 1) >> 1] = static_cast<uint8_t>((in[width - 1] & 0x0F) << 4);
  } else if (bits == 1) {
    const int32_t full = width >> 3;
    for (int32_t b = 0; b < full; ++b) {
      const uint8_t* p = in + b * 8;
      row[b] = static_cast<uint8_t>(((p[0] & 1) << 7) | ((p[1] & 1) << 6) | ((p[2] & 1) << 5) |
                                    ((p[3] & 1) << 4) | ((p[4] & 1) << 3) | ((p[5] & 1) << 2) |
                                    ((p[6] & 1) << 1) | (p[7] & 1));
    }
    if (width & 7) {
      uint8_t v = 0;
      for (int32_t x = full * 8; x < width; ++x) v |= static_cast<uint8_t>((in[x] & 1) << (7 - (x & 7)));
      row[full] = v;
    }
  }
}

}  // namespace index_rows
