#include "engine/pair_read.h"

#include "engine/crc.h"

namespace morvane {
namespace {

// The reference's side of a comparison: its own file, read block for block beside the
// partner's.
class fileSide {
 public:
  fileSide(recordRead& file, std::span<std::byte> tailBuffer)
      : file_(file), tailBuffer_(tailBuffer) {}

  agreement agrees(const recordRead& partner) const {
    return sameBytes(file_.block(), partner.block()) ? agreement::alike : agreement::different;
  }
  bool ended() const { return file_.ended(); }
  agreement atEnd(const recordRead& partner) const {
    return file_.ended() && partner.ended() ? agreement::alike : agreement::different;
  }
  std::optional<std::span<const std::byte>> tail() { return file_.readTail(tailBuffer_); }
  bool failed() const { return file_.failed(); }
  bool next() { return file_.next(); }

 private:
  recordRead& file_;
  std::span<std::byte> tailBuffer_;
};

// The reference's side of a comparison: its bytes kept in memory, as far as they reach.
class keptSide {
 public:
  explicit keptSide(const rememberedBytes& kept) : kept_(kept) {}

  agreement agrees(const recordRead& partner) const {
    return blockAgreement(partner.block(), partner.offset(), kept_.bytes(), kept_.whole());
  }
  static bool ended() { return false; }
  agreement atEnd(const recordRead& partner) const {
    const bool alike = kept_.whole() && partner.bytesRead() == kept_.bytes().size();
    return alike ? agreement::alike : agreement::different;
  }
  std::optional<std::span<const std::byte>> tail() const {
    if (kept_.tail().empty()) return std::nullopt;
    return kept_.tail();
  }
  static bool failed() { return false; }
  static bool next() { return true; }

