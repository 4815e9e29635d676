#include "engine/sweep.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "engine/copies.h"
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

enum class comparison { identical, different, unreadable };

// Reads two files on from the blocks their readers hold, side by side, to their ends.
comparison compareOn(blockReader& a, blockReader& b) {
  for (;;) {
    if (!sameBytes(a.block(), b.block())) return comparison::different;
    if (a.ended() || b.ended()) {
      return a.ended() && b.ended() ? comparison::identical : comparison::different;
    }
    if (!a.next() || !b.next()) return comparison::unreadable;
  }
}

// The two copies of a match, open for the check before the removal. Equal digests alone
// are no proof: MD5 collides on purpose-made files, a file may have changed since it was
// read, and a hard link or a symbolic link shares the data. So the copy that goes is
// removed through the very handle that read it, which no other program can redirect.
struct matchedCopies {
  matchedCopies(const dirEntry& doomedCopy, const dirEntry& keptCopy)
      : doomedEntry(doomedCopy), keptEntry(keptCopy) {}

  // Opens both, the copy that stays first: on Windows a hard link of it then cannot be
  // opened for its removal, and is still read and found to be the same file. Gives back
  // why the two cannot be compared as two copies, or the empty text.
  std::string open(const os::Folder& folder) {
    const std::string keptName = shown(keptEntry.name);
    if (const os::Error error = kept.open(folder, keptEntry.name, os::OpenFor::keeping)) {
      if (error.code == os::openForWritingError) {
        return keptName + " is open for writing by another program";
      }
      return "cannot read " + keptName + " to compare with it: " + error.text;
    }
    if (const os::Error error = doomed.open(folder, doomedEntry.name, os::OpenFor::removal)) {
      if (error.code == os::openForWritingError) return error.text;
      return "cannot read it to compare with " + keptName + ": " + error.text;
    }
    if (!doomed.isRegular() || !kept.isRegular()) {
      return "it or " + keptName + " is not a regular file";
    }
    if (doomed.id() == kept.id()) return "it is the same file as " + keptName;
    // A file mounted over the name from elsewhere; once unmounted, the folder would hold
    // no copy.
    if (kept.onOtherMount()) {
      return "the copy that would stay, " + keptName + ", is on another mount than the folder";
    }
    if (doomed.onOtherMount()) return "it is on another mount than the folder";
    return "";
  }

  // Once both were read and found the same to their ends, `length` bytes each: removes the
  // doomed copy unless a link would be all that stays, or either changed meanwhile.
  std::string removeDoomed(std::uint64_t length) {
    const std::string keptName = shown(keptEntry.name);
    // Only a name would stay, whose target anyone may remove later.
    if (kept.isLink()) return "the copy that would stay, " + keptName + ", is a link";
    os::reach(os::TestPoint::beforeRemoval, doomedEntry.name);
    // A rename over the name shows as a change too: the old file lost a link. And a file
    // whose end came before the size it had when opened was not read whole.
    const std::string changed = "it changed while it was compared with " + keptName;
    const auto whole = [length](const os::InputFile& file) {
      return file.unchanged() && static_cast<std::uint64_t>(file.size()) == length;
    };
    if (!whole(doomed)) return changed;
    if (!whole(kept)) return keptName + " changed while it was compared with it";
    const os::Removal removal = doomed.removeEntry();
    if (!removal.error) return "";
    std::string reason = removal.error.code == os::replacedError ? changed : removal.error.text;
    if (!removal.setAsideAs.empty()) {
      // Another file took the name, and a third took it again before it could go back.
      reason += "; the file that had its name is now " + shown(removal.setAsideAs);
    }
    return reason;
  }

  void close() {
    doomed.close();
    kept.close();
  }

  const dirEntry& doomedEntry;
  const dirEntry& keptEntry;
  os::InputFile doomed;
  os::InputFile kept;
};

// Reads the files of each pair as the plain sweep would hash them: the same files at the
// same steps, so that every open and read failure is logged where it would be. The MD5
// work is left out wherever no digest decides anything: a partner read side by side with
// its reference and found identical to the end needs none, and neither does the
// reference, until other bytes of its size turn up. knownCopies keeps track of that.
class pairReader {
 public:
  pairReader(const os::Folder& folder, readObserver onRead)
      : folder_(folder),
        onRead_(std::move(onRead)),
        digester_(onRead_),
        copies_([this](const dirEntry& record) {
          return digester_.quietly(folder_, record.name, record.size);
        }) {}
  pairReader(const pairReader&) = delete;
  pairReader& operator=(const pairReader&) = delete;

  knownCopies& copies() { return copies_; }

