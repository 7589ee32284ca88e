// Builders of small TIFF files for the TIFF codec tests: pages written with libtiff
// itself (any layout libtiff writes: depths, photometrics, planes, tiles, extra
// samples, tags), and raw little-endian files assembled byte by byte for what libtiff
// will not write (a missing RowsPerStrip, directory chains that loop, broken tags).
// Header-only; used by one test thread.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "peer_decode.h"
#include "test_support.h"

namespace tiff_test {

// One page for WriteTiff. Rows are file rows from the top, each one packed scanline
// (16-bit samples as native words, as libtiff takes them). With separate planes,
// `rows` holds each sample's plane in turn (samples x height rows).
struct Page {
  uint32_t width = 1;
  uint32_t height = 1;
  uint16_t samples = 1;
  uint16_t bits = 8;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sample_format = 0;      // 0: tag not written
  uint32_t rows_per_strip = 0;     // 0: libtiff's choice
  uint32_t tile_width = 0;         // non-zero: tiled (8-bit multiples of samples only)
  uint32_t tile_height = 0;
  uint16_t orientation = 0;        // 0: tag not written
  std::vector<uint16_t> extra_samples;
  std::vector<uint16_t> colormap;  // red, green, blue blocks of 2^bits entries
  float x_resolution = 0;          // 0: tag not written
  float y_resolution = 0;
  uint16_t resolution_unit = 0;    // 0: tag not written
  bool with_position = false;
  float x_position = 0;
  float y_position = 0;
  std::vector<std::vector<uint8_t>> rows;
};

inline int SilentTiffHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Writes the pages with libtiff (mode "w" little-endian, "wb" big-endian) and returns
// the file's bytes; empty when libtiff refuses.
inline std::vector<uint8_t> WriteTiff(const std::vector<Page>& pages, const char* mode = "w") {
  testsupport::TempDir dir;
  const std::string path = dir.str("fixture.tif");
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, SilentTiffHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, SilentTiffHandler, nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return {};
  bool ok = true;
  for (const Page& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    if (p.sample_format) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sample_format);
    if (p.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (!p.extra_samples.empty()) {
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(p.extra_samples.size()), p.extra_samples.data());
    }
    if (!p.colormap.empty()) {
      const size_t n = p.colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n, p.colormap.data() + 2 * n);
    }
    if (p.x_resolution != 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(p.x_resolution));
    if (p.y_resolution != 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(p.y_resolution));
    if (p.resolution_unit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolution_unit);
    if (p.with_position) {
      TIFFSetField(tif, TIFFTAG_XPOSITION, static_cast<double>(p.x_position));
      TIFFSetField(tif, TIFFTAG_YPOSITION, static_cast<double>(p.y_position));
    }
    if (p.tile_width) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tile_width);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tile_height);
      const size_t pixel_bytes = p.samples * p.bits / 8;
      std::vector<uint8_t> tile(static_cast<size_t>(p.tile_width) * p.tile_height * pixel_bytes);
      for (uint32_t ty = 0; ty < p.height; ty += p.tile_height) {
        for (uint32_t tx = 0; tx < p.width; tx += p.tile_width) {
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t r = 0; r < p.tile_height && ty + r < p.height; ++r) {
            const uint32_t columns = std::min(p.tile_width, p.width - tx);
            std::memcpy(tile.data() + r * p.tile_width * pixel_bytes, p.rows[ty + r].data() + tx * pixel_bytes,
                        columns * pixel_bytes);
          }
          ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
        }
      }
    } else {
      if (p.rows_per_strip) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rows_per_strip);
      const uint16_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
      for (uint16_t s = 0; s < planes; ++s) {
        for (uint32_t y = 0; y < p.height; ++y) {
          std::vector<uint8_t> row = p.rows[s * p.height + y];
          ok = ok && TIFFWriteScanline(tif, row.data(), y, s) >= 0;
        }
      }
    }
    ok = ok && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  if (!ok) return {};
  return testsupport::ReadFileBytes(path);
}

