#include "codecs/format_probe.h"

#include <avif/avif.h>
#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/format_table.h"
#include "codecs/metadata_exif.h"
#include "codecs/photo_file.h"
#include "codecs/stream_reader.h"
#include "codecs/webp_codec.h"
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"

using byte_order::Be16;
using byte_order::Be32;
using byte_order::Le16;
using byte_order::Le32;

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The largest file the HEIF and AVIF probes read, as their decoders: 1 GB.
constexpr uint64_t kMaxContainerBytes = uint64_t{1} << 30;

bool Refuse(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
  return false;
}

// The decoders' size rule: above the pixel limit is "image too large (W x H)", no
// pixels at all is no picture.
bool SizeAllowed(const PhotoHead& head, std::string* reason) {
  if (ImageTooLarge(head.width, head.height)) return Refuse(reason, ImageTooLargeText(head.width, head.height));
  if (!ImageSizeAllowed(head.width, head.height)) return Refuse(reason, "the picture has no size");
  return true;
}

bool ReadExact(CImageStream& stream, void* buffer, size_t size) {
  return size == 0 || stream.Read(buffer, 1, size) == size;
}

// Reads `size` bytes at `offset` from `base` (the file's start in the stream).
bool ReadAt(CImageStream& stream, long base, uint64_t offset, void* buffer, size_t size) {
  if (base < 0 || offset > static_cast<uint64_t>(LONG_MAX - base)) return false;
  if (stream.Seek(base + static_cast<long>(offset), SEEK_SET) != 0) return false;
  return ReadExact(stream, buffer, size);
}

int GetByte(CImageStream& stream) {
  uint8_t b = 0;
  return stream.Read(&b, 1, 1) == 1 ? b : -1;
}

bool IsFrameMarker(int marker) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// A few hundred walked TIFF directory entries are plenty for three tags; a directory
// claiming more is searched no further than this.
constexpr uint64_t kMaxTiffEntries = 4096;

// ---- the libraries that parse whole containers from memory ----

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct AvifDecoderFree {
  void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};

bool ReadContainer(CImageStream& stream, std::vector<uint8_t>& bytes, std::string* reason) {
  switch (ReadStreamRest(stream, kMaxContainerBytes, bytes)) {
    case StreamRest::kRead: return true;
    case StreamRest::kEmpty: return Refuse(reason, "the file is empty");
    case StreamRest::kTooLarge: return Refuse(reason, "the file is larger than 1 GB");
    case StreamRest::kUnreadable: break;
  }
  return Refuse(reason, "the file could not be read");
}

// libheif's limit on a side, as the HEIF decoder sets it: one more than the side of the
// largest square picture allowed (libheif 1.15 refuses a grid canvas whose side reaches
// its limit).
int HeifSideLimit() {
  const auto side = static_cast<int64_t>(std::sqrt(static_cast<double>(kMaxImagePixels)));
  return static_cast<int>(std::min<int64_t>(side + 1, INT32_MAX));
}

// libavif names a picture above its limit in its diagnostics only.
bool AvifRefusedAsTooLarge(const avifDiagnostics& diag, int64_t* width, int64_t* height) {
  static constexpr char kTooLarge[] = "dimensions are too large [";
  const char* at = std::strstr(diag.error, kTooLarge);
  unsigned int w = 0, h = 0;
  if (at == nullptr || std::sscanf(at + sizeof(kTooLarge) - 1, "%ux%u]", &w, &h) != 2) return false;
  *width = w;
  *height = h;
  return ImageTooLarge(w, h);
}

}  // namespace

void UprightSize(const PhotoHead& head, int64_t* width, int64_t* height) {
  const bool turned = OrientationSwapsSides(head.orientation);
  *width = turned ? head.height : head.width;
  *height = turned ? head.width : head.height;
}

// ---- JPEG ----

