// PNG decode speed: our codec against a plain libpng loop on the same bytes, in the
// same iterations, on the PngSuite (every valid file, one pass over all of them per
// iteration) and on large pictures made here at start-up. The two take turns (which
// goes first alternates) and are timed in thread CPU time, so load from other
// processes falls on both alike. Each benchmark's time is ours; counters give ours and
// plain in milliseconds and their ratio, and a summary is printed at the end.
//
// The plain loop is what a program using libpng directly would write: a memory read
// callback, 16-bit samples cut to 8, libpng's interlace handling, and png_read_image
// into a whole-picture buffer in the file's own layout. Ours goes through the image
// object's Decode on a memory stream, as the batch does through its files, and also
// composes transparency, turns RGB into BGR rows and splits alpha into its plane.
//
// The suite comes from $VELMARIN_TESTDATA/pngsuite, else from the configured test data;
// without it only the large pictures run.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/raster_image.h"

namespace {

namespace fs = std::filesystem;

struct PngFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

fs::path SuiteDir() {
  const char* env = std::getenv("VELMARIN_TESTDATA");
  fs::path root = env && *env ? fs::path(env) : fs::path(VELMARIN_TESTDATA_DEFAULT);
  return root / "pngsuite";
}

// Every valid suite file (the corrupt ones start with 'x').
std::vector<PngFile> LoadSuite() {
  std::vector<PngFile> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SuiteDir(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".png" || name[0] == 'x') continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back({name, std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  std::sort(files.begin(), files.end(), [](const PngFile& a, const PngFile& b) { return a.name < b.name; });
  return files;
}

[[noreturn]] void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void QuietWarning(png_structp, png_const_charp) {}

// ---- making the large pictures ----

struct WriteJob {
  std::vector<uint8_t>* out;
  png_bytep* rows;
  png_uint_32 width, height;
  int color_type;
  int interlace;
};

void AppendBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<WriteJob*>(png_get_io_ptr(png))->out;
  out->insert(out->end(), data, data + length);
}
void NoFlush(png_structp) {}

bool RunWrite(png_structp png, png_infop info, WriteJob* job) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, job, AppendBytes, NoFlush);
  png_set_IHDR(png, info, job->width, job->height, 8, job->color_type, job->interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, job->rows);
  png_write_end(png, info);
  return true;
}

// A photo-like picture: smooth colour gradients with a little noise, so the file
// compresses and filters the way camera pictures do rather than as flat colour.
PngFile MakeLargePng(const char* name, png_uint_32 width, png_uint_32 height, int color_type, bool interlaced) {
  const int channels = color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
  const size_t stride = static_cast<size_t>(width) * channels;
  std::vector<uint8_t> pixels(stride * height);
  uint32_t seed = 12345;
  for (png_uint_32 y = 0; y < height; ++y) {
    uint8_t* row = pixels.data() + stride * y;
    for (png_uint_32 x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) & 7) - 3;
      row[x * channels + 0] = static_cast<uint8_t>(std::clamp(static_cast<int>(x * 255 / width) + noise, 0, 255));
      row[x * channels + 1] = static_cast<uint8_t>(std::clamp(static_cast<int>(y * 255 / height) + noise, 0, 255));
      row[x * channels + 2] = static_cast<uint8_t>(std::clamp(static_cast<int>((x + y) % 256) + noise, 0, 255));
      if (channels == 4) row[x * channels + 3] = static_cast<uint8_t>((x / 16 + y / 16) % 2 ? 255 : x % 256);
    }
  }
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + stride * y;
  PngFile file{name, {}};
  WriteJob job{&file.bytes, rows.data(), width, height, color_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  png_infop info = png_create_info_struct(png);
  if (!RunWrite(png, info, &job)) file.bytes.clear();
  png_destroy_write_struct(&png, &info);
  return file;
}

// ---- the plain libpng loop ----

struct PlainDecodeJob {
  const std::vector<uint8_t>* bytes;
  size_t pos;
  uint8_t* pixels;   // malloc'd whole picture, top row first, the file's layout
  png_bytep* rows;   // malloc'd row pointers
};

void ReadBytes(png_structp png, png_bytep out, size_t length) {
  auto* job = static_cast<PlainDecodeJob*>(png_get_io_ptr(png));
  if (job->bytes->size() - job->pos < length) png_error(png, "Read Error");
  std::memcpy(out, job->bytes->data() + job->pos, length);
  job->pos += length;
}

