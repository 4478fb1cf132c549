// Which kernel forms this processor runs, and the one in use, found out
// once at start-up.
#include "player/decoder/mp3_kernels.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Settles on one decoder kernel while static objects are initialized, then lets callers read or
// replace it. The CPU test feeds kAvx2, fromEnvironment combines that with QMTARVO_SIMD, and the
// result lands in `active`, which mp3ActiveKernel reads and mp3UseKernel overwrites. The setting
// check later reads the variable again just to word a message; it does not touch `active`.
bool detectAvx2() {
#ifdef TARVO_HAVE_AVX2_KERNELS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// Must stay above `active`: initialization here runs in order of definition, and fromEnvironment
// would otherwise read a zeroed false.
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
  // `k` is set only once the name matches, so the order of these tests matters. A rejected name
  // falls back silently; mp3CheckKernelSetting words the complaint.
  if (name != nullptr && mp3KernelByName(name, k) && mp3KernelAvailable(k)) return k;
  return fastest();
}

// Read on every decoder call, written at start-up and by benchmarks and
// tests between decodes.
std::atomic<int> active{static_cast<int>(fromEnvironment())};

}  // namespace

Mp3Kernel mp3BestKernel() { return fastest(); }

Mp3Kernel mp3ActiveKernel() { return static_cast<Mp3Kernel>(active.load(std::memory_order_relaxed)); }

bool mp3UseKernel(Mp3Kernel kernel) {
  if (!mp3KernelAvailable(kernel)) return false;
  // Relaxed order is enough because no other data is published through this value.
  active.store(static_cast<int>(kernel), std::memory_order_relaxed);
  return true;
}

bool mp3KernelAvailable(Mp3Kernel kernel) {
  switch (kernel) {
    case Mp3Kernel::portable: return true;
#ifdef TARVO_HAVE_SSE2_KERNELS
    case Mp3Kernel::sse2: return true;
#endif
    // Needs no #ifdef, since kAvx2 is false in builds without the AVX2 forms.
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
  for (Mp3Kernel k : kMp3Kernels)
    if (std::strcmp(name, mp3KernelName(k)) == 0) {
      kernel = k;
      return true;
    }
  return false;
}

Mp3KernelSetting mp3CheckKernelSetting(std::string& message) {
  message.clear();
  const char* name = std::getenv("QMTARVO_SIMD");
  if (name == nullptr || *name == '\0') return Mp3KernelSetting::fine;
  Mp3Kernel k;
  if (!mp3KernelByName(name, k)) {
    message = std::string("unknown QMTARVO_SIMD value '") + name + "' (";
    const size_t count = std::size(kMp3Kernels);
    for (size_t i = 0; i < count; ++i) {
      // With four names, i = 3 gives 4 == 4 and so " or ": "portable, sse2, avx2 or neon".
      if (i > 0) message += i + 1 == count ? " or " : ", ";
      message += mp3KernelName(kMp3Kernels[i]);
    }
    message += ")";
    return Mp3KernelSetting::unknown;
  }
  if (mp3KernelAvailable(k)) return Mp3KernelSetting::fine;
  // Names fastest(), the same fallback fromEnvironment took, not whatever `active` holds now.
  message = std::string("this processor cannot run the ") + name + " decoder form of QMTARVO_SIMD; using " +
            mp3KernelName(fastest());
  return Mp3KernelSetting::substituted;
}

bool mp3KernelSettingAccepted(const char* program) {
  std::string message;
  const Mp3KernelSetting s = mp3CheckKernelSetting(message);
  if (s != Mp3KernelSetting::fine) std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  // A substituted form is reported yet still accepted.
  return s != Mp3KernelSetting::unknown;
}