  // Gives reference p and partner r their crc where they have none yet. When the two were
  // proven identical through the handles of `pair`, which then holds both for the removal,
  // gives back how many bytes each holds.
  std::optional<std::uint64_t> read(dirEntry& p, dirEntry& r, matchedCopies& pair) {
    if (r.crc != noCrc || (p.crc != noCrc && !isDigest(p.crc))) {
      readPlainly(p, r);
      return std::nullopt;
    }
    // The reference is read here too at its first partner, and again while it fails to open.
    const bool withReference = p.crc == noCrc;
    os::InputFile pFile;
    os::InputFile rFile;
    blockReader pBlocks(pFile, referenceBuffer_, p.size, onRead_);
    blockReader rBlocks(rFile, partnerBuffer_, r.size, onRead_);
    if (withReference) {
      if (pFile.open(folder_, p.name) || !pBlocks.next()) {
        pFile.close();
        readPlainly(p, r);  // logs the reference's failure, then reads the partner
        return std::nullopt;
      }
      keepHead(pBlocks);
    }
    if (rFile.open(folder_, r.name) || !rBlocks.next()) {
      rFile.close();
      if (withReference) finishUnhashed(p, pBlocks);
      readPlainly(p, r);  // logs the partner's failure
      return std::nullopt;
    }
    // Files that differ mostly differ in their first block, which needs no second look at
    // the reference: both digests go on from the blocks read.
    if (!sameBytes(rBlocks.block(), referenceHead_)) {
      if (withReference) p.crc = digester_.fromBlocks(pBlocks);
      r.crc = digester_.fromBlocks(rBlocks);
      return std::nullopt;
    }
    pFile.close();
    rFile.close();

    // They begin alike: compared to their ends through the handles of the removal check.
    if (pair.open(folder_).empty()) {
      blockReader pSide(fileOf(p, pair), referenceBuffer_, p.size, onRead_);
      blockReader rSide(fileOf(r, pair), partnerBuffer_, r.size, onRead_);
      switch (pSide.next() && rSide.next() ? compareOn(pSide, rSide) : comparison::unreadable) {
        case comparison::identical:
          if (withReference) copies_.readWithoutDigest(p);
          copies_.add(r, p);
          return rSide.bytesRead();
        case comparison::different:
          if (withReference) p.crc = digester_.fromBlocks(pSide);
          r.crc = digester_.fromBlocks(rSide);
          return std::nullopt;
        case comparison::unreadable:
          break;
      }
    }
    // Not two distinct regular files that open for the check, or a failure on the way:
    // the plain path logs whatever fails in its order.
    pair.close();
    if (withReference) {
      readPlainly(p, r);
      return std::nullopt;
    }
    os::InputFile file;
    blockReader blocks(file, partnerBuffer_, r.size, onRead_);
    if (file.open(folder_, r.name) || !blocks.next()) {
      file.close();
      r.crc = digester_.fromFile(folder_, r.name, r.size);
      return std::nullopt;
    }
    if (provenBySurvivor(p, r, file, blocks)) {
      copies_.add(r, p);
      return std::nullopt;
    }
    r.crc = digester_.fromBlocks(blocks);
    return std::nullopt;
  }

 private:
  static os::InputFile& fileOf(const dirEntry& record, matchedCopies& pair) {
    return &record == &pair.keptEntry ? pair.kept : pair.doomed;
  }

  // Whether another surviving file known to hold the reference's bytes holds the
  // partner's: a reference removed as the newer copy still meets its later partners.
  bool provenBySurvivor(const dirEntry& p, const dirEntry& r, const os::InputFile& rFile,
                        blockReader& rBlocks) {
    for (const dirEntry* source : copies_.survivors(p)) {
      if (source == &p) continue;  // tried already
      os::InputFile file;
      if (file.open(folder_, source->name) || file.id() == rFile.id()) continue;
      if (!rBlocks.holdsFirstBlock() && !rBlocks.restart()) return false;
      blockReader blocks(file, referenceBuffer_, r.size, onRead_);
      if (blocks.next() && compareOn(blocks, rBlocks) == comparison::identical) return true;
    }
    return false;
  }

  // Reads the record's file on to its end without hashing it.
  void finishUnhashed(dirEntry& record, blockReader& blocks) {
    while (!blocks.ended()) {
      if (!blocks.next()) {
        record.crc = readFailed();
        return;
      }
    }
    copies_.readWithoutDigest(record);
  }

  // As the plain sweep reads, through getMD5fromFile's opens and log lines, for pairs that
  // cannot be settled by comparing them. A file that no digest is compared with yet is
  // read to its end all the same, but not hashed.
  void readPlainly(dirEntry& p, dirEntry& r) {
    if (p.crc == noCrc) readReference(p, isDigest(r.crc));
    if (r.crc != noCrc) return;
    if (isDigest(p.crc)) {
      r.crc = digester_.fromFile(folder_, r.name, r.size);
      return;
    }
    os::InputFile file;
    if (std::optional<std::string> failed = digester_.open(folder_, r.name, file)) {
      r.crc = *failed;
      return;
    }
    blockReader blocks(file, partnerBuffer_, r.size, onRead_);
    finishUnhashed(r, blocks);
  }

