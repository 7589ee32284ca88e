// The JPEG row source and sink: the whole decode's and encode's own steps
// (jpeg_internal.h), with rows going to and from the caller a group at a time.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "codecs/jpeg_internal.h"
#include "codecs/row_codecs.h"

using namespace jpeg_internal;

namespace {

class CJpegRowSource : public CRowSource {
 public:
  // Decoded at the smallest DCT scale covering min_width x min_height when `scaled`.
  CJpegRowSource(CImageStream& stream, bool scaled, int min_width, int min_height)
      : stream_(stream), scaled_(scaled), min_width_(min_width), min_height_(min_height) {}
  ~CJpegRowSource() override {
    if (job_) AbandonJpegDecode(job_.get());
  }

  RowStart Start() override {
    job_.reset(new (std::nothrow) JpegDecodeJob{});
    if (!job_) return Fail(kNoMemoryText);
    InitStreamManager(&job_->io, &stream_);
    job_->image = &head_;
    job_->beyond_pixel_limit = beyond_pixel_limit;
    job_->scaled = scaled_;
    job_->min_width = min_width_;
    job_->min_height = min_height_;
    head_.SetErrorDetail("");
    head_.props.truncated = false;
    if (!StartJpegDecode(job_.get()) || !AllocateJpegPicture(job_.get(), &head_, 1)) {
      JpegCutKept(job_.get());  // the reason; no rows had come
      return Fail(nullptr);
    }
    height_ = static_cast<int32_t>(job_->info.output_height);
    try {
      rows_.assign(kRowsPerCall * RowBytes(), 0);
    } catch (const std::bad_alloc&) {
      AbandonJpegDecode(job_.get());
      return Fail(kNoMemoryText);
    }
    return RowStart::kReady;
  }

  bool NextRow(uint8_t* row, uint8_t* /*alpha*/) override {
    if (failed_ || rows_done_ >= height_) return false;
    if (next_ == ready_ && !Refill()) return false;
    std::memcpy(row, rows_.data() + static_cast<size_t>(next_) * RowBytes(), RowBytes());
    ++next_;
    ++rows_done_;
    return true;
  }

  bool Finish() override {
    if (failed_ || rows_done_ < height_) return false;
    if (cut_) return true;
    if (FinishJpegDecode(job_.get())) return true;
    // Only the end-of-image marker was missing: the whole decode keeps the picture.
    if (JpegCutKept(job_.get())) return true;
    Fail(nullptr);
    return false;
  }

 private:
  RowStart Fail(const char* text) {
    if (text) head_.SetErrorText(text);
    GiveFormatReason(head_, FORMAT_JPG, true);
    failed_ = true;
    return RowStart::kFailed;
  }

  // Reads the next group of rows into rows_. After a file that broke off, the rows the
  // whole decode leaves black are black here too.
  bool Refill() {
    const size_t row_bytes = RowBytes();
    const JDIMENSION want = std::min<JDIMENSION>(kRowsPerCall, static_cast<JDIMENSION>(height_ - rows_done_));
    next_ = 0;
    if (cut_) {
      std::memset(rows_.data(), 0, row_bytes * want);
      ready_ = static_cast<int32_t>(want);
      return true;
    }
    uint8_t* targets[kRowsPerCall];
    for (JDIMENSION i = 0; i < want; ++i) targets[i] = rows_.data() + i * row_bytes;
    JDIMENSION got = ReadJpegRows(job_.get(), targets, want);
    if (got == 0 && job_->live) {
      // The library ran out of rows early; its finish says why.
      FinishJpegDecode(job_.get());
    }
    if (!job_->live) {
      if (!JpegCutKept(job_.get())) {
        Fail(nullptr);
        return false;
      }
      cut_ = true;
      const JDIMENSION came = job_->rows_done > static_cast<JDIMENSION>(rows_done_)
                                  ? job_->rows_done - static_cast<JDIMENSION>(rows_done_)
                                  : 0;
      got = std::min(came, want);
      std::memset(rows_.data() + got * row_bytes, 0, (want - got) * row_bytes);
      got = want;
    }
    ready_ = static_cast<int32_t>(got);
    return got > 0;
  }

