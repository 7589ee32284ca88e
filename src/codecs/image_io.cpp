// CRasterImage's load and save: declared with the image object, defined here in the
// codecs layer so that the image layer includes nothing above it. Every format goes
// through the format table.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codecs/format_table.h"
#include "codecs/photo_file.h"
#include "image/raster_image.h"

namespace {
constexpr const char kUnsupported[] = "Unsupported operation for this format";
}  // namespace

namespace {
// Opens a file, or gives the system's reason (errno is kept for the caller).
FILE* OpenOrSayWhy(CRasterImage& image, const char* path, const char* mode) {
  if (!path) {
    image.SetErrorText(std::strerror(EINVAL));
    errno = EINVAL;
    return nullptr;
  }
  FILE* file = std::fopen(path, mode);
  if (!file) {
    const int error = errno;
    image.SetErrorText(std::strerror(error));
    image.SetErrorDetail("");
    errno = error;
  }
  return file;
}
}  // namespace

bool CRasterImage::LoadFile(const char* path, int32_t format) {
  FILE* file = OpenPhotoFor(*this, path);
  if (!file) return false;
  const bool ok = Decode(file, format);
  std::fclose(file);
  return ok;
}

bool CRasterImage::SaveFile(const char* path, int32_t format) {
  FILE* file = OpenOrSayWhy(*this, path, "wb");
  if (!file) return false;
  bool ok = Encode(file, format);
  // Data the encoder handed to the FILE can still fail on its way to disk.
  if (std::fclose(file) != 0 && ok) {
    SetErrorText("Write error");
    ok = false;
  }
  return ok;
}

bool CRasterImage::Decode(FILE* file, int32_t format) {
  CImageStream stream(STREAM_FILE);
  stream.Attach(file);
  return Decode(stream, format);
}

bool CRasterImage::Encode(FILE* file, int32_t format) {
  CImageStream stream(STREAM_FILE);
  stream.Attach(file);
  return Encode(stream, format);
}

bool CRasterImage::Decode(CImageStream& stream, int32_t format) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  if (entry == nullptr) {
    SetErrorText(kUnsupported);
    SetErrorDetail("");
    return false;
  }
  return entry->decode(*this, stream);
}

bool CRasterImage::Encode(CImageStream& stream, int32_t format) {
  const ImageFormatEntry* entry = FindImageFormat(format);
  if (entry == nullptr || entry->encode == nullptr) {
    SetErrorText(kUnsupported);
    SetErrorDetail("");
    return false;
  }
  return entry->encode(*this, stream);
}
