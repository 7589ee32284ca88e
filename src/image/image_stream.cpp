/*
 * Implements both stream kinds by switching on kind_ in each call. File calls pass straight to the
 * standard I/O functions. Memory calls move position_ over a heap block of capacity_ bytes, of
 * which end_ are valid. Writes grow the block through Reserve in 4096-byte steps and zero any gap
 * that a seek past the end left. All three counters stay within INT32_MAX. borrowed_ makes Close
 * leave an attached FILE open.
 */
#include "image/image_stream.h"

#include <climits>
#include <cstdlib>
#include <cstring>

CImageStream::CImageStream(int32_t kind) : kind_(kind) {}

CImageStream::~CImageStream() { Close(); }

bool CImageStream::FromBytes(CImageStream& stream, const void* data, size_t size) {
  stream.Close();
  // Clearing handle_ after Close also drops a borrowed FILE, which Close leaves open.
  stream.handle_ = nullptr;
  stream.kind_ = STREAM_MEMORY;
  stream.position_ = stream.end_ = stream.capacity_ = 0;
  stream.borrowed_ = 0;
  // The counters are int32_t, so larger inputs are refused. An empty input succeeds with no block,
  // so handle() stays null and calls such as Tell then give -1.
  if (size > static_cast<size_t>(INT32_MAX)) return false;
  if (size == 0) return true;
  if (stream.Write(data, 1, size) != size) return false;
  stream.position_ = 0;
  return true;
}

void CImageStream::Attach(FILE* file) {
  handle_ = file;
  kind_ = STREAM_FILE;
  position_ = end_ = capacity_ = 0;
  borrowed_ = 1;
}

void CImageStream::TakeFrom(CImageStream& other) {
  if (&other == this) return;
  Close();
  handle_ = other.handle_;
  kind_ = other.kind_;
  position_ = other.position_;
  end_ = other.end_;
  capacity_ = other.capacity_;
  borrowed_ = other.borrowed_;
  // Only the handle is cleared on the other stream, so its later Close gives 0 (or -1 if it was
  // borrowed) and never frees or closes what this stream now holds.
  other.handle_ = nullptr;
}

int CImageStream::Close() {
  if (borrowed_) return -1;
  if (!handle_) return 0;
  switch (kind_) {
    case STREAM_FILE: {
      int r = fclose(static_cast<FILE*>(handle_));
      handle_ = nullptr;
      return r;
    }
    case STREAM_MEMORY:
      free(handle_);
      handle_ = nullptr;
      return 0;
    default:
      return -1;
  }
}

size_t CImageStream::Read(void* buffer, size_t size, size_t count) {
  if (!handle_) return 0;
  if (kind_ == STREAM_FILE) return fread(buffer, size, count, static_cast<FILE*>(handle_));
  if (kind_ != STREAM_MEMORY) return 0;
  if (!buffer || size == 0) return 0;
  // A seek may leave position_ past end_; reading there yields nothing.
  if (position_ > end_) return 0;
  if (count > SIZE_MAX / size) return 0;
  size_t total = size * count;
  if (total == 0) return 0;
  const size_t available = static_cast<size_t>(end_ - position_);
  if (total > available) total = available;
  memcpy(buffer, static_cast<const uint8_t*>(handle_) + position_, total);
  position_ += static_cast<int32_t>(total);
  // Only whole items are counted: with size 4, count 3 and 10 bytes left, 10 bytes are copied and
  // position_ advances by 10, but 2 is returned.
  return total / size;
}

size_t CImageStream::Write(const void* buffer, size_t size, size_t count) {
  if (kind_ == STREAM_FILE) {
    if (!handle_) return 0;
    return fwrite(buffer, size, count, static_cast<FILE*>(handle_));
  }
  if (kind_ != STREAM_MEMORY) return 0;
  // A memory stream created empty has no block yet: its first write allocates one,
  // so an empty stream is usable as a sink without a separate open step.
  if (!buffer || size == 0) return 0;
  if (count > SIZE_MAX / size) return 0;
  const size_t total = size * count;
  if (total == 0) return 0;
  // The sum is kept in 64 bits so position_ + total cannot overflow before it is compared with
  // INT32_MAX.
  const int64_t needed = static_cast<int64_t>(position_) + static_cast<int64_t>(total);
  if (total > static_cast<size_t>(INT32_MAX) || needed > INT32_MAX) return 0;
  if (needed > capacity_ && !Reserve(needed)) return 0;
  // This must follow Reserve, which may move the block and must first make it reach position_.
  ZeroGapBeforeWrite();
  memcpy(static_cast<uint8_t*>(handle_) + position_, buffer, total);
  position_ = static_cast<int32_t>(needed);
  if (position_ > end_) end_ = position_;
  return count;
}

