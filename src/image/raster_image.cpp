#include "image/raster_image.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
// Normalised stored depth of a requested bit count.
int32_t StoredBits(int32_t bits) {
  if (bits <= 1) return 1;
  if (bits <= 4) return 4;
  if (bits <= 8) return 8;
  return 24;
}

// A DIB block from the heap. Photo-sized blocks are placed on 2 MB boundaries and
// offered huge pages: a 4000 x 3000 picture then takes a few dozen page faults instead
// of nine thousand, and is handed back to the system as quickly, which matters as much
// as the pixel work when a picture is replaced (ScaleTo, every load). free() releases
// either kind.
uint8_t* AllocateDibBlock(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHuge = size_t{1} << 21;
  if (bytes >= 4 * kHuge) {
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* block = std::aligned_alloc(kHuge, rounded);
    if (block) madvise(block, rounded, MADV_HUGEPAGE);  // only advice: failure changes nothing
    return static_cast<uint8_t*>(block);
  }
#endif
  return static_cast<uint8_t*>(std::malloc(bytes));
}

// Copies at most 255 characters of text into a message field (text may lie in it).
void CopyMessage(char (&field)[256], const char* text) {
  if (text == field) return;
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n > sizeof(field) - 1) n = sizeof(field) - 1;
  std::memmove(field, text, n);
  field[n] = '\0';
}

}  // namespace

bool ImageSizeAllowed(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return false;
  if (width > kMaxImagePixels || height > kMaxImagePixels) return false;
  return width * height <= kMaxImagePixels;
}

bool ImageTooLarge(int64_t width, int64_t height) {
  return width > 0 && height > 0 && !ImageSizeAllowed(width, height);
}

