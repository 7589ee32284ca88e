#include "codecs/metadata_colour.h"

#include <lcms2.h>

#include <cstring>
#include <memory>

#include "image/raster_image.h"

namespace {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform)); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// Profiles that describe sRGB themselves (cameras and phones embed them) need no work.
bool DescribesSrgb(cmsHPROFILE profile) {
  char description[64] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof(description));
  return std::strncmp(description, "sRGB", 4) == 0;
}

}  // namespace

bool IccProfileReadable(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || size > UINT32_MAX) return false;
  const Profile profile(cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size)));
  return profile != nullptr;
}

bool IccProfileDescribesSrgb(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || size > UINT32_MAX) return false;
  const Profile profile(cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size)));
  return profile != nullptr && DescribesSrgb(profile.get());
}

bool ConvertToSrgb(CRasterImage& image, const PhotoMetadata* metadata) {
  if (metadata == nullptr || metadata->icc.empty() || !image.HasDib()) return true;
  Profile source(cmsOpenProfileFromMem(metadata->icc.data(), static_cast<cmsUInt32Number>(metadata->icc.size())));
  if (!source) return false;
  if (DescribesSrgb(source.get())) return true;
  const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
  const int bits = image.GetBitCount();
  const bool indexed = bits <= 8;
  // A grey profile describes the grey levels of an indexed picture; an RGB one its
  // colours or palette. Anything else (a CMYK profile of a file we decoded to RGB) does
  // not describe the pixels we hold.
  if (space != cmsSigRgbData && !(space == cmsSigGrayData && indexed)) return true;
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return false;

  const cmsUInt32Number in_format = space == cmsSigGrayData ? TYPE_GRAY_8 : (indexed ? TYPE_BGRA_8 : TYPE_BGR_8);
  const cmsUInt32Number out_format = indexed ? TYPE_BGRA_8 : TYPE_BGR_8;
  Transform transform(cmsCreateTransform(source.get(), in_format, srgb.get(), out_format, INTENT_PERCEPTUAL, 0));
  if (!transform) return false;

  if (indexed) {
    // Palette entries are blue, green, red, reserved: converted as BGRA, the fourth
    // byte (palette alpha) kept as it was.
    const int32_t entries = static_cast<int32_t>(image.header.biClrUsed);
    uint8_t* palette = image.PaletteData();
    if (palette == nullptr || entries <= 0) return true;
    uint8_t converted[256 * 4];
    if (space == cmsSigGrayData) {
      uint8_t grey[256];
      for (int32_t i = 0; i < entries; ++i) grey[i] = palette[i * 4 + 2];  // the red level
      cmsDoTransform(transform.get(), grey, converted, static_cast<cmsUInt32Number>(entries));
    } else {
      cmsDoTransform(transform.get(), palette, converted, static_cast<cmsUInt32Number>(entries));
    }
    for (int32_t i = 0; i < entries; ++i) std::memcpy(palette + i * 4, converted + i * 4, 3);
    return true;
  }
  const cmsUInt32Number width = static_cast<cmsUInt32Number>(image.GetWidth());
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    uint8_t* row = image.RowPtr(y);
    cmsDoTransform(transform.get(), row, row, width);
  }
  return true;
}
