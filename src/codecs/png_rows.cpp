// The PNG row source and sink: the whole decode's and encode's own steps
// (png_internal.h), a row at a time. Interlaced files are declined (their rows come in
// seven passes over the whole picture), as are files whose text or EXIF chunks follow
// the picture when the metadata is kept (a copy's chunks go out before its picture);
// an indexed picture whose transparent colour is not at index 0 is declined by the
// sink (the whole encode moves it there, pixels and all).
#include <cstring>
#include <memory>
#include <string>

#include "codecs/png_internal.h"
#include "codecs/row_codecs.h"

using namespace png_internal;

namespace {

class CPngRowSource : public CRowSource {
 public:
  explicit CPngRowSource(CImageStream& stream) : stream_(stream) {}
  ~CPngRowSource() override { Release(true); }

  RowStart Start() override {
    head_.props.format = FORMAT_PNG;
    state_.beyond_pixel_limit = beyond_pixel_limit;
    bool late_metadata = false;
    if (!CreatePngReader(&state_, &head_, &stream_, &oversized_, &late_metadata)) return Fail(false);
    open_ = true;
    if (!StartPngRead(&state_)) return Fail(true);
    if (state_.interlaced || late_metadata) {
      Release(true);
      return RowStart::kNotStreamable;
    }
    if (!ShapePngPicture(&state_, &head_, 1)) return Fail(true);
    if (head_.props.keep_metadata != 0 && !KeepPngHeadMetadata(&state_)) {
      head_.SetErrorText("Out of memory");
      return Fail(false);
    }
    height_ = static_cast<int32_t>(state_.height);
    return RowStart::kReady;
  }

  bool NextRow(uint8_t* row, uint8_t* alpha) override {
    if (!open_ || rows_done_ >= height_) return false;
    if (!ReadPngRow(&state_, row, alpha)) {
      Fail(true);
      return false;
    }
    ++rows_done_;
    return true;
  }

  bool Finish() override {
    if (!open_ || rows_done_ < height_) return false;
    if (!EndPngRead(&state_)) {
      Fail(true);
      return false;
    }
    Release(true);
    return true;
  }

 private:
  RowStart Fail(bool libpng_failed) {
    Release(!libpng_failed);
    GiveFormatReason(head_, FORMAT_PNG, true);
    open_ = false;
    return RowStart::kFailed;
  }

  void Release(bool ok) {
    if (state_.png == nullptr) return;
    ReleasePngReader(&state_, ok);
  }

  CImageStream& stream_;
  PngCallState state_;
  std::string oversized_;
  bool open_ = false;
};

class CPngRowSink : public CRowSink {
 public:
  explicit CPngRowSink(CImageStream& stream) : stream_(stream) {}
  ~CPngRowSink() override {
    if (state_.png != nullptr) ReleasePngWriter(&state_, true);
  }

  RowStart Start(const CRasterImage& head, int32_t height) override {
    TakeHead(head, height);
    const int32_t ti = head_.props.transparent_index;
    const bool indexed = head_.GetBitCount() <= 8 && !head_.HasAlpha();
    if (indexed && ti > 0 && ti < static_cast<int32_t>(head_.header.biClrUsed)) return RowStart::kNotStreamable;
    if (!head_.HasDib() || height <= 0) {
      head_.SetErrorText("Can't allocate memory");
      return RowStart::kFailed;
    }
    if (!CreatePngWriter(&state_, &head_, height, &stream_, &metadata_)) return RowStart::kFailed;
    if (!StartPngWrite(&state_, static_cast<uint32_t>(height))) return Fail();
    open_ = true;
    return RowStart::kReady;
  }

  bool WriteRow(const uint8_t* row, const uint8_t* alpha) override {
    if (!open_ || rows_done_ >= height_) return false;
    std::memcpy(head_.RowPtr(0), row, RowBytes());
    if (!WritePngRow(&state_, 0, alpha)) {
      Fail();
      return false;
    }
    ++rows_done_;
    return true;
  }

  bool Finish() override {
    if (!open_ || rows_done_ < height_) return false;
    if (!EndPngWrite(&state_)) {
      Fail();
      return false;
    }
    ReleasePngWriter(&state_, true);
    open_ = false;
    return true;
  }

 private:
  RowStart Fail() {
    ReleasePngWriter(&state_, false);
    GiveFormatReason(head_, FORMAT_PNG, false);
    open_ = false;
    return RowStart::kFailed;
  }

  CImageStream& stream_;
  PngCallState state_;
  PngMetadataOut metadata_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<CRowSource> MakePngRowSource(CImageStream& stream) { return std::make_unique<CPngRowSource>(stream); }

std::unique_ptr<CRowSink> MakePngRowSink(CImageStream& stream) { return std::make_unique<CPngRowSink>(stream); }
