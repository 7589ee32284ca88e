#include "codecs/png_codec.h"

bool CPngCodec::Decode(CImageStream&) {
  SetErrorText("PNG decoding is not built yet");
  return false;
}

bool CPngCodec::Encode(CImageStream&) {
  SetErrorText("PNG encoding is not built yet");
  return false;
}
