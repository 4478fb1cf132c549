// Which kernel forms this processor runs, found out once at start-up.
#include "player/decoder/mp3_kernels.h"

namespace {

bool detectAvx2() {
#ifdef TARVO_HAVE_AVX2_KERNELS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

const bool kAvx2 = detectAvx2();

}  // namespace

Mp3Kernel mp3BestKernel() { return kAvx2 ? Mp3Kernel::avx2 : Mp3Kernel::portable; }

bool mp3KernelAvailable(Mp3Kernel kernel) { return kernel == Mp3Kernel::portable || kAvx2; }
