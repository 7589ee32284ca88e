#include "codecs/webp_codec.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/metadata_colour.h"
#include "codecs/metadata_exif.h"
#include "codecs/stream_reader.h"
#include "image/index_rows.h"

// libwebp reports failures by status codes, never by a jump, and calls back into the
// codec only for the encoder's output and progress (plain functions that never throw),
// so the codec ends a call by CodecError and holds every library record in an owner
// that releases it on the way out.

namespace {

constexpr char kNotWebp[] = "Not a WebP file";
constexpr char kReadError[] = "Error reading WebP file";
constexpr char kDamaged[] = "photo is damaged";
constexpr char kUnsupported[] = "WebP file uses a feature libwebp cannot read";
constexpr char kNoFrame[] = "Can't read WebP frame";
constexpr char kNoMemory[] = "Can't allocate memory";
constexpr char kSaveError[] = "Error saving WebP file";
constexpr char kNoImage[] = "No image to write as WebP";
constexpr char kWriteError[] = "Write error";
// The words the batch gives a photo whose data ended early.
constexpr char kPrematureEnd[] = "premature end of data";

// The largest file read: far above any still WebP of the largest picture the image
// layer takes at the quality cameras and editors write, and well inside the stream's
// 32-bit positions.
constexpr uint64_t kMaxWebpFileBytes = uint64_t{1} << 30;

// Input handed to the incremental decoder per step. A stop request waits for at most
// one step: a few milliseconds of lossy data, or a few rows of lossless data.
constexpr size_t kInputStep = size_t{64} << 10;

// A lossless encode's effort on its 0..100 scale: libwebp's default (its level 6).
constexpr float kLosslessEffort = 75.0F;

const char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

[[noreturn]] void Fail(CRasterImage& image, const char* text, const std::string& detail = std::string()) {
  image.SetErrorDetail(detail.c_str());
  throw CodecError(text);
}

void CheckStop(CRasterImage& image) {
  if (StopRequested(image.props.stop)) Fail(image, kStoppedText);
}

// A library result code and the codec's text and detail for it.
struct CodeReason {
  int code;
  const char* text;
  const char* detail;  // or null
};

// The reason the table gives for `code`, or `text` with the code's number.
[[noreturn]] void FailByCode(CRasterImage& image, int code, std::span<const CodeReason> table, const char* text,
                             const char* what) {
  for (const CodeReason& reason : table) {
    if (reason.code == code) Fail(image, reason.text, reason.detail ? reason.detail : "");
  }
  Fail(image, text, std::string(what) + " " + std::to_string(code));
}

// Every failure status libwebp's decoders return.
constexpr CodeReason kDecodeReasons[] = {
    {VP8_STATUS_OUT_OF_MEMORY, kNoMemory, "libwebp ran out of memory"},
    {VP8_STATUS_INVALID_PARAM, kReadError, "libwebp refused the decoder's settings"},
    {VP8_STATUS_BITSTREAM_ERROR, kDamaged, "libwebp found the WebP data invalid"},
    {VP8_STATUS_UNSUPPORTED_FEATURE, kUnsupported, nullptr},
    {VP8_STATUS_SUSPENDED, kDamaged, kPrematureEnd},
    {VP8_STATUS_NOT_ENOUGH_DATA, kDamaged, kPrematureEnd},
    {VP8_STATUS_USER_ABORT, kStoppedText, nullptr},
};

[[noreturn]] void FailStatus(CRasterImage& image, VP8StatusCode status) {
  FailByCode(image, status, kDecodeReasons, kReadError, "libwebp status");
}

// ---- owners of libwebp records ----

struct IdecDelete {
  void operator()(WebPIDecoder* idec) const { WebPIDelete(idec); }
};
struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
struct DemuxDelete {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct MuxDelete {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

class ChunkIterator {
 public:
  ChunkIterator() { std::memset(&it_, 0, sizeof(it_)); }
  ~ChunkIterator() {
    if (held_) WebPDemuxReleaseChunkIterator(&it_);
  }
  ChunkIterator(const ChunkIterator&) = delete;
  ChunkIterator& operator=(const ChunkIterator&) = delete;
  // The first chunk of the kind, or false.
  bool Find(const WebPDemuxer* demux, const char fourcc[4]) {
    held_ = WebPDemuxGetChunk(demux, fourcc, 1, &it_) != 0;
    return held_;
  }
  const uint8_t* data() const { return it_.chunk.bytes; }
  size_t size() const { return it_.chunk.size; }