// Packs sample values most significant bit first (bits 1-8), or as native 16-bit words.
inline std::vector<uint8_t> PackRow(const std::vector<int>& values, int bits) {
  if (bits == 16) {
    std::vector<uint8_t> out(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
      const uint16_t v = static_cast<uint16_t>(values[i]);
      std::memcpy(out.data() + 2 * i, &v, 2);
    }
    return out;
  }
  std::vector<uint8_t> out((values.size() * bits + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    for (int b = 0; b < bits; ++b) {
      if ((values[i] >> (bits - 1 - b)) & 1) {
        const size_t bit = i * bits + b;
        out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
    }
  }
  return out;
}

// A colormap of 2^bits entries whose entry i is (r[i], g[i], b[i]) in 16-bit values.
inline std::vector<uint16_t> Colormap(int bits, const std::vector<uint16_t>& red, const std::vector<uint16_t>& green,
                                      const std::vector<uint16_t>& blue) {
  const size_t n = size_t{1} << bits;
  std::vector<uint16_t> map(3 * n, 0);
  for (size_t i = 0; i < red.size() && i < n; ++i) map[i] = red[i];
  for (size_t i = 0; i < green.size() && i < n; ++i) map[n + i] = green[i];
  for (size_t i = 0; i < blue.size() && i < n; ++i) map[2 * n + i] = blue[i];
  return map;
}

// ---- raw little-endian files ----

struct RawEntry {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG, 5 RATIONAL, 11 FLOAT
  std::vector<uint32_t> values;  // RATIONAL: numerator, denominator pairs
};

struct RawIfd {
  std::vector<RawEntry> entries;  // StripOffsets may hold placeholders: see BuildRawTiff
  std::vector<uint8_t> strip;     // the one strip's bytes
  int next = -1;                  // index of the next IFD in the file, -1 for none
};

inline size_t RawTypeSize(uint16_t type) { return type == 3 ? 2 : type == 5 ? 8 : 4; }

// Lays the IFDs out one after the other, each followed by its out-of-line values and
// its strip. A StripOffsets (273) entry's first value is replaced by the strip's
// offset and a StripByteCounts (279) entry's by its length when given as 0.
inline std::vector<uint8_t> BuildRawTiff(std::vector<RawIfd> ifds) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::vector<size_t> ifd_at(ifds.size());
  std::vector<size_t> next_field(ifds.size());
  for (size_t k = 0; k < ifds.size(); ++k) {
    RawIfd& ifd = ifds[k];
    std::sort(ifd.entries.begin(), ifd.entries.end(), [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });
    ifd_at[k] = out.size();
    const size_t n = ifd.entries.size();
    const size_t extra_at = out.size() + 2 + 12 * n + 4;
    size_t extra_size = 0;
    for (const RawEntry& e : ifd.entries) {
      const size_t bytes = RawTypeSize(e.type) * (e.type == 5 ? e.values.size() / 2 : e.values.size());
      if (bytes > 4) extra_size += (bytes + 1) & ~size_t{1};
    }
    const size_t strip_at = extra_at + extra_size;
    out.resize(strip_at + ifd.strip.size(), 0);
    std::memcpy(out.data() + strip_at, ifd.strip.data(), ifd.strip.size());
    put16(ifd_at[k], static_cast<uint32_t>(n));
    size_t extra = extra_at;
    for (size_t i = 0; i < n; ++i) {
      RawEntry e = ifd.entries[i];
      if (e.tag == 273 && !e.values.empty() && e.values[0] == 0) e.values[0] = static_cast<uint32_t>(strip_at);
      if (e.tag == 279 && !e.values.empty() && e.values[0] == 0) e.values[0] = static_cast<uint32_t>(ifd.strip.size());
      const size_t at = ifd_at[k] + 2 + 12 * i;
      const size_t count = e.type == 5 ? e.values.size() / 2 : e.values.size();
      const size_t bytes = RawTypeSize(e.type) * count;
      put16(at, e.tag);
      put16(at + 2, e.type);
      put32(at + 4, static_cast<uint32_t>(count));
      size_t value_at = at + 8;
      if (bytes > 4) {
        put32(at + 8, static_cast<uint32_t>(extra));
        value_at = extra;
        extra += (bytes + 1) & ~size_t{1};
      }
      for (size_t v = 0; v < e.values.size(); ++v) {
        if (e.type == 3) {
          put16(value_at + 2 * v, e.values[v]);
        } else {
          put32(value_at + 4 * v, e.values[v]);
        }
      }
    }
    next_field[k] = ifd_at[k] + 2 + 12 * n;
  }
  for (size_t k = 0; k < ifds.size(); ++k) {
    put32(next_field[k], ifds[k].next >= 0 ? static_cast<uint32_t>(ifd_at[ifds[k].next]) : 0);
  }
  return out;
}

// The usual entries of an uncompressed single-strip page; add or replace as needed.
inline std::vector<RawEntry> RawBasics(uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric,
                                       uint32_t strip_bytes) {
  return {
      {256, 4, {width}},
      {257, 4, {height}},
      {258, 3, {bits}},
      {259, 3, {1}},
      {262, 3, {photometric}},
      {273, 4, {0}},
      {277, 3, {1}},
      {279, 4, {strip_bytes}},
  };
}

// ---- our pictures ----

inline bool DecodeTiffBytes(const std::vector<uint8_t>& bytes, CRasterImage* image, int32_t frame = 0) {
  CImageStream stream(STREAM_MEMORY);
  if (!CImageStream::FromBytes(stream, bytes.data(), bytes.size())) return false;
  image->props.frame_index = frame;
  return image->Decode(stream, FORMAT_TIF);
}

// The palette index or grey level of a pixel, counted from the top row.
inline int IndexFromTop(const CRasterImage& image, int x, int y) {
  return image.PixelIndexAt(x, image.GetHeight() - 1 - y);
}

inline RGBQUAD ColourFromTop(const CRasterImage& image, int x, int y) {
  return image.PixelColorAt(x, image.GetHeight() - 1 - y);
}

// ---- independent readers ----

// Pillow's picture of one page, with 16-bit grey reduced to its high bytes (Pillow's
// own conversion to 8 bits clips instead). Sets *pages to Pillow's page count.
inline bool PillowPage(const std::filesystem::path& file, int page, peer_decode::RgbaPicture* out, int* pages) {
  const std::string& python = peer_decode::PythonWithPillow();
  if (python.empty()) return false;
  testsupport::TempDir dir;
  const std::string script = dir.str("dump.py");
  {
    std::ofstream s(script);
    s << "import sys\n"
         "from PIL import Image\n"
         "path, page, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n"
         "im = Image.open(path)\n"
         "pages = getattr(im, 'n_frames', 1)\n"
         "im.seek(page)\n"
         "im.load()\n"
         "mode = im.mode\n"
         "if mode.startswith('I;16'):\n"
         "    grey = Image.new('L', im.size)\n"
         "    grey.putdata([v >> 8 for v in im.getdata()])\n"
         "    im = grey\n"
         "rgba = im.convert('RGBA')\n"
         "with open(out, 'wb') as f:\n"
         "    f.write(('%d %d %s\\n' % (rgba.width, rgba.height, mode)).encode())\n"
         "    f.write(rgba.tobytes())\n"
         "print(pages)\n";
  }
  const std::string dump = dir.str("dump.raw");
  std::string printed;
  const std::string command = python + " " + peer_decode::ShellQuote(script) + " " +
                              peer_decode::ShellQuote(file.string()) + " " + std::to_string(page) + " " +
                              peer_decode::ShellQuote(dump) + " 2>/dev/null";
  if (testsupport::RunCommand(command, &printed) != 0) return false;
  *pages = std::atoi(printed.c_str());
  return peer_decode::ReadPeerDump(dump, out);
}

// The largest difference of any colour channel between two pictures of the same
// size, over pixels the peer shows at least partly opaque, and the largest alpha
// difference; -1 when the sizes differ.
struct Distance {
  int colour = -1;
  int alpha = -1;
};

inline Distance Compare(const peer_decode::RgbaPicture& ours, const peer_decode::RgbaPicture& peer) {
  Distance d;
  if (ours.width != peer.width || ours.height != peer.height) return d;
  d.colour = 0;
  d.alpha = 0;
  for (int y = 0; y < ours.height; ++y) {
    for (int x = 0; x < ours.width; ++x) {
      const uint8_t* a = ours.At(x, y);
      const uint8_t* b = peer.At(x, y);
      d.alpha = std::max(d.alpha, std::abs(a[3] - b[3]));
      if (b[3] == 0) continue;
      for (int c = 0; c < 3; ++c) d.colour = std::max(d.colour, std::abs(a[c] - b[c]));
    }
  }
  return d;
}

// Pillow's picture of the first page of a file held in memory; false when Pillow
// cannot read it.
inline bool PillowBytes(const std::vector<uint8_t>& bytes, peer_decode::RgbaPicture* out) {
  testsupport::TempDir dir;
  const std::filesystem::path file = dir.path() / "page.tif";
  if (!testsupport::WriteFileBytes(file, bytes)) return false;
  int pages = 0;
  return PillowPage(file, 0, out, &pages);
}

}  // namespace tiff_test
