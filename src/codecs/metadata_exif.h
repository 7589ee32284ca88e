// Reading and updating an EXIF block (a TIFF header and its directories, as JPEG APP1
// and PNG eXIf hold it) for the copies Velmarin writes. Plain functions; any thread.
//
// The block is patched in place rather than parsed into a tree and written anew: every
// byte we do not mean to change stays where it was, so maker notes (whose private
// offsets a re-layout breaks) and tags no library knows survive as the camera wrote
// them. Every offset and count read from the block is checked against its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The Orientation (1..8) of IFD0, or 1 when absent or out of range. False when the
// block is malformed (no TIFF header, IFD0 or the EXIF directory out of bounds), with
// the reason when asked.
bool ReadExifOrientation(const std::vector<uint8_t>& exif, uint16_t* orientation, std::string* reason = nullptr);

// Makes the block describe a copy of width x height pixels whose Orientation is
// `orientation`: the Orientation tag, the pixel dimensions of IFD0 and of the EXIF
// directory are set, and the preview of IFD1 is removed (the link to IFD1 is cut and
// its thumbnail bytes dropped from the end of the block or cleared), so no old picture
// is left in the copy. False, with the reason and the block unchanged, when the block
// is malformed; the caller then leaves it out.
bool UpdateExifForCopy(std::vector<uint8_t>& exif, uint16_t orientation, uint32_t width, uint32_t height,
                       std::string* reason);

struct PhotoMetadata;

// For decoders: keeps an EXIF block found in a file in the record and reads its
// orientation. A malformed block is left out with a note.
void TakeExifBlock(PhotoMetadata& metadata, const uint8_t* data, size_t size);

// For encoders: the record's EXIF block made to describe a width x height copy with
// the record's orientation, or empty when there is none. A block that cannot be
// updated is left out with a note in the record.
std::vector<uint8_t> ExifBlockForCopy(PhotoMetadata& metadata, int32_t width, int32_t height);
