// GCC and Clang on x86-64: AVX-512 and AVX2 lanes, the processor asked once which it has.
// The answer also covers the operating system saving the wider registers on a task switch.
#include "engine/md5_lanes_kernel.h"
#include "engine/md5_lanes_table.h"

namespace morvane::lanes {
namespace {

constexpr kernel kernels[] = {{16, compressAvx512}, {8, compressAvx2}};

}  // namespace

alignas(64) constinit const spreadTable spreadRoundConstants = [] {
  spreadTable spread{};
  for (std::size_t i = 0; i < 64; ++i) {
    for (std::uint32_t& word : spread.k[i]) word = roundConstants[i];
  }
  return spread;
}();

std::span<const kernel> builtKernels() {
  return kernels;
}

std::size_t processorWidth() {
  static const std::size_t width = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return std::size_t{16};
    if (__builtin_cpu_supports("avx2")) return std::size_t{8};
    return std::size_t{1};
  }();
  return width;
}

}  // namespace morvane::lanes
