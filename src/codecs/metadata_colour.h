// Bringing a picture's colours into sRGB by the colour profile its photo carries, for
// outputs that cannot carry a profile themselves (thumbnail bitmaps). The colour
// management is lcms2's. Plain functions; any thread (each call makes its own
// transform).
#pragma once

#include <cstddef>
#include <cstdint>

class CRasterImage;
struct PhotoMetadata;

// Converts the pixels of a 24-bit image (or the palette of an indexed one) from the
// profile in `metadata` to sRGB, with perceptual intent. Does nothing, and returns
// true, when there is no profile, the profile is sRGB already, or its colour space is
// not the picture's (grey or RGB). False when the profile cannot be read or the
// transform cannot be made; the pixels are then unchanged.
bool ConvertToSrgb(CRasterImage& image, const PhotoMetadata* metadata);

// True when lcms2 can open `size` bytes as an ICC profile. Decoders leave out (with a
// note) a profile it cannot: no copy should carry one that colour management refuses.
bool IccProfileReadable(const uint8_t* data, size_t size);

// True when `size` bytes are an ICC profile that describes sRGB itself (cameras and
// phones embed one): a picture in a format without a profile, which viewers take for
// sRGB, loses nothing by leaving it out.
bool IccProfileDescribesSrgb(const uint8_t* data, size_t size);
