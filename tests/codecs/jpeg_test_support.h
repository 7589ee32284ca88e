// Plain libjpeg encode and decode loops for the JPEG codec's tests: they make the
// fixtures the tests need (grey, RGB, Adobe CMYK/YCCK, progressive scan scripts) and
// give the reference pixels our codec must reproduce. Errors come back through a
// setjmp in functions holding only plain locals, as in the codec itself.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image/raster_image.h"

namespace jpegtest {

struct PlainError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

inline void PlainErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<PlainError*>(info->err);
  (*info->err->format_message)(info, error->message);
  longjmp(error->jump, 1);
}

inline void PlainQuiet(j_common_ptr) {}

// A picture as libjpeg delivers it: top row first, `components` samples per pixel.
struct PlainPicture {
  int width = 0;
  int height = 0;
  int components = 0;
  int jpeg_components = 0;  // components stored in the file
  bool progressive = false;
  std::vector<uint8_t> samples;
};

// Description of a file to write with libjpeg.
struct PlainEncodeSpec {
  int width = 0;
  int height = 0;
  int components = 3;                  // of the input samples
  J_COLOR_SPACE in_space = JCS_RGB;
  J_COLOR_SPACE file_space = JCS_UNKNOWN;  // JCS_UNKNOWN: the library's default for in_space
  int quality = 75;
  bool progressive = false;
  // Progressive scan script; empty with `progressive` set: the library's standard one.
  std::vector<jpeg_scan_info> scans;
  unsigned restart_interval = 0;  // in MCUs; 0 writes no restart markers
  // The samples hold one row, written as every row of the picture.
  bool repeat_row = false;
};

namespace detail {

struct DecodeJob {
  PlainError error;
  jpeg_decompress_struct info;
};

// Only plain locals here: the jump from the error exit lands in this frame.
inline bool RunDecode(DecodeJob* job, const uint8_t* data, size_t size, unsigned scale_num,
                      PlainPicture* out) {
  j_decompress_ptr info = &job->info;
  info->err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = PlainErrorExit;
  job->error.pub.output_message = PlainQuiet;
  if (setjmp(job->error.jump)) {
    jpeg_destroy_decompress(info);
    return false;
  }
  jpeg_create_decompress(info);
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  jpeg_read_header(info, TRUE);
  if (scale_num != 8) {
    info->scale_num = scale_num;
    info->scale_denom = 8;
  }
  jpeg_start_decompress(info);
  out->width = static_cast<int>(info->output_width);
  out->height = static_cast<int>(info->output_height);
  out->components = info->output_components;
  out->jpeg_components = info->num_components;
  out->progressive = info->progressive_mode != 0;
  const size_t stride = static_cast<size_t>(out->width) * static_cast<size_t>(out->components);
  out->samples.resize(stride * static_cast<size_t>(out->height));
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = out->samples.data() + stride * info->output_scanline;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return true;
}

struct EncodeJob {
  PlainError error;
  jpeg_compress_struct info;
  FILE* file;  // written to when set, else to buffer and size
  unsigned char* buffer;
  unsigned long size;
};

inline bool RunEncode(EncodeJob* job, const PlainEncodeSpec* spec, const uint8_t* samples) {
  j_compress_ptr info = &job->info;
  info->err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = PlainErrorExit;
  job->error.pub.output_message = PlainQuiet;
  if (setjmp(job->error.jump)) {
    jpeg_destroy_compress(info);
    return false;
  }
  jpeg_create_compress(info);
  if (job->file != nullptr) {
    jpeg_stdio_dest(info, job->file);
  } else {
    jpeg_mem_dest(info, &job->buffer, &job->size);
  }
  info->image_width = static_cast<JDIMENSION>(spec->width);
  info->image_height = static_cast<JDIMENSION>(spec->height);
  info->input_components = spec->components;
  info->in_color_space = spec->in_space;
  jpeg_set_defaults(info);
  if (spec->file_space != JCS_UNKNOWN) jpeg_set_colorspace(info, spec->file_space);
  jpeg_set_quality(info, spec->quality, TRUE);
  info->restart_interval = spec->restart_interval;
  if (spec->progressive) {
    if (spec->scans.empty()) {
      jpeg_simple_progression(info);
    } else {
      info->scan_info = spec->scans.data();
      info->num_scans = static_cast<int>(spec->scans.size());
    }
  }
  jpeg_start_compress(info, TRUE);
  const size_t stride = static_cast<size_t>(spec->width) * static_cast<size_t>(spec->components);
  while (info->next_scanline < info->image_height) {
    JSAMPROW row = const_cast<uint8_t*>(samples) + (spec->repeat_row ? 0 : stride * info->next_scanline);
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return true;
}

}  // namespace detail

// Decodes with the library's defaults (grey stays grey, YCbCr becomes RGB, CMYK and
// YCCK become CMYK), optionally at DCT scale scale_num/8. Returns false with the
// library's message in *message on an error.
inline bool PlainDecode(const std::vector<uint8_t>& bytes, PlainPicture* out, unsigned scale_num = 8,
                        std::string* message = nullptr) {
  detail::DecodeJob job{};
  const bool ok = detail::RunDecode(&job, bytes.data(), bytes.size(), scale_num, out);
  if (!ok && message) *message = job.error.message;
  return ok;
}

// Encodes top-down samples; returns the file, or an empty vector on an error.
inline std::vector<uint8_t> PlainEncode(const PlainEncodeSpec& spec, const std::vector<uint8_t>& samples) {
  detail::EncodeJob job{};
  std::vector<uint8_t> file;
  if (detail::RunEncode(&job, &spec, samples.data())) file.assign(job.buffer, job.buffer + job.size);
  std::free(job.buffer);
  return file;
}

// A smooth, busy test pattern: gradients with a little structure, `components`
// samples per pixel, top row first.
inline std::vector<uint8_t> Pattern(int width, int height, int components, unsigned seed = 1) {
  std::vector<uint8_t> samples(static_cast<size_t>(width) * height * components);
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        state = state * 1664525u + 1013904223u;
        const int base = (x * 255 / (width > 1 ? width - 1 : 1) * (c + 1) + y * 255 / (height > 1 ? height - 1 : 1) * (3 - c % 3)) / 4;
        const int noise = static_cast<int>((state >> 24) % 9) - 4;
        int v = base + noise;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        samples[(static_cast<size_t>(y) * width + x) * components + c] = static_cast<uint8_t>(v);
      }
    }
  }
  return samples;
}

