// GIF reading and writing over our own LZW coders (codecs/lzw_coder.h).
//
// Reading walks the file's blocks twice: a first pass counts the images (and notes
// which of them draw onto the picture before them), a second decodes the selected
// image and, where the file keeps earlier images in place, those it is drawn onto.
// The result is an indexed image of 1, 4 or 8 bits with the frame's own size.
//
// Nothing in a file is trusted: frame sizes are checked against the image model's
// pixel limit before anything is allocated, the LZW decoder bounds every code chain by
// its 4096-entry stack (a chain that loops or runs deeper ends the frame), every line
// it delivers is clipped to its row, and a file that ends anywhere ends the decode with
// whatever was complete.
//
// Writing produces a single-frame GIF87a with a graphic control extension; the
// compressor finds strings through a 5003-slot hash table and sends a clear code and
// starts afresh whenever the 12-bit code table is full.
#include "codecs/gif_codec.h"

#include "codecs/lzw_coder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/byte_order.h"

namespace {

constexpr char kCantOpen[] = "Can't open GIF for writing";
constexpr char kTooDeep[] = "GIF Images must be 8 bit or less";
constexpr char kWriteError[] = "Write Error in GIF file";
constexpr char kNoImage[] = "No image to write as GIF";
constexpr char kOutOfRange[] = "GIF image size or position outside 16-bit range";
constexpr char kNoFrame[] = "Can't read GIF frame";
constexpr char kNotGif[] = "Not a GIF file";
constexpr char kFramePosition[] = "GIF frame position outside 16-bit range";
constexpr char kNoMemory[] = "Can't allocate memory";

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

// Disposal method 1: the decoder leaves the previous picture in place and the next
// image is drawn onto it.
constexpr uint32_t kDisposalKeep = 1;

// LzwDecode statuses besides 0 (the code stream ended by its end code or terminator).
constexpr int32_t kStatusNoMemory = -10;
constexpr int32_t kStatusBadCodeSize = -20;
constexpr int32_t kStatusBadChain = -30;
constexpr int32_t kStatusDataEnded = -40;  // the file ended inside the image data

// NextBlockByte / NextCode results besides data: the file ended, or the zero-length
// sub-block that terminates the image data was met.
constexpr int kDataEnded = -1;
constexpr int kDataTerminated = -2;

constexpr int32_t kLargestPosition = 65535;

using byte_order::Le16;

// Palette index of column x in a packed row of the given depth.
inline uint8_t IndexInRow(const uint8_t* row, int64_t x, int bits) {
  if (bits == 8) return row[x];
  if (bits == 4) return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Stores an index the way PutPixelIndex does: only the bits the depth can hold.
inline void SetIndexInRow(uint8_t* row, int64_t x, int bits, uint8_t v) {
  if (bits == 8) {
    row[x] = v;
  } else if (bits == 4) {
    uint8_t& b = row[x >> 1];
    b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
  } else {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    uint8_t& b = row[x >> 3];
    b = (v & 1) ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
  }
}

}  // namespace

void CGifCodec::SetComment(const char* text) {
  comment_[0] = 0;
  if (!text) return;
  const size_t n = std::min<size_t>(std::strlen(text), sizeof(comment_) - 1);
  std::memcpy(comment_, text, n);
  comment_[n] = 0;
}

// ============================================================================
// Decoding
// ============================================================================

bool CGifCodec::Decode(CImageStream& stream) {
  try {
    return DecodeFrames(stream);
  } catch (const CodecError& e) {
    SetErrorText(e.what());
  } catch (const std::bad_alloc&) {
    SetErrorText(kNoMemory);
  }
  return false;
}

bool CGifCodec::DecodeFrames(CImageStream& stream) {
  uint8_t head[13];
  if (!stream.handle() || stream.Read(head, 1, sizeof(head)) != sizeof(head) || std::memcmp(head, "GIF8", 4) != 0) {
    throw CodecError(kNotGif);
  }
  // The logical screen's size, background and aspect ratio play no part: the picture
  // has the size of the frame delivered.
  has_global_table_ = (head[10] & 0x80) != 0;
  table_size_ = 2 << (head[10] & 7);
  if (has_global_table_) {
    const size_t bytes = static_cast<size_t>(table_size_) * 3;
    if (stream.Read(colour_table_, 1, bytes) != bytes) throw CodecError(kNoFrame);
  }

  std::vector<uint8_t> keeps_previous;
  props.frame_count = CountFrames(stream, &keeps_previous);
  const int32_t wanted = props.frame_index;
  if (wanted < 0 || wanted >= props.frame_count) throw CodecError(kNoFrame);

  // The selected image depends only on the images back to the last one that replaces
  // the picture instead of drawing onto it; those before it need not be decoded.
  int32_t first_needed = wanted;
  while (first_needed > 0 && keeps_previous[static_cast<size_t>(first_needed)]) --first_needed;

  int32_t index = 0;
  int32_t first_transparent = props.transparent_index;
  for (;;) {
    uint8_t b;
    if (stream.Read(&b, 1, 1) != 1 || b == kTrailer) break;
    if (b == kExtensionIntroducer) {
      if (!ReadExtension(stream)) break;
      continue;
    }
    if (b != kImageSeparator) continue;  // stray bytes between blocks are passed over
    if (index == 0) first_transparent = props.transparent_index;
    const bool delivered = DecodeImage(stream, index, index >= first_needed, first_transparent);
    if (index == wanted) {
      if (delivered) return true;
      break;
    }
    ++index;
  }
  // The file ended, or a broken extension ended it, before the selected image was
  // complete: report that rather than an empty picture.
  SetErrorText(kNoFrame);
  return false;
}

int32_t CGifCodec::CountFrames(CImageStream& stream, std::vector<uint8_t>* keeps_previous) {
  const long start = stream.Tell();
  // Whether an image draws onto the previous picture is decided, in the decoding pass,
  // by the disposal of the last good graphic control extension read before it; before
  // the first one of that pass the value left over from this pass is in force.
  std::vector<uint8_t> disposal_at;
  std::vector<uint8_t> control_seen_at;
  int32_t count = 0;
  for (;;) {
    uint8_t b;
    if (stream.Read(&b, 1, 1) != 1 || b == kTrailer) break;
    if (b == kExtensionIntroducer) {
      ReadExtension(stream);  // a broken extension does not end the count
      continue;
    }
    if (b != kImageSeparator) continue;
    if (count == INT32_MAX) break;
    ++count;
    disposal_at.push_back(static_cast<uint8_t>(disposal_));
    control_seen_at.push_back(controls_read_ > 0 ? 1 : 0);
    if (!SkipImage(stream)) break;
  }
  stream.Seek(start, SEEK_SET);

  keeps_previous->assign(disposal_at.size(), 0);
  for (size_t i = 1; i < disposal_at.size(); ++i) {
    const uint32_t in_force = control_seen_at[i] ? disposal_at[i] : disposal_;
    (*keeps_previous)[i] = in_force == kDisposalKeep ? 1 : 0;
  }
  return count;
}

bool CGifCodec::ReadExtension(CImageStream& stream) {
  uint8_t label;
  if (stream.Read(&label, 1, 1) != 1) return false;
  bool good = true;
  if (label == kGraphicControlLabel) {
    uint8_t size;
    if (stream.Read(&size, 1, 1) != 1) return false;
    // The block is good only when it holds exactly the four bytes it should.
    good = stream.Read(control_block_, 1, 4) == size;
    if (good) {
      const uint8_t flags = control_block_[0];
      if (flags & 1) props.transparent_index = control_block_[3];
      props.frame_delay = Le16(control_block_ + 1);
      disposal_ = (flags >> 2) & 7;
      ++controls_read_;
    }
  } else if (label == kCommentLabel) {
    uint8_t n;
    if (stream.Read(&n, 1, 1) != 1) return false;
    // A comment without sub-blocks is an empty comment; its length byte was the
    // terminator, so there is nothing left to pass over.
    if (n == 0) {
      comment_[0] = 0;
      return true;
    }
    const size_t got = stream.Read(comment_, 1, n);
    comment_[got] = 0;
    good = got == n;
  } else if (label == kApplicationLabel) {
    uint8_t size;
    uint8_t identifier[11];
    if (stream.Read(&size, 1, 1) != 1 || size != 11) return false;
    if (stream.Read(identifier, 1, 11) != 11) return false;
    if (stream.Read(&size, 1, 1) != 1) return false;
    if (size == 0) return true;  // no data: that was the terminator
    if (size == 3) {
      uint8_t data[3];
      if (stream.Read(data, 1, 3) != 3) return false;
      loop_count_ = data[1] + data[2] * 256;
    } else if (stream.Seek(size, SEEK_CUR) != 0) {
      // Other application data (metadata packets, colour profiles) is passed over.
      return false;
    }
  }
  // Any other label: its sub-blocks are passed over below.
  if (!good) return false;
  for (;;) {
    uint8_t n;
    if (stream.Read(&n, 1, 1) != 1 || n == 0) break;
    if (stream.Seek(n, SEEK_CUR) != 0) break;
  }
  return true;
}

bool CGifCodec::SkipImage(CImageStream& stream) {
  uint8_t d[9];
  if (stream.Read(d, 1, sizeof(d)) != sizeof(d)) return false;
  if (d[8] & 0x80) {
    if (stream.Seek(3L * (2 << (d[8] & 7)), SEEK_CUR) != 0) return false;
  }
  SkipImageData(stream);
  return true;
}

bool CGifCodec::DecodeImage(CImageStream& stream, int32_t index, bool needed, int32_t first_transparent) {
  uint8_t d[9];
  if (stream.Read(d, 1, sizeof(d)) != sizeof(d)) return false;
  const int32_t left = Le16(d);
  const int32_t top = Le16(d + 2);
  const int32_t width = Le16(d + 4);
  const int32_t height = Le16(d + 6);
  const uint8_t flags = d[8];
  const bool local_table = (flags & 0x80) != 0;
  if (local_table) {
    // A local table replaces the table in use for this and later images.
    table_size_ = 2 << (flags & 7);
    const size_t bytes = static_cast<size_t>(table_size_) * 3;
    if (stream.Read(colour_table_, 1, bytes) != bytes) return false;
  }
  if (!needed) {
    SkipImageData(stream);
    return false;
  }

  // No logical screen is larger than 65535 x 65535, so a frame reaching beyond it
  // belongs to no picture.
  if (left + width > kLargestPosition || top + height > kLargestPosition) throw CodecError(kFramePosition);

  const bool composing = index > 0 && disposal_ == kDisposalKeep && HasDib();
  if (width == 0 || height == 0) {
    // An image without pixels leaves a picture it is drawn onto as it was; alone it
    // is no picture at all.
    SkipImageData(stream);
    if (composing) props.transparent_index = first_transparent;
    return composing;
  }
  if (!ImageSizeAllowed(width, height)) throw CodecError(ImageTooLargeText(width, height).c_str());

  const int32_t bits = table_size_ <= 2 ? 1 : table_size_ <= 16 ? 4 : 8;
  CRasterImage frame(FORMAT_GIF);
  CRasterImage& target = composing ? frame : *this;
  target.props.transparent_index = props.transparent_index;
  if (!target.Allocate(width, height, bits, FORMAT_GIF)) throw CodecError(kNoMemory);
  // Pixels the code stream never reaches (a short or broken stream) read as index 0.
  // Interlaced lines land all over the picture, so that picture is cleared first; a
  // plain one is cleared below the last line the stream reached, afterwards.
  const bool interlaced = (flags & 0x40) != 0;
  if (interlaced) std::memset(target.props.pixels, 0, target.header.biSizeImage);

  if (local_table || has_global_table_) {
    uint8_t red[256], green[256], blue[256];
    bool white = false;
    for (int32_t k = 0; k < table_size_; ++k) {
      red[k] = colour_table_[3 * k];
      green[k] = colour_table_[3 * k + 1];
      blue[k] = colour_table_[3 * k + 2];
      if (red[k] == 255 && green[k] == 255 && blue[k] == 255) white = true;
    }
    // With a transparent colour the entries the table does not fill are white, and a
    // full table without white gets white in its last entry.
    const bool transparent = props.transparent_index != -1;
    if (transparent && table_size_ < 256) {
      for (int32_t k = table_size_; k < 256; ++k) red[k] = green[k] = blue[k] = 255;
      white = true;
    }
    if (transparent && !white) red[255] = green[255] = blue[255] = 255;
    target.LoadPaletteChannels(transparent ? 256 : table_size_, red, green, blue);
  }

  LineWriter writer;
  writer.image = &target;
  writer.row = height - 1;
  writer.row_start = target.RowPtr(writer.row);
  interlaced_ = interlaced;
  interlace_row_ = 0;
  interlace_step_ = 8;
  interlace_pass_ = 0;
  frame_height_ = height;

  StartImageData();
  pixels_delivered_ = 0;
  const int32_t status = LzwDecode(stream, writer, width);
  // Whatever stopped the decoder, the next block starts after the data's terminator.
  SkipRestOfImageData(stream);
  FinishImageData(stream);
  // A frame its data left short keeps index 0 where the data never reached, and the
  // picture says it is damaged.
  if (pixels_delivered_ < static_cast<int64_t>(width) * height) {
    props.truncated = true;
    SetErrorDetail(status == kStatusBadCodeSize ? "minimum code size outside 2 to 9"
                   : status == kStatusBadChain  ? "LZW code chain longer than the code table"
                   : status == kStatusNoMemory  ? "no memory for a line"
                   : status == kStatusDataEnded ? "file ends inside the image data"
                                                : "image data ends before the frame is complete");
  }
  if (!interlaced && writer.row >= 0) {
    std::memset(target.props.pixels, 0, static_cast<size_t>(writer.row + 1) * static_cast<size_t>(target.props.row_bytes));
  }

  if (composing) {
    ComposeFrame(*this, frame, left, top);
    props.transparent_index = first_transparent;
  }
  return true;
}

void CGifCodec::SkipImageData(CImageStream& stream) {
  StartImageData();
  if (ReadDataByte(stream) >= 0) SkipRestOfImageData(stream);  // the minimum code size, then the sub-blocks
  FinishImageData(stream);
}

void CGifCodec::StartImageData() {
  read_position_ = 0;
  read_fill_ = 0;
  read_ended_ = false;
  block_bytes_left_ = 0;
  bits_left_ = 0;
  block_pointer_ = block_buffer_;
}

int CGifCodec::ReadDataByte(CImageStream& stream) {
  if (read_position_ >= read_fill_) {
    if (read_ended_) return kDataEnded;
    const size_t got = stream.Read(read_buffer_, 1, kReadBufferBytes);
    read_fill_ = static_cast<int32_t>(got);
    read_position_ = 0;
    if (got < static_cast<size_t>(kReadBufferBytes)) read_ended_ = true;
    if (got == 0) return kDataEnded;
  }
  return read_buffer_[read_position_++];
}

void CGifCodec::SkipRestOfImageData(CImageStream& stream) {
  if (block_bytes_left_ < 0) return;  // the terminator was read already
  // The rest of the current sub-block is in the block buffer; pass over the following
  // sub-blocks up to the terminator.
  for (;;) {
    int n = ReadDataByte(stream);
    if (n <= 0) break;
    while (n > 0) {
      if (read_position_ >= read_fill_) {
        if (ReadDataByte(stream) < 0) return;
        --n;
        continue;
      }
      const int32_t take = std::min(n, read_fill_ - read_position_);
      read_position_ += take;
      n -= take;
    }
  }
  block_bytes_left_ = -1;
}

void CGifCodec::FinishImageData(CImageStream& stream) {
  // Move the stream back over the read-ahead not consumed, so that it stands just past
  // the image data's terminator.
  if (read_position_ < read_fill_) stream.Seek(static_cast<long>(read_position_) - read_fill_, SEEK_CUR);
  read_position_ = read_fill_ = 0;
  read_ended_ = false;
}

int CGifCodec::NextBlockByte(CImageStream& stream) {
  if (block_bytes_left_ < 0) return kDataTerminated;
  if (block_bytes_left_ == 0) {
    const int n = ReadDataByte(stream);
    if (n < 0) return kDataEnded;
    if (n == 0) {
      block_bytes_left_ = -1;
      return kDataTerminated;
    }
    int got = 0;
    while (got < n) {
      const int c = ReadDataByte(stream);
      if (c < 0) break;
      block_buffer_[got++] = static_cast<uint8_t>(c);
    }
    if (got == 0) return kDataEnded;
    block_bytes_left_ = got;
    block_pointer_ = block_buffer_;
  }
  --block_bytes_left_;
  return *block_pointer_++;
}

int CGifCodec::NextCode(CImageStream& stream, int width) {
  // Codes are packed least significant bit first.
  if (bits_left_ == 0) {
    const int b = NextBlockByte(stream);
    if (b < 0) return b;
    current_byte_ = static_cast<uint8_t>(b);
    bits_left_ = 8;
  }
  uint32_t code = static_cast<uint32_t>(current_byte_) >> (8 - bits_left_);
  while (width > bits_left_) {
    const int b = NextBlockByte(stream);
    if (b < 0) return b;
    current_byte_ = static_cast<uint8_t>(b);
    code |= static_cast<uint32_t>(b) << bits_left_;
    bits_left_ += 8;
  }
  bits_left_ -= width;
  return static_cast<int>(code & ((1u << width) - 1));
}

int32_t CGifCodec::LzwDecode(CImageStream& stream, LineWriter& writer, int32_t line_length) {
  const int min_size = ReadDataByte(stream);
  if (min_size < 0) return kStatusDataEnded;
  CLzwDecoder decoder;
  if (!decoder.Start(min_size)) return kStatusBadCodeSize;
  block_bytes_left_ = 0;
  bits_left_ = 0;

  std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[static_cast<size_t>(line_length) + 1]);
  if (!line) return kStatusNoMemory;
  int32_t filled = 0;
  int32_t status = 0;
  for (;;) {
    const int code = NextCode(stream, decoder.code_width());
    if (code < 0) {  // the file ended, or the image data's terminator came first
      status = code == kDataEnded ? kStatusDataEnded : 0;
      break;
    }
    const LzwStatus taken = decoder.Take(code);
    if (taken == LzwStatus::kEnd) break;
    if (taken == LzwStatus::kCleared) continue;
    if (taken == LzwStatus::kBadChain) {
      if (filled > 0) StoreLine(writer, line.get(), filled);
      return kStatusBadChain;
    }
    const uint8_t* bytes = decoder.string();
    int32_t left = decoder.string_length();
    while (left > 0) {
      // Most strings are a few bytes long: a plain loop beats a call to memcpy.
      const int32_t take = std::min(left, line_length - filled);
      uint8_t* out = line.get() + filled;
      for (int32_t k = 0; k < take; ++k) out[k] = bytes[k];
      filled += take;
      bytes += take;
      left -= take;
      if (filled == line_length) {
        const int32_t stored = StoreLine(writer, line.get(), filled);
        filled = 0;
        if (stored < 0) return stored;
      }
    }
  }
  // The frame is complete as far as the data went.
  if (filled > 0) {
    const int32_t stored = StoreLine(writer, line.get(), filled);
    if (stored < 0) return stored;
  }
  return status;
}

