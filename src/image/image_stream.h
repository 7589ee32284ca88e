// CImageStream: the byte source and sink every codec reads from and writes to, with
// the calling shape of the standard I/O functions. One concrete class with a kind tag:
// STREAM_FILE wraps a FILE (owned, or borrowed through Attach), STREAM_MEMORY owns a
// growable heap block. A stream belongs to the one decode or encode that uses it and
// is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int32_t STREAM_FILE = 0;
constexpr int32_t STREAM_MEMORY = 1;

class CImageStream {
 public:
  // An empty stream of the given kind: no handle, counters 0, owning.
  explicit CImageStream(int32_t kind = STREAM_MEMORY);
  ~CImageStream();
  CImageStream(const CImageStream&) = delete;
  CImageStream& operator=(const CImageStream&) = delete;

  // A memory stream holding a copy of the given bytes, positioned at 0.
  static bool FromBytes(CImageStream& stream, const void* data, size_t size);

  // Wraps an open FILE without owning it.
  void Attach(FILE* file);
  // Takes over the other stream's members; the other keeps no handle.
  void TakeFrom(CImageStream& other);
  int Close();

  size_t Read(void* buffer, size_t size, size_t count);
  size_t Write(const void* buffer, size_t size, size_t count);
  int Seek(long offset, int origin);
  long Tell();
  int GetPos(int64_t* pos);
  long Size();
  int Flush();
  int AtEnd();
  int HasError();
  int PutByte(int c);
  void* Reserve(int64_t n);

  void* handle() const { return handle_; }
  int32_t kind() const { return kind_; }
  int32_t position() const { return position_; }
  int32_t end() const { return end_; }
  int32_t capacity() const { return capacity_; }
  bool borrowed() const { return borrowed_ != 0; }
  // Memory kind: the block and its valid length (the bytes written so far).
  const uint8_t* data() const { return kind_ == STREAM_MEMORY ? static_cast<const uint8_t*>(handle_) : nullptr; }

 private:
  void ZeroGapBeforeWrite();

  void* handle_ = nullptr;
  int32_t kind_ = STREAM_MEMORY;
  int32_t position_ = 0;
  int32_t end_ = 0;
  int32_t capacity_ = 0;
  int32_t borrowed_ = 0;
};