bool ReadJpegMarkers(CImageStream& stream, PhotoHead* head) {
  *head = PhotoHead{};
  if (GetByte(stream) != 0xFF || GetByte(stream) != 0xD8) return false;
  head->frames = 1;
  bool have_orientation = false;
  for (;;) {
    int c = GetByte(stream);
    if (c != 0xFF) return true;  // not at a marker: the list is damaged, keep what we have
    do {
      c = GetByte(stream);
    } while (c == 0xFF);
    if (c < 0) return true;
    const int marker = c;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
    if (marker == 0xDA || marker == 0xD9) return true;                    // first scan or end
    const int hi = GetByte(stream);
    const int lo = GetByte(stream);
    if (hi < 0 || lo < 0) return true;
    const long length = (hi << 8 | lo) - 2;  // at most 65533
    if (length < 0) return true;
    if (marker == 0xE1 && !have_orientation && length >= 14) {
      std::vector<uint8_t> payload(static_cast<size_t>(length));
      if (!ReadExact(stream, payload.data(), payload.size())) return true;
      if (std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
        head->orientation = ExifBlockOrientation(payload.data() + 6, payload.size() - 6);
        have_orientation = true;
      }
      continue;
    }
    if (IsFrameMarker(marker) && head->width == 0 && length >= 5) {
      uint8_t frame[5];
      if (!ReadExact(stream, frame, sizeof frame)) return true;
      head->height = Be16(frame + 1);
      head->width = Be16(frame + 3);
      if (stream.Seek(length - 5, SEEK_CUR) != 0) return true;
      continue;
    }
    if (stream.Seek(length, SEEK_CUR) != 0) return true;
  }
}

bool ProbeJpeg(CImageStream& stream, PhotoHead* head, std::string* reason) {
  if (!ReadJpegMarkers(stream, head)) return Refuse(reason, "not a JPEG file: it does not start with FF D8");
  if (head->width == 0 && head->height == 0) return Refuse(reason, "no frame header before the first scan");
  return SizeAllowed(*head, reason);
}

// ---- PNG ----

// The IHDR chunk, which must come first. The batch never turns a PNG picture (its
// decode keeps an eXIf chunk's Orientation as information only), so neither does its head.
bool ProbePng(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  uint8_t b[24];
  if (!ReadExact(stream, b, sizeof b) || std::memcmp(b, kPngSignature, sizeof kPngSignature) != 0) {
    return Refuse(reason, "not a PNG file: no PNG signature and IHDR chunk");
  }
  if (std::memcmp(b + 12, "IHDR", 4) != 0 || Be32(b + 8) != 13) {
    return Refuse(reason, "the PNG file does not start with its IHDR chunk");
  }
  head->width = Be32(b + 16);
  head->height = Be32(b + 20);
  head->frames = 1;
  return SizeAllowed(*head, reason);
}

// ---- BMP ----

// The info header, after the 14-byte file header or (a packed DIB) at the start, read
// as the decode reads it: the 12-byte core header with 16-bit sides, any other with
// 32-bit ones (a shorter one ends early, a longer one begins alike), a negative height
// meaning top-down rows.
bool ProbeBmp(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  uint8_t b[14 + 12];
  if (!ReadExact(stream, b, 14)) return Refuse(reason, "not a BMP file");
  const uint8_t* info = b;
  if (b[0] == 'B' && b[1] == 'M') {
    if (!ReadExact(stream, b + 14, 12)) return Refuse(reason, "the BMP file ends in its info header");
    info = b + 14;
  }
  if (Le32(info) == 12) {
    head->width = Le16(info + 4);
    head->height = Le16(info + 6);
  } else {
    head->width = static_cast<int32_t>(Le32(info + 4));
    head->height = std::llabs(static_cast<int64_t>(static_cast<int32_t>(Le32(info + 8))));
  }
  head->frames = 1;
  return SizeAllowed(*head, reason);
}

// ---- GIF ----

// The picture a GIF decode gives is its first image, at that image's own size (the
// logical screen plays no part), so the head is the first image descriptor.
bool ProbeGif(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  uint8_t b[13];
  if (!ReadExact(stream, b, sizeof b) || std::memcmp(b, "GIF8", 4) != 0) return Refuse(reason, "not a GIF file");
  if ((b[10] & 0x80) != 0 && stream.Seek(3L * (2 << (b[10] & 7)), SEEK_CUR) != 0) {
    return Refuse(reason, "the GIF file ends in its colour table");
  }
  for (;;) {
    const int c = GetByte(stream);
    if (c < 0 || c == 0x3B) return Refuse(reason, "the GIF file holds no picture");
    if (c == 0x21) {
      // An extension: its label, then sub-blocks up to an empty one.
      if (GetByte(stream) < 0) return Refuse(reason, "the GIF file holds no picture");
      for (;;) {
        const int n = GetByte(stream);
        if (n < 0) return Refuse(reason, "the GIF file holds no picture");
        if (n == 0) break;
        if (stream.Seek(n, SEEK_CUR) != 0) return Refuse(reason, "the GIF file holds no picture");
      }
      continue;
    }
    if (c != 0x2C) continue;  // stray bytes between blocks are passed over, as the decode does
    uint8_t d[9];
    if (!ReadExact(stream, d, sizeof d)) return Refuse(reason, "the GIF file holds no picture");
    const int64_t left = Le16(d), top = Le16(d + 2);
    head->width = Le16(d + 4);
    head->height = Le16(d + 6);
    if (left + head->width > 0xFFFF || top + head->height > 0xFFFF) {
      return Refuse(reason, "the GIF file's first picture lies beyond the largest screen");
    }
    if (head->width == 0 || head->height == 0) return Refuse(reason, "the GIF file's first picture is empty");
    return SizeAllowed(*head, reason);
  }
}

