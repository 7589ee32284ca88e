/*
 * Makes thumbnails as bitmaps and writes them. MakeThumbnailBitmap shrinks a decoded picture by
 * box averaging, turns it upright and converts it to sRGB in a top-down 24- or 32-bit
 * DeviceBitmap. ExtractItemThumbnail supplies that picture, decoding the file itself when none is
 * given (a JPEG at a DCT scale). SaveThumbnail writes a BMP through BitmapToDib, WriteDib and a
 * CReplacingFile, and any other format through WritePicture. CThumbnailMaker keeps one folder's
 * listing keyed by lowercased name, so a name is found whatever its case.
 */
#include "job/thumbnail_maker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "codecs/bmp_codec.h"
#include "codecs/byte_order.h"
#include "codecs/jpeg_codec.h"
#include "codecs/metadata_colour.h"
#include "codecs/photo_file.h"
#include "image/box_average.h"
#include "image/image_stream.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "codecs/format_probe.h"
#include "codecs/format_table.h"
#include "job/photo_pipeline.h"
#include "job/made_from.h"
#include "job/process_photo.h"
#include "job/path_helpers.h"
#include "job/photo_dates.h"
#include "job/replacing_file.h"

namespace {

// Bits a pixel of this depth takes in a row: a 5-5-5 pixel fills 16 bits like a 5-6-5 one.
int StorageBits(int bits) { return bits == 15 ? 16 : bits; }

// Colour table length of a DIB at this depth.
int ColorTableEntries(int bits) {
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// Expands 5-bit and 6-bit channels to 8 bits so that full intensity stays 255.
uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

}  // namespace

SizePair FitInside(int64_t width, int64_t height, SizePair box) {
  // A picture already inside the box keeps its size. Otherwise the cross products pick the
  // limiting side and the other side is rounded to nearest: 4000x3000 in 160x160 gives 160 and
  // (480000+2000)/4000 = 120.
  if (width <= box.cx && height <= box.cy) return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
  int64_t w, h;
  if (width * box.cy >= height * box.cx) {  // the width limits
    w = box.cx;
    h = (height * box.cx + width / 2) / width;
  } else {
    h = box.cy;
    w = (width * box.cy + height / 2) / height;
  }
  // The clamp keeps a very thin picture at least one pixel: 10000x10 in 100x100 gives a height of
  // (1000+5000)/10000 = 0, which is raised to 1.
  return {static_cast<int32_t>(std::clamp<int64_t>(w, 1, box.cx)),
          static_cast<int32_t>(std::clamp<int64_t>(h, 1, box.cy))};
}

bool DeviceBitmap::Create(int32_t new_width, int32_t new_height, int bits) {
  // Width, height, rows and colours are cleared first, so a refused size or depth leaves an empty
  // bitmap rather than the old picture.
  width = height = row_bytes = 0;
  bits_per_pixel = 0;
  rows.clear();
  colors.clear();
  if (!ImageSizeAllowed(new_width, new_height)) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  width = new_width;
  height = new_height;
  planes = 1;
  bits_per_pixel = static_cast<uint16_t>(bits);
  // Rows are padded to a multiple of 2 bytes: 3 pixels at 24 bits is 72 bits, and (72+15)/16*2 =
  // 10 bytes. Depth 15 counts as 16 bits.
  row_bytes = static_cast<int32_t>((int64_t{new_width} * StorageBits(bits) + 15) / 16 * 2);
  rows.assign(static_cast<size_t>(row_bytes) * static_cast<size_t>(new_height), 0);
  return true;
}

std::vector<uint8_t> BitmapToDib(const DeviceBitmap& bitmap, const std::vector<RGBQUAD>* palette) {
  // Wrong planes, an unknown depth, a row shorter than its pixels or fewer bytes than
  // row_bytes*height all give an empty vector, which SaveBitmapAsBmp reports as a conversion
  // failure.
  if (bitmap.planes != 1 || !ImageSizeAllowed(bitmap.width, bitmap.height)) return {};
  const int source_bits = bitmap.bits_per_pixel;
  if (source_bits != 1 && source_bits != 4 && source_bits != 8 && source_bits != 15 && source_bits != 16 &&
      source_bits != 24 && source_bits != 32) {
    return {};
  }
  const int64_t min_row = (int64_t{bitmap.width} * StorageBits(source_bits) + 15) / 16 * 2;
  if (bitmap.row_bytes < min_row ||
      static_cast<uint64_t>(bitmap.rows.size()) < static_cast<uint64_t>(bitmap.row_bytes) * bitmap.height) {
    return {};
  }

  // Pixels of 15 and 16 bits become 24-bit in the DIB. Other depths are copied as stored, with a
  // colour table of 2, 16 or 256 entries for 1, 4 and 8 bits.
  const int bits = (source_bits == 15 || source_bits == 16) ? 24 : source_bits;
  const int entries = ColorTableEntries(bits);
  const int64_t dib_row = DibRowBytes(bitmap.width, bits);
  const int64_t image_bytes = dib_row * bitmap.height;
  const size_t table_bytes = static_cast<size_t>(entries) * 4;
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + table_bytes + static_cast<size_t>(image_bytes), 0);

  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = bitmap.width;
  header.biHeight = bitmap.height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<uint16_t>(bits);
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<uint32_t>(image_bytes);
  std::memcpy(dib.data(), &header, sizeof(header));

