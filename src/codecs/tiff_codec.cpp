#include "codecs/tiff_codec.h"

bool CTiffCodec::Decode(CImageStream&) {
  SetErrorText("TIFF decoding is not built yet");
  return false;
}

bool CTiffCodec::Encode(CImageStream&) {
  SetErrorText("TIFF encoding is not built yet");
  return false;
}