 private:
  WebPChunkIterator it_;
  bool held_ = false;
};

// A library record made by its init function and released by its clear function.
template <typename Record, void (*kInit)(Record*), void (*kClear)(Record*)>
class ScopedRecord {
 public:
  ScopedRecord() { kInit(&record_); }
  ~ScopedRecord() { kClear(&record_); }
  ScopedRecord(const ScopedRecord&) = delete;
  ScopedRecord& operator=(const ScopedRecord&) = delete;
  Record* get() { return &record_; }

 private:
  Record record_;
};

// WebPPictureInit fails only when the library's encoder interface differs from the
// headers', which WebPConfigInit has already checked.
void InitPicture(WebPPicture* picture) { WebPPictureInit(picture); }

using EncoderPicture = ScopedRecord<WebPPicture, InitPicture, WebPPictureFree>;
using MemoryWriter = ScopedRecord<WebPMemoryWriter, WebPMemoryWriterInit, WebPMemoryWriterClear>;
using AssembledData = ScopedRecord<WebPData, WebPDataInit, WebPDataClear>;

// ---- reading ----

// The stream's bytes from its position to its end.
std::vector<uint8_t> ReadWholeStream(CRasterImage& image, CImageStream& stream) {
  std::vector<uint8_t> bytes;
  switch (ReadStreamRest(stream, kMaxWebpFileBytes, bytes)) {
    case StreamRest::kRead:
    case StreamRest::kEmpty:  // refused by the caller as no WebP
      break;
    case StreamRest::kTooLarge:
      Fail(image, kReadError, "the file is larger than " + std::to_string(kMaxWebpFileBytes >> 20) + " MB");
    case StreamRest::kUnreadable:
      Fail(image, kReadError, "the file cannot be read");
  }
  return bytes;
}

// Copies a top-down picture of blue-green-red-alpha pixels (`stride` bytes a row) into
// the image's bottom-up rows and, when it has one, its alpha plane.
void TakeBgraPicture(CRasterImage& image, const uint8_t* bgra, size_t stride) {
  const int32_t width = image.GetWidth();
  const int32_t height = image.GetHeight();
  for (int32_t top = 0; top < height; ++top) {
    const int32_t y = height - 1 - top;
    const uint8_t* p = bgra + static_cast<size_t>(top) * stride;
    uint8_t* d = image.RowPtr(y);
    uint8_t* a = image.alpha ? image.alpha + static_cast<size_t>(y) * static_cast<size_t>(width) : nullptr;
    for (int32_t x = 0; x < width; ++x, p += 4, d += 3) {
      d[0] = p[0];
      d[1] = p[1];
      d[2] = p[2];
      if (a) a[x] = p[3];
    }
  }
}

bool AnyTranslucent(const uint8_t* bgra, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    if (bgra[i * 4 + 3] != 255) return true;
  }
  return false;
}

void AllocatePicture(CRasterImage& image, int32_t width, int32_t height, bool with_alpha) {
  if (!ImageSizeAllowed(width, height)) Fail(image, ImageTooLargeText(width, height).c_str());
  if (!image.Allocate(width, height, 24, image.props.format)) Fail(image, kNoMemory);
  if (with_alpha) {
    image.CreateAlphaPlane();
    if (!image.HasAlpha()) Fail(image, kNoMemory);
  }
}

// Hands the file to libwebp's incremental decoder a step at a time, so a stop request
// is seen while a large picture decodes. All of the file given and the picture still
// unfinished: the file was cut short.
void RunIncrementalDecode(CRasterImage& image, WebPIDecoder* idec, const uint8_t* data, size_t size) {
  size_t given = 0;
  for (;;) {
    CheckStop(image);
    given = std::min(size, given + kInputStep);
    const VP8StatusCode status = WebPIUpdate(idec, data, given);
    if (status == VP8_STATUS_OK) return;
    if (status != VP8_STATUS_SUSPENDED) FailStatus(image, status);
    if (given == size) Fail(image, kDamaged, kPrematureEnd);
  }
}

// A still picture (simple or extended file). Without alpha libwebp writes blue-green-red
// straight into the DIB, bottom row first (its flip option walks the rows from the end
// of the block); with alpha it writes blue-green-red-alpha into a buffer of the codec's
// that is then split. A lossless file's "alpha is used" bit is only a hint: its pixels
// may still carry alpha (a palette index beyond the palette is transparent black), so
// lossless pictures always come with their alpha, and get a plane when any pixel needs it.
// A denominator above 1 has libwebp scale the picture down while it decodes (its
// rescaler averages the area under each output pixel), to 1/denominator of each side
// rounded up.
void DecodeStill(CRasterImage& image, const uint8_t* data, size_t size, const WebPBitstreamFeatures& features,
                 int denominator) {
  const bool scaled = denominator > 1;
  const int32_t width = scaled ? (features.width + denominator - 1) / denominator : features.width;
  const int32_t height = scaled ? (features.height + denominator - 1) / denominator : features.height;
  constexpr int kLosslessFormat = 2;  // WebPBitstreamFeatures::format
  const bool read_alpha = features.has_alpha != 0 || features.format == kLosslessFormat;
  AllocatePicture(image, width, height, false);

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) Fail(image, kReadError, "libwebp does not match the version built against");
  if (scaled) {
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
  }
  config.output.is_external_memory = 1;
  WebPRGBABuffer& out = config.output.u.RGBA;
  std::unique_ptr<uint8_t[]> bgra;
  const size_t bgra_stride = static_cast<size_t>(width) * 4;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (read_alpha) {
    bgra.reset(new (std::nothrow) uint8_t[pixels * 4]);
    if (!bgra) Fail(image, kNoMemory);
    config.output.colorspace = MODE_BGRA;
    out.rgba = bgra.get();
    out.stride = static_cast<int>(bgra_stride);
    out.size = pixels * 4;
  } else {
    config.output.colorspace = MODE_BGR;
    config.options.flip = 1;
    out.rgba = image.RowPtr(0);
    out.stride = image.props.row_bytes;
    out.size = static_cast<size_t>(image.props.row_bytes) * static_cast<size_t>(height);
  }
  std::unique_ptr<WebPIDecoder, IdecDelete> idec(WebPIDecode(nullptr, 0, &config));
  if (!idec) Fail(image, kNoMemory, "libwebp cannot start its decoder");
  RunIncrementalDecode(image, idec.get(), data, size);
  idec.reset();
  if (!read_alpha) return;
  if (features.has_alpha != 0 || AnyTranslucent(bgra.get(), pixels)) {
    image.CreateAlphaPlane();
    if (!image.HasAlpha()) Fail(image, kNoMemory);
  }
  TakeBgraPicture(image, bgra.get(), bgra_stride);
}

// Why libwebp's animation reader refused a file: cut short, or damaged.
[[noreturn]] void FailAnimation(CRasterImage& image, const uint8_t* data, size_t size) {
  const WebPData webp{data, size};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemuxPartial(&webp, &state));
  if (demux && state != WEBP_DEMUX_DONE) Fail(image, kDamaged, kPrematureEnd);
  Fail(image, kDamaged, "libwebp cannot read the animation's frames");
}