std::string ImageTooLargeText(int64_t width, int64_t height) {
  return "image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

int64_t DibRowBytes(int64_t width, int bits) {
  return ((width * bits + 31) / 32) * 4;
}

CRasterImage::CRasterImage(int32_t format) { ResetProps(format); }

CRasterImage::CRasterImage(const CRasterImage& source, bool with_pixels, bool with_selection, bool with_alpha) {
  ResetProps(source.props.format);
  CopyFrom(source, with_pixels, with_selection, with_alpha);
}

CRasterImage::~CRasterImage() { FreeBuffers(); }

void CRasterImage::ResetProps(int32_t format) {
  dib = nullptr;
  selection = nullptr;
  alpha = nullptr;
  header = BITMAPINFOHEADER{};
  props = ImageProps{};
  std::memset(props.error_text, 0, sizeof(props.error_text));
  header.biSize = sizeof(BITMAPINFOHEADER);
  props.format = format;
  props.jpeg_quality = 75;
  props.alpha_max = 255;
  props.transparent_index = -1;
  SetDpiX(72);
  SetDpiY(72);
}

size_t CRasterImage::PlaneBytes() const {
  if (header.biWidth <= 0 || header.biHeight <= 0) return 0;
  return static_cast<size_t>(header.biWidth) * static_cast<size_t>(header.biHeight);
}

void CRasterImage::CopyFrom(const CRasterImage& source, bool with_pixels, bool with_selection, bool with_alpha) {
  if (&source == this) return;  // Allocate would free what is to be copied
  props = source.props;
  props.view_source = nullptr;
  Allocate(source.GetWidth(), source.GetHeight(), source.header.biBitCount, source.props.format);
  if (with_pixels && dib && source.dib) {
    std::memcpy(dib, source.dib, DibSize());
  } else {
    LoadPaletteQuads(source.PaletteData(), 256);
  }
  const size_t plane = PlaneBytes();
  if (with_selection && source.selection && dib && plane) {
    std::free(selection);
    selection = static_cast<uint8_t*>(std::malloc(plane));
    if (selection) std::memcpy(selection, source.selection, plane);
  }
  if (with_alpha && source.alpha && dib && plane) {
    std::free(alpha);
    alpha = static_cast<uint8_t*>(std::malloc(plane));
    if (alpha) std::memcpy(alpha, source.alpha, plane);
    // A plane that could not be copied leaves the copy without one.
    if (header.biBitCount == 24) props.pixel_type = alpha ? 4 : 2;
  }
}

void CRasterImage::CopyPropsIfEmpty(const CRasterImage& source) {
  if (!dib) {
    props = source.props;
    props.view_source = nullptr;
  }
}

uint8_t* CRasterImage::Allocate(int32_t width, int32_t height, int32_t bits, int32_t format) {
  if (dib && !props.view_source) std::free(dib);
  dib = nullptr;
  props.pixels = nullptr;
  if (props.view_source) {
    // A view that allocates owns its new picture; the borrowed planes are forgotten,
    // not freed (their owner frees them).
    selection = nullptr;
    alpha = nullptr;
    props.view_source = nullptr;
  }
  // An image whose buffers were taken by AdoptFrom has a zeroed header: the block
  // layout needs the 40-byte header size back.
  header.biSize = sizeof(BITMAPINFOHEADER);

  bits = StoredBits(bits);
  header.biClrUsed = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
  header.biWidth = width;
  header.biHeight = height;
  header.biBitCount = static_cast<uint16_t>(bits);
  header.biPlanes = 1;
  header.biCompression = 0;
  header.biClrImportant = 0;
  props.format = format;
  props.pixel_type = bits == 24 ? 2 : 1;
  // A selection or alpha plane of the old size never survives a new picture, also
  // when the new one cannot be allocated.
  if (selection) DropSelection();
  if (alpha) DropAlphaPlane();

  // The stride and block size are computed in 64 bits and refused, rather than
  // wrapped, for sizes no picture of ours can have.
  if (!ImageSizeAllowed(width, height)) {
    props.row_bytes = 0;
    header.biSizeImage = 0;
    return nullptr;
  }
  const int64_t row_bytes = DibRowBytes(width, bits);
  const int64_t image_bytes = row_bytes * height;
  props.row_bytes = static_cast<int32_t>(row_bytes);
  header.biSizeImage = static_cast<uint32_t>(image_bytes);

  dib = AllocateDibBlock(DibSize());
  if (!dib) return nullptr;
  if (PaletteBytes()) std::memset(dib + header.biSize, 0, PaletteBytes());
  std::memcpy(dib, &header, sizeof(BITMAPINFOHEADER));
  props.pixels = FindPixelData();
  // The pixels are left for the caller to fill, but the padding at the end of each row
  // (from the last, possibly partial, pixel byte on) is not a pixel anybody writes, and
  // the BMP encoder stores rows as they are: zeroed, a file never carries what the heap
  // held before, and the same picture always gives the same bytes.
  const int64_t full_bytes = int64_t{width} * bits / 8;
  if (full_bytes < row_bytes) {
    for (int64_t y = 0; y < height; ++y) {
      std::memset(props.pixels + y * row_bytes + full_bytes, 0, static_cast<size_t>(row_bytes - full_bytes));
    }
  }
  return dib;
}

void CRasterImage::FreeBuffers() {
  // Also without a DIB: a plane left behind must not leak.
  if (props.view_source) return;
  std::free(selection);
  std::free(alpha);
  std::free(dib);
  selection = nullptr;
  alpha = nullptr;
  dib = nullptr;
}

void CRasterImage::AdoptFrom(CRasterImage& source) {
  if (&source == this) return;
  // A view's buffers belong to the image it borrows them from, which frees them.
  if (!props.view_source) {
    std::free(dib);
    std::free(selection);
    std::free(alpha);
  }
  header = source.header;
  props = source.props;
  dib = source.dib;
  selection = source.selection;
  alpha = source.alpha;
  source.header = BITMAPINFOHEADER{};
  // The source keeps nothing: zero header and props (not the constructor defaults).
  source.props = ImageProps{};
  source.props.transparent_index = 0;
  source.props.jpeg_quality = 0;
  source.props.dpi_x = source.props.dpi_y = 0;
  source.props.alpha_max = 0;
  source.dib = nullptr;
  source.selection = nullptr;
  source.alpha = nullptr;
}

void CRasterImage::MakeView(CRasterImage* source) {
  if (!source) return;
  header = source->header;
  props = source->props;
  dib = source->dib;
  selection = source->selection;
  alpha = source->alpha;
  props.view_source = source;
}

size_t CRasterImage::DibSize() const {
  return static_cast<size_t>(header.biSize) + PaletteBytes() + static_cast<size_t>(header.biSizeImage);
}

uint8_t* CRasterImage::FindPixelData() const {
  if (!dib) return nullptr;
  uint32_t stored_size;
  std::memcpy(&stored_size, dib, sizeof(stored_size));
  return dib + stored_size + PaletteBytes();
}

uint8_t* CRasterImage::RowPtr(int32_t y) const {
  if (!dib || !props.pixels || y < 0 || y >= header.biHeight) return nullptr;
  return props.pixels + static_cast<size_t>(y) * static_cast<size_t>(props.row_bytes);
}

void CRasterImage::SetDpiX(int32_t dpi) {
  props.dpi_x = dpi;
  header.biXPelsPerMeter = static_cast<int32_t>(std::floor(dpi * 39.37007874015748 + 0.5));
}

void CRasterImage::SetDpiY(int32_t dpi) {
  props.dpi_y = dpi;
  header.biYPelsPerMeter = static_cast<int32_t>(std::floor(dpi * 39.37007874015748 + 0.5));
}

void CRasterImage::SetErrorText(const char* text) { CopyMessage(props.error_text, text); }

void CRasterImage::SetErrorDetail(const char* text) { CopyMessage(props.error_detail, text); }

std::string FailureText(const ImageProps& props) {
  const std::string text(props.error_text);
  const std::string detail(props.error_detail);
  if (detail.empty() || detail == text) return text;
  if (text.empty()) return detail;
  return text + ": " + detail;
}
