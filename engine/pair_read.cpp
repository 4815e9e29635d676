#include "engine/pair_read.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/crc.h"
#include "engine/md5_lanes.h"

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
    if (found != agreement::failed) hashBesideFollowers(p, r);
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

// The partner is to be hashed now. The next partners of the reference that the sweep will
// hash as well, as their first blocks tell, are hashed with it side by side, each in a lane
// of its own; what was read of every partner looked at waits for the sweep to get there.
void pairRead::hashBesideFollowers(const dirEntry& p, recordRead& r) {
  const std::size_t width = md5LaneWidth();
  if (width == 1 || r.hasDigest() || r.failed() || r.record().size <= readAhead::largestFile) {
    return;
  }
  // A partner that differs from the reference in its first block tells that files of this
  // size differ early, and that the next partners' first blocks will tell whether they are
  // due; one that agreed further tells of near copies, which their first blocks would not.
  if (!r.blocks().holdsFirstBlock()) return;
  followerReads due;
  for (dirEntry* follower : followersOf(p, r.record(), width - 1)) lookAhead(p, *follower, due);
  if (due.records.empty()) return;  // alone, the platform's MD5 is as fast
  std::vector<blockReader*> lanes{&r.blocks()};
  for (blockReader& reader : due.readers) lanes.push_back(&reader);
  std::vector<std::optional<std::string>> digests = hashSideBySide(lanes, width);
  r.hashedElsewhere(std::move(digests.front()));
  digests.erase(digests.begin());
  for (std::size_t k = 0; k < due.records.size(); ++k) {
    const bool failed = !digests[k];
    ahead_.park(*due.records[k], aheadRead{0, false, failed, std::move(digests[k]), {}, true},
                due.heads[k]);
  }
}

// Opens a partner ahead of the sweep and reads its first block. A partner that the sweep
// will hash joins `due`; what was read of any other waits for the sweep, its file still open
// where there is more to read. An open that fails is left to the sweep to try again.
void pairRead::lookAhead(const dirEntry& p, dirEntry& follower, followerReads& due) {
  auto file = std::make_unique<os::InputFile>();
  if (file->open(folder_, follower.name)) return;
  std::vector<std::byte> buffer(digestBlockSize);
  blockReader head(*file, buffer, follower.size, onRead_);
  const bool read = head.next();
  const bool more = read && !head.ended();
  if (more && dueAhead(p, head)) {
    due.records.push_back(&follower);
    due.heads.emplace_back(head.block().begin(), head.block().end());
    due.files.push_back(std::move(file));
    due.buffers.push_back(std::move(buffer));  // its heap block, and so the reader's, stays
    due.readers.push_back(std::move(head));
    return;
  }
  aheadRead looked{0, !more, !read, std::nullopt, {}, true};
  if (more) looked.file = std::move(file);
  ahead_.park(follower, std::move(looked), head.block());
}

// Whether the sweep will hash a partner of the reference whose first block `head` holds:
// as readPartner() decides from it.
bool pairRead::dueAhead(const dirEntry& p, const blockReader& head) const {
  if (!isDigest(p.crc)) return true;
  const bool held = reference_.holdsFor(p);
  const std::span<const std::byte> kept = held ? reference_.bytes() : std::span<const std::byte>();
  const agreement found = blockAgreement(head.block(), 0, kept, held && reference_.whole());
  return found == agreement::different || (found == agreement::unsure && !isStandIn(p.crc));
}

// The partners of the reference after `r`, up to `most`, that no one has read yet.
std::vector<dirEntry*> pairRead::followersOf(const dirEntry& p, const dirEntry& r,
                                             std::size_t most) {
  const std::span<const std::size_t> partners = index_.partnersOf(p);
  const dirList& list = index_.list();
  if (followed_ != &p) {
    followed_ = &p;
    followedTo_ = 0;
  }
  while (followedTo_ < partners.size() && list[partners[followedTo_]].get() != &r) ++followedTo_;
  std::vector<dirEntry*> followers;
  for (std::size_t at = followedTo_ + 1; at < partners.size() && followers.size() < most; ++at) {
    dirEntry* follower = list[partners[at]].get();
    if (follower == &p || follower->crc != noCrc || !follower->regular ||
        ahead_.parked(*follower)) {
      continue;
    }
    followers.push_back(follower);
  }
  return followers;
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