// An animation: the frame props.frame_index asks for, composed on the canvas as libwebp's
// animation reader shows it (the area no frame has covered is transparent). The frames
// before it are composed too, as later frames draw over them.
void DecodeAnimation(CRasterImage& image, const uint8_t* data, size_t size, const WebPBitstreamFeatures& features) {
  if (!ImageSizeAllowed(features.width, features.height)) {
    Fail(image, ImageTooLargeText(features.width, features.height).c_str());
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) Fail(image, kReadError, "libwebp does not match the version built against");
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData webp{data, size};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&webp, &options));
  if (!decoder) FailAnimation(image, data, size);
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) FailAnimation(image, data, size);
  image.props.frame_count = static_cast<int32_t>(std::min<uint32_t>(info.frame_count, INT32_MAX));
  const int32_t wanted = image.props.frame_index;
  if (wanted < 0 || wanted >= image.props.frame_count) Fail(image, kNoFrame);
  const auto width = static_cast<int32_t>(info.canvas_width);
  const auto height = static_cast<int32_t>(info.canvas_height);
  if (width != features.width || height != features.height) FailAnimation(image, data, size);

  uint8_t* canvas = nullptr;
  int timestamp = 0;
  int previous_timestamp = 0;
  for (int32_t frame = 0; frame <= wanted; ++frame) {
    CheckStop(image);
    previous_timestamp = timestamp;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
      Fail(image, kDamaged, "libwebp cannot decode frame " + std::to_string(frame + 1));
    }
  }
  CheckStop(image);
  // The frame's duration (libwebp gives the time its display ends, in milliseconds) in
  // hundredths of a second, the unit the image object keeps from GIF files.
  image.props.frame_delay = (timestamp - previous_timestamp + 5) / 10;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  AllocatePicture(image, width, height, features.has_alpha != 0 || AnyTranslucent(canvas, pixels));
  TakeBgraPicture(image, canvas, static_cast<size_t>(width) * 4);
}

