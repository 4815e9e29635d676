#include "engine/pair_read.h"

#include <algorithm>

#include "engine/crc.h"

namespace morvane {

pairRead::pairRead(const os::Folder& folder, const sizeIndex& index, readObserver onRead,
                   readAhead& ahead)
    : folder_(folder),
      index_(index),
      onRead_(std::move(onRead)),
      digester_(onRead_),
      ahead_(ahead) {}

removalCheck pairRead::checkFor(const dirEntry& p, const dirEntry& r) {
  return removalCheck(folder_, rolesOf(p, r), buffers_, onRead_);
}

bool pairRead::sameDigest(dirEntry& p, dirEntry& r) {
  return copies_.sameDigest(
      p, r, [this](const std::vector<dirEntry*>& members) { return digestOfGroup(members); });
}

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
  const bool sideBySide = readP && readR;
  buffers_.backFor(p.size);
  recordRead reference(folder_, p, sideBySide ? buffers_.wideReference() : buffers_.reference(),
                       keeping, &ahead_);
  recordRead partner(folder_, r, sideBySide ? buffers_.widePartner() : buffers_.partner(), onRead_,
                     &ahead_);
  if (sideBySide) {
    readBoth(reference, partner, check);
  } else if (readR) {
    readPartner(p, partner, check);
  } else {
    readReferenceAlone(reference);
  }
  if (readP && isDigest(p.crc)) reference_.ended();
}

// Both are read for the first time. Files of one block are read through handles of their
// own, and again through the check's only when they are alike, read whole in that block. One
// that reads on (a link to a longer file, or a file that grew) is hashed as the plain sweep
// hashes it, and opened for the check only if the digests match. For longer files it would
// take a second open to learn whether they are alike; they are read through the check's
// handles at once, and only as far as they agree.
void pairRead::readBoth(recordRead& p, recordRead& r, removalCheck& check) {
  if (p.record().size <= static_cast<std::int64_t>(digestBlockSize)) {
    p.begin();
    r.begin();
    const bool readWhole = !p.failed() && !r.failed() && p.ended() && r.ended();
    if (!readWhole || !sameBytes(p.block(), r.block())) {
      storeEach(p, r);
      return;
    }
    p.pause();
    r.pause();
  }
  check.open();
  p.beginThrough(check.fileOf(p.record()), check.openErrorOf(p.record()));
  r.beginThrough(check.fileOf(r.record()), check.openErrorOf(r.record()));
  switch (p.failed() || r.failed() ? comparison::unreadable : compareEndsFirst(p, r)) {
    case comparison::identical:
      storeAsCopies(p, r, check);
      return;
    case comparison::different:
      storeReference(p, referenceStep(p.record().size, index_.partnersOf(p.record()).size()),
                     r.record());
      store(r, partnerStep(agreement::different, r.record().size, false), p.record());
      return;
    case comparison::unreadable:
      break;
  }
  storeEach(p, r);
}

// Two files read side by side, each holding its first block: their last bytes are compared
// next, where they lie apart from it, and then the bytes between. The reference's are kept.
comparison pairRead::compareEndsFirst(recordRead& p, recordRead& r) {
  if (!sameBytes(p.block(), r.block())) return comparison::different;
  if (!p.ended() && !r.ended() && tailApart(p.record().size, p.bytesRead())) {
    const std::optional<std::span<const std::byte>> pTail = p.readTail(referenceTail_.span());
    const std::optional<std::span<const std::byte>> rTail = r.readTail(partnerTail_.span());
    if (p.failed() || r.failed()) return comparison::unreadable;
    if (pTail) reference_.keepTail(*pTail);
    if (pTail && rTail && !sameBytes(*pTail, *rTail)) return comparison::different;
  }
  return compareOn(p, r);
}

// The reference has its crc. The partner is compared with the reference's bytes kept in
// memory, and read again, through the check's handles, only where it may be a copy.
void pairRead::readPartner(dirEntry& p, recordRead& r, removalCheck& check) {
  r.begin();
  // One hashed ahead was due to be hashed, whatever its bytes would tell; a reference that
  // failed has no bytes to compare with.
  const bool comparable = !r.hasDigest() && isDigest(p.crc);
  const agreement found = comparable ? agreesWithReference(p, r) : agreement::failed;
  const nextStep step = partnerStep(found, r.record().size, isStandIn(p.crc));
  if (step != nextStep::prove) {
    store(r, step, p);
    return;
  }
  if (copies_.wasRemoved(p)) {
    storeWithoutProof(p, r, found);
    return;
  }
  r.pause();
  check.open();
  if (found == agreement::alike) {
    r.storeCrc(digester_, p.crc);
    copies_.add(r.record(), p);
    check.compare();
    return;
  }
  proveOn(p, r, check);
}

