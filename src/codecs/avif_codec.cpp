#include "codecs/avif_codec.h"

#include <avif/avif.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/metadata_colour.h"
#include "codecs/metadata_exif.h"
#include "codecs/stream_reader.h"
#include "image/index_rows.h"
#include "image/orientation.h"

// libavif is a C library that calls nothing of ours while it works (files are handed
// to it whole, in memory), so no exception can cross one of its frames; the only ones
// thrown here are std::bad_alloc from our own buffers, caught at the two entry points.

namespace {

constexpr char kReadFailed[] = "Error reading AVIF file";
constexpr char kSaveFailed[] = "Error saving AVIF file";
constexpr char kNoMemoryText[] = "Can't allocate memory";
constexpr char kEmptyText[] = "AVIF file is empty";
constexpr char kHugeFileText[] = "AVIF file is larger than 1 GB";
constexpr char kNotAvifText[] = "not an AVIF file";
constexpr char kDamagedText[] = "AVIF file is damaged";
constexpr char kTruncatedText[] = "AVIF file is truncated";
constexpr char kNoPictureText[] = "AVIF file holds no picture";
constexpr char kBadPictureDataText[] = "AVIF picture data is damaged";
constexpr char kNoDecoderText[] = "no AV1 decoder available";
constexpr char kNoEncoderText[] = "no AV1 encoder available";
constexpr char kUnsupportedText[] = "AVIF file uses a feature this reader lacks";
constexpr char kNoPixelsText[] = "AVIF picture has no pixels";
constexpr char kConvertText[] = "AVIF picture cannot be converted to RGB";
constexpr char kDepthText[] = "AVIF files are written from 1-, 4-, 8- or 24-bit pictures only";

// A file is read whole into memory; one above this is refused before reading. The
// largest picture allowed, coded at a quality nobody uses, stays far below it.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

struct DecoderDeleter {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
struct EncoderDeleter {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct ImageDeleter {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using DecoderPtr = std::unique_ptr<avifDecoder, DecoderDeleter>;
using EncoderPtr = std::unique_ptr<avifEncoder, EncoderDeleter>;
using ImagePtr = std::unique_ptr<avifImage, ImageDeleter>;

// The encoded file libavif hands back, released however the encode ends.
struct EncodedBytes {
  avifRWData data = AVIF_DATA_EMPTY;
  EncodedBytes() = default;
  EncodedBytes(const EncodedBytes&) = delete;
  EncodedBytes& operator=(const EncodedBytes&) = delete;
  ~EncodedBytes() { avifRWDataFree(&data); }
};


// The reason a reader gives for each of libavif's results.
const char* ReadReason(avifResult result) {
  switch (result) {
    case AVIF_RESULT_INVALID_FTYP: return kNotAvifText;
    case AVIF_RESULT_TRUNCATED_DATA: return kTruncatedText;
    case AVIF_RESULT_BMFF_PARSE_FAILED:
    case AVIF_RESULT_ISPE_SIZE_MISMATCH:
    case AVIF_RESULT_COLOR_ALPHA_SIZE_MISMATCH:
    case AVIF_RESULT_INVALID_IMAGE_GRID:
    case AVIF_RESULT_INVALID_EXIF_PAYLOAD:
    case AVIF_RESULT_INCOMPATIBLE_IMAGE: return kDamagedText;
    case AVIF_RESULT_NO_CONTENT:
    case AVIF_RESULT_NO_AV1_ITEMS_FOUND:
    case AVIF_RESULT_NO_IMAGES_REMAINING: return kNoPictureText;
    case AVIF_RESULT_DECODE_COLOR_FAILED:
    case AVIF_RESULT_DECODE_ALPHA_FAILED: return kBadPictureDataText;
    case AVIF_RESULT_NO_CODEC_AVAILABLE: return kNoDecoderText;
    case AVIF_RESULT_UNSUPPORTED_DEPTH:
    case AVIF_RESULT_NO_YUV_FORMAT_SELECTED:
    case AVIF_RESULT_NOT_IMPLEMENTED: return kUnsupportedText;
    case AVIF_RESULT_REFORMAT_FAILED: return kConvertText;
    case AVIF_RESULT_OUT_OF_MEMORY: return kNoMemoryText;
    default: return kReadFailed;
  }
}

// The reason a writer gives for each of libavif's results.
const char* WriteReason(avifResult result) {
  switch (result) {
    case AVIF_RESULT_NO_CODEC_AVAILABLE: return kNoEncoderText;
    case AVIF_RESULT_OUT_OF_MEMORY: return kNoMemoryText;
    default: return kSaveFailed;
  }
}

// Fails the call with `text` and libavif's words for `result`, followed by its
// diagnostic message when it left one ("BMFF_PARSE_FAILED: Box[ftyp] is too small").
bool Fail(CRasterImage& image, const char* text, avifResult result, const avifDiagnostics* diag) {
  image.SetErrorText(text);
  std::string detail = avifResultToString(result);
  if (diag != nullptr && diag->error[0] != '\0') detail += std::string(": ") + diag->error;
  image.SetErrorDetail(detail.c_str());
  return false;
}

bool Fail(CRasterImage& image, const char* text) {
  image.SetErrorText(text);
  image.SetErrorDetail("");
  return false;
}

// True when libavif refused the container's picture size as above its size limit (ours),
// with that size. libavif 0.11 tells it only in its message ("Item ID [1] dimensions
// are too large [20000x20000]"); should the words change, the refusal keeps libavif's
// own reason.
bool RefusedAsTooLarge(const avifDiagnostics& diag, uint32_t* width, uint32_t* height) {
  static constexpr char kTooLarge[] = "dimensions are too large [";
  const char* at = std::strstr(diag.error, kTooLarge);
  unsigned int w = 0, h = 0;
  if (at == nullptr || std::sscanf(at + sizeof(kTooLarge) - 1, "%ux%u]", &w, &h) != 2) return false;
  if (!ImageTooLarge(w, h)) return false;
  *width = w;
  *height = h;
  return true;
}

// Reads the rest of the stream. Null when it worked, else the reason.
const char* ReadRest(CImageStream& stream, std::vector<uint8_t>& bytes) {
  switch (ReadStreamRest(stream, kMaxFileBytes, bytes)) {
    case StreamRest::kRead:
      return nullptr;
    case StreamRest::kEmpty:
      return kEmptyText;
    case StreamRest::kTooLarge:
      return kHugeFileText;
    case StreamRest::kUnreadable:
      break;
  }
  return kReadFailed;
}

// The EXIF Orientation that turns a picture as an AVIF file's rotation (`angle`
// quarter turns counter-clockwise) followed by its mirror (`mode` 0: top and bottom
// exchanged, 1: left and right, -1: none) do, for TurnUpright. A vertical mirror after
// a turn is the turn plus a half turn, followed by a horizontal mirror.
int OrientationOfTransforms(int angle, int mode) {
  static constexpr int kTurned[4] = {1, 8, 3, 6};    // no mirror
  static constexpr int kMirrored[4] = {2, 7, 4, 5};  // then left and right exchanged
  angle &= 3;
  if (mode < 0) return kTurned[angle];
  if (mode == 0) angle = (angle + 2) & 3;
  return kMirrored[angle];
}

// Where the TIFF header starts in an AVIF file's EXIF payload. libavif 0.11 hands the
// payload on from behind its 4-byte offset field without applying the offset, so it may
// still start with "Exif\0\0" or other bytes; the header is searched for as libavif's
// writer does. `size` when there is none.
size_t TiffHeaderOffset(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size; ++i) {
    if ((data[i] == 'I' && data[i + 1] == 'I' && data[i + 2] == 42 && data[i + 3] == 0) ||
        (data[i] == 'M' && data[i + 1] == 'M' && data[i + 2] == 0 && data[i + 3] == 42)) {
      return i;
    }
  }
  return size;
}

// The record of what the file says about the photo, for a width x height picture that
// stands as viewers show it after the turn `orientation` (the file's own rotation and
// mirror) was applied.
std::shared_ptr<PhotoMetadata> ReadAvifMetadata(const avifImage& file, int32_t width, int32_t height,
                                                int orientation) {
  auto m = std::make_shared<PhotoMetadata>();
  if (file.icc.size > 0) {
    if (IccProfileReadable(file.icc.data, file.icc.size)) {
      m->icc.assign(file.icc.data, file.icc.data + file.icc.size);
    } else {
      m->notes.push_back("AVIF colour profile left out: lcms2 cannot read it as an ICC profile");
    }
  }
  if (file.xmp.size > 0) m->xmp.assign(file.xmp.data, file.xmp.data + file.xmp.size);
  if (file.exif.size > 0) {
    const size_t offset = TiffHeaderOffset(file.exif.data, file.exif.size);
    if (offset == file.exif.size) {
      m->notes.push_back("EXIF block left out: no TIFF header in the AVIF file's EXIF item");
    } else {
      TakeExifBlock(*m, file.exif.data + offset, file.exif.size - offset);
    }
  }
  // The file's rotation and mirror properties, not its EXIF, say how the picture is
  // shown, and they have been applied: the pixels stand upright, and the block kept
  // must say so too. An EXIF Orientation that asked for another turn is noted.
  if (!m->exif.empty() && m->orientation != orientation) {
    m->notes.push_back("EXIF Orientation " + std::to_string(m->orientation) +
                       " not applied: an AVIF file is turned by its own rotation and mirror properties");
  }
  m->orientation = 1;
  if (!m->exif.empty()) {
    std::string reason;
    if (!UpdateExifForCopy(m->exif, 1, static_cast<uint32_t>(width), static_cast<uint32_t>(height), &reason)) {
      m->exif.clear();
      m->notes.push_back("EXIF block left out: " + reason);
    }
  }
  return m;
}

// Reverses the order of the picture's rows in place (libavif writes rows top first,
// the image keeps them bottom first).
void ReverseRows(uint8_t* pixels, size_t stride, int32_t height, std::vector<uint8_t>& spare) {
  spare.resize(stride);
  for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = pixels + static_cast<size_t>(top) * stride;
    uint8_t* b = pixels + static_cast<size_t>(bottom) * stride;
    std::memcpy(spare.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, spare.data(), stride);
  }
}

bool DecodeAvif(CAvifCodec& image, CImageStream& stream) {
  const std::atomic<bool>* stop = image.props.stop;
  if (StopRequested(stop)) return Fail(image, kStoppedText);
  std::vector<uint8_t> bytes;
  if (const char* reason = ReadRest(stream, bytes)) return Fail(image, reason);

  DecoderPtr decoder(avifDecoderCreate());
  if (!decoder) return Fail(image, kNoMemoryText);
  // One photo per core: the batch's workers already keep every core busy.
  decoder->maxThreads = 1;
  // libavif refuses larger pictures itself, from the container's sizes and before it
  // allocates anything for them, and hands the same limit to dav1d for the coded
  // frame. Only the pixel count is limited, as for every other format: no side limit
  // of its own (AV1 has one, 65536).
  decoder->imageSizeLimit = static_cast<uint32_t>(kMaxImagePixels);
  decoder->imageDimensionLimit = 0;
  // libavif's strict checks, but for two properties that writers in wide use left out
  // and that say nothing the AV1 data does not: the pixel information (libheif 1.11 and
  // older) and the alpha picture's size (avif-serialize 0.7.3 and older, behind cavif).
  // A crop that cannot be honoured still fails the file: its picture would not be the
  // one viewers show.
  decoder->strictFlags = AVIF_STRICT_ENABLED & ~(AVIF_STRICT_PIXI_REQUIRED | AVIF_STRICT_ALPHA_ISPE_REQUIRED);
  const bool keep_metadata = image.props.keep_metadata != 0;
  decoder->ignoreExif = keep_metadata ? AVIF_FALSE : AVIF_TRUE;
  decoder->ignoreXMP = keep_metadata ? AVIF_FALSE : AVIF_TRUE;
  avifResult result = avifDecoderSetSource(decoder.get(), AVIF_DECODER_SOURCE_PRIMARY_ITEM);
  if (result == AVIF_RESULT_OK) result = avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size());
  if (result == AVIF_RESULT_OK) result = avifDecoderParse(decoder.get());
  if (result != AVIF_RESULT_OK) {
    uint32_t too_wide = 0, too_high = 0;
    if (RefusedAsTooLarge(decoder->diag, &too_wide, &too_high)) {
      return Fail(image, ImageTooLargeText(too_wide, too_high).c_str());
    }
    return Fail(image, ReadReason(result), result, &decoder->diag);
  }

