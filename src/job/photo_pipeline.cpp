#include "job/photo_pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codecs/format_table.h"
#include "codecs/photo_file.h"
#include "codecs/row_codecs.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "image/row_scaler.h"
#include "job/made_from.h"
#include "job/replacing_file.h"
#include "job/target_size.h"
#include "job/thumbnail_maker.h"
#include "job/turn_upright.h"

std::string LoadFailureReason(const CRasterImage& image, const std::string& path) {
  if (image.props.error_text[0] != '\0') return FailureText(image.props);
  // No codec text: either the file does not open, or its codec refused it silently.
  std::string why;
  if (FILE* file = OpenPhotoFile(path.c_str(), &why)) {
    std::fclose(file);
    return "not a readable image of this format";
  }
  return "cannot open: " + why;
}

PhotoLoad LoadPhoto(CRasterImage& image, const std::string& path, int32_t format, std::string* reason) {
  // Always read: the colour profile and the orientation come with it, and a caller that
  // leaves the rest out strips it afterwards.
  image.props.keep_metadata = 1;
  if (!image.LoadFile(path.c_str(), format)) {
    if (reason != nullptr) *reason = LoadFailureReason(image, path);
    return PhotoLoad::kUnreadable;
  }
  // A cut file decodes with a grey or black lower part, which is no picture of the photo.
  if (image.props.truncated) {
    if (reason != nullptr) *reason = image.props.error_detail;
    return PhotoLoad::kDamaged;
  }
  return PhotoLoad::kLoaded;
}

ScaledByRows LoadScaledByRows(const BatchSettings& settings, const std::string& path, int32_t format,
                              int32_t thumb_width, int32_t thumb_height, CRasterImage& copy, CRasterImage& thumb,
                              std::string* reason) {
  ScaledByRows result;
  const char* off = std::getenv("VELMARIN_NO_ROW_STREAMING");
  if (off != nullptr && std::strcmp(off, "1") == 0) return result;
  ResizeFilter filter = ResizeFilter::kArea;
  if (!FilterFromName(settings.filter, &filter)) return result;
  // --fast is nearest neighbour whatever the filter, and nearest ignores --linear.
  const bool nearest = settings.fast != 0 || filter == ResizeFilter::kNearest;
  if (!nearest && (filter != ResizeFilter::kArea || settings.linear)) return result;
  CImageStream stream(STREAM_FILE);
  std::unique_ptr<CRowSource> source = MakeRowSource(stream, format);
  if (!source) return result;
  FILE* file = OpenPhotoFile(path.c_str(), nullptr);
  if (file == nullptr) return result;  // the whole way says why
  stream.Attach(file);
  struct Closer {
    FILE* file;
    ~Closer() { std::fclose(file); }
  } closer{file};
  CRasterImage& head = source->Head();
  head.props.keep_metadata = 1;
  head.props.stop = copy.props.stop;
  source->beyond_pixel_limit = true;
  if (source->Start() != RowStart::kReady || head.GetBitCount() != 24 || head.HasAlpha()) return result;

  const int32_t width = source->Width(), height = source->Height();
  const int orientation = PictureOrientation(format, head);
  const bool turned = OrientationSwapsSides(orientation);
  const int64_t upright_width = turned ? height : width;
  const int64_t upright_height = turned ? width : height;
  PixelSize size = TargetSize(settings, upright_width, upright_height);
  if (turned) std::swap(size.width, size.height);
  // ScaleTo averages areas only where both sides shrink; a copy of the photo's own size
  // is not scaled at all; a copy held whole keeps the pixel limit.
  if (!nearest && (size.width >= width || size.height >= height)) return result;
  if (nearest && size.width == width && size.height == height) return result;
  if (!ImageSizeAllowed(size.width, size.height)) return result;
  const int32_t copy_width = static_cast<int32_t>(size.width), copy_height = static_cast<int32_t>(size.height);
  CAreaRowScaler area;
  CNearestRowScaler fast;
  if (nearest ? !fast.Init(width, height, copy_width, copy_height) : !area.Init(width, height, copy_width, copy_height)) {
    return result;
  }
  // The copy's picture as ScaleTo makes it: the decode's props, a new header.
  CRasterImage out;
  out.CopyPropsIfEmpty(head);
  if (!out.Allocate(static_cast<int32_t>(size.width), static_cast<int32_t>(size.height), 24, head.props.format)) {
    return result;
  }
  CBoxRowShrinker shrinker;
  CRasterImage small(FORMAT_BMP);
  const bool thumbnail = thumb_width > 0 && thumb_height > 0;
  if (thumbnail) {
    const SizePair fit = FitInside(upright_width, upright_height, SizePair{thumb_width, thumb_height});
    const int32_t fit_width = turned ? fit.cy : fit.cx, fit_height = turned ? fit.cx : fit.cy;
    if (!shrinker.Init(width, height, fit_width, fit_height) || !small.Allocate(fit_width, fit_height, 24, FORMAT_BMP)) {
      return result;
    }
  }

  // From here on the photo is read this way, whatever comes.
  result.streamed = true;
  result.orientation = orientation;
  result.upright_width = upright_width;
  result.upright_height = upright_height;
  std::vector<uint8_t> row(source->RowBytes());
  int32_t copy_row = out.GetHeight() - 1;  // DIB rows run bottom-up
  int32_t thumb_row = small.GetHeight() - 1;
  const size_t copy_bytes = 3 * static_cast<size_t>(out.GetWidth());
  const size_t thumb_bytes = 3 * static_cast<size_t>(small.GetWidth());
  const auto put = [&](const uint8_t* scaled) { std::memcpy(out.RowPtr(copy_row--), scaled, copy_bytes); };
  while (source->NextRow(row.data(), nullptr)) {
    if (nearest) {
      fast.Push(row.data(), put);
    } else {
      area.Push(row.data(), put);
    }
    if (thumbnail) {
      shrinker.Push(row.data(), [&](const uint8_t* shrunk) { std::memcpy(small.RowPtr(thumb_row--), shrunk, thumb_bytes); });
    }
  }
  if (source->RowsDone() != height || !source->Finish()) {
    if (reason != nullptr) *reason = LoadFailureReason(head, path);
    result.load = PhotoLoad::kUnreadable;
    return result;
  }
  // A cut file decodes with a black lower part, which is no picture of the photo.
  if (head.props.truncated) {
    if (reason != nullptr) *reason = head.props.error_detail;
    result.load = PhotoLoad::kDamaged;
    return result;
  }
  out.props.metadata = head.props.metadata;
  copy.AdoptFrom(out);
  if (thumbnail) {
    small.props.metadata = copy.props.metadata;
    thumb.AdoptFrom(small);
  }
  return result;
}