// An EXIF chunk's block into the record; some writers keep JPEG's APP1 signature before
// the TIFF header. The decode and ReadWebpHead read the Orientation through here alike.
void TakeWebpExif(PhotoMetadata& m, const uint8_t* block, size_t length) {
  if (length >= sizeof(kExifPrefix) && std::memcmp(block, kExifPrefix, sizeof(kExifPrefix)) == 0) {
    block += sizeof(kExifPrefix);
    length -= sizeof(kExifPrefix);
  }
  TakeExifBlock(m, block, length);
}

// The chunks that describe the photo, and a note when only one frame of an animation
// was read. Nothing here fails the photo: a chunk list that cannot be walked (which the
// picture's decode did not need) is noted instead.
void KeepWebpMetadata(CRasterImage& image, const uint8_t* data, size_t size, bool animated) {
  auto m = std::make_shared<PhotoMetadata>();
  if (animated) {
    const int32_t index = image.props.frame_index;
    const int32_t count = image.props.frame_count;
    m->notes.push_back(index == 0 ? "animated WebP: first of " + std::to_string(count) + " frames read"
                                  : "animated WebP: frame " + std::to_string(index + 1) + " of " +
                                        std::to_string(count) + " read");
  }
  const WebPData webp{data, size};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemuxPartial(&webp, &state));
  if (!demux || state == WEBP_DEMUX_PARSE_ERROR) {
    m->notes.push_back("WebP metadata left out: the file's chunk list cannot be read");
    image.props.metadata = std::move(m);
    return;
  }
  if (state != WEBP_DEMUX_DONE) m->notes.push_back("WebP chunk list ends early: metadata after it left out");

  ChunkIterator exif;
  if (exif.Find(demux.get(), "EXIF") && exif.size() > 0) TakeWebpExif(*m, exif.data(), exif.size());
  ChunkIterator xmp;
  if (xmp.Find(demux.get(), "XMP ") && xmp.size() > 0) m->xmp.assign(xmp.data(), xmp.data() + xmp.size());
  ChunkIterator icc;
  if (icc.Find(demux.get(), "ICCP") && icc.size() > 0) {
    // A profile colour management cannot open would go into every copy unread.
    if (IccProfileReadable(icc.data(), icc.size())) {
      m->icc.assign(icc.data(), icc.data() + icc.size());
    } else {
      m->notes.push_back("WebP ICCP colour profile left out: lcms2 cannot read it as an ICC profile");
    }
  }
  image.props.metadata = std::move(m);
}

void DecodeWebpFile(CRasterImage& image, CImageStream& stream, int denominator) {
  image.props.truncated = false;
  CheckStop(image);
  const std::vector<uint8_t> file = ReadWholeStream(image, stream);
  if (file.empty()) Fail(image, kNotWebp, "the file is empty");
  if (!SniffWebp(file.data(), file.size())) {
    if (file.size() < kWebpSniffBytes && std::memcmp(file.data(), "RIFF", std::min<size_t>(4, file.size())) == 0) {
      Fail(image, kDamaged, kPrematureEnd);
    }
    Fail(image, kNotWebp, "no RIFF WEBP signature");
  }
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) FailStatus(image, status);
  // Checked before libwebp allocates anything of the picture's size.
  if (!ImageSizeAllowed(features.width, features.height)) {
    Fail(image, ImageTooLargeText(features.width, features.height).c_str());
  }
  const bool animated = features.has_animation != 0;
  if (animated) {
    DecodeAnimation(image, file.data(), file.size(), features);
  } else {
    image.props.frame_count = 1;
    if (image.props.frame_index != 0) Fail(image, kNoFrame);
    DecodeStill(image, file.data(), file.size(), features, denominator);
  }
  CheckStop(image);
  if (image.props.keep_metadata) KeepWebpMetadata(image, file.data(), file.size(), animated);
}