  // A non-empty palette argument replaces the bitmap's own colours. A table shorter than the depth
  // needs leaves the remaining entries zero, and a longer one is cut off.
  const std::vector<RGBQUAD>& table = (palette != nullptr && !palette->empty()) ? *palette : bitmap.colors;
  const size_t copied = std::min(table.size(), static_cast<size_t>(entries));
  if (copied) std::memcpy(dib.data() + sizeof(header), table.data(), copied * 4);

  uint8_t* pixels = dib.data() + sizeof(header) + table_bytes;
  for (int32_t y = 0; y < bitmap.height; ++y) {
    const uint8_t* src = bitmap.Row(bitmap.height - 1 - y);  // DIB rows run bottom-up
    uint8_t* dst = pixels + static_cast<size_t>(y) * static_cast<size_t>(dib_row);
    if (source_bits == 15 || source_bits == 16) {
      for (int32_t x = 0; x < bitmap.width; ++x) {
        // Each pixel is little-endian with blue in the low bits; 5-6-5 gives green 6 bits, and
        // 5-5-5 ignores the top bit. Expand5 maps 31 to 248|7 = 255.
        const uint32_t v = byte_order::Le16(src + x * 2);
        if (source_bits == 16) {
          dst[x * 3 + 0] = Expand5(v & 31);
          dst[x * 3 + 1] = Expand6((v >> 5) & 63);
          dst[x * 3 + 2] = Expand5((v >> 11) & 31);
        } else {
          dst[x * 3 + 0] = Expand5(v & 31);
          dst[x * 3 + 1] = Expand5((v >> 5) & 31);
          dst[x * 3 + 2] = Expand5((v >> 10) & 31);
        }
      }
    } else {
      // Only the shorter of the bitmap's minimal row and the DIB row is copied, so any padding
      // beyond the pixels stays zero.
      std::memcpy(dst, src, static_cast<size_t>(min_row < dib_row ? min_row : dib_row));
    }
  }
  return dib;
}

bool WriteDib(FILE* file, const std::vector<uint8_t>& dib) {
  // The header is copied out only for its depth, from which WriteBmpFile learns the colour table's
  // size.
  if (file == nullptr || dib.size() < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof(header));
  CImageStream stream(STREAM_FILE);
  stream.Attach(file);
  return WriteBmpFile(stream, dib.data(), dib.size(), static_cast<size_t>(ColorTableEntries(header.biBitCount)) * 4);
}

