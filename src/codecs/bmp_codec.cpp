#include "codecs/bmp_codec.h"

bool CBmpCodec::Decode(CImageStream&) {
  SetErrorText("BMP decoding is not built yet");
  return false;
}

bool CBmpCodec::Encode(CImageStream&) {
  SetErrorText("BMP encoding is not built yet");
  return false;
}