// Only plain locals: libpng jumps back into this frame.
bool RunPlainDecode(png_structp png, png_infop info, PlainDecodeJob* job) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, job, ReadBytes);
  png_read_info(png, info);
  if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  job->pixels = static_cast<uint8_t*>(std::malloc(stride * height));
  job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!job->pixels || !job->rows) png_error(png, "Out of memory");
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = job->pixels + stride * y;
  png_read_image(png, job->rows);
  png_read_end(png, nullptr);
  return true;
}

bool PlainDecode(const std::vector<uint8_t>& bytes) {
  PlainDecodeJob job{&bytes, 0, nullptr, nullptr};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  png_infop info = png_create_info_struct(png);
  const bool ok = RunPlainDecode(png, info, &job);
  benchmark::DoNotOptimize(job.pixels);
  std::free(job.pixels);
  std::free(job.rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

bool OurDecode(CImageStream& stream) {
  stream.Seek(0, SEEK_SET);
  CRasterImage image;
  const bool ok = image.Decode(stream, FORMAT_PNG);
  benchmark::DoNotOptimize(image.props.pixels);
  return ok;
}

// ---- timing ----

// Time is the CPU time of this thread, not the wall clock: the machines this runs on
// are shared, and waiting for a processor is nobody's decode time.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
  std::string name;
  double ours_ms;
  double plain_ms;
};
std::vector<Result> g_results;

// Decodes every file of the set once per turn, ours and plain in alternating order.
void Decode(benchmark::State& state, const std::vector<PngFile>* files, std::string name) {
  // Our streams are made once; each decode starts from position 0.
  std::vector<CImageStream> streams(files->size());
  for (size_t i = 0; i < files->size(); ++i) {
    CImageStream::FromBytes(streams[i], (*files)[i].bytes.data(), (*files)[i].bytes.size());
  }
  double ours = 0, plain = 0;
  bool ours_first = true;
  for (auto _ : state) {
    const double ours_before = ours;
    for (int turn = 0; turn < 2; ++turn) {
      const double t0 = ThreadSeconds();
      bool ok = true;
      if ((turn == 0) == ours_first) {
        for (CImageStream& stream : streams) ok = OurDecode(stream) && ok;
        ours += ThreadSeconds() - t0;
      } else {
        for (const PngFile& file : *files) ok = PlainDecode(file.bytes) && ok;
        plain += ThreadSeconds() - t0;
      }
      if (!ok) state.SkipWithError("a file failed to decode");
    }
    state.SetIterationTime(ours - ours_before);
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
  // Google Benchmark may call this more than once while it sizes the run; the last
  // call is the measured one.
  auto it = std::find_if(g_results.begin(), g_results.end(), [&](const Result& r) { return r.name == name; });
  if (it == g_results.end()) it = g_results.insert(g_results.end(), Result{name, 0, 0});
  it->ours_ms = ours / n * 1e3;
  it->plain_ms = plain / n * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  // Picture memory comes from the heap for both decoders and stays with the process.
  // Otherwise glibc's own heuristics hand one of the two freshly mapped memory (a page
  // fault for every 4 KB) and the other recycled memory, and that, not the decoding,
  // decides the comparison of the large pictures (by up to 40%, either way).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  static const std::vector<PngFile> suite = LoadSuite();
  static std::vector<std::vector<PngFile>> large = {
      {MakeLargePng("rgb_4000x3000", 4000, 3000, PNG_COLOR_TYPE_RGB, false)},
      {MakeLargePng("rgba_interlaced_2000x1500", 2000, 1500, PNG_COLOR_TYPE_RGB_ALPHA, true)},
  };
  if (suite.empty()) std::fprintf(stderr, "no PngSuite found in %s (set VELMARIN_TESTDATA)\n", SuiteDir().c_str());
  if (!suite.empty()) {
    benchmark::RegisterBenchmark("png_decode/pngsuite_all_valid", Decode, &suite, "pngsuite (all valid files)")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
  for (const auto& set : large) {
    benchmark::RegisterBenchmark(("png_decode/" + set[0].name).c_str(), Decode, &set, set[0].name)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Result& r : g_results) {
    if (r.plain_ms <= 0) continue;
    std::printf("png decode, %s: ours %.2f ms, plain libpng %.2f ms, ratio %.3f\n", r.name.c_str(), r.ours_ms,
                r.plain_ms, r.ours_ms / r.plain_ms);
  }
  return 0;
}
