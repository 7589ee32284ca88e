#include "codecs/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/metadata_exif.h"
#include "codecs/tiff_internal.h"
#include "image/orientation.h"

namespace {

constexpr char kOpenReadText[] = "Error encountered while opening TIFF file";
constexpr char kPageMissingText[] = "Error: page not present in TIFF file";
constexpr char kNoRasterText[] = "No space for raster buffer";
constexpr char kCorruptText[] = "Corrupted TIFF file!";

// The caller's stop request ends a long decode between blocks.
void ThrowIfStopped(const CRasterImage& image) {
  if (StopRequested(image.props.stop)) throw CodecError(kStoppedText);
}
constexpr char kNoPaletteText[] = "Unable to allocate TIFF palette";
constexpr char kNoStreamText[] = "invalid file pointer";
constexpr char kOpenWriteText[] = "initialization fail";
constexpr char kSaveText[] = "Error saving TIFF file";

// The largest single block one call lets libtiff or itself allocate (a strip, a tile,
// libtiff's own decode buffers): the 32-bit raster of the largest picture the image
// layer allows. A file that claims more is refused before anything is allocated.
constexpr int64_t kMaxBlockBytes = kMaxImagePixels * 4;

// Resolutions beyond this many dots per inch cannot be turned into pixels per metre
// in 32 bits; no scanner comes near it.
constexpr double kMaxDpi = 50'000'000.0;

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
struct TiffFreeDeleter {
  void operator()(void* block) const { _TIFFfree(block); }
};
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// ---- stream procedures: libtiff reads and writes through the caller's stream ----

CImageStream& StreamOf(thandle_t handle) { return *static_cast<CImageStream*>(handle); }

tmsize_t TiffReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(StreamOf(handle).Read(buffer, 1, static_cast<size_t>(size)));
}

tmsize_t TiffWriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(StreamOf(handle).Write(buffer, 1, static_cast<size_t>(size)));
}

toff_t TiffSeekProc(thandle_t handle, toff_t offset, int origin) {
  CImageStream& stream = StreamOf(handle);
  // libtiff passes relative offsets as two's complement in its unsigned type; an
  // absolute offset past what a stream can address fails like any refused seek.
  if (origin == SEEK_SET && offset > static_cast<toff_t>(std::numeric_limits<long>::max())) return 0;
  const long distance = static_cast<long>(static_cast<int64_t>(offset));
  if (stream.Seek(distance, origin) != 0) return 0;
  if (origin == SEEK_SET) return offset;
  if (origin != SEEK_CUR && origin != SEEK_END) return 0;
  // The whole position: files past 4 GB keep their offsets.
  int64_t position = 0;
  if (stream.GetPos(&position) != 0 || position < 0) return 0;
  return static_cast<toff_t>(position);
}

// The stream is the caller's: LoadFile and SaveFile close their FILE themselves, and
// a memory stream must still hold the written file after the handle is closed.
int TiffCloseProc(thandle_t) { return 0; }

toff_t TiffSizeProc(thandle_t handle) {
  const long size = StreamOf(handle).Size();
  return size < 0 ? 0 : static_cast<toff_t>(size);
}

// No memory mapping: libtiff always reads through TiffReadProc.
int TiffMapProc(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages never reach the standard error stream. Its last error goes into
// the image's error_detail, beside the codec's own fixed text; warnings go nowhere.
// The handlers sit on the one handle (returning 1 stops libtiff from also calling its
// process-wide handler), so a decode on another thread is not affected.
int SilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

int DetailHandler(TIFF*, void* image, const char* module, const char* format, va_list args) {
  char detail[256] = {};
  int used = 0;
  if (module != nullptr && module[0] != '\0') used = std::snprintf(detail, sizeof(detail), "%s: ", module);
  if (used < 0 || used >= static_cast<int>(sizeof(detail))) used = 0;
  std::vsnprintf(detail + used, sizeof(detail) - static_cast<size_t>(used), format, args);
  static_cast<CRasterImage*>(image)->SetErrorDetail(detail);
  return 1;
}

TIFF* TiffOpenStream(CImageStream& stream, const char* mode, CRasterImage& image) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, DetailHandler, &image);
  TIFFOpenOptionsSetWarningHandlerExtR(options, SilentHandler, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxBlockBytes));
  TIFF* tif = TIFFClientOpenExt("TIFF IMAGE", mode, &stream, TiffReadProc, TiffWriteProc, TiffSeekProc,
                                TiffCloseProc, TiffSizeProc, TiffMapProc, TiffUnmapProc, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

// ---- decoding ----

// The tags of the selected page that decide how it is read, with the values an absent
// tag stands for.
struct PageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 1;
  uint16_t bits = 1;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  uint16_t first_extra = EXTRASAMPLE_UNSPECIFIED;
  bool has_extra = false;
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rows_per_strip = 0;  // 0: all rows in one strip
  bool tiled = false;
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;
};

// Counts the pages by following the directory chain from the first page. libtiff
// refuses to read a directory a second time, so a chain that loops back ends there;
// each page is read once, so a long chain costs linear time.
int32_t CountPages(TIFF* tif) {
  if (!TIFFSetDirectory(tif, 0)) return 0;
  int32_t count = 1;
  while (count < std::numeric_limits<int32_t>::max() && TIFFReadDirectory(tif)) ++count;
  return count;
}