bool SaveBitmapAsBmp(const std::string& path, const DeviceBitmap& bitmap, std::string* reason, unsigned mode,
                     const MadeFrom* made_from, int* record_failure, TargetTimes* times) {
  auto fail = [&](const std::string& text) {
    if (reason != nullptr) *reason = text;
    return false;
  };
  // Converted before anything touches the disk: a bitmap that cannot be converted
  // leaves no empty file behind.
  const std::vector<uint8_t> dib = BitmapToDib(bitmap, nullptr);
  if (dib.empty()) return fail("cannot convert the thumbnail bitmap");
  CReplacingFile out(path, mode);
  if (out.file() == nullptr) return fail(out.ErrorText());
  if (times != nullptr) out.SetTimes(times->times);
  if (!WriteDib(out.file(), dib)) return fail("cannot write " + path + ": " + std::strerror(errno));
  // The made-from record is written into the open file before Commit. Its result reaches the
  // caller only through record_failure and never fails the save.
  const int recorded = RecordMadeFrom(out.file(), made_from);
  if (record_failure != nullptr) *record_failure = recorded;
  if (!out.Commit()) return fail(out.ErrorText());
  // A refusal to set the times is passed back only once the commit has succeeded.
  if (times != nullptr && out.times_refused() != 0) times->refused = out.times_refused();
  return true;
}

std::vector<std::string> ThumbnailFormatNames() {
  // The formats SaveThumbnail can write, in a fixed order.
  return {FormatName(FORMAT_BMP), FormatName(FORMAT_JPG), FormatName(FORMAT_PNG), FormatName(FORMAT_WEBP)};
}

bool SaveThumbnail(const DeviceBitmap* bitmap, const std::string& path, std::string* reason, unsigned mode,
                   const MadeFrom* made_from, int* record_failure, const ThumbnailFile& file) {
  if (bitmap == nullptr) return false;
  if (file.format == FORMAT_BMP) {
    return SaveBitmapAsBmp(path, *bitmap, reason, mode, made_from, record_failure, file.times);
  }
  // Another format: the bitmap's rows become a picture of the image layer (bottom-up,
  // blue-green-red as the bitmap's), written by the format's encoder. The colours are
  // already sRGB, which JPEG, PNG and WebP files without a profile are taken to be.
  CRasterImage picture(FORMAT_BMP);
  // Only a 24-bit bitmap can go to another encoder; a 32-bit one from MakeThumbnailBitmap gets the
  // conversion failure.
  if (bitmap->bits_per_pixel != 24 || picture.Allocate(bitmap->width, bitmap->height, 24, FORMAT_BMP) == nullptr) {
    if (reason != nullptr) *reason = "cannot convert the thumbnail bitmap";
    return false;
  }
  for (int32_t y = 0; y < bitmap->height; ++y) {
    // The bitmap runs top-down and the picture bottom-up, so row y lands at height-1-y.
    std::memcpy(picture.RowPtr(bitmap->height - 1 - y), bitmap->Row(y), static_cast<size_t>(bitmap->width) * 3);
  }
  picture.props.jpeg_quality = static_cast<uint8_t>(file.quality);
  std::string error;
  const PictureWrite written = WritePicture(picture, file.format, path, mode, made_from, record_failure, error, file.times);
  if (written == PictureWrite::kWritten) return true;
  // An encoder failure gets "cannot write" and the path in front of it; other failures keep
  // WritePicture's own text.
  if (reason != nullptr) *reason = written == PictureWrite::kEncodeFailed ? "cannot write " + path + ": " + error : error;
  return false;
}

