// GCC and Clang on x86-64: AVX-512 and AVX2 lanes, the processor asked once which it has.
// The answer also covers the operating system saving the wider registers on a task switch.
#include <vector>

#include "engine/lanes/md5_lanes_kernel.h"
#include "engine/lanes/md5_lanes_table.h"

namespace morvane::lanes {
namespace {

constexpr kernel kernels[] = {{16, instructionSet::avx512, compressAvx512},
                              {16, instructionSet::avx2, compressAvx2Pairs},
                              {8, instructionSet::avx2, compressAvx2}};

bool processorHas(instructionSet set) {
  switch (set) {
    case instructionSet::avx512:
      return __builtin_cpu_supports("avx512f") != 0;
    case instructionSet::avx2:
      return __builtin_cpu_supports("avx2") != 0;
  }
  return false;
}

}  // namespace

alignas(64) constinit const spreadTable spreadRoundConstants = [] {
  spreadTable spread{};
  for (std::size_t i = 0; i < 64; ++i) {
    for (std::uint32_t& word : spread.k[i]) word = roundConstants[i];
  }
  return spread;
}();

std::span<const kernel> runnableKernels() {
  static const std::vector<kernel> runnable = [] {
    __builtin_cpu_init();
    std::vector<kernel> found;
    for (const kernel& built : kernels) {
      if (processorHas(built.needs)) found.push_back(built);
    }
    return found;
  }();
  return runnable;
}

}  // namespace morvane::lanes