int PictureOrientation(int32_t format, const CRasterImage& picture) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  if (entry == nullptr || entry->turn == TurnSource::kNone || !picture.props.metadata) return 1;
  return picture.props.metadata->orientation;
}

bool ScalePicture(CRasterImage& image, int64_t width, int64_t height, ResizeFilter filter, bool fast, bool linear,
                  std::string& error) {
  if (!ImageSizeAllowed(width, height)) {
    error = ImageTooLargeText(width, height);
    return false;
  }
  // --fast is nearest neighbour whatever the filter. ScaleWithFilter takes exactly
  // ScaleTo's call for the described methods, so their copies keep their bytes.
  if (!ScaleWithFilter(image, static_cast<int32_t>(width), static_cast<int32_t>(height),
                       fast ? ResizeFilter::kNearest : filter, linear)) {
    error = std::string("cannot scale: ") + image.props.error_text;
    return false;
  }
  return true;
}

void SetJpegEncoding(const BatchSettings& settings, CRasterImage& image) {
  switch (settings.jpegSubsampling) {
    case 444: image.props.jpeg_subsampling = 1; break;
    case 422: image.props.jpeg_subsampling = 2; break;
    case 420: image.props.jpeg_subsampling = 3; break;
    default: image.props.jpeg_subsampling = 0; break;
  }
  image.props.jpeg_progressive = settings.jpegProgressive ? 1 : 0;
  image.props.jpeg_optimize = settings.jpegOptimize ? 1 : 0;
}

bool TurnPicture(CRasterImage& image, int orientation, std::string& error) {
  if (TurnUprightOnePass(image, orientation)) return true;
  error = "cannot turn the picture upright";
  return false;
}

bool ShapeCopy(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t width, int64_t height,
               std::string& error) {
  const PixelSize size = TargetSize(settings, width, height);
  return ShapeCopyTo(settings, image, orientation, size.width, size.height, error);
}

bool ShapeCopyTo(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t upright_width,
                 int64_t upright_height, std::string& error) {
  PixelSize size{upright_width, upright_height};
  // The rule means the upright picture; the scaling works on it as stored.
  if (OrientationSwapsSides(orientation)) std::swap(size.width, size.height);
  if (size.width != image.GetWidth() || size.height != image.GetHeight()) {
    ResizeFilter filter = ResizeFilter::kArea;
    if (!FilterFromName(settings.filter, &filter)) {
      error = "unknown scaling filter: " + settings.filter;
      return false;
    }
    if (!ScalePicture(image, size.width, size.height, filter, settings.fast != 0, settings.linear, error)) return false;
  }
  return TurnPicture(image, orientation, error);
}

namespace {

// Writes through a replacing file whatever `write` puts into it: the encoder's output or
// bytes encoded before.
template <typename Write>
PictureWrite WriteThrough(const std::string& target, unsigned mode, const MadeFrom* made_from, int* record_failure,
                          std::string& error, const struct timespec* times, Write write) {
  CReplacingFile out(target, mode);
  if (times != nullptr) out.SetTimes(times);
  if (out.file() == nullptr) {
    error = out.ErrorText();
    return PictureWrite::kFileFailed;
  }
  if (const PictureWrite written = write(out.file()); written != PictureWrite::kWritten) return written;
  const int recorded = RecordMadeFrom(out.file(), made_from);
  if (record_failure != nullptr) *record_failure = recorded;
  if (!out.Commit()) {
    error = out.ErrorText();
    return PictureWrite::kFileFailed;
  }
  return PictureWrite::kWritten;
}

}  // namespace

PictureWrite WritePicture(CRasterImage& image, int32_t format, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          const struct timespec* times) {
  return WriteThrough(target, mode, made_from, record_failure, error, times, [&](FILE* file) {
    if (image.Encode(file, format)) return PictureWrite::kWritten;
    error = FailureText(image.props);
    return PictureWrite::kEncodeFailed;
  });
}

PictureWrite WriteEncoded(const std::vector<uint8_t>& bytes, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          const struct timespec* times) {
  return WriteThrough(target, mode, made_from, record_failure, error, times, [&](FILE* file) {
    // A short write leaves the stream's error set, which the commit reports with the
    // system's reason.
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    return PictureWrite::kWritten;
  });
}
