// A photo's size without decoding it, for the plan and the dry run: the format
// catalogue's probe of its format (codecs/format_probe.h) reads the head each format
// announces its picture in (a JPEG's frame header with its EXIF orientation, so the
// size is the upright one; PNG's IHDR; a BMP's, GIF's, TGA's or PCX's header; an icon's
// first entry; a TIFF's first directory; WebP's chunks; the boxes of HEIF and AVIF).
// Only a photo whose head the probe refuses is decoded, so that what cannot be read
// says why in the decoder's words, as the batch would.
//
// Plain functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>

// The upright size of the photo at `path`. *format, when it holds a format code (0 or
// more), is the format to read it as; otherwise the one its content announces, else its
// extension's, and *format gets it. False with the reason (the one LoadFailureReason
// gives a decode) when the photo cannot be read or its header holds no usable size.
bool ProbePhotoSize(const std::string& path, int64_t* width, int64_t* height, int32_t* format, std::string* reason);
