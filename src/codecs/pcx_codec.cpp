#include "codecs/pcx_codec.h"

bool CPcxCodec::Decode(CImageStream&) {
  SetErrorText("PCX decoding is not built yet");
  return false;
}
