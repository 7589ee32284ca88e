// Opening a photo for reading. A batch plans its photos first and reads them later, so
// what lies under a photo's name by then may be a pipe, a device or a socket: opened
// the usual way, a pipe with no writer blocks the reader for good. Every reader of a
// photo (decoders through LoadFile, the format sniffer, the JPEG head reader, the
// thumbnail maker) opens it through here instead.
//
// Plain functions without state; any thread.
#pragma once

#include <cstdio>
#include <string>

// Opens `path` for reading without waiting on it (O_NONBLOCK, dropped again once the
// file is known to be regular) and refuses anything that is not a regular file once
// opened. Null on failure, with the reason in *reason when given (the system's text,
// or "not a regular file (a pipe)" and the like) and errno set (EINVAL for a file that
// is not regular).
FILE* OpenPhotoFile(const char* path, std::string* reason = nullptr);

class CRasterImage;

// OpenPhotoFile for a decode into `image`: on failure the reason becomes the image's
// error text (its detail cleared), and errno stays the open's.
FILE* OpenPhotoFor(CRasterImage& image, const char* path);
