// JPEG decode and encode speed on the camera photos of the shared test data: our codec
// against a plain libjpeg loop on the same bytes, in the same iterations. The two take
// turns (which goes first alternates), and both are timed in thread CPU time, so load
// from other processes falls on neither. Each benchmark's time is ours; counters give ours and plain in milliseconds
// and their ratio. The summary at the end sets the time of all calls of ours against
// that of all calls of the plain loop.
//
// The plain loops are what a program using libjpeg directly would write: memory source,
// default decompression to RGB one scanline at a time straight into a whole-picture
// buffer; for encoding, libjpeg's defaults at quality 75 from an RGB buffer one
// scanline at a time into libjpeg's memory destination (given a buffer large enough
// for the file, as our memory stream is). Ours goes through the image
// object's Decode / Encode on memory streams, as the batch does through its files.
//
// The photos come from $VELMARIN_TESTDATA/photos, else from the configured test data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "image/raster_image.h"

namespace {

namespace fs = std::filesystem;

constexpr int kQuality = 75;

struct Photo {
  std::string name;
  std::vector<uint8_t> bytes;
};

fs::path PhotoDir() {
  const char* env = std::getenv("VELMARIN_TESTDATA");
  fs::path root = env && *env ? fs::path(env) : fs::path(VELMARIN_TESTDATA_DEFAULT);
  return root / "photos";
}

std::vector<Photo> LoadPhotos() {
  std::vector<Photo> photos;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(PhotoDir(), ec)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!entry.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    photos.push_back({entry.path().stem().string(),
                      std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  std::sort(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) { return a.name < b.name; });
  return photos;
}

// ---- plain libjpeg loops ----

struct PlainError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void PlainErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<PlainError*>(info->err)->jump, 1); }
void PlainQuiet(j_common_ptr) {}

struct PlainDecodeJob {
  PlainError error;
  jpeg_decompress_struct info;
  // The whole picture, top row first, RGB, rows `stride` apart. The block comes from
  // CRasterImage::Allocate, as our DIB does, so that both sides pay the same for
  // getting fresh memory (which on some machines costs as much as a third of a decode)
  // and the comparison is of the decoding alone.
  CRasterImage* block;
  uint8_t* pixels;
  size_t stride;
  JDIMENSION width, height;
};

// Only plain locals: the error exit jumps back into this frame.
bool RunPlainDecode(PlainDecodeJob* job, const std::vector<uint8_t>* bytes) {
  j_decompress_ptr info = &job->info;
  info->err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = PlainErrorExit;
  job->error.pub.output_message = PlainQuiet;
  if (setjmp(job->error.jump)) {
    jpeg_destroy_decompress(info);
    return false;
  }
  jpeg_create_decompress(info);
  jpeg_mem_src(info, bytes->data(), static_cast<unsigned long>(bytes->size()));
  jpeg_read_header(info, TRUE);
  jpeg_start_decompress(info);
  job->width = info->output_width;
  job->height = info->output_height;
  if (info->output_components != 3 ||
      !job->block->Allocate(static_cast<int32_t>(job->width), static_cast<int32_t>(job->height), 24, FORMAT_BMP)) {
    ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  }
  job->pixels = job->block->props.pixels;
  job->stride = static_cast<size_t>(job->block->props.row_bytes);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = job->pixels + job->stride * info->output_scanline;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return true;
}

struct PlainEncodeJob {
  PlainError error;
  jpeg_compress_struct info;
  unsigned char* buffer;
  unsigned long size;
};

bool RunPlainEncode(PlainEncodeJob* job, const PlainDecodeJob* source) {
  j_compress_ptr info = &job->info;
  info->err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = PlainErrorExit;
  if (setjmp(job->error.jump)) {
    jpeg_destroy_compress(info);
    return false;
  }
  jpeg_create_compress(info);
  jpeg_mem_dest(info, &job->buffer, &job->size);
  info->image_width = source->width;
  info->image_height = source->height;
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, kQuality, TRUE);
  jpeg_start_compress(info, TRUE);
  while (info->next_scanline < info->image_height) {
    JSAMPROW row = source->pixels + source->stride * info->next_scanline;
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return true;
}

// ---- timing ----

// Time is the calling thread's CPU time (user and system): the machines this runs on
// are often shared, and waiting for a core is no part of either codec's cost.
struct Clock {
  using time_point = double;
  static double now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};

double Seconds(Clock::time_point since) { return Clock::now() - since; }

// Time spent by each side over every iteration of every run, for the summary: since
// the two take turns within each iteration, the sums compare like with like.
struct Totals {
  double ours = 0;
  double plain = 0;
  size_t calls = 0;
};
Totals g_decode_totals, g_encode_totals;

