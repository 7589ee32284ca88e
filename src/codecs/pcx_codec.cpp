#include "codecs/pcx_codec.h"

#include <cstring>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/stream_reader.h"
#include "image/index_rows.h"

namespace {

using byte_order::Le16;

constexpr char kCantRead[] = "Can't read PCX image";
constexpr char kNotPcx[] = "Error: Not a PCX file";
constexpr char kUnknownEncoding[] = "PCX file has unknown encoding scheme";
constexpr char kTooManyPlanes[] = "Can't handle image with more than 4 planes";
constexpr char kBadCombination[] = "Can't handle bits per pixel image with planes.";
constexpr char kCorrupted[] = "corrupted PCX";
constexpr char kRepeatSpansEnd[] = "repeat count spans end of image";
constexpr char kBadColourMap[] = "bad color map signature";
constexpr char kOnlyOneBit[] = "Can't handle more than 1 bit per pixel";
constexpr char kNoMemory[] = "Can't allocate memory";

constexpr size_t kHeaderBytes = 128;
constexpr int kColourBlockSignature = 12;

// The run-length data of the whole picture, handed out one row at a time. A repeat
// may run on from one row into the next; only a repeat longer than the whole rest of
// the picture is refused.
class PcxRunLengthSource {
 public:
  PcxRunLengthSource(CStreamReader& reader, uint64_t total) : reader_(reader), wanted_(total) {}

  void FillRow(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
      if (repeat_left_ != 0) {
        const size_t n = repeat_left_ < count - done ? repeat_left_ : count - done;
        std::memset(out + done, value_, n);
        repeat_left_ -= n;
        done += n;
        continue;
      }
      if (reader_.AtEnd()) throw CodecError(kCorrupted);
      const int b = reader_.ReadByte();
      if (b < 0xC0) {
        out[done++] = static_cast<uint8_t>(b);
        --wanted_;
        continue;
      }
      const size_t repeat = static_cast<size_t>(b & 0x3F);
      const int v = reader_.ReadByte();
      if (v < 0) throw CodecError(kCorrupted);
      if (repeat > wanted_) throw CodecError(kRepeatSpansEnd);
      value_ = static_cast<uint8_t>(v);
      repeat_left_ = repeat;
      wanted_ -= repeat;
    }
  }

 private:
  CStreamReader& reader_;
  uint64_t wanted_;  // bytes of the picture not yet taken from the stream
  size_t repeat_left_ = 0;
  uint8_t value_ = 0;
};

// One plane of packed pixels (1, 2, 4 or 8 bits each) into one index byte per pixel.
void UnpackRow(const uint8_t* src, int bits, size_t width, uint8_t* line) {
  const unsigned per_byte = 8u / static_cast<unsigned>(bits);
  const unsigned mask = (1u << bits) - 1;
  for (size_t x = 0; x < width; ++x) {
    const unsigned shift = 8u - static_cast<unsigned>(bits) * (static_cast<unsigned>(x % per_byte) + 1);
    line[x] = static_cast<uint8_t>((src[x / per_byte] >> shift) & mask);
  }
}

// Planes of 1 bit per pixel into one index byte per pixel: plane p gives bit p.
void CombinePlanes(const uint8_t* src, size_t planes, size_t plane_bytes, size_t width, uint8_t* line) {
  std::memset(line, 0, width);
  for (size_t p = 0; p < planes; ++p) {
    const uint8_t* plane = src + p * plane_bytes;
    for (size_t x = 0; x < width; ++x) {
      if (plane[x / 8] & (0x80u >> (x % 8))) line[x] = static_cast<uint8_t>(line[x] | (1u << p));
    }
  }
}