  CImageStream& stream_;
  const bool scaled_;
  const int min_width_, min_height_;
  std::unique_ptr<JpegDecodeJob> job_;
  std::vector<uint8_t> rows_;  // one group of rows
  int32_t next_ = 0;           // the next row of the group to hand out
  int32_t ready_ = 0;          // rows of the group read
  bool cut_ = false;           // the file broke off; the rest is black
  bool failed_ = false;
};

// An encode's library state, kept in one plain record that outlives the steps.
struct JpegSinkJob {
  JpegErrorManager error;
  CJpegStreamManager io;
  jpeg_compress_struct info;
  bool live;
};
static_assert(std::is_trivially_destructible_v<JpegSinkJob>);

void AbandonSink(JpegSinkJob* job) {
  if (!job->live) return;
  jpeg_destroy_compress(&job->info);
  job->live = false;
}

// Holds a jump point; see jpeg_internal.h before adding locals.
bool BeginSink(JpegSinkJob* job, const CRasterImage* head, int32_t height, const JpegSegment* segments,
               size_t segment_count) {
  j_compress_ptr info = &job->info;
  if (setjmp(job->error.jump)) {
    AbandonSink(job);
    return false;
  }
  jpeg_create_compress(info);
  job->live = true;
  info->dest = &job->io.dest;
  SetJpegEncodeFrame(info, *head, height);
  jpeg_start_compress(info, TRUE);
  WriteJpegSegments(info, segments, segment_count);
  return true;
}

// Holds a jump point; see jpeg_internal.h before adding locals.
bool WriteSinkRows(JpegSinkJob* job, uint8_t* const* rows, JDIMENSION count) {
  if (!job->live) return false;
  if (setjmp(job->error.jump)) {
    AbandonSink(job);
    return false;
  }
  // The library only reads the rows it is given.
  return jpeg_write_scanlines(&job->info, const_cast<JSAMPARRAY>(rows), count) == count;
}

// Holds a jump point; see jpeg_internal.h before adding locals.
bool EndSink(JpegSinkJob* job) {
  if (!job->live) return false;
  if (setjmp(job->error.jump)) {
    AbandonSink(job);
    return false;
  }
  jpeg_finish_compress(&job->info);
  AbandonSink(job);
  return true;
}

class CJpegRowSink : public CRowSink {
 public:
  explicit CJpegRowSink(CImageStream& stream) : stream_(stream) {}
  ~CJpegRowSink() override {
    if (job_) AbandonSink(job_.get());
  }

  RowStart Start(const CRasterImage& head, int32_t height) override {
    TakeHead(head, height);
    const std::string refusal = JpegEncodeRefusal(head_);
    if (!refusal.empty()) return Fail(refusal.c_str());
    if (!head_.HasDib() || height <= 0) return Fail(kNoMemoryText);
    try {
      // Prepared before the library runs: its jump back must not cross them.
      if (head_.props.metadata) segments_ = JpegMetadataSegments(*head_.props.metadata, Width(), height, store_);
      rows_.assign(kRowsPerCall * RowBytes(), 0);
      job_.reset(new JpegSinkJob{});
    } catch (const std::bad_alloc&) {
      return Fail(kNoMemoryText);
    }
    InitStreamManager(&job_->io, &stream_);
    InitErrorManager(&job_->error, &head_);
    job_->info.err = &job_->error.pub;
    if (!BeginSink(job_.get(), &head_, height, segments_.data(), segments_.size())) return Fail(nullptr);
    return RowStart::kReady;
  }

  bool WriteRow(const uint8_t* row, const uint8_t* /*alpha*/) override {
    if (failed_ || rows_done_ >= height_) return false;
    std::memcpy(rows_.data() + static_cast<size_t>(buffered_) * RowBytes(), row, RowBytes());
    ++buffered_;
    ++rows_done_;
    if (buffered_ == static_cast<int32_t>(kRowsPerCall) || rows_done_ == height_) return Flush();
    return true;
  }

  bool Finish() override {
    if (failed_ || rows_done_ < height_) return false;
    if (!EndSink(job_.get())) {
      Fail(nullptr);
      return false;
    }
    return true;
  }

 private:
  RowStart Fail(const char* text) {
    if (text) head_.SetErrorText(text);
    GiveFormatReason(head_, FORMAT_JPG, false);
    failed_ = true;
    return RowStart::kFailed;
  }

  bool Flush() {
    uint8_t* rows[kRowsPerCall];
    for (int32_t i = 0; i < buffered_; ++i) rows[i] = rows_.data() + static_cast<size_t>(i) * RowBytes();
    const bool ok = WriteSinkRows(job_.get(), rows, static_cast<JDIMENSION>(buffered_));
    buffered_ = 0;
    if (!ok) Fail(nullptr);
    return ok;
  }

  CImageStream& stream_;
  std::unique_ptr<JpegSinkJob> job_;
  std::vector<std::vector<JOCTET>> store_;
  std::vector<JpegSegment> segments_;
  std::vector<uint8_t> rows_;
  int32_t buffered_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<CRowSource> MakeJpegRowSource(CImageStream& stream) {
  return std::make_unique<CJpegRowSource>(stream, false, 0, 0);
}

std::unique_ptr<CRowSource> MakeScaledJpegRowSource(CImageStream& stream, int min_width, int min_height) {
  return std::make_unique<CJpegRowSource>(stream, true, min_width, min_height);
}

std::unique_ptr<CRowSink> MakeJpegRowSink(CImageStream& stream) { return std::make_unique<CJpegRowSink>(stream); }