// ---- ICO ----

// The decode reads the entry its caller picks (props.frame_index), the first by
// default: the head is that entry's own header (its bitmap header, or the IHDR of a PNG
// inside it; the directory's sizes are often 0 or wrong, so the decode reads neither).
bool ProbeIco(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  const long base = stream.Tell();
  uint8_t dir[6 + 16];
  if (!ReadExact(stream, dir, 6) || Le16(dir) != 0 || Le16(dir + 2) != 1) return Refuse(reason, "Not an icon file");
  head->frames = Le16(dir + 4);
  if (head->frames == 0) return Refuse(reason, "Icon image not present");
  if (!ReadExact(stream, dir + 6, 16)) return Refuse(reason, "Not an icon file");
  const uint32_t offset = Le32(dir + 6 + 12);
  uint8_t info[40];
  if (!ReadAt(stream, base, offset, info, sizeof info)) return Refuse(reason, "Icon image data missing or cut short");
  if (std::memcmp(info, kPngSignature, sizeof kPngSignature) == 0) {
    if (std::memcmp(info + 12, "IHDR", 4) != 0) {
      return Refuse(reason, "the icon's PNG does not start with its IHDR chunk");
    }
    head->width = Be32(info + 16);
    head->height = Be32(info + 20);
    return SizeAllowed(*head, reason);
  }
  const uint32_t info_bytes = Le32(info);
  const int bits = Le16(info + 14);
  if (info_bytes < 40 || info_bytes > 124 || Le32(info + 16) != 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
    return Refuse(reason, "Unsupported icon format");
  }
  head->width = static_cast<int32_t>(Le32(info + 4));
  head->height = static_cast<int32_t>(Le32(info + 8)) / 2;  // colour rows, then mask rows
  return SizeAllowed(*head, reason);
}

// ---- TIFF ----

// The first page's ImageWidth, ImageLength and Orientation, from a bounded walk over
// its directory (a classic TIFF's or a BigTIFF's), every offset checked before the seek.
bool ProbeTiff(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  const long base = stream.Tell();
  uint8_t h[16];
  if (!ReadExact(stream, h, 8)) return Refuse(reason, "not a TIFF file");
  bool big;
  if (h[0] == 'I' && h[1] == 'I') {
    big = false;
  } else if (h[0] == 'M' && h[1] == 'M') {
    big = true;
  } else {
    return Refuse(reason, "not a TIFF file");
  }
  auto get = [big](const uint8_t* p, int bytes) { return byte_order::Get(p, bytes, big); };
  const uint64_t version = get(h + 2, 2);
  const bool big_tiff = version == 43;
  if (version != 42 && !big_tiff) return Refuse(reason, "not a TIFF file");
  uint64_t ifd0 = get(h + 4, 4);
  if (big_tiff) {
    if (get(h + 4, 2) != 8 || get(h + 6, 2) != 0 || !ReadExact(stream, h + 8, 8)) {
      return Refuse(reason, "not a TIFF file");
    }
    ifd0 = get(h + 8, 8);
  }
  const int count_bytes = big_tiff ? 8 : 2;
  const size_t entry_bytes = big_tiff ? 20 : 12;
  const int value_bytes = big_tiff ? 8 : 4;
  uint8_t count_field[8];
  if (ifd0 == 0 || !ReadAt(stream, base, ifd0, count_field, static_cast<size_t>(count_bytes))) {
    return Refuse(reason, "the TIFF file's first directory cannot be read");
  }
  const uint64_t count = std::min(get(count_field, count_bytes), kMaxTiffEntries);
  bool have_width = false, have_height = false;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t e[20];
    if (!ReadExact(stream, e, entry_bytes)) break;  // the directory is cut short: what was found counts
    const uint64_t tag = get(e, 2), type = get(e + 2, 2);
    const uint64_t values = get(e + 4, value_bytes == 8 ? 8 : 4);
    const uint8_t* value = e + 4 + value_bytes;
    // A single SHORT, LONG or (BigTIFF) LONG8 held in the entry itself.
    uint64_t number = 0;
    if (values != 1) continue;
    if (type == 3) {
      number = get(value, 2);
    } else if (type == 4) {
      number = get(value, 4);
    } else if (type == 16 && big_tiff) {
      number = get(value, 8);
    } else {
      continue;
    }
    if (tag == 256) {
      head->width = static_cast<int64_t>(std::min<uint64_t>(number, INT64_MAX));
      have_width = true;
    } else if (tag == 257) {
      head->height = static_cast<int64_t>(std::min<uint64_t>(number, INT64_MAX));
      have_height = true;
    } else if (tag == 274) {
      head->orientation = number >= 1 && number <= 8 ? static_cast<int>(number) : 1;
    }
  }
  if (!have_width || !have_height) return Refuse(reason, "the TIFF file's first page has no size");
  return SizeAllowed(*head, reason);
}