// ---- the head, read without the picture ----

// A file has a handful of chunks (VP8X, ICCP, ALPH, VP8, EXIF, XMP); a list longer than
// this is not walked to its end.
constexpr int kMaxHeadChunks = 256;
// The largest EXIF chunk the head reads; a larger one leaves the orientation at 1 (a
// decode whose record then disagrees is what the head's caller checks for).
constexpr uint32_t kMaxHeadExifBytes = uint32_t{16} << 20;
// The start of a VP8 or VP8L chunk that holds its picture's size (VP8's frame header is
// 10 bytes, VP8L's 5), with room.
constexpr size_t kBitstreamHeadBytes = 32;
constexpr size_t kChunkHeaderBytes = 8;

bool ReadAt(FILE* file, off_t offset, uint8_t* out, size_t count) {
  return fseeko(file, offset, SEEK_SET) == 0 && std::fread(out, 1, count, file) == count;
}

uint32_t Le24(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }

// The first chunk of an extended file (VP8X): its canvas and animation flag.
bool ReadCanvasChunk(FILE* file, off_t payload, uint32_t size, WebpHead& head) {
  constexpr uint32_t kVp8xBytes = 10;
  constexpr uint8_t kAnimationFlag = 0x02;
  uint8_t vp8x[kVp8xBytes];
  if (size < kVp8xBytes || !ReadAt(file, payload, vp8x, kVp8xBytes)) return false;
  head.animated = (vp8x[0] & kAnimationFlag) != 0;
  head.width = static_cast<int32_t>(Le24(vp8x + 4) + 1);
  head.height = static_cast<int32_t>(Le24(vp8x + 7) + 1);
  return true;
}

// A simple file's picture size, from the start of its only chunk, by libwebp's own
// header reader (given the RIFF header, the chunk's header and its first bytes).
bool ReadBitstreamSize(FILE* file, off_t payload, uint32_t size, const uint8_t* riff, const uint8_t* chunk,
                       WebpHead& head) {
  uint8_t bytes[kWebpSniffBytes + kChunkHeaderBytes + kBitstreamHeadBytes];
  std::memcpy(bytes, riff, kWebpSniffBytes);
  std::memcpy(bytes + kWebpSniffBytes, chunk, kChunkHeaderBytes);
  const size_t count = std::min<size_t>(size, kBitstreamHeadBytes);
  if (!ReadAt(file, payload, bytes + kWebpSniffBytes + kChunkHeaderBytes, count)) return false;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes, kWebpSniffBytes + kChunkHeaderBytes + count, &features) != VP8_STATUS_OK) return false;
  head.width = features.width;
  head.height = features.height;
  return true;
}

// The orientation of the EXIF chunk at `payload`, through the decode's own reading.
void ReadExifChunk(FILE* file, off_t payload, uint32_t size, WebpHead& head) {
  if (size == 0 || size > kMaxHeadExifBytes) return;
  std::vector<uint8_t> block(size);
  if (!ReadAt(file, payload, block.data(), size)) return;
  PhotoMetadata record;
  TakeWebpExif(record, block.data(), block.size());
  head.orientation = record.orientation;
}

// ---- writing ----

bool IndexInPalette(const CRasterImage& image, int32_t index) {
  return index >= 0 && static_cast<uint32_t>(index) < image.header.biClrUsed;
}

// True when the copy needs alpha: an alpha plane, a transparent palette entry or
// palette alphas, or a transparent colour on a true-colour picture.
bool WritesAlpha(const CRasterImage& image) {
  if (image.HasAlpha()) return true;
  if (image.GetBitCount() <= 8) return IndexInPalette(image, image.props.transparent_index) || image.props.palette_alpha;
  return image.props.transparent_index >= 0;
}

