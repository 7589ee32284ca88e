// GIF speed: decoding and encoding a 4000 x 3000 8-bit picture (one frame, written by
// our own writer at start-up) with our codec, and the same work by giflib in the same
// run when it is available (benchmark only; the codec itself uses no library).
//
// The picture is a smooth pattern with a little noise over 256 colours, so the LZW
// coders meet both long repeated strings and fresh ones, as in a dithered photo.
// Throughput is in bytes of pixels (one byte each) per second of CPU time: MB/s.
//
// Ours decodes through the image object's Decode on a memory stream into a DIB; giflib
// through DGifOpen with a memory read callback and DGifSlurp into its raster. Ours
// encodes through Encode into a memory stream; giflib through EGifOpen with a memory
// write callback and EGifPutLine per row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "image/raster_image.h"

#ifdef VELMARIN_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Fixture {
  CRasterImage image{FORMAT_GIF};
  std::vector<uint8_t> file;

  Fixture() {
    if (!image.Allocate(kWidth, kHeight, 8, FORMAT_GIF)) std::abort();
    for (int k = 0; k < 256; ++k) {
      image.SetPaletteEntry(k, static_cast<uint8_t>(k), static_cast<uint8_t>((k * 7) & 0xFF),
                            static_cast<uint8_t>(255 - k), 0);
    }
    std::mt19937 rng(2003);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = image.RowPtr(y);
      for (int x = 0; x < kWidth; ++x) {
        const int smooth = (x / 16 + y / 24 + (x * y) / 90000) & 0xFF;
        row[x] = static_cast<uint8_t>((rng() % 16 == 0) ? smooth + static_cast<int>(rng() % 5) : smooth);
      }
    }
    CImageStream out;
    if (!image.Encode(out, FORMAT_GIF)) std::abort();
    file.assign(out.data(), out.data() + out.end());
    std::printf("GIF fixture: %dx%d 8-bit, %zu bytes written by our encoder\n", kWidth, kHeight, file.size());
  }
};

const Fixture& TheFixture() {
  static const Fixture fixture;
  return fixture;
}

void SetPixelBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_VelmarinGifDecode(benchmark::State& state) {
  const Fixture& f = TheFixture();
  for (auto _ : state) {
    CImageStream in;
    CImageStream::FromBytes(in, f.file.data(), f.file.size());
    CRasterImage image;
    if (!image.Decode(in, FORMAT_GIF)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.props.pixels);
  }
  SetPixelBytes(state);
}
BENCHMARK(BM_VelmarinGifDecode)->Unit(benchmark::kMillisecond);

void BM_VelmarinGifEncode(benchmark::State& state) {
  CRasterImage& image = const_cast<CRasterImage&>(TheFixture().image);
  for (auto _ : state) {
    CImageStream out;
    if (!image.Encode(out, FORMAT_GIF)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetPixelBytes(state);
}
BENCHMARK(BM_VelmarinGifEncode)->Unit(benchmark::kMillisecond);

#ifdef VELMARIN_HAVE_GIFLIB

struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  size_t position;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(length), reader->bytes->size() - reader->position);
  std::memcpy(buffer, reader->bytes->data() + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

int WriteToMemory(GifFileType* gif, const GifByteType* buffer, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), buffer, buffer + length);
  return length;
}

// giflib decodes the file; returns false on any error. The first call also checks
// that it sees the pixels our writer stored.
bool GiflibDecode(const Fixture& f, bool check) {
  MemoryReader reader{&f.file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
  if (!gif) return false;
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1;
  if (ok && check) {
    const GifByteType* raster = gif->SavedImages[0].RasterBits;
    for (int y = 0; y < kHeight && ok; ++y) {
      ok = std::memcmp(raster + static_cast<size_t>(y) * kWidth, f.image.RowPtr(kHeight - 1 - y), kWidth) == 0;
    }
  }
  DGifCloseFile(gif, &error);
  return ok;
}

void BM_GiflibDecode(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (!GiflibDecode(f, true)) {
    state.SkipWithError("giflib does not read our file back unchanged");
    return;
  }
  for (auto _ : state) {
    if (!GiflibDecode(f, false)) state.SkipWithError("giflib decode failed");
  }
  SetPixelBytes(state);
}
BENCHMARK(BM_GiflibDecode)->Unit(benchmark::kMillisecond);

void BM_GiflibEncode(benchmark::State& state) {
  const Fixture& f = TheFixture();
  GifColorType colours[256];
  for (int k = 0; k < 256; ++k) {
    const RGBQUAD q = f.image.PaletteQuad(k);
    colours[k] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
  }
  std::vector<GifPixelType> line(kWidth);
  for (auto _ : state) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToMemory, &error);
    ColorMapObject* map = GifMakeMapObject(256, colours);
    bool ok = gif && map && EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
    for (int y = 0; y < kHeight && ok; ++y) {
      std::memcpy(line.data(), f.image.RowPtr(kHeight - 1 - y), kWidth);
      ok = EGifPutLine(gif, line.data(), kWidth) == GIF_OK;
    }
    if (gif) EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    if (!ok) state.SkipWithError("giflib encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  SetPixelBytes(state);
}
BENCHMARK(BM_GiflibEncode)->Unit(benchmark::kMillisecond);

#endif  // VELMARIN_HAVE_GIFLIB

}  // namespace

BENCHMARK_MAIN();