  const avifImage* file = decoder->image;
  if (ImageTooLarge(file->width, file->height)) {
    return Fail(image, ImageTooLargeText(file->width, file->height).c_str());
  }
  if (!ImageSizeAllowed(file->width, file->height)) return Fail(image, kNoPixelsText);
  // The coded frames may not be larger than the container says the picture is (libavif
  // refuses a mismatch only once they are decoded): dav1d, which opens when the first
  // frame is decoded, takes this limit and refuses larger frames before it allocates
  // them, so a small file cannot make it decode a picture of the largest size.
  decoder->imageSizeLimit = file->width * file->height;
  if (StopRequested(stop)) return Fail(image, kStoppedText);
  result = avifDecoderNextImage(decoder.get());
  if (result != AVIF_RESULT_OK) return Fail(image, ReadReason(result), result, &decoder->diag);
  if (StopRequested(stop)) return Fail(image, kStoppedText);
  file = decoder->image;
  // The coded picture may differ from what the container said.
  if (ImageTooLarge(file->width, file->height)) {
    return Fail(image, ImageTooLargeText(file->width, file->height).c_str());
  }
  if (!ImageSizeAllowed(file->width, file->height)) return Fail(image, kNoPixelsText);

  // The clean aperture (a crop) comes first, on the coded picture: its offsets are
  // whole chroma samples (libavif's strict check refuses a file whose crop is not), so
  // the crop is a view into the decoded planes and costs nothing.
  avifCropRect crop = {0, 0, file->width, file->height};
  if ((file->transformFlags & AVIF_TRANSFORM_CLAP) != 0) {
    avifDiagnostics diag;
    avifCropRect rect;
    if (avifCropRectConvertCleanApertureBox(&rect, &file->clap, file->width, file->height, file->yuvFormat, &diag)) {
      crop = rect;
    }
  }
  ImagePtr view(avifImageCreateEmpty());
  if (!view) return Fail(image, kNoMemoryText);
  result = avifImageSetViewRect(view.get(), file, &crop);
  if (result != AVIF_RESULT_OK) return Fail(image, kConvertText, result, nullptr);