// ---- TGA ----

bool ProbeTga(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  uint8_t b[18];
  if (!ReadExact(stream, b, sizeof b)) return Refuse(reason, "Not a TGA");
  const uint8_t type = b[2], depth = b[16];
  const bool known_type = (type >= 1 && type <= 3) || (type >= 9 && type <= 11);
  const bool known_depth = depth == 8 || depth == 16 || depth == 24 || depth == 32;
  const bool colour_mapped = type == 1 || type == 9;
  if (!known_type || !known_depth || (colour_mapped && depth != 8)) return Refuse(reason, "Bit depth must be 8 or 24");
  head->width = Le16(b + 12);
  head->height = Le16(b + 14);
  head->frames = 1;
  return SizeAllowed(*head, reason);
}

// ---- PCX ----

bool ProbePcx(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  uint8_t h[128];
  if (!ReadExact(stream, h, sizeof h) || h[0] != 10) return Refuse(reason, "not a PCX file");
  if (h[2] != 1) return Refuse(reason, "unknown PCX encoding");
  const int bits = h[3];
  const int planes = h[65];
  const bool combination = (bits == 1 && planes >= 1 && planes <= 4) ||
                           ((bits == 2 || bits == 4 || bits == 8) && (planes == 1 || planes == 3));
  if (!combination) return Refuse(reason, "unknown PCX combination of bits and planes");
  head->width = int64_t{Le16(h + 8)} - Le16(h + 4) + 1;
  head->height = int64_t{Le16(h + 10)} - Le16(h + 6) + 1;
  if (head->width > 0 && int64_t{Le16(h + 66)} * 8 < head->width * bits) {
    return Refuse(reason, "PCX lines shorter than their pixels");
  }
  head->frames = 1;
  return SizeAllowed(*head, reason);
}

// ---- WebP ----

// The WebP codec's own head reader (ReadWebpHead) over the stream's file, or over its
// bytes for a memory stream.
bool ProbeWebp(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  FILE* file = nullptr;
  bool owned = false;
  if (stream.kind() == STREAM_FILE) {
    file = static_cast<FILE*>(stream.handle());
  } else if (stream.data() != nullptr && stream.end() > stream.position()) {
    file = fmemopen(const_cast<uint8_t*>(stream.data()) + stream.position(),
                    static_cast<size_t>(stream.end() - stream.position()), "rb");
    owned = true;
  }
  if (file == nullptr) return Refuse(reason, "the file is empty");
  WebpHead webp;
  const bool read = ReadWebpHead(file, webp);
  if (owned) std::fclose(file);
  if (!read) return Refuse(reason, "not a WebP file: no RIFF WEBP signature");
  if (webp.width <= 0 || webp.height <= 0) return Refuse(reason, "the WebP file names no picture size");
  head->width = webp.width;
  head->height = webp.height;
  head->orientation = webp.orientation;
  head->animated = webp.animated;
  if (!webp.animated) head->frames = 1;
  return SizeAllowed(*head, reason);
}

// ---- HEIF and AVIF ----