 private:
  const rememberedBytes& kept_;
};

// How the last bytes of the two agree, where the reference has them: the partner's are read
// only then.
template <typename referenceSide>
agreement tailsAgree(referenceSide& reference, recordRead& partner,
                     std::span<std::byte> partnerTail) {
  const std::optional<std::span<const std::byte>> theirs = reference.tail();
  if (reference.failed()) return agreement::failed;
  if (!theirs) return agreement::alike;
  const std::optional<std::span<const std::byte>> mine = partner.readTail(partnerTail);
  if (partner.failed()) return agreement::failed;
  return !mine || sameBytes(*theirs, *mine) ? agreement::alike : agreement::different;
}

// How the partner agrees with the reference, each read as far as that needs: their first
// blocks, then their last bytes where those lie apart, then the blocks between, until one
// differs or both end.
template <typename referenceSide>
agreement walkEndsFirst(referenceSide& reference, recordRead& partner,
                        std::span<std::byte> partnerTail) {
  if (reference.failed() || partner.failed()) return agreement::failed;
  for (bool first = true;; first = false) {
    agreement found = reference.agrees(partner);
    if (found == agreement::alike && (reference.ended() || partner.ended())) {
      return reference.atEnd(partner);
    }
    if (found == agreement::alike && first &&
        tailApart(partner.record().size, partner.bytesRead())) {
      found = tailsAgree(reference, partner, partnerTail);
    }
    if (found != agreement::alike) return found;
    if (!reference.next() || !partner.next()) return agreement::failed;
  }
}

}  // namespace

pairRead::pairRead(const os::Folder& folder, const sizeIndex& index, readObserver onRead,
                   smallFileBatches& ahead, std::size_t keptBytes)
    : folder_(folder),
      index_(index),
      onRead_(std::move(onRead)),
      digester_(onRead_),
      copies_([this](const std::vector<dirEntry*>& members) { return digestOfGroup(members); }),
      reference_(keptBytes),
      ahead_(ahead) {}

removalCheck pairRead::checkFor(const dirEntry& p, const dirEntry& r) {
  return removalCheck(folder_, rolesOf(p, r), buffers_, onRead_);
}

bool pairRead::sameDigest(dirEntry& p, dirEntry& r) {
  return copies_.sameDigest(p, r);
}

void pairRead::read(dirEntry& p, dirEntry& r, removalCheck& check) {
  const bool readP = p.crc == noCrc;
  const bool readR = r.crc == noCrc;
  if (!readP && !readR) return;
  // Kept only for partners after this one: the reference itself is among its size's records.
  if (readP) reference_.startFor(p, index_.partnersOf(p).size() > 2);
  const bool sideBySide = readP && readR;
  buffers_.backFor(p.size);
  recordRead reference(folder_, p, sideBySide ? buffers_.wideReference() : buffers_.reference(),
                       onRead_, &ahead_, readP ? &reference_ : nullptr);
  recordRead partner(folder_, r, sideBySide ? buffers_.widePartner() : buffers_.partner(), onRead_,
                     &ahead_);
  fates decided;
  if (sideBySide) {
    decided = readBoth(reference, partner, check);
  } else if (readR) {
    decided = readPartner(p, partner);
  } else {
    reference.begin();
    decided.reference = nextStep::hash;
  }
  carryOut(decided, reference, partner, check);
  if (readP && isDigest(p.crc)) reference_.ended();
}

// Both are read for the first time. Files of one block are read through handles of their
// own, and again through the check's only when they are alike, read whole in that block. One
// that reads on (a link to a longer file, or a file that grew) is hashed as the plain sweep
// hashes it, and opened for the check only if the digests match. For longer files it would
// take a second open to learn whether they are alike; they are read through the check's
// handles at once, and only as far as they agree.
pairRead::fates pairRead::readBoth(recordRead& p, recordRead& r, removalCheck& check) {
  const fates each{nextStep::hash, nextStep::hash};
  if (p.record().size <= static_cast<std::int64_t>(digestBlockSize)) {
    p.begin();
    r.begin();
    const bool readWhole = !p.failed() && !r.failed() && p.ended() && r.ended();
    if (!readWhole || !sameBytes(p.block(), r.block())) return each;
    p.pause();
    r.pause();
  }
  check.open();
  p.beginThrough(check.fileOf(p.record()), check.openErrorOf(p.record()));
  r.beginThrough(check.fileOf(r.record()), check.openErrorOf(r.record()));
  fileSide reference(p, referenceTail_.span());
  const agreement found = walkEndsFirst(reference, r, partnerTail_.span());
  // Whichever goes on to be hashed goes on from the bytes that both agreed in.
  p.knownBefore(reference_.before(p.offset()));
  r.knownBefore(reference_.before(r.offset()));
  switch (found) {
    case agreement::alike:
      return fates{nextStep::copy, nextStep::copy, !p.throughOwnHandle() && !r.throughOwnHandle()};
    case agreement::different:
      return fates{referenceStep(p.record().size, index_.partnersOf(p.record()).size()),
                   partnerStep(found, r.record().size)};
    case agreement::unsure:
    case agreement::failed:
      break;
  }
  return each;
}

// The reference has its crc. The partner is compared with the reference's bytes kept in
// memory; the check before a removal reads it again, through its own handles.
pairRead::fates pairRead::readPartner(const dirEntry& p, recordRead& r) {
  r.begin();
  // One hashed ahead was due to be hashed, whatever its bytes would tell; a reference that
  // failed has no bytes to compare with.
  if (r.hasDigest() || !isDigest(p.crc) || !reference_.holdsFor(p)) {
    return fates{std::nullopt, nextStep::hash};
  }
  keptSide reference(reference_);
  const agreement found = walkEndsFirst(reference, r, partnerTail_.span());
  r.knownBefore(reference_.before(r.offset()));
  return fates{std::nullopt, partnerStep(found, r.record().size)};
}

void pairRead::carryOut(const fates& decided, recordRead& p, recordRead& r, removalCheck& check) {
  if (decided.reference) store(p, *decided.reference, r.record());
  if (decided.partner) store(r, *decided.partner, p.record());
  if (decided.provenByTheirReads) check.readAlike(r.bytesRead());
}

void pairRead::store(recordRead& file, nextStep step, dirEntry& other) {
  switch (step) {
    case nextStep::hash:
      hash(file);
      return;
    case nextStep::setApart:
      file.storeUnhashed(copies_.apart(file.record(), other));
      return;
    case nextStep::copy:
      // The first of two copies read together starts their group; a later one joins.
      if (isDigest(other.crc)) {
        file.storeCrc(digester_, other.crc);
        copies_.add(file.record(), other);
      } else {
        file.storeCrc(digester_, copies_.startGroup(file.record()));
      }
      return;
  }
}

// Reads the file on to its end and hashes it, or logs its failure. A reference too long to
// keep whole has its digest taken along its reads in order: nothing of it is read twice.
void pairRead::hash(recordRead& file) {
  const bool reference = reference_.holdsFor(file.record());
  if (reference) reference_.readOnAlone();
  const bool along =
      reference && !file.failed() && reference_.hashedUpTo(file.offset() + file.block().size());
  if (!along) {
    file.storeCrc(digester_);
    return;
  }
  while (!file.ended() && file.next()) {
  }
  file.storeCrc(digester_, file.failed() ? std::nullopt : reference_.digest());
}

// The digest of a group's bytes from what was read of them already: the reference's bytes
// kept whole, or its digest taken along its reads. Only where a group of an earlier
// reference meets a file that could not be opened before is a member opened for it.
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
