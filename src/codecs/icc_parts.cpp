/*
 * Rebuilds an ICC profile from JPEG APP2 payloads by keeping profile parts, dropping repeated
 * numbers, checking that all counts agree and placing each part by its number. It returns either
 * the joined bytes or an empty profile with a note saying why it was left out.
 */
#include "codecs/icc_parts.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// sizeof counts the terminating zero, so the memcmp checks it too; the sequence number then sits
// at byte 12 and the count at byte 13.
constexpr char kSignature[] = "ICC_PROFILE";  // with its zero: 12 bytes
constexpr size_t kSignatureSize = sizeof(kSignature);

struct Part {
  int number;
  int count;
  const uint8_t* data;
  size_t size;
};

std::string LeftOut(const std::string& why) { return "colour profile left out: " + why; }

// Copies the parts' bytes in the given order into one buffer sized by their summed length; the
// note stays empty.
IccAssembly Joined(const std::vector<const Part*>& in_order) {
  IccAssembly assembly;
  size_t total = 0;
  for (const Part* part : in_order) total += part->size;
  assembly.profile.reserve(total);
  for (const Part* part : in_order) assembly.profile.insert(assembly.profile.end(), part->data, part->data + part->size);
  return assembly;
}

}  // namespace

bool IsIccPart(const uint8_t* data, size_t size) {
  return size >= kIccPartHeaderSize && std::memcmp(data, kSignature, kSignatureSize) == 0;
}

IccAssembly AssembleIccProfile(const std::vector<IccSegment>& segments) {
  std::vector<Part> parts;
  std::set<int> counts;
  for (const IccSegment& segment : segments) {
    if (!IsIccPart(segment.data, segment.size)) continue;
    const int number = segment.data[kSignatureSize];
    const int count = segment.data[kSignatureSize + 1];
    // A number seen already: the first part under it stays.
    if (std::any_of(parts.begin(), parts.end(), [&](const Part& p) { return p.number == number; })) continue;
    // The data points past the 14-byte header into the caller's segment, and nothing is copied
    // until Joined.
    parts.push_back({number, count, segment.data + kIccPartHeaderSize, segment.size - kIccPartHeaderSize});
    counts.insert(count);
  }
  if (parts.empty()) return {};
  // The set holds each distinct count once, so two entries mean disagreement, listed ascending,
  // e.g. "2 and 3".
  if (counts.size() > 1) {
    std::string listed;
    for (int count : counts) listed += (listed.empty() ? "" : " and ") + std::to_string(count);
    return {{}, LeftOut("its parts disagree on how many there are (" + listed + ")")};
  }
  const int count = *counts.begin();
  if (parts.size() == 1 && count <= 1) return Joined({&parts[0]});

  // Slot n-1 takes part n: parts numbered 2 then 1 with count 2 land as [1, 2].
  std::vector<const Part*> in_order(static_cast<size_t>(count), nullptr);
  const Part* unplaced = nullptr;
  for (const Part& part : parts) {
    if (part.number >= 1 && part.number <= count) {
      in_order[static_cast<size_t>(part.number - 1)] = &part;
    } else if (unplaced == nullptr) {
      unplaced = &part;
    }
  }
  const auto gap = std::find(in_order.begin(), in_order.end(), nullptr);
  // With every slot filled, a surplus unplaced part is ignored; with count 0 and several parts,
  // all are unplaced and the note below results.
  if (count >= 1 && gap == in_order.end()) return Joined(in_order);
  if (unplaced != nullptr) {
    return {{}, LeftOut("its parts cannot be put in order (a part is numbered " + std::to_string(unplaced->number) +
                        " of " + std::to_string(count) + ")")};
  }
  // Parts {1} with count 2 leave slot index 1 empty, reported as "part 2 of 2 is missing".
  return {{}, LeftOut("part " + std::to_string(gap - in_order.begin() + 1) + " of " + std::to_string(count) +
                      " is missing")};
}
