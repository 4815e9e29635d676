// MD5 of many messages at once, each in a lane of the processor's vector registers, where
// it has them: 16 with AVX-512, and with AVX2 16 in two sets of 8 (or one set of 8). Elsewhere
// one message at a time, through the platform's MD5.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/workers.h"
#include "platform/platform.h"

namespace morvane {

// The most messages this processor hashes at once: 16, 8, or 1.
std::size_t md5LaneWidth();

// The MD5 of every message into the digest at its index, `width` messages at a time: 16 or 8
// where the processor has them, or 1, one at a time through os::Md5. Where there are more
// messages than lanes, the lanes of every thread of `workers` share them. False when a
// width is asked that the processor lacks, or when os::Md5 fails.
bool md5Together(std::span<const std::span<const std::byte>> messages,
                 std::span<os::Md5::Digest> digests, std::size_t width = md5LaneWidth(),
                 workerPool* workers = nullptr);

// Several messages hashed side by side as their bytes arrive, one message to a lane: for
// files of one size read block by block together.
class md5LaneSet {
 public:
  // `width` is a width of lanes that this processor runs: 8 or 16, never 1.
  explicit md5LaneSet(std::size_t width);

  // A new message in `lane`.
  void start(std::size_t lane);
  // The next bytes of each lane's message, a piece to a lane; an empty piece adds nothing.
  void update(std::span<const std::span<const std::byte>> pieces);
  // The digest of the lane's message.
  os::Md5::Digest finish(std::size_t lane);

 private:
  std::span<const std::byte> fillCarry(std::size_t lane, std::span<const std::byte> piece);
  void runCarries(const std::vector<bool>& full);
  void runBlocks(std::span<const unsigned char*> from, std::span<std::size_t> left);
  std::size_t pointLanes(std::span<const unsigned char* const> from,
                         std::span<const std::size_t> left, std::vector<bool>& busy);
  void runOnly(const std::vector<bool>& busy, std::size_t count);

  std::size_t width_;
  void (*compress_)(std::uint32_t*, const unsigned char* const*, std::size_t);
  std::vector<std::uint32_t> state_;  // word by word, as the kernels keep it
  std::vector<std::uint64_t> length_;
  std::vector<std::array<unsigned char, 64>> carry_;  // the bytes of a block begun
  std::vector<std::size_t> carried_;
  std::vector<const unsigned char*> blocks_;
};

}  // namespace morvane
