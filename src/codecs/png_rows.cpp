#include "codecs/row_codecs.h"

namespace {

// Until the Png rows are written, every picture goes the whole way.
class CPngDeclines : public CRowSource {
 public:
  RowStart Start() override { return RowStart::kNotStreamable; }
  bool NextRow(uint8_t*, uint8_t*) override { return false; }
  bool Finish() override { return false; }
};

class CPngSinkDeclines : public CRowSink {
 public:
  RowStart Start(const CRasterImage&, int32_t) override { return RowStart::kNotStreamable; }
  bool WriteRow(const uint8_t*, const uint8_t*) override { return false; }
  bool Finish() override { return false; }
};

}  // namespace

std::unique_ptr<CRowSource> MakePngRowSource(CImageStream&) { return std::make_unique<CPngDeclines>(); }
std::unique_ptr<CRowSink> MakePngRowSink(CImageStream&) { return std::make_unique<CPngSinkDeclines>(); }