// Fills the picture's ARGB pixels (top row first) from the image's rows, colours looked
// up in the palette for indexed pictures. Alpha comes from the alpha plane (scaled from
// 0..255 to 0..alpha_max), else from the palette's transparency or the transparent
// colour, else is opaque.
void FillArgb(const CRasterImage& image, WebPPicture& picture, bool with_alpha) {
  const int32_t width = image.GetWidth();
  const int32_t height = image.GetHeight();
  const int bits = image.GetBitCount();
  const uint32_t alpha_max = image.props.alpha_max;
  const int32_t key_index = image.props.transparent_index;
  const RGBQUAD key = image.TransparentColor();
  const bool keyed = with_alpha && !image.HasAlpha() && bits == 24 && key_index >= 0;
  uint32_t lut[256];
  std::vector<uint8_t> indices;
  if (bits <= 8) {
    indices.resize(static_cast<size_t>(width));
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t a = 255;
      RGBQUAD q{0, 0, 0, 0};
      if (i < image.header.biClrUsed) {
        q = image.PaletteQuad(static_cast<int32_t>(i));
        if (image.props.palette_alpha) {
          a = q.rgbReserved;
        } else if (IndexInPalette(image, key_index) && i == static_cast<uint32_t>(key_index)) {
          a = 0;
        }
      }
      lut[i] = a << 24 | uint32_t{q.rgbRed} << 16 | uint32_t{q.rgbGreen} << 8 | q.rgbBlue;
    }
  }
  for (int32_t top = 0; top < height; ++top) {
    const int32_t y = height - 1 - top;
    const uint8_t* row = image.RowPtr(y);
    const uint8_t* plane = image.alpha ? image.alpha + static_cast<size_t>(y) * static_cast<size_t>(width) : nullptr;
    uint32_t* out = picture.argb + static_cast<size_t>(top) * static_cast<size_t>(picture.argb_stride);
    if (bits == 24) {
      for (int32_t x = 0; x < width; ++x, row += 3) {
        uint32_t a = plane ? plane[x] * alpha_max / 255 : 255;
        if (keyed && row[0] == key.rgbBlue && row[1] == key.rgbGreen && row[2] == key.rgbRed) a = 0;
        out[x] = a << 24 | uint32_t{row[2]} << 16 | uint32_t{row[1]} << 8 | row[0];
      }
    } else {
      index_rows::Unpack(row, bits, width, indices.data());
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t c = lut[indices[x]];
        out[x] = plane ? (c & 0x00FFFFFFU) | (plane[x] * alpha_max / 255) << 24 : c;
      }
    }
  }
}

int StopHook(int /*percent*/, const WebPPicture* picture) {
  const auto* stop = static_cast<const std::atomic<bool>*>(picture->user_data);
  return StopRequested(stop) ? 0 : 1;
}

// Every error libwebp's encoder reports.
constexpr CodeReason kEncodeReasons[] = {
    {VP8_ENC_ERROR_OUT_OF_MEMORY, kNoMemory, "libwebp ran out of memory"},
    {VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY, kNoMemory, "libwebp ran out of memory"},
    {VP8_ENC_ERROR_NULL_PARAMETER, kSaveError, "libwebp refused the encoder's settings"},
    {VP8_ENC_ERROR_INVALID_CONFIGURATION, kSaveError, "libwebp refused the encoder's settings"},
    {VP8_ENC_ERROR_BAD_DIMENSION, kSaveError, "libwebp refused the picture's size"},
    {VP8_ENC_ERROR_PARTITION0_OVERFLOW, kSaveError, "the picture's first partition is larger than WebP's 512 KB"},
    {VP8_ENC_ERROR_PARTITION_OVERFLOW, kSaveError, "a partition of the picture is larger than WebP's 16 MB"},
    {VP8_ENC_ERROR_BAD_WRITE, kSaveError, "libwebp could not hand over the encoded bytes"},
    {VP8_ENC_ERROR_FILE_TOO_BIG, kSaveError, "the file would be larger than WebP's 4 GB"},
    {VP8_ENC_ERROR_USER_ABORT, kStoppedText, nullptr},
};

[[noreturn]] void FailEncoding(CRasterImage& image, WebPEncodingError error) {
  FailByCode(image, error, kEncodeReasons, kSaveError, "libwebp encoder error");
}

[[noreturn]] void FailMux(CRasterImage& image, WebPMuxError error, const char* what) {
  const std::string detail = std::string("libwebpmux cannot ") + what;
  if (error == WEBP_MUX_MEMORY_ERROR) Fail(image, kNoMemory, detail);
  Fail(image, kSaveError, detail + " (error " + std::to_string(static_cast<int>(error)) + ")");
}

