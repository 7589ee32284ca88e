#include "job/shrink_on_load.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/format_probe.h"
#include "codecs/format_table.h"
#include "codecs/jpeg_codec.h"
#include "codecs/webp_codec.h"
#include "image/convolve.h"
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/target_size.h"

namespace {

// The DCT scales the batch uses, smallest first. 3/8 and the like are left out: the
// library's odd scales blur more than the halvings and gain little.
constexpr int kDenominators[] = {8, 4, 2};

// The plan for a photo of `format` stored width x height with `orientation`, shrunk
// when `scalable`.
ShrinkOnLoadPlan PlanFromHead(const BatchSettings& settings, int32_t format, int64_t width, int64_t height,
                              int orientation, bool scalable, int32_t thumb_box) {
  ShrinkOnLoadPlan plan;
  if (width <= 0 || height <= 0) return plan;
  const bool turned = OrientationSwapsSides(orientation);
  plan.format = format;
  plan.orientation = orientation;
  plan.width = turned ? height : width;
  plan.height = turned ? width : height;
  plan.decoded_width = width;
  plan.decoded_height = height;
  if (!scalable || !FilterShrinksOnLoad(settings)) return plan;
  // Both needs are worked out upright: a side shrinks the same way whichever way it stands.
  const PixelSize copy = TargetSize(settings, plan.width, plan.height);
  int d = ShrinkOnLoadDenominator(plan.width, plan.height, copy.width, copy.height);
  if (d > 1 && thumb_box > 0) d = std::min(d, ThumbnailDenominator(plan.width, plan.height, thumb_box));
  plan.denominator = d;
  plan.decoded_width = ShrunkSide(width, d);
  plan.decoded_height = ShrunkSide(height, d);
  return plan;
}

// A shrunk WebP decode handed to `image` as a decode through the format table is.
bool DecodeWebpShrunk(CImageStream& stream, CRasterImage& image, int denominator) {
  CWebpCodec decoded;
  decoded.props.keep_metadata = image.props.keep_metadata;
  decoded.props.stop = image.props.stop;
  if (!decoded.DecodeScaled(stream, denominator)) {
    image.SetErrorText(decoded.props.error_text[0] != '\0' ? decoded.props.error_text
                                                           : FindImageFormat(FORMAT_WEBP)->read_failed);
    image.SetErrorDetail(decoded.props.error_detail);
    return false;
  }
  image.AdoptFrom(decoded);
  return true;
}

}  // namespace

int64_t ShrunkSide(int64_t side, int denominator) { return (side + denominator - 1) / denominator; }

int ShrinkOnLoadDenominator(int64_t width, int64_t height, int64_t copy_width, int64_t copy_height) {
  if (width <= 0 || height <= 0 || copy_width <= 0 || copy_height <= 0) return 1;
  for (const int d : kDenominators) {
    // Twice the copy: compared as halves so that no doubling can wrap.
    if (ShrunkSide(width, d) / 2 >= copy_width && ShrunkSide(height, d) / 2 >= copy_height) return d;
  }
  return 1;
}

int ThumbnailDenominator(int64_t width, int64_t height, int32_t box) {
  if (width <= 0 || height <= 0 || box <= 0) return 1;
  const PixelSize whole = ThumbnailSize(width, height, box);
  for (const int d : kDenominators) {
    const int64_t w = ShrunkSide(width, d);
    const int64_t h = ShrunkSide(height, d);
    if (w >= whole.width && h >= whole.height && ThumbnailSize(w, h, box) == whole) return d;
  }
  return 1;
}

bool FilterShrinksOnLoad(const BatchSettings& settings) {
  ResizeFilter filter = ResizeFilter::kArea;
  return settings.fast == 0 && FilterFromName(settings.filter, &filter) && !IsScaleToFilter(filter);
}

ShrinkableHead ShrinkableHeadOf(const WebpHead& head) {
  // libwebp scales no animation frames.
  return ShrinkableHead{FORMAT_WEBP, head.width, head.height, head.orientation, !head.animated};
}

ShrinkableHead ShrinkableHeadOf(int32_t format, const PhotoHead& head) {
  // libwebp scales no animation frames.
  return ShrinkableHead{format, head.width, head.height, head.orientation, !head.animated};
}

bool ReadShrinkableHead(int32_t format, const std::string& path, ShrinkableHead& head) {
  head = ShrinkableHead{};
  // HEIF (and AVIF) photos are decoded whole: libheif 1.15 decodes only whole pictures.
  // A HEIF file may carry a thumbnail item large enough for the copy, but that is a
  // separately encoded, smaller and softer picture than the photo, so it is not used.
  if (format != FORMAT_JPG && format != FORMAT_WEBP) return false;
  // The catalogue's probe: a JPEG's marker walk, a WebP's RIFF chunks. A head it refuses
  // (no size, or one the decode would refuse) plans a whole decode, which says why.
  PhotoHead photo;
  if (!ProbePhotoFile(path, format, &photo, nullptr)) return false;
  head = ShrinkableHeadOf(format, photo);
  return true;
}

ShrinkOnLoadPlan PlanShrinkOnLoad(const BatchSettings& settings, const ShrinkableHead& head, int32_t thumb_box) {
  return PlanFromHead(settings, head.format, head.width, head.height, head.orientation, head.scalable, thumb_box);
}

ShrinkOnLoadPlan PlanPhotoShrinkOnLoad(const BatchSettings& settings, int32_t format, const std::string& path,
                                       int32_t thumb_box) {
  ShrinkableHead head;
  if (!FilterShrinksOnLoad(settings) || !ReadShrinkableHead(format, path, head)) return ShrinkOnLoadPlan{};
  return PlanShrinkOnLoad(settings, head, thumb_box);
}

bool DecodeShrunk(CImageStream& stream, CRasterImage& image, const ShrinkOnLoadPlan& plan) {
  if (plan.format == FORMAT_WEBP) return DecodeWebpShrunk(stream, image, plan.denominator);
  return DecodeJpegScaled(stream, image, static_cast<int>(plan.decoded_width),
                          static_cast<int>(plan.decoded_height));
}

bool DecodedAsPlanned(const CRasterImage& image, int orientation, const ShrinkOnLoadPlan& plan) {
  return image.GetWidth() == plan.decoded_width && image.GetHeight() == plan.decoded_height &&
         orientation == plan.orientation;
}

bool ShrinkOnLoadSwitchedOff() {
  static const bool off = [] {
    const char* value = std::getenv("VELMARIN_NO_SHRINK_ON_LOAD");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return off;
}