// A float tag value truncated towards zero, when it lies within +-limit (and is a
// number at all); false otherwise, and the caller keeps its default.
bool TruncateTagValue(double value, double limit, int32_t* out) {
  if (!std::isfinite(value) || value <= -limit || value >= limit) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

PageInfo ReadPageTags(TIFF* tif, CRasterImage& image) {
  PageInfo page;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &page.rows_per_strip);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
  TIFFGetField(tif, TIFFTAG_ORIENTATION, &page.orientation);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &page.planar);
  TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &page.sample_format);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
  uint16_t extra_count = 0;
  uint16_t* extra_types = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) && extra_count > 0 && extra_types) {
    page.has_extra = true;
    page.first_extra = extra_types[0];
  }
  page.tiled = TIFFIsTiled(tif) != 0;
  if (page.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &page.tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &page.tile_height);
  }

  // Resolution in dots per inch: a file that counts per centimetre is converted.
  uint16_t unit = RESUNIT_INCH;
  TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  const double per_unit = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  float value = 0;
  int32_t whole = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &value) && TruncateTagValue(value * per_unit, kMaxDpi, &whole)) {
    image.SetDpiX(whole);
  }
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &value) && TruncateTagValue(value * per_unit, kMaxDpi, &whole)) {
    image.SetDpiY(whole);
  }
  constexpr double kInt32Limit = 2147483648.0;
  if (TIFFGetField(tif, TIFFTAG_XPOSITION, &value) && TruncateTagValue(value, kInt32Limit, &whole)) {
    image.props.offset_x = whole;
  }
  if (TIFFGetField(tif, TIFFTAG_YPOSITION, &value) && TruncateTagValue(value, kInt32Limit, &whole)) {
    image.props.offset_y = whole;
  }
  return page;
}

bool IsGrey(const PageInfo& page) {
  return page.photometric == PHOTOMETRIC_MINISWHITE || page.photometric == PHOTOMETRIC_MINISBLACK;
}

// libtiff 4.5's RGBA reader refuses uncompressed tiles whose size is not a multiple
// of 1024 bytes unless the file is memory-mapped, which ours never is. Such RGB pages
// are read tile by tile here instead, and turned as that reader would turn them.
bool RgbaReaderMisreads(const PageInfo& page) {
  return page.photometric == PHOTOMETRIC_RGB && page.tiled && page.compression == COMPRESSION_NONE &&
         (page.bits == 8 || page.bits == 16);
}

// Grey and palette pages, and RGB below 8 bits per sample, are read strip by strip
// (or tile by tile) into an indexed or 24-bit picture. Everything else (RGB of 8 or
// 16 bits, CMYK, YCbCr, LogLuv, CIE L*a*b*...) goes through libtiff's RGBA reader,
// which converts what it knows and refuses the rest.
bool UsesRgbaReader(const PageInfo& page) {
  if (IsGrey(page) || page.photometric == PHOTOMETRIC_PALETTE) return false;
  if (page.photometric == PHOTOMETRIC_RGB) return page.bits >= 8 && !RgbaReaderMisreads(page);
  return true;
}

// How the strip path turns a page's samples into the image object's layout.
struct StripPlan {
  int dib_bits = 8;
  int colour_samples = 1;  // 1 (grey or palette index) or 3 (red, green, blue)
  bool scale = true;       // grey and colour samples scale to 0..255; indices stay raw
  int alpha_sample = -1;   // sample index of the alpha, or -1
  bool premultiplied = false;
};

StripPlan PlanStripPath(const PageInfo& page) {
  StripPlan plan;
  const bool integer = page.sample_format == SAMPLEFORMAT_UINT || page.sample_format == SAMPLEFORMAT_INT ||
                       page.sample_format == SAMPLEFORMAT_VOID;
  if (!integer || page.samples < 1) throw CodecError(kCorruptText);
  if (IsGrey(page)) {
    // Widths libtiff hands over as whole native words (8, 16, 32) or as a packed bit
    // stream (1 to 16); the image takes 1 and 4 bits as they are and every other
    // width as 8-bit grey.
    if (!((page.bits >= 1 && page.bits <= 16) || page.bits == 32)) throw CodecError(kCorruptText);
    plan.dib_bits = page.bits == 1 ? 1 : page.bits == 4 ? 4 : 8;
  } else if (page.photometric == PHOTOMETRIC_PALETTE) {
    // Indices of 9 bits and more have no place in a 256-entry palette.
    if (page.bits < 1 || page.bits > 8) throw CodecError(kCorruptText);
    plan.dib_bits = page.bits == 1 ? 1 : page.bits <= 4 ? 4 : 8;
    plan.scale = false;
  } else {
    // RGB of 1 to 7 bits per sample, widened into 24-bit colour (and the tiles of
    // 8 or 16 bits the RGBA reader cannot take).
    if (page.bits < 1 || page.samples < 3) throw CodecError(kCorruptText);
    plan.dib_bits = 24;
    plan.colour_samples = 3;
  }
  if (page.samples > plan.colour_samples) {
    const uint16_t kind = page.has_extra ? page.first_extra : EXTRASAMPLE_UNSPECIFIED;
    const bool is_alpha = kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA;
    // A fourth sample of an RGB page is taken as alpha even when the file does not
    // say what it is.
    if (is_alpha || (plan.colour_samples == 3 && page.samples == 4)) {
      plan.alpha_sample = plan.colour_samples;
      plan.premultiplied = kind == EXTRASAMPLE_ASSOCALPHA;
    }
  }
  return plan;
}

// Fills the image's palette for the strip path, as the page's photometric
// interpretation says.
void LoadStripPalette(CRasterImage& image, TIFF* tif, const PageInfo& page) {
  const int entries = static_cast<int>(image.header.biClrUsed);
  if (entries == 0) return;
  std::unique_ptr<RGBQUAD[]> table(new (std::nothrow) RGBQUAD[256]());
  if (!table) throw CodecError(kNoPaletteText);
  const auto grey = [&](int i, uint8_t v) { table[i].rgbRed = table[i].rgbGreen = table[i].rgbBlue = v; };

  if (IsGrey(page)) {
    const bool white_is_zero = page.photometric == PHOTOMETRIC_MINISWHITE;
    if (entries == 2) {
      grey(white_is_zero ? 0 : 1, 255);
    } else {
      const int step = 255 / (entries - 1);
      for (int i = 0; i < entries; ++i) {
        const int v = i * step;
        grey(i, static_cast<uint8_t>(white_is_zero ? 255 - v : v));
      }
    }
  } else if (page.photometric == PHOTOMETRIC_PALETTE) {
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue) {
      // libtiff holds 2^bits entries per channel; bits is at most 8 here.
      const int used = std::min(1 << page.bits, 256);
      // Maps are 16-bit by the standard, but some writers store 8-bit values: a map
      // with no value above 255 is taken as 8-bit.
      bool wide = false;
      for (int i = 0; i < used; ++i) wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
      const auto channel = [wide](uint16_t v) {
        return static_cast<uint8_t>(wide ? static_cast<uint32_t>(v) * 255 / 65535 : v & 0xFF);
      };
      for (int i = 0; i < used; ++i) {
        table[i].rgbRed = channel(red[i]);
        table[i].rgbGreen = channel(green[i]);
        table[i].rgbBlue = channel(blue[i]);
      }
    }
  }
  image.LoadPaletteQuads(table.get(), entries);
}

