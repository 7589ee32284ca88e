#include "job/photo_pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "codecs/format_table.h"
#include "codecs/photo_file.h"
#include "codecs/row_codecs.h"
#include "image/filter_rows.h"
#include "image/orientation.h"
#include "image/over_white.h"
#include "image/raster_image.h"
#include "image/row_scaler.h"
#include "job/made_from.h"
#include "job/photo_dates.h"
#include "job/replacing_file.h"
#include "job/shrink_on_load.h"
#include "job/target_size.h"
#include "job/thumbnail_maker.h"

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

// What a photo read by rows holds: its source, the scaler and the thumbnail's shrinker.
struct CPhotoRows::Impl {
  CImageStream stream{STREAM_FILE};
  FILE* file = nullptr;
  std::string path;
  std::unique_ptr<CRowSource> source;
  // The scaler the copy's rows go through: area averaging, nearest neighbour (--fast),
  // or a convolution filter or bilinear (ScaleWithFilter's bytes).
  enum class Scaler { kArea, kNearest, kFilter } scaler = Scaler::kArea;
  CAreaRowScaler area;
  CNearestRowScaler fast;
  CFilterRowScaler filtered;
  // A photo with an alpha plane: its alpha rows follow by nearest neighbour, as
  // ScaleWith resamples the plane under area averaging, nearest and bilinear.
  bool alpha = false;
  CNearestRowScaler alpha_rows;
  int32_t format = 0;  // the photo's
  int32_t copy_width = 0, copy_height = 0;
  bool thumbnail = false;
  CBoxRowShrinker shrinker;
  int32_t thumb_width = 0, thumb_height = 0;
  int orientation = 1;
  int64_t upright_width = 0, upright_height = 0;

  ~Impl() {
    source.reset();
    if (file != nullptr) std::fclose(file);
  }

  // Reads every row, handing the scaled ones to put(row, alpha) (top first; alpha is the
  // row's scaled alpha row, null for a photo without alpha) and the thumbnail's to
  // `small`; the load's result, with the reason.
  template <typename Put>
  PhotoLoad Read(Put&& put, CRasterImage& small, std::string* reason) {
    if (thumbnail && !small.Allocate(thumb_width, thumb_height, 24, FORMAT_BMP)) {
      if (reason != nullptr) *reason = "Can't allocate memory";
      return PhotoLoad::kUnreadable;
    }
    const int32_t width = source->Width();
    std::vector<uint8_t> row(source->RowBytes());
    std::vector<uint8_t> alpha_row(alpha ? static_cast<size_t>(width) : 0);
    // The thumbnail shrinks the rows laid over white, as ShrinkByBoxAverage lays them.
    std::vector<uint8_t> flat(alpha && thumbnail ? row.size() : 0);
    int32_t thumb_row = small.GetHeight() - 1;  // DIB rows run bottom-up
    const size_t thumb_bytes = 3 * static_cast<size_t>(thumb_width);
    // The scaler and the alpha rows' picker finish an output row at their own source
    // rows: whichever comes first waits (a row or two) for its other half.
    const size_t copy_bytes = 3 * static_cast<size_t>(copy_width);
    std::deque<std::vector<uint8_t>> waiting_colour, waiting_alpha;
    auto colour_done = [&](const uint8_t* scaled) {
      if (!alpha) {
        put(scaled, static_cast<const uint8_t*>(nullptr));
      } else if (!waiting_alpha.empty()) {
        put(scaled, static_cast<const uint8_t*>(waiting_alpha.front().data()));
        waiting_alpha.pop_front();
      } else {
        waiting_colour.emplace_back(scaled, scaled + copy_bytes);
      }
    };
    auto alpha_done = [&](const uint8_t* picked) {
      if (!waiting_colour.empty()) {
        put(static_cast<const uint8_t*>(waiting_colour.front().data()), picked);
        waiting_colour.pop_front();
      } else {
        waiting_alpha.emplace_back(picked, picked + copy_width);
      }
    };
    while (source->NextRow(row.data(), alpha ? alpha_row.data() : nullptr)) {
      if (alpha) alpha_rows.Push(alpha_row.data(), alpha_done);
      switch (scaler) {
        case Scaler::kNearest: fast.Push(row.data(), colour_done); break;
        case Scaler::kFilter: filtered.Push(row.data(), colour_done); break;
        default: area.Push(row.data(), colour_done); break;
      }
      if (thumbnail) {
        const uint8_t* shrink = row.data();
        if (alpha) {
          std::memcpy(flat.data(), row.data(), flat.size());
          LayRowOverWhite(flat.data(), alpha_row.data(), width);
          shrink = flat.data();
        }
        shrinker.Push(shrink, [&](const uint8_t* shrunk) { std::memcpy(small.RowPtr(thumb_row--), shrunk, thumb_bytes); });
      }
    }
    CRasterImage& head = source->Head();
    if (source->RowsDone() != source->Height() || !source->Finish()) {
      if (reason != nullptr) *reason = LoadFailureReason(head, path);
      return PhotoLoad::kUnreadable;
    }
    // A cut file decodes with a black lower part, which is no picture of the photo.
    if (head.props.truncated) {
      if (reason != nullptr) *reason = head.props.error_detail;
      return PhotoLoad::kDamaged;
    }
    small.props.metadata = head.props.metadata;
    return PhotoLoad::kLoaded;
  }
};

