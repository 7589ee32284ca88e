// Resizing by a chosen filter: the three methods ScaleTo has always had, and sharp,
// alias-free convolution filters beside them.
//
// The convolution filters (Lanczos 3, Mitchell and Catmull-Rom cubics) resample each
// axis separately. An output pixel's centre sits at (x + 0.5) * src / dst - 0.5 in
// source pixels; the kernel is stretched by the reduction (scale = max(src / dst, 1)),
// so a reduction averages every source pixel under it instead of skipping some (the
// cause of aliasing), and its weights are normalised to sum 1. Taps beyond the picture
// take the edge pixel. Colour is filtered premultiplied by alpha, so transparent pixels
// lend no colour to their opaque neighbours (no dark fringes). With `linear`, sRGB
// values are decoded to linear light, filtered, and encoded again: a fine black and
// white pattern then shrinks to the grey it looks like (188), not to the numeric
// average (128).
//
// Photos (24-bit colour or grey, without alpha or linear light) are filtered in integers
// (14-bit weights), the others in floats. The passes take the widest vector units
// cpu_features allows (AVX-512, AVX2 or plain code; the AVX-512 integer passes add
// their products with VNNI where the processor has it); every form gives the same bytes.
//
// Plain functions on the caller's image; any thread (the tables they build once are
// made thread-safely).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CRasterImage;

enum class ResizeFilter {
  kArea,        // ScaleTo's default: area averaging, bilinear where it enlarges or for indexed pictures
  kBilinear,    // ScaleTo's bilinear, reductions included (see ScaleWithFilter)
  kNearest,     // ScaleTo's nearest neighbour (--fast)
  kLanczos3,    // sinc windowed by sinc, three lobes
  kMitchell,    // cubic, B = C = 1/3
  kCatmullRom,  // cubic, B = 0, C = 1/2
};

// "area", "bilinear", "nearest", "lanczos3", "mitchell", "catmull-rom".
const char* FilterName(ResizeFilter filter);
// The filter named `name` (exactly as FilterName spells it); false for any other name.
bool FilterFromName(const std::string& name, ResizeFilter* filter);
// Every filter's name, in the order of the enumeration.
std::vector<std::string> FilterNames();

// True for the filters ScaleTo has always had (area, bilinear, nearest).
bool IsScaleToFilter(ResizeFilter filter);

// Scales `image` to width x height with `filter`; false (image untouched) for a size
// of 0 or less, a picture that cannot be scaled, no memory, or a stop request.
//
// Without `linear`, area, bilinear and nearest give exactly ScaleTo's bytes: area is
// ScaleTo(width, height, 0), nearest ScaleTo(width, height, 1), and bilinear is
// ScaleToBilinear(width, height), ScaleTo's bilinear interpolation at any sizes
// (ScaleTo itself takes it only where it enlarges or the picture is indexed).
//
// With `linear`, area averages in linear light along each axis it reduces (each
// source pixel weighted by how much of it the output pixel covers) and interpolates
// linearly along an axis it enlarges; bilinear is the triangle kernel, stretched when
// reducing; nearest picks pixels, where light is not mixed, and stays ScaleTo's.
//
// 24-bit pictures and 8-bit pictures of the plain grey palette (index = grey level) are
// filtered as they are, with their alpha plane. Other indexed pictures are filtered in
// colour through their palette, each result going back to the nearest palette entry
// (depth and palette kept, as ScaleTo's bilinear does); those with a transparent index
// or palette alphas are scaled by ScaleTo's default instead, whose nearest-entry rule
// keeps the transparent index meaningful.
bool ScaleWithFilter(CRasterImage& image, int32_t width, int32_t height, ResizeFilter filter, bool linear);