int CImageStream::Seek(long offset, int origin) {
  if (!handle_) return 0;
  if (kind_ == STREAM_FILE) return fseek(static_cast<FILE*>(handle_), offset, origin);
  if (kind_ != STREAM_MEMORY) return -1;
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position_; break;
    case SEEK_END: base = end_; break;
    default: return -1;
  }
  const int64_t target = base + static_cast<int64_t>(offset);
  // A seek past end_ is allowed, as with a file, and allocates nothing until a write comes.
  if (target < 0 || target > INT32_MAX) return -1;
  position_ = static_cast<int32_t>(target);
  return 0;
}

long CImageStream::Tell() {
  if (!handle_) return -1;
  if (kind_ == STREAM_FILE) return ftell(static_cast<FILE*>(handle_));
  if (kind_ != STREAM_MEMORY) return -1;
  return position_;
}

int CImageStream::GetPos(int64_t* pos) {
  if (!handle_) return -1;
  if (kind_ == STREAM_FILE) {
    // The standard get-position value; 0 is returned whatever fgetpos says.
    fpos_t fp;
    if (fgetpos(static_cast<FILE*>(handle_), &fp) == 0) {
      if (pos) *pos = static_cast<int64_t>(ftello(static_cast<FILE*>(handle_)));
    }
    return 0;
  }
  if (kind_ != STREAM_MEMORY) return -1;
  if (pos) *pos = static_cast<int64_t>(position_);
  return 0;
}

long CImageStream::Size() {
  if (!handle_) return -1;
  if (kind_ == STREAM_FILE) {
    FILE* f = static_cast<FILE*>(handle_);
    long here = ftell(f);
    // A file's length is found by moving to its end and then back to where it was.
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, here, SEEK_SET);
    return size;
  }
  if (kind_ != STREAM_MEMORY) return -1;
  return end_;
}

int CImageStream::Flush() {
  if (!handle_) return -1;
  if (kind_ == STREAM_FILE) return fflush(static_cast<FILE*>(handle_));
  if (kind_ != STREAM_MEMORY) return -1;
  return 0;
}

int CImageStream::AtEnd() {
  if (!handle_) return -1;
  if (kind_ == STREAM_FILE) return feof(static_cast<FILE*>(handle_)) != 0 ? 1 : 0;
  if (kind_ != STREAM_MEMORY) return -1;
  // This reports 1 as soon as position_ reaches end_, whereas feof is set only after a read has
  // failed.
  return position_ >= end_ ? 1 : 0;
}

int CImageStream::HasError() {
  if (!handle_) return -1;
  if (kind_ == STREAM_FILE) return ferror(static_cast<FILE*>(handle_)) != 0 ? 1 : 0;
  if (kind_ != STREAM_MEMORY) return -1;
  return 0;
}

int CImageStream::PutByte(int c) {
  if (kind_ == STREAM_FILE) {
    if (!handle_) return -1;
    return fputc(c & 0xFF, static_cast<FILE*>(handle_));
  }
  if (kind_ != STREAM_MEMORY) return -1;
  // This guard keeps position_ + 1 from overflowing int32_t.
  if (position_ == INT32_MAX) return -1;
  if (position_ + 1 > capacity_ && !Reserve(static_cast<int64_t>(position_) + 1)) return -1;
  ZeroGapBeforeWrite();
  static_cast<uint8_t*>(handle_)[position_] = static_cast<uint8_t>(c & 0xFF);
  ++position_;
  if (position_ > end_) end_ = position_;
  return c & 0xFF;
}

void CImageStream::ZeroGapBeforeWrite() {
  // A write after a seek past the end leaves a gap, which a file reads back as zeros
  // (libtiff seeks past its data to align a directory). The memory block holds whatever
  // the heap had there, so it is zeroed: the same bytes as a file, and nothing of the
  // process's memory in what is written. Called once the block holds position_.
  if (position_ > end_) memset(static_cast<uint8_t*>(handle_) + end_, 0, static_cast<size_t>(position_ - end_));
}

void* CImageStream::Reserve(int64_t n) {
  // For a file stream nothing is reserved and the handle is returned as it is.
  if (kind_ != STREAM_MEMORY) return handle_;
  if (capacity_ >= n) return handle_;
  // Grow by the shortfall rounded up to whole 4096-byte steps.
  const int64_t grown = static_cast<int64_t>(capacity_) + ((n - capacity_ + 4095) / 4096) * 4096;
  // On failure the old block and capacity_ stay as they were.
  if (grown > INT32_MAX) return nullptr;
  void* block = realloc(handle_, static_cast<size_t>(grown));
  if (!block) return nullptr;
  handle_ = block;
  capacity_ = static_cast<int32_t>(grown);
  return handle_;
}
