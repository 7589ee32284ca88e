#include "codecs/stream_reader.h"

#include <cstring>

namespace {
constexpr size_t kBufferBytes = 64 * 1024;
}

CStreamReader::CStreamReader(CImageStream& stream) : stream_(stream), buffer_(kBufferBytes) {}

bool CStreamReader::Refill() {
  if (drained_) return false;
  pos_ = 0;
  len_ = stream_.Read(buffer_.data(), 1, buffer_.size());
  // A short read means the source has nothing more; asking again would only make a
  // FILE retry a read that already failed.
  if (len_ < buffer_.size()) drained_ = true;
  return len_ > 0;
}

size_t CStreamReader::Read(void* dst, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n) {
    if (pos_ == len_) {
      // Large requests bypass the buffer once it is empty.
      if (n - done >= buffer_.size() && !drained_) {
        const size_t want = n - done;
        const size_t got = stream_.Read(out + done, 1, want);
        done += got;
        if (got < want) drained_ = true;
        break;
      }
      if (!Refill()) break;
    }
    size_t take = len_ - pos_;
    if (take > n - done) take = n - done;
    std::memcpy(out + done, buffer_.data() + pos_, take);
    pos_ += take;
    done += take;
  }
  consumed_ += done;
  return done;
}

uint64_t CStreamReader::Skip(uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    if (pos_ == len_ && !Refill()) break;
    uint64_t take = len_ - pos_;
    if (take > n - done) take = n - done;
    pos_ += static_cast<size_t>(take);
    done += take;
  }
  consumed_ += done;
  return done;
}

StreamRest ReadStreamRest(CImageStream& stream, uint64_t max_bytes, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // A memory stream that never held a byte has no block, and reports no size.
  if (stream.kind() == STREAM_MEMORY && stream.handle() == nullptr) return StreamRest::kEmpty;
  const long start = stream.Tell();
  const long end = stream.Size();
  if (start < 0 || end < 0) return StreamRest::kUnreadable;
  if (end <= start) return StreamRest::kEmpty;
  const uint64_t size = static_cast<uint64_t>(end - start);
  if (size > max_bytes) return StreamRest::kTooLarge;
  bytes.resize(static_cast<size_t>(size));
  if (stream.Read(bytes.data(), 1, bytes.size()) != bytes.size()) return StreamRest::kUnreadable;
  return StreamRest::kRead;
}