// Reads samples first, first + stride, first + 2 * stride, ... (count of them) of one
// file row into one byte each: scaled to 0..255 (grey, colour, alpha) or raw (palette
// indices, at most 8 bits). 8-, 16- and 32-bit samples are native words (libtiff has
// already put them in the machine's byte order; the high-order byte is kept); other
// widths are a bit stream, most significant bit first.
void ExtractSamples(const uint8_t* row, int bits, uint64_t first, uint64_t stride, size_t count, bool scale,
                    uint8_t* out) {
  if (bits == 8) {
    for (size_t i = 0; i < count; ++i) out[i] = row[first + i * stride];
    return;
  }
  if (bits == 16) {
    for (size_t i = 0; i < count; ++i) {
      uint16_t v;
      std::memcpy(&v, row + 2 * (first + i * stride), sizeof v);
      out[i] = static_cast<uint8_t>(v >> 8);
    }
    return;
  }
  if (bits == 32) {
    for (size_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, row + 4 * (first + i * stride), sizeof v);
      out[i] = static_cast<uint8_t>(v >> 24);
    }
    return;
  }
  const uint32_t mask = (1u << bits) - 1;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t bit = (first + i * stride) * static_cast<uint64_t>(bits);
    const uint8_t* p = row + (bit >> 3);
    const unsigned shift = static_cast<unsigned>(bit & 7);
    // A sample of up to 16 bits spans at most three bytes; only those it touches are
    // read, so the last sample of the buffer never reads past it.
    const unsigned span = (shift + static_cast<unsigned>(bits) + 7) >> 3;
    uint32_t word = 0;
    for (unsigned b = 0; b < span; ++b) word = (word << 8) | p[b];
    const uint32_t v = (word >> (span * 8 - shift - static_cast<unsigned>(bits))) & mask;
    if (!scale) {
      out[i] = static_cast<uint8_t>(v);
    } else if (bits < 8) {
      out[i] = static_cast<uint8_t>(v * 255 / mask);
    } else {
      out[i] = static_cast<uint8_t>(v >> (bits - 8));
    }
  }
}

// Stores count palette indices into a DIB row of 1, 4 or 8 bits from column x0 on,
// keeping the row's other pixels.
void StoreIndices(uint8_t* row, int dib_bits, size_t x0, const uint8_t* values, size_t count) {
  if (dib_bits == 8) {
    std::memcpy(row + x0, values, count);
  } else if (dib_bits == 4) {
    for (size_t i = 0; i < count; ++i) {
      const size_t x = x0 + i;
      uint8_t& b = row[x >> 1];
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (values[i] & 0x0F))
                  : static_cast<uint8_t>((b & 0x0F) | (values[i] << 4));
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      const size_t x = x0 + i;
      const unsigned shift = 7 - static_cast<unsigned>(x & 7);
      uint8_t& b = row[x >> 3];
      b = static_cast<uint8_t>((b & ~(1u << shift)) | ((values[i] & 1u) << shift));
    }
  }
}

// Where one sample of the file goes in the image.
enum class Destination { kIndex, kRed, kGreen, kBlue, kAlpha };

struct Channel {
  uint16_t sample;  // sample index within the pixel
  Destination destination;
};

// Undoes premultiplied alpha in place: colour = colour * 255 / alpha, rounded, for
// partly transparent pixels. `channels` bytes per pixel (3 for 24-bit, 1 for grey).
void UnpremultiplyRows(CRasterImage& image, int channels) {
  const int32_t width = image.GetWidth();
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    uint8_t* row = image.RowPtr(y);
    const uint8_t* alpha_row = image.alpha + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t a = alpha_row[x];
      for (int c = 0; c < channels; ++c) {
        uint8_t& v = row[static_cast<size_t>(x) * channels + c];
        v = tiff_internal::StraightColourOf(v, a, false);
      }
    }
  }
}