std::unique_ptr<DeviceBitmap> MakeThumbnailBitmap(const CRasterImage& picture, SizePair size, int orientation,
                                                  int depth) {
  if (!picture.HasDib() || size.cx <= 0 || size.cy <= 0) return nullptr;
  // The fit is worked out upright, and the stored picture is then shrunk to the swapped size. A
  // stored 3000x4000 photo with a side-swapping orientation fits 160x160 as 160x120, so it is
  // shrunk to 120x160 before the turn.
  const bool swap = OrientationSwapsSides(orientation);
  const int64_t upright_w = swap ? picture.GetHeight() : picture.GetWidth();
  const int64_t upright_h = swap ? picture.GetWidth() : picture.GetHeight();
  const SizePair fit = FitInside(upright_w, upright_h, size);
  // The shrink works on the picture as stored; the turn comes after, on the small result.
  CRasterImage small(FORMAT_BMP);
  if (!ShrinkByBoxAverage(picture, swap ? fit.cy : fit.cx, swap ? fit.cx : fit.cy, small) ||
      !TurnUpright(small, orientation)) {
    return nullptr;
  }
  // A bitmap carries no colour profile: a photo in another one (a wide-gamut camera
  // or phone) is shown in sRGB, as desktop thumbnailers do. A profile that cannot be
  // used leaves the colours as stored.
  ConvertToSrgb(small, picture.props.metadata.get());

  auto bitmap = std::make_unique<DeviceBitmap>();
  // Any depth other than 32 gives 24 bits. A 32-bit pixel takes the colour in its first three
  // bytes and keeps the fourth at the 0 that Create wrote.
  const int out_bits = depth == 32 ? 32 : 24;
  if (!bitmap->Create(fit.cx, fit.cy, out_bits)) return nullptr;
  for (int32_t y = 0; y < fit.cy; ++y) {
    // The shrunk picture is stored bottom-up, so its last row becomes the bitmap's first.
    const uint8_t* src = small.RowPtr(fit.cy - 1 - y);  // the bitmap's rows run top-down
    uint8_t* dst = bitmap->Row(y);
    if (out_bits == 24) {
      std::memcpy(dst, src, static_cast<size_t>(fit.cx) * 3);
    } else {
      for (int32_t x = 0; x < fit.cx; ++x) std::memcpy(dst + x * 4, src + x * 3, 3);
    }
  }
  return bitmap;
}

std::unique_ptr<DeviceBitmap> ExtractItemThumbnail(const std::string& path, SizePair size, int depth,
                                                   const CRasterImage* picture, std::string* reason,
                                                   int picture_orientation, const std::atomic<bool>* stop) {
  auto fail = [&](const std::string& text) -> std::unique_ptr<DeviceBitmap> {
    if (reason != nullptr) *reason = text;
    return nullptr;
  };
  if (size.cx <= 0 || size.cy <= 0) return fail("thumbnail size is not positive");
  CRasterImage decoded;
  decoded.props.keep_metadata = 1;  // for the colour profile
  decoded.props.stop = stop;
  // A decoded picture from the caller is used as it stands, with the caller's orientation. Only
  // without one is the file decoded here, and the orientation then comes from that decode.
  int orientation = picture_orientation;
  if (picture == nullptr || !picture->HasDib()) {
    std::string why;
    FILE* file = OpenPhotoFile(path.c_str(), &why);
    if (file == nullptr) return fail("cannot open " + path + ": " + why);
    // A JPEG's head tells how small it may be decoded; the turn comes from the decode.
    PhotoHead head;
    bool is_jpeg;
    {
      CImageStream head_stream(STREAM_FILE);
      head_stream.Attach(file);
      // The head stream lives only for the marker read; the same FILE is then rewound for the
      // decode.
      is_jpeg = ReadJpegMarkers(head_stream, &head);
    }
    int32_t format = FORMAT_JPG;
    bool ok;
    if (is_jpeg) {
      // Decode only as large as the thumbnail needs: the DCT scaling skips most of the
      // work of a full decode.
      SizePair need = size;
      const bool swap = OrientationSwapsSides(head.orientation);
      if (head.width > 0 && head.height > 0) {
        // The need is fitted to the upright size from the head and swapped back to stored sides,
        // as the decode works on the picture as stored. Without a size in the head, the whole box
        // is asked for.
        need = FitInside(swap ? head.height : head.width, swap ? head.width : head.height, size);
      }
      if (swap) std::swap(need.cx, need.cy);
      std::rewind(file);
      CImageStream stream(STREAM_FILE);
      stream.Attach(file);
      ok = DecodeJpegScaled(stream, decoded, need.cx, need.cy);
    } else {
      // For a file that is not a JPEG, the format is found by its content and then by its
      // extension before a whole decode by LoadFile.
      std::fclose(file);
      file = nullptr;
      format = SniffFormat(path);
      if (format < 0) format = FormatFromExtension(path);
      if (format < 0) return fail("not a picture format Velmarin reads");
      ok = decoded.LoadFile(path.c_str(), format);
    }
    // Only the JPEG branch still holds the file at this point.
    if (file != nullptr) std::fclose(file);
    if (!ok) return fail(LoadFailureReason(decoded, path));
    orientation = PictureOrientation(format, decoded);
    // A photo cut short decodes with a grey or black lower part; its thumbnail would show
    // that as if it were the picture.
    if (decoded.props.truncated) return fail(kMessageDamaged);
    picture = &decoded;
  }
  auto bitmap = MakeThumbnailBitmap(*picture, size, orientation, depth);
  if (bitmap == nullptr) return fail("cannot shrink the picture");
  return bitmap;
}

