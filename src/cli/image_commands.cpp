// `velmarin-cli convert` and `velmarin-cli info`: the image layer for scripts.
#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "codecs/byte_order.h"
#include "codecs/format_table.h"
#include "codecs/metadata_location.h"
#include "codecs/photo_file.h"
#include "image/orientation.h"
#include "image/raster_image.h"
#include "job/batch_report.h"
#include "job/photo_pipeline.h"
#include "job/process_photo.h"
#include "job/replacing_file.h"

namespace {

// The format to read a file as: the named one, else its extension's, else the one its
// first bytes announce. -1 when none is known.
int32_t InputFormat(const std::string& path, const std::string& name) {
  if (!name.empty()) return FormatFromName(name);
  const int32_t by_extension = FormatFromExtension(path);
  return by_extension >= 0 ? by_extension : SniffFormat(path);
}

// Names and reasons as they reach the terminal: control bytes escaped.
std::string Shown(const std::string& text) { return TerminalText(text); }

// Loads a picture to convert or describe; false with the reason when it cannot be read
// or its data broke off before the picture was complete (whatever the codec made of
// the missing part is no picture of the photo).
bool LoadWhole(CRasterImage& image, const std::string& path, int32_t format, std::string& reason) {
  switch (LoadPhoto(image, path, format, &reason)) {
    case PhotoLoad::kLoaded:
      return true;
    case PhotoLoad::kDamaged:
      reason = reason.empty() ? std::string(kMessageDamaged) : std::string(kMessageDamaged) + " (" + reason + ")";
      return false;
    case PhotoLoad::kUnreadable:
      break;
  }
  return false;
}

// ---- What info tells of a HEIF or AVIF file beyond its decoded picture ----
//
// The decoders hand over the picture as viewers show it: 8 bits a sample, the primary
// picture only, the file's crop, rotation and mirror applied. What the file held
// before that is read here from the container itself (libheif's parser for HEIF and
// AVIF alike, and the item properties of the primary picture), after the decoder has
// read the file whole.

// A box of an ISO base media file: its four-letter type and its contents.
struct Box {
  uint32_t type = 0;
  const uint8_t* body = nullptr;
  size_t size = 0;
};

constexpr uint32_t BoxType(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

// The boxes one after the other in `size` bytes, up to the first whose size runs past
// them (a size of 0 runs to their end).
std::vector<Box> Boxes(const uint8_t* data, size_t size) {
  std::vector<Box> boxes;
  while (size >= 8) {
    uint64_t length = byte_order::Be32(data);
    size_t header = 8;
    if (length == 1) {
      if (size < 16) break;
      length = byte_order::Get(data + 8, 8, true);
      header = 16;
    } else if (length == 0) {
      length = size;
    }
    if (length < header || length > size) break;
    boxes.push_back({byte_order::Be32(data + 4), data + header, static_cast<size_t>(length) - header});
    data += length;
    size -= static_cast<size_t>(length);
  }
  return boxes;
}

const Box* FindBox(const std::vector<Box>& boxes, uint32_t type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// Adds to `indices` the property numbers (from 1, in the order they apply) that an
// ipma box gives the item `item`.
void PropertiesOfItem(const Box& ipma, uint32_t item, std::vector<uint32_t>& indices) {
  if (ipma.size < 8) return;
  const uint8_t version = ipma.body[0];
  const bool wide_index = (ipma.body[3] & 1) != 0;
  const size_t id_bytes = version < 1 ? 2 : 4;
  const size_t index_bytes = wide_index ? 2 : 1;
  const uint32_t entries = byte_order::Be32(ipma.body + 4);
  const uint8_t* p = ipma.body + 8;
  const uint8_t* const end = ipma.body + ipma.size;
  for (uint32_t e = 0; e < entries; ++e) {
    if (static_cast<size_t>(end - p) < id_bytes + 1) return;
    const uint32_t id = id_bytes == 2 ? byte_order::Be16(p) : byte_order::Be32(p);
    const uint8_t count = p[id_bytes];
    p += id_bytes + 1;
    if (static_cast<size_t>(end - p) < count * index_bytes) return;
    for (uint8_t a = 0; a < count; ++a, p += index_bytes) {
      const uint32_t index = wide_index ? (byte_order::Be16(p) & 0x7FFFu) : (p[0] & 0x7Fu);
      if (id == item && index != 0) indices.push_back(index);
    }
  }
}

// The crop, rotation and mirror properties of the file's primary picture, each said in
// words, in the order they apply; empty when it has none (or the boxes cannot be read:
// the decoder has already read what it needed of them).
std::vector<std::string> PrimaryTransforms(const std::vector<uint8_t>& file) {
  const std::vector<Box> top = Boxes(file.data(), file.size());
  const Box* meta = FindBox(top, BoxType("meta"));
  if (meta == nullptr || meta->size < 4) return {};
  const std::vector<Box> in_meta = Boxes(meta->body + 4, meta->size - 4);  // after version and flags
  const Box* pitm = FindBox(in_meta, BoxType("pitm"));
  const Box* iprp = FindBox(in_meta, BoxType("iprp"));
  if (pitm == nullptr || iprp == nullptr || pitm->size < 6) return {};
  if (pitm->body[0] != 0 && pitm->size < 8) return {};
  const uint32_t primary = pitm->body[0] == 0 ? byte_order::Be16(pitm->body + 4) : byte_order::Be32(pitm->body + 4);
  const std::vector<Box> in_iprp = Boxes(iprp->body, iprp->size);
  const Box* ipco = FindBox(in_iprp, BoxType("ipco"));
  if (ipco == nullptr) return {};
  const std::vector<Box> properties = Boxes(ipco->body, ipco->size);
  std::vector<uint32_t> indices;
  for (const Box& box : in_iprp) {
    if (box.type == BoxType("ipma")) PropertiesOfItem(box, primary, indices);
  }

  // The property a number names; an empty box for a number past the list.
  const auto property = [&properties](uint32_t index) {
    return index <= properties.size() ? properties[index - 1] : Box{};
  };
  std::string coded;  // the coded size a crop is cut from
  for (uint32_t index : indices) {
    const Box p = property(index);
    if (p.type == BoxType("ispe") && p.size >= 12) {
      coded = std::to_string(byte_order::Be32(p.body + 4)) + " x " + std::to_string(byte_order::Be32(p.body + 8));
    }
  }
  std::vector<std::string> steps;
  for (uint32_t index : indices) {
    const Box p = property(index);
    if (p.type == BoxType("clap") && p.size >= 32) {
      const uint32_t width_n = byte_order::Be32(p.body), width_d = byte_order::Be32(p.body + 4);
      const uint32_t height_n = byte_order::Be32(p.body + 8), height_d = byte_order::Be32(p.body + 12);
      std::string step = "crop";
      if (width_d != 0 && height_d != 0) {
        step += " to " + std::to_string(width_n / width_d) + " x " + std::to_string(height_n / height_d);
        if (!coded.empty()) step += " from " + coded;
      }
      steps.push_back(step);
    } else if (p.type == BoxType("irot") && p.size >= 1) {
      // Quarter turns anticlockwise.
      const char* const turns[] = {"rotation 0", "rotation 90 anticlockwise", "rotation 180", "rotation 90 clockwise"};
      if ((p.body[0] & 3) != 0) steps.push_back(turns[p.body[0] & 3]);
    } else if (p.type == BoxType("imir") && p.size >= 1) {
      steps.push_back((p.body[0] & 1) != 0 ? "mirror left-right" : "mirror top-bottom");
    }
  }
  return steps;
}

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// What a HEIF or AVIF file holds beside its decoded picture.
struct ContainerFacts {
  int sample_bits = 0;  // bits a sample of the primary picture in the file, 0 when unknown
  int pictures = 0;     // pictures side by side in the file (not thumbnails or alpha), 0 when unknown
  std::vector<std::string> transforms;
};

ContainerFacts ReadContainerFacts(const std::string& path) {
  ContainerFacts facts;
  FILE* f = OpenPhotoFile(path.c_str());
  if (f == nullptr) return facts;
  std::vector<uint8_t> file;
  // The decoder has read the file already; a file above its own limit never gets here.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0 && size <= (long{1} << 30) && std::fseek(f, 0, SEEK_SET) == 0) {
      file.resize(static_cast<size_t>(size));
      if (std::fread(file.data(), 1, file.size(), f) != file.size()) file.clear();
    }
  }
  std::fclose(f);
  if (file.empty()) return facts;

  facts.transforms = PrimaryTransforms(file);
  const std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
  if (!context) return facts;
  const heif_error read = heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
  if (read.code != heif_error_Ok) return facts;
  facts.pictures = heif_context_get_number_of_top_level_images(context.get());
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw).code == heif_error_Ok && raw != nullptr) {
    const std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(raw);
    facts.sample_bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  }
  return facts;
}