// Reads a grey, palette or low-bit RGB page strip by strip (or tile by tile) into the
// allocated image, widening the samples to the image's layout.
void ReadStripPath(CRasterImage& image, TIFF* tif, const PageInfo& page, const StripPlan& plan) {
  const int64_t width = page.width;
  const int64_t height = page.height;
  const bool separate = page.planar == PLANARCONFIG_SEPARATE && page.samples > 1;
  const int64_t plane_samples = separate ? 1 : page.samples;

  int64_t block_width = width;
  int64_t block_height = page.rows_per_strip == 0 ? height : std::min<int64_t>(page.rows_per_strip, height);
  if (page.tiled) {
    block_width = page.tile_width;
    block_height = page.tile_height;
  }
  if (block_width <= 0 || block_height <= 0) throw CodecError(kCorruptText);
  const int64_t line = (block_width * plane_samples * page.bits + 7) / 8;
  if (line > kMaxBlockBytes || line * block_height > kMaxBlockBytes) throw CodecError(kNoRasterText);
  const int64_t block_bytes = line * block_height;
  const int64_t block_columns = std::min(block_width, width);

  std::unique_ptr<uint8_t, FreeDeleter> block(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(block_bytes))));
  std::unique_ptr<uint8_t, FreeDeleter> values(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(block_columns))));
  if (!block || !values) throw CodecError(kNoRasterText);

  std::vector<Channel> channels;
  if (plan.colour_samples == 1) {
    channels.push_back({0, Destination::kIndex});
  } else {
    channels.push_back({0, Destination::kRed});
    channels.push_back({1, Destination::kGreen});
    channels.push_back({2, Destination::kBlue});
  }
  if (plan.alpha_sample >= 0) channels.push_back({static_cast<uint16_t>(plan.alpha_sample), Destination::kAlpha});

  // Contiguous samples come in one pass over the blocks; separate planes need one
  // pass per sample, each over that sample's own blocks.
  std::vector<std::vector<Channel>> passes;
  if (separate) {
    for (const Channel& c : channels) passes.push_back({c});
  } else {
    passes.push_back(channels);
  }

  const size_t image_width = static_cast<size_t>(width);
  const bool copy_bits = plan.dib_bits < 8 && page.bits == plan.dib_bits && plane_samples == 1;
  for (const std::vector<Channel>& pass : passes) {
    const uint16_t plane = separate ? pass.front().sample : 0;
    for (int64_t y0 = 0; y0 < height; y0 += block_height) {
      for (int64_t x0 = 0; x0 < width; x0 += block_width) {
        ThrowIfStopped(image);
        const int64_t rows = std::min(block_height, height - y0);
        const int64_t columns = std::min(block_width, width - x0);
        tmsize_t wanted;
        tmsize_t got;
        if (page.tiled) {
          wanted = static_cast<tmsize_t>(block_bytes);
          const uint32_t tile = TIFFComputeTile(tif, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0, plane);
          got = TIFFReadEncodedTile(tif, tile, block.get(), wanted);
        } else {
          wanted = static_cast<tmsize_t>(line * rows);
          const uint32_t strip = TIFFComputeStrip(tif, static_cast<uint32_t>(y0), plane);
          got = TIFFReadEncodedStrip(tif, strip, block.get(), wanted);
        }
        if (got < 0) throw CodecError(kCorruptText);
        // A short block leaves its missing rows black rather than stale, and the
        // picture says it is damaged.
        if (got < wanted) {
          std::memset(block.get() + got, 0, static_cast<size_t>(wanted - got));
          image.props.truncated = true;
        }

        for (int64_t k = 0; k < rows; ++k) {
          const uint8_t* source = block.get() + k * line;
          const int32_t dib_y = static_cast<int32_t>(height - 1 - (y0 + k));
          uint8_t* row = image.RowPtr(dib_y);
          const size_t x = static_cast<size_t>(x0);
          const size_t count = static_cast<size_t>(columns);
          for (const Channel& channel : pass) {
            const uint64_t first = separate ? 0 : channel.sample;
            if (channel.destination == Destination::kIndex && copy_bits && (x * plan.dib_bits) % 8 == 0) {
              // The file's packing is the image's: whole bytes move as they are.
              std::memcpy(row + x * plan.dib_bits / 8, source, (count * plan.dib_bits + 7) / 8);
              continue;
            }
            const bool scale = channel.destination == Destination::kAlpha || plan.scale;
            ExtractSamples(source, page.bits, first, static_cast<uint64_t>(plane_samples), count, scale,
                           values.get());
            switch (channel.destination) {
              case Destination::kIndex:
                StoreIndices(row, plan.dib_bits, x, values.get(), count);
                break;
              case Destination::kAlpha:
                std::memcpy(image.alpha + static_cast<size_t>(dib_y) * image_width + x, values.get(), count);
                break;
              default: {
                // DIB pixels are blue, green, red.
                const size_t offset = channel.destination == Destination::kBlue ? 0
                                      : channel.destination == Destination::kGreen ? 1
                                                                                   : 2;
                uint8_t* out = row + 3 * x + offset;
                for (size_t i = 0; i < count; ++i) out[3 * i] = values.get()[i];
                break;
              }
            }
          }
        }
      }
    }
  }

  if (plan.alpha_sample >= 0 && plan.premultiplied) {
    if (plan.dib_bits == 24) {
      UnpremultiplyRows(image, 3);
    } else if (plan.dib_bits == 8 && page.photometric == PHOTOMETRIC_MINISBLACK) {
      UnpremultiplyRows(image, 1);
    }
  }
}

// Reads the page with libtiff's RGBA reader into the allocated 24-bit image. The
// reader delivers the raster bottom row first, as the DIB stores it, with the file's
// orientation already applied.
void ReadRgbaPath(CRasterImage& image, TIFF* tif, const PageInfo& page) {
  char message[1024] = {};
  TIFFRGBAImage reader;
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&reader, tif, 1, message)) {
    throw CodecError(kCorruptText);
  }
  struct ReaderEnd {
    TIFFRGBAImage* reader;
    ~ReaderEnd() { TIFFRGBAImageEnd(reader); }
  } end{&reader};

  const bool with_alpha = reader.alpha != 0 || page.samples == 4;
  if (with_alpha) {
    image.CreateAlphaPlane();
    if (!image.alpha) throw CodecError(kNoRasterText);
  }
  const size_t width = page.width;
  const size_t height = page.height;
  std::unique_ptr<uint32_t, TiffFreeDeleter> raster(
      static_cast<uint32_t*>(_TIFFmalloc(static_cast<tmsize_t>(width * height * sizeof(uint32_t)))));
  if (!raster) throw CodecError(kNoRasterText);
  reader.req_orientation = ORIENTATION_BOTLEFT;
  ThrowIfStopped(image);
  if (!TIFFRGBAImageGet(&reader, raster.get(), page.width, page.height)) throw CodecError(kCorruptText);

  for (size_t y = 0; y < height; ++y) {
    const uint32_t* source = raster.get() + y * width;
    uint8_t* row = image.RowPtr(static_cast<int32_t>(y));
    for (size_t x = 0; x < width; ++x) {
      const uint32_t p = source[x];
      row[3 * x] = static_cast<uint8_t>(TIFFGetB(p));
      row[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
      row[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(p));
    }
    if (with_alpha) {
      uint8_t* alpha_row = image.alpha + y * width;
      for (size_t x = 0; x < width; ++x) alpha_row[x] = static_cast<uint8_t>(TIFFGetA(source[x]));
    }
  }
  // The reader hands out premultiplied colour whatever alpha the file has; the image
  // keeps straight colour beside its alpha plane.
  if (reader.alpha != 0) UnpremultiplyRows(image, 3);
}

// Brings a strip-path picture upright as the file's Orientation tag describes it.
void CorrectOrientation(CRasterImage& image, uint16_t orientation) {
  if (!TurnUpright(image, orientation)) throw CodecError(kNoRasterText);
}