  const int32_t width = static_cast<int32_t>(crop.width);
  const int32_t height = static_cast<int32_t>(crop.height);
  const bool with_alpha = view->alphaPlane != nullptr;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, view.get());
  rgb.depth = 8;
  rgb.format = with_alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
  std::vector<uint8_t> bgra;
  if (with_alpha) {
    // Four bytes a pixel, split into the picture and its alpha plane below.
    rgb.rowBytes = static_cast<uint32_t>(width) * 4;
    bgra.resize(static_cast<size_t>(rgb.rowBytes) * static_cast<size_t>(height));
    rgb.pixels = bgra.data();
  } else {
    // Straight into the picture, top row first; the rows are put in order afterwards.
    if (!image.Allocate(width, height, 24, image.props.format)) return Fail(image, kNoMemoryText);
    rgb.rowBytes = static_cast<uint32_t>(image.props.row_bytes);
    rgb.pixels = image.props.pixels;
  }
  result = avifImageYUVToRGB(view.get(), &rgb);
  if (result != AVIF_RESULT_OK) return Fail(image, kConvertText, result, nullptr);

  // What the file says besides its pixels, before the decoder and its planes go.
  const int transform_angle = (file->transformFlags & AVIF_TRANSFORM_IROT) != 0 ? file->irot.angle : 0;
  const int mirror_mode = (file->transformFlags & AVIF_TRANSFORM_IMIR) != 0 ? file->imir.mode : -1;
  const int orientation = OrientationOfTransforms(transform_angle, mirror_mode);
  std::shared_ptr<PhotoMetadata> metadata;
  if (keep_metadata) {
    const bool sides_swap = OrientationSwapsSides(orientation);
    metadata = ReadAvifMetadata(*file, sides_swap ? height : width, sides_swap ? width : height, orientation);
  }
  view.reset();
  decoder.reset();
  std::vector<uint8_t>().swap(bytes);

