// CRasterImage: the one in-memory picture of the image layer.
//
// It owns one packed DIB block (40-byte BITMAPINFOHEADER, the palette as RGBQUADs,
// then bottom-up pixel rows of props.row_bytes each), an optional selection mask and
// an optional alpha plane (width x height bytes, bottom-up, no padding), unless it is
// a view (props.view_source set), which borrows another image's buffers for the length
// of one Encode and never frees them. The properties block travels with the picture.
//
// Codecs are subclasses created for one load or save by Decode/Encode, which (with
// LoadFile/SaveFile) are defined in the codecs layer and dispatch through its format
// table (codecs/format_table.h). An image is
// created, used and destroyed on one thread; different images may be used on
// different threads at once (the model keeps no mutable global state).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "image/bitmap_types.h"
#include "image/image_stream.h"
#include "image/photo_metadata.h"

enum ImageFormat : int32_t {
  FORMAT_BMP = 0,
  FORMAT_GIF = 1,
  FORMAT_JPG = 2,
  FORMAT_PNG = 3,
  FORMAT_ICO = 4,
  FORMAT_TIF = 5,
  FORMAT_TGA = 6,
  FORMAT_PCX = 7,
  // Phone and web formats, after the codes the layer has always had.
  FORMAT_WEBP = 8,
  FORMAT_HEIF = 9,
  FORMAT_AVIF = 10,
};

// How many format codes there are (0 .. kImageFormatCount - 1); the codecs' format
// table has one row for each, which its build checks.
constexpr int32_t kImageFormatCount = 11;

// The largest picture the layer allocates, in pixels (width x height). Peers refuse
// pictures of about this size too; it keeps every row stride and block size far inside
// 32 bits (at 24 bits a picture of this size needs about 805 MB).
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;

// True when a width x height picture is positive in both directions and within
// kMaxImagePixels. Decoders check sizes read from files with it before allocating.
bool ImageSizeAllowed(int64_t width, int64_t height);

// True when both sides are positive but the picture is above kMaxImagePixels.
bool ImageTooLarge(int64_t width, int64_t height);

// "image too large (W x H)": the one reason every codec (and the batch) gives for a
// picture above kMaxImagePixels.
std::string ImageTooLargeText(int64_t width, int64_t height);

// Row stride of a picture of the given width and stored bit depth (1, 4, 8, 24),
// rounded up to 4 bytes, in 64-bit arithmetic.
int64_t DibRowBytes(int64_t width, int bits);

class CRasterImage;

struct ImageProps {
  int32_t row_bytes = 0;
  uint8_t* pixels = nullptr;
  CRasterImage* view_source = nullptr;
  int32_t format = 0;
  uint8_t pixel_type = 0;        // 1 indexed, 2 true colour, 4 true colour + alpha
  char error_text[256] = {};
  int32_t progress = 0;
  int32_t cancel = 0;
  int32_t transparent_index = -1;
  RGBQUAD transparent_color = {0, 0, 0, 0};
  uint8_t jpeg_quality = 75;
  int32_t frame_index = 0;
  int32_t frame_count = 0;
  int32_t frame_delay = 0;
  int32_t dpi_x = 72;
  int32_t dpi_y = 72;
  int32_t selection_box[4] = {0, 0, 0, 0};  // left, top, right, bottom
  uint8_t alpha_max = 255;
  uint8_t palette_alpha = 0;
  int32_t offset_x = 0;
  int32_t offset_y = 0;
  // Beside error_text, which keeps each codec's own fixed message ("Error reading PNG
  // file"): the library's or codec's detail of the same failure ("IHDR: CRC error"), or
  // empty. FailureText joins the two.
  char error_detail[256] = {};
  // Set by a decode that succeeded although its data ended (or broke off) before the
  // picture was complete: the picture is what the codec always made of such a file
  // (the missing part grey, black or index 0), and error_detail may say what was
  // missing. The batch refuses such photos as damaged.
  bool truncated = false;
  // Set by the caller before a decode: the decoder then fills `metadata` with what the
  // file says about the photo (EXIF, XMP, profile...). Off by default: reading it costs
  // time nobody asked for.
  uint8_t keep_metadata = 0;
  // What the photo says about itself, or null. Travels with the props (scaling, turning
  // and views share it); encoders write what their format holds of it.
  std::shared_ptr<PhotoMetadata> metadata;
  // Set by the caller before a decode, or null: a decoder checks it between rows or
  // scans and, once it reads true, ends the decode as failed. A batch's Cancel or a
  // signal thus reaches a photo being decoded instead of waiting for it. Read with
  // relaxed loads from the decoding thread; another thread sets it.
  const std::atomic<bool>* stop = nullptr;
  // Set by the caller before an encode: an encoder with a lossless mode (WebP) uses it,
  // the others ignore it. jpeg_quality is the quality of every lossy encoder.
  uint8_t lossless = 0;
  // Set by the caller before a JPEG encode (the other encoders ignore them); 0 in all
  // three writes the baseline file the JPEG encoder has always written. The chroma
  // sampling: 0 the library's default (4:2:0 for colour), 1 4:4:4, 2 4:2:2, 3 4:2:0.
  uint8_t jpeg_subsampling = 0;
  // A progressive file (the library's simple progression scan script) instead of a
  // baseline one.
  uint8_t jpeg_progressive = 0;
  // Huffman tables computed for the picture (a second pass) instead of the standard
  // ones: a smaller file for the same pixels.
  uint8_t jpeg_optimize = 0;
};