// The page's photo tags with its EXIF and GPS directories as one EXIF block, read
// straight from the file's bytes (every offset checked against the stream), so values
// stay exactly as stored (libtiff would hand rationals over as floats). The stream's
// position is restored for libtiff; its current directory is not touched.
void KeepTiffExif(TIFF* tif, CImageStream& stream, PhotoMetadata& metadata, uint16_t orientation) {
  int64_t position = 0;
  if (stream.GetPos(&position) != 0) return;
  const long stream_size = stream.Size();
  const ExifByteSource source = [&stream, stream_size](uint64_t offset, size_t size, uint8_t* out) {
    if (stream_size < 0 || offset > static_cast<uint64_t>(stream_size) ||
        size > static_cast<uint64_t>(stream_size) - offset) {
      return false;
    }
    return stream.Seek(static_cast<long>(offset), SEEK_SET) == 0 && stream.Read(out, 1, size) == size;
  };
  ExifDirectories directories;
  const bool read = ReadExifDirectories(source, TIFFIsBigEndian(tif) != 0, TIFFIsBigTIFF(tif) != 0,
                                        TIFFCurrentDirOffset(tif), &directories, &metadata.notes);
  stream.Seek(static_cast<long>(position), SEEK_SET);
  if (!read || directories.Empty()) return;
  // The block describes the decoded pixels: upright, or as the RGBA reader left them.
  ExifEntry entry{0x0112, 3, 1, std::vector<uint8_t>(2)};
  byte_order::Put(entry.value.data(), 2, orientation, directories.big_endian);
  directories.ifd0.push_back(std::move(entry));
  metadata.exif = SerializeExifDirectories(directories);
}

// The turn a page's decoded pixels still need to stand upright. The strip path turns
// grey and palette pages fully. The RGBA reader (and the strip path where it stands in
// for it) takes a transposed orientation 5..8 for its unturned twin 1..4, so such a
// page comes out flipped but not turned: what is left is a transpose (orientations 5
// and 7) or a transverse (6 and 8), the EXIF orientations 5 and 7.
uint16_t TurnStillNeeded(const PageInfo& page) {
  if (!UsesRgbaReader(page) && !RgbaReaderMisreads(page)) return ORIENTATION_TOPLEFT;
  switch (page.orientation) {
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTBOT:
      return ORIENTATION_LEFTTOP;
    case ORIENTATION_RIGHTTOP:
    case ORIENTATION_LEFTBOT:
      return ORIENTATION_RIGHTBOT;
    default:
      return ORIENTATION_TOPLEFT;
  }
}

// The profile, XMP packet, Photoshop resources (IPTC) and EXIF of the page, kept in a
// new record on the image, whose orientation is the turn the decoded pixels still need
// (1 but where the RGBA reader left a transposed page unturned).
void KeepTiffMetadata(TIFF* tif, CImageStream& stream, CRasterImage& image, uint16_t orientation) {
  auto metadata = std::make_shared<PhotoMetadata>();
  metadata->orientation = orientation;
  KeepTiffExif(tif, stream, *metadata, orientation);
  uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    metadata->icc.assign(bytes, bytes + count);
  }
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data && count > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    metadata->xmp.assign(bytes, bytes + count);
  }
  if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &count, &data) && data && count > 0) {
    // Stored without the APP13 signature JPEG files give it.
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> block(kPhotoshopSignature, kPhotoshopSignature + kPhotoshopSignatureSize);
    block.insert(block.end(), bytes, bytes + count);
    metadata->photoshop.push_back(std::move(block));
  }
  image.props.metadata = std::move(metadata);
}

// Sets one EXIF entry through libtiff, converted to the form libtiff keeps the tag in.
// False when libtiff does not know the tag or the entry does not fit its form.
bool SetExifEntry(TIFF* tif, const ExifEntry& entry, bool big_endian) {
  const TIFFField* field = TIFFFindField(tif, entry.tag, TIFF_ANY);
  if (field == nullptr || TIFFFieldIsAnonymous(field)) return false;
  const TIFFDataType type = TIFFFieldDataType(field);
  const bool pass_count = TIFFFieldPassCount(field) != 0;
  const int fixed = TIFFFieldWriteCount(field);  // values a tag without a count holds
  const uint32_t tag = entry.tag;
  if (type == TIFF_ASCII) {
    if (entry.type != TIFF_ASCII) return false;
    const auto end = std::find(entry.value.begin(), entry.value.end(), uint8_t{0});
    const std::string text(entry.value.begin(), end);
    if (pass_count) return TIFFSetField(tif, tag, static_cast<uint32_t>(text.size() + 1), text.c_str()) != 0;
    return TIFFSetField(tif, tag, text.c_str()) != 0;
  }
  // Integers may change width (a SHORT for a LONG), but a number is not taken for a
  // fraction or the other way round.
  const auto fractional = [](int t) { return t == TIFF_RATIONAL || t == TIFF_SRATIONAL || t == TIFF_FLOAT || t == TIFF_DOUBLE; };
  if (fractional(type) != fractional(entry.type)) return false;
  const uint32_t count = entry.count;
  if (pass_count) {
    if (TIFFFieldSetGetCountSize(field) == 2 && count > 0xFFFF) return false;
  } else if (count != static_cast<uint32_t>(std::max(fixed, 1))) {
    return false;
  }
  const bool scalar = !pass_count && count == 1;
  // Bytes go over as stored; everything else as numbers.
  const bool bytes = type == TIFF_BYTE || type == TIFF_SBYTE || type == TIFF_UNDEFINED;
  std::vector<double> numbers;
  if (bytes && (entry.type == TIFF_BYTE || entry.type == TIFF_SBYTE || entry.type == TIFF_UNDEFINED ||
                entry.type == TIFF_ASCII)) {
    numbers.assign(entry.value.begin(), entry.value.end());
  } else if (!ExifEntryNumbers(entry, big_endian, &numbers) ||
             !std::all_of(numbers.begin(), numbers.end(), [](double v) { return std::isfinite(v); })) {
    // A rational with a zero denominator says "no value"; written as 0 it would name
    // a place (0 degrees) or a time that the camera never measured.
    return false;
  }
  const auto set = [&](const void* values) {
    if (TIFFFieldSetGetCountSize(field) == 4) return TIFFSetField(tif, tag, count, values) != 0;
    if (pass_count) return TIFFSetField(tif, tag, static_cast<int>(count), values) != 0;
    return TIFFSetField(tif, tag, values) != 0;
  };
  // Values out of the tag's range wrap as integers do; nothing converts out of range.
  const auto convert = [](double v, auto zero) -> decltype(zero) {
    using T = decltype(zero);
    if (!std::isfinite(v)) return T{};
    if constexpr (std::is_floating_point_v<T>) {
      const double limit = std::numeric_limits<T>::max();
      return static_cast<T>(std::clamp(v, -limit, limit));
    } else {
      return static_cast<T>(static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18)));
    }
  };
  const auto array = [&](auto zero) {
    std::vector<decltype(zero)> values(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) values[i] = convert(numbers[i], zero);
    return set(values.data());
  };
  switch (type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      return scalar ? TIFFSetField(tif, tag, static_cast<int>(convert(numbers[0], uint8_t{}))) != 0 : array(uint8_t{});
    case TIFF_SBYTE:
      return scalar ? TIFFSetField(tif, tag, static_cast<int>(convert(numbers[0], int8_t{}))) != 0 : array(int8_t{});
    case TIFF_SHORT:
      return scalar ? TIFFSetField(tif, tag, static_cast<int>(convert(numbers[0], uint16_t{}))) != 0
                    : array(uint16_t{});
    case TIFF_SSHORT:
      return scalar ? TIFFSetField(tif, tag, static_cast<int>(convert(numbers[0], int16_t{}))) != 0
                    : array(int16_t{});
    case TIFF_LONG:
      return scalar ? TIFFSetField(tif, tag, convert(numbers[0], uint32_t{})) != 0 : array(uint32_t{});
    case TIFF_SLONG:
      return scalar ? TIFFSetField(tif, tag, convert(numbers[0], int32_t{})) != 0 : array(int32_t{});
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE:
      // libtiff keeps some rationals as float and some as double.
      if (scalar) return TIFFSetField(tif, tag, convert(numbers[0], double{})) != 0;
      return TIFFFieldSetGetSize(field) == 8 ? array(double{}) : array(float{});
    default:
      return false;
  }
}

