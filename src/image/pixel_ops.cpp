// Per-pixel and per-palette-entry operations and the alpha plane. Each checks for
// itself that the image has a DIB (and a palette, and the coordinates) and otherwise
// does nothing or returns a neutral value.
#include <cstdlib>
#include <cstring>

#include "image/raster_image.h"

namespace {
// Counts the set bits among the low 16 of a mask, which is the width of a colour field in a 16-bit
// pixel: 0xF800 gives 5, 0x07E0 gives 6, and bits above 15 are never counted.
int CountBits16(uint32_t mask) {
  int n = 0;
  for (int b = 0; b < 16; ++b) n += (mask >> b) & 1;
  return n;
}

// Shift left for negative counts, right for positive ones, keeping 8 bits.
uint8_t ShiftTo8(uint32_t value, int right) {
  // A count of 32 or more gives 0 in either direction instead of an undefined shift; the cast
  // keeps only the low 8 bits, so 0xF800 shifted right by 8 gives 0xF8.
  if (right >= 0) return static_cast<uint8_t>(right >= 32 ? 0 : (value >> right));
  return static_cast<uint8_t>(-right >= 32 ? 0 : (value << -right));
}
}  // namespace

// ---------------------------------------------------------------- palette

uint8_t* CRasterImage::PaletteData() const {
  // The palette sits right after the 40-byte header; true-colour pictures (biClrUsed 0) have none,
  // and every palette method below does nothing or returns a neutral value for them.
  if (!dib || header.biClrUsed == 0) return nullptr;
  return dib + sizeof(BITMAPINFOHEADER);
}

RGBQUAD CRasterImage::PaletteQuad(int32_t i) const {
  const uint8_t* pal = PaletteData();
  // The index is cut to 8 bits first, so -1 reads entry 255 and 256 reads entry 0; an entry past
  // biClrUsed gives all-zero.
  const uint32_t index = static_cast<uint8_t>(i);
  if (!pal || index >= header.biClrUsed) return RGBQUAD{0, 0, 0, 0};
  RGBQUAD q;
  std::memcpy(&q, pal + index * 4, 4);
  return q;
}

bool CRasterImage::PaletteRGB(int32_t i, uint8_t* red, uint8_t* green, uint8_t* blue) const {
  const uint8_t* pal = PaletteData();
  if (!pal) return false;
  // Same 8-bit cut as PaletteQuad: -1 asks for entry 255, which a 16-entry palette refuses.
  const uint32_t index = static_cast<uint8_t>(i);
  if (index >= header.biClrUsed) return false;  // never read past the palette
  if (red) *red = pal[index * 4 + 2];
  if (green) *green = pal[index * 4 + 1];
  if (blue) *blue = pal[index * 4];
  return true;
}

void CRasterImage::SetPaletteEntry(int32_t i, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha_byte) {
  SetPaletteQuad(i, RGBQUAD{blue, green, red, alpha_byte});
}

void CRasterImage::SetPaletteQuad(int32_t i, RGBQUAD quad) {
  uint8_t* pal = PaletteData();
  // Entries past biClrUsed are ignored, so a 2-colour palette drops writes to 2..255.
  const uint32_t index = static_cast<uint8_t>(i);
  if (!pal || index >= header.biClrUsed) return;
  std::memcpy(pal + index * 4, &quad, 4);
}

void CRasterImage::LoadPaletteQuads(const void* quads, int32_t count) {
  uint8_t* pal = PaletteData();
  if (!pal || !quads || count <= 0) return;
  size_t bytes = static_cast<size_t>(count) * 4;
  // Clamped to the palette's own size, which is why CopyFrom can pass 256 for any depth.
  if (bytes > PaletteBytes()) bytes = PaletteBytes();
  std::memcpy(pal, quads, bytes);
}

void CRasterImage::LoadPaletteTriples(const uint8_t* rgb, int32_t count) {
  uint8_t* pal = PaletteData();
  if (!pal || !rgb || count <= 0) return;
  // Input triples are red, green, blue; stored quads are blue, green, red, reserved, and the
  // reserved byte is left as it was.
  const uint32_t n = static_cast<uint32_t>(count) < header.biClrUsed ? static_cast<uint32_t>(count) : header.biClrUsed;
  for (uint32_t k = 0; k < n; ++k) {
    pal[k * 4 + 2] = rgb[3 * k];
    pal[k * 4 + 1] = rgb[3 * k + 1];
    pal[k * 4] = rgb[3 * k + 2];
  }
}

