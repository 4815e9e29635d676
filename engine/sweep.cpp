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

bool isDigest(const std::string& crc) {
  return !crc.empty() && crc != noCrc;
}

bool sameBytes(std::span<const std::byte> a, std::span<const std::byte> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

enum class comparison { identical, different, unproven, partnerUnreadable };

// Buffers that live for the whole sweep, so that no file costs an allocation.
struct sweepState {
  sweepState(const os::Folder& held, std::int64_t files, progressObserver watcher)
      : folder(held),
        observer(std::move(watcher)),
        progress{0, files, 0},
        digester(observer ? readObserver([this](std::size_t bytes) { countRead(bytes); })
                          : readObserver()) {}
  sweepState(const sweepState&) = delete;
  sweepState& operator=(const sweepState&) = delete;

  void countRead(std::size_t bytes) {
    progress.bytesRead += bytes;
    observer(progress);
  }
  os::ReadResult read(os::InputFile& file, std::span<std::byte> buffer) {
    const os::ReadResult result = readFull(file, buffer);
    if (observer && result.count > 0) countRead(result.count);
    return result;
  }

  const os::Folder& folder;
  progressObserver observer;
  sweepProgress progress;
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
  if (file.open(state.folder, reference.name) || !file.isRegular() || file.id() == partner.id()) {
    return comparison::unproven;
  }
  std::span<const std::byte> partnerData = head;
  for (;;) {
    const os::ReadResult block = state.read(file, state.referenceBlock);
    if (block.error) return comparison::unproven;
    if (!sameBytes(partnerData, std::span(state.referenceBlock).first(block.count))) {
      return comparison::different;
    }
    // Read on to the partner's true end, whatever size it reported.
    const os::ReadResult next = state.read(partner, state.partnerBlock);
    if (next.error) return comparison::partnerUnreadable;
    if (block.count < digestBlockSize) {
      return next.count == 0 ? comparison::identical : comparison::different;
    }
    partnerData = std::span(state.partnerBlock).first(next.count);
  }
}

// The partner's digest, with as few MD5 bytes as the reference allows: a partner whose bytes
// equal those of a reference with a known digest has that digest. Logs what getMD5fromFile
// would log for the partner.
std::string digestOfPartner(sweepState& state, const dirEntry& reference,
                            const dirEntry& partner) {
  if (!isDigest(reference.crc)) return state.digester.fromFile(state.folder, partner.name);
  os::InputFile file;
  if (std::optional<std::string> failed = state.digester.open(state.folder, partner.name, file)) {
    return *failed;
  }
  const os::ReadResult head = state.read(file, headOf(state.partnerBlock, file));
  if (head.error) return readFailed();
  const auto partnerHead = std::span(state.partnerBlock).first(head.count);
  // Files that differ mostly differ in their first block, which needs no look at the
  // reference's file: the partner's digest goes on from the block read.
  if (!sameBytes(partnerHead, state.referenceHead)) {
    return state.digester.fromOpenFile(file, partnerHead);
  }
  switch (compareWithReference(state, reference, file, partnerHead)) {
    case comparison::identical:
      return reference.crc;
    case comparison::partnerUnreadable:
      return readFailed();
    case comparison::different:
    case comparison::unproven:
      break;
  }
  if (file.rewind()) return readFailed();
  return state.digester.fromOpenFile(file, {});
}

}  // namespace