// Where the EXIF and GPS directories of a copy went, and the photo tags for its page.
struct WrittenExif {
  uint64_t exif_offset = 0;
  uint64_t gps_offset = 0;
  std::vector<ExifEntry> ifd0;
  bool big_endian = false;
};

// Writes one custom directory of `entries`; its offset, or 0 when none was written.
// Its values are released here: libtiff 4.5 begins the next custom directory over
// them without freeing them.
uint64_t WriteExifDirectory(TIFF* tif, int (*create)(TIFF*), const std::vector<ExifEntry>& entries, bool big_endian,
                            const char* what, std::vector<std::string>& notes) {
  if (entries.empty() || create(tif) != 0) return 0;
  int set = 0;
  for (const ExifEntry& entry : entries) set += SetExifEntry(tif, entry, big_endian) ? 1 : 0;
  uint64_t offset = 0;
  if (set > 0 && !TIFFWriteCustomDirectory(tif, &offset)) {
    notes.push_back(std::string(what) + " left out: it could not be written");
    offset = 0;
  }
  TIFFFreeDirectory(tif);
  return offset;
}

// The record's EXIF block made to describe the copy (its pixel sizes, no preview),
// taken apart and its EXIF and GPS directories written ahead of the page, whose
// directory must still be empty: libtiff keeps one directory in the making at a time,
// and the page's is begun afresh after them. The page then links to them.
WrittenExif WriteExifDirectories(TIFF* tif, PhotoMetadata& metadata, uint32_t width, uint32_t height) {
  WrittenExif written;
  const std::vector<uint8_t> block =
      ExifBlockForCopy(metadata, static_cast<int32_t>(width), static_cast<int32_t>(height));
  ExifDirectories directories;
  if (block.empty() || !ParseExifBlock(block, &directories, &metadata.notes)) return written;
  // What the EXIF standard keeps for compressed files alone (the pixel sizes, the
  // components, bits per pixel): in a TIFF page its own tags say it.
  std::erase_if(directories.exif, [](const ExifEntry& e) {
    return e.tag == 0x9101 || e.tag == 0x9102 || e.tag == 0xA002 || e.tag == 0xA003;
  });
  written.big_endian = directories.big_endian;
  written.ifd0 = std::move(directories.ifd0);
  const bool big = directories.big_endian;
  written.exif_offset =
      WriteExifDirectory(tif, TIFFCreateEXIFDirectory, directories.exif, big, "EXIF directory", metadata.notes);
  written.gps_offset =
      WriteExifDirectory(tif, TIFFCreateGPSDirectory, directories.gps, big, "GPS directory", metadata.notes);
  if (!directories.exif.empty() || !directories.gps.empty()) TIFFCreateDirectory(tif);
  return written;
}

// Writes what a TIFF directory holds of the record: profile, XMP, Photoshop resources,
// and the photo tags and links of the EXIF written ahead.
void SetTiffMetadata(TIFF* tif, const PhotoMetadata& metadata, const WrittenExif& exif) {
  for (const ExifEntry& entry : exif.ifd0) SetExifEntry(tif, entry, exif.big_endian);
  if (exif.exif_offset != 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, exif.exif_offset);
  if (exif.gps_offset != 0) TIFFSetField(tif, TIFFTAG_GPSIFD, exif.gps_offset);
  if (!metadata.icc.empty()) {
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(metadata.icc.size()), metadata.icc.data());
  }
  if (!metadata.xmp.empty()) {
    TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata.xmp.size()), metadata.xmp.data());
  }
  if (!metadata.photoshop.empty() && metadata.photoshop.front().size() > kPhotoshopSignatureSize) {
    const std::vector<uint8_t>& block = metadata.photoshop.front();
    TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<uint32_t>(block.size() - kPhotoshopSignatureSize),
                 block.data() + kPhotoshopSignatureSize);
  }
}

