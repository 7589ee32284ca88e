// Pictures the batch tests draw for themselves: a picture of four coloured quadrants
// and JPEG files carrying an EXIF orientation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/image_stream.h"
#include "image/raster_image.h"

namespace fixtures {

// A 24-bit picture whose four quadrants are red, green, blue and white (top-left,
// top-right, bottom-left, bottom-right as seen upright).
inline void FillQuadrants(CRasterImage& image, int32_t width, int32_t height) {
  ASSERT_NE(image.Allocate(width, height, 24, FORMAT_BMP), nullptr);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.RowPtr(height - 1 - y);  // y counts from the top
    for (int32_t x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      uint8_t b = 0, g = 0, r = 0;
      if (!right && !bottom) r = 255;
      if (right && !bottom) g = 255;
      if (!right && bottom) b = 255;
      if (right && bottom) b = g = r = 255;
      row[x * 3] = b;
      row[x * 3 + 1] = g;
      row[x * 3 + 2] = r;
    }
  }
}

// An APP1 payload's TIFF part with one directory entry: orientation.
inline std::vector<uint8_t> TiffWithOrientation(bool big_endian, uint16_t value) {
  std::vector<uint8_t> t;
  auto put16 = [&](uint16_t v) {
    if (big_endian) {
      t.push_back(static_cast<uint8_t>(v >> 8));
      t.push_back(static_cast<uint8_t>(v));
    } else {
      t.push_back(static_cast<uint8_t>(v));
      t.push_back(static_cast<uint8_t>(v >> 8));
    }
  };
  auto put32 = [&](uint32_t v) {
    if (big_endian) {
      put16(static_cast<uint16_t>(v >> 16));
      put16(static_cast<uint16_t>(v));
    } else {
      put16(static_cast<uint16_t>(v));
      put16(static_cast<uint16_t>(v >> 16));
    }
  };
  t.push_back(big_endian ? 'M' : 'I');
  t.push_back(big_endian ? 'M' : 'I');
  put16(42);
  put32(8);
  put16(2);  // two entries: something else first
  put16(0x010F), put16(2), put32(4), put32(0);
  put16(0x0112), put16(3), put32(1), put16(value), put16(0);
  put32(0);
  return t;
}

// A JPEG file of the picture with the EXIF block `tiff` (a TIFF header and its
// directories) in an APP1 segment after the SOI marker.
inline std::vector<uint8_t> JpegWithExif(CRasterImage& image, const std::vector<uint8_t>& tiff) {
  CImageStream stream(STREAM_MEMORY);
  EXPECT_TRUE(image.Encode(stream, FORMAT_JPG)) << image.props.error_text;
  std::vector<uint8_t> jpeg(stream.data(), stream.data() + stream.end());
  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  const size_t length = payload.size() + 2;
  std::vector<uint8_t> segment = {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  segment.insert(segment.end(), payload.begin(), payload.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// A JPEG file of the picture with an EXIF orientation segment after the SOI marker.
inline std::vector<uint8_t> JpegWithOrientation(CRasterImage& image, uint16_t orientation) {
  return JpegWithExif(image, TiffWithOrientation(true, orientation));
}

}  // namespace fixtures
