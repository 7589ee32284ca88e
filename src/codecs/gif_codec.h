// CGifCodec: reads and writes GIF files for one Decode or Encode call of the image
// object's dispatch; the LZW coding is done by CLzwDecoder and CLzwEncoder
// (codecs/lzw_coder.h), no library.
//
// Besides the image it inherits, it owns only fixed-size working state: the decoder's
// read-ahead buffer and data sub-block, and the GIF-only results of a decode (the
// graphic control block, the first comment, the loop count and the disposal method),
// which are not part of ImageProps and so are lost when the dispatch hands the picture
// over. The LZW tables live in coder objects local to one frame. The codec lives for
// one call on the caller's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "image/raster_image.h"

class CGifCodec : public CRasterImage {
 public:
  explicit CGifCodec(int32_t format = FORMAT_GIF) : CRasterImage(format) {}
  ~CGifCodec() override = default;

  // Decodes the frame props.frame_index selects (0 = first), composing it onto the
  // frames before it where the file keeps the previous frame in place, and sets
  // frame_count, transparent_index and frame_delay.
  bool Decode(CImageStream& stream);
  // Writes this image (1, 4 or 8 bits) as a single-frame GIF.
  bool Encode(CImageStream& stream);

  // The text of the first sub-block of the last comment extension read, and the one
  // Encode writes when not empty (at most 255 characters are kept).
  const char* comment() const { return comment_; }
  void SetComment(const char* text);
  int32_t loop_count() const { return loop_count_; }
  uint32_t disposal() const { return disposal_; }
  void SetDisposal(uint32_t method) { disposal_ = method & 7; }

 private:
  static constexpr int kReadBufferBytes = 16384;

  // Where the decoder's next finished line goes: a row of the image it writes into.
  struct LineWriter {
    int32_t column = 0;
    int32_t row = 0;  // DIB row, 0 = bottom
    uint8_t* row_start = nullptr;
    CRasterImage* image = nullptr;
  };

  // ---- decoding ----
  bool DecodeFrames(CImageStream& stream);
  int32_t CountFrames(CImageStream& stream, std::vector<uint8_t>* keeps_previous);
  bool ReadExtension(CImageStream& stream);
  bool DecodeImage(CImageStream& stream, int32_t index, bool needed, int32_t first_transparent);
  bool SkipImage(CImageStream& stream);
  int32_t LzwDecode(CImageStream& stream, LineWriter& writer, int32_t line_length);
  int32_t StoreLine(LineWriter& writer, uint8_t* line, int32_t count);
  static void ComposeFrame(CRasterImage& composite, const CRasterImage& frame, int32_t left, int32_t top);
  void SkipImageData(CImageStream& stream);
  void StartImageData();
  int ReadDataByte(CImageStream& stream);
  int NextBlockByte(CImageStream& stream);
  int NextCode(CImageStream& stream, int width);
  void SkipRestOfImageData(CImageStream& stream);
  void FinishImageData(CImageStream& stream);

  // ---- encoding ----
  bool WriteFile(CImageStream& stream);

  // Graphic control extension data: packed flags, delay (2 bytes), transparent index.
  uint8_t control_block_[4] = {};

  // Decoder's position in the interlaced line order.
  bool interlaced_ = false;
  int32_t interlace_row_ = 0;
  int32_t interlace_step_ = 8;
  int32_t frame_height_ = 0;
  int32_t interlace_pass_ = 0;

  // Decoder's read-ahead from the stream; the stream is moved back over the part not
  // consumed after each frame, so blocks after the image data are read from the
  // stream directly.
  int32_t read_position_ = 0;
  int32_t read_fill_ = 0;
  bool read_ended_ = false;
  uint8_t read_buffer_[kReadBufferBytes];

  // Decoder's bit reader over the image data's sub-blocks, and the pixels of the
  // frame delivered so far.
  int32_t block_bytes_left_ = 0;  // -1 once the zero-length terminator was read
  int32_t bits_left_ = 0;
  uint8_t current_byte_ = 0;
  uint8_t block_buffer_[257] = {};
  const uint8_t* block_pointer_ = block_buffer_;
  int64_t pixels_delivered_ = 0;

  // The colour table in use (global, or the last local one) with its entry count.
  uint8_t colour_table_[256 * 3] = {};
  int32_t table_size_ = 0;
  bool has_global_table_ = false;

  char comment_[256] = {};
  int32_t loop_count_ = 0;
  uint32_t disposal_ = 0;
  // Good graphic control extensions read so far.
  int32_t controls_read_ = 0;
};