// The fields info adds after the line's fixed beginning, each only where it applies:
// the file's sample depth where it is deeper than the 8 bits the picture keeps, the
// number of pictures when the file holds more than the one shown, the colour profile
// the picture carries, and the transforms the decoder applied.
std::string FurtherFields(const CRasterImage& image, const std::string& path, int32_t format) {
  std::string fields;
  ContainerFacts facts;
  if (format == FORMAT_HEIF || format == FORMAT_AVIF) facts = ReadContainerFacts(path);
  if (facts.sample_bits > 8) fields += ", sample depth " + std::to_string(facts.sample_bits) + " bits";
  if (facts.pictures > 1) fields += ", images " + std::to_string(facts.pictures) + " (primary shown)";
  if (image.props.metadata && !image.props.metadata->icc.empty()) {
    fields += ", profile " + std::to_string(image.props.metadata->icc.size()) + " bytes";
  }
  if (!facts.transforms.empty()) {
    fields += ", transforms applied: ";
    for (size_t i = 0; i < facts.transforms.size(); ++i) fields += (i > 0 ? " then " : "") + facts.transforms[i];
  }
  return fields;
}

}  // namespace

int RunConvert(const ConvertOptions& options) {
  const int32_t in_format = InputFormat(options.input, options.input_format);
  if (in_format < 0) {
    std::fprintf(stderr, "velmarin-cli: unknown input format for %s (use --input-format)\n",
                 Shown(options.input).c_str());
    return kExitUsage;
  }
  const int32_t out_format =
      options.format.empty() ? FormatFromExtension(options.output) : FormatFromName(options.format);
  if (out_format < 0) {
    std::fprintf(stderr, "velmarin-cli: unknown output format for %s (use --format)\n", Shown(options.output).c_str());
    return kExitUsage;
  }
  if (!FormatWritable(out_format)) {
    std::fprintf(stderr, "velmarin-cli: %s can be read but not written\n", FormatName(out_format));
    return kExitUsage;
  }

  CRasterImage image;
  image.props.frame_index = options.frame;
  image.props.keep_metadata = 1;  // the copy carries what its format holds; --strip keeps the profile only
  std::string reason;
  if (!LoadWhole(image, options.input, in_format, reason)) {
    std::fprintf(stderr, "velmarin-cli: cannot read %s: %s\n", Shown(options.input).c_str(), Shown(reason).c_str());
    return kExitFailures;
  }
  if (!options.keep_metadata && image.props.metadata) image.props.metadata->StripPersonal();
  if (options.keep_metadata && options.strip_location && image.props.metadata) StripLocation(*image.props.metadata);
  if (options.scale) {
    // The batch's percentage (TargetSize): 64-bit products, each side rounded down.
    const int64_t percent = *options.scale;
    const int64_t width = int64_t{image.GetWidth()} * percent / 100;
    const int64_t height = int64_t{image.GetHeight()} * percent / 100;
    std::string error;
    if (!ImageSizeAllowed(width, height)) {
      std::fprintf(stderr, "velmarin-cli: %lld x %lld is no size to scale to; keeping %d x %d\n",
                   static_cast<long long>(width), static_cast<long long>(height), image.GetWidth(), image.GetHeight());
    } else if (!ScalePicture(image, width, height, options.filter, options.fast, options.linear, error)) {
      std::fprintf(stderr, "velmarin-cli: cannot scale %s: %s\n", Shown(options.input).c_str(), Shown(error).c_str());
      return kExitFailures;
    }
  }
  // As the batch does, and after the scaling as there: a camera's portrait is turned
  // to stand upright in the pixels, and the copy's EXIF then says Orientation 1.
  std::string turn_error;
  if (!TurnPicture(image, PictureOrientation(in_format, image), turn_error)) {
    std::fprintf(stderr, "velmarin-cli: cannot turn %s upright\n", Shown(options.input).c_str());
    return kExitFailures;
  }
  // The batch's default quality, so a converted photo and a batch's copy agree.
  image.props.jpeg_quality = static_cast<uint8_t>(std::clamp(options.quality.value_or(BatchSettings{}.quality), 1, 100));
  image.props.lossless = options.lossless ? 1 : 0;

  std::string write_error;
  switch (WritePicture(image, out_format, options.output, kNewFileMode, nullptr, nullptr, write_error)) {
    case PictureWrite::kWritten:
      break;
    case PictureWrite::kFileFailed:
      std::fprintf(stderr, "velmarin-cli: %s\n", Shown(write_error).c_str());
      return kExitFailures;
    case PictureWrite::kEncodeFailed:
      std::fprintf(stderr, "velmarin-cli: cannot write %s: %s\n", Shown(options.output).c_str(),
                   Shown(write_error).c_str());
      return kExitFailures;
  }
  if (image.props.metadata) {
    for (const std::string& note : image.props.metadata->notes) std::fprintf(stderr, "velmarin-cli: note: %s\n", Shown(note).c_str());
  }
  std::printf("%s: %d x %d, %d bits, written as %s\n", Shown(options.output).c_str(), image.GetWidth(), image.GetHeight(),
              image.GetBitCount(), FormatName(out_format));
  return kExitOk;
}

