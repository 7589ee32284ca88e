// Resampler speed on a 4000 x 3000 photo-sized picture: area averaging to 21, 25, 33, 50,
// 66, 75, 90 and 95 %, bilinear to 150 %, fast to 50 %, and an 8-bit picture bilinear. Each
// reports megapixels per second of source and of output; the area-averaging cases also
// report their time as a multiple of one memcpy of the source picture timed in the
// same iterations (the memory floor), and the run ends with each ratio's cost per
// source pixel against 50 %'s. The time includes what ScaleTo pays the system for the
// new picture's block and for handing back the old one.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "image/raster_image.h"

namespace {

// Thread CPU time: the machines these run on are often shared, and wall time then
// measures the neighbours too.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// A smooth picture with noise, as photos are; for 8 bits with a 6x7x6 colour-cube
// palette, as a quantised photo would have.
const CRasterImage& Source(int32_t bits) {
  static std::unique_ptr<CRasterImage> images[2];
  std::unique_ptr<CRasterImage>& image = images[bits == 24 ? 0 : 1];
  if (!image) {
    image = std::make_unique<CRasterImage>(FORMAT_BMP);
    image->Allocate(kWidth, kHeight, bits, FORMAT_BMP);
    std::mt19937 rng(7);
    if (bits == 8) {
      for (int k = 0; k < 252; ++k) image->SetPaletteEntry(k, static_cast<uint8_t>(k / 42 * 51), static_cast<uint8_t>(k / 6 % 7 * 42), static_cast<uint8_t>(k % 6 * 51), 0);
    }
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = image->RowPtr(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint32_t noise = rng() % 16;
        const uint8_t b = static_cast<uint8_t>((x * 240 / kWidth) + noise);
        const uint8_t g = static_cast<uint8_t>((y * 240 / kHeight) + noise);
        const uint8_t r = static_cast<uint8_t>(((x + y) * 120 / (kWidth + kHeight)) + noise);
        if (bits == 24) {
          row[3 * x] = b;
          row[3 * x + 1] = g;
          row[3 * x + 2] = r;
        } else {
          row[x] = static_cast<uint8_t>(r / 51 * 42 + g / 37 * 6 + b / 51);
        }
      }
    }
  }
  return *image;
}

// Seconds per area-averaging call by percent (the fastest repetition), for the summary
// after the run.
std::map<int32_t, double>& AreaAverageSeconds() {
  static std::map<int32_t, double> seconds;
  return seconds;
}

void Scale(benchmark::State& state, int32_t bits, int32_t percent, int fast, bool against_memcpy) {
  const CRasterImage& source = Source(bits);
  const int32_t new_width = kWidth * percent / 100, new_height = kHeight * percent / 100;
  const size_t source_bytes = static_cast<size_t>(source.props.row_bytes) * kHeight;
  std::vector<uint8_t> copy(source_bytes, 1);  // touched, so the memcpy pays no page faults
  double scale_seconds = 0, memcpy_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CRasterImage image(source, true, false, false);
    if (against_memcpy) {
      const double t0 = CpuSeconds();
      std::memcpy(copy.data(), source.props.pixels, source_bytes);
      benchmark::ClobberMemory();
      memcpy_seconds += CpuSeconds() - t0;
    }
    state.ResumeTiming();
    const double t0 = CpuSeconds();
    if (!image.ScaleTo(new_width, new_height, fast)) state.SkipWithError("ScaleTo failed");
    benchmark::DoNotOptimize(image.props.pixels);
    scale_seconds += CpuSeconds() - t0;
  }
  state.counters["src_MPix/s"] =
      benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["out_MPix/s"] = benchmark::Counter(static_cast<double>(new_width) * new_height / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
  if (against_memcpy && memcpy_seconds > 0) state.counters["x_memcpy"] = scale_seconds / memcpy_seconds;
  if (!fast && bits == 24 && percent < 100 && state.iterations() > 0) {
    // The fastest repetition: on a shared machine the slower ones measure the neighbours.
    const double seconds = scale_seconds / static_cast<double>(state.iterations());
    auto [it, added] = AreaAverageSeconds().emplace(percent, seconds);
    if (!added) it->second = std::min(it->second, seconds);
  }
}

// Area averaging at the ratios a batch commonly asks for; the state's argument is the percent.
void BM_AreaAverage(benchmark::State& state) { Scale(state, 24, static_cast<int32_t>(state.range(0)), 0, true); }
void BM_Bilinear150(benchmark::State& state) { Scale(state, 24, 150, 0, false); }
void BM_Fast50(benchmark::State& state) { Scale(state, 24, 50, 1, false); }
void BM_Bilinear8Bit75(benchmark::State& state) { Scale(state, 8, 75, 0, false); }
void BM_Bilinear8Bit150(benchmark::State& state) { Scale(state, 8, 150, 0, false); }

// The memory floor on its own: one memcpy of the 24-bit source picture.
void BM_MemcpySource(benchmark::State& state) {
  const CRasterImage& source = Source(24);
  const size_t bytes = static_cast<size_t>(source.props.row_bytes) * kHeight;
  std::vector<uint8_t> copy(bytes, 1);
  for (auto _ : state) {
    std::memcpy(copy.data(), source.props.pixels, bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_MemcpySource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaAverage)->Arg(21)->Arg(25)->Arg(33)->Arg(50)->Arg(66)->Arg(75)->Arg(90)->Arg(95)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fast50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear8Bit75)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear8Bit150)->Unit(benchmark::kMillisecond);

// The benchmarks, then each area-averaging ratio's cost per source pixel against 50 %'s
// (the source is the same picture, so the ratio of the times), measured in this run,
// each from its fastest repetition.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& seconds = AreaAverageSeconds();
  const auto half = seconds.find(50);
  if (half != seconds.end() && half->second > 0) {
    std::printf("area averaging, cost per source pixel against 50 %% (thread CPU time, fastest repetition):");
    for (const auto& [percent, s] : seconds) std::printf(" %d %%: %.2f;", percent, s / half->second);
    std::printf("\n");
  }
  return 0;
}