CPhotoRows::CPhotoRows() = default;
CPhotoRows::~CPhotoRows() = default;

bool CPhotoRows::Open(const BatchSettings& settings, const std::string& path, int32_t format, int32_t thumb_width,
                      int32_t thumb_height, const std::atomic<bool>* stop) {
  impl_.reset();
  const char* off = std::getenv("VELMARIN_NO_ROW_STREAMING");
  if (off != nullptr && std::strcmp(off, "1") == 0) return false;
  ResizeFilter filter = ResizeFilter::kArea;
  if (!FilterFromName(settings.filter, &filter)) return false;
  // --fast is nearest neighbour whatever the filter, and nearest ignores --linear. The
  // convolution filters and bilinear go by rows without --linear (a 24-bit photo
  // without alpha is scaled on its plain bytes).
  const bool nearest = settings.fast != 0 || filter == ResizeFilter::kNearest;
  const bool filtered = !nearest && !settings.linear && CFilterRowScaler::Takes(filter);
  if (!nearest && !filtered && (filter != ResizeFilter::kArea || settings.linear)) return false;
  // A JPEG photo whose copy a convolution filter makes is read shrunk by the DCT scaling
  // where the whole way decodes it so (the same plan from the photo's head, which also
  // weighs the thumbnail's box): its rows are the shrunk decode's rows.
  const bool thumbnail = thumb_width > 0 && thumb_height > 0;
  ShrinkOnLoadPlan plan;
  if (filtered && format == FORMAT_JPG && FilterShrinksOnLoad(settings) && !ShrinkOnLoadSwitchedOff()) {
    // The plan weighs a square box, as the batch's thumbnails have.
    if (thumbnail && thumb_width != thumb_height) return false;
    plan = PlanPhotoShrinkOnLoad(settings, format, path, thumbnail ? thumb_width : 0);
  }
  const bool shrunk = plan.denominator > 1;
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->scaler = nearest ? Impl::Scaler::kNearest : filtered ? Impl::Scaler::kFilter : Impl::Scaler::kArea;
  impl->source = shrunk ? MakeScaledJpegRowSource(impl->stream, static_cast<int>(plan.decoded_width),
                                                  static_cast<int>(plan.decoded_height))
                        : MakeRowSource(impl->stream, format);
  if (!impl->source) return false;
  impl->file = OpenPhotoFile(path.c_str(), nullptr);
  if (impl->file == nullptr) return false;  // the whole way says why
  impl->stream.Attach(impl->file);
  CRowSource& source = *impl->source;
  CRasterImage& head = source.Head();
  head.props.keep_metadata = 1;
  head.props.stop = stop;
  source.beyond_pixel_limit = true;
  if (source.Start() != RowStart::kReady || head.GetBitCount() != 24) return false;
  // The convolution filters weigh colour by alpha (in floats): a photo with alpha goes
  // the whole way with them. Area averaging, nearest and bilinear scale the colour as
  // without alpha, and the alpha plane follows by nearest neighbour.
  impl->alpha = head.HasAlpha();
  if (impl->alpha && impl->scaler == Impl::Scaler::kFilter && filter != ResizeFilter::kBilinear) return false;
  impl->format = format;

  // The picture as read (shrunk, or the photo's own) and, upright, the photo's whole size.
  const int32_t width = source.Width(), height = source.Height();
  const int orientation = PictureOrientation(format, head);
  const bool turned = OrientationSwapsSides(orientation);
  const int64_t read_upright_width = turned ? height : width;
  const int64_t read_upright_height = turned ? width : height;
  // A shrunk decode other than the plan's read a file changed since its head: the whole
  // way decodes it again as it is now.
  if (shrunk && (width != plan.decoded_width || height != plan.decoded_height || orientation != plan.orientation)) {
    return false;
  }
  const int64_t upright_width = shrunk ? plan.width : read_upright_width;
  const int64_t upright_height = shrunk ? plan.height : read_upright_height;
  PixelSize size = TargetSize(settings, upright_width, upright_height);
  if (turned) std::swap(size.width, size.height);
  // ScaleTo averages areas only where both sides shrink; a copy of the picture's own
  // size is not scaled at all; a copy held whole keeps the pixel limit.
  if (impl->scaler == Impl::Scaler::kArea && (size.width >= width || size.height >= height)) return false;
  if (size.width == width && size.height == height) return false;
  if (!ImageSizeAllowed(size.width, size.height)) return false;
  impl->copy_width = static_cast<int32_t>(size.width);
  impl->copy_height = static_cast<int32_t>(size.height);
  bool planned = false;
  switch (impl->scaler) {
    case Impl::Scaler::kNearest: planned = impl->fast.Init(width, height, impl->copy_width, impl->copy_height); break;
    case Impl::Scaler::kFilter:
      planned = impl->filtered.Init(width, height, impl->copy_width, impl->copy_height, filter);
      break;
    default: planned = impl->area.Init(width, height, impl->copy_width, impl->copy_height); break;
  }
  if (!planned) return false;
  if (impl->alpha && !impl->alpha_rows.Init(width, height, impl->copy_width, impl->copy_height, 1)) return false;
  // Ratios that split pixels cost the row scaler about twice ScaleTo's time: only
  // photos whose whole picture would be large are read that way.
  // VELMARIN_ROW_STREAMING=1 reads every such photo by rows (for tests and measurements).
  constexpr int64_t kSplitRatioPixels = int64_t{24} << 20;
  const char* all = std::getenv("VELMARIN_ROW_STREAMING");
  const bool forced = all != nullptr && std::strcmp(all, "1") == 0;
  if (impl->scaler == Impl::Scaler::kArea && !forced && !impl->area.AllPlain() &&
      int64_t{width} * height <= kSplitRatioPixels) {
    return false;
  }
  // The thumbnail is shrunk from the picture as read, as the whole way shrinks it from
  // the (possibly shrunk) decode.
  impl->thumbnail = thumbnail;
  if (impl->thumbnail) {
    const SizePair fit = FitInside(read_upright_width, read_upright_height, SizePair{thumb_width, thumb_height});
    impl->thumb_width = turned ? fit.cy : fit.cx;
    impl->thumb_height = turned ? fit.cx : fit.cy;
    if (!impl->shrinker.Init(width, height, impl->thumb_width, impl->thumb_height)) return false;
  }
  impl->orientation = orientation;
  impl->upright_width = upright_width;
  impl->upright_height = upright_height;
  impl_ = std::move(impl);
  return true;
}