int32_t CGifCodec::StoreLine(LineWriter& writer, uint8_t* line, int32_t count) {
  CRasterImage& image = *writer.image;
  // The caller's stop request ends a long decode between lines.
  if (StopRequested(image.props.stop)) throw CodecError(kStoppedText);
  const int bits = image.GetBitCount();
  int32_t bytes = count;
  // Pack in place, leftmost pixel in the most significant bits; each packed byte
  // lands at or before the first pixel it was made from.
  if (bits == 1) {
    for (int32_t x = 0, o = 0; x < count; x += 8, ++o) {
      uint8_t v = 0;
      const int32_t n = std::min(8, count - x);
      for (int32_t j = 0; j < n; ++j) v = static_cast<uint8_t>(v | ((line[x + j] & 1) << (7 - j)));
      line[o] = v;
    }
    bytes = (count + 7) / 8;
  } else if (bits == 4) {
    for (int32_t x = 0, o = 0; x < count; x += 2, ++o) {
      uint8_t v = static_cast<uint8_t>((line[x] & 0x0F) << 4);
      if (x + 1 < count) v = static_cast<uint8_t>(v | (line[x + 1] & 0x0F));
      line[o] = v;
    }
    bytes = (count + 1) / 2;
  }
  if (bytes < 0 || bytes > image.props.row_bytes) bytes = image.props.row_bytes;

  if (interlaced_) {
    // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every
    // 2nd from 1. Lines beyond the last pass have no row and end the frame.
    if (interlace_pass_ > 3) return -1;
    const int32_t y = frame_height_ - 1 - interlace_row_;
    if (y >= 0) {
      writer.row = y;
      writer.row_start = image.RowPtr(y);
    }
    if (writer.row_start) {
      std::memcpy(writer.row_start, line, static_cast<size_t>(bytes));
      pixels_delivered_ += count;
    }
    interlace_row_ += interlace_step_;
    while (interlace_row_ >= frame_height_) {
      if (++interlace_pass_ > 3) break;
      if (interlace_pass_ > 1) interlace_step_ /= 2;
      interlace_row_ = interlace_step_ / 2;
    }
    return 0;
  }
  if (!image.Contains(0, writer.row)) return -1;
  uint8_t* row = image.RowPtr(writer.row);
  std::memcpy(row, line, static_cast<size_t>(bytes));
  // A short last line leaves the rest of its row at index 0 like the rows below it.
  std::memset(row + bytes, 0, static_cast<size_t>(image.props.row_bytes - bytes));
  pixels_delivered_ += count;
  --writer.row;
  writer.row_start = image.RowPtr(writer.row);
  return 0;
}