void CRasterImage::LoadPaletteChannels(int32_t count, const uint8_t* red, const uint8_t* green, const uint8_t* blue) {
  uint8_t* pal = PaletteData();
  if (!pal || !red || count <= 0) return;
  // A single channel fills all three, giving grays: with only red, green and blue both take red's
  // values.
  if (!green) green = red;
  if (!blue) blue = green;
  const uint32_t n = static_cast<uint32_t>(count) < header.biClrUsed ? static_cast<uint32_t>(count) : header.biClrUsed;
  for (uint32_t k = 0; k < n; ++k) {
    pal[k * 4 + 2] = red[k];
    pal[k * 4 + 1] = green[k];
    pal[k * 4] = blue[k];
  }
}

void CRasterImage::MakeGrayPalette() {
  uint8_t* pal = PaletteData();
  const uint32_t n = header.biClrUsed;
  if (!pal || n < 2) return;
  // Evenly spaced from 0 to 255: 2 entries give 0 and 255, 16 entries step by 17 (0, 17, ...,
  // 255), 256 entries step by 1.
  const uint32_t step = 255 / (n - 1);
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t v = static_cast<uint8_t>((k * step) % 256);
    pal[k * 4] = pal[k * 4 + 1] = pal[k * 4 + 2] = v;
  }
}

bool CRasterImage::IsGrayPalette() const {
  const uint8_t* pal = PaletteData();
  if (!pal) return false;
  for (uint32_t k = 0; k < header.biClrUsed; ++k) {
    // Passes only when entry k holds k in all three channels, as the 256-entry ramp does; the
    // 16-entry ramp (0, 17, ...) fails at entry 1.
    if (pal[k * 4] != k || pal[k * 4 + 1] != k || pal[k * 4 + 2] != k) return false;
  }
  return true;
}

uint8_t CRasterImage::NearestPaletteIndex(RGBQUAD quad) const {
  const uint8_t* pal = PaletteData();
  if (!pal) return 0;
  // Above the largest possible distance (3 x 255 x 255 = 195075), so the first entry always
  // becomes the first candidate.
  int32_t best = 200000;
  uint8_t best_index = 0;
  for (uint32_t k = 0; k < header.biClrUsed; ++k) {
    const int32_t db = pal[k * 4] - quad.rgbBlue;
    const int32_t dg = pal[k * 4 + 1] - quad.rgbGreen;
    const int32_t dr = pal[k * 4 + 2] - quad.rgbRed;
    const int32_t d = dr * dr + dg * dg + db * db;
    // An exact match ends the search; for equal distances the strict less-than keeps the lowest
    // index.
    if (d == 0) return static_cast<uint8_t>(k);
    if (d < best) {
      best = d;
      best_index = static_cast<uint8_t>(k);
    }
  }
  return best_index;
}

void CRasterImage::SwapPaletteIndices(uint8_t a, uint8_t b) {
  if (!dib || header.biClrUsed == 0) return;
  // Swaps the two colours and then rewrites every pixel that held either index, so the picture
  // looks the same while the palette order changes; this costs a full pass over all pixels.
  const RGBQUAD qa = PaletteQuad(a);
  const RGBQUAD qb = PaletteQuad(b);
  SetPaletteQuad(a, qb);
  SetPaletteQuad(b, qa);
  for (int32_t y = 0; y < header.biHeight; ++y) {
    for (int32_t x = 0; x < header.biWidth; ++x) {
      const uint8_t v = PixelIndexAt(x, y);
      if (v == a) PutPixelIndex(x, y, b);
      else if (v == b) PutPixelIndex(x, y, a);
    }
  }
}

bool CRasterImage::PaletteHasAlpha() const {
  const uint8_t* pal = PaletteData();
  if (!pal) return false;
  for (uint32_t k = 0; k < header.biClrUsed; ++k) {
    // Any nonzero reserved byte counts, whatever its value.
    if (pal[k * 4 + 3] != 0) return true;
  }
  return false;
}

RGBQUAD CRasterImage::TransparentColor() const {
  // An indexed picture with a transparent index takes its colour from the palette; otherwise, as
  // with 24-bit pictures, the stored transparent_color is returned.
  if (header.biBitCount < 24 && props.transparent_index != -1) return PaletteQuad(props.transparent_index);
  return props.transparent_color;
}

// ---------------------------------------------------------------- pixels

bool CRasterImage::Contains(int32_t x, int32_t y) const {
  return x >= 0 && x < header.biWidth && y >= 0 && y < header.biHeight;
}