// Opens the page image.props.frame_index of the file in `stream`: the page count, the
// page's tags, resolution and metadata, and the size checks (the pixel limit kept
// unless the picture is read row by row: rows_only). Throws CodecError.
TiffHandle OpenPage(CRasterImage& image, CImageStream& stream, PageInfo* page_out, bool rows_only) {
  TiffHandle tif(TiffOpenStream(stream, "rb", image));
  if (!tif) throw CodecError(kOpenReadText);

  image.props.frame_count = CountPages(tif.get());
  const int32_t page_index = image.props.frame_index;
  if (page_index < 0 || page_index >= image.props.frame_count ||
      !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page_index))) {
    throw CodecError(kPageMissingText);
  }

  const PageInfo page = ReadPageTags(tif.get(), image);
  if (page.width == 0 || page.height == 0) throw CodecError(kCorruptText);
  if (image.props.keep_metadata) KeepTiffMetadata(tif.get(), stream, image, TurnStillNeeded(page));
  // Checked before the image, the raster or a strip buffer is allocated.
  if (!rows_only || !ImageSizeAllowed(page.width, 1)) {
    if (ImageTooLarge(page.width, page.height)) throw CodecError(ImageTooLargeText(page.width, page.height).c_str());
    if (!ImageSizeAllowed(page.width, page.height)) throw CodecError(kNoRasterText);
  }

  image.props.transparent_index = -1;
  *page_out = page;
  return tif;
}

// True for the pages whose rows a row source reads exactly as the RGBA reader gives
// them: 8-bit RGB without extra samples, interleaved, stored top row first, in strips
// or compressed tiles, in a colour space the reader takes as it is.
bool RgbRowsOfPage(TIFF* tif, const PageInfo& page) {
  const bool named_alpha = page.samples == 4 && page.has_extra &&
                           (page.first_extra == EXTRASAMPLE_ASSOCALPHA || page.first_extra == EXTRASAMPLE_UNASSALPHA);
  const bool plain = page.samples == 3 && !page.has_extra;
  if (!UsesRgbaReader(page) || page.photometric != PHOTOMETRIC_RGB || page.bits != 8 || !(plain || named_alpha) ||
      page.planar != PLANARCONFIG_CONTIG || page.orientation != ORIENTATION_TOPLEFT ||
      page.sample_format != SAMPLEFORMAT_UINT || page.compression == COMPRESSION_OJPEG ||
      page.compression == COMPRESSION_JPEG) {
    return false;
  }
  char message[1024] = {};
  return TIFFRGBAImageOK(tif, message) != 0;
}

void DecodeTiff(CRasterImage& image, CImageStream& stream) {
  PageInfo page;
  TiffHandle tif = OpenPage(image, stream, &page, false);
  const int32_t width = static_cast<int32_t>(page.width);
  const int32_t height = static_cast<int32_t>(page.height);
  if (UsesRgbaReader(page)) {
    if (!image.Allocate(width, height, 24, FORMAT_TIF)) throw CodecError(kNoRasterText);
    ReadRgbaPath(image, tif.get(), page);
    return;
  }

  const StripPlan plan = PlanStripPath(page);
  if (!image.Allocate(width, height, plan.dib_bits, FORMAT_TIF)) throw CodecError(kNoRasterText);
  if (plan.alpha_sample >= 0) {
    image.CreateAlphaPlane();
    if (!image.alpha) throw CodecError(kNoRasterText);
  }
  LoadStripPalette(image, tif.get(), page);
  ReadStripPath(image, tif.get(), page, plan);
  uint16_t orientation = page.orientation;
  // The RGBA reader takes the transposed orientations for their unturned twins.
  if (RgbaReaderMisreads(page) && orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT) {
    orientation = static_cast<uint16_t>(orientation - 4);
  }
  CorrectOrientation(image, orientation);
}

// ---- encoding ----

int Luminance(RGBQUAD q) { return (59 * q.rgbGreen + 30 * q.rgbRed + 11 * q.rgbBlue) / 100; }

// True when the palette is the grey ramp a black-is-zero file of this depth means:
// entry i = i * 255 / (entries - 1) (0, 17, 34, ... for 16 entries; i for 256).
bool IsGreyRamp(const CRasterImage& image) {
  const int entries = static_cast<int>(image.header.biClrUsed);
  if (entries < 2) return false;
  const int step = 255 / (entries - 1);
  for (int i = 0; i < entries; ++i) {
    const RGBQUAD q = image.PaletteQuad(i);
    const int v = i * step;
    if (q.rgbRed != v || q.rgbGreen != v || q.rgbBlue != v) return false;
  }
  return true;
}

}  // namespace

namespace tiff_internal {

uint8_t StraightColourOf(uint8_t value, uint8_t alpha, bool premultiply) {
  const unsigned a = alpha;
  unsigned v = value;
  if (premultiply) v = (v * a + 127) / 255;
  if (a == 0 || a == 255) return static_cast<uint8_t>(v);
  return static_cast<uint8_t>(std::min(255u, (v * 255u + a / 2) / a));
}

TIFF* OpenTiffRgbPage(CRasterImage& image, CImageStream& stream, TiffRgbLayout* layout, bool beyond_pixel_limit) {
  PageInfo page;
  TiffHandle tif = OpenPage(image, stream, &page, beyond_pixel_limit);
  layout->streamable = RgbRowsOfPage(tif.get(), page);
  layout->alpha = page.samples != 4                              ? TiffRgbLayout::Alpha::kNone
                  : page.first_extra == EXTRASAMPLE_UNASSALPHA ? TiffRgbLayout::Alpha::kUnassociated
                                                                 : TiffRgbLayout::Alpha::kAssociated;
  layout->width = page.width;
  layout->height = page.height;
  layout->tiled = page.tiled;
  layout->block_width = page.tiled ? page.tile_width : page.width;
  layout->block_height = page.tiled ? page.tile_height
                         : page.rows_per_strip == 0 ? page.height
                                                    : std::min(page.rows_per_strip, page.height);
  return tif.release();
}

void CloseTiff(TIFF* tif) {
  if (tif) TIFFClose(tif);
}

}  // namespace tiff_internal

using namespace tiff_internal;

