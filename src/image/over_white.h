// Transparency laid over white: the one arithmetic for a copy in a format that keeps no
// transparency (FlattenOntoWhite, a copy written by rows) and for a thumbnail's rows.
// Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// A colour channel over white by an alpha of 0..255, rounded.
inline uint8_t OverWhite(uint32_t channel, uint32_t alpha) {
  return static_cast<uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255);
}

// A row of `width` blue-green-red pixels laid over white in place by its alpha row.
inline void LayRowOverWhite(uint8_t* row, const uint8_t* alpha, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    for (size_t c = 0; c < 3; ++c) row[3 * static_cast<size_t>(x) + c] = OverWhite(row[3 * static_cast<size_t>(x) + c], alpha[x]);
  }
}
