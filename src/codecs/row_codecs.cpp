/*
 * Connects the row-at-a-time codec streams to whole pictures. The factories pick a format's source
 * or sink; AllocateLikeHead and ReadAllRows turn a started source into a full picture, and
 * MakeHeadOf and WriteAllRows feed a full picture to a sink. Both loops hand rows out from
 * RowPtr(height - 1) down to RowPtr(0), each with the alpha row at y * width. A failure reaches
 * the picture through the stream's head.
 */
#include "codecs/row_codecs.h"

#include <cstring>

#include "codecs/format_table.h"

std::unique_ptr<CRowSource> MakeRowSource(CImageStream& stream, int32_t format) {
  // Only JPEG, PNG and TIFF have a source; any other format yields null, which the caller must
  // check.
  switch (format) {
    case FORMAT_JPG:
      return MakeJpegRowSource(stream);
    case FORMAT_PNG:
      return MakePngRowSource(stream);
    case FORMAT_TIF:
      return MakeTiffRowSource(stream);
    default:
      return nullptr;
  }
}

std::unique_ptr<CRowSink> MakeRowSink(CImageStream& stream, int32_t format) {
  switch (format) {
    case FORMAT_JPG:
      return MakeJpegRowSink(stream);
    case FORMAT_PNG:
      return MakePngRowSink(stream);
    case FORMAT_TIF:
      return MakeTiffRowSink(stream);
    default:
      return nullptr;
  }
}

void GiveFormatReason(CRasterImage& image, int32_t format, bool reading) {
  // An earlier, more specific reason wins. The table's generic text is only a fallback, and a
  // format missing from the table leaves the text empty.
  if (image.props.error_text[0] != '\0') return;
  const ImageFormatEntry* entry = FindImageFormat(format);
  const char* reason = entry == nullptr ? nullptr : reading ? entry->read_failed : entry->write_failed;
  if (reason != nullptr) image.SetErrorText(reason);
}

bool AllocateLikeHead(const CRowStream& stream, CRasterImage& picture) {
  const CRasterImage& head = stream.Head();
  picture.props = head.props;
  picture.props.view_source = nullptr;
  picture.header.biXPelsPerMeter = head.header.biXPelsPerMeter;
  picture.header.biYPelsPerMeter = head.header.biYPelsPerMeter;
  if (!picture.Allocate(head.GetWidth(), stream.Height(), head.GetBitCount(), head.props.format)) return false;
  picture.LoadPaletteQuads(head.PaletteData(), static_cast<int32_t>(head.header.biClrUsed));
  if (head.HasAlpha()) {
    picture.CreateAlphaPlane();
    // CreateAlphaPlane's success is judged afterwards by HasAlpha, so a failed allocation returns
    // false.
    if (!picture.HasAlpha()) return false;
  }
  return true;
}

bool MakeHeadOf(const CRasterImage& picture, CRasterImage& head) {
  head.props = picture.props;
  head.props.view_source = nullptr;
  head.header.biXPelsPerMeter = picture.header.biXPelsPerMeter;
  head.header.biYPelsPerMeter = picture.header.biYPelsPerMeter;
  // A head is one row high whatever the picture's height; the sink learns the real height from
  // Start.
  if (!head.Allocate(picture.GetWidth(), 1, picture.GetBitCount(), picture.props.format)) return false;
  head.LoadPaletteQuads(picture.PaletteData(), static_cast<int32_t>(picture.header.biClrUsed));
  if (picture.HasAlpha()) {
    head.CreateAlphaPlane();
    if (!head.HasAlpha()) return false;
  }
  return true;
}

bool ReadAllRows(CRowSource& source, CRasterImage& picture) {
  const int32_t height = source.Height();
  const size_t width = static_cast<size_t>(source.Width());
  for (int32_t j = 0; j < height; ++j) {
    // With height 3, j = 0, 1, 2 fill y = 2, 1, 0.
    const int32_t y = height - 1 - j;
    uint8_t* alpha = picture.alpha ? picture.alpha + static_cast<size_t>(y) * width : nullptr;
    if (!source.NextRow(picture.RowPtr(y), alpha)) break;
  }
  // Finish runs only when every row arrived, so a short read never finishes the source. The
  // truncation and metadata are copied even on success.
  const bool ok = source.RowsDone() == height && source.Finish();
  picture.props.truncated = source.Head().props.truncated;
  // What the decode learnt by its end (a PNG's late chunks, the reason of a failure).
  picture.props.metadata = source.Head().props.metadata;
  picture.SetErrorText(source.Head().props.error_text);
  picture.SetErrorDetail(source.Head().props.error_detail);
  return ok;
}

RowStart WriteAllRows(CRasterImage& picture, CRowSink& sink) {
  CRasterImage head;
  if (!MakeHeadOf(picture, head)) {
    picture.SetErrorText("Can't allocate memory");
    return RowStart::kFailed;
  }
  // kNotStreamable passes through untouched, with no error text set, so the caller can fall back
  // to the whole encode.
  RowStart start = sink.Start(head, picture.GetHeight());
  if (start == RowStart::kReady) {
    const int32_t height = picture.GetHeight();
    const size_t width = static_cast<size_t>(picture.GetWidth());
    for (int32_t j = 0; j < height && start == RowStart::kReady; ++j) {
      const int32_t y = height - 1 - j;
      const uint8_t* alpha = picture.alpha ? picture.alpha + static_cast<size_t>(y) * width : nullptr;
      if (!sink.WriteRow(picture.RowPtr(y), alpha)) start = RowStart::kFailed;
    }
    // Finish is reached only after every row went out.
    if (start == RowStart::kReady && !sink.Finish()) start = RowStart::kFailed;
  }
  if (start == RowStart::kFailed) {
    picture.SetErrorText(sink.Head().props.error_text);
    picture.SetErrorDetail(sink.Head().props.error_detail);
  }
  return start;
}
