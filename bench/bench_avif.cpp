// AVIF encode speed: our writer at speeds 6 to 10 against libvips's AVIF writer (vips
// heifsave with compression av1: libheif over libaom) on camera photos scaled to half
// size as a batch scales them, at the same quality, one photo at a time on one core.
//
// Ours runs in this process with one encoder thread, timed in thread CPU time. libvips
// runs as `vips copy PHOTO.v OUT.avif[compression=av1,encoder=aom,Q=..,effort=..]` with
// VIPS_CONCURRENCY=1, timed in the CPU time of the child (every thread of it), less
// that of the same command writing a .v file (start-up, loading): both are the cost of
// one photo on one core, whatever else the machine runs. libheif's speed is 9 - effort,
// so efforts 0 to 4 are speeds 9 to 5. Counters give milliseconds and kilobytes per
// photo and the PSNR of the copy (read back with our reader) against the scaled photo.
//
// Photos come from $VELMARIN_TESTDATA/photos (the first VELMARIN_BENCH_PHOTOS of them,
// 3 unless set), quality from VELMARIN_BENCH_QUALITY (75, the batch's default).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/avif_codec.h"
#include "image/raster_image.h"

namespace {

namespace fs = std::filesystem;

struct Photo {
  std::string name;
  std::unique_ptr<CRasterImage> picture;  // scaled to half size, 24-bit
  std::string vips_input;                 // the same pixels as a .v file
};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("bench_avif." + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The scaled picture as rows of red, green and blue from the top, loaded into a .v
// file by vips rawload.
bool WriteVipsInput(const CRasterImage& image, const std::string& v_file) {
  const std::string raw = v_file + ".raw";
  {
    std::ofstream out(raw, std::ios::binary);
    std::vector<char> row(static_cast<size_t>(image.GetWidth()) * 3);
    for (int32_t y = image.GetHeight() - 1; y >= 0; --y) {
      const uint8_t* s = image.RowPtr(y);
      for (size_t i = 0; i < row.size(); i += 3) {
        row[i] = static_cast<char>(s[i + 2]);
        row[i + 1] = static_cast<char>(s[i + 1]);
        row[i + 2] = static_cast<char>(s[i]);
      }
      out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
  }
  const std::string loaded = v_file + ".multiband.v";
  const std::string load = "vips rawload '" + raw + "' '" + loaded + "' " + std::to_string(image.GetWidth()) + " " +
                           std::to_string(image.GetHeight()) + " 3 >/dev/null 2>&1";
  const std::string mark = "vips copy '" + loaded + "' '" + v_file + "' --interpretation srgb >/dev/null 2>&1";
  const bool ok = std::system(load.c_str()) == 0 && std::system(mark.c_str()) == 0;
  fs::remove(raw);
  fs::remove(loaded);
  return ok;
}

std::vector<Photo>& Photos() {
  static std::vector<Photo> photos = [] {
    std::vector<Photo> list;
    const char* env = std::getenv("VELMARIN_TESTDATA");
    const fs::path dir = fs::path(env && *env ? env : VELMARIN_TESTDATA_DEFAULT) / "photos";
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".jpg") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const size_t wanted = static_cast<size_t>(std::max(1, EnvInt("VELMARIN_BENCH_PHOTOS", 3)));
    for (const fs::path& file : files) {
      if (list.size() == wanted) break;
      auto picture = std::make_unique<CRasterImage>();
      if (!picture->LoadFile(file.string().c_str(), FORMAT_JPG) || picture->GetBitCount() != 24) continue;
      if (!picture->ScaleTo(picture->GetWidth() / 2, picture->GetHeight() / 2, 0)) continue;
      Photo photo;
      photo.name = file.filename().string();
      photo.vips_input = (WorkDir() / (photo.name + ".v")).string();
      if (!WriteVipsInput(*picture, photo.vips_input)) photo.vips_input.clear();
      photo.picture = std::move(picture);
      list.push_back(std::move(photo));
    }
    return list;
  }();
  return photos;
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ChildSeconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// PSNR of a copy (read back by our reader) against the picture it was made from.
double Psnr(const CRasterImage& source, const std::vector<uint8_t>& file) {
  CImageStream in;
  CAvifCodec copy;
  if (file.empty() || !CImageStream::FromBytes(in, file.data(), file.size()) || !copy.Decode(in) ||
      copy.GetWidth() != source.GetWidth() || copy.GetHeight() != source.GetHeight()) {
    return 0;
  }
  double sum = 0;
  const size_t n = static_cast<size_t>(source.GetWidth()) * 3;
  for (int32_t y = 0; y < source.GetHeight(); ++y) {
    const uint8_t* a = source.RowPtr(y);
    const uint8_t* b = copy.RowPtr(y);
    for (size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  }
  const double mse = sum / (static_cast<double>(n) * source.GetHeight());
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

struct Row {
  std::string name;
  double ms = 0, kb = 0, psnr = 0;
};
std::vector<Row>& Summary() {
  static std::vector<Row> rows;
  return rows;
}

void Report(benchmark::State& state, const std::string& name, double seconds, double bytes, double psnr, size_t photos) {
  const double n = static_cast<double>(std::max<size_t>(photos, 1));
  state.counters["ms_per_photo"] = 1000 * seconds / n;
  state.counters["kb_per_photo"] = bytes / 1024 / n;
  state.counters["psnr"] = psnr / n;
  Summary().push_back({name, 1000 * seconds / n, bytes / 1024 / n, psnr / n});
}

void Ours(benchmark::State& state, int speed) {
  const int quality = EnvInt("VELMARIN_BENCH_QUALITY", 75);
  for (auto _ : state) {
    double seconds = 0, bytes = 0, psnr = 0;
    for (Photo& photo : Photos()) {
      CAvifCodec codec;
      codec.MakeView(photo.picture.get());
      codec.props.jpeg_quality = static_cast<uint8_t>(quality);
      codec.encode_speed = speed;
      CImageStream out;
      const double start = ThreadSeconds();
      const bool ok = codec.Encode(out);
      seconds += ThreadSeconds() - start;
      if (!ok) {
        state.SkipWithError(FailureText(codec.props).c_str());
        return;
      }
      const std::vector<uint8_t> file(out.data(), out.data() + out.end());
      bytes += static_cast<double>(file.size());
      psnr += Psnr(*photo.picture, file);
    }
    state.SetIterationTime(seconds);
    Report(state, "ours speed " + std::to_string(speed), seconds, bytes, psnr, Photos().size());
  }
}

// CPU seconds of one shell command's children.
double RunTimed(const std::string& command) {
  const double start = ChildSeconds();
  if (std::system(command.c_str()) != 0) return -1;
  return ChildSeconds() - start;
}

void Vips(benchmark::State& state, int effort) {
  const int quality = EnvInt("VELMARIN_BENCH_QUALITY", 75);
  for (auto _ : state) {
    double seconds = 0, bytes = 0, psnr = 0;
    for (Photo& photo : Photos()) {
      if (photo.vips_input.empty()) {
        state.SkipWithError("vips could not load the photo (is libvips-tools installed?)");
        return;
      }
      const std::string avif = (WorkDir() / "vips.avif").string();
      const std::string plain = (WorkDir() / "vips.v").string();
      const std::string env = "VIPS_CONCURRENCY=1 ";
      const double encode = RunTimed(env + "vips copy '" + photo.vips_input + "' '" + avif +
                                     "[compression=av1,encoder=aom,Q=" + std::to_string(quality) +
                                     ",effort=" + std::to_string(effort) + "]' >/dev/null 2>&1");
      const double base = RunTimed(env + "vips copy '" + photo.vips_input + "' '" + plain + "' >/dev/null 2>&1");
      if (encode < 0 || base < 0) {
        state.SkipWithError("vips failed");
        return;
      }
      seconds += std::max(0.0, encode - base);
      std::ifstream in(avif, std::ios::binary);
      const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += static_cast<double>(file.size());
      psnr += Psnr(*photo.picture, file);
    }
    state.SetIterationTime(seconds);
    Report(state, "vips effort " + std::to_string(effort) + " (speed " + std::to_string(9 - effort) + ")", seconds,
           bytes, psnr, Photos().size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int speed = 6; speed <= 10; ++speed) {
    benchmark::RegisterBenchmark(("avif_encode/ours/speed:" + std::to_string(speed)).c_str(), Ours, speed)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (int effort = 4; effort >= 0; --effort) {
    benchmark::RegisterBenchmark(("avif_encode/vips/effort:" + std::to_string(effort)).c_str(), Vips, effort)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (Photos().empty()) {
    std::fprintf(stderr, "bench_avif: no photos found (set VELMARIN_TESTDATA)\n");
    return 1;
  }
  std::printf("%zu photos scaled to half size:", Photos().size());
  for (const Photo& p : Photos()) std::printf(" %s (%dx%d)", p.name.c_str(), p.picture->GetWidth(), p.picture->GetHeight());
  std::printf("\n");
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-28s %12s %12s %8s\n", "writer", "ms/photo", "KB/photo", "PSNR");
  for (const Row& r : Summary()) std::printf("%-28s %12.0f %12.1f %8.2f\n", r.name.c_str(), r.ms, r.kb, r.psnr);
  std::error_code ec;
  fs::remove_all(WorkDir(), ec);
  benchmark::Shutdown();
  return 0;
}
