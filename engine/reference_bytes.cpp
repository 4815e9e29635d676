#include "engine/reference_bytes.h"

#include <algorithm>
#include <cstring>

namespace morvane {

void rememberedBytes::startFor(const dirEntry& record, bool needed) {
  owner_ = &record;
  length_ = 0;
  tailLength_ = 0;
  overflowed_ = !needed;
  whole_ = false;
  if (needed && record.size > 0) bytes_.backUpTo(static_cast<std::size_t>(record.size));
}

void rememberedBytes::keep(std::span<const std::byte> block, std::uint64_t offset) {
  if (overflowed_ || block.empty() || offset != length_) return;
  if (offset + block.size() > capacity) {
    overflowed_ = true;
    return;
  }
  std::memcpy(bytes_.span().data() + offset, block.data(), block.size());
  length_ = std::max(length_, static_cast<std::size_t>(offset + block.size()));
}

void rememberedBytes::keepTail(std::span<const std::byte> tail) {
  tailLength_ = std::min(tail.size(), tailSize);
  std::memcpy(tail_.span().data(), tail.data(), tailLength_);
}

bool tailApart(std::int64_t size, std::uint64_t headRead) {
  return size > 0 && headRead + rememberedBytes::tailSize < static_cast<std::uint64_t>(size);
}

// Whether a block at `offset` agrees with the kept bytes so far, or cannot tell because it
// reaches past them while they are not the whole file.
agreement blockAgreement(std::span<const std::byte> block, std::uint64_t offset,
                         std::span<const std::byte> kept, bool whole) {
  const auto at = static_cast<std::size_t>(offset);
  if (at + block.size() <= kept.size()) {
    return sameBytes(block, kept.subspan(at, block.size())) ? agreement::alike
                                                            : agreement::different;
  }
  // Longer than the reference, or past what fits of it.
  if (whole || at > kept.size()) return agreement::different;
  return sameBytes(block.first(kept.size() - at), kept.subspan(at)) ? agreement::unsure
                                                                    : agreement::different;
}

}  // namespace morvane