  if (with_alpha) {
    if (!image.Allocate(width, height, 24, image.props.format)) return Fail(image, kNoMemoryText);
    image.CreateAlphaPlane();
    if (!image.HasAlpha()) return Fail(image, kNoMemoryText);
    for (int32_t j = 0; j < height; ++j) {
      const int32_t y = height - 1 - j;
      const uint8_t* s = bgra.data() + static_cast<size_t>(j) * rgb.rowBytes;
      uint8_t* d = image.RowPtr(y);
      uint8_t* a = image.alpha + static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int32_t x = 0; x < width; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        a[x] = s[3];
      }
    }
  } else {
    std::vector<uint8_t> spare;
    ReverseRows(image.props.pixels, static_cast<size_t>(image.props.row_bytes), height, spare);
  }
  image.props.metadata = std::move(metadata);
  if (!TurnUpright(image, orientation)) return Fail(image, kNoMemoryText);
  return true;
}

// ---- writing ----

// The rows libavif converts, top row first: blue, green, red (and alpha) per pixel.
struct RgbRows {
  std::vector<uint8_t> pixels;
  uint32_t row_bytes = 0;
  bool with_alpha = false;
};

// Builds the rows of a 24-bit picture. Alpha comes from the alpha plane (scaled to
// 0..alpha_max, as the PNG writer does) when the picture keeps one, or marks the
// pixels of a transparent colour.
void RowsOf24Bit(const CRasterImage& image, RgbRows& out) {
  const int32_t w = image.GetWidth();
  const int32_t h = image.GetHeight();
  const bool plane = image.props.pixel_type == 4 && image.HasAlpha();
  const bool key = !plane && image.props.transparent_index >= 0;
  out.with_alpha = plane || key;
  const size_t channels = out.with_alpha ? 4 : 3;
  out.row_bytes = static_cast<uint32_t>(static_cast<size_t>(w) * channels);
  out.pixels.resize(static_cast<size_t>(out.row_bytes) * static_cast<size_t>(h));
  const RGBQUAD colour = image.TransparentColor();
  const uint32_t alpha_max = image.props.alpha_max;
  for (int32_t j = 0; j < h; ++j) {
    const int32_t y = h - 1 - j;
    const uint8_t* s = image.RowPtr(y);
    uint8_t* d = out.pixels.data() + static_cast<size_t>(j) * out.row_bytes;
    if (!out.with_alpha) {
      std::memcpy(d, s, static_cast<size_t>(w) * 3);
      continue;
    }
    const uint8_t* a = plane ? image.alpha + static_cast<size_t>(y) * static_cast<size_t>(w) : nullptr;
    for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      if (plane) {
        d[3] = static_cast<uint8_t>(a[x] * alpha_max / 255);
      } else {
        d[3] = s[0] == colour.rgbBlue && s[1] == colour.rgbGreen && s[2] == colour.rgbRed ? 0 : 255;
      }
    }
  }
}

