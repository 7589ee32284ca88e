#include "codecs/tga_codec.h"

#include <cstring>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/metadata_exif.h"
#include "codecs/stream_reader.h"

namespace {

using byte_order::Le16;
using byte_order::PutLe16;

constexpr char kNotTga[] = "Not a TGA";
constexpr char kCreateFailed[] = "TGA Create failed";
constexpr char kUnknownType[] = "Unknown TGA image type";
constexpr char kCorrupted[] = "corrupted TGA";
constexpr char kBadDepth[] = "Bit depth must be 8 or 24";
constexpr char kTooLarge[] = "Image too large for TGA";
constexpr char kWriteError[] = "Write error";

constexpr size_t kHeaderBytes = 18;
constexpr uint8_t kRightToLeft = 0x10;
constexpr uint8_t kTopRowFirst = 0x20;
// The image object's palettes hold at most this many entries.
constexpr uint32_t kMaxPaletteEntries = 256;

struct TgaHeader {
  uint8_t id_length;
  uint8_t colour_map_type;
  uint8_t image_type;
  uint16_t colour_map_first;
  uint16_t colour_map_length;
  uint8_t colour_map_entry_bits;
  uint16_t x_origin;
  uint16_t y_origin;
  uint16_t width;
  uint16_t height;
  uint8_t depth;
  uint8_t descriptor;
};

TgaHeader ParseHeader(const uint8_t* b) {
  TgaHeader h;
  h.id_length = b[0];
  h.colour_map_type = b[1];
  h.image_type = b[2];
  h.colour_map_first = Le16(b + 3);
  h.colour_map_length = Le16(b + 5);
  h.colour_map_entry_bits = b[7];
  h.x_origin = Le16(b + 8);
  h.y_origin = Le16(b + 10);
  h.width = Le16(b + 12);
  h.height = Le16(b + 14);
  h.depth = b[16];
  h.descriptor = b[17];
  return h;
}

bool IsGreyType(uint8_t type) { return type == 3 || type == 11; }
bool IsColourMappedType(uint8_t type) { return type == 1 || type == 9; }
bool IsRunLengthType(uint8_t type) { return type >= 9 && type <= 11; }
bool IsKnownType(uint8_t type) { return (type >= 1 && type <= 3) || (type >= 9 && type <= 11); }

// A 5-5-5 value as blue, green, red bytes. The five bits land at the top of each byte
// without being repeated into the low bits, so 31 reads as 248.
void Bgr555(uint16_t v, uint8_t* bgr) {
  bgr[0] = static_cast<uint8_t>((v & 0x1F) << 3);
  bgr[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
  bgr[2] = static_cast<uint8_t>((v >> 7) & 0xF8);
}

// Converts one row of file pixels of 16 or 32 bits into the 24-bit image row and the
// matching row of the alpha plane. A 16-bit grey file holds a grey byte and an alpha
// byte per pixel, not a 5-5-5 colour.
void ConvertRow(const uint8_t* src, size_t width, int depth, bool grey, uint8_t* row, uint8_t* alpha_row) {
  if (depth == 32) {
    for (size_t x = 0; x < width; ++x, src += 4, row += 3) {
      row[0] = src[0];
      row[1] = src[1];
      row[2] = src[2];
      alpha_row[x] = src[3];
    }
  } else if (grey) {
    for (size_t x = 0; x < width; ++x, src += 2, row += 3) {
      row[0] = row[1] = row[2] = src[0];
      alpha_row[x] = src[1];
    }
  } else {
    for (size_t x = 0; x < width; ++x, src += 2, row += 3) {
      const uint16_t v = Le16(src);
      Bgr555(v, row);
      alpha_row[x] = (v & 0x8000) ? 0x80 : 0;
    }
  }
}

// The run-length packet being unpacked, kept from one row to the next: many writers
// let a packet run on past the end of a row, and their files show the intended
// picture only when its pixels carry on into the next row. Nothing is ever stored
// beyond the row buffer handed to FillRow.
class TgaRunLengthSource {
 public:
  TgaRunLengthSource(CStreamReader& reader, size_t pixel_bytes) : reader_(reader), pixel_bytes_(pixel_bytes) {}

  // True while a packet begun in an earlier row still has pixels to give.
  bool Pending() const { return run_left_ != 0 || raw_left_ != 0; }

  // Fills count pixels; pixels the data no longer holds are left zero.
  void FillRow(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
      if (run_left_ != 0) {
        const size_t n = run_left_ < count - done ? run_left_ : count - done;
        for (size_t k = 0; k < n; ++k) std::memcpy(out + (done + k) * pixel_bytes_, value_, pixel_bytes_);
        run_left_ -= n;
        done += n;
        continue;
      }
      if (raw_left_ != 0) {
        const size_t n = raw_left_ < count - done ? raw_left_ : count - done;
        const size_t want = n * pixel_bytes_;
        const size_t got = reader_.Read(out + done * pixel_bytes_, want);
        if (got < want) break;
        raw_left_ -= n;
        done += n;
        continue;
      }
      const int h = reader_.ReadByte();
      if (h < 0) break;
      if (h >= 128) {
        run_left_ = static_cast<size_t>(h) - 127;
        std::memset(value_, 0, sizeof(value_));
        if (reader_.Read(value_, pixel_bytes_) < pixel_bytes_) {
          run_left_ = 0;
          break;
        }
      } else {
        raw_left_ = static_cast<size_t>(h) + 1;
      }
    }
    if (done < count) {
      std::memset(out + done * pixel_bytes_, 0, (count - done) * pixel_bytes_);
      run_left_ = raw_left_ = 0;
    }
  }

  // Reads the rest of a raw packet cut short by the end of the picture, so that the
  // packet's data are consumed in full.
  void Finish() {
    reader_.Skip(static_cast<uint64_t>(raw_left_) * pixel_bytes_);
    run_left_ = raw_left_ = 0;
  }

 private:
  CStreamReader& reader_;
  size_t pixel_bytes_;
  size_t run_left_ = 0;
  size_t raw_left_ = 0;
  uint8_t value_[4] = {};
};

void ReadColourMap(CRasterImage& image, CStreamReader& reader, const TgaHeader& h) {
  size_t entry_bytes;
  switch (h.colour_map_entry_bits) {
    case 15:
    case 16: entry_bytes = 2; break;
    case 24: entry_bytes = 3; break;
    case 32: entry_bytes = 4; break;
    default:
      // An entry width we cannot read would shift every pixel after the map.
      if (h.colour_map_length != 0) throw CodecError(kCorrupted);
      return;
  }
  const uint32_t used = h.colour_map_length < kMaxPaletteEntries ? h.colour_map_length : kMaxPaletteEntries;
  std::vector<uint8_t> map(static_cast<size_t>(used) * entry_bytes, 0);
  reader.Read(map.data(), map.size());
  for (uint32_t i = 0; i < used; ++i) {
    const uint8_t* e = map.data() + static_cast<size_t>(i) * entry_bytes;
    uint8_t bgr[3];
    if (entry_bytes == 2) {
      Bgr555(Le16(e), bgr);
    } else {
      bgr[0] = e[0];
      bgr[1] = e[1];
      bgr[2] = e[2];
    }
    image.SetPaletteEntry(static_cast<int32_t>(i), bgr[2], bgr[1], bgr[0], 0);
  }
  // Entries beyond what the palette can hold are passed over.
  reader.Skip(static_cast<uint64_t>(h.colour_map_length - used) * entry_bytes);
}

void DecodeTga(CRasterImage& image, CImageStream& stream) {
  CStreamReader reader(stream);
  uint8_t raw_header[kHeaderBytes];
  if (reader.Read(raw_header, kHeaderBytes) != kHeaderBytes) throw CodecError(kNotTga);
  const TgaHeader h = ParseHeader(raw_header);
  reader.Skip(h.id_length);

  if (ImageTooLarge(h.width, h.height)) throw CodecError(ImageTooLargeText(h.width, h.height).c_str());
  const bool with_alpha = h.depth == 16 || h.depth == 32;
  if (with_alpha) {
    if (image.Allocate(h.width, h.height, 24, FORMAT_TGA)) image.CreateAlphaPlane();
    if (!image.alpha) throw CodecError(kCreateFailed);
  } else {
    image.Allocate(h.width, h.height, h.depth, FORMAT_TGA);
  }
  if (!image.dib) throw CodecError(kCreateFailed);

  if (h.colour_map_type != 0) ReadColourMap(image, reader, h);
  if (IsGreyType(h.image_type)) image.MakeGrayPalette();

  // Depths other than these have no pixel layout we read, and a colour-mapped file
  // with wider indices cannot index a 256-entry palette; both would leave the picture
  // unfilled.
  const bool depth_known = h.depth == 8 || h.depth == 16 || h.depth == 24 || h.depth == 32;
  if (!IsKnownType(h.image_type) || !depth_known || (IsColourMappedType(h.image_type) && h.depth != 8)) {
    throw CodecError(kUnknownType);
  }

  const size_t width = h.width;
  const int32_t height = h.height;
  const size_t pixel_bytes = h.depth / 8;
  const bool grey16 = h.depth == 16 && IsGreyType(h.image_type);
  // 8- and 24-bit file rows have the image's own layout and are read in place.
  std::vector<uint8_t> scratch(with_alpha ? width * pixel_bytes : 0);
  TgaRunLengthSource packets(reader, pixel_bytes);
  const bool run_length = IsRunLengthType(h.image_type);

  for (int32_t i = 0; i < height; ++i) {
    if (!packets.Pending() && reader.AtEnd()) throw CodecError(kCorrupted);
    const int32_t y = (h.descriptor & kTopRowFirst) ? height - 1 - i : i;
    uint8_t* row = image.RowPtr(y);
    uint8_t* file_row = with_alpha ? scratch.data() : row;
    if (run_length) {
      packets.FillRow(file_row, width);
    } else {
      const size_t want = width * pixel_bytes;
      const size_t got = reader.Read(file_row, want);
      // A file that ends inside its last row keeps what it has; the rest is black
      // rather than whatever the memory held.
      if (got < want) std::memset(file_row + got, 0, want - got);
    }
    if (with_alpha) ConvertRow(file_row, width, h.depth, grey16, row, image.alpha + static_cast<size_t>(y) * width);
  }
  packets.Finish();

  if ((h.descriptor & kRightToLeft) && !image.MirrorHorizontal()) throw CodecError(kCreateFailed);
}

void WriteAll(CImageStream& stream, const void* data, size_t bytes) {
  if (bytes != 0 && stream.Write(data, 1, bytes) != bytes) throw CodecError(kWriteError);
}

void EncodeTga(const CRasterImage& image, CImageStream& stream) {
  const int bits = image.GetBitCount();
  if (bits != 8 && bits != 24) throw CodecError(kBadDepth);
  const int32_t width = image.GetWidth();
  const int32_t height = image.GetHeight();
  // The header holds 16-bit sizes; a larger picture would be written cut short.
  if (width > 0xFFFF || height > 0xFFFF) throw CodecError(kTooLarge);
  const bool with_alpha = bits == 24 && image.alpha != nullptr;

  uint8_t h[kHeaderBytes] = {};
  h[1] = bits == 8 ? 1 : 0;
  h[2] = bits == 8 ? 1 : 2;
  PutLe16(h + 5, bits == 8 ? 256 : 0);
  h[7] = bits == 8 ? 24 : 0;
  PutLe16(h + 12, static_cast<uint32_t>(width));
  PutLe16(h + 14, static_cast<uint32_t>(height));
  h[16] = static_cast<uint8_t>(with_alpha ? 32 : bits);
  h[17] = 0;
  WriteAll(stream, h, kHeaderBytes);

  if (bits == 8) {
    uint8_t map[256 * 3] = {};
    const uint8_t* pal = image.PaletteData();
    const uint32_t entries = image.header.biClrUsed < 256 ? image.header.biClrUsed : 256;
    for (uint32_t i = 0; pal && i < entries; ++i) std::memcpy(map + i * 3, pal + i * 4, 3);
    WriteAll(stream, map, sizeof(map));
  }

  const size_t w = static_cast<size_t>(width);
  if (with_alpha) {
    std::vector<uint8_t> out(w * 4);
    const unsigned alpha_max = image.props.alpha_max;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = image.RowPtr(y);
      const uint8_t* alpha_row = image.alpha + static_cast<size_t>(y) * w;
      for (size_t x = 0; x < w; ++x) {
        out[x * 4] = row[x * 3];
        out[x * 4 + 1] = row[x * 3 + 1];
        out[x * 4 + 2] = row[x * 3 + 2];
        out[x * 4 + 3] = static_cast<uint8_t>(alpha_row[x] * alpha_max / 255);
      }
      WriteAll(stream, out.data(), out.size());
    }
  } else {
    const size_t row_bytes = w * static_cast<size_t>(bits / 8);
    for (int32_t y = 0; y < height; ++y) WriteAll(stream, image.RowPtr(y), row_bytes);
  }
}

}  // namespace

bool CTgaCodec::Decode(CImageStream& stream) {
  try {
    if (!stream.handle()) throw CodecError(kNotTga);
    DecodeTga(*this, stream);
    return true;
  } catch (const CodecError& e) {
    SetErrorText(e.what());
    return false;
  }
}

bool CTgaCodec::Encode(CImageStream& stream) {
  if (!dib) return false;
  try {
    EncodeTga(*this, stream);
    // TGA has no place for EXIF, XMP, IPTC or a colour profile: the copy goes without.
    if (props.metadata) NoteMetadataLeftOut(*props.metadata, "TGA");
    return true;
  } catch (const CodecError& e) {
    SetErrorText(e.what());
    return false;
  }
}