int CPhotoRows::orientation() const { return impl_ ? impl_->orientation : 1; }
int64_t CPhotoRows::upright_width() const { return impl_ ? impl_->upright_width : 0; }
int64_t CPhotoRows::upright_height() const { return impl_ ? impl_->upright_height : 0; }
CRasterImage& CPhotoRows::Head() { return impl_->source->Head(); }

PhotoLoad CPhotoRows::ReadPicture(CRasterImage& copy, CRasterImage& thumb, std::string* reason, bool upright) {
  const int orientation = upright ? impl_->orientation : 1;
  const bool swap = OrientationSwapsSides(orientation);
  const int32_t w = impl_->copy_width, h = impl_->copy_height;
  // The copy's picture as ScaleTo makes it (the decode's props, a new header), or as
  // TurnUpright then makes that.
  CRasterImage out;
  out.CopyPropsIfEmpty(Head());
  if (!out.Allocate(swap ? h : w, swap ? w : h, 24, Head().props.format)) {
    if (reason != nullptr) *reason = "Can't allocate memory";
    return PhotoLoad::kUnreadable;
  }
  if (impl_->alpha) {
    out.CreateAlphaPlane();
    if (!out.HasAlpha()) {
      if (reason != nullptr) *reason = "Can't allocate memory";
      return PhotoLoad::kUnreadable;
    }
  }
  const int32_t out_width = out.GetWidth();
  int32_t y = 0;  // the stored row coming, top-down
  const int32_t out_height = out.GetHeight();
  const size_t copy_bytes = 3 * static_cast<size_t>(w);
  CRasterImage small(FORMAT_BMP);
  const PhotoLoad load = impl_->Read(
      [&](const uint8_t* scaled, const uint8_t* alpha) {
        // The alpha plane's rows run as the DIB's.
        auto alpha_row = [&](int64_t v) {
          return out.alpha + static_cast<size_t>(out_height - 1 - v) * static_cast<size_t>(out_width);
        };
        if (orientation == 1) {
          std::memcpy(out.RowPtr(out_height - 1 - y), scaled, copy_bytes);
          if (alpha != nullptr) std::memcpy(alpha_row(y), alpha, static_cast<size_t>(w));
        } else {
          // Each pixel where the turn puts it (DIB rows run bottom-up).
          const UprightRow place = UprightRowOf(orientation, y, w, h);
          for (int32_t x = 0; x < w; ++x) {
            const int64_t u = place.u0 + place.du * x, v = place.v0 + place.dv * x;
            std::memcpy(out.RowPtr(out_height - 1 - static_cast<int32_t>(v)) + 3 * u, scaled + 3 * static_cast<size_t>(x), 3);
            if (alpha != nullptr) alpha_row(v)[u] = alpha[x];
          }
        }
        ++y;
      },
      small, reason);
  if (load != PhotoLoad::kLoaded) return load;
  // What the decode learnt by its end goes with the copy; a turned copy's record says
  // Orientation 1, in a record of its own (the thumbnail keeps the photo's), as
  // TurnUpright leaves it.
  out.props.metadata = Head().props.metadata;
  MarkUpright(out, orientation);
  copy.AdoptFrom(out);
  if (impl_->thumbnail) thumb.AdoptFrom(small);
  return load;
}