// Builds the rows of a 1-, 4- or 8-bit picture through its palette. Palette alphas
// and a transparent index become alpha.
void RowsOfIndexed(const CRasterImage& image, RgbRows& out) {
  const int32_t w = image.GetWidth();
  const int32_t h = image.GetHeight();
  const int bits = image.GetBitCount();
  const int32_t palette_size = static_cast<int32_t>(image.header.biClrUsed);
  const int32_t ti = image.props.transparent_index;
  const bool key = ti >= 0 && ti < palette_size;
  const bool palette_alpha = image.props.palette_alpha != 0;
  out.with_alpha = key || palette_alpha;
  uint8_t table[256][4] = {};
  for (int32_t i = 0; i < 256; ++i) {
    const RGBQUAD q = image.PaletteQuad(i);  // black past the palette's end
    table[i][0] = q.rgbBlue;
    table[i][1] = q.rgbGreen;
    table[i][2] = q.rgbRed;
    table[i][3] = palette_alpha && i < palette_size ? q.rgbReserved : 255;
  }
  if (key) table[ti][3] = 0;
  const size_t channels = out.with_alpha ? 4 : 3;
  out.row_bytes = static_cast<uint32_t>(static_cast<size_t>(w) * channels);
  out.pixels.resize(static_cast<size_t>(out.row_bytes) * static_cast<size_t>(h));
  std::vector<uint8_t> indices(static_cast<size_t>(w));
  for (int32_t j = 0; j < h; ++j) {
    index_rows::Unpack(image.RowPtr(h - 1 - j), bits, w, indices.data());
    uint8_t* d = out.pixels.data() + static_cast<size_t>(j) * out.row_bytes;
    for (int32_t x = 0; x < w; ++x, d += channels) std::memcpy(d, table[indices[static_cast<size_t>(x)]], channels);
  }
}