void CGifCodec::ComposeFrame(CRasterImage& composite, const CRasterImage& frame, int32_t left, int32_t top) {
  // Only the frame's own rectangle is drawn, clipped to the composite, and only
  // pixels that are not the frame's transparent colour; the composite keeps its
  // palette and depth.
  const int64_t composite_width = composite.GetWidth();
  const int64_t composite_height = composite.GetHeight();
  const int64_t frame_height = frame.GetHeight();
  const int64_t columns = std::min<int64_t>(frame.GetWidth(), composite_width - left);
  const int64_t rows = std::min<int64_t>(frame_height, composite_height - top);
  if (columns <= 0 || rows <= 0) return;
  const int32_t transparent = frame.props.transparent_index;
  const int frame_bits = frame.GetBitCount();
  const int composite_bits = composite.GetBitCount();
  for (int64_t fy = 0; fy < rows; ++fy) {
    const uint8_t* src = frame.RowPtr(static_cast<int32_t>(frame_height - 1 - fy));
    uint8_t* dst = composite.RowPtr(static_cast<int32_t>(composite_height - 1 - (top + fy)));
    if (!src || !dst) continue;
    for (int64_t fx = 0; fx < columns; ++fx) {
      const uint8_t v = IndexInRow(src, fx, frame_bits);
      if (transparent != -1 && v == (transparent & 0xFF)) continue;
      SetIndexInRow(dst, left + fx, composite_bits, v);
    }
  }
}

