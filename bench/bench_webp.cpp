// WebP encode speed and size on a camera photo scaled to 50 %, as a batch writes its
// copies: our codec at each libwebp effort (method 0..6) and at qualities 75 and 90,
// against a plain libwebp loop at the same quality and effort, in the same iterations.
// The plain loop is what libvips's webpsave does with its defaults (Q 75, effort 4): a
// default preset at the quality, the effort set, WebPPictureImportRGB from a top-down
// RGB buffer into the luma and chroma planes, WebPEncode into a memory writer. Ours
// goes through CWebpCodec::Encode on a memory stream from the picture's bottom-up BGR
// rows, as the batch does.
//
// The two take turns (which goes first alternates) and are timed in thread CPU time,
// so load from other processes falls on both alike. Counters: ours and plain in
// milliseconds and their ratio, the file's kilobytes and bits per pixel, and the PSNR
// of our copy read back (red, green and blue together) — what the effort buys.
// Decoding our copy is measured too.
//
// The photo is the first of $VELMARIN_TESTDATA/photos (else the configured test data)
// by name, or the one named by VELMARIN_BENCH_PHOTO.
#include <benchmark/benchmark.h>

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

#include "codecs/webp_codec.h"
#include "image/raster_image.h"

namespace {

namespace fs = std::filesystem;

fs::path PhotoPath() {
  if (const char* named = std::getenv("VELMARIN_BENCH_PHOTO"); named && *named) return named;
  const char* env = std::getenv("VELMARIN_TESTDATA");
  const fs::path dir = (env && *env ? fs::path(env) : fs::path(VELMARIN_TESTDATA_DEFAULT)) / "photos";
  std::vector<fs::path> photos;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  return photos.empty() ? fs::path() : photos.front();
}

// The photo at half its size, as the batch makes a 50 % copy, and the same pixels top
// down in RGB for the plain loop.
struct Source {
  std::string name;
  CRasterImage picture;
  std::vector<uint8_t> rgb;
};

std::unique_ptr<Source> LoadSource() {
  const fs::path path = PhotoPath();
  if (path.empty()) return nullptr;
  auto source = std::make_unique<Source>();
  source->name = path.stem().string();
  CRasterImage& p = source->picture;
  if (!p.LoadFile(path.c_str(), FORMAT_JPG) || p.GetBitCount() != 24) return nullptr;
  if (!p.ScaleTo(p.GetWidth() / 2, p.GetHeight() / 2, 0)) return nullptr;
  const int32_t w = p.GetWidth(), h = p.GetHeight();
  source->rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int32_t top = 0; top < h; ++top) {
    const uint8_t* row = p.RowPtr(h - 1 - top);
    uint8_t* out = source->rgb.data() + static_cast<size_t>(top) * w * 3;
    for (int32_t x = 0; x < w; ++x) {
      out[x * 3] = row[x * 3 + 2];
      out[x * 3 + 1] = row[x * 3 + 1];
      out[x * 3 + 2] = row[x * 3];
    }
  }
  return source;
}

Source* g_source = nullptr;

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<uint8_t> EncodeOurs(int quality, int method) {
  CWebpCodec view;
  view.MakeView(&g_source->picture);
  view.props.jpeg_quality = static_cast<uint8_t>(quality);
  view.method = method;
  CImageStream out(STREAM_MEMORY);
  if (!view.Encode(out)) return {};
  return std::vector<uint8_t>(out.data(), out.data() + out.end());
}

size_t EncodePlain(int quality, int method) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality)) || !WebPPictureInit(&picture)) {
    return 0;
  }
  config.method = method;
  picture.width = g_source->picture.GetWidth();
  picture.height = g_source->picture.GetHeight();
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPPictureImportRGB(&picture, g_source->rgb.data(), picture.width * 3) && WebPEncode(&config, &picture);
  const size_t size = ok ? writer.size : 0;
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return size;
}

double Psnr(const std::vector<uint8_t>& file) {
  CWebpCodec back;
  CImageStream in(STREAM_MEMORY);
  if (!CImageStream::FromBytes(in, file.data(), file.size()) || !back.Decode(in)) return 0;
  const CRasterImage& a = g_source->picture;
  double squares = 0;
  for (int32_t y = 0; y < a.GetHeight(); ++y) {
    const uint8_t* p = a.RowPtr(y);
    const uint8_t* q = back.RowPtr(y);
    for (int32_t i = 0; i < a.GetWidth() * 3; ++i) squares += double(p[i] - q[i]) * double(p[i] - q[i]);
  }
  const double count = 3.0 * a.GetWidth() * a.GetHeight();
  return squares > 0 ? 10 * std::log10(255.0 * 255.0 * count / squares) : 99;
}

void Encode(benchmark::State& state) {
  const int quality = static_cast<int>(state.range(0));
  const int method = static_cast<int>(state.range(1));
  double ours = 0, plain = 0;
  bool ours_first = true;
  std::vector<uint8_t> file;
  for (auto _ : state) {
    const double ours_before = ours;
    for (int turn = 0; turn < 2; ++turn) {
      const double t0 = ThreadSeconds();
      if ((turn == 0) == ours_first) {
        file = EncodeOurs(quality, method);
        ours += ThreadSeconds() - t0;
      } else {
        benchmark::DoNotOptimize(EncodePlain(quality, method));
        plain += ThreadSeconds() - t0;
      }
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours - ours_before);
  }
  if (file.empty()) {
    state.SkipWithError("encode failed");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  const double pixels = double(g_source->picture.GetWidth()) * g_source->picture.GetHeight();
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
  state.counters["kB"] = static_cast<double>(file.size()) / 1024;
  state.counters["bpp"] = static_cast<double>(file.size()) * 8 / pixels;
  state.counters["psnr"] = Psnr(file);
}

void Decode(benchmark::State& state) {
  const std::vector<uint8_t> file = EncodeOurs(static_cast<int>(state.range(0)), kWebpDefaultMethod);
  double seconds = 0;
  for (auto _ : state) {
    CImageStream in(STREAM_MEMORY);
    CImageStream::FromBytes(in, file.data(), file.size());
    const double t0 = ThreadSeconds();
    CWebpCodec image;
    if (!image.Decode(in)) state.SkipWithError("decode failed");
    seconds += ThreadSeconds() - t0;
    state.SetIterationTime(ThreadSeconds() - t0);
  }
  state.counters["ms"] = seconds / static_cast<double>(state.iterations()) * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<Source> source = LoadSource();
  if (!source) {
    std::fprintf(stderr, "bench_webp: no camera photo found (set VELMARIN_TESTDATA or VELMARIN_BENCH_PHOTO)\n");
    return 0;
  }
  g_source = source.get();
  std::printf("%s at 50 %%: %d x %d\n", source->name.c_str(), source->picture.GetWidth(), source->picture.GetHeight());
  for (const int quality : {75, 90}) {
    for (int method = 0; method <= 6; ++method) {
      benchmark::RegisterBenchmark(("Encode/q" + std::to_string(quality) + "/m" + std::to_string(method)).c_str(), Encode)
          ->Args({quality, method})
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark(("Decode/q" + std::to_string(quality)).c_str(), Decode)
        ->Arg(quality)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