uint8_t CRasterImage::PixelIndexAt(int32_t x, int32_t y) const {
  if (!dib || header.biClrUsed == 0 || !props.pixels) return 0;
  if (!Contains(x, y)) {
    // Reads outside the picture give the transparent index when there is one, so edge sampling
    // blends into transparency rather than into index 0.
    return props.transparent_index != -1 ? static_cast<uint8_t>(props.transparent_index) : 0;
  }
  const uint8_t* row = props.pixels + static_cast<size_t>(y) * static_cast<size_t>(props.row_bytes);
  switch (header.biBitCount) {
    case 8: return row[x];
    // Even x sits in the high nibble: x = 5 reads the low nibble of byte 2.
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    // The leftmost pixel is the most significant bit: x = 10 reads bit 5 of byte 1.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    default: return 0;
  }
}

RGBQUAD CRasterImage::PixelColorAt(int32_t x, int32_t y) const {
  if (!dib || !props.pixels || !Contains(x, y)) {
    // Outside the picture, or without pixels, it falls back to the same colour TransparentColor
    // gives.
    if (props.transparent_index != -1 && header.biBitCount < 24) return PaletteQuad(props.transparent_index);
    return props.transparent_color;
  }
  if (header.biClrUsed) return PaletteQuad(PixelIndexAt(x, y));
  const uint8_t* p = props.pixels + static_cast<size_t>(y) * static_cast<size_t>(props.row_bytes) + static_cast<size_t>(x) * 3;
  // True-colour rows hold blue, green, red in that order; the fourth byte comes from
  // transparent_color because the DIB stores none.
  return RGBQUAD{p[0], p[1], p[2], props.transparent_color.rgbReserved};
}

void CRasterImage::PutPixelIndex(int32_t x, int32_t y, uint8_t i) {
  if (!dib || header.biClrUsed == 0 || !props.pixels || !Contains(x, y)) return;
  uint8_t* row = props.pixels + static_cast<size_t>(y) * static_cast<size_t>(props.row_bytes);
  switch (header.biBitCount) {
    case 8: row[x] = i; break;
    case 4: {
      uint8_t& b = row[x >> 1];
      if (x & 1) b = static_cast<uint8_t>((b & 0xF0) | (i & 0x0F));
      else b = static_cast<uint8_t>((b & 0x0F) | ((i & 0x0F) << 4));
      break;
    }
    case 1: {
      uint8_t& b = row[x >> 3];
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
      // Only bit 0 of i is used; any odd index sets the pixel.
      b = (i & 1) ? (b | mask) : (b & ~mask);
      break;
    }
    default: break;
  }
}

void CRasterImage::PutPixelColor(int32_t x, int32_t y, RGBQUAD quad) {
  if (!dib || !props.pixels || !Contains(x, y)) return;
  if (header.biClrUsed) {
    // A colour written to an indexed picture becomes the nearest palette entry, so it may not read
    // back exactly.
    PutPixelIndex(x, y, NearestPaletteIndex(quad));
    return;
  }
  uint8_t* p = props.pixels + static_cast<size_t>(y) * static_cast<size_t>(props.row_bytes) + static_cast<size_t>(x) * 3;
  p[0] = quad.rgbBlue;
  p[1] = quad.rgbGreen;
  p[2] = quad.rgbRed;
}

void CRasterImage::PutPixelRGB(int32_t x, int32_t y, COLORREF colour) { PutPixelColor(x, y, QuadFromRGB(colour)); }

RGBQUAD CRasterImage::QuadFromRGB(COLORREF colour) {
  // Bits 16..23 of the value go to blue and bits 0..7 to red.
  return RGBQUAD{static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour), 0};
}

void CRasterImage::SwapRedBlue(uint8_t* buffer, int64_t length) const {
  // Acts only on 24-bit true-colour rows; indexed or other depths are left untouched.
  if (!buffer || header.biClrUsed != 0 || header.biBitCount != 24) return;
  // At most one row's worth of bytes is swapped, whatever length is passed.
  int64_t n = length < props.row_bytes ? length : props.row_bytes;
  // Groups start below n; the last one may reach two bytes past n (callers pass
  // buffers that long).
  for (int64_t i = 0; i < n; i += 3) {
    const uint8_t t = buffer[i];
    buffer[i] = buffer[i + 2];
    buffer[i + 2] = t;
  }
}

