// MD5 throughput in memory on one core: 16 and 8 lanes at once, against one message at a
// time through the platform's MD5. Long messages, so that the padding costs nothing.
// Prints one line a width: lanes, GB/s, and the ratio to one at a time.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <span>
#include <vector>

#include "engine/md5_lanes.h"

namespace {

constexpr std::size_t messageBytes = 4 << 20;
constexpr std::size_t messages = 16;

// Seconds for all messages at one width, or 0 where it cannot run.
double secondsAt(std::span<const std::span<const std::byte>> all, std::size_t width) {
  std::vector<morvane::os::Md5::Digest> digests(all.size());
  const auto start = std::chrono::steady_clock::now();
  if (!morvane::md5Together(all, digests, width)) return 0;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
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
  // The widths take turns, round by round, so that a busy spell falls on all of them alike.
  std::vector<std::size_t> widths;
  for (const std::size_t width : {std::size_t{16}, std::size_t{8}, std::size_t{1}}) {
    if (width <= morvane::md5LaneWidth()) widths.push_back(width);
  }
  std::vector<double> best(widths.size(), 1e9);
  for (int round = 0; round < 7; ++round) {
    for (std::size_t at = 0; at < widths.size(); ++at) {
      best[at] = std::min(best[at], secondsAt(all, widths[at]));
    }
  }
  const double total = static_cast<double>(bytes.size());
  for (std::size_t at = 0; at < widths.size(); ++at) {
    std::printf("%zu %.2f %.2f\n", widths[at], total / best[at] / 1e9, best.back() / best[at]);
  }
  return 0;
}
