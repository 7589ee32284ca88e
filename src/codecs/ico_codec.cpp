#include "codecs/ico_codec.h"

bool CIcoCodec::Decode(CImageStream&) {
  SetErrorText("ICO decoding is not built yet");
  return false;
}

bool CIcoCodec::Encode(CImageStream&) {
  SetErrorText("ICO encoding is not built yet");
  return false;
}
