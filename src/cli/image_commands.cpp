// `velmarin-cli convert` and `velmarin-cli info`: the image layer for scripts.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "codecs/format_table.h"
#include "codecs/photo_file.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/batch_report.h"
#include "job/jpeg_head.h"
#include "job/process_photo.h"
#include "job/replacing_file.h"

namespace {

// The format to read a file as: the named one, else its extension's, else the one its
// first bytes announce. -1 when none is known.
int32_t InputFormat(const std::string& path, const std::string& name) {
  if (!name.empty()) return FormatFromName(name);
  const int32_t by_extension = FormatFromExtension(path);
  return by_extension >= 0 ? by_extension : SniffFormat(path);
}

// Why a load failed: the codec's text, or the system's when the file did not open.
std::string LoadFailure(const CRasterImage& image, const std::string& path) {
  if (image.props.error_text[0] != '\0') return FailureText(image.props);
  // No codec text: either the file does not open, or its codec refused it silently.
  std::string why;
  if (FILE* f = OpenPhotoFile(path.c_str(), &why)) {
    std::fclose(f);
    return "not a readable image of this format";
  }
  return "cannot open: " + why;
}

// Names and reasons as they reach the terminal: control bytes escaped.
std::string Shown(const std::string& text) { return TerminalText(text); }

// Loads a picture to convert or describe; false with the reason when it cannot be read
// or its data broke off before the picture was complete (whatever the codec made of
// the missing part is no picture of the photo).
bool LoadWhole(CRasterImage& image, const std::string& path, int32_t format, std::string& reason) {
  if (!image.LoadFile(path.c_str(), format)) {
    reason = LoadFailure(image, path);
    return false;
  }
  if (image.props.truncated) {
    reason = kMessageDamaged;
    if (image.props.error_detail[0] != '\0') reason += std::string(" (") + image.props.error_detail + ")";
    return false;
  }
  return true;
}

}  // namespace

int RunConvert(const ConvertOptions& options) {
  const int32_t in_format = InputFormat(options.input, options.input_format);
  if (in_format < 0) {
    std::fprintf(stderr, "velmarin-cli: unknown input format for %s (use --input-format)\n",
                 Shown(options.input).c_str());
    return kExitUsage;
  }
  const int32_t out_format =
      options.format.empty() ? FormatFromExtension(options.output) : FormatFromName(options.format);
  if (out_format < 0) {
    std::fprintf(stderr, "velmarin-cli: unknown output format for %s (use --format)\n", Shown(options.output).c_str());
    return kExitUsage;
  }
  if (!FormatWritable(out_format)) {
    std::fprintf(stderr, "velmarin-cli: %s can be read but not written\n", FormatName(out_format));
    return kExitUsage;
  }

  CRasterImage image;
  image.props.frame_index = options.frame;
  image.props.keep_metadata = 1;  // the copy carries what its format holds; --strip keeps the profile only
  std::string reason;
  if (!LoadWhole(image, options.input, in_format, reason)) {
    std::fprintf(stderr, "velmarin-cli: cannot read %s: %s\n", Shown(options.input).c_str(), Shown(reason).c_str());
    return kExitFailures;
  }
  if (!options.keep_metadata && image.props.metadata) image.props.metadata->StripPersonal();
  if (options.scale) {
    // The batch's arithmetic: unsigned 32-bit products, truncating division.
    const uint32_t percent = static_cast<uint32_t>(*options.scale);
    const uint32_t width = static_cast<uint32_t>(image.GetWidth()) * percent / 100;
    const uint32_t height = static_cast<uint32_t>(image.GetHeight()) * percent / 100;
    if (ImageSizeAllowed(width, height)) {
      image.ScaleTo(static_cast<int32_t>(width), static_cast<int32_t>(height), options.fast ? 1 : 0);
    } else {
      std::fprintf(stderr, "velmarin-cli: %u x %u is no size to scale to; keeping %d x %d\n", width, height,
                   image.GetWidth(), image.GetHeight());
    }
  }
  // As the batch does, and after the scaling as there: a camera's portrait is turned
  // to stand upright in the pixels, and the copy's EXIF then says Orientation 1.
  JpegHead head;
  if (in_format == FORMAT_JPG) ReadJpegHead(options.input, head);
  if (!TurnUpright(image, OrientationToTurn(in_format, image, head))) {
    std::fprintf(stderr, "velmarin-cli: cannot turn %s upright\n", Shown(options.input).c_str());
    return kExitFailures;
  }
  if (options.quality) image.props.jpeg_quality = static_cast<uint8_t>(std::clamp(*options.quality, 1, 100));
  image.props.lossless = options.lossless ? 1 : 0;

  CReplacingFile out(options.output);
  if (out.file() == nullptr) {
    std::fprintf(stderr, "velmarin-cli: %s\n", Shown(out.ErrorText()).c_str());
    return kExitFailures;
  }
  if (!image.Encode(out.file(), out_format)) {
    std::fprintf(stderr, "velmarin-cli: cannot write %s: %s\n", Shown(options.output).c_str(),
                 Shown(FailureText(image.props)).c_str());
    return kExitFailures;
  }
  if (!out.Commit()) {
    std::fprintf(stderr, "velmarin-cli: %s\n", Shown(out.ErrorText()).c_str());
    return kExitFailures;
  }
  if (image.props.metadata) {
    for (const std::string& note : image.props.metadata->notes) std::fprintf(stderr, "velmarin-cli: note: %s\n", Shown(note).c_str());
  }
  std::printf("%s: %d x %d, %d bits, written as %s\n", Shown(options.output).c_str(), image.GetWidth(), image.GetHeight(),
              image.GetBitCount(), FormatName(out_format));
  return kExitOk;
}

int RunInfo(const std::vector<std::string>& files) {
  int status = kExitOk;
  for (const std::string& path : files) {
    const int32_t format = InputFormat(path, "");
    if (format < 0) {
      std::printf("%s: error: unknown format\n", Shown(path).c_str());
      status = kExitFailures;
      continue;
    }
    CRasterImage image;
    std::string reason;
    if (!LoadWhole(image, path, format, reason)) {
      std::printf("%s: error: %s\n", Shown(path).c_str(), Shown(reason).c_str());
      status = kExitFailures;
      continue;
    }
    const bool alpha = image.HasAlpha() || image.props.palette_alpha != 0;
    const int frames = image.props.frame_count > 0 ? image.props.frame_count : 1;
    std::printf("%s: %s, %d x %d, %d bits, palette %u, frames %d, %d x %d dpi, alpha %s\n", Shown(path).c_str(),
                FormatName(format), image.GetWidth(), image.GetHeight(), image.GetBitCount(), image.header.biClrUsed,
                frames, image.props.dpi_x, image.props.dpi_y, alpha ? "yes" : "no");
  }
  return status;
}