ScaledByRows LoadScaledByRows(const BatchSettings& settings, const std::string& path, int32_t format,
                              int32_t thumb_width, int32_t thumb_height, CRasterImage& copy, CRasterImage& thumb,
                              std::string* reason) {
  ScaledByRows result;
  CPhotoRows rows;
  if (!rows.Open(settings, path, format, thumb_width, thumb_height, copy.props.stop)) return result;
  result.streamed = true;
  result.orientation = rows.orientation();
  result.upright_width = rows.upright_width();
  result.upright_height = rows.upright_height();
  result.load = rows.ReadPicture(copy, thumb, reason, false);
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
  if (TurnUpright(image, orientation)) return true;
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

bool ScaleCopyInto(const BatchSettings& settings, CRasterImage& image, int orientation, int64_t upright_width,
                   int64_t upright_height, CRasterImage& out) {
  PixelSize size{upright_width, upright_height};
  if (OrientationSwapsSides(orientation)) std::swap(size.width, size.height);
  ResizeFilter filter = ResizeFilter::kArea;
  if (!FilterFromName(settings.filter, &filter)) return false;
  const bool fast = settings.fast != 0 || filter == ResizeFilter::kNearest;
  if (!fast && (filter != ResizeFilter::kArea || settings.linear)) return false;
  if (!ImageSizeAllowed(size.width, size.height)) return false;
  // ScalePicture's call for area and nearest is ScaleTo's, so the bytes are the same.
  return image.ScaleToInto(out, static_cast<int32_t>(size.width), static_cast<int32_t>(size.height), fast ? 1 : 0);
}

namespace {

// Writes through a replacing file whatever `write` puts into it: the encoder's output or
// bytes encoded before.
template <typename Write>
PictureWrite WriteThrough(const std::string& target, unsigned mode, const MadeFrom* made_from, int* record_failure,
                          std::string& error, TargetTimes* times, Write write) {
  CReplacingFile out(target, mode);
  if (times != nullptr) out.SetTimes(times->times);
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
  if (times != nullptr && out.times_refused() != 0) times->refused = out.times_refused();
  return PictureWrite::kWritten;
}

}  // namespace

PictureWrite WritePicture(CRasterImage& image, int32_t format, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          TargetTimes* times) {
  return WriteThrough(target, mode, made_from, record_failure, error, times, [&](FILE* file) {
    if (image.Encode(file, format)) return PictureWrite::kWritten;
    error = FailureText(image.props);
    return PictureWrite::kEncodeFailed;
  });
}

bool WritesByRows(int32_t format) {
  CImageStream probe;
  return MakeRowSink(probe, format) != nullptr;
}

PictureWrite WriteCopyByRows(CPhotoRows& rows, const CRasterImage& encoding, int32_t format, const std::string& target,
                             unsigned mode, const MadeFrom* made_from, int* record_failure, std::string& error,
                             TargetTimes* times, CRasterImage& thumb, PhotoLoad* load) {
  *load = PhotoLoad::kLoaded;
  CPhotoRows::Impl& impl = *rows.impl_;
  // The copy's head: its width, the photo's props with the encoder's choices.
  CRasterImage head;
  head.props = encoding.props;
  head.props.view_source = nullptr;
  // A copy in a format that keeps no transparency has it laid over white, as PrepareCopy
  // lays it (FlattenOntoWhite); the others take the alpha rows.
  const bool keep_alpha = impl.alpha && (format == impl.format || FormatKeepsTransparency(format));
  if (!head.Allocate(impl.copy_width, 1, 24, encoding.props.format)) {
    error = "cannot write: Can't allocate memory";
    return PictureWrite::kEncodeFailed;
  }
  if (keep_alpha) {
    head.CreateAlphaPlane();
    if (!head.HasAlpha()) {
      error = "cannot write: Can't allocate memory";
      return PictureWrite::kEncodeFailed;
    }
  }
  return WriteThrough(target, mode, made_from, record_failure, error, times, [&](FILE* file) {
    CImageStream stream(STREAM_FILE);
    stream.Attach(file);
    std::unique_ptr<CRowSink> sink = MakeRowSink(stream, format);
    if (!sink || sink->Start(head, impl.copy_height) != RowStart::kReady) {
      error = sink ? FailureText(sink->Head().props) : std::string("Unsupported operation for this format");
      return PictureWrite::kEncodeFailed;
    }
    bool written = true;
    std::vector<uint8_t> padded(sink->RowBytes(), 0);
    const size_t bytes = 3 * static_cast<size_t>(impl.copy_width);
    CRasterImage small(FORMAT_BMP);
    *load = impl.Read(
        [&](const uint8_t* scaled, const uint8_t* alpha) {
          std::memcpy(padded.data(), scaled, bytes);
          if (alpha != nullptr && !keep_alpha) LayRowOverWhite(padded.data(), alpha, impl.copy_width);
          written = written && sink->WriteRow(padded.data(), keep_alpha ? alpha : nullptr);
        },
        small, &error);
    if (*load != PhotoLoad::kLoaded) return PictureWrite::kEncodeFailed;
    if (!written || !sink->Finish()) {
      error = FailureText(sink->Head().props);
      return PictureWrite::kEncodeFailed;
    }
    if (impl.thumbnail) thumb.AdoptFrom(small);
    return PictureWrite::kWritten;
  });
}

PictureWrite WriteEncoded(const std::vector<uint8_t>& bytes, const std::string& target, unsigned mode,
                          const MadeFrom* made_from, int* record_failure, std::string& error,
                          TargetTimes* times) {
  return WriteThrough(target, mode, made_from, record_failure, error, times, [&](FILE* file) {
    // A short write leaves the stream's error set, which the commit reports with the
    // system's reason.
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    return PictureWrite::kWritten;
  });
}