// Hands the record's blocks to libavif and notes what an AVIF file has no place for.
// The EXIF block says the record's orientation; libavif turns an orientation other
// than 1 into the file's own rotation and mirror properties, so viewers that ignore
// EXIF show the picture the same way.
void SetAvifMetadata(PhotoMetadata& m, int32_t width, int32_t height, avifImage& out) {
  const std::vector<uint8_t> exif = ExifBlockForCopy(m, width, height);
  if (!exif.empty()) avifImageSetMetadataExif(&out, exif.data(), exif.size());
  if (!m.xmp.empty()) avifImageSetMetadataXMP(&out, m.xmp.data(), m.xmp.size());
  if (!m.icc.empty()) avifImageSetProfileICC(&out, m.icc.data(), m.icc.size());
  if (!m.extended_xmp.empty()) m.notes.push_back("extended XMP left out: an AVIF file holds one XMP packet");
  if (!m.photoshop.empty()) m.notes.push_back("IPTC block left out: an AVIF file has no place for it");
  if (!m.comments.empty()) m.notes.push_back("comments left out: an AVIF file has no place for them");
  if (!m.texts.empty()) m.notes.push_back("PNG text chunks left out: an AVIF file has no place for them");
  if (m.icc.empty() && !m.has_srgb && (m.has_gamma || m.has_chrm)) {
    m.notes.push_back("PNG gamma and chromaticities left out: the AVIF copy is marked sRGB");
  }
}

