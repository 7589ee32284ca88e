#include "codecs/row_codecs.h"

namespace {

// Until the Tiff rows are written, every picture goes the whole way.
class CTiffDeclines : public CRowSource {
 public:
  RowStart Start() override { return RowStart::kNotStreamable; }
  bool NextRow(uint8_t*, uint8_t*) override { return false; }
  bool Finish() override { return false; }
};

class CTiffSinkDeclines : public CRowSink {
 public:
  RowStart Start(const CRasterImage&, int32_t) override { return RowStart::kNotStreamable; }
  bool WriteRow(const uint8_t*, const uint8_t*) override { return false; }
  bool Finish() override { return false; }
};

}  // namespace

std::unique_ptr<CRowSource> MakeTiffRowSource(CImageStream&) { return std::make_unique<CTiffDeclines>(); }
std::unique_ptr<CRowSink> MakeTiffRowSink(CImageStream&) { return std::make_unique<CTiffSinkDeclines>(); }