  // Reads the reference from its start and keeps its first block for the partners to come.
  void readReference(dirEntry& p, bool hash) {
    os::InputFile file;
    if (std::optional<std::string> failed = digester_.open(folder_, p.name, file)) {
      p.crc = *failed;
      return;
    }
    blockReader blocks(file, referenceBuffer_, p.size, onRead_);
    if (!blocks.next()) {
      p.crc = readFailed();
      return;
    }
    keepHead(blocks);
    if (hash) {
      p.crc = digester_.fromBlocks(blocks);
    } else {
      finishUnhashed(p, blocks);
    }
  }

  void keepHead(const blockReader& blocks) {
    referenceHead_.assign(blocks.block().begin(), blocks.block().end());
  }

  const os::Folder& folder_;
  readObserver onRead_;
  fileDigester digester_;
  knownCopies copies_;
  std::vector<std::byte> referenceHead_;  // the current reference's first block
  std::vector<std::byte> referenceBuffer_ = std::vector<std::byte>(digestBlockSize);
  std::vector<std::byte> partnerBuffer_ = std::vector<std::byte>(digestBlockSize);
};

}  // namespace

std::string removeIfIdentical(const os::Folder& folder, const dirEntry& doomed,
                              const dirEntry& kept, const readObserver& onRead) {
  matchedCopies pair(doomed, kept);
  if (std::string reason = pair.open(folder); !reason.empty()) return reason;
  std::vector<std::byte> doomedBuffer(digestBlockSize);
  std::vector<std::byte> keptBuffer(digestBlockSize);
  blockReader doomedBlocks(pair.doomed, doomedBuffer, doomed.size, onRead);
  blockReader keptBlocks(pair.kept, keptBuffer, kept.size, onRead);
  const bool read = doomedBlocks.next() && keptBlocks.next();
  switch (read ? compareOn(doomedBlocks, keptBlocks) : comparison::unreadable) {
    case comparison::identical:
      return pair.removeDoomed(doomedBlocks.bytesRead());
    case comparison::different:
      return "its content differs from " + shown(kept.name);
    case comparison::unreadable:
      break;
  }
  if (doomedBlocks.error()) {
    return "cannot read it to compare with " + shown(kept.name) + ": " + doomedBlocks.error().text;
  }
  return "cannot read " + shown(kept.name) + " to compare with it: " + keptBlocks.error().text;
}

std::int64_t killDuplicates(const os::Folder& folder, const dirList& list,
                            progressObserver observer) {
  sweepProgress progress{0, static_cast<std::int64_t>(list.size()), 0};
  readObserver onRead;
  if (observer) {
    onRead = [&progress, &observer](std::size_t bytes) {
      progress.bytesRead += bytes;
      observer(progress);
    };
  }
  pairReader reader(folder, onRead);
  // Positions grouped by size, list order kept inside a group: a reference meets the records
  // of its size in the order of a walk over the whole list, and no other record.
  std::vector<std::size_t> bySize(list.size());
  std::iota(bySize.begin(), bySize.end(), std::size_t{0});
  const auto sizeAt = [&list](std::size_t position) { return list[position]->size; };
  std::ranges::stable_sort(bySize, {}, sizeAt);

  std::int64_t removed = 0;
  for (const auto& p : list) {
    if (observer) {
      ++progress.filesDone;
      observer(progress);
    }
    // Only a record nobody has read yet serves as a reference: a partner read for an
    // earlier reference never becomes one.
    if (p->crc != noCrc) continue;
    for (const std::size_t j : std::ranges::equal_range(bySize, p->size, {}, sizeAt)) {
      const auto& r = list[j];
      if (r->name == p->name) continue;
      // The older copy stays; on a tie to the nanosecond the reference goes.
      const bool referenceOlder = p->modified < r->modified;
      matchedCopies pair(referenceOlder ? *r : *p, referenceOlder ? *p : *r);
      // A reference whose file could not be opened is tried again at each partner.
      std::optional<std::uint64_t> proven;
      if (p->crc == noCrc || r->crc == noCrc) proven = reader.read(*p, *r, pair);
      if (!proven) pair.close();
      if (!isDigest(p->crc) || !isDigest(r->crc) || !reader.copies().sameDigest(*p, *r)) continue;

      logLine("We have a size and md5 match (same files), will now delete " +
              shown(pair.doomedEntry.name));
      const std::string reason =
          proven ? pair.removeDoomed(*proven)
                 : removeIfIdentical(folder, pair.doomedEntry, pair.keptEntry, onRead);
      if (!reason.empty()) {
        logLine("Error while deleting " + shown(pair.doomedEntry.name) + ": " + reason);
        continue;
      }
      reader.copies().removed(pair.doomedEntry);
      ++removed;
    }
  }
  return removed;
}

}  // namespace morvane
