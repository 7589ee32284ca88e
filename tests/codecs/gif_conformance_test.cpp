// The GIF reader against files we did not write: the GIF decoder suite (each .conf
// names its expected frames as raw RGBA), the animation/disposal set with its expected
// frames as PNG, and Pillow's GIF test images (compared with Pillow's own decode).
//
// For static, non-transparent files the frame we decode must have the expected
// pixels; every other file must decode or fail cleanly, for every frame it has.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gif_test_support.h"
#include "peer_decode.h"
#include "test_support.h"

namespace fs = std::filesystem;
using peer_decode::RgbaPicture;

namespace {

// Sections of a .conf file: section name -> key -> value.
using Conf = std::map<std::string, std::map<std::string, std::string>>;

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

Conf ReadConf(const fs::path& path) {
  Conf conf;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) conf[section][Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return conf;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep)) {
    if (!Trim(item).empty()) out.push_back(Trim(item));
  }
  return out;
}

bool AllOpaque(const RgbaPicture& p) {
  for (size_t i = 3; i < p.rgba.size(); i += 4) {
    if (p.rgba[i] != 255) return false;
  }
  return true;
}

// Files whose minimum code size (11) lies outside the 2..9 the reader accepts: by
// design their frame is left at index 0 rather than decoded, so other readers' pixels
// are not expected.
bool OutsideCodeSizeRange(const std::string& file) {
  return file == "max-codes.gif" || file == "issue_2811.gif";
}

// Checks the documented outcome for those files: a whole picture of index 0.
void ExpectBlankFrame(const CRasterImage& image) {
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) ASSERT_EQ(image.PixelIndexAt(x, y), 0);
}

// Colour channels only: GIF has no alpha and our image carries none.
std::string ColourDifference(const RgbaPicture& ours, const RgbaPicture& expected) {
  return peer_decode::Difference(ours, expected, false);
}

// Decodes one frame of a file; on success the picture must be a whole indexed image.
bool DecodeFrame(const std::vector<uint8_t>& bytes, int frame, CRasterImage* image) {
  if (!giftest::DecodeGif(bytes, image, frame)) return false;
  EXPECT_TRUE(image->HasDib());
  const int bits = image->GetBitCount();
  EXPECT_TRUE(bits == 1 || bits == 4 || bits == 8) << bits;
  return true;
}

// Decodes every frame the reader finds (the first 64 at most); returns the count.
int DecodeEveryFrame(const std::vector<uint8_t>& bytes) {
  CRasterImage first;
  if (!DecodeFrame(bytes, 0, &first)) return 0;
  const int count = std::min(first.props.frame_count, 64);
  for (int f = 1; f < count; ++f) {
    CRasterImage image;
    DecodeFrame(bytes, f, &image);
  }
  return first.props.frame_count;
}

struct Tally {
  int files = 0;
  int compared = 0;
  int matched = 0;
  int decoded = 0;
  int refused = 0;
  std::string refused_names;
  void Refused(const std::string& name) {
    ++refused;
    refused_names += " " + name;
  }
  void Print(const char* set) const {
    std::cout << "[ GIF set ] " << set << ": " << files << " files, " << decoded << " decoded, " << refused
              << " refused cleanly; static non-transparent compared " << compared << ", matching " << matched
              << "\n";
    if (refused) std::cout << "[ GIF set ] " << set << " refused:" << refused_names << "\n";
  }
};

}  // namespace

TEST(GifConformance, DecoderSuiteExpectedFrames) {
  VELMARIN_REQUIRE_TESTDATA(dir, "gif-suite");
  std::ifstream list(dir / "TESTS");
  std::string name;
  Tally tally;
  while (std::getline(list, name)) {
    name = Trim(name);
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    const Conf conf = ReadConf(dir / (name + ".conf"));
    const auto& config = conf.at("config");
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(dir / config.at("input"));
    ++tally.files;
    const int count = DecodeEveryFrame(bytes);
    if (count > 0) {
      ++tally.decoded;
    } else {
      tally.Refused(name);
    }

    const std::vector<std::string> frames = Split(config.count("frames") ? config.at("frames") : "", ',');
    if (frames.size() != 1) continue;
    RgbaPicture expected;
    expected.width = std::stoi(config.at("width"));
    expected.height = std::stoi(config.at("height"));
    expected.rgba = testsupport::ReadFileBytes(dir / conf.at(frames[0]).at("pixels"));
    ASSERT_EQ(expected.rgba.size(), static_cast<size_t>(expected.width) * expected.height * 4);
    if (!AllOpaque(expected)) continue;

    CRasterImage image;
    ASSERT_TRUE(DecodeFrame(bytes, 0, &image));
    // Several images that other readers show together as one frame: ours is the first.
    if (image.props.frame_count != 1) continue;
    if (OutsideCodeSizeRange(config.at("input"))) {
      ExpectBlankFrame(image);
      continue;
    }
    ++tally.compared;
    const std::string diff = ColourDifference(peer_decode::FromImage(image), expected);
    EXPECT_EQ(diff, "");
    if (diff.empty()) ++tally.matched;
  }
  tally.Print("gif-suite");
  EXPECT_GE(tally.compared, 20);
}

TEST(GifConformance, AnimationSetStaticFrameAndEveryFrameDecodes) {
  VELMARIN_REQUIRE_TESTDATA(dir, "gif");
  Tally tally;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".gif") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(entry.path());
    ++tally.files;
    if (DecodeEveryFrame(bytes) > 0) {
      ++tally.decoded;
    } else {
      tally.Refused(entry.path().filename().string());
    }
  }
  // The one static, non-transparent file and its expected frame.
  RgbaPicture expected;
  if (!peer_decode::PillowDecode(dir / "frames" / "static_nontransparent.png", &expected)) {
    GTEST_SKIP() << "no Python with Pillow to read the expected frame";
  }
  CRasterImage image;
  ASSERT_TRUE(DecodeFrame(testsupport::ReadFileBytes(dir / "static_nontransparent.gif"), 0, &image));
  EXPECT_EQ(image.props.frame_count, 1);
  EXPECT_EQ(image.props.transparent_index, -1);
  ++tally.compared;
  const std::string diff = ColourDifference(peer_decode::FromImage(image), expected);
  EXPECT_EQ(diff, "");
  if (diff.empty()) ++tally.matched;
  tally.Print("gif");
}

TEST(GifConformance, PillowImagesMatchPillowWhereStaticAndOpaque) {
  VELMARIN_REQUIRE_TESTDATA(dir, "pillow-gif");
  if (peer_decode::PythonWithPillow().empty()) GTEST_SKIP() << "no Python with Pillow";
  Tally tally;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".gif") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
    ++tally.files;
    const int count = DecodeEveryFrame(bytes);
    if (count == 0) {
      tally.Refused(path.filename().string());
      continue;
    }
    ++tally.decoded;
    CRasterImage image;
    ASSERT_TRUE(DecodeFrame(bytes, 0, &image));
    if (count != 1 || image.props.transparent_index != -1) continue;
    if (OutsideCodeSizeRange(path.filename().string())) {
      ExpectBlankFrame(image);
      continue;
    }
    RgbaPicture peer;
    if (!peer_decode::PillowDecode(path, &peer)) continue;  // Pillow refuses it: nothing to compare
    ++tally.compared;
    const std::string diff = ColourDifference(peer_decode::FromImage(image), peer);
    EXPECT_EQ(diff, "");
    if (diff.empty()) ++tally.matched;
  }
  tally.Print("pillow-gif");
}
