#include "codecs/gif_codec.h"

bool CGifCodec::Decode(CImageStream&) {
  SetErrorText("GIF decoding is not built yet");
  return false;
}

bool CGifCodec::Encode(CImageStream&) {
  SetErrorText("GIF encoding is not built yet");
  return false;
}