// The reference was removed, so there is no file to prove a copy with: as in the plain
// sweep, the digests decide, and the check before the removal then fails on the missing copy.
void pairRead::storeWithoutProof(dirEntry& p, recordRead& r, agreement found) {
  if (found == agreement::alike) {
    r.storeCrc(digester_, p.crc);
    copies_.add(r.record(), p);
  } else {
    r.storeCrc(digester_);
  }
}

// Alike as far as the reference's bytes are kept: the proof reads on, through the check's
// handles, and tells the partner's crc too.
void pairRead::proveOn(dirEntry& p, recordRead& r, removalCheck& check) {
  r.beginThrough(check.fileOf(r.record()), check.openErrorOf(r.record()));
  blockReader reference(check.fileOf(p), buffers_.reference(), p.size, onRead_);
  const bool proof = !check.openErrorOf(p) && !r.failed() && !r.throughOwnHandle();
  switch (proof && reference.next() ? compareOn(reference, r) : comparison::unreadable) {
    case comparison::identical:
      r.storeCrc(digester_, p.crc);
      copies_.add(r.record(), p);
      check.readAlike(r.bytesRead());
      return;
    case comparison::different:
      store(r, partnerStep(agreement::different, r.record().size, true), p);
      return;
    case comparison::unreadable:
      break;
  }
  r.storeCrc(digester_);
}

void pairRead::readReferenceAlone(recordRead& p) {
  p.begin();
  p.storeCrc(digester_);
}

// Reads the partner on while it agrees with the reference's kept bytes: after its first
// block, its last bytes, where both are known.
agreement pairRead::agreesWithReference(const dirEntry& p, recordRead& r) {
  const bool held = reference_.holdsFor(p);
  const std::span<const std::byte> kept = held ? reference_.bytes() : std::span<const std::byte>();
  const bool whole = held && reference_.whole();
  for (; !r.failed(); r.next()) {
    const agreement found = blockAgreement(r.block(), r.offset(), kept, whole);
    if (found != agreement::alike) return found;
    if (r.ended()) {
      return whole && r.bytesRead() == kept.size() ? agreement::alike : agreement::different;
    }
    if (r.offset() == 0 && held && tailDiffers(r)) return agreement::different;
  }
  return agreement::failed;
}

// Whether the partner's last bytes differ from the reference's, where those were kept.
bool pairRead::tailDiffers(recordRead& r) {
  const std::span<const std::byte> kept = reference_.tail();
  if (kept.empty() || !tailApart(r.record().size, r.bytesRead())) return false;
  const std::optional<std::span<const std::byte>> tail = r.readTail(partnerTail_.span());
  return tail && !sameBytes(*tail, kept);
}

void pairRead::storeAsCopies(recordRead& p, recordRead& r, removalCheck& check) {
  p.storeCrc(digester_, copies_.startGroup(p.record()));
  r.storeCrc(digester_, p.record().crc);
  copies_.add(r.record(), p.record());
  if (!p.throughOwnHandle() && !r.throughOwnHandle()) check.readAlike(r.bytesRead());
}

// As `step` says, hashing or setting apart: a file set apart, read without a failure only
// until it proved different from `other`, has its digest computed only if a comparison with
// another file ever needs it.
void pairRead::store(recordRead& file, nextStep step, const dirEntry& other) {
  if (step == nextStep::setApart && !file.failed()) {
    file.storeUnhashed(copies_.apart(file.record(), other));
  } else {
    file.storeCrc(digester_);
  }
}

void pairRead::storeEach(recordRead& p, recordRead& r) {
  storeReference(p, nextStep::hash, r.record());
  r.storeCrc(digester_);
}

// As store() does, but a reference hashed along its reads so far is read on from where it
// stopped, its digest carried along: no byte of it is read twice.
void pairRead::storeReference(recordRead& p, nextStep step, const dirEntry& other) {
  if (step != nextStep::hash || p.failed() || !reference_.holdsFor(p.record()) ||
      !reference_.hashedUpTo(p.offset() + p.block().size())) {
    store(p, step, other);
    return;
  }
  while (!p.ended() && p.next()) {
  }
  p.storeCrc(digester_, p.failed() ? std::nullopt : reference_.digest());
}

// The digest of a group's bytes from what was read of them already: the reference's bytes
// kept whole, or its digest taken along its reads. Only where neither is had is a member
// opened for it.
std::optional<std::string> pairRead::digestOfGroup(const std::vector<dirEntry*>& members) {
  for (const dirEntry* member : members) {
    if (!reference_.holdsFor(*member)) continue;
    if (reference_.whole()) return digester_.ofBytes(reference_.bytes());
    if (std::optional<std::string> digest = reference_.digest()) return digest;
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