void DecodePcx(CRasterImage& image, CImageStream& stream) {
  CStreamReader reader(stream);
  uint8_t h[kHeaderBytes];
  if (reader.Read(h, kHeaderBytes) != kHeaderBytes) throw CodecError(kCantRead);
  if (h[0] != 10) throw CodecError(kNotPcx);
  if (h[2] != 1) throw CodecError(kUnknownEncoding);

  const int bits = h[3];
  const int64_t width = int64_t{Le16(h + 8)} - Le16(h + 4) + 1;
  const int64_t height = int64_t{Le16(h + 10)} - Le16(h + 6) + 1;
  const int planes = h[65];
  const size_t plane_bytes = Le16(h + 66);

  int depth;
  if (bits == 1) {
    if (planes > 4) throw CodecError(kTooManyPlanes);
    if (planes == 0) throw CodecError(kBadCombination);
    // Two to four 1-bit planes index the header's 16 colours; a 4-bit image keeps
    // every index they can form.
    depth = planes == 1 ? 1 : 4;
  } else if (bits == 2 || bits == 4 || bits == 8) {
    if (planes == 1) {
      depth = bits;
    } else if (planes == 3) {
      depth = 24;
    } else {
      throw CodecError(kBadCombination);
    }
  } else {
    throw CodecError(kBadCombination);
  }

  if (width <= 0 || height <= 0) throw CodecError(kCorrupted);
  // Each plane of a row must hold the row's pixels; a shorter line would make the
  // rows read past their data.
  if (static_cast<int64_t>(plane_bytes) * 8 < width * bits) throw CodecError(kCorrupted);
  if (ImageTooLarge(width, height)) throw CodecError(ImageTooLargeText(width, height).c_str());
  if (!ImageSizeAllowed(width, height)) throw CodecError(kNoMemory);
  if (!image.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), depth, FORMAT_BMP)) {
    throw CodecError(kNoMemory);
  }

  const size_t w = static_cast<size_t>(width);
  const size_t row_data = static_cast<size_t>(planes) * plane_bytes;
  std::vector<uint8_t> data(row_data);
  std::vector<uint8_t> line(w);
  PcxRunLengthSource source(reader, static_cast<uint64_t>(height) * row_data);
  // 3-plane files of 2 or 4 bits per pixel have no layout we can show; their data
  // are still read, so that a damaged file reports its damage first.
  const bool unsupported_planar = planes == 3 && bits != 8 && bits != 1;

  for (int64_t y = 0; y < height; ++y) {
    source.FillRow(data.data(), row_data);
    if (unsupported_planar) continue;
    // The file's first row is the top of the picture.
    uint8_t* row = image.RowPtr(static_cast<int32_t>(height - 1 - y));
    if (depth == 24) {
      const uint8_t* red = data.data();
      const uint8_t* green = red + plane_bytes;
      const uint8_t* blue = green + plane_bytes;
      for (size_t x = 0; x < w; ++x) {
        row[x * 3] = blue[x];
        row[x * 3 + 1] = green[x];
        row[x * 3 + 2] = red[x];
      }
    } else if (planes == 1 && bits == image.GetBitCount()) {
      // 1-, 4- and 8-bit packed rows already have the image's own layout.
      std::memcpy(row, data.data(), (w * static_cast<size_t>(bits) + 7) / 8);
    } else {
      if (planes == 1) {
        UnpackRow(data.data(), bits, w, line.data());
      } else {
        CombinePlanes(data.data(), static_cast<size_t>(planes), plane_bytes, w, line.data());
      }
      index_rows::Pack(line.data(), 4, static_cast<int32_t>(w), row);
    }
  }

  uint8_t table[256 * 3] = {};
  std::memcpy(table, h + 16, 48);
  if (bits == 8 && planes == 1) {
    if (reader.ReadByte() != kColourBlockSignature) throw CodecError(kBadColourMap);
    std::memset(table, 0, sizeof(table));
    // A table cut short leaves its missing colours black and the picture damaged.
    if (reader.Read(table, sizeof(table)) != sizeof(table)) image.props.truncated = true;
  } else if (bits == 1 && planes == 1) {
    std::memset(table, 0, 6);
    std::memset(table + 3, 255, 3);
  }
  for (uint32_t i = 0; i < image.header.biClrUsed; ++i) {
    image.SetPaletteEntry(static_cast<int32_t>(i), table[i * 3], table[i * 3 + 1], table[i * 3 + 2], 0);
  }

  if (unsupported_planar) throw CodecError(kOnlyOneBit);
}

}  // namespace

bool CPcxCodec::Decode(CImageStream& stream) {
  try {
    if (!stream.handle()) throw CodecError(kCantRead);
    DecodePcx(*this, stream);
    return true;
  } catch (const CodecError& e) {
    SetErrorText(e.what());
    return false;
  }
}
