// How exact and how free of aliasing the Lanczos 3 copies are, against libvips (and
// ImageMagick, where installed), as numbers rather than times:
//
// 1. Exactness: a camera photo from the test data (or, without it, a made-up one)
//    reduced to 50, 33, 25 and 14 % by ScaleWithFilter and by `vips resize --kernel
//    lanczos3`, each compared with the same filter and geometry computed in double
//    precision (centres at (x + 0.5) * src / dst, kernel widened by the reduction, edge
//    pixels repeated): PSNR in dB (higher is closer; rounding to bytes alone allows
//    about 59 dB).
// 2. Aliasing: a zone plate (rings whose frequency rises from 0 at the centre to the
//    source's Nyquist at the edge) reduced to 33 %. Where a ring's frequency is above
//    the copy's Nyquist an ideal copy is flat grey; what a copy shows there is energy
//    folded back, measured as its RMS against that grey (0 is ideal). Where the
//    frequency is well below it, the RMS against the zone plate sampled at the copy's
//    pixel centres tells how much detail a filter keeps.
//
// Runs `vips` and `convert` through the shell; without them their rows say so. Not a
// Google Benchmark: it prints a table and exits.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/convolve.h"
#include "image/raster_image.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double Lanczos3(double x) {
  x = std::fabs(x);
  if (x >= 3) return 0;
  if (x == 0) return 1;
  return 3 * std::sin(kPi * x) * std::sin(kPi * x / 3) / (kPi * kPi * x * x);
}

// One axis of the definition, in double precision, on a plane of `stride`-spaced values.
std::vector<double> ResampleAxis(const std::vector<double>& in, int32_t length, int32_t lines, int32_t out_length,
                                 bool across) {
  std::vector<double> out(static_cast<size_t>(out_length) * static_cast<size_t>(lines));
  const double ratio = static_cast<double>(length) / out_length;
  const double scale = std::max(ratio, 1.0);
  for (int32_t i = 0; i < out_length; ++i) {
    const double centre = (i + 0.5) * ratio;
    const int64_t j0 = static_cast<int64_t>(std::floor(centre - 3 * scale)) - 1;
    const int64_t j1 = static_cast<int64_t>(std::ceil(centre + 3 * scale)) + 1;
    std::vector<std::pair<int32_t, double>> taps;
    double total = 0;
    for (int64_t j = j0; j <= j1; ++j) {
      const double w = Lanczos3((j + 0.5 - centre) / scale);
      if (w == 0) continue;
      taps.emplace_back(static_cast<int32_t>(std::clamp<int64_t>(j, 0, length - 1)), w);
      total += w;
    }
    for (int32_t line = 0; line < lines; ++line) {
      double sum = 0;
      for (const auto& [j, w] : taps) {
        sum += w * (across ? in[static_cast<size_t>(line) * length + j] : in[static_cast<size_t>(j) * lines + line]);
      }
      const double v = sum / total;
      if (across) {
        out[static_cast<size_t>(line) * out_length + i] = v;
      } else {
        out[static_cast<size_t>(i) * lines + line] = v;
      }
    }
  }
  return out;
}

// Blue, green and red planes (top row first) of a 24-bit picture.
struct Planes {
  int32_t width = 0, height = 0;
  std::vector<double> c[3];
};

Planes PlanesOf(const CRasterImage& image) {
  Planes p;
  p.width = image.GetWidth();
  p.height = image.GetHeight();
  for (auto& plane : p.c) plane.resize(static_cast<size_t>(p.width) * p.height);
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = image.RowPtr(p.height - 1 - y);
    for (int32_t x = 0; x < p.width; ++x) {
      for (int c = 0; c < 3; ++c) p.c[c][static_cast<size_t>(y) * p.width + x] = row[3 * x + c];
    }
  }
  return p;
}

Planes Definition(const Planes& src, int32_t width, int32_t height) {
  Planes out;
  out.width = width;
  out.height = height;
  for (int c = 0; c < 3; ++c) {
    const std::vector<double> across = ResampleAxis(src.c[c], src.width, src.height, width, true);
    out.c[c] = ResampleAxis(across, src.height, width, height, false);
  }
  return out;
}