void CThumbnailMaker::SetFolderEntries(const std::string& folder, const std::vector<std::string>& names) {
  folder_ = folder;
  listed_ = true;
  entries_.clear();
  for (const std::string& name : names) {
    // Names starting with '.' are left out. The rest are grouped under their lowercased name, so
    // the spellings of one name share an entry in listing order.
    if (!name.empty() && name[0] != '.') entries_[LowerAscii(name)].push_back(name);
  }
}

void CThumbnailMaker::ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(folder.empty() ? "." : folder), ec);
  // An error opening or reading the folder ends the listing with what was read so far, and the
  // folder still counts as listed.
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  SetFolderEntries(folder, names);
}

std::unique_ptr<DeviceBitmap> CThumbnailMaker::GetShellThumbnail(const std::string& folder, const std::string& name,
                                                                 SizePair size, int depth, const CRasterImage* picture,
                                                                 std::string* reason, int picture_orientation) {
  // The listing is reused while the same folder is asked for; a different folder replaces it.
  if (!listed_ || folder != folder_) ListFolder(folder);
  if (!name.empty() && name[0] == '.') {
    if (reason != nullptr) *reason = "hidden file: no thumbnail";
    return nullptr;
  }
  const auto found = entries_.find(LowerAscii(name));
  if (found == entries_.end()) {
    if (reason != nullptr) *reason = "not found in " + folder;
    return nullptr;
  }
  // The entry of exactly this name comes first; other spellings follow in listing order.
  std::vector<std::string> candidates = found->second;
  // stable_partition keeps the other spellings in listing order. The caller's decoded picture goes
  // only to the exact name, since every other spelling is another file.
  std::stable_partition(candidates.begin(), candidates.end(), [&](const std::string& c) { return c == name; });
  for (const std::string& candidate : candidates) {
    // A candidate that fails leaves its reason and the next one is tried, so the last failure's
    // reason is the one that stands.
    auto bitmap = ExtractItemThumbnail(JoinPath(folder, candidate, ""), size, depth,
                                       candidate == name ? picture : nullptr, reason, picture_orientation, stop_);
    if (bitmap != nullptr) return bitmap;
  }
  return nullptr;
}

std::unique_ptr<DeviceBitmap> GetShellThumbnail(const std::string& folder, const std::string& name, SizePair size,
                                                int depth) {
  // A one-off maker, so the folder is listed for this call alone.
  CThumbnailMaker maker;
  return maker.GetShellThumbnail(folder, name, size, depth);
}
