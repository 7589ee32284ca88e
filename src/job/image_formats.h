// Format codes by name, by file extension and by a file's first bytes, for the front
// ends and the thumbnail extractor. No state; any thread.
#pragma once

#include <cstdint>
#include <string>

// "bmp", "gif", "jpg"/"jpeg", "png", "ico", "tif"/"tiff", "tga", "pcx" (any letter case)
// to the format code, or -1.
int32_t FormatFromName(const std::string& name);

// The format code of a path's extension (the part after its last '.' in the file
// name), or -1 when the extension names no format.
int32_t FormatFromExtension(const std::string& path);

// The format the file's first bytes announce (JPEG, PNG, BMP, GIF, TIFF, ICO/CUR,
// PCX), or -1 when they announce none of them or the file cannot be read. TGA has no
// signature and is never announced.
int32_t SniffFormat(const std::string& path);

// The lower-case name of a format code ("bmp", "jpg", ...), or "?" for others.
const char* FormatName(int32_t format);

// True for the formats the image layer can write (all but PCX).
bool FormatWritable(int32_t format);