bool EncodeAvif(CAvifCodec& image, CImageStream& stream) {
  if (stream.kind() == STREAM_FILE && !stream.handle()) return Fail(image, kSaveFailed);
  if (!image.HasDib() || !ImageSizeAllowed(image.GetWidth(), image.GetHeight())) return Fail(image, kSaveFailed);
  const int bits = image.GetBitCount();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return Fail(image, kDepthText);
  const int32_t width = image.GetWidth();
  const int32_t height = image.GetHeight();

  RgbRows rows;
  if (bits == 24) {
    RowsOf24Bit(image, rows);
  } else {
    RowsOfIndexed(image, rows);
  }

  // 8-bit 4:2:0: AV1's Main profile, which every AVIF reader decodes (hardware
  // decoders and some browsers take no other), from 8-bit sources that are 4:2:0
  // themselves as a rule (camera JPEGs); libvips writes the same below quality 90.
  ImagePtr picture(avifImageCreate(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8,
                                   AVIF_PIXEL_FORMAT_YUV420));
  if (!picture) return Fail(image, kNoMemoryText);
  picture->yuvRange = AVIF_RANGE_FULL;
  picture->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  const bool with_profile = image.props.metadata && !image.props.metadata->icc.empty();
  // Without a profile the pixels are sRGB; with one, the profile says what they are.
  picture->colorPrimaries = with_profile ? AVIF_COLOR_PRIMARIES_UNSPECIFIED : AVIF_COLOR_PRIMARIES_BT709;
  picture->transferCharacteristics =
      with_profile ? AVIF_TRANSFER_CHARACTERISTICS_UNSPECIFIED : AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  if (image.props.metadata) SetAvifMetadata(*image.props.metadata, width, height, *picture);

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, picture.get());
  rgb.depth = 8;
  rgb.format = rows.with_alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
  rgb.pixels = rows.pixels.data();
  rgb.rowBytes = rows.row_bytes;
  avifResult result = avifImageRGBToYUV(picture.get(), &rgb);
  if (result != AVIF_RESULT_OK) return Fail(image, WriteReason(result), result, nullptr);
  std::vector<uint8_t>().swap(rows.pixels);

  EncoderPtr encoder(avifEncoderCreate());
  if (!encoder) return Fail(image, kNoMemoryText);
  // libaom where libavif has it: the speeds and quantizers here were measured with it.
  if (avifCodecName(AVIF_CODEC_CHOICE_AOM, AVIF_CODEC_FLAG_CAN_ENCODE) != nullptr) {
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  }
  encoder->maxThreads = std::max(1, image.encode_threads);
  encoder->speed = std::clamp(image.encode_speed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
  // libavif has libaom code each picture at the middle of the quantizer range it is
  // given; the widest range around the quality's level has that level as its middle.
  const int level = CAvifCodec::QuantizerForQuality(image.props.jpeg_quality);
  const int spread = std::min(level, AVIF_QUANTIZER_WORST_QUALITY - level);
  encoder->minQuantizer = level - spread;
  encoder->maxQuantizer = level + spread;
  encoder->minQuantizerAlpha = encoder->minQuantizer;
  encoder->maxQuantizerAlpha = encoder->maxQuantizer;

  EncodedBytes encoded;
  result = avifEncoderWrite(encoder.get(), picture.get(), &encoded.data);
  if (result != AVIF_RESULT_OK) return Fail(image, WriteReason(result), result, &encoder->diag);
  if (stream.Write(encoded.data.data, 1, encoded.data.size) != encoded.data.size || stream.Flush() != 0) {
    return Fail(image, kSaveFailed);
  }
  return true;
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool IsBrand(const uint8_t* p, const char* brand) { return std::memcmp(p, brand, 4) == 0; }

}  // namespace

bool SniffAvif(const uint8_t* head, size_t size) {
  if (head == nullptr || size < 12 || !IsBrand(head + 4, "ftyp")) return false;
  const uint8_t* major = head + 8;
  if (IsBrand(major, "avif") || IsBrand(major, "avis")) return true;
  if (!IsBrand(major, "mif1") && !IsBrand(major, "msf1")) return false;
  // The compatible brands follow the minor version; a box size of 1 (a 64-bit size
  // after the brand) or 0 (to the end of the file) leaves the head's end as the limit.
  const uint32_t box = BigEndian32(head);
  size_t end = size;
  if (box >= 16 && box < end) end = box;
  bool av1 = false;
  for (size_t at = box == 1 ? 24 : 16; at + 4 <= end; at += 4) {
    const uint8_t* brand = head + at;
    if (IsBrand(brand, "avif") || IsBrand(brand, "avis")) av1 = true;
    for (const char* hevc : {"heic", "heix", "hevc", "hevx", "heim", "heis"}) {
      if (IsBrand(brand, hevc)) return false;
    }
  }
  return av1;
}

int CAvifCodec::QuantizerForQuality(int quality) {
  const int q = std::clamp(quality, 1, 100);
  return ((100 - q) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

bool CAvifCodec::Decode(CImageStream& stream) {
  try {
    return DecodeAvif(*this, stream);
  } catch (const std::bad_alloc&) {
    return Fail(*this, kNoMemoryText);
  }
}

bool CAvifCodec::Encode(CImageStream& stream) {
  try {
    return EncodeAvif(*this, stream);
  } catch (const std::bad_alloc&) {
    return Fail(*this, kNoMemoryText);
  }
}
