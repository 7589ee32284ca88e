// PhotoMetadata: what a photo says about itself, carried from the file a picture was
// read from into the files written from it. Plain data; the codecs fill and write it
// (the image layer only holds it), so it knows no file format's library.
//
// A decoder fills it only when the image's props.keep_metadata is set; an encoder
// writes what its format can hold. Blocks are kept as the file held them, without the
// format's own wrapping (no "Exif\0\0", no APP marker, no chunk header). An image and
// its copies made by scaling, turning or a view share one record; like the image it is
// used on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What each block of PhotoMetadata::photoshop starts with, its zero included (JPEG's
// APP13 signature; TIFF's Photoshop tag holds the resources without it).
inline constexpr char kPhotoshopSignature[] = "Photoshop 3.0";
inline constexpr size_t kPhotoshopSignatureSize = sizeof(kPhotoshopSignature);

struct PhotoTextChunk {
  std::string keyword;
  std::string text;             // UTF-8 for iTXt, Latin-1 for tEXt and zTXt
  bool compressed = false;      // zTXt, or a compressed iTXt
  bool international = false;   // iTXt
  std::string language;         // iTXt only
  std::string translated_keyword;
};

struct PhotoMetadata {
  // EXIF: a TIFF header and its directories (JPEG APP1 after "Exif\0\0", PNG eXIf).
  std::vector<uint8_t> exif;
  // The XMP packet (JPEG APP1 after the XMP namespace, PNG iTXt XML:com.adobe.xmp,
  // TIFF XMLPacket).
  std::vector<uint8_t> xmp;
  // Extended XMP: each APP1 payload after its namespace as read (GUID, full length,
  // offset, part), kept whole so the parts still match the packet's GUID.
  std::vector<std::vector<uint8_t>> extended_xmp;
  // IPTC / Photoshop image resources: each APP13 payload (from "Photoshop 3.0\0").
  std::vector<std::vector<uint8_t>> photoshop;
  // ICC colour profile, reassembled (JPEG APP2 parts, PNG iCCP, TIFF ICCProfile).
  std::vector<uint8_t> icc;
  std::string icc_name = "ICC profile";  // PNG iCCP profile name
  // JPEG COM segments.
  std::vector<std::string> comments;
  // PNG text chunks other than XMP.
  std::vector<PhotoTextChunk> texts;

  // PNG colour and density chunks.
  bool has_srgb = false;
  uint8_t srgb_intent = 0;
  bool has_gamma = false;
  uint32_t gamma = 0;           // gAMA, times 100000
  bool has_chrm = false;
  uint32_t chrm[8] = {};        // cHRM: white x, y, red x, y, green x, y, blue x, y
  bool has_phys = false;
  uint32_t phys_x = 0, phys_y = 0;
  uint8_t phys_unit = 0;

  // The EXIF Orientation (1..8) that describes the pixels this record travels with.
  // A decoder sets it from the EXIF block; whoever turns the pixels upright sets 1.
  // Encoders write it into the EXIF block they store.
  uint16_t orientation = 1;

  // What went wrong while reading or writing the record (for example a malformed EXIF
  // block that was left out). The photo itself is not failed for it.
  std::vector<std::string> notes;

  // Leaves out what tells about the person and the place: EXIF, XMP, IPTC, comments
  // and text. The colour profile and colour chunks stay, so the colours stay right.
  void StripPersonal() {
    exif.clear();
    xmp.clear();
    extended_xmp.clear();
    photoshop.clear();
    comments.clear();
    texts.clear();
  }

  bool Empty() const {
    return exif.empty() && xmp.empty() && extended_xmp.empty() && photoshop.empty() && icc.empty() &&
           comments.empty() && texts.empty() && !has_srgb && !has_gamma && !has_chrm && !has_phys;
  }
};
