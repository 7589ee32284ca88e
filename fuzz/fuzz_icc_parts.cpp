// libFuzzer target for putting a JPEG file's colour profile back together from its
// APP2 parts (AssembleIccProfile).
//
// The input is a run of segments, each a two-byte big-endian length and that many
// bytes (the last one cut short by the input's end keeps what there is), handed over
// in that order as the APP2 payloads of one file. The profile may hold no more bytes
// than the parts carry, and a profile left out comes with its note and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/icc_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<IccSegment> segments;
  size_t carried = 0;
  for (size_t at = 0; at + 2 <= size;) {
    size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    segments.push_back({data + at, length});
    if (IsIccPart(data + at, length)) carried += length - kIccPartHeaderSize;
    at += length;
  }
  const IccAssembly assembly = AssembleIccProfile(segments);
  if (assembly.profile.size() > carried) std::abort();
  if (!assembly.note.empty() && !assembly.profile.empty()) std::abort();
  return 0;
}