// Random samples: they compress badly, so even a small picture makes a file long
// enough to cut inside its entropy-coded data.
inline std::vector<uint8_t> Noise(int width, int height, int components, unsigned seed = 1) {
  std::vector<uint8_t> samples(static_cast<size_t>(width) * height * components);
  uint32_t state = seed * 2654435761u + 7;
  for (uint8_t& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<uint8_t>(state >> 24);
  }
  return samples;
}

// A file of `components` (1 grey, 3 colour) made by libjpeg from Pattern() samples.
inline std::vector<uint8_t> PatternFile(int width, int height, int components, bool progressive = false) {
  PlainEncodeSpec spec;
  spec.width = width;
  spec.height = height;
  spec.components = components;
  spec.in_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  spec.progressive = progressive;
  return PlainEncode(spec, Pattern(width, height, components));
}

// A progressive script of 1 + bands[0] + bands[1] + bands[2] scans for a three-component
// file: one interleaved DC scan, then each component's 63 AC coefficients split into
// the given number of spectral bands (each at most 63).
inline std::vector<jpeg_scan_info> SpectralScript(const int bands[3]) {
  std::vector<jpeg_scan_info> scans;
  jpeg_scan_info dc{};
  dc.comps_in_scan = 3;
  dc.component_index[0] = 0;
  dc.component_index[1] = 1;
  dc.component_index[2] = 2;
  scans.push_back(dc);
  for (int c = 0; c < 3; ++c) {
    int start = 1;
    for (int b = 0; b < bands[c]; ++b) {
      const int end = (b == bands[c] - 1) ? 63 : start + (63 / bands[c]) - 1;
      jpeg_scan_info ac{};
      ac.comps_in_scan = 1;
      ac.component_index[0] = c;
      ac.Ss = start;
      ac.Se = end;
      scans.push_back(ac);
      start = end + 1;
    }
  }
  return scans;
}

