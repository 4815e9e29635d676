// The lanes' kernels that this build holds, for md5_lanes.cpp: one table from width to
// kernel, made by the unit that CMake picks for the compiler and processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::lanes {

// Runs `count` blocks of 64 bytes through each lane: lane k reads blocks[k], and the state
// holds each of the four words for every lane in turn.
using compressFunction = void (*)(std::uint32_t* state, const unsigned char* const* blocks,
                                  std::size_t count);

struct kernel {
  std::size_t width;
  compressFunction compress;
};

// The kernels built, widest first; none where no lanes are built for this compiler or
// processor.
std::span<const kernel> builtKernels();
// The widest of them that this processor runs, or 1.
std::size_t processorWidth();

// Each built for its instruction set alone; see md5_lanes_kernel.h.
void compressAvx2(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count);
void compressAvx512(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count);

}  // namespace morvane::lanes
