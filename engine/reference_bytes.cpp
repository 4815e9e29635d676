#include "engine/reference_bytes.h"

#include <algorithm>
#include <cstring>

namespace morvane {

void rememberedBytes::startFor(const dirEntry& record, bool needed) {
  owner_ = &record;
  size_ = static_cast<std::uint64_t>(std::max<std::int64_t>(record.size, 0));
  next_ = 0;
  length_ = 0;
  tailLength_ = 0;
  overflowed_ = !needed;
  limit_ = capacity_;
  whole_ = false;
  digest_.reset();
  hashing_ = needed && size_ > capacity_ && md5_.begin();
}

void rememberedBytes::keep(std::span<const std::byte> block, std::uint64_t offset) {
  if (block.empty() || offset != next_) return;
  next_ += block.size();
  if (hashing_ && !md5_.update(block)) hashing_ = false;
  keepTailFrom(block, offset);
  if (overflowed_) return;
  if (offset + block.size() > limit_) {
    overflowed_ = true;
    return;
  }
  bytes_.backUpTo(static_cast<std::size_t>(offset + block.size()));
  std::memcpy(bytes_.span().data() + offset, block.data(), block.size());
  length_ = std::max(length_, static_cast<std::size_t>(offset + block.size()));
}

std::optional<std::string> rememberedBytes::digest() {
  if (!digest_ && hashing_ && next_ == size_) {
    hashing_ = false;  // finished: no more block belongs to it
    os::Md5::Digest digest;
    if (md5_.finish(digest)) digest_ = toHex(digest);
  }
  return digest_;
}

void rememberedBytes::keepTail(std::span<const std::byte> tail) {
  tailLength_ = std::min(tail.size(), tailSize);
  std::memcpy(tail_.span().data(), tail.data(), tailLength_);
}

// The part of a block read in order that lies in the last tailSize bytes of the listed size;
// the tail is known once the reads got past them.
void rememberedBytes::keepTailFrom(std::span<const std::byte> block, std::uint64_t offset) {
  const std::uint64_t tailStart = size_ - std::min<std::uint64_t>(size_, tailSize);
  const std::uint64_t from = std::max(offset, tailStart);
  const std::uint64_t to = std::min(offset + block.size(), size_);
  if (from >= to) return;
  std::memcpy(tail_.span().data() + (from - tailStart), block.data() + (from - offset),
              static_cast<std::size_t>(to - from));
  if (to == size_) tailLength_ = static_cast<std::size_t>(size_ - tailStart);
}

namespace {

bool readInOneRead(std::int64_t size) {
  return size <= static_cast<std::int64_t>(digestBlockSize);
}

}  // namespace

nextStep partnerStep(agreement found, std::int64_t size) {
  switch (found) {
    case agreement::alike:
      return nextStep::copy;
    case agreement::different:
      return readInOneRead(size) ? nextStep::hash : nextStep::setApart;
    case agreement::unsure:
    case agreement::failed:
      break;
  }
  return nextStep::hash;
}

nextStep referenceStep(std::int64_t size, std::size_t filesOfSize) {
  // The reference itself is one of them.
  return readInOneRead(size) || filesOfSize > 2 ? nextStep::hash : nextStep::setApart;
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
