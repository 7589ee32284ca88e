// A JPEG file's colour profile in irregular APP2 parts: what can be put together
// without guessing comes out whole (a repeated part dropped, parts put in the order of
// their numbers, a lone part whatever its number), and what cannot is left out with a
// note on the photo's record, while the picture itself decodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/icc_parts.h"
#include "codecs/jpeg_codec.h"
#include "jpeg_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PartSpec {
  int number;
  int count;
  char fill;  // the part's bytes: 40 of this letter
};

Bytes Part(const PartSpec& spec) {
  Bytes payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  payload.push_back(static_cast<uint8_t>(spec.number));
  payload.push_back(static_cast<uint8_t>(spec.count));
  payload.insert(payload.end(), 40, static_cast<uint8_t>(spec.fill));
  return payload;
}

// A small file with the parts as APP2 segments right after its start marker.
Bytes FileWithParts(const std::vector<PartSpec>& parts) {
  const Bytes plain = jpegtest::PatternFile(16, 16, 3);
  Bytes file(plain.begin(), plain.begin() + 2);
  for (const PartSpec& spec : parts) {
    const Bytes payload = Part(spec);
    file.insert(file.end(), {0xFF, 0xE2, static_cast<uint8_t>((payload.size() + 2) >> 8),
                             static_cast<uint8_t>((payload.size() + 2) & 0xFF)});
    file.insert(file.end(), payload.begin(), payload.end());
  }
  file.insert(file.end(), plain.begin() + 2, plain.end());
  return file;
}

std::string Letters(const std::string& fills) {
  std::string out;
  for (char c : fills) out += std::string(40, c);
  return out;
}

TEST(JpegIccParts, IrregularPartsAreReassembledOrLeftOutWithANote) {
  struct Case {
    const char* what;
    std::vector<PartSpec> parts;
    const char* profile;  // the parts' letters in the order they come out
    const char* note;
  };
  const Case cases[] = {
      {"no parts", {}, "", ""},
      {"three in order", {{1, 3, 'A'}, {2, 3, 'B'}, {3, 3, 'C'}}, "ABC", ""},
      {"a part repeated", {{1, 2, 'A'}, {1, 2, 'X'}, {2, 2, 'B'}}, "AB", ""},
      {"out of order", {{3, 3, 'C'}, {1, 3, 'A'}, {2, 3, 'B'}}, "ABC", ""},
      {"lone part numbered 0", {{0, 1, 'A'}}, "A", ""},
      {"lone part numbered above its count", {{2, 1, 'A'}}, "A", ""},
      {"a part numbered 0 beside a whole set", {{1, 2, 'A'}, {0, 2, 'X'}, {2, 2, 'B'}}, "AB", ""},
      {"a part numbered 0 in place of one", {{0, 2, 'A'}, {2, 2, 'B'}}, "",
       "colour profile left out: its parts cannot be put in order (a part is numbered 0 of 2)"},
      {"a part numbered above the count", {{1, 2, 'A'}, {3, 2, 'B'}}, "",
       "colour profile left out: its parts cannot be put in order (a part is numbered 3 of 2)"},
      {"counts disagree", {{1, 2, 'A'}, {2, 3, 'B'}}, "",
       "colour profile left out: its parts disagree on how many there are (2 and 3)"},
      {"a part missing", {{1, 3, 'A'}, {3, 3, 'C'}}, "", "colour profile left out: part 2 of 3 is missing"},
      {"counting none", {{1, 0, 'A'}, {2, 0, 'B'}}, "",
       "colour profile left out: its parts cannot be put in order (a part is numbered 1 of 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = FileWithParts(c.parts);
    CImageStream stream;
    ASSERT_TRUE(CImageStream::FromBytes(stream, file.data(), file.size()));
    CRasterImage image;
    image.props.keep_metadata = 1;
    ASSERT_TRUE(image.Decode(stream, FORMAT_JPG)) << FailureText(image.props);
    EXPECT_EQ(image.GetWidth(), 16);
    ASSERT_NE(image.props.metadata, nullptr);
    const PhotoMetadata& metadata = *image.props.metadata;
    EXPECT_EQ(std::string(metadata.icc.begin(), metadata.icc.end()), Letters(c.profile));
    if (c.note[0] == '\0') {
      EXPECT_TRUE(metadata.notes.empty()) << metadata.notes.front();
    } else {
      ASSERT_EQ(metadata.notes.size(), 1u);
      EXPECT_EQ(metadata.notes[0], c.note);
    }
  }
}

// Segments that are not parts (another APP2 user, a signature without its numbers)
// are passed over.
TEST(JpegIccParts, OtherSegmentsArePassedOver) {
  const Bytes part = Part({1, 1, 'A'});
  const Bytes other = {'M', 'P', 'F', 0, 1, 2, 3};
  const Bytes short_part(part.begin(), part.begin() + 13);
  const IccAssembly assembly = AssembleIccProfile(
      {{other.data(), other.size()}, {short_part.data(), short_part.size()}, {part.data(), part.size()}});
  EXPECT_EQ(std::string(assembly.profile.begin(), assembly.profile.end()), Letters("A"));
  EXPECT_TRUE(assembly.note.empty());
}

}  // namespace