// Fills `image` with top-down samples in libjpeg's layout: 24 bits for three
// components, 8 bits with the identity grey palette for one.
inline bool FillImageFromPlainSamples(CRasterImage& image, int width, int height, int components,
                                      const std::vector<uint8_t>& samples) {
  if (!image.Allocate(width, height, components == 1 ? 8 : 24, FORMAT_JPG)) return false;
  if (components == 1) image.MakeGrayPalette();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.RowPtr(height - 1 - y);
    const uint8_t* in = samples.data() + static_cast<size_t>(y) * width * components;
    if (components == 1) {
      std::memcpy(row, in, static_cast<size_t>(width));
    } else {
      for (int x = 0; x < width; ++x) {
        row[x * 3] = in[x * 3 + 2];
        row[x * 3 + 1] = in[x * 3 + 1];
        row[x * 3 + 2] = in[x * 3];
      }
    }
  }
  return true;
}

// Bytes of a CRasterImage's top-down picture in libjpeg's layout (RGB or grey), for
// comparing with PlainPicture::samples.
inline std::vector<uint8_t> ImageAsPlainSamples(const CRasterImage& image) {
  const int width = image.GetWidth();
  const int height = image.GetHeight();
  const int components = image.GetBitCount() == 8 ? 1 : 3;
  std::vector<uint8_t> samples(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = image.RowPtr(height - 1 - y);
    uint8_t* out = samples.data() + static_cast<size_t>(y) * width * components;
    if (components == 1) {
      std::memcpy(out, row, static_cast<size_t>(width));
    } else {
      for (int x = 0; x < width; ++x) {
        out[x * 3] = row[x * 3 + 2];
        out[x * 3 + 1] = row[x * 3 + 1];
        out[x * 3 + 2] = row[x * 3];
      }
    }
  }
  return samples;
}

// A hostile progressive file: a frame header claiming width x height with `components`
// full-size components, then `scans` DC-first scans over all of them (at most four;
// over more, the first component alone), each with one byte of entropy data, and the
// end-of-image marker when `end_marker`. A few hundred bytes that make a careless
// decoder hold the whole frame's coefficients and pass over them once per scan.
inline std::vector<uint8_t> HostileProgressive(int width, int height, int components, int scans, bool end_marker) {
  std::vector<uint8_t> file = {0xFF, 0xD8};
  auto segment = [&file](uint8_t marker, const std::vector<uint8_t>& payload) {
    file.push_back(0xFF);
    file.push_back(marker);
    file.push_back(static_cast<uint8_t>((payload.size() + 2) >> 8));
    file.push_back(static_cast<uint8_t>((payload.size() + 2) & 0xFF));
    file.insert(file.end(), payload.begin(), payload.end());
  };
  std::vector<uint8_t> dqt(65, 1);
  dqt[0] = 0;  // 8-bit table 0
  segment(0xDB, dqt);
  std::vector<uint8_t> sof = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height & 0xFF),
                              static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width & 0xFF),
                              static_cast<uint8_t>(components)};
  for (int c = 0; c < components; ++c) sof.insert(sof.end(), {static_cast<uint8_t>(c + 1), 0x11, 0});
  segment(0xC2, sof);
  std::vector<uint8_t> dht(1 + 16 + 1, 0);  // DC table 0: one 1-bit code, for category 0
  dht[1] = 1;
  segment(0xC4, dht);
  const int in_scan = components <= 4 ? components : 1;
  std::vector<uint8_t> sos = {static_cast<uint8_t>(in_scan)};
  for (int c = 0; c < in_scan; ++c) sos.insert(sos.end(), {static_cast<uint8_t>(c + 1), 0});
  sos.insert(sos.end(), {0, 0, 0});  // Ss = Se = 0, Ah = Al = 0
  for (int i = 0; i < scans; ++i) {
    segment(0xDA, sos);
    file.push_back(0);
  }
  if (end_marker) file.insert(file.end(), {0xFF, 0xD9});
  return file;
}

// Writes a large progressive RGB file to `path` without holding its samples: every row
// is the same pattern row. For tests that need a decode that takes a while.
inline bool WriteLargeProgressive(const std::string& path, int width, int height, int quality) {
  PlainEncodeSpec spec;
  spec.width = width;
  spec.height = height;
  spec.quality = quality;
  spec.progressive = true;
  spec.repeat_row = true;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7);
  detail::EncodeJob job{};
  job.file = std::fopen(path.c_str(), "wb");
  if (job.file == nullptr) return false;
  const bool ok = detail::RunEncode(&job, &spec, row.data());
  return std::fclose(job.file) == 0 && ok;
}

}  // namespace jpegtest
