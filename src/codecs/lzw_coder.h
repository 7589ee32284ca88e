// GIF's variable-width LZW coding, on its own: CLzwDecoder turns codes into the byte
// strings they stand for, CLzwEncoder turns pixel indices into codes packed into GIF
// data sub-blocks. Both follow the GIF rules: a clear code (1 << minimum code size) and
// an end code after it, codes one bit wider than the minimum at first, growing with
// the table up to 12 bits (4096 entries), where the table stays full until the next
// clear code.
//
// Each object owns its tables (about 16 KB for the decoder, 30 KB for the encoder), is
// set up by Start for one code stream and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_stream.h"

enum class LzwStatus {
  kString,    // the code stood for a string: string()/string_length() hold it
  kCleared,   // a clear code: the table starts afresh, no bytes
  kEnd,       // the end code: the stream is complete
  kBadChain,  // a code's chain runs longer than the table (a damaged table): the stream is unusable
};

class CLzwDecoder {
 public:
  static constexpr int kMaxCodes = 4096;

  // Begins a code stream of the given minimum code size. False for sizes outside 2..9,
  // which no GIF encoder writes (the decoder then must not be used).
  bool Start(int min_code_size);

  // Bits of the next code to read.
  int code_width() const { return code_width_; }
  int clear_code() const { return clear_code_; }
  int end_code() const { return clear_code_ + 1; }
  // The code the next table entry gets.
  int next_free_code() const { return next_free_; }

  // Takes the next code (0..4095). A code beyond the next free entry, right after a
  // clear code, reads as 0; elsewhere it reads as the entry being defined (the previous
  // string plus its own first byte), which is what the one valid such code means.
  LzwStatus Take(int code);

  // The bytes of the last kString result, in order; valid until the next Take.
  const uint8_t* string() const { return stack_ + kMaxCodes - length_; }
  int string_length() const { return length_; }

 private:
  // Pushes onto the string, which grows towards the front of stack_.
  bool Push(int byte);

  int min_code_size_ = 0;
  int code_width_ = 0;
  int clear_code_ = 0;
  int first_free_ = 0;
  int next_free_ = 0;
  int size_limit_ = 0;
  int old_code_ = 0;
  int first_char_ = 0;
  bool after_clear_ = false;
  int length_ = 0;
  int16_t prefix_[kMaxCodes] = {};
  uint8_t suffix_[kMaxCodes] = {};
  uint8_t stack_[kMaxCodes] = {};
};

// Take runs once per code of every GIF frame: defined here so that the frame loop can
// inline it.
inline bool CLzwDecoder::Push(int byte) {
  if (length_ >= kMaxCodes) return false;
  ++length_;
  stack_[kMaxCodes - length_] = static_cast<uint8_t>(byte);
  return true;
}

inline LzwStatus CLzwDecoder::Take(int code) {
  length_ = 0;
  if (code < 0 || code >= kMaxCodes) return LzwStatus::kBadChain;
  if (code == end_code()) return LzwStatus::kEnd;
  if (code == clear_code_) {
    code_width_ = min_code_size_ + 1;
    next_free_ = first_free_;
    size_limit_ = 1 << code_width_;
    after_clear_ = true;
    return LzwStatus::kCleared;
  }
  if (after_clear_) {
    // The first code after a clear adds no entry: it is a single byte.
    after_clear_ = false;
    if (code >= next_free_) code = 0;
    old_code_ = first_char_ = code;
    Push(code);
    return LzwStatus::kString;
  }

  const int in_code = code;
  // The string is built backwards from the end of stack_ in locals: the byte stores
  // could otherwise alias the members and force them through memory on every byte.
  uint8_t* const end = stack_ + kMaxCodes;
  const int first_free = first_free_;
  int depth = 0;
  if (code >= next_free_) {
    // The string being defined by this very code: the previous string plus its own
    // first byte. A code beyond the next free entry is corrupt and is read the same way.
    end[-++depth] = static_cast<uint8_t>(first_char_);
    code = old_code_;
  }
  // A well-formed chain is never longer than the table; a corrupt one may loop, so the
  // stack's size bounds it.
  while (code >= first_free) {
    if (depth >= kMaxCodes) return LzwStatus::kBadChain;
    end[-++depth] = suffix_[code];
    code = prefix_[code];
  }
  if (depth >= kMaxCodes) return LzwStatus::kBadChain;
  end[-++depth] = static_cast<uint8_t>(code);
  length_ = depth;

  // A full table (4096 entries) takes no more entries until the next clear code; the
  // previous string then stays the one before the table filled.
  if (next_free_ < size_limit_) {
    suffix_[next_free_] = static_cast<uint8_t>(code);
    first_char_ = code;
    prefix_[next_free_] = static_cast<int16_t>(old_code_);
    ++next_free_;
    old_code_ = in_code;
  }
  if (next_free_ >= size_limit_ && code_width_ < 12) {
    size_limit_ <<= 1;
    ++code_width_;
  }
  return LzwStatus::kString;
}

class CLzwEncoder {
 public:
  // Begins a code stream for pixels of min_code_size bits (2..8) written to `out` as
  // data sub-blocks of at most 254 bytes (the caller writes the minimum code size
  // before and the zero-length terminator after). Sends the clear code.
  void Start(int min_code_size, CImageStream& out);
  // Adds pixel indices (each below 1 << min_code_size).
  void Add(const uint8_t* pixels, size_t count);
  // Sends the pending string and the end code and writes the last sub-block.
  void Finish();
  // True when the stream refused a write (a full disk).
  bool failed() const { return failed_; }

 private:
  static constexpr int kMaxCodes = 4096;
  static constexpr int kHashSlots = 5003;
  static constexpr int kBlockBytes = 254;

  void Output(int32_t code);
  void ClearHash();
  void PutByte(uint8_t c);
  void FlushBlock();

  CImageStream* out_ = nullptr;
  int32_t initial_width_ = 0;
  int32_t width_ = 0;
  int32_t largest_code_ = 0;
  int32_t clear_code_ = 0;
  int32_t end_code_ = 0;
  int32_t next_free_ = 0;
  int32_t shift_ = 0;
  int32_t pending_ = -1;  // the code of the string matched so far, -1 before the first pixel
  bool clear_pending_ = false;  // a clear code was sent because the table was full
  uint32_t bits_ = 0;
  int32_t bit_count_ = 0;
  int32_t block_length_ = 0;
  bool failed_ = false;
  uint8_t block_[256] = {};
  int32_t hash_[kHashSlots] = {};
  uint16_t codes_[kHashSlots] = {};
};