// Fills the 24-bit picture from packed 16- or 32-bit rows; any other bits value does nothing.
void CRasterImage::ExpandBitfieldRows(const uint8_t* source, uint32_t mask1, uint32_t mask2, uint32_t mask3, int32_t bits) {
  if (!dib || !props.pixels || !source || header.biBitCount != 24) return;
  const int32_t width = header.biWidth;
  const int32_t height = header.biHeight;
  if (bits == 16) {
    const int count1 = CountBits16(mask1);
    const int count2 = CountBits16(mask2);
    const int count3 = CountBits16(mask3);
    // Two bytes per pixel with rows rounded up to 4 bytes: width 3 gives 8-byte rows.
    const size_t src_row = static_cast<size_t>((width + 1) / 2) * 4;
    // From the last row and pixel down, so source may be our own pixel buffer
    // holding the packed rows at its start.
    for (int32_t y = height - 1; y >= 0; --y) {
      const uint8_t* s = source + static_cast<size_t>(y) * src_row;
      uint8_t* d = props.pixels + static_cast<size_t>(y) * static_cast<size_t>(props.row_bytes);
      for (int32_t x = width - 1; x >= 0; --x) {
        // Little-endian 16-bit pixel. With masks 0xF800, 0x07E0, 0x001F (counts 5, 6, 5), blue is
        // (v & 0x1F) << 3, green is (v & 0x7E0) >> 3 and red is (v & 0xF800) >> 8.
        const uint32_t v = s[2 * x] + 256u * s[2 * x + 1];
        const uint8_t blue = ShiftTo8((v & 0xFF) & (mask3 & 0xFF), -(8 - count1));
        const uint8_t green = ShiftTo8(v & mask2, count1 + count2 - 8);
        const uint8_t red = ShiftTo8(v & mask1, count1 + count2 + count3 - 8);
        d[3 * x] = blue;
        d[3 * x + 1] = green;
        d[3 * x + 2] = red;
      }
    }
  } else if (bits == 32) {
    const size_t src_row = static_cast<size_t>(width) * 4;
    for (int32_t y = height - 1; y >= 0; --y) {
      const uint8_t* s = source + static_cast<size_t>(y) * src_row;
      uint8_t* d = props.pixels + static_cast<size_t>(y) * static_cast<size_t>(props.row_bytes);
      for (int32_t x = width - 1; x >= 0; --x) {
        // The 32-bit path ignores the masks and the fourth byte, taking blue, green, red as
        // stored.
        const uint8_t b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
        d[3 * x] = b;
        d[3 * x + 1] = g;
        d[3 * x + 2] = r;
      }
    }
  }
}

// ---------------------------------------------------------------- alpha plane

void CRasterImage::CreateAlphaPlane() {
  DropAlphaPlane();
  const size_t bytes = PlaneBytes();
  if (!bytes || !dib) return;  // a plane needs a picture to belong to
  // Zeroed by calloc, so every pixel starts at alpha 0; pixel_type 4 is set only when the plane
  // exists on a true-colour picture.
  alpha = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (alpha && header.biBitCount == 24) props.pixel_type = 4;
}

void CRasterImage::DropAlphaPlane() {
  std::free(alpha);
  alpha = nullptr;
  // Indexed pictures keep pixel_type 1, because only 24-bit ones switch between 2 and 4.
  if (header.biBitCount == 24) props.pixel_type = 2;
}

void CRasterImage::DropSelection() {
  std::free(selection);
  selection = nullptr;
  // Left is set to the width and right to 0, so the box spans no columns until a selection is set
  // again.
  props.selection_box[0] = header.biWidth;
  props.selection_box[1] = 0;
  props.selection_box[2] = 0;
  props.selection_box[3] = header.biHeight;
}

void CRasterImage::FillAlpha(uint8_t level) {
  // A no-op without a plane; otherwise fills width x height bytes.
  if (alpha) std::memset(alpha, level, PlaneBytes());
}

void CRasterImage::SetAlphaAt(int32_t x, int32_t y, uint8_t level) {
  // The plane has no row padding and is bottom-up like the DIB, so pixel (x, y) is at y x width +
  // x; writes outside the picture are dropped.
  if (alpha && Contains(x, y)) alpha[static_cast<size_t>(y) * static_cast<size_t>(header.biWidth) + static_cast<size_t>(x)] = level;
}

uint8_t CRasterImage::AlphaAt(int32_t x, int32_t y) const {
  // Without a plane, and outside the picture, this reads as 0.
  if (!alpha || !Contains(x, y)) return 0;
  return alpha[static_cast<size_t>(y) * static_cast<size_t>(header.biWidth) + static_cast<size_t>(x)];
}
