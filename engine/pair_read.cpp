#include "engine/pair_read.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/crc.h"

namespace morvane {

sizeIndex::sizeIndex(const dirList& list) : list_(list), positions_(list.size()) {
  std::iota(positions_.begin(), positions_.end(), std::size_t{0});
  std::stable_sort(positions_.begin(), positions_.end(),
                   [this](std::size_t a, std::size_t b) { return sizeAt(a) < sizeAt(b); });
}

std::span<const std::size_t> sizeIndex::partnersOf(const dirEntry& reference) const {
  const auto [first, last] =
      std::equal_range(positions_.begin(), positions_.end(), reference.size, bySize{*this});
  return {first, last};
}

std::vector<std::span<const std::size_t>> sizeIndex::sharedSizes() const {
  std::vector<std::span<const std::size_t>> groups;
  for (auto first = positions_.begin(); first != positions_.end();) {
    const std::int64_t size = sizeAt(*first);
    const auto last =
        std::find_if(first, positions_.end(), [&](std::size_t at) { return sizeAt(at) != size; });
    if (last - first > 1) groups.emplace_back(first, last);
    first = last;
  }
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return groups;
}

void rememberedBytes::startFor(const dirEntry& record, bool needed) {
  owner_ = &record;
  length_ = 0;
  overflowed_ = !needed;
  whole_ = false;
}

void rememberedBytes::keep(std::span<const std::byte> block, std::uint64_t offset) {
  if (overflowed_ || block.empty()) return;
  if (offset + block.size() > capacity) {
    overflowed_ = true;
    return;
  }
  std::memcpy(bytes_.get() + offset, block.data(), block.size());
  length_ = std::max(length_, static_cast<std::size_t>(offset + block.size()));
}

pairRead::pairRead(const os::Folder& folder, const sizeIndex& index, readObserver onRead)
    : folder_(folder),
      index_(index),
      onRead_(std::move(onRead)),
      digester_(onRead_),
      copies_([this](const std::vector<dirEntry*>& members) { return digestOfGroup(members); }),
      ahead_(folder, index.list(), index) {}

void pairRead::read(dirEntry& p, dirEntry& r, removalCheck& check) {
  const bool readP = p.crc == noCrc;
  const bool readR = r.crc == noCrc;
  if (!readP && !readR) return;
  // Kept only for partners after this one: the reference itself is among its size's records.
  if (readP) reference_.startFor(p, index_.partnersOf(p).size() > 2);
  const readObserver keeping = [this](std::span<const std::byte> block, std::uint64_t offset) {
    reference_.keep(block, offset);
    if (onRead_) onRead_(block, offset);
  };
  recordRead reference(folder_, p, buffers_.reference, keeping, &ahead_);
  recordRead partner(folder_, r, buffers_.partner, onRead_, &ahead_);
  if (readP && readR) {
    readBoth(reference, partner, check);
  } else if (readR) {
    readPartner(p, partner, check);
  } else {
    readReferenceAlone(reference);
  }
  if (readP && isDigest(p.crc)) reference_.ended();
}

// Both are read for the first time. Files of one block are read through handles of their
// own, and again through the check's only when they begin alike, which then means alike to
// the end. For longer files that would take a second open to learn; they are read through
// the check's handles at once.
void pairRead::readBoth(recordRead& p, recordRead& r, removalCheck& check) {
  if (p.record().size <= static_cast<std::int64_t>(digestBlockSize)) {
    p.begin();
    r.begin();
    if (p.failed() || r.failed() || !sameBytes(p.block(), r.block())) {
      settleApart(p, r);
      return;
    }
    p.pause();
    r.pause();
  }
  check.open();
  p.beginThrough(check.fileOf(p.record()), check.openErrorOf(p.record()));
  r.beginThrough(check.fileOf(r.record()), check.openErrorOf(r.record()));
  if (!p.failed() && !r.failed() && compareOn(p, r) == comparison::identical) {
    settleAsCopies(p, r, check);
  } else {
    settleApart(p, r);
  }
}

// The reference has its crc. The partner is compared with the reference's bytes kept in
// memory, and read again, through the check's handles, only where it may be a copy.
void pairRead::readPartner(dirEntry& p, recordRead& r, removalCheck& check) {
  r.begin();
  const agreement found = isDigest(p.crc) ? agreesWithReference(p, r) : agreement::different;
  // Alike only as far as the reference's bytes are kept, where the reference has its MD5:
  // the partner's MD5 decides, as in the plain sweep, and a near copy is read only once more.
  const bool digestDecides = found == agreement::unsure && !isStandIn(p.crc);
  if (found == agreement::different || found == agreement::failed || digestDecides) {
    r.settle(digester_);
    return;
  }
  if (copies_.wasRemoved(p)) {
    // No file to prove it with: as in the plain sweep, the digests decide, and the check
    // before the removal then fails on the missing copy.
    if (found == agreement::alike) {
      r.settle(digester_, p.crc);
      copies_.add(r.record(), p);
    } else {
      r.settle(digester_);
    }
    return;
  }
  r.pause();
  check.open();
  if (found == agreement::alike) {
    r.settle(digester_, p.crc);
    copies_.add(r.record(), p);
    check.compare();
    return;
  }
  // Alike as far as the reference's bytes are kept: the proof reads on, and tells the
  // partner's crc too.
  r.beginThrough(check.fileOf(r.record()), check.openErrorOf(r.record()));
  blockReader reference(check.fileOf(p), buffers_.reference, p.size, onRead_);
  const bool proof = !check.openErrorOf(p) && !r.failed() && !r.throughOwnHandle();
  if (proof && reference.next() && compareOn(reference, r) == comparison::identical) {
    r.settle(digester_, p.crc);
    copies_.add(r.record(), p);
    check.readAlike(r.bytesRead());
    return;
  }
  r.settle(digester_);
}

void pairRead::readReferenceAlone(recordRead& p) {
  p.begin();
  p.settle(digester_);
}

// Reads the partner on while it agrees with the reference's kept bytes.
pairRead::agreement pairRead::agreesWithReference(const dirEntry& p, recordRead& r) {
  const bool held = reference_.holdsFor(p);
  const std::span<const std::byte> kept = held ? reference_.bytes() : std::span<const std::byte>();
  const bool whole = held && reference_.whole();
  for (; !r.failed(); r.next()) {
    const agreement found = blockAgreement(r.block(), r.offset(), kept, whole);
    if (found != agreement::alike) return found;
    if (r.ended()) {
      return whole && r.bytesRead() == kept.size() ? agreement::alike : agreement::different;
    }
  }
  return agreement::failed;
}

// Whether a block at `offset` agrees with the kept bytes so far, or cannot tell because it
// reaches past them while they are not the whole file.
pairRead::agreement pairRead::blockAgreement(std::span<const std::byte> block, std::uint64_t offset,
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

void pairRead::settleAsCopies(recordRead& p, recordRead& r, removalCheck& check) {
  p.settle(digester_, copies_.startGroup(p.record()));
  r.settle(digester_, p.record().crc);
  copies_.add(r.record(), p.record());
  if (!p.throughOwnHandle() && !r.throughOwnHandle()) check.readAlike(r.bytesRead());
}

void pairRead::settleApart(recordRead& p, recordRead& r) {
  p.settle(digester_);
  r.settle(digester_);
}

std::optional<std::string> pairRead::digestOfGroup(const std::vector<dirEntry*>& members) {
  for (const dirEntry* member : members) {
    if (reference_.holdsFor(*member) && reference_.whole()) {
      return digester_.ofBytes(reference_.bytes());
    }
  }
  for (const dirEntry* member : members) {
    if (copies_.wasRemoved(*member)) continue;
    if (std::optional<std::string> digest =
            digester_.quietly(folder_, member->name, member->size)) {
      return digest;
    }
  }
  return std::nullopt;
}

}  // namespace morvane
