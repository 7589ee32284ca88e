// The convolution filters against area averaging on a 4000 x 3000 24-bit picture, in
// the same run: Lanczos 3, Mitchell and Catmull-Rom to 50, 33 and 25 %, Lanczos 3 in
// linear light and with an alpha plane to 50 %, and area averaging (ScaleTo's default)
// to the same sizes. The run ends with each filter's time as a multiple of area
// averaging's at the same size (thread CPU time, each from its fastest repetition);
// the goal is Lanczos 3 at 50 % within twice area averaging. Times include what the
// scaling pays for the new picture's block.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "image/convolve.h"
#include "image/raster_image.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Soft shapes, fine detail and sensor noise, as a camera's photo has; with `alpha`,
// a plane that fades from opaque to clear across the picture.
const CRasterImage& Photo(bool alpha) {
  static std::unique_ptr<CRasterImage> photos[2];
  std::unique_ptr<CRasterImage>& photo = photos[alpha ? 1 : 0];
  if (!photo) {
    photo = std::make_unique<CRasterImage>(FORMAT_JPG);
    photo->Allocate(kWidth, kHeight, 24, FORMAT_JPG);
    std::minstd_rand noise(42);
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = photo->RowPtr(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        const int32_t grain = static_cast<int32_t>(noise() % 13) - 6;
        const int32_t stripe = ((x / 3 + y / 5) & 1) * 24;
        const int32_t base[3] = {60 + x / 40, 40 + y / 20, 30 + (x + y) / 50};
        for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>(std::clamp(base[c] + stripe + grain, 0, 255));
      }
    }
    if (alpha) {
      photo->CreateAlphaPlane();
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) photo->alpha[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(x * 255 / kWidth);
      }
    }
  }
  return *photo;
}

// Fastest seconds per call, by case name and percent.
std::map<std::pair<std::string, int32_t>, double>& Fastest() {
  static std::map<std::pair<std::string, int32_t>, double> seconds;
  return seconds;
}

void Run(benchmark::State& state, const std::string& name, ResizeFilter filter, bool linear, bool alpha) {
  const int32_t percent = static_cast<int32_t>(state.range(0));
  const CRasterImage& source = Photo(alpha);
  const int32_t width = kWidth * percent / 100, height = kHeight * percent / 100;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CRasterImage image(source, true, false, true);
    state.ResumeTiming();
    const double t0 = ThreadSeconds();
    if (!ScaleWithFilter(image, width, height, filter, linear)) state.SkipWithError("scaling failed");
    benchmark::DoNotOptimize(image.props.pixels);
    total += ThreadSeconds() - t0;
  }
  state.counters["src_MPix/s"] =
      benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  if (state.iterations() > 0) {
    const double seconds = total / static_cast<double>(state.iterations());
    auto [it, added] = Fastest().emplace(std::make_pair(name, percent), seconds);
    if (!added) it->second = std::min(it->second, seconds);
  }
}

void BM_Area(benchmark::State& state) { Run(state, "area", ResizeFilter::kArea, false, false); }
void BM_Lanczos3(benchmark::State& state) { Run(state, "lanczos3", ResizeFilter::kLanczos3, false, false); }
void BM_Mitchell(benchmark::State& state) { Run(state, "mitchell", ResizeFilter::kMitchell, false, false); }
void BM_CatmullRom(benchmark::State& state) { Run(state, "catmull-rom", ResizeFilter::kCatmullRom, false, false); }
void BM_Lanczos3Linear(benchmark::State& state) { Run(state, "lanczos3 linear", ResizeFilter::kLanczos3, true, false); }
void BM_Lanczos3Alpha(benchmark::State& state) { Run(state, "lanczos3 alpha", ResizeFilter::kLanczos3, false, true); }

}  // namespace

BENCHMARK(BM_Area)->Arg(50)->Arg(33)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lanczos3)->Arg(50)->Arg(33)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mitchell)->Arg(50)->Arg(33)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatmullRom)->Arg(50)->Arg(33)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lanczos3Linear)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lanczos3Alpha)->Arg(50)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& seconds = Fastest();
  std::printf("time against area averaging at the same size (thread CPU time, fastest repetition):\n");
  for (const auto& [key, s] : seconds) {
    const auto area = seconds.find({"area", key.second});
    if (key.first == "area" || area == seconds.end() || area->second <= 0) continue;
    std::printf("  %-16s %2d %%: %6.1f ms, %.2f x area (%.1f ms)\n", key.first.c_str(), key.second, s * 1e3,
                s / area->second, area->second * 1e3);
  }
  return 0;
}
