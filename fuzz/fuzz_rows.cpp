// libFuzzer target for the row sources (JPEG, PNG, TIFF), the decoders the batch reads
// large photos through a few rows at a time. Each input is offered to all three; a
// source that starts reads every row, and where the format's whole decode of the same
// bytes succeeds as well, the two pictures must be the same bytes (the batch's copies
// rely on it), so a difference stops the run. Replayed by ctest over the JPEG, PNG and
// TIFF seeds and regression fixtures, so every hostile file once found is read by rows
// too.
//
// Pictures above kFuzzMaxPixels are passed over once their head is read, as the JPEG
// target passes over huge frames: they take the same paths as small ones, only slower.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/row_codecs.h"
#include "image/image_stream.h"
#include "image/raster_image.h"

namespace {

constexpr int64_t kFuzzMaxPixels = int64_t{1} << 22;

void ReadByRows(const uint8_t* data, size_t size, int32_t format) {
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return;
  std::unique_ptr<CRowSource> source = MakeRowSource(stream, format);
  if (!source || source->Start() != RowStart::kReady) return;
  if (int64_t{source->Width()} * source->Height() > kFuzzMaxPixels) return;
  CRasterImage rows;
  if (!AllocateLikeHead(*source, rows)) return;
  if (!ReadAllRows(*source, rows)) return;

  CImageStream again;
  if (!CImageStream::FromBytes(again, data, size)) return;
  CRasterImage whole;
  if (!whole.Decode(again, format)) return;
  const bool same = whole.GetWidth() == rows.GetWidth() && whole.GetHeight() == rows.GetHeight() &&
                    whole.GetBitCount() == rows.GetBitCount() && whole.DibSize() == rows.DibSize() &&
                    std::memcmp(whole.dib, rows.dib, whole.DibSize()) == 0 && whole.HasAlpha() == rows.HasAlpha() &&
                    (!whole.HasAlpha() || std::memcmp(whole.alpha, rows.alpha,
                                                      static_cast<size_t>(whole.GetWidth()) *
                                                          static_cast<size_t>(whole.GetHeight())) == 0);
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const int32_t format : {FORMAT_JPG, FORMAT_PNG, FORMAT_TIF}) ReadByRows(data, size, format);
  return 0;
}