// The chunks a copy carries besides the picture. The EXIF block is made the copy's
// (Orientation, sizes, no old preview), which brings the XMP packet along too.
struct WebpChunks {
  std::vector<uint8_t> exif;
  const std::vector<uint8_t>* xmp = nullptr;
  const std::vector<uint8_t>* icc = nullptr;
  bool Empty() const { return exif.empty() && xmp == nullptr && icc == nullptr; }
};

WebpChunks ChunksForCopy(PhotoMetadata& m, int32_t width, int32_t height) {
  WebpChunks chunks;
  chunks.exif = ExifBlockForCopy(m, width, height);
  if (!m.xmp.empty()) chunks.xmp = &m.xmp;
  if (!m.icc.empty()) chunks.icc = &m.icc;
  const auto note = [&m](bool dropped, const char* what) {
    if (dropped) m.notes.push_back(std::string(what) + " left out: a WebP file has no place for it");
  };
  note(!m.extended_xmp.empty(), "extended XMP");
  note(!m.photoshop.empty(), "IPTC block");
  note(!m.comments.empty(), "comment");
  note(!m.texts.empty(), "PNG text");
  return chunks;
}

// The encoded picture wrapped in an extended file with the chunks.
void AssembleWithChunks(CRasterImage& image, const WebPMemoryWriter& picture, const WebpChunks& chunks,
                        AssembledData& out) {
  std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
  if (!mux) Fail(image, kNoMemory, "libwebpmux cannot start");
  const WebPData bitstream{picture.mem, picture.size};
  WebPMuxError error = WebPMuxSetImage(mux.get(), &bitstream, 0);
  if (error != WEBP_MUX_OK) FailMux(image, error, "take the encoded picture");
  const auto add = [&](const char* fourcc, const std::vector<uint8_t>& bytes, const char* what) {
    const WebPData chunk{bytes.data(), bytes.size()};
    const WebPMuxError e = WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0);
    if (e != WEBP_MUX_OK) FailMux(image, e, what);
  };
  if (chunks.icc) add("ICCP", *chunks.icc, "add the colour profile");
  if (!chunks.exif.empty()) add("EXIF", chunks.exif, "add the EXIF block");
  if (chunks.xmp) add("XMP ", *chunks.xmp, "add the XMP packet");
  error = WebPMuxAssemble(mux.get(), out.get());
  if (error != WEBP_MUX_OK) FailMux(image, error, "assemble the file");
}

void EncodeWebpFile(CRasterImage& image, CImageStream& stream, bool lossless, int method) {
  if (!image.HasDib() || image.GetWidth() <= 0 || image.GetHeight() <= 0) Fail(image, kNoImage);
  const int32_t width = image.GetWidth();
  const int32_t height = image.GetHeight();
  const int bits = image.GetBitCount();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
    Fail(image, kSaveError, std::to_string(bits) + "-bit pictures cannot be written");
  }
  if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
    Fail(image, kSaveError,
         std::to_string(width) + " x " + std::to_string(height) + " is larger than WebP's " +
             std::to_string(WEBP_MAX_DIMENSION) + " x " + std::to_string(WEBP_MAX_DIMENSION));
  }

  WebPConfig config;
  if (!WebPConfigInit(&config)) Fail(image, kSaveError, "libwebp does not match the version built against");
  config.method = std::clamp(method, 0, 6);
  if (lossless) {
    config.lossless = 1;
    config.quality = kLosslessEffort;
    // The colour under fully transparent pixels is kept too: lossless means every byte.
    config.exact = 1;
  } else {
    config.quality = static_cast<float>(std::clamp<int>(image.props.jpeg_quality, 0, 100));
  }
  if (!WebPValidateConfig(&config)) Fail(image, kSaveError, "libwebp refused the encoder's settings");

  EncoderPicture holder;
  WebPPicture& picture = *holder.get();
  picture.width = width;
  picture.height = height;
  const bool with_alpha = WritesAlpha(image);
  if (!lossless && !with_alpha && bits == 24) {
    // The lossy encoder works on luma and chroma planes: the rows go straight into them,
    // top row first (from the end of the bottom-up block, by a negative stride).
    picture.use_argb = 0;
    if (!WebPPictureImportBGR(&picture, image.RowPtr(height - 1), -image.props.row_bytes)) {
      FailEncoding(image, picture.error_code);
    }
  } else {
    picture.use_argb = 1;
    if (!WebPPictureAlloc(&picture)) FailEncoding(image, picture.error_code);
    FillArgb(image, picture, with_alpha);
  }
  MemoryWriter writer;
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = writer.get();
  picture.progress_hook = StopHook;
  picture.user_data = const_cast<std::atomic<bool>*>(image.props.stop);
  if (!WebPEncode(&config, &picture)) FailEncoding(image, picture.error_code);

  const uint8_t* bytes = writer.get()->mem;
  size_t size = writer.get()->size;
  AssembledData assembled;
  if (image.props.metadata) {
    const WebpChunks chunks = ChunksForCopy(*image.props.metadata, width, height);
    if (!chunks.Empty()) {
      AssembleWithChunks(image, *writer.get(), chunks, assembled);
      bytes = assembled.get()->bytes;
      size = assembled.get()->size;
    }
  }
  if (stream.Write(bytes, 1, size) != size || stream.Flush() != 0) Fail(image, kWriteError);
}

