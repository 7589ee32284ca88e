/*
 * Turns format names, file extensions and a file's first bytes into the format codes, and turns
 * codes back into names. FormatFromExtension hands its extension to FormatFromName. SniffFormat
 * reads at most 8 bytes and tests the signatures in a fixed order, so the first that matches
 * decides. FormatWritable is a range test on the codes themselves.
 */
#include "job/image_formats.h"

#include <cstdio>

#include "image/raster_image.h"
#include "job/path_helpers.h"

int32_t FormatFromName(const std::string& name) {
  // Only ASCII letters are folded, so "JPEG" and "Jpeg" both match "jpeg"; an empty name matches
  // nothing and gives -1.
  const std::string lower = LowerAscii(name);
  if (lower == "bmp") return FORMAT_BMP;
  if (lower == "gif") return FORMAT_GIF;
  if (lower == "jpg" || lower == "jpeg") return FORMAT_JPG;
  if (lower == "png") return FORMAT_PNG;
  if (lower == "ico") return FORMAT_ICO;
  if (lower == "tif" || lower == "tiff") return FORMAT_TIF;
  if (lower == "tga") return FORMAT_TGA;
  if (lower == "pcx") return FORMAT_PCX;
  return -1;
}

int32_t FormatFromExtension(const std::string& path) {
  std::string name = path;
  // The path is cut down to its file name first, so a dot in a folder name is never taken for the
  // extension. For example, "a.b/photo.tar.JPEG" leaves "photo.tar.JPEG", whose text after the
  // last dot, "JPEG", gives FORMAT_JPG.
  FileNamePart(name);
  const size_t dot = name.rfind('.');
  // A name ending in '.' passes this test but hands an empty extension on, which also gives -1.
  if (dot == std::string::npos) return -1;
  return FormatFromName(name.substr(dot + 1));
}

int32_t SniffFormat(const std::string& path) {
  unsigned char head[8] = {};
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  // A file shorter than 8 bytes is still tested: each check first asks for as many bytes as it
  // reads, and the unread bytes stay 0.
  const size_t got = std::fread(head, 1, sizeof(head), file);
  std::fclose(file);
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FORMAT_JPG;
  if (got >= 8 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') return FORMAT_PNG;
  if (got >= 2 && head[0] == 'B' && head[1] == 'M') return FORMAT_BMP;
  if (got >= 4 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F' && head[3] == '8') return FORMAT_GIF;
  if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
    return FORMAT_TIF;
  }
  if (got >= 4 && head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) && head[3] == 0) return FORMAT_ICO;
  if (got >= 4 && head[0] == 0x0A && head[1] <= 5 && head[2] == 1) return FORMAT_PCX;
  return -1;
}

const char* FormatName(int32_t format) {
  switch (format) {
    case FORMAT_BMP: return "bmp";
    case FORMAT_GIF: return "gif";
    case FORMAT_JPG: return "jpg";
    case FORMAT_PNG: return "png";
    case FORMAT_ICO: return "ico";
    case FORMAT_TIF: return "tif";
    case FORMAT_TGA: return "tga";
    case FORMAT_PCX: return "pcx";
    default: return "?";
  }
}

// Exactly the codes from FORMAT_BMP to FORMAT_TGA count, so the result depends on the order of
// those constants.
bool FormatWritable(int32_t format) { return format >= FORMAT_BMP && format <= FORMAT_TGA; }
