/*
 * Decides which vector instruction sets the image passes may use. Detect probes the processor and
 * the environment only once, through the function-local static in Available. An atomic cap that
 * LimitVectorUnits sets can lower that answer. Allowed takes the smaller of the two, because the
 * enumeration ranks wider sets higher.
 */
#include "image/cpu_features.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace cpu_features {
namespace {

VectorUnits Detect() {
#if defined(__x86_64__) && defined(__GNUC__)
  // AVX2 is tested first, so a processor without it, or VELMARIN_NO_AVX2, also rules out AVX-512.
  if (!__builtin_cpu_supports("avx2") || std::getenv("VELMARIN_NO_AVX2") != nullptr) return VectorUnits::kPortable;
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
      !__builtin_cpu_supports("avx512vl") || std::getenv("VELMARIN_NO_AVX512") != nullptr) {
    return VectorUnits::kAvx2;
  }
  return VectorUnits::kAvx512;
#else
  return VectorUnits::kPortable;
#endif
}

// The cap starts at the widest set, so until LimitVectorUnits is called, Allowed() equals
// Available().
std::atomic<VectorUnits> g_cap{VectorUnits::kAvx512};

}  // namespace

VectorUnits Available() {
  // Initialised once, by whichever thread asks first (the environment is read then).
  static const VectorUnits available = Detect();
  return available;
}

VectorUnits Allowed() { return std::min(Available(), g_cap.load(std::memory_order_relaxed)); }

bool Avx2Allowed() { return Allowed() >= VectorUnits::kAvx2; }

bool Avx512Allowed() { return Allowed() >= VectorUnits::kAvx512; }

VectorUnits LimitVectorUnits(VectorUnits widest) { return g_cap.exchange(widest, std::memory_order_relaxed); }

}  // namespace cpu_features
