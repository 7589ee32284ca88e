// A photo's size without decoding it, for the plan and the dry run: the frame header of
// a JPEG (with its EXIF orientation, so the size is the upright one), the IHDR chunk of a
// PNG and the header of a BMP are read, a few dozen bytes each. The formats whose size
// lies deeper (TIFF pages, GIF frames, the ISO boxes of HEIF and AVIF, WebP's chunks,
// TGA and PCX without a signature) are decoded through the format table, as before.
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
