// Putting a colour profile back together from the parts a JPEG file carries it in.
//
// A JPEG file holds an ICC profile in APP2 segments of at most 64 KB, each
// "ICC_PROFILE\0", its one-based sequence number, the number of parts, then its share
// of the profile. Writers get this wrong in a few ways: a part written twice, parts out
// of order, a part numbered 0 or above the count, counts that differ between parts.
// AssembleIccProfile keeps what can be put together without guessing and says why when
// the profile must be left out. Plain functions over the caller's bytes: no state, any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One APP2 segment's payload as the file has it (signature included). Borrowed.
struct IccSegment {
  const uint8_t* data;
  size_t size;
};

// The signature, sequence number and count that precede each part's bytes.
constexpr size_t kIccPartHeaderSize = 14;

// True when the payload is a profile part: "ICC_PROFILE\0" and room for the numbers.
bool IsIccPart(const uint8_t* data, size_t size);

struct IccAssembly {
  std::vector<uint8_t> profile;  // empty: no parts, or left out (then `note` says why)
  std::string note;              // "colour profile left out: ..." or empty
};

// Reassembles the profile from the file's APP2 segments in file order (segments that
// are not profile parts are passed over):
//   - a part whose number was seen already is dropped, the first one kept;
//   - the parts go in the order of their numbers, whatever their order in the file;
//   - a profile in one part needs no order: a lone part is the profile whatever its
//     number, when the count says one part (or none);
//   - a part numbered 0 or above the count has no place; with every place 1..count
//     filled by others it is passed over, else the profile is left out;
//   - parts that disagree on the count, or a place no part fills, leave it out.
IccAssembly AssembleIccProfile(const std::vector<IccSegment>& segments);
