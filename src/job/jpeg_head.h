// Reading what a JPEG file announces before its first scan: the frame size and the
// EXIF orientation that cameras write instead of turning the pixels. No state; any
// thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CRasterImage;

struct JpegHead {
  int32_t width = 0;    // from the frame header; 0 when none was met
  int32_t height = 0;
  int orientation = 1;  // EXIF tag 0x0112, 1..8; 1 when absent or out of range
};

// Walks the marker segments from the file's current position (which must be the
// start of the file) up to the first scan. False when the file does not start like a
// JPEG; a damaged segment list ends the walk with what was found so far.
bool ReadJpegHead(FILE* file, JpegHead& head);
bool ReadJpegHead(const std::string& path, JpegHead& head);

// The orientation held by an EXIF block (the APP1 payload after "Exif\0\0": a TIFF
// header and its first directory), or 1. Every offset is checked against size.
int ExifOrientation(const uint8_t* tiff, size_t size);

// The turn a decoded picture of `format` still needs to stand upright: a JPEG photo's
// from its head (the decoder keeps the stored pixels), a TIFF page's from its record
// (the decoder turns all that its reader can), none for other formats.
int OrientationToTurn(int32_t format, const CRasterImage& picture, const JpegHead& head);
