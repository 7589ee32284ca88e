// EXIF directory entries built by hand for the metadata tests: text and numbers in
// either byte order, ready for SerializeExifDirectories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/metadata_exif.h"

namespace exiftest {

// An ASCII entry holding `text` and its terminating zero.
inline ExifEntry Ascii(uint16_t tag, const std::string& text) {
  ExifEntry e{tag, 2, static_cast<uint32_t>(text.size() + 1), {}};
  e.value.assign(text.begin(), text.end());
  e.value.push_back(0);
  return e;
}

// An entry of `values` in the given byte order: BYTEs, SHORTs or LONGs one value
// each, RATIONALs as numerator and denominator pairs.
inline ExifEntry Numbers(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values, bool big) {
  const int bytes = static_cast<int>(ExifTypeSize(type) / (type == 5 ? 2 : 1));
  ExifEntry e{tag, type, static_cast<uint32_t>(type == 5 ? values.size() / 2 : values.size()), {}};
  e.value.resize(values.size() * static_cast<size_t>(bytes));
  for (size_t i = 0; i < values.size(); ++i) byte_order::Put(&e.value[i * bytes], bytes, values[i], big);
  return e;
}

}  // namespace exiftest
