// Damaged JPEG files: every corrupt-data warning of the library ends the decode as
// failed ("photo is damaged" beside the library's words), for the full and the
// DCT-scaled decode alike; a sequential file that simply ends early keeps the rows that
// came under its truncated mark; warnings about labels alone leave a whole picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg_codec.h"
#include "jpeg_test_support.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Where the first scan's entropy-coded data starts: after the first SOS segment.
size_t ScanDataStart(const Bytes& file) {
  for (size_t i = 2; i + 3 < file.size();) {
    if (file[i] != 0xFF) return 0;
    const size_t length = static_cast<size_t>(file[i + 2]) << 8 | file[i + 3];
    if (file[i + 1] == 0xDA) return i + 2 + length;
    i += 2 + length;
  }
  return 0;
}

// Offset of the first two-byte marker `marker` at or after `from`, or 0.
size_t FindMarker(const Bytes& file, uint8_t marker, size_t from = 2) {
  for (size_t i = from; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == marker) return i;
  }
  return 0;
}

Bytes NoiseFile(bool progressive = false, unsigned restart_interval = 0) {
  jpegtest::PlainEncodeSpec spec;
  spec.width = 120;
  spec.height = 96;
  spec.progressive = progressive;
  spec.restart_interval = restart_interval;
  return jpegtest::PlainEncode(spec, jpegtest::Noise(120, 96, 3, 11));
}

// Cut inside the scan data, with the end-of-image marker put back.
Bytes CutWithEndMarker(Bytes file) {
  file.resize(file.size() * 2 / 3);
  file.push_back(0xFF);
  file.push_back(0xD9);
  return file;
}

Bytes CutWithoutEndMarker(Bytes file) {
  file.resize(file.size() * 2 / 3);
  return file;
}

// A stretch of the scan data cleared to zero bytes, as a failing disk or transfer
// leaves it.
Bytes ZeroedStretch(Bytes file) {
  const size_t start = ScanDataStart(file);
  const size_t middle = start + (file.size() - start) / 2;
  std::memset(file.data() + middle, 0, 300);
  return file;
}

Bytes JunkBefore(Bytes file, uint8_t marker, size_t count) {
  const size_t at = marker == 0xD9 ? file.size() - 2 : FindMarker(file, marker);
  file.insert(file.begin() + static_cast<long>(at), count, 0x12);
  return file;
}

// The second restart marker (RST1) renumbered RST5.
Bytes RestartMarkerOutOfPlace(Bytes file) {
  const size_t at = FindMarker(file, 0xD1, ScanDataStart(file));
  if (at != 0) file[at + 1] = 0xD5;
  return file;
}

// The first scan (DC, first pass with one bit held back) relabelled as a pass without
// it: the later DC refinement scan then refines bits no scan held back.
Bytes ScanOutOfProgressionOrder(Bytes file) {
  const size_t sos = FindMarker(file, 0xDA);
  const size_t length = static_cast<size_t>(file[sos + 2]) << 8 | file[sos + 3];
  uint8_t& successive = file[sos + 2 + length - 1];  // Ah << 4 | Al
  if (successive == 0x01) successive = 0x00;
  return file;
}

// The JFIF segment says revision 2.01, which the library does not know.
Bytes FutureJfifRevision(Bytes file) {
  const size_t app0 = FindMarker(file, 0xE0);
  if (app0 != 0) file[app0 + 11] = 2;
  return file;
}

struct DecodeResult {
  bool ok;
  bool truncated;
  std::string text;
  std::string detail;
};

DecodeResult Full(const Bytes& file) {
  CImageStream stream;
  EXPECT_TRUE(CImageStream::FromBytes(stream, file.data(), file.size()));
  CRasterImage image;
  const bool ok = image.Decode(stream, FORMAT_JPG);
  return {ok, image.props.truncated, image.props.error_text, image.props.error_detail};
}

DecodeResult Scaled(const Bytes& file) {
  CImageStream stream;
  EXPECT_TRUE(CImageStream::FromBytes(stream, file.data(), file.size()));
  CRasterImage image;
  const bool ok = DecodeJpegScaled(stream, image, 30, 24);
  return {ok, image.props.truncated, image.props.error_text, image.props.error_detail};
}

