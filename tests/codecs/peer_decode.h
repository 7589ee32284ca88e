// Decoding through independent readers (Pillow, ImageMagick) for the codec tests, and
// the same picture taken out of one of our images, both as top-down RGBA bytes so the
// two can be compared byte for byte. Header-only; used by one test thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/raster_image.h"
#include "test_support.h"

namespace peer_decode {

// A picture as rows from the top, four bytes red, green, blue, alpha per pixel.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::string mode;  // the peer's own name for the picture's kind ("RGBA", "P", "LA", ...)
  std::vector<uint8_t> rgba;

  const uint8_t* At(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A python interpreter that can import PIL, or empty. The system interpreter is tried
// first: a user-installed one on PATH often lacks the distribution's Pillow.
inline const std::string& PythonWithPillow() {
  static const std::string found = [] {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
      if (testsupport::RunCommand(std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1") == 0) {
        return std::string(candidate);
      }
    }
    return std::string();
  }();
  return found;
}

inline bool ReadPeerDump(const std::filesystem::path& dump, RgbaPicture* out) {
  std::ifstream in(dump, std::ios::binary);
  if (!in) return false;
  int w = 0, h = 0;
  std::string mode;
  in >> w >> h >> mode;
  in.get();
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (w <= 0 || h <= 0 || bytes.size() != static_cast<size_t>(w) * h * 4) return false;
  out->width = w;
  out->height = h;
  out->mode = mode;
  out->rgba = std::move(bytes);
  return true;
}

// Decodes a file with Pillow. For icons, `icon_entry` is the entry's position in the
// file's directory (Pillow orders entries by size, so it is found by its offset).
inline bool PillowDecode(const std::filesystem::path& file, RgbaPicture* out, int icon_entry = -1) {
  const std::string& python = PythonWithPillow();
  if (python.empty()) return false;
  testsupport::TempDir dir;
  const std::string script = dir.str("dump.py");
  {
    std::ofstream s(script);
    s << "import sys, struct\n"
         "from PIL import Image\n"
         "path, out, entry = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
         "im = Image.open(path)\n"
         "if entry >= 0:\n"
         "    data = open(path, 'rb').read()\n"
         "    offset = struct.unpack_from('<I', data, 6 + 16 * entry + 12)[0]\n"
         "    idx = [k for k, e in enumerate(im.ico.entry) if e['offset'] == offset][0]\n"
         "    im = im.ico.frame(idx)\n"
         "im.load()\n"
         "mode = im.mode\n"
         "rgba = im.convert('RGBA')\n"
         "with open(out, 'wb') as f:\n"
         "    f.write(('%d %d %s\\n' % (rgba.width, rgba.height, mode)).encode())\n"
         "    f.write(rgba.tobytes())\n";
  }
  const std::string dump = dir.str("dump.raw");
  const std::string cmd = python + " " + ShellQuote(script) + " " + ShellQuote(file.string()) + " " +
                          ShellQuote(dump) + " " + std::to_string(icon_entry) + " >/dev/null 2>&1";
  if (testsupport::RunCommand(cmd) != 0) return false;
  return ReadPeerDump(dump, out);
}

// Decodes a file with ImageMagick (`convert`); `reader` is its format prefix ("tga",
// "ico", "pcx"), `frame` the sub-image. ImageMagick keeps a bottom-up TGA's origin as
// an orientation tag instead of turning its rows; -auto-orient applies it.
inline bool MagickDecode(const std::filesystem::path& file, const std::string& reader, RgbaPicture* out, int frame = 0) {
  if (!testsupport::HaveProgram("convert")) return false;
  testsupport::TempDir dir;
  const std::string raw = dir.str("out.rgba");
  std::string size_text;
  const std::string source = ShellQuote(reader + ":" + file.string() + "[" + std::to_string(frame) + "]");
  if (testsupport::RunCommand("convert " + source + " -auto-orient -depth 8 rgba:" + ShellQuote(raw) + " 2>/dev/null") != 0) {
    return false;
  }
  if (testsupport::RunCommand("identify -format '%w %h' " + source + " 2>/dev/null", &size_text) != 0) return false;
  int w = 0, h = 0;
  if (std::sscanf(size_text.c_str(), "%d %d", &w, &h) != 2) return false;
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(raw);
  if (w <= 0 || h <= 0 || bytes.size() != static_cast<size_t>(w) * h * 4) return false;
  out->width = w;
  out->height = h;
  out->mode = "magick";
  out->rgba = std::move(bytes);
  return true;
}

// Our image as top-down RGBA; pixels without an alpha plane are opaque.
inline RgbaPicture FromImage(const CRasterImage& image) {
  RgbaPicture p;
  p.width = image.GetWidth();
  p.height = image.GetHeight();
  p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y) {
    const int dib_row = p.height - 1 - y;
    for (int x = 0; x < p.width; ++x) {
      const RGBQUAD q = image.PixelColorAt(x, dib_row);
      uint8_t* d = p.rgba.data() + (static_cast<size_t>(y) * p.width + x) * 4;
      d[0] = q.rgbRed;
      d[1] = q.rgbGreen;
      d[2] = q.rgbBlue;
      d[3] = image.HasAlpha() ? image.AlphaAt(x, dib_row) : 255;
    }
  }
  return p;
}

// Describes the first difference between two pictures, or returns empty when they
// match. `colour_mask` is applied to the peer's colour bytes first (0xF8 compares the
// top five bits of 5-5-5 colours, which peers widen differently); alpha is compared
// only when `with_alpha` is set. Pixels the peer sees as fully transparent are
// compared by alpha only, when `ignore_hidden_colour` is set.
inline std::string Difference(const RgbaPicture& ours, const RgbaPicture& peer, bool with_alpha,
                              uint8_t colour_mask = 0xFF, bool ignore_hidden_colour = false) {
  if (ours.width != peer.width || ours.height != peer.height) {
    return "size " + std::to_string(ours.width) + "x" + std::to_string(ours.height) + " vs peer " +
           std::to_string(peer.width) + "x" + std::to_string(peer.height);
  }
  for (int y = 0; y < ours.height; ++y) {
    for (int x = 0; x < ours.width; ++x) {
      const uint8_t* a = ours.At(x, y);
      const uint8_t* b = peer.At(x, y);
      bool same = !with_alpha || a[3] == b[3];
      const bool hidden = ignore_hidden_colour && b[3] == 0;
      for (int c = 0; c < 3 && !hidden; ++c) same = same && a[c] == (b[c] & colour_mask);
      if (!same) {
        char text[160];
        std::snprintf(text, sizeof(text), "pixel (%d, %d) from top: ours %d,%d,%d,%d peer %d,%d,%d,%d", x, y, a[0],
                      a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
        return text;
      }
    }
  }
  return "";
}

// Decodes bytes held in memory with one of our codecs.
inline bool DecodeBytes(const std::vector<uint8_t>& bytes, int32_t format, CRasterImage* image) {
  CImageStream stream(STREAM_MEMORY);
  if (!CImageStream::FromBytes(stream, bytes.data(), bytes.size())) return false;
  return image->Decode(stream, format);
}

// Encodes an image into bytes with one of our codecs.
inline bool EncodeBytes(CRasterImage& image, int32_t format, std::vector<uint8_t>* bytes) {
  CImageStream stream(STREAM_MEMORY);
  if (!image.Encode(stream, format)) return false;
  bytes->assign(stream.data(), stream.data() + stream.end());
  return true;
}

}  // namespace peer_decode