// True when a caller's stop request (ImageProps::stop, or a flag handed on from it) is
// set; a null flag never is. Every long decode, encode and scaling asks this one rule.
inline bool StopRequested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// The reason of a decode, encode or scaling a stop request ended.
inline constexpr char kStoppedText[] = "stopped";

// The reason of a failed decode or encode for people: "error_text: error_detail", or
// error_text alone when there is no detail (or it says the same), or the detail alone.
std::string FailureText(const ImageProps& props);

// Thrown inside a codec to end a decode or encode with a message; the codec's
// boundary turns it into false plus error_text. Never crosses a libjpeg or libpng
// frame (those codecs use their libraries' jump-back instead).
class CodecError : public std::exception {
 public:
  explicit CodecError(const char* text) : text_(text ? text : "") {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class CRasterImage {
 public:
  explicit CRasterImage(int32_t format = FORMAT_BMP);
  CRasterImage(const CRasterImage& source, bool with_pixels, bool with_selection, bool with_alpha);
  virtual ~CRasterImage();
  CRasterImage(const CRasterImage&) = delete;
  CRasterImage& operator=(const CRasterImage&) = delete;

  // ---- life cycle ----
  void ResetProps(int32_t format);
  void CopyFrom(const CRasterImage& source, bool with_pixels, bool with_selection, bool with_alpha);
  void CopyPropsIfEmpty(const CRasterImage& source);
  // Returns the new DIB block, or null (no DIB) for a width or height of 0 or less or
  // a picture above kMaxImagePixels, or when memory runs out.
  uint8_t* Allocate(int32_t width, int32_t height, int32_t bits, int32_t format);
  void FreeBuffers();
  void AdoptFrom(CRasterImage& source);
  void MakeView(CRasterImage* source);

  // ---- geometry and resolution ----
  int32_t GetWidth() const { return header.biWidth; }
  int32_t GetHeight() const { return header.biHeight; }
  int32_t GetBitCount() const { return header.biBitCount; }
  size_t DibSize() const;
  size_t PaletteBytes() const { return static_cast<size_t>(header.biClrUsed) * 4; }
  uint8_t* FindPixelData() const;
  void SetDpiX(int32_t dpi);
  void SetDpiY(int32_t dpi);
  bool HasDib() const { return dib != nullptr; }
  // Start of DIB row y (0 = bottom row) for whole-row work, or null outside.
  uint8_t* RowPtr(int32_t y) const;

  // ---- load and save ----
  bool LoadFile(const char* path, int32_t format);
  bool SaveFile(const char* path, int32_t format);
  bool Decode(FILE* file, int32_t format);
  bool Encode(FILE* file, int32_t format);
  bool Decode(CImageStream& stream, int32_t format);
  bool Encode(CImageStream& stream, int32_t format);

  // Copies at most 255 characters of text into error_text.
  void SetErrorText(const char* text);
  // Copies at most 255 characters of text into error_detail.
  void SetErrorDetail(const char* text);

  // ---- palette ----
  uint8_t* PaletteData() const;
  RGBQUAD PaletteQuad(int32_t i) const;
  bool PaletteRGB(int32_t i, uint8_t* red, uint8_t* green, uint8_t* blue) const;
  void SetPaletteEntry(int32_t i, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
  void SetPaletteQuad(int32_t i, RGBQUAD quad);
  void LoadPaletteQuads(const void* quads, int32_t count);
  void LoadPaletteTriples(const uint8_t* rgb, int32_t count);
  void LoadPaletteChannels(int32_t count, const uint8_t* red, const uint8_t* green, const uint8_t* blue);
  void MakeGrayPalette();
  bool IsGrayPalette() const;
  uint8_t NearestPaletteIndex(RGBQUAD quad) const;
  void SwapPaletteIndices(uint8_t a, uint8_t b);
  bool PaletteHasAlpha() const;
  RGBQUAD TransparentColor() const;

  // ---- pixels ----
  bool Contains(int32_t x, int32_t y) const;
  uint8_t PixelIndexAt(int32_t x, int32_t y) const;
  RGBQUAD PixelColorAt(int32_t x, int32_t y) const;
  void PutPixelIndex(int32_t x, int32_t y, uint8_t i);
  void PutPixelColor(int32_t x, int32_t y, RGBQUAD quad);
  void PutPixelRGB(int32_t x, int32_t y, COLORREF colour);
  static RGBQUAD QuadFromRGB(COLORREF colour);
  void SwapRedBlue(uint8_t* buffer, int64_t length) const;
  void ExpandBitfieldRows(const uint8_t* source, uint32_t mask1, uint32_t mask2, uint32_t mask3, int32_t bits);

  // ---- alpha plane ----
  bool HasAlpha() const { return alpha != nullptr; }
  void CreateAlphaPlane();
  void DropAlphaPlane();
  void DropSelection();
  void FillAlpha(uint8_t level);
  void SetAlphaAt(int32_t x, int32_t y, uint8_t level);
  uint8_t AlphaAt(int32_t x, int32_t y) const;

  // ---- resampling ----
  bool ScaleTo(int32_t new_width, int32_t new_height, int fast);
  // ScaleTo's bilinear interpolation at any sizes, reductions of 24-bit pictures
  // included (where ScaleTo averages areas): corner-aligned single-precision weights,
  // progress and cancel per row, the alpha plane by nearest neighbour. Returns as
  // ScaleTo does: false for a width or height of 0, true and unchanged for the current size.
  bool ScaleToBilinear(int32_t new_width, int32_t new_height);
  // ScaleTo's picture made into `out` (whatever it held is replaced), this picture's
  // pixels left as they are (its progress moves, its cancel is honoured): several
  // sizes are made from one decode without a copy of the whole picture for each. False
  // where ScaleTo would fail, and for the current size (there is nothing to make).
  bool ScaleToInto(CRasterImage& out, int32_t new_width, int32_t new_height, int fast);

  // ---- rotation and mirroring ----
  bool FlipVertical();
  bool MirrorHorizontal();
  bool RotateCounterClockwise(CRasterImage* target);
  bool RotateClockwise(CRasterImage* target);
  bool FlipAlphaPlane();
  bool MirrorAlphaPlane();

  // Members, in the documented order. Public: codecs and the thumbnail writer work on
  // the DIB block and the props directly.
  uint8_t* dib = nullptr;
  BITMAPINFOHEADER header = {};
  ImageProps props;
  uint8_t* selection = nullptr;
  uint8_t* alpha = nullptr;

 private:
  size_t PlaneBytes() const;
  enum class ScaleMethod { kFast, kAreaAverage, kBilinear };
  // What every resampling method shares: the size checks, the temporary image at the
  // new size with this image's depth and palette, the alpha plane by nearest neighbour
  // and the take-over.
  bool ScaleWith(int32_t new_width, int32_t new_height, ScaleMethod method);
  // ScaleWith's scaled picture left in `out` instead of taken over.
  bool ScaleWithInto(CRasterImage& out, int32_t new_width, int32_t new_height, ScaleMethod method);
  // The three resampling methods fill `out` (already allocated at the new size with
  // this image's depth and palette). They return false only when their work buffers
  // cannot be allocated. Fast and bilinear report progress and honour cancel per row.
  bool ScaleAreaAverage(CRasterImage& out, float x_scale, float y_scale) const;
  bool ScaleFast(CRasterImage& out, float x_scale, float y_scale);
  bool ScaleBilinear(CRasterImage& out, float x_scale, float y_scale);
  // Sets progress to the share of rows done and tells whether cancel asks to stop.
  bool ScaleRowStart(int32_t y, int32_t rows);
};
