// The batch's older names for the JPEG marker walk, which now lives with the format
// catalogue's probes (codecs/format_probe.h: ReadJpegMarkers, ProbeJpeg). Kept as thin
// forwarders for the callers that still use them; new code calls the probes.
//
// No state; any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/format_probe.h"
#include "codecs/photo_file.h"
#include "image/image_stream.h"

struct JpegHead {
  int32_t width = 0;    // from the frame header; 0 when none was met
  int32_t height = 0;
  int orientation = 1;  // EXIF tag 0x0112, 1..8; 1 when absent or out of range
};

// ReadJpegMarkers over an open file from its current position (the start of the file).
inline bool ReadJpegHead(FILE* file, JpegHead& head) {
  head = JpegHead{};
  if (file == nullptr) return false;
  PhotoHead read;
  bool ok;
  {
    CImageStream stream(STREAM_FILE);
    stream.Attach(file);
    ok = ReadJpegMarkers(stream, &read);
  }
  // Frame header sides are 16-bit.
  head = JpegHead{static_cast<int32_t>(read.width), static_cast<int32_t>(read.height), read.orientation};
  return ok;
}

inline bool ReadJpegHead(const std::string& path, JpegHead& head) {
  head = JpegHead{};
  FILE* file = OpenPhotoFile(path.c_str());
  if (file == nullptr) return false;
  const bool ok = ReadJpegHead(file, head);
  std::fclose(file);
  return ok;
}