// Runs one decode or encode; its failure becomes false plus the error text.
template <typename Call>
bool RunCodecCall(CRasterImage& image, Call&& call) {
  try {
    call();
    return true;
  } catch (const CodecError& e) {
    image.SetErrorText(e.what());
  } catch (const std::bad_alloc&) {
    image.SetErrorText(kNoMemory);
  }
  return false;
}

}  // namespace

bool SniffWebp(const uint8_t* head, size_t size) {
  return size >= kWebpSniffBytes && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

bool ReadWebpHead(FILE* file, WebpHead& head) {
  head = WebpHead{};
  if (file == nullptr) return false;
  const off_t start = ftello(file);
  uint8_t riff[kWebpSniffBytes];
  if (start < 0 || std::fread(riff, 1, sizeof(riff), file) != sizeof(riff) || !SniffWebp(riff, sizeof(riff))) {
    return false;
  }
  // The RIFF size counts from the end of its own field; no chunk may reach beyond it.
  const uint64_t riff_end = 8 + uint64_t{byte_order::Le32(riff + 4)};
  uint64_t at = kWebpSniffBytes;
  for (int walked = 0; walked < kMaxHeadChunks && at + kChunkHeaderBytes <= riff_end; ++walked) {
    uint8_t chunk[kChunkHeaderBytes];
    if (!ReadAt(file, start + static_cast<off_t>(at), chunk, sizeof(chunk))) break;
    const uint32_t size = byte_order::Le32(chunk + 4);
    const uint64_t payload_at = at + kChunkHeaderBytes;
    if (payload_at + size > riff_end) break;
    const off_t payload = start + static_cast<off_t>(payload_at);
    if (walked == 0) {
      if (std::memcmp(chunk, "VP8X", 4) == 0) {
        // An animation is never decoded scaled: its EXIF does not matter here.
        if (!ReadCanvasChunk(file, payload, size, head) || head.animated) break;
      } else {
        // A simple file (VP8 or VP8L) holds nothing but its picture.
        ReadBitstreamSize(file, payload, size, riff, chunk, head);
        break;
      }
    } else if (std::memcmp(chunk, "EXIF", 4) == 0) {
      // The first EXIF chunk is the one the decode's record takes.
      ReadExifChunk(file, payload, size, head);
      break;
    }
    at = payload_at + size + (size & 1);  // chunks are padded to an even size
  }
  return head.width > 0 && head.height > 0;
}

bool CWebpCodec::Decode(CImageStream& stream) { return DecodeScaled(stream, 1); }

bool CWebpCodec::DecodeScaled(CImageStream& stream, int denominator) {
  return RunCodecCall(*this, [&] { DecodeWebpFile(*this, stream, denominator); });
}

bool CWebpCodec::Encode(CImageStream& stream) {
  return RunCodecCall(*this, [&] { EncodeWebpFile(*this, stream, lossless || props.lossless != 0, method); });
}

bool EncodeWebp(CRasterImage& source, CImageStream& stream, bool lossless) {
  CWebpCodec view(source.props.format);
  view.MakeView(&source);
  view.SetErrorText("");
  view.SetErrorDetail("");
  view.lossless = lossless;
  if (view.Encode(stream)) return true;
  source.SetErrorText(view.props.error_text);
  source.SetErrorDetail(view.props.error_detail);
  return false;
}