// ============================================================================
// Encoding
// ============================================================================

bool CGifCodec::Encode(CImageStream& stream) {
  // A memory stream gets its block with the first write; a file stream needs its FILE.
  if (!stream.handle() && stream.kind() != STREAM_MEMORY) {
    SetErrorText(kCantOpen);
    return false;
  }
  const int32_t bits = GetBitCount();
  if (bits > 8) {
    SetErrorText(kTooDeep);
    return false;
  }
  if (!HasDib() || !props.pixels || (bits != 1 && bits != 4 && bits != 8) || GetWidth() <= 0 || GetHeight() <= 0) {
    SetErrorText(kNoImage);
    return false;
  }
  // Sizes and positions are 16-bit fields; a value they cannot hold would make a
  // file that describes another picture.
  if (GetWidth() > kLargestPosition || GetHeight() > kLargestPosition || props.offset_x < 0 ||
      props.offset_x > kLargestPosition || props.offset_y < 0 || props.offset_y > kLargestPosition) {
    SetErrorText(kOutOfRange);
    return false;
  }
  return WriteFile(stream);
}

bool CGifCodec::WriteFile(CImageStream& stream) {
  const int32_t bits = GetBitCount();
  const int32_t width = GetWidth();
  const int32_t height = GetHeight();
  const int32_t entries = 1 << bits;

  uint8_t head[13] = {'G', 'I', 'F', '8', '7', 'a'};
  head[6] = static_cast<uint8_t>(width & 0xFF);
  head[7] = static_cast<uint8_t>(width >> 8);
  head[8] = static_cast<uint8_t>(height & 0xFF);
  head[9] = static_cast<uint8_t>(height >> 8);
  // Global table present, 2^bits entries.
  head[10] = static_cast<uint8_t>(((bits + 7) << 5) | (bits - 1) | 0x80);
  head[11] = 0;
  head[12] = 0;
  stream.Write(head, 1, sizeof(head));

  uint8_t table[256 * 3];
  for (int32_t k = 0; k < entries; ++k) {
    const RGBQUAD q = PaletteQuad(k);
    table[3 * k] = q.rgbRed;
    table[3 * k + 1] = q.rgbGreen;
    table[3 * k + 2] = q.rgbBlue;
  }
  stream.Write(table, 3, static_cast<size_t>(entries));

  const bool transparent = props.transparent_index != -1;
  control_block_[0] = static_cast<uint8_t>(((disposal_ & 7) << 2) | (transparent ? 1 : 0));
  control_block_[1] = static_cast<uint8_t>(props.frame_delay & 0xFF);
  control_block_[2] = static_cast<uint8_t>((props.frame_delay >> 8) & 0xFF);
  control_block_[3] = static_cast<uint8_t>(transparent ? (props.transparent_index & 0xFF) : 0xFF);
  const uint8_t control[8] = {kExtensionIntroducer, kGraphicControlLabel, 4, control_block_[0],
                              control_block_[1], control_block_[2], control_block_[3], 0};
  stream.Write(control, 1, sizeof(control));

  const uint8_t descriptor[10] = {kImageSeparator,
                                  static_cast<uint8_t>(props.offset_x & 0xFF),
                                  static_cast<uint8_t>(props.offset_x >> 8),
                                  static_cast<uint8_t>(props.offset_y & 0xFF),
                                  static_cast<uint8_t>(props.offset_y >> 8),
                                  head[6],
                                  head[7],
                                  head[8],
                                  head[9],
                                  0};
  stream.Write(descriptor, 1, sizeof(descriptor));
  const int32_t min_code_size = bits == 1 ? 2 : bits;
  stream.PutByte(min_code_size);
  // Rows top to bottom, unpacked to one index per byte for the coder.
  std::unique_ptr<CLzwEncoder> encoder(new (std::nothrow) CLzwEncoder);
  std::unique_ptr<uint8_t[]> indices(new (std::nothrow) uint8_t[static_cast<size_t>(width)]);
  if (!encoder || !indices) {
    SetErrorText(kNoMemory);
    return false;
  }
  encoder->Start(min_code_size, stream);
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* row = RowPtr(y);
    if (bits == 8) {
      encoder->Add(row, static_cast<size_t>(width));
      continue;
    }
    for (int32_t x = 0; x < width; ++x) indices[static_cast<size_t>(x)] = IndexInRow(row, x, bits);
    encoder->Add(indices.get(), static_cast<size_t>(width));
  }
  encoder->Finish();
  bool write_failed = encoder->failed();
  stream.PutByte(0);

  if (comment_[0]) {
    const size_t length = std::strlen(comment_);
    const uint8_t intro[3] = {kExtensionIntroducer, kCommentLabel, static_cast<uint8_t>(length)};
    stream.Write(intro, 1, sizeof(intro));
    stream.Write(comment_, 1, length);
    stream.PutByte(0);
  }
  stream.PutByte(kTrailer);
  // A failure after the image data (a full disk at the last bytes) is still a failure.
  if (!write_failed && (stream.Flush() != 0 || stream.HasError() != 0)) write_failed = true;
  if (write_failed) {
    SetErrorText(kWriteError);
    return false;
  }
  return true;
}
