// CGifCodec: reads and writes GIF files for one Decode or Encode call of the image
// object's dispatch, with its own LZW decoder and compressor (no library).
//
// Besides the image it inherits, it owns only fixed-size working state: the decoder's
// read-ahead buffer, data sub-block, code tables and output stack, the compressor's
// hash table and pending output block, and the GIF-only results of a decode (the
// graphic control block, the first comment, the loop count and the disposal method),
// which are not part of ImageProps and so are lost when the dispatch hands the picture
// over. The object is about 64 KB; it lives for that one call on the caller's thread.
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
  static constexpr int kMaxCodes = 4096;
  static constexpr int kHashSlots = 5003;
  static constexpr int kOutputBlockBytes = 254;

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
  int NextCode(CImageStream& stream);
  void SkipRestOfImageData(CImageStream& stream);
  void FinishImageData(CImageStream& stream);

  // ---- encoding ----
  bool WriteFile(CImageStream& stream);
  int NextPixel();
  void LzwCompress(int32_t initial_width, CImageStream& stream);
  void OutputCode(int32_t code);
  void ClearHashTable();
  void PutBlockByte(uint8_t c);
  void FlushBlock();

  // Graphic control extension data: packed flags, delay (2 bytes), transparent index.
  uint8_t control_block_[4] = {};

  // Compressor's pixel cursor.
  int32_t write_column_ = 0;
  int32_t write_row_ = 0;
  int32_t pixels_left_ = 0;
  const uint8_t* write_row_start_ = nullptr;
  uint32_t bit_accumulator_ = 0;
  int32_t bit_count_ = 0;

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

  // Decoder's LZW state.
  int32_t code_size_ = 0;
  int32_t clear_code_ = 0;
  int32_t end_code_ = 0;
  int32_t first_free_code_ = 0;
  int32_t size_limit_ = 0;
  int32_t next_free_slot_ = 0;
  int32_t block_bytes_left_ = 0;  // -1 once the zero-length terminator was read
  int32_t bits_left_ = 0;
  uint8_t current_byte_ = 0;
  uint8_t block_buffer_[257] = {};
  const uint8_t* block_pointer_ = block_buffer_;
  uint8_t decode_stack_[kMaxCodes] = {};
  uint8_t suffix_[kMaxCodes] = {};
  int16_t prefix_[kMaxCodes] = {};

  // The colour table in use (global, or the last local one) with its entry count.
  uint8_t colour_table_[256 * 3] = {};
  int32_t table_size_ = 0;
  bool has_global_table_ = false;

  // Compressor's state.
  int32_t hash_table_[kHashSlots];
  uint16_t code_table_[kHashSlots];
  int32_t code_width_ = 0;
  int32_t largest_code_ = 0;
  int32_t next_free_code_ = 0;
  bool clear_pending_ = false;
  int32_t initial_code_width_ = 0;
  CImageStream* output_stream_ = nullptr;
  int32_t output_clear_code_ = 0;
  int32_t output_end_code_ = 0;
  int32_t block_length_ = 0;
  uint8_t output_block_[256] = {};
  bool write_failed_ = false;

  char comment_[256] = {};
  int32_t loop_count_ = 0;
  uint32_t disposal_ = 0;
  // Good graphic control extensions read so far.
  int32_t controls_read_ = 0;
};
