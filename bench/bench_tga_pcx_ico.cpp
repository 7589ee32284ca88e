// Decode and encode speed of the TGA, PCX and ICO codecs on generated pictures held in
// memory streams: raw and run-length TGA at 8, 24 and 32 bits, 8-bit and 24-bit PCX,
// and the largest icon. Rates are in pixels per second ("items"), so the layouts of one
// picture size compare directly. The pictures are a smooth gradient with flat bands,
// giving the run-length coders both runs and literals.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/raster_image.h"

namespace {

// 3000 fits in the two-byte little-endian size fields that both generated headers use, so nothing
// here is truncated.
constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

using Bytes = std::vector<uint8_t>;

// Rows whose 64-row band number is odd are flat: channels 0, 1 and 2 give 7, 47 and 87. Elsewhere
// a sample is a wrapped gradient: for example x=10, y=2, channel 1 gives 10*2+2*3 = 26.
uint8_t Sample(int x, int y, int channel) {
  // Flat bands every 64 rows, a gradient elsewhere.
  if ((y / 64) % 2) return static_cast<uint8_t>(40 * channel + 7);
  return static_cast<uint8_t>((x * (channel + 1) + y * 3) & 0xFF);
}

// Writes the low byte first; 3000 becomes 0xB8 then 0x0B.
void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// A TGA file of the given depth (8 colour-mapped, 24, 32), raw or run-length, rows
// bottom first.
Bytes MakeTga(int depth, bool run_length) {
  Bytes b;
  const bool mapped = depth == 8;
  b.push_back(0);
  b.push_back(mapped ? 1 : 0);
  // The image type is 1 (colour-mapped) or 2 (true colour), plus 8 for run-length, so it is 9 or
  // 10. The label in BM_TgaDecode tests for this with file[2] >= 9.
  b.push_back(static_cast<uint8_t>((mapped ? 1 : 2) + (run_length ? 8 : 0)));
  Put16(b, 0);
  Put16(b, mapped ? 256 : 0);
  b.push_back(mapped ? 24 : 0);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, kWidth);
  Put16(b, kHeight);
  b.push_back(static_cast<uint8_t>(depth));
  // Byte 17 gives the 32-bit pixels 8 attribute (alpha) bits. This byte ends the 18-byte header,
  // whose byte 16 is the depth that the label reads.
  b.push_back(depth == 32 ? 8 : 0);
  if (mapped) {
    for (int i = 0; i < 256; ++i) {
      b.push_back(static_cast<uint8_t>(i));
      b.push_back(static_cast<uint8_t>(255 - i));
      b.push_back(static_cast<uint8_t>(i / 2));
    }
  }
  // This is 1, 3 or 4 bytes per pixel. At 8 bits, channel 0 of Sample is the palette index.
  const int bytes = depth / 8;
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * bytes);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < bytes; ++c) row[static_cast<size_t>(x) * bytes + c] = Sample(x, y, c);
    }
    if (!run_length) {
      b.insert(b.end(), row.begin(), row.end());
      continue;
    }
    // Packets never cross a row. A run packet's header is 127+n, so 2 to 128 repeats map to 129 to
    // 255. A flat 24-bit row becomes 23 runs of 128 and one run of 56, each run being a header
    // byte and 3 pixel bytes.
    for (int x = 0; x < kWidth;) {
      int n = 1;
      auto same = [&](int a, int c) { return std::memcmp(&row[static_cast<size_t>(a) * bytes], &row[static_cast<size_t>(c) * bytes], bytes) == 0; };
      while (x + n < kWidth && n < 128 && same(x, x + n)) ++n;
      if (n > 1) {
        b.push_back(static_cast<uint8_t>(127 + n));
        b.insert(b.end(), row.begin() + static_cast<long>(x) * bytes, row.begin() + static_cast<long>(x + 1) * bytes);
      } else {
        while (x + n < kWidth && n < 128 && !same(x + n - 1, x + n)) ++n;
        b.push_back(static_cast<uint8_t>(n - 1));
        b.insert(b.end(), row.begin() + static_cast<long>(x) * bytes, row.begin() + static_cast<long>(x + n) * bytes);
      }
      x += n;
    }
  }
  return b;
}

