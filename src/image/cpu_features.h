// The one answer to "may this pass use AVX2 / AVX-512?" for the image layer: what the
// processor has, less what the environment forbids (VELMARIN_NO_AVX2 forbids both sets,
// VELMARIN_NO_AVX512 the wider one; read once, on first use), less what a test or
// benchmark forbids through LimitVectorUnits. Every form of a pass gives the same
// bytes, so these choose speed only. Any thread.
#pragma once

namespace cpu_features {

// The vector instruction sets a pass may take, each including the ones before it.
enum class VectorUnits : int {
  kPortable = 0,  // baseline x86-64 (SSE2) or plain C++
  kAvx2 = 1,
  kAvx512 = 2,  // AVX-512 F, BW and VL: byte forms and 128/256-bit forms too
};

// The widest set the processor and the environment allow.
VectorUnits Available();

// The widest set a pass may take now: Available(), capped by LimitVectorUnits.
VectorUnits Allowed();

bool Avx2Allowed();
bool Avx512Allowed();

// For tests and benchmarks: caps the sets passes may take in this process at `widest`
// (kAvx512 lifts the cap), so that each form of a pass can be compared with the others
// in one run. A pass decides once per call, so a scaling already running keeps its
// choice. Never allows what Available() does not. Returns the cap before.
VectorUnits LimitVectorUnits(VectorUnits widest);

}  // namespace cpu_features
