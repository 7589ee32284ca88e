// libFuzzer entry point for the TIFF reader: decodes the input from a memory stream
// through the image object's dispatch, the last page as well when the file has
// several, and writes small pictures back out and reads them again, so the writer
// sees every picture shape the reader can produce. The photo information is kept, so
// the page's EXIF and GPS directories are read from the file's bytes and written again.
// The first page is also read by the row source, whose rows must be the decode's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/row_codecs.h"
#include "image/image_stream.h"
#include "image/raster_image.h"

namespace {

// Writing is the slow part (JPEG for colour); large pictures are only decoded.
constexpr int64_t kMaxWrittenPixels = 1 << 12;

void DecodePage(const uint8_t* data, size_t size, int32_t page, int32_t* pages) {
  CImageStream stream;
  if (!CImageStream::FromBytes(stream, data, size)) return;
  CRasterImage image;
  image.props.frame_index = page;
  image.props.keep_metadata = 1;
  if (!image.Decode(stream, FORMAT_TIF)) return;
  *pages = image.props.frame_count;
  if (static_cast<int64_t>(image.GetWidth()) * image.GetHeight() > kMaxWrittenPixels) return;
  CImageStream out;
  if (!image.Encode(out, FORMAT_TIF)) return;
  CImageStream again;
  if (!CImageStream::FromBytes(again, out.data(), static_cast<size_t>(out.end()))) return;
  CRasterImage copy;
  copy.props.keep_metadata = 1;
  copy.Decode(again, FORMAT_TIF);
}

// Reads the first page by rows and compares it with the whole decode: a source that
// starts must give the same picture, or fail where the decode fails.
void CompareRows(const uint8_t* data, size_t size) {
  CImageStream whole_stream;
  CImageStream row_stream;
  if (!CImageStream::FromBytes(whole_stream, data, size) || !CImageStream::FromBytes(row_stream, data, size)) return;
  std::unique_ptr<CRowSource> source = MakeRowSource(row_stream, FORMAT_TIF);
  if (source->Start() != RowStart::kReady) return;
  if (static_cast<int64_t>(source->Width()) * source->Height() > kMaxWrittenPixels * 64) return;
  CRasterImage rows;
  if (!AllocateLikeHead(*source, rows)) return;
  const bool rows_ok = ReadAllRows(*source, rows);
  CRasterImage whole;
  const bool whole_ok = whole.Decode(whole_stream, FORMAT_TIF);
  if (rows_ok && !whole_ok) __builtin_trap();
  if (!rows_ok || !whole_ok) return;
  if (whole.GetWidth() != rows.GetWidth() || whole.GetHeight() != rows.GetHeight()) __builtin_trap();
  if (std::memcmp(whole.dib, rows.dib, whole.DibSize()) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompareRows(data, size);
  int32_t pages = 0;
  DecodePage(data, size, 0, &pages);
  if (pages > 1) DecodePage(data, size, pages - 1, &pages);
  return 0;
}