// libheif reads the boxes and the primary picture's properties without decoding it:
// the size is the picture as shown (after its rotation and crop), checked with the
// coded size a crop is cut from, as the decode checks both.
bool ProbeHeif(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  try {
    std::vector<uint8_t> file;
    if (!ReadContainer(stream, file, reason)) return false;
    const std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context) return Refuse(reason, "out of memory");
    heif_context_set_maximum_image_size_limit(context.get(), HeifSideLimit());
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
    if (error.code != heif_error_Ok) return Refuse(reason, std::string("Can't read HEIF file: ") + error.message);
    heif_image_handle* raw = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &raw);
    if (error.code != heif_error_Ok || raw == nullptr) {
      return Refuse(reason, std::string("Can't read HEIF file: ") + error.message);
    }
    const std::unique_ptr<heif_image_handle, HeifHandleFree> handle(raw);
    PhotoHead coded;
    coded.width = heif_image_handle_get_ispe_width(handle.get());
    coded.height = heif_image_handle_get_ispe_height(handle.get());
    head->width = heif_image_handle_get_width(handle.get());
    head->height = heif_image_handle_get_height(handle.get());
    head->frames = 1;
    return SizeAllowed(*head, reason) && SizeAllowed(coded, reason);
  } catch (const std::bad_alloc&) {
    return Refuse(reason, "out of memory");
  }
}

// libavif parses the container (avifDecoderParse) with the decode's limits and strict
// checks; the shown size is the coded one cut to the clean aperture, then turned by the
// file's rotation.
bool ProbeAvif(CImageStream& stream, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  try {
    std::vector<uint8_t> bytes;
    if (!ReadContainer(stream, bytes, reason)) return false;
    const std::unique_ptr<avifDecoder, AvifDecoderFree> decoder(avifDecoderCreate());
    if (!decoder) return Refuse(reason, "out of memory");
    decoder->maxThreads = 1;
    decoder->imageSizeLimit = static_cast<uint32_t>(kMaxImagePixels);
    decoder->imageDimensionLimit = 0;
    decoder->strictFlags = AVIF_STRICT_ENABLED & ~(AVIF_STRICT_PIXI_REQUIRED | AVIF_STRICT_ALPHA_ISPE_REQUIRED);
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    avifResult result = avifDecoderSetSource(decoder.get(), AVIF_DECODER_SOURCE_PRIMARY_ITEM);
    if (result == AVIF_RESULT_OK) result = avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size());
    if (result == AVIF_RESULT_OK) result = avifDecoderParse(decoder.get());
    if (result != AVIF_RESULT_OK) {
      if (AvifRefusedAsTooLarge(decoder->diag, &head->width, &head->height)) {
        return Refuse(reason, ImageTooLargeText(head->width, head->height));
      }
      return Refuse(reason, std::string("Can't read AVIF file: ") + avifResultToString(result));
    }
    const avifImage* file = decoder->image;
    head->width = file->width;
    head->height = file->height;
    if (!SizeAllowed(*head, reason)) return false;
    if ((file->transformFlags & AVIF_TRANSFORM_CLAP) != 0) {
      avifDiagnostics diag;
      avifCropRect rect;
      if (avifCropRectConvertCleanApertureBox(&rect, &file->clap, file->width, file->height, file->yuvFormat,
                                              &diag)) {
        head->width = rect.width;
        head->height = rect.height;
      }
    }
    if ((file->transformFlags & AVIF_TRANSFORM_IROT) != 0 && (file->irot.angle & 1) != 0) {
      std::swap(head->width, head->height);
    }
    head->frames = 1;
    return SizeAllowed(*head, reason);
  } catch (const std::bad_alloc&) {
    return Refuse(reason, "out of memory");
  }
}

// ---- through the catalogue ----

bool ProbePhotoFile(const std::string& path, int32_t format, PhotoHead* head, std::string* reason) {
  *head = PhotoHead{};
  const ImageFormatEntry* entry = FindImageFormat(format);
  if (entry == nullptr || entry->probe == nullptr) return Refuse(reason, "not a picture format Velmarin reads");
  std::string why;
  FILE* file = OpenPhotoFile(path.c_str(), &why);
  if (file == nullptr) return Refuse(reason, why);
  bool ok;
  {
    CImageStream stream(STREAM_FILE);
    stream.Attach(file);
    ok = entry->probe(stream, head, reason);
  }
  std::fclose(file);
  return ok;
}
