/*
 * Resets an LZW decoder's tables for a new code size and encodes pixels into LZW codes. The
 * encoder finds each string by hashing its prefix code with the next pixel, and writes codes
 * least-significant bit first into blocks that each begin with a length byte. Start must come
 * first, then Add as often as needed, then Finish, which sends the end code and flushes.
 */
#include "codecs/lzw_coder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ============================================================================
// Decoder
// ============================================================================

bool CLzwDecoder::Start(int min_code_size) {
  // A minimum code size of 8 gives clear code 256, first free code 258, a 9-bit starting width and
  // a size limit of 512.
  if (min_code_size < 2 || min_code_size > 9) return false;
  min_code_size_ = min_code_size;
  clear_code_ = 1 << min_code_size;
  first_free_ = next_free_ = clear_code_ + 2;
  code_width_ = min_code_size + 1;
  size_limit_ = 1 << code_width_;
  old_code_ = 0;
  first_char_ = 0;
  after_clear_ = false;
  length_ = 0;
  std::memset(prefix_, 0, sizeof(prefix_));
  std::memset(suffix_, 0, sizeof(suffix_));
  std::memset(stack_, 0, sizeof(stack_));
  return true;
}

// ============================================================================
// Encoder
// ============================================================================

void CLzwEncoder::Start(int min_code_size, CImageStream& out) {
  out_ = &out;
  initial_width_ = min_code_size + 1;
  width_ = initial_width_;
  largest_code_ = (1 << width_) - 1;
  clear_code_ = 1 << min_code_size;
  end_code_ = clear_code_ + 1;
  next_free_ = clear_code_ + 2;
  pending_ = -1;
  clear_pending_ = false;
  bits_ = 0;
  bit_count_ = 0;
  block_length_ = 0;
  failed_ = false;
  // A string of prefix code c followed by pixel p is found at slot (p << shift) ^ c;
  // the shift spreads 8-bit pixels over the table's 5003 slots.
  int32_t shift = 0;
  // With 5003 slots the loop runs four times (5003, 10006, 20012, 40024), so shift_ is 4 and a
  // slot is (p << 4) ^ ent.
  for (int32_t f = kHashSlots; f < 65536; f *= 2) ++shift;
  shift_ = 8 - shift;
  ClearHash();
  Output(clear_code_);
}

void CLzwEncoder::ClearHash() { std::fill(hash_, hash_ + kHashSlots, -1); }

void CLzwEncoder::Add(const uint8_t* pixels, size_t count) {
  size_t k = 0;
  int32_t ent = pending_;
  // With no open string, the call's first pixel starts one and nothing is output yet.
  if (ent < 0 && count > 0) ent = pixels[k++];
  for (; k < count; ++k) {
    const int32_t p = pixels[k];
    // The pixel sits above the 12-bit prefix code, so each pair gets its own key.
    const int32_t key = (p << 12) + ent;
    int32_t i = (p << shift_) ^ ent;
    if (hash_[i] == key) {
      ent = codes_[i];
      continue;
    }
    if (hash_[i] >= 0) {
      // Secondary probe; 5003 is prime, so the sequence reaches every slot.
      const int32_t step = i == 0 ? 1 : kHashSlots - i;
      bool found = false;
      do {
        i -= step;
        if (i < 0) i += kHashSlots;
        if (hash_[i] == key) {
          found = true;
          break;
        }
      } while (hash_[i] > 0);
      if (found) {
        ent = codes_[i];
        continue;
      }
    }
    // On a miss the longest known string's code is sent, and slot i, the empty one the probe
    // stopped at, takes the new entry.
    Output(ent);
    if (next_free_ < kMaxCodes) {
      codes_[i] = static_cast<uint16_t>(next_free_++);
      hash_[i] = key;
    } else {
      // The 12-bit table is full: start afresh.
      ClearHash();
      next_free_ = clear_code_ + 2;
      clear_pending_ = true;
      Output(clear_code_);
    }
    ent = p;
  }
  // The open string stays in pending_, so pixels can arrive over many calls.
  pending_ = ent;
}

void CLzwEncoder::Finish() {
  if (pending_ >= 0) Output(pending_);
  pending_ = -1;
  Output(end_code_);
}

void CLzwEncoder::Output(int32_t code) {
  // Drops the bits that earlier loops have already written out.
  bits_ &= (1u << bit_count_) - 1;
  bits_ |= static_cast<uint32_t>(code) << bit_count_;
  bit_count_ += width_;
  while (bit_count_ >= 8) {
    PutByte(static_cast<uint8_t>(bits_ & 0xFF));
    bits_ >>= 8;
    bit_count_ -= 8;
  }
  // The code width follows the table: it grows once the next code no longer fits and
  // returns to the initial width after a clear code sent for a full table.
  if (next_free_ > largest_code_ || clear_pending_) {
    if (clear_pending_) {
      width_ = initial_width_;
      largest_code_ = (1 << width_) - 1;
      clear_pending_ = false;
    } else {
      ++width_;
      // At width 12 the limit becomes kMaxCodes, so the width never grows past 12.
      largest_code_ = width_ == 12 ? kMaxCodes : (1 << width_) - 1;
    }
  }
  if (code == end_code_) {
    // Writes out the last partial byte, with zero bits above the final code.
    while (bit_count_ > 0) {
      PutByte(static_cast<uint8_t>(bits_ & 0xFF));
      bits_ >>= 8;
      bit_count_ -= 8;
    }
    bit_count_ = 0;
    FlushBlock();
    out_->Flush();
    if (out_->HasError()) failed_ = true;
  }
}

void CLzwEncoder::PutByte(uint8_t c) {
  block_[block_length_++] = c;
  if (block_length_ >= kBlockBytes) FlushBlock();
}

void CLzwEncoder::FlushBlock() {
  if (block_length_ <= 0) return;
  // Each block is a length byte followed by that many bytes.
  if (out_->PutByte(block_length_) == EOF ||
      out_->Write(block_, 1, static_cast<size_t>(block_length_)) != static_cast<size_t>(block_length_)) {
    failed_ = true;
  }
  block_length_ = 0;
}
