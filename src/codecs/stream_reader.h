// CStreamReader: a forward-only, buffered byte reader over a CImageStream for the
// codecs that parse their files byte by byte (run-length packets, planar rows).
//
// It owns only its 64 KB buffer; the stream stays the caller's. Because it reads
// ahead, the stream's own position is past the reader's after use, so a codec that
// hands the stream on must not mix the two. One reader serves one decode on the
// caller's thread.
//
// It also answers "is any byte left?" exactly for both stream kinds: a FILE only
// reports its end after a read has failed, a memory stream as soon as the position
// reaches the end; the codecs' "data ran out before this row" checks need the same
// answer from both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image_stream.h"

class CStreamReader {
 public:
  explicit CStreamReader(CImageStream& stream);

  // Copies up to n bytes to dst; returns the number copied (fewer only at the end of
  // the data).
  size_t Read(void* dst, size_t n);
  // The next byte, or -1 at the end of the data.
  int ReadByte() {
    if (pos_ == len_ && !Refill()) return -1;
    ++consumed_;
    return buffer_[pos_++];
  }
  // Passes over n bytes; returns the number passed over.
  uint64_t Skip(uint64_t n);
  // True when no byte is left.
  bool AtEnd() { return pos_ == len_ && !Refill(); }
  // Bytes delivered or skipped so far.
  uint64_t Consumed() const { return consumed_; }

 private:
  bool Refill();

  CImageStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t consumed_ = 0;
  bool drained_ = false;
};

// What ReadStreamRest found.
enum class StreamRest {
  kRead,        // the bytes are in `bytes`
  kEmpty,       // nothing is left (a memory stream that never held a byte included)
  kTooLarge,    // more than max_bytes are left; nothing was read
  kUnreadable,  // the size cannot be told, or the bytes could not all be read
};

// Reads a stream from its position to its end into `bytes`, for the codecs whose
// libraries parse a whole file from memory (WebP, HEIF, AVIF); at most max_bytes, so a
// huge file is refused before anything is allocated for it. Memory running out is
// std::bad_alloc, as for any buffer of the codec's own.
StreamRest ReadStreamRest(CImageStream& stream, uint64_t max_bytes, std::vector<uint8_t>& bytes);