void Report(benchmark::State& state, double ours, double plain, Totals& totals) {
  const double n = static_cast<double>(state.iterations());
  if (n <= 0) return;
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
  totals.ours += ours;
  totals.plain += plain;
  totals.calls += static_cast<size_t>(state.iterations());
}

void Decode(benchmark::State& state, const Photo* photo) {
  double ours = 0, plain = 0;
  bool ours_first = true;
  for (auto _ : state) {
    const double ours_before = ours;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        CImageStream stream;
        CImageStream::FromBytes(stream, photo->bytes.data(), photo->bytes.size());
        const auto t0 = Clock::now();
        {
          CRasterImage image;
          const bool ok = image.Decode(stream, FORMAT_JPG);
          benchmark::DoNotOptimize(image.props.pixels);
          if (!ok) state.SkipWithError(image.props.error_text);
        }
        ours += Seconds(t0);
      } else {
        PlainDecodeJob job{};
        const auto t0 = Clock::now();
        {
          CRasterImage block;
          job.block = &block;
          const bool ok = RunPlainDecode(&job, &photo->bytes);
          benchmark::DoNotOptimize(job.pixels);
          if (!ok) state.SkipWithError("plain libjpeg failed");
        }
        plain += Seconds(t0);
      }
    }
    state.SetIterationTime(ours - ours_before);
    ours_first = !ours_first;
  }
  Report(state, ours, plain, g_decode_totals);
}

void Encode(benchmark::State& state, const Photo* photo) {
  // The same picture for both: ours as the 24-bit image our decoder gives, plain as
  // the RGB buffer plain libjpeg gives.
  CImageStream stream;
  CImageStream::FromBytes(stream, photo->bytes.data(), photo->bytes.size());
  CRasterImage image;
  CRasterImage block;
  PlainDecodeJob source{};
  source.block = &block;
  if (!image.Decode(stream, FORMAT_JPG) || !RunPlainDecode(&source, &photo->bytes)) {
    state.SkipWithError("cannot decode the photo");
    return;
  }
  image.props.jpeg_quality = kQuality;
  // Both outputs start with room for the whole file, so neither pays for growing its
  // buffer (a memory stream grows in 4096-byte steps, libjpeg's memory destination by
  // doubling; the program itself writes to files).
  const size_t reserve = photo->bytes.size() * 2;
  double ours = 0, plain = 0;
  bool ours_first = true;
  size_t ours_bytes = 0, plain_bytes = 0;
  for (auto _ : state) {
    const double ours_before = ours;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == ours_first) {
        CImageStream out;
        out.Reserve(static_cast<int64_t>(reserve));
        const auto t0 = Clock::now();
        const bool ok = image.Encode(out, FORMAT_JPG);
        ours += Seconds(t0);
        ours_bytes = static_cast<size_t>(out.end());
        if (!ok) state.SkipWithError(image.props.error_text);
      } else {
        PlainEncodeJob job{};
        job.size = reserve;
        unsigned char* given = static_cast<unsigned char*>(std::malloc(reserve));
        job.buffer = given;
        const auto t0 = Clock::now();
        const bool ok = RunPlainEncode(&job, &source);
        if (job.buffer != given) std::free(job.buffer);  // the library grew it elsewhere
        std::free(given);
        plain += Seconds(t0);
        plain_bytes = job.size;
        if (!ok) state.SkipWithError("plain libjpeg failed");
      }
    }
    state.SetIterationTime(ours - ours_before);
    ours_first = !ours_first;
  }
  // Same pixels, same settings: the files must be the same size (in fact identical).
  if (ours_bytes != plain_bytes) state.SkipWithError("our file and the plain file differ in size");
  Report(state, ours, plain, g_encode_totals);
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Photo> photos = LoadPhotos();
  if (photos.empty()) {
    std::fprintf(stderr, "no camera photos found in %s (set VELMARIN_TESTDATA)\n", PhotoDir().c_str());
    return 0;
  }
  for (const Photo& photo : photos) {
    benchmark::RegisterBenchmark(("jpeg_decode/" + photo.name).c_str(), Decode, &photo)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  for (const Photo& photo : photos) {
    benchmark::RegisterBenchmark(("jpeg_encode/" + photo.name).c_str(), Encode, &photo)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [what, totals] : {std::pair{"decode", &g_decode_totals}, std::pair{"encode", &g_encode_totals}}) {
    if (totals->plain <= 0) continue;
    std::printf("jpeg %s, %zu photos, %zu calls each side: ours %.1f ms, plain libjpeg %.1f ms, ratio %.3f\n", what,
                photos.size(), totals->calls, totals->ours * 1e3, totals->plain * 1e3, totals->ours / totals->plain);
  }
  return 0;
}
