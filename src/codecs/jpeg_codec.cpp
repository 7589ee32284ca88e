#include "codecs/jpeg_codec.h"

bool CJpegCodec::Decode(CImageStream&) {
  SetErrorText("JPEG decoding is not built yet");
  return false;
}

bool CJpegCodec::Encode(CImageStream&) {
  SetErrorText("JPEG encoding is not built yet");
  return false;
}
