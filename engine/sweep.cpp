#include "engine/sweep.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "engine/digest.h"
#include "engine/log.h"
#include "platform/platform.h"

namespace morvane {
namespace {

// Joined as given: a target "C:\x\" yields "C:\x\/name".
std::string pathOf(const std::string& dirPath, const dirEntry& entry) {
  return dirPath + "/" + entry.name;
}

bool isDigest(const std::string& crc) {
  return !crc.empty() && crc != noCrc;
}

bool sameBytes(std::span<const std::byte> a, std::span<const std::byte> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

enum class comparison { identical, different, unproven, partnerUnreadable };

// Buffers that live for the whole sweep, so that no file costs an allocation.
struct sweepState {
  explicit sweepState(const std::string& path) : dirPath(path) {}

  const std::string& dirPath;
  fileDigester digester;
  std::vector<std::byte> referenceHead;  // the current reference's first block
  std::vector<std::byte> partnerBlock = std::vector<std::byte>(digestBlockSize);
  std::vector<std::byte> referenceBlock = std::vector<std::byte>(digestBlockSize);
};

// Compares the partner, whose first block `head` equals the reference's, with the reference
// on disk, block by block to the end. Only two distinct files that both open can be proven
// identical.
comparison compareWithReference(sweepState& state, const dirEntry& reference,
                                os::InputFile& partner, std::span<const std::byte> head) {
  os::InputFile file;
  if (file.open(pathOf(state.dirPath, reference)) || !file.isRegular() ||
      file.id() == partner.id()) {
    return comparison::unproven;
  }
  std::span<const std::byte> partnerData = head;
  for (;;) {
    const os::ReadResult block = readFull(file, state.referenceBlock);
    if (block.error) return comparison::unproven;
    if (!sameBytes(partnerData, std::span(state.referenceBlock).first(block.count))) {
      return comparison::different;
    }
    // Read on to the partner's true end, whatever size it reported.
    const os::ReadResult next = readFull(partner, state.partnerBlock);
    if (next.error) return comparison::partnerUnreadable;
    if (block.count < digestBlockSize) {
      return next.count == 0 ? comparison::identical : comparison::different;
    }
    partnerData = std::span(state.partnerBlock).first(next.count);
  }
}

struct partnerDigest {
  std::string crc;
  bool provenIdentical = false;  // byte for byte, with a reference that is another file
};

// The partner's digest, with as few MD5 bytes as the reference allows: a partner whose bytes
// equal those of a reference with a known digest has that digest. Logs what getMD5fromFile
// would log for the partner.
partnerDigest digestOfPartner(sweepState& state, const dirEntry& reference,
                              const dirEntry& partner) {
  const std::string path = pathOf(state.dirPath, partner);
  if (!isDigest(reference.crc)) return {state.digester.fromFile(path)};
  os::InputFile file;
  if (std::optional<std::string> failed = state.digester.open(path, file)) return {*failed};
  const os::ReadResult head = readFull(file, headOf(state.partnerBlock, file));
  if (head.error) return {readFailed()};
  const auto partnerHead = std::span(state.partnerBlock).first(head.count);
  // Files that differ mostly differ in their first block, which needs no look at the
  // reference's file: the partner's digest goes on from the block read.
  if (!sameBytes(partnerHead, state.referenceHead)) {
    return {state.digester.fromOpenFile(file, partnerHead)};
  }
  switch (compareWithReference(state, reference, file, partnerHead)) {
    case comparison::identical:
      return {reference.crc, true};
    case comparison::partnerUnreadable:
      return {readFailed()};
    case comparison::different:
    case comparison::unproven:
      break;
  }
  if (file.rewind()) return {readFailed()};
  return {state.digester.fromOpenFile(file, {})};
}

}  // namespace

// Equal digests alone are no proof: MD5 collides on purpose-made files, a file may have
// changed since it was hashed, and a hard link or a symbolic link shares the data.
std::string reasonToKeep(const std::string& dirPath, const dirEntry& doomed, const dirEntry& kept) {
  os::InputFile doomedFile;
  if (const os::Error error = doomedFile.open(pathOf(dirPath, doomed))) {
    return "cannot read it to compare with " + kept.name + ": " + error.text;
  }
  os::InputFile keptFile;
  if (const os::Error error = keptFile.open(pathOf(dirPath, kept))) {
    return "cannot read " + kept.name + " to compare with it: " + error.text;
  }
  if (!doomedFile.isRegular() || !keptFile.isRegular()) {
    return "it or " + kept.name + " is not a regular file";
  }
  if (doomedFile.id() == keptFile.id()) return "it is the same file as " + kept.name;

  std::vector<std::byte> doomedBlock(digestBlockSize);
  std::vector<std::byte> keptBlock(digestBlockSize);
  for (;;) {
    const os::ReadResult a = readFull(doomedFile, doomedBlock);
    if (a.error) return "cannot read it to compare with " + kept.name + ": " + a.error.text;
    const os::ReadResult b = readFull(keptFile, keptBlock);
    if (b.error) return "cannot read " + kept.name + " to compare with it: " + b.error.text;
    if (!sameBytes(std::span(doomedBlock).first(a.count), std::span(keptBlock).first(b.count))) {
      return "its content differs from " + kept.name;
    }
    if (a.count < digestBlockSize) return "";
  }
}

std::int64_t killDuplicates(const std::string& dirPath, const dirList& list) {
  sweepState state(dirPath);
  // Positions grouped by size, list order kept inside a group: a reference meets the records
  // of its size in the order of a walk over the whole list, and no other record.
  std::vector<std::size_t> bySize(list.size());
  std::iota(bySize.begin(), bySize.end(), std::size_t{0});
  const auto sizeAt = [&list](std::size_t position) { return list[position]->size; };
  std::ranges::stable_sort(bySize, {}, sizeAt);

  std::int64_t removed = 0;
  for (const auto& p : list) {
    // Only a record nobody has hashed yet serves as a reference: a partner hashed for an
    // earlier reference never becomes one.
    if (p->crc != noCrc) continue;
    for (const std::size_t j : std::ranges::equal_range(bySize, p->size, {}, sizeAt)) {
      const auto& r = list[j];
      if (r->name == p->name) continue;
      // A reference whose file could not be opened is tried again at each partner.
      if (p->crc == noCrc) {
        p->crc = state.digester.fromFile(pathOf(dirPath, *p));
        const auto head = state.digester.lastHead();
        state.referenceHead.assign(head.begin(), head.end());
      }
      bool proven = false;
      if (r->crc == noCrc) {
        partnerDigest found = digestOfPartner(state, *p, *r);
        r->crc = std::move(found.crc);
        proven = found.provenIdentical;
      }
      if (!isDigest(p->crc) || p->crc != r->crc) continue;

      // The older copy stays; on a tie to the nanosecond the reference goes.
      const bool referenceOlder = p->modified < r->modified;
      const dirEntry& doomed = referenceOlder ? *r : *p;
      const dirEntry& kept = referenceOlder ? *p : *r;
      logLine("We have a size and md5 match (same files), will now delete " + doomed.name);
      // A partner proven identical a moment ago needs no second comparison.
      if (const std::string reason = proven ? "" : reasonToKeep(dirPath, doomed, kept);
          !reason.empty()) {
        logLine("Error while deleting " + doomed.name + ": " + reason);
        continue;
      }
      if (const os::Error error = os::removeFile(pathOf(dirPath, doomed))) {
        logLine("Error while deleting " + doomed.name + ": " + error.text);
        continue;
      }
      ++removed;
    }
  }
  return removed;
}

}  // namespace morvane
