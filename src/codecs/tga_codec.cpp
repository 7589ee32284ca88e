#include "codecs/tga_codec.h"

bool CTgaCodec::Decode(CImageStream&) {
  SetErrorText("TGA decoding is not built yet");
  return false;
}

bool CTgaCodec::Encode(CImageStream&) {
  SetErrorText("TGA encoding is not built yet");
  return false;
}