// Equal digests alone are no proof: MD5 collides on purpose-made files, a file may have
// changed since it was hashed, and a hard link or a symbolic link shares the data. So both
// files are compared once more through handles that no other program can redirect, and the
// removal acts on the very file that was compared.
std::string removeIfIdentical(const os::Folder& folder, const dirEntry& doomed,
                              const dirEntry& kept, const readObserver& onRead) {
  // The copy that stays first: on Windows a hard link of it then cannot be opened for its
  // removal, and is still read and found to be the same file.
  os::InputFile keptFile;
  if (const os::Error error = keptFile.open(folder, kept.name, os::OpenFor::keeping)) {
    return "cannot read " + kept.name + " to compare with it: " + error.text;
  }
  os::InputFile doomedFile;
  if (const os::Error error = doomedFile.open(folder, doomed.name, os::OpenFor::removal)) {
    return "cannot read it to compare with " + kept.name + ": " + error.text;
  }
  if (!doomedFile.isRegular() || !keptFile.isRegular()) {
    return "it or " + kept.name + " is not a regular file";
  }
  if (doomedFile.id() == keptFile.id()) return "it is the same file as " + kept.name;
  // Only a name would stay, whose target anyone may remove later.
  if (keptFile.isLink()) return "the copy that would stay, " + kept.name + ", is a link";

  std::vector<std::byte> doomedBlock(digestBlockSize);
  std::vector<std::byte> keptBlock(digestBlockSize);
  for (;;) {
    const os::ReadResult a = readFull(doomedFile, doomedBlock);
    if (a.error) return "cannot read it to compare with " + kept.name + ": " + a.error.text;
    const os::ReadResult b = readFull(keptFile, keptBlock);
    if (b.error) return "cannot read " + kept.name + " to compare with it: " + b.error.text;
    if (onRead) onRead(a.count + b.count);
    if (!sameBytes(std::span(doomedBlock).first(a.count), std::span(keptBlock).first(b.count))) {
      return "its content differs from " + kept.name;
    }
    if (a.count < digestBlockSize) break;
  }

  os::reachMoment(os::Moment::beforeRemoval, doomed.name);
  // A rename over the name shows as a change too: the old file lost a link.
  const std::string changed = "it changed while it was compared with " + kept.name;
  if (!doomedFile.unchanged()) return changed;
  if (!keptFile.unchanged()) return kept.name + " changed while it was compared with it";
  if (const os::Error error = doomedFile.removeEntry()) {
    return error.code == os::replacedError ? changed : error.text;
  }
  return "";
}

std::int64_t killDuplicates(const os::Folder& folder, const dirList& list,
                            progressObserver observer) {
  sweepState state(folder, static_cast<std::int64_t>(list.size()), std::move(observer));
  // Positions grouped by size, list order kept inside a group: a reference meets the records
  // of its size in the order of a walk over the whole list, and no other record.
  std::vector<std::size_t> bySize(list.size());
  std::iota(bySize.begin(), bySize.end(), std::size_t{0});
  const auto sizeAt = [&list](std::size_t position) { return list[position]->size; };
  std::ranges::stable_sort(bySize, {}, sizeAt);

  std::int64_t removed = 0;
  for (const auto& p : list) {
    if (state.observer) {
      ++state.progress.filesDone;
      state.observer(state.progress);
    }
    // Only a record nobody has hashed yet serves as a reference: a partner hashed for an
    // earlier reference never becomes one.
    if (p->crc != noCrc) continue;
    for (const std::size_t j : std::ranges::equal_range(bySize, p->size, {}, sizeAt)) {
      const auto& r = list[j];
      if (r->name == p->name) continue;
      // A reference whose file could not be opened is tried again at each partner.
      if (p->crc == noCrc) {
        p->crc = state.digester.fromFile(folder, p->name);
        const auto head = state.digester.lastHead();
        state.referenceHead.assign(head.begin(), head.end());
      }
      if (r->crc == noCrc) r->crc = digestOfPartner(state, *p, *r);
      if (!isDigest(p->crc) || p->crc != r->crc) continue;

      // The older copy stays; on a tie to the nanosecond the reference goes.
      const bool referenceOlder = p->modified < r->modified;
      const dirEntry& doomed = referenceOlder ? *r : *p;
      const dirEntry& kept = referenceOlder ? *p : *r;
      logLine("We have a size and md5 match (same files), will now delete " + doomed.name);
      const readObserver onRead = [&state](std::size_t bytes) { state.countRead(bytes); };
      if (const std::string reason =
              removeIfIdentical(folder, doomed, kept, state.observer ? onRead : readObserver());
          !reason.empty()) {
        logLine("Error while deleting " + doomed.name + ": " + reason);
        continue;
      }
      ++removed;
    }
  }
  return removed;
}

}  // namespace morvane