TEST(JpegDamage, CorruptDataFailsTheDecodeWithTheLibrarysWords) {
  const Bytes baseline = NoiseFile();
  const Bytes progressive = NoiseFile(true);
  const Bytes restarts = NoiseFile(false, 15);  // one restart interval per MCU row
  ASSERT_FALSE(baseline.empty() || progressive.empty() || restarts.empty());
  struct Case {
    const char* what;
    Bytes file;
    bool decodes;
    bool truncated;
    const char* text;
    const char* detail;  // found in error_detail
  };
  const Case cases[] = {
      {"whole baseline", baseline, true, false, "", ""},
      {"whole progressive", progressive, true, false, "", ""},
      {"whole with restart markers", restarts, true, false, "", ""},
      {"baseline cut, end marker appended", CutWithEndMarker(baseline), false, false, "photo is damaged",
       "Corrupt JPEG data: premature end of data segment"},
      {"progressive cut, end marker appended", CutWithEndMarker(progressive), false, false, "photo is damaged",
       "Corrupt JPEG data: premature end of data segment"},
      {"zeroed stretch", ZeroedStretch(baseline), false, false, "photo is damaged", "Corrupt JPEG data"},
      {"junk before the end marker", JunkBefore(baseline, 0xD9, 40), false, false, "photo is damaged",
       "extraneous bytes before marker 0xd9"},
      {"junk before the frame header", JunkBefore(baseline, 0xC0, 3), false, false, "photo is damaged",
       "Corrupt JPEG data: 3 extraneous bytes before marker 0xc0"},
      {"restart marker out of place", RestartMarkerOutOfPlace(restarts), false, false, "photo is damaged",
       "Corrupt JPEG data: found marker 0xd5 instead of RST1"},
      {"progressive scan out of order", ScanOutOfProgressionOrder(progressive), false, false, "photo is damaged",
       "Inconsistent progression sequence"},
      // The file's own end: a sequential file keeps the rows that came, marked
      // truncated; a progressive one has none yet.
      {"baseline cut", CutWithoutEndMarker(baseline), true, true, "", "Premature end of JPEG file"},
      {"progressive cut", CutWithoutEndMarker(progressive), false, false, "photo is damaged",
       "Premature end of JPEG file"},
      // A label the library does not know is no damage to the picture.
      {"JFIF revision 2.01", FutureJfifRevision(baseline), true, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [how, result] : {std::pair{"full", Full(c.file)}, std::pair{"scaled", Scaled(c.file)}}) {
      SCOPED_TRACE(how);
      EXPECT_EQ(result.ok, c.decodes) << result.text;
      if (result.ok) {
        EXPECT_EQ(result.truncated, c.truncated);
      } else {
        EXPECT_EQ(result.text, c.text);
      }
      EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
    }
  }
}

// What the batch and convert show: the fixed text and the library's words together.
TEST(JpegDamage, FailureTextJoinsBoth) {
  CImageStream stream;
  const Bytes file = CutWithEndMarker(NoiseFile());
  ASSERT_TRUE(CImageStream::FromBytes(stream, file.data(), file.size()));
  CRasterImage image;
  ASSERT_FALSE(image.Decode(stream, FORMAT_JPG));
  EXPECT_EQ(FailureText(image.props), "photo is damaged: Corrupt JPEG data: premature end of data segment");
}

// Small files claiming a huge progressive frame fail before the frame's coefficients
// are held or passed over: at the first scan that breaks off, at the file's early end,
// or (ten full-size components) at the library's memory budget. Timings are in the
// benchmarks; here the outcome and that no picture was allocated.
TEST(JpegDamage, HostileProgressiveFilesFailBeforeTheirFrameIsHeld) {
  const Bytes fixture = testsupport::ReadFileBytes(
      std::string(VELMARIN_SOURCE_DIR) + "/fuzz/regressions/jpeg/progressive-16384-square-hundred-empty-dc-scans.jpg");
  EXPECT_EQ(fixture, jpegtest::HostileProgressive(16384, 16384, 3, 100, true)) << "the fixture's shape changed";
  struct Case {
    const char* what;
    Bytes file;
    const char* text;
    const char* detail;
  };
  const Case cases[] = {
      {"hundred empty DC scans", fixture, "photo is damaged", "Corrupt JPEG data: premature end of data segment"},
      {"one empty DC scan, no end marker", jpegtest::HostileProgressive(16384, 16384, 3, 1, false), "photo is damaged",
       "Premature end of JPEG file"},
      {"ten full-size components", jpegtest::HostileProgressive(8192, 8192, 10, 1, true),
       "JPEG file asks for more memory than a picture of its size needs", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool scaled : {false, true}) {
      CImageStream stream;
      ASSERT_TRUE(CImageStream::FromBytes(stream, c.file.data(), c.file.size()));
      CJpegCodec codec;
      EXPECT_FALSE(scaled ? codec.DecodeScaled(stream, 100, 100) : codec.Decode(stream));
      EXPECT_STREQ(codec.props.error_text, c.text);
      EXPECT_STREQ(codec.props.error_detail, c.detail);
      EXPECT_FALSE(codec.HasDib());
    }
  }
}

// A stop request set before the decode ends it with "stopped": a sequential file
// between its rows, a progressive one while its scans are read; the scaled decode takes
// the request from the picture it fills. Unset, the same files decode.
TEST(JpegDamage, StopRequestEndsTheDecode) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const Bytes file = NoiseFile(progressive);
    for (bool stop_asked : {false, true}) {
      const std::atomic<bool> stop{stop_asked};
      CImageStream stream;
      ASSERT_TRUE(CImageStream::FromBytes(stream, file.data(), file.size()));
      CRasterImage image;
      image.props.stop = &stop;
      EXPECT_EQ(image.Decode(stream, FORMAT_JPG), !stop_asked);
      EXPECT_STREQ(image.props.error_text, stop_asked ? "stopped" : "");

      CImageStream again;
      ASSERT_TRUE(CImageStream::FromBytes(again, file.data(), file.size()));
      CRasterImage scaled;
      scaled.props.stop = &stop;
      EXPECT_EQ(DecodeJpegScaled(again, scaled, 30, 24), !stop_asked);
      EXPECT_STREQ(scaled.props.error_text, stop_asked ? "stopped" : "");
    }
  }
}

}  // namespace
