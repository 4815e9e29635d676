// MD5 of many messages at once, each in a lane of the processor's vector registers, where
// it has them: 16 with AVX-512, and with AVX2 16 in two sets of 8 (or one set of 8). Elsewhere
// one message at a time, through the platform's MD5.
#pragma once

#include <cstddef>
#include <span>

#include "engine/lanes/workers.h"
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

}  // namespace morvane
