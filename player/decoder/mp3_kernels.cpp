// Which kernel forms this processor runs, and the one in use, found out
// once at start-up.
#include "player/decoder/mp3_kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

bool detectAvx2() {
#ifdef TARVO_HAVE_AVX2_KERNELS
  // This runs during static initialization, so the processor data is set up explicitly before the
  // query.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// Must stay above `active`: dynamic initializers in one source file run in order, and
// fromEnvironment reads this value.
const bool kAvx2 = detectAvx2();

Mp3Kernel fastest() {
  if (kAvx2) return Mp3Kernel::avx2;
#if defined(TARVO_HAVE_SSE2_KERNELS)
  return Mp3Kernel::sse2;
#elif defined(TARVO_HAVE_NEON_KERNELS)
  return Mp3Kernel::neon;
#else
  return Mp3Kernel::portable;
#endif
}

Mp3Kernel fromEnvironment() {
  Mp3Kernel k;
  const char* name = std::getenv("QMTARVO_SIMD");
  // The order of the tests matters, as `k` is unset until mp3KernelByName succeeds. An unknown
  // name or a form that cannot run here falls through to the fastest.
  if (name != nullptr && mp3KernelByName(name, k) && mp3KernelAvailable(k)) return k;
  return fastest();
}

// Read on every decoder call, written at start-up and by benchmarks and
// tests between decodes.
std::atomic<int> active{static_cast<int>(fromEnvironment())};

}  // namespace

Mp3Kernel mp3BestKernel() { return fastest(); }

// Relaxed order is enough because the value stands alone and publishes no other data.
Mp3Kernel mp3ActiveKernel() { return static_cast<Mp3Kernel>(active.load(std::memory_order_relaxed)); }

bool mp3UseKernel(Mp3Kernel kernel) {
  if (!mp3KernelAvailable(kernel)) return false;
  active.store(static_cast<int>(kernel), std::memory_order_relaxed);
  return true;
}

bool mp3KernelAvailable(Mp3Kernel kernel) {
  switch (kernel) {
    case Mp3Kernel::portable: return true;
#ifdef TARVO_HAVE_SSE2_KERNELS
    case Mp3Kernel::sse2: return true;
#endif
    // Needs no #if, as kAvx2 is false in builds without the AVX2 forms; sse2 and neon reach the
    // default when not compiled in.
    case Mp3Kernel::avx2: return kAvx2;
#ifdef TARVO_HAVE_NEON_KERNELS
    case Mp3Kernel::neon: return true;
#endif
    default: return false;
  }
}

const char* mp3KernelName(Mp3Kernel kernel) {
  switch (kernel) {
    case Mp3Kernel::sse2: return "sse2";
    case Mp3Kernel::avx2: return "avx2";
    case Mp3Kernel::neon: return "neon";
    default: return "portable";
  }
}

bool mp3KernelByName(const char* name, Mp3Kernel& kernel) {
  // "portable" matches through mp3KernelName's default case; `kernel` stays untouched when nothing
  // matches.
  for (Mp3Kernel k : kMp3Kernels)
    if (std::strcmp(name, mp3KernelName(k)) == 0) {
      kernel = k;
      return true;
    }
  return false;
}
