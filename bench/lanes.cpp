// MD5 throughput in memory on one core: every kernel of lanes this processor runs, against one
// message at a time through the platform's MD5. Long messages, so that the padding costs
// nothing; the kernels are run on the messages' blocks alone.
// Prints one line a kernel: lanes, instruction set, GB/s, and the ratio to one at a time.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "engine/lanes/md5_lanes.h"
#include "engine/lanes/md5_lanes_table.h"

namespace {

constexpr std::size_t messageBytes = 4 << 20;
constexpr std::size_t messages = 16;
constexpr std::size_t blockBytes = 64;

template <typename work>
double seconds(const work& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

double oneAtATime(std::span<const std::span<const std::byte>> all) {
  std::vector<morvane::os::Md5::Digest> digests(all.size());
  return seconds([&] { morvane::md5Together(all, digests, 1); });
}

// Every message through `kernel`, `width` of them at a time, 64 blocks a call.
double inLanes(std::span<const std::byte> bytes, const morvane::lanes::kernel& kernel) {
  const std::size_t width = kernel.width;
  std::vector<std::uint32_t> state(4 * width);
  std::vector<const unsigned char*> blocks(width);
  return seconds([&] {
    for (std::size_t first = 0; first < messages; first += width) {
      for (std::size_t lane = 0; lane < width; ++lane) {
        const std::size_t message = (first + lane) % messages;
        blocks[lane] =
            reinterpret_cast<const unsigned char*>(bytes.data()) + message * messageBytes;
      }
      for (std::size_t done = 0; done < messageBytes; done += 64 * blockBytes) {
        kernel.compress(state.data(), blocks.data(), 64);
        for (const unsigned char*& lane : blocks) lane += 64 * blockBytes;
      }
    }
  });
}

const char* nameOf(morvane::lanes::instructionSet set) {
  return set == morvane::lanes::instructionSet::avx512 ? "avx512" : "avx2";
}

}  // namespace

int main() {
  std::vector<std::byte> bytes(messages * messageBytes);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    bytes[at] = static_cast<std::byte>((at * 2654435761U) >> 13);
  }
  std::vector<std::span<const std::byte>> all;
  for (std::size_t k = 0; k < messages; ++k) {
    all.emplace_back(bytes.data() + k * messageBytes, messageBytes);
  }
  const std::span<const morvane::lanes::kernel> kernels = morvane::lanes::runnableKernels();
  // The kernels take turns, round by round, so that a busy spell falls on all of them alike.
  std::vector<double> best(kernels.size(), 1e9);
  double single = 1e9;
  for (int round = 0; round < 7; ++round) {
    for (std::size_t at = 0; at < kernels.size(); ++at) {
      best[at] = std::min(best[at], inLanes(bytes, kernels[at]));
    }
    single = std::min(single, oneAtATime(all));
  }
  const double total = static_cast<double>(bytes.size());
  for (std::size_t at = 0; at < kernels.size(); ++at) {
    std::printf("%zu %s %.2f %.2f\n", kernels[at].width, nameOf(kernels[at].needs),
                total / best[at] / 1e9, single / best[at]);
  }
  std::printf("1 one-by-one %.2f 1.00\n", total / single / 1e9);
  return 0;
}
