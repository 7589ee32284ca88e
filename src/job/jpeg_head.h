// Reading what a JPEG file announces before its first scan, without decoding it: the
// frame size and the EXIF orientation that cameras write instead of turning the pixels
// (read by the codecs' one EXIF rule, ExifBlockOrientation). Only what must be known
// before a decode reads it: the size probe of a plan or dry run (photo_probe.h) and the
// choice of a DCT scale for a shrunk decode; a decoded picture's turn comes from its
// decode (PictureOrientation). No state; any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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