double Psnr(const Planes& got, const Planes& want) {
  double squares = 0;
  size_t n = 0;
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < got.c[c].size(); ++i) {
      const double d = got.c[c][i] - std::round(std::clamp(want.c[c][i], 0.0, 255.0));
      squares += d * d;
      ++n;
    }
  }
  return squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(n)));
}

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A peer's copy of `source` (a PNG) at width x height, read back; null when the peer
// failed or gave another size.
std::unique_ptr<CRasterImage> PeerCopy(const std::string& command, const std::string& out, int32_t width,
                                       int32_t height) {
  if (std::system(command.c_str()) != 0) return nullptr;
  auto image = std::make_unique<CRasterImage>(FORMAT_PNG);
  if (!image->LoadFile(out.c_str(), FORMAT_PNG) || image->GetWidth() != width || image->GetHeight() != height ||
      image->GetBitCount() != 24) {
    return nullptr;
  }
  return image;
}

std::string VipsCommand(const std::string& in, const std::string& out, int32_t width, int32_t height,
                        const CRasterImage& source) {
  char command[1024];
  std::snprintf(command, sizeof command, "vips resize '%s' '%s' %.17g --vscale %.17g --kernel lanczos3", in.c_str(),
                out.c_str(), static_cast<double>(width) / source.GetWidth(),
                static_cast<double>(height) / source.GetHeight());
  return command;
}

std::string MagickCommand(const std::string& in, const std::string& out, int32_t width, int32_t height) {
  // PNG24: keeps a grey picture in colour, as our reader expects it here.
  return "convert '" + in + "' -filter Lanczos -resize " + std::to_string(width) + "x" + std::to_string(height) +
         "! 'PNG24:" + out + "'";
}

std::unique_ptr<CRasterImage> MadeUpPhoto() {
  auto image = std::make_unique<CRasterImage>(FORMAT_PNG);
  image->Allocate(2400, 1600, 24, FORMAT_PNG);
  for (int32_t y = 0; y < 1600; ++y) {
    uint8_t* row = image->RowPtr(y);
    for (int32_t x = 0; x < 2400; ++x) {
      const double detail = 40 * std::sin(x * 0.31 + std::sin(y * 0.05) * 3) * std::cos(y * 0.23);
      for (int c = 0; c < 3; ++c) {
        row[3 * x + c] = static_cast<uint8_t>(std::clamp(120 + c * 20 + detail + (x + y) % 37, 0.0, 255.0));
      }
    }
  }
  return image;
}

void Exactness(const std::string& folder) {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  const std::string photo = std::string(data ? data : VELMARIN_TESTDATA_DEFAULT) + "/photos/Canon_EOS_1000D.jpg";
  auto source = std::make_unique<CRasterImage>(FORMAT_JPG);
  if (!source->LoadFile(photo.c_str(), FORMAT_JPG) || source->GetBitCount() != 24) {
    std::printf("(no %s: a made-up picture instead)\n", photo.c_str());
    source = MadeUpPhoto();
  }
  source->DropAlphaPlane();
  const std::string png = folder + "/photo.png";
  source->SaveFile(png.c_str(), FORMAT_PNG);
  const Planes planes = PlanesOf(*source);
  const bool vips = Have("vips"), magick = Have("convert");
  std::printf("Lanczos 3 against its double-precision definition, %d x %d photo: PSNR dB\n", source->GetWidth(),
              source->GetHeight());
  std::printf("  %-6s %-12s %-10s %-10s %-10s\n", "size", "pixels", "velmarin", "vips", "magick");
  for (const int32_t percent : {50, 33, 25, 14}) {
    const int32_t width = source->GetWidth() * percent / 100, height = source->GetHeight() * percent / 100;
    const Planes want = Definition(planes, width, height);
    CRasterImage ours(*source, true, false, false);
    ScaleWithFilter(ours, width, height, ResizeFilter::kLanczos3, false);
    char cells[2][32] = {"-", "-"};
    if (vips) {
      const std::string out = folder + "/vips.png";
      if (auto copy = PeerCopy(VipsCommand(png, out, width, height, *source), out, width, height)) {
        std::snprintf(cells[0], sizeof cells[0], "%.2f", Psnr(PlanesOf(*copy), want));
      }
    }
    if (magick) {
      const std::string out = folder + "/magick.png";
      if (auto copy = PeerCopy(MagickCommand(png, out, width, height), out, width, height)) {
        std::snprintf(cells[1], sizeof cells[1], "%.2f", Psnr(PlanesOf(*copy), want));
      }
    }
    std::printf("  %3d %%  %5dx%-5d  %-10.2f %-10s %-10s\n", percent, width, height, Psnr(PlanesOf(ours), want),
                cells[0], cells[1]);
  }
}

