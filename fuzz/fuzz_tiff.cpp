// libFuzzer entry point for the TIFF reader: decodes the input from a memory stream
// through the image object's dispatch, the last page as well when the file has
// several, and writes small pictures back out and reads them again, so the writer
// sees every picture shape the reader can produce. The photo information is kept, so
// the page's EXIF and GPS directories are read from the file's bytes and written again.
#include <cstddef>
#include <cstdint>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t pages = 0;
  DecodePage(data, size, 0, &pages);
  if (pages > 1) DecodePage(data, size, pages - 1, &pages);
  return 0;
}
