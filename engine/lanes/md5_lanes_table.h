// The lanes' kernels that this build holds, for md5_lanes.cpp: one table of kernels by width,
// made by the unit that CMake picks for the compiler and processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::lanes {

// Runs `count` blocks of 64 bytes through each lane: lane k reads blocks[k], and the state
// holds each of the four words for every lane in turn.
using compressFunction = void (*)(std::uint32_t* state, const unsigned char* const* blocks,
                                  std::size_t count);

enum class instructionSet { avx2, avx512 };

struct kernel {
  std::size_t width;
  instructionSet needs;
  compressFunction compress;
};

// The kernels built that this processor runs, widest first, and the fastest of a width
// before the others; none where no lanes are built for this compiler or processor.
std::span<const kernel> runnableKernels();

// Each built for its instruction set alone; see md5_lanes_kernel.h.
void compressAvx2(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count);
void compressAvx2Pairs(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count);
void compressAvx512(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count);

}  // namespace morvane::lanes
