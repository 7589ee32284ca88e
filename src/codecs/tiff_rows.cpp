// The TIFF row source: pages of 8-bit RGB (the kind cameras and scanners write), with or
// without a named alpha sample, read strip by strip or by a band of tiles, each sample
// as the whole decode's RGBA reader and its straightening of the colour make it. Every other page is declined and goes the whole way. The sink writes
// the whole encode's page through its own steps (tiff_internal.h), a row at a time.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/row_codecs.h"
#include "codecs/tiff_internal.h"

using namespace tiff_internal;

namespace {

constexpr char kCorruptText[] = "Corrupted TIFF file!";
constexpr char kNoRasterText[] = "No space for raster buffer";

class CTiffRowSource : public CRowSource {
 public:
  explicit CTiffRowSource(CImageStream& stream) : stream_(stream) {}
  ~CTiffRowSource() override { CloseTiff(tif_); }

  RowStart Start() override {
    head_.props.format = FORMAT_TIF;
    try {
      tif_ = OpenTiffRgbPage(head_, stream_, &layout_, beyond_pixel_limit);
    } catch (const CodecError& e) {
      return Fail(e.what());
    } catch (const std::bad_alloc&) {
      return Fail(kNoRasterText);
    }
    if (!layout_.streamable) return RowStart::kNotStreamable;
    samples_ = layout_.alpha == TiffRgbLayout::Alpha::kNone ? 3 : 4;
    const uint64_t line = uint64_t{layout_.block_width} * samples_;
    const uint64_t band = uint64_t{layout_.width} * samples_ * layout_.block_height;
    if (layout_.block_width == 0 || layout_.block_height == 0 || line * layout_.block_height > (uint64_t{1} << 31) ||
        band > (uint64_t{1} << 31)) {
      return RowStart::kNotStreamable;
    }
    if (!head_.Allocate(static_cast<int32_t>(layout_.width), 1, 24, FORMAT_TIF)) return Fail(kNoRasterText);
    if (samples_ == 4) {
      head_.CreateAlphaPlane();
      if (!head_.alpha) return Fail(kNoRasterText);
    }
    try {
      block_.resize(static_cast<size_t>(line * layout_.block_height));
      band_.resize(static_cast<size_t>(band));
    } catch (const std::bad_alloc&) {
      return Fail(kNoRasterText);
    }
    height_ = static_cast<int32_t>(layout_.height);
    head_.SetErrorDetail("");
    return RowStart::kReady;
  }

  bool NextRow(uint8_t* row, uint8_t* alpha) override {
    if (failed_ || tif_ == nullptr || rows_done_ >= height_) return false;
    const uint32_t y = static_cast<uint32_t>(rows_done_);
    if (y % layout_.block_height == 0 && !ReadBand(y)) return false;
    // The file's red, green, blue become the picture's blue, green, red.
    const uint8_t* s = band_.data() + static_cast<size_t>(y % layout_.block_height) * layout_.width * samples_;
    if (samples_ == 3) {
      for (uint32_t x = 0; x < layout_.width; ++x, s += 3) {
        row[3 * x] = s[2];
        row[3 * x + 1] = s[1];
        row[3 * x + 2] = s[0];
      }
    } else {
      // The colour as the whole decode gives it beside its alpha plane: straight.
      const bool premultiply = layout_.alpha == TiffRgbLayout::Alpha::kUnassociated;
      for (uint32_t x = 0; x < layout_.width; ++x, s += 4) {
        row[3 * x] = StraightColourOf(s[2], s[3], premultiply);
        row[3 * x + 1] = StraightColourOf(s[1], s[3], premultiply);
        row[3 * x + 2] = StraightColourOf(s[0], s[3], premultiply);
        if (alpha != nullptr) alpha[x] = s[3];
      }
    }
    std::memset(row + 3 * static_cast<size_t>(layout_.width), 0, RowBytes() - 3 * static_cast<size_t>(layout_.width));
    ++rows_done_;
    return true;
  }