bool CTiffCodec::Decode(CImageStream& stream) {
  try {
    DecodeTiff(*this, stream);
    // libtiff's complaints about a page it read after all (a stray tag) are no detail.
    if (!props.truncated) SetErrorDetail("");
    return true;
  } catch (const CodecError& e) {
    SetErrorText(e.what());
  } catch (const std::bad_alloc&) {
    SetErrorText(kNoRasterText);
  }
  return false;
}

bool CTiffCodec::Encode(CImageStream& stream) {
  TIFF* tif = OpenTiffWriter(stream, *this);
  if (!tif) return false;
  return CloseTiffWriter(tif, *this, EncodePage(tif));
}

namespace tiff_internal {

bool SetTiffPage(TIFF* tif, CRasterImage& image, uint32_t height) {
  if (!tif || !image.dib || !image.props.pixels) return false;
  const int bits = image.header.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  const uint32_t width = static_cast<uint32_t>(image.header.biWidth);
  const bool with_alpha = bits == 24 && image.alpha != nullptr;
  const uint16_t samples = bits == 24 ? (with_alpha ? 4 : 3) : 1;
  const int pixel_bits = with_alpha ? 32 : bits;

  uint16_t photometric;
  if (bits == 1) {
    photometric = Luminance(image.PaletteQuad(0)) < Luminance(image.PaletteQuad(1)) ? PHOTOMETRIC_MINISBLACK
                                                                         : PHOTOMETRIC_MINISWHITE;
  } else if (bits == 24) {
    photometric = PHOTOMETRIC_RGB;
  } else {
    photometric = IsGreyRamp(image) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
  }

  // Before any tag of the page: the EXIF directories go out first.
  WrittenExif exif;
  if (image.props.metadata) {
    exif = WriteExifDirectories(tif, *image.props.metadata, width, height);
    // A tag libtiff refused on the way is no reason of a failure later on.
    image.SetErrorDetail("");
  }

  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(pixel_bits / samples));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(image.props.dpi_x));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(image.props.dpi_y));
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0u);
  if (image.props.metadata) SetTiffMetadata(tif, *image.props.metadata, exif);

  if (photometric == PHOTOMETRIC_PALETTE) {
    std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
    for (int i = 0; i < static_cast<int>(image.header.biClrUsed); ++i) {
      const RGBQUAD q = image.PaletteQuad(i);
      red[i] = static_cast<uint16_t>(q.rgbRed * 257);
      green[i] = static_cast<uint16_t>(q.rgbGreen * 257);
      blue[i] = static_cast<uint16_t>(q.rgbBlue * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  }

  const uint16_t compression = pixel_bits == 1   ? COMPRESSION_CCITTFAX3
                               : pixel_bits == 4 ? COMPRESSION_NONE
                               : pixel_bits == 8 ? COMPRESSION_PACKBITS
                                                 : COMPRESSION_JPEG;
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (pixel_bits >= 24) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, static_cast<int>(image.props.jpeg_quality));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
  }
  if (with_alpha) {
    // Without this tag readers take the fourth sample for an unnamed extra and show
    // the picture opaque.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(1), extra);
  }
  return true;
}

bool WriteTiffRow(TIFF* tif, const CRasterImage& image, const uint8_t* row, const uint8_t* alpha_row, uint32_t i,
                  std::vector<uint8_t>& buffer) {
  const int bits = image.header.biBitCount;
  const size_t width = static_cast<size_t>(image.header.biWidth);
  const bool with_alpha = bits == 24 && image.alpha != nullptr;
  // Rows go out through a buffer of our own: libtiff may change the buffer it is
  // given, and the rows belong to the caller.
  const size_t row_bytes = static_cast<size_t>(image.props.row_bytes);
  buffer.resize(with_alpha ? width * 4 : row_bytes);
  if (bits == 24 && with_alpha) {
    for (size_t x = 0; x < width; ++x) {
      buffer[4 * x] = row[3 * x + 2];
      buffer[4 * x + 1] = row[3 * x + 1];
      buffer[4 * x + 2] = row[3 * x];
      buffer[4 * x + 3] = alpha_row[x];
    }
  } else if (bits == 24) {
    for (size_t x = 0; x < width; ++x) {
      buffer[3 * x] = row[3 * x + 2];
      buffer[3 * x + 1] = row[3 * x + 1];
      buffer[3 * x + 2] = row[3 * x];
    }
  } else {
    std::memcpy(buffer.data(), row, row_bytes);
  }
  return TIFFWriteScanline(tif, buffer.data(), i, 0) >= 0;
}

TIFF* OpenTiffWriter(CImageStream& stream, CRasterImage& image) {
  // An empty memory stream is a valid sink (its first write makes its block); a file
  // stream needs its FILE.
  const bool usable =
      stream.kind() == STREAM_MEMORY || (stream.kind() == STREAM_FILE && stream.handle() != nullptr);
  if (!usable) {
    image.SetErrorText(kNoStreamText);
    return nullptr;
  }
  TIFF* tif = TiffOpenStream(stream, "wb", image);
  if (!tif) image.SetErrorText(kOpenWriteText);
  return tif;
}

bool CloseTiffWriter(TIFF* tif, CRasterImage& image, bool ok) {
  // libtiff writes the last strip and the directory when the handle is flushed; a
  // write refused there must not pass for a saved file.
  if (ok) ok = TIFFFlush(tif) != 0;
  TIFFClose(tif);
  if (!ok) image.SetErrorText(kSaveText);
  return ok;
}

}  // namespace tiff_internal

bool CTiffCodec::EncodePage(TIFF* tif) {
  if (!SetTiffPage(tif, *this, static_cast<uint32_t>(header.biHeight))) return false;
  std::vector<uint8_t> buffer;
  const uint32_t height = static_cast<uint32_t>(header.biHeight);
  const size_t width = static_cast<size_t>(header.biWidth);
  for (uint32_t i = 0; i < height; ++i) {
    const int32_t dib_y = static_cast<int32_t>(height - 1 - i);
    const uint8_t* alpha_row = alpha ? alpha + static_cast<size_t>(dib_y) * width : nullptr;
    if (!WriteTiffRow(tif, *this, RowPtr(dib_y), alpha_row, i, buffer)) return false;
  }
  return true;
}