int RunInfo(const std::vector<std::string>& files) {
  int status = kExitOk;
  for (const std::string& path : files) {
    const int32_t format = InputFormat(path, "");
    if (format < 0) {
      std::printf("%s: error: unknown format\n", Shown(path).c_str());
      status = kExitFailures;
      continue;
    }
    CRasterImage image;
    image.props.keep_metadata = 1;  // so the colour profile is known
    std::string reason;
    if (!LoadWhole(image, path, format, reason)) {
      std::printf("%s: error: %s\n", Shown(path).c_str(), Shown(reason).c_str());
      status = kExitFailures;
      continue;
    }
    const bool alpha = image.HasAlpha() || image.props.palette_alpha != 0;
    const int frames = image.props.frame_count > 0 ? image.props.frame_count : 1;
    // The line's beginning is fixed (scripts read it); further fields follow it.
    std::printf("%s: %s, %d x %d, %d bits, palette %u, frames %d, %d x %d dpi, alpha %s%s\n", Shown(path).c_str(),
                FormatName(format), image.GetWidth(), image.GetHeight(), image.GetBitCount(), image.header.biClrUsed,
                frames, image.props.dpi_x, image.props.dpi_y, alpha ? "yes" : "no",
                FurtherFields(image, path, format).c_str());
  }
  return status;
}