  bool Finish() override { return !failed_ && tif_ != nullptr && rows_done_ == height_; }

 private:
  RowStart Fail(const char* text) {
    head_.SetErrorText(text);
    GiveFormatReason(head_, FORMAT_TIF, true);
    failed_ = true;
    return RowStart::kFailed;
  }

  // Reads the strip, or the band of tiles, that starts at row y into band_: rows of
  // the page's width, three samples a pixel.
  bool ReadBand(uint32_t y) {
    if (StopRequested(head_.props.stop)) {
      Fail(kStoppedText);
      return false;
    }
    const uint32_t rows = std::min(layout_.block_height, layout_.height - y);
    const size_t page_line = static_cast<size_t>(layout_.width) * samples_;
    if (!layout_.tiled) {
      // As many bytes as the rows of the strip the picture has, as the RGBA reader asks.
      const tmsize_t wanted = static_cast<tmsize_t>(page_line * rows);
      const tmsize_t got = TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, y, 0), band_.data(), wanted);
      if (got < wanted) {
        Fail(kCorruptText);
        return false;
      }
      return true;
    }
    const size_t tile_line = static_cast<size_t>(layout_.block_width) * samples_;
    for (uint32_t x0 = 0; x0 < layout_.width; x0 += layout_.block_width) {
      const tmsize_t got = TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, x0, y, 0, 0), block_.data(),
                                               static_cast<tmsize_t>(block_.size()));
      if (got < 0) {
        Fail(kCorruptText);
        return false;
      }
      const size_t columns = std::min<size_t>(layout_.block_width, layout_.width - x0);
      for (uint32_t k = 0; k < rows; ++k) {
        std::memcpy(band_.data() + k * page_line + static_cast<size_t>(x0) * samples_, block_.data() + k * tile_line,
                    columns * samples_);
      }
    }
    return true;
  }

  CImageStream& stream_;
  TIFF* tif_ = nullptr;
  TiffRgbLayout layout_;
  size_t samples_ = 3;          // a pixel's samples in the file: RGB, or RGB and alpha
  std::vector<uint8_t> block_;  // one tile
  std::vector<uint8_t> band_;   // one strip, or one band of tiles
  bool failed_ = false;
};

class CTiffRowSink : public CRowSink {
 public:
  explicit CTiffRowSink(CImageStream& stream) : stream_(stream) {}
  ~CTiffRowSink() override {
    if (tif_) CloseTiffWriter(tif_, head_, false);
  }

  RowStart Start(const CRasterImage& head, int32_t height) override {
    TakeHead(head, height);
    tif_ = OpenTiffWriter(stream_, head_);
    if (!tif_) return RowStart::kFailed;
    if (height <= 0 || !SetTiffPage(tif_, head_, static_cast<uint32_t>(height))) {
      CloseTiffWriter(tif_, head_, false);
      tif_ = nullptr;
      return RowStart::kFailed;
    }
    return RowStart::kReady;
  }

  bool WriteRow(const uint8_t* row, const uint8_t* alpha) override {
    if (!tif_ || rows_done_ >= height_) return false;
    if (!WriteTiffRow(tif_, head_, row, alpha, static_cast<uint32_t>(rows_done_), buffer_)) {
      CloseTiffWriter(tif_, head_, false);
      tif_ = nullptr;
      return false;
    }
    ++rows_done_;
    return true;
  }

  bool Finish() override {
    if (!tif_ || rows_done_ < height_) return false;
    const bool ok = CloseTiffWriter(tif_, head_, true);
    tif_ = nullptr;
    return ok;
  }

 private:
  CImageStream& stream_;
  TIFF* tif_ = nullptr;
  std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<CRowSource> MakeTiffRowSource(CImageStream& stream) {
  return std::make_unique<CTiffRowSource>(stream);
}

std::unique_ptr<CRowSink> MakeTiffRowSink(CImageStream& stream) { return std::make_unique<CTiffRowSink>(stream); }
