// The straightforward resampler the row-wise one is checked against: every pixel
// through PixelColorAt/PutPixelColor and the other accessors, every source pixel of
// the area averaging visited one at a time with its running float edges, each method
// written out step by step as defined. Accumulators are 64-bit here so that the ratios
// the 32-bit definition would wrap at still have a reference; where it does not wrap
// the two agree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image/raster_image.h"

namespace imagetest {

// What the pixel-by-pixel area averaging left behind: pixels it never wrote, and
// whether it would have written outside its accumulators or the picture.
struct ReferenceReport {
  bool overran = false;
  std::vector<uint8_t> written;  // per output pixel, 1 when some step wrote it
};

enum class ReferenceMethod { kFast, kAreaAverage, kBilinear };

inline void ReferenceFast(const CRasterImage& src, CRasterImage& out, float x_scale, float y_scale) {
  for (int32_t y = 0; y < out.GetHeight(); ++y) {
    const int32_t sy = static_cast<int32_t>(y * y_scale);
    for (int32_t x = 0; x < out.GetWidth(); ++x) {
      const int32_t sx = static_cast<int32_t>(x * x_scale);
      out.PutPixelColor(x, y, src.PixelColorAt(sx, sy));
    }
  }
}

inline void ReferenceAreaAverage(const CRasterImage& src, CRasterImage& out, float x_scale, float y_scale,
                                 ReferenceReport& report) {
  const int32_t width = src.GetWidth(), height = src.GetHeight();
  const int32_t nw = out.GetWidth(), nh = out.GetHeight();
  const int64_t area = static_cast<int64_t>(y_scale * x_scale * 1000);
  // Generous slack so that a run-away cursor is seen, not a crash.
  std::vector<int64_t> c_buf(3 * (static_cast<size_t>(nw) + 1) + 64, 0), n_buf(c_buf.size(), 0);
  int64_t* C = c_buf.data();
  int64_t* N = n_buf.data();
  const size_t limit = 3 * (static_cast<size_t>(nw) + 1);
  int32_t r = 0;
  int32_t out_byte = 0;  // write position within output row r
  auto write = [&](int64_t value) {
    if (r >= nh || out_byte >= 3 * nw) {
      report.overran = true;
      return;
    }
    out.props.pixels[static_cast<size_t>(r) * out.props.row_bytes + out_byte] = static_cast<uint8_t>(value);
    report.written[static_cast<size_t>(r) * nw + out_byte / 3] = 1;
    ++out_byte;
  };
  auto check = [&](int32_t ox) {
    if (3 * (static_cast<size_t>(ox) + 1) + 2 >= limit) report.overran = true;
  };
  float ny = y_scale - 1;
  for (int32_t sy = 0; sy < height; ++sy) {
    float nx = x_scale - 1;
    int32_t ox = 0, written = 0;
    if (sy < ny) {
      for (int32_t sx = 0; sx < width; ++sx) {
        const RGBQUAD q = src.PixelColorAt(sx, sy);
        const int32_t s[3] = {q.rgbBlue, q.rgbGreen, q.rgbRed};
        if (sx < nx) {
          for (int c = 0; c < 3; ++c) C[3 * ox + c] += s[c] * 1000;
        } else {
          check(ox);
          const int32_t t = static_cast<int32_t>((sx - nx) * 1000);
          for (int c = 0; c < 3; ++c) {
            C[3 * ox + c] += s[c] * (1000 - t);
            C[3 * (ox + 1) + c] += s[c] * t;
          }
          ox += 1;
          nx += x_scale;
        }
      }
    } else {
      const int32_t ty = static_cast<int32_t>((sy - ny) * 1000);
      for (int32_t sx = 0; sx < width; ++sx) {
        const RGBQUAD q = src.PixelColorAt(sx, sy);
        const int32_t s[3] = {q.rgbBlue, q.rgbGreen, q.rgbRed};
        if (sx < nx) {
          for (int c = 0; c < 3; ++c) {
            C[3 * ox + c] += s[c] * (1000 - ty);
            N[3 * ox + c] += s[c] * ty;
          }
        } else {
          check(ox);
          const int32_t tx = static_cast<int32_t>((sx - nx) * 1000);
          for (int c = 0; c < 3; ++c) {
            C[3 * ox + c] += s[c] * (1000 - ty) * (1000 - tx) / 1000;
            write(C[3 * ox + c] / area);
            N[3 * ox + c] += s[c] * (1000 - tx) * ty / 1000;
            C[3 * (ox + 1) + c] += s[c] * (1000 - ty) * tx / 1000;
            N[3 * (ox + 1) + c] = s[c] * ty * tx / 1000;
          }
          ox += 1;
          written += 1;
          nx += x_scale;
        }
      }
      if (written < nw) {
        for (int c = 0; c < 3; ++c) write(C[3 * written + c] / area);
      }
      std::swap(C, N);
      N[0] = N[1] = N[2] = 0;
      ny += y_scale;
      r += 1;
      out_byte = 0;
    }
  }
  if (r < nh) {
    for (int32_t j = 0; j < 3 * nw; ++j) write(C[j] / area);
  }
}

inline void ReferenceBilinear(const CRasterImage& src, CRasterImage& out, float x_scale, float y_scale) {
  const int32_t bits = src.GetBitCount();
  const int32_t max_x = src.GetWidth() - 1, max_y = src.GetHeight() - 1;
  auto fetch = [&](int32_t x, int32_t y) {
    return bits == 24 ? src.PixelColorAt(x, y) : src.PaletteQuad(src.PixelIndexAt(x, y));
  };
  // Output coordinate i samples f = i * scale: neighbours trunc(f) and the next one (or
  // the last), weighted by the fraction d past the first and by 1 - d.
  struct Tap {
    int32_t i0, i1;
    float d, od;
  };
  auto tap = [](int32_t i, float scale, int32_t max) {
    const float f = i * scale;
    const int32_t i0 = static_cast<int32_t>(f);
    const float d = f - i0;
    return Tap{i0, std::min(i0 + 1, max), d, 1 - d};
  };
  for (int32_t y = 0; y < out.GetHeight(); ++y) {
    const auto [y0, y1, dy, ody] = tap(y, y_scale, max_y);
    for (int32_t x = 0; x < out.GetWidth(); ++x) {
      const auto [x0, x1, dx, odx] = tap(x, x_scale, max_x);
      const RGBQUAD p00 = fetch(x0, y0), p01 = fetch(x0, y1), p10 = fetch(x1, y0), p11 = fetch(x1, y1);
      auto channel = [&](uint8_t RGBQUAD::*m) {
        const float left = p00.*m * ody + p01.*m * dy;
        const float right = p10.*m * ody + p11.*m * dy;
        return static_cast<uint32_t>(static_cast<int32_t>(left * odx + right * dx));
      };
      const uint32_t red = channel(&RGBQUAD::rgbRed), green = channel(&RGBQUAD::rgbGreen),
                     blue = channel(&RGBQUAD::rgbBlue);
      out.PutPixelRGB(x, y, red + 256 * green + 65536 * blue);
    }
  }
}

// The result of scaling src to nw x nh by `method`: the temporary ScaleTo makes, filled
// by the method, with the alpha plane by nearest neighbour.
inline std::unique_ptr<CRasterImage> ReferenceScaleBy(const CRasterImage& src, int32_t nw, int32_t nh,
                                                      ReferenceMethod method, ReferenceReport* report = nullptr) {
  ReferenceReport local;
  if (!report) report = &local;
  const float x_scale = static_cast<float>(src.GetWidth()) / static_cast<float>(nw);
  const float y_scale = static_cast<float>(src.GetHeight()) / static_cast<float>(nh);
  auto out = std::make_unique<CRasterImage>(FORMAT_BMP);
  out->CopyPropsIfEmpty(src);
  out->Allocate(nw, nh, src.GetBitCount(), src.props.format);
  out->LoadPaletteQuads(src.PaletteData(), 256);
  std::memset(out->props.pixels, 0, static_cast<size_t>(out->props.row_bytes) * nh);
  report->written.assign(static_cast<size_t>(nw) * nh, 0);
  switch (method) {
    case ReferenceMethod::kFast:
      ReferenceFast(src, *out, x_scale, y_scale);
      break;
    case ReferenceMethod::kAreaAverage:
      ReferenceAreaAverage(src, *out, x_scale, y_scale, *report);
      break;
    case ReferenceMethod::kBilinear:
      ReferenceBilinear(src, *out, x_scale, y_scale);
      break;
  }
  if (src.HasAlpha()) {
    out->CreateAlphaPlane();
    for (int32_t y = 0; y < nh; ++y)
      for (int32_t x = 0; x < nw; ++x)
        out->SetAlphaAt(x, y, src.AlphaAt(static_cast<int32_t>(x * x_scale), static_cast<int32_t>(y * y_scale)));
  }
  return out;
}

// ScaleTo's choice: fast, area averaging for 24-bit pictures shrunk in both directions,
// bilinear otherwise.
inline std::unique_ptr<CRasterImage> ReferenceScale(const CRasterImage& src, int32_t nw, int32_t nh, bool fast,
                                                    ReferenceReport* report = nullptr) {
  ReferenceMethod method = ReferenceMethod::kBilinear;
  if (fast) {
    method = ReferenceMethod::kFast;
  } else if (nw < src.GetWidth() && nh < src.GetHeight() && src.GetBitCount() == 24) {
    method = ReferenceMethod::kAreaAverage;
  }
  return ReferenceScaleBy(src, nw, nh, method, report);
}

}  // namespace imagetest