// A PCX file: 8 bits in one plane (with its colour block) or in three planes.
Bytes MakePcx(int planes) {
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = 1;
  b[3] = 8;
  b[8] = static_cast<uint8_t>((kWidth - 1) & 0xFF);
  b[9] = static_cast<uint8_t>((kWidth - 1) >> 8);
  b[10] = static_cast<uint8_t>((kHeight - 1) & 0xFF);
  b[11] = static_cast<uint8_t>((kHeight - 1) >> 8);
  // Bytes 65 to 67 hold the plane count and the bytes per line, which is one byte per pixel per
  // plane.
  b[65] = static_cast<uint8_t>(planes);
  b[66] = static_cast<uint8_t>(kWidth & 0xFF);
  b[67] = static_cast<uint8_t>(kWidth >> 8);
  for (int y = 0; y < kHeight; ++y) {
    for (int p = 0; p < planes; ++p) {
      for (int x = 0; x < kWidth;) {
        const uint8_t v = Sample(x, y, p);
        int n = 1;
        while (x + n < kWidth && n < 63 && Sample(x + n, y, p) == v) ++n;
        // The count lives in the low 6 bits after 0xC0, which caps runs at 63. A lone byte of 0xC0
        // or more still needs a count of 1, or it would be read as a count; 0xC5 is written as
        // 0xC1 0xC5.
        if (n > 1 || v >= 0xC0) {
          b.push_back(static_cast<uint8_t>(0xC0 | n));
        }
        b.push_back(v);
        x += n;
      }
    }
  }
  if (planes == 1) {
    // The 12 marker is followed by 256 RGB triples; i/3 makes entry k equal to (k, k, k).
    b.push_back(12);
    for (int i = 0; i < 768; ++i) b.push_back(static_cast<uint8_t>(i / 3));
  }
  return b;
}

// The stream and image are rebuilt on every iteration, so header parsing and picture allocation
// count in each decode. The items give a pixels-per-second rate.
void RunDecode(benchmark::State& state, const Bytes& file, int32_t format, int64_t pixels) {
  for (auto _ : state) {
    CImageStream stream;
    CImageStream::FromBytes(stream, file.data(), file.size());
    CRasterImage image;
    if (!image.Decode(stream, format)) state.SkipWithError(image.props.error_text);
    benchmark::DoNotOptimize(image.dib);
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void BM_TgaDecode(benchmark::State& state) {
  static const Bytes files[] = {MakeTga(8, false), MakeTga(24, false), MakeTga(32, false),
                                MakeTga(8, true),  MakeTga(24, true),  MakeTga(32, true)};
  // Arguments 0 to 2 are raw 8, 24 and 32 bits, and 3 to 5 are the same depths run-length,
  // following the order of files.
  const Bytes& file = files[state.range(0)];
  state.SetLabel(std::to_string(file[16]) + (file[2] >= 9 ? " bits run-length" : " bits raw"));
  RunDecode(state, file, FORMAT_TGA, int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_TgaDecode)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_TgaEncode(benchmark::State& state) {
  CRasterImage image;
  const bool with_alpha = state.range(0) == 1;
  image.Allocate(kWidth, kHeight, 24, FORMAT_BMP);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = image.RowPtr(y);
    // Each byte is indexed alone: byte x belongs to pixel x/3 and takes channel x%3.
    for (int x = 0; x < kWidth * 3; ++x) row[x] = Sample(x / 3, y, x % 3);
  }
  if (with_alpha) {
    image.CreateAlphaPlane();
    image.FillAlpha(200);
  }
  state.SetLabel(with_alpha ? "24 bits + alpha" : "24 bits");
  for (auto _ : state) {
    CImageStream out;
    if (!image.Encode(out, FORMAT_TGA)) state.SkipWithError(image.props.error_text);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_TgaEncode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_PcxDecode(benchmark::State& state) {
  static const Bytes files[] = {MakePcx(1), MakePcx(3)};
  const int planes = state.range(0) == 0 ? 1 : 3;
  state.SetLabel(planes == 1 ? "8 bits" : "8 bits x 3 planes");
  RunDecode(state, files[state.range(0)], FORMAT_PCX, int64_t{kWidth} * kHeight);
}
BENCHMARK(BM_PcxDecode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The largest icon we write, 255 x 255 at 8 bits with a transparent colour, written
// and read back.
void BM_IcoRoundTrip(benchmark::State& state) {
  CRasterImage image;
  image.Allocate(255, 255, 8, FORMAT_BMP);
  for (int i = 0; i < 256; ++i) image.SetPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0, 0);
  for (int y = 0; y < 255; ++y) {
    for (int x = 0; x < 255; ++x) image.RowPtr(y)[x] = Sample(x, y, 0);
  }
  // Channel 0 is 7 throughout the flat bands, so rows 64 to 127 and 192 to 254 are entirely the
  // transparent colour.
  image.props.transparent_index = 7;
  for (auto _ : state) {
    CImageStream out;
    if (!image.Encode(out, FORMAT_ICO)) state.SkipWithError(image.props.error_text);
    // Rewinding lets the decode read what was just written. Each iteration times both the encode
    // and the decode.
    out.Seek(0, SEEK_SET);
    CRasterImage back;
    if (!back.Decode(out, FORMAT_ICO)) state.SkipWithError("icon did not read back");
  }
  state.SetItemsProcessed(state.iterations() * 255 * 255);
}
BENCHMARK(BM_IcoRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
