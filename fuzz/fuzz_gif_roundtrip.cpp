// libFuzzer entry point for the GIF writer and reader together: the input describes a
// small indexed picture (depth, size, transparency, delay, then pixel bytes, repeated
// as needed), which is written as GIF and read back; the program aborts when a pixel
// or a palette colour comes back different.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/image_stream.h"
#include "image/raster_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static const int kDepths[3] = {1, 4, 8};
  const int bits = kDepths[data[0] % 3];
  const int width = 1 + data[1] + ((data[0] & 0x40) ? 256 * (data[2] & 1) : 0);  // 1 .. 512
  const int height = 1 + data[3];                                              // 1 .. 256
  const int32_t transparent = (data[4] & 1) ? data[5] : -1;
  const int32_t delay = data[4] * 37;
  const uint8_t* pixels = data + 6;
  const size_t count = size - 6;

  CRasterImage image;
  if (!image.Allocate(width, height, bits, FORMAT_GIF)) return 0;
  const int entries = 1 << bits;
  for (int k = 0; k < entries; ++k) {
    // Distinct colours with white in the middle of the table, so the reader's
    // "white for transparency" rule never changes an entry.
    const uint8_t v = static_cast<uint8_t>(k);
    image.SetPaletteEntry(k, v, static_cast<uint8_t>(v ^ 0x5A), static_cast<uint8_t>(255 - v), 0);
  }
  image.SetPaletteEntry(entries / 2, 255, 255, 255, 0);
  image.props.transparent_index = transparent;
  image.props.frame_delay = delay;
  size_t next = 0;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.RowPtr(y);
    std::memset(row, 0, static_cast<size_t>(image.props.row_bytes));
    for (int x = 0; x < width; ++x) {
      const uint8_t v = count ? pixels[next++ % count] : 0;
      image.PutPixelIndex(x, y, v);
    }
  }

  CImageStream out;
  if (!image.Encode(out, FORMAT_GIF)) std::abort();
  CImageStream in;
  if (!CImageStream::FromBytes(in, out.data(), static_cast<size_t>(out.end()))) return 0;
  CRasterImage back;
  if (!back.Decode(in, FORMAT_GIF)) std::abort();
  if (back.GetWidth() != width || back.GetHeight() != height || back.GetBitCount() != image.GetBitCount()) std::abort();
  if (back.props.transparent_index != transparent || back.props.frame_delay != (delay & 0xFFFF)) std::abort();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (back.PixelIndexAt(x, y) != image.PixelIndexAt(x, y)) std::abort();
    }
  }
  for (int k = 0; k < entries; ++k) {
    const RGBQUAD a = image.PaletteQuad(k), b = back.PaletteQuad(k);
    if (a.rgbRed != b.rgbRed || a.rgbGreen != b.rgbGreen || a.rgbBlue != b.rgbBlue) std::abort();
  }
  return 0;
}