// The zone plate: grey 127.5 + 127.5 cos(pi r^2 / R), r from the centre in pixels; its
// frequency r / R cycles a pixel reaches the Nyquist (0.5) at the edge's middle.
constexpr int32_t kPlate = 1200;
constexpr double kRadius = kPlate;  // R: 0.5 cycles a pixel at r = 600

double PlateAt(double x, double y) {
  const double dx = x - kPlate / 2.0, dy = y - kPlate / 2.0;
  return 127.5 + 127.5 * std::cos(kPi * (dx * dx + dy * dy) / kRadius);
}

// RMS against flat grey where the rings are above 1.2 times the copy's Nyquist, and
// against the zone plate where they are below 0.5 times it.
struct Aliasing {
  double folded = 0;
  double kept = 0;
};

Aliasing Measure(const CRasterImage& copy) {
  const int32_t n = copy.GetWidth();
  const double ratio = static_cast<double>(kPlate) / n;
  const double nyquist = 0.5 / ratio;  // cycles a source pixel
  double folded = 0, kept = 0;
  size_t folded_n = 0, kept_n = 0;
  for (int32_t y = 0; y < n; ++y) {
    const uint8_t* row = copy.RowPtr(n - 1 - y);
    for (int32_t x = 0; x < n; ++x) {
      const double sx = (x + 0.5) * ratio, sy = (y + 0.5) * ratio;
      const double r = std::hypot(sx - kPlate / 2.0, sy - kPlate / 2.0);
      if (r > kPlate / 2.0 - 3 * ratio) continue;  // corners and edges: beyond the plate's design
      const double frequency = r / kRadius;
      const double v = row[3 * x + 1];
      if (frequency > 1.2 * nyquist) {
        folded += (v - 127.5) * (v - 127.5);
        ++folded_n;
      } else if (frequency < 0.5 * nyquist) {
        const double want = PlateAt(sx, sy);
        kept += (v - want) * (v - want);
        ++kept_n;
      }
    }
  }
  return {std::sqrt(folded / static_cast<double>(folded_n)), std::sqrt(kept / static_cast<double>(kept_n))};
}

void ZonePlate(const std::string& folder) {
  CRasterImage plate(FORMAT_PNG);
  plate.Allocate(kPlate, kPlate, 24, FORMAT_PNG);
  for (int32_t y = 0; y < kPlate; ++y) {
    uint8_t* row = plate.RowPtr(kPlate - 1 - y);
    for (int32_t x = 0; x < kPlate; ++x) {
      const uint8_t v = static_cast<uint8_t>(std::lround(PlateAt(x + 0.5, y + 0.5)));
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
  }
  const std::string png = folder + "/zone.png";
  plate.SaveFile(png.c_str(), FORMAT_PNG);
  const int32_t size = kPlate * 33 / 100;
  std::printf("\nZone plate %d x %d to 33 %% (%d x %d): RMS of folded energy (0 ideal) and of passband error\n", kPlate,
              kPlate, size, size);
  auto row = [](const char* name, const CRasterImage* copy) {
    if (!copy) {
      std::printf("  %-28s (not available)\n", name);
      return;
    }
    const Aliasing a = Measure(*copy);
    std::printf("  %-28s folded %6.2f   passband %6.2f\n", name, a.folded, a.kept);
  };
  const struct {
    const char* name;
    ResizeFilter filter;
  } ours[] = {{"velmarin area (default)", ResizeFilter::kArea},
              {"velmarin nearest (--fast)", ResizeFilter::kNearest},
              {"velmarin lanczos3", ResizeFilter::kLanczos3},
              {"velmarin mitchell", ResizeFilter::kMitchell},
              {"velmarin catmull-rom", ResizeFilter::kCatmullRom}};
  for (const auto& o : ours) {
    CRasterImage copy(plate, true, false, false);
    ScaleWithFilter(copy, size, size, o.filter, false);
    row(o.name, &copy);
  }
  const std::string out = folder + "/zone-peer.png";
  std::unique_ptr<CRasterImage> vips =
      Have("vips") ? PeerCopy(VipsCommand(png, out, size, size, plate), out, size, size) : nullptr;
  row("vips resize lanczos3", vips.get());
  std::unique_ptr<CRasterImage> magick =
      Have("convert") ? PeerCopy(MagickCommand(png, out, size, size), out, size, size) : nullptr;
  row("convert -resize (Lanczos)", magick.get());
}

}  // namespace

int main() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "velmarin-filter-quality";
  std::filesystem::create_directories(folder);
  Exactness(folder.string());
  ZonePlate(folder.string());
  std::filesystem::remove_all(folder);
  return 0;
}
