// The reading of the sweep's pairs: the files that the plain sweep hashes at each step,
// read so that MD5 runs only where a digest decides something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/copies.h"
#include "engine/digest.h"
#include "engine/listing.h"
#include "engine/read_ahead.h"
#include "engine/record_read.h"
#include "engine/removal_check.h"
#include "platform/platform.h"

namespace morvane {

// Positions grouped by size, list order kept inside a group: a reference meets the records
// of its size in the order of a walk over the whole list, and no other record, which fails
// the size test anyway.
class sizeIndex {
 public:
  explicit sizeIndex(const dirList& list);

  // The positions of the records of the reference's size, the reference among them.
  std::span<const std::size_t> partnersOf(const dirEntry& reference) const;
  // The positions of each size that more than one record has, the sizes in the order of
  // their first records.
  std::vector<std::span<const std::size_t>> sharedSizes() const;
  const dirList& list() const { return list_; }

 private:
  // Compares positions by their record's size, and with a size itself.
  struct bySize {
    const sizeIndex& index;
    bool operator()(std::size_t at, std::int64_t size) const { return index.sizeAt(at) < size; }
    bool operator()(std::int64_t size, std::size_t at) const { return size < index.sizeAt(at); }
  };

  std::int64_t sizeAt(std::size_t at) const { return list_[at]->size; }

  const dirList& list_;
  std::vector<std::size_t> positions_;
};

// The first bytes of the current reference, as many as fit, so that its later partners are
// compared with it without opening it again, and its digest can be had without a read.
class rememberedBytes {
 public:
  static constexpr std::size_t capacity = 8 * digestBlockSize;

  // Forgets what it held, to keep the bytes of `record` from now on, where `needed`.
  void startFor(const dirEntry& record, bool needed);
  bool holdsFor(const dirEntry& record) const { return owner_ == &record; }
  void keep(std::span<const std::byte> block, std::uint64_t offset);
  // The reference was read to its end: whether all of it fits is known now.
  void ended() { whole_ = !overflowed_; }
  bool whole() const { return whole_; }
  std::span<const std::byte> bytes() const { return {bytes_.get(), length_}; }

 private:
  const dirEntry* owner_ = nullptr;
  // Left uninitialised: pages never written are never resident either.
  std::unique_ptr<std::byte[]> bytes_ = std::make_unique_for_overwrite<std::byte[]>(capacity);
  std::size_t length_ = 0;
  bool overflowed_ = false;
  bool whole_ = false;
};

// Reads the files of each pair as the plain sweep hashes them: the same files at the same
// steps, and none opened more often, so that every open and read failure is logged where it
// would be. Files that may be copies are read through the handles of the check before
// their removal, which then needs no second read; files found identical to the end share a
// stand-in for their digest. A reference's later partners are compared with its bytes kept
// in memory.
class pairRead {
 public:
  pairRead(const os::Folder& folder, const sizeIndex& index, readObserver onRead);
  pairRead(const pairRead&) = delete;
  pairRead& operator=(const pairRead&) = delete;

  knownCopies& copies() { return copies_; }
  pairBuffers& buffers() { return buffers_; }

  // Gives reference p and partner r the crcs that the plain sweep's two hashing steps give
  // them, with its log lines. Files read through `check` leave there what was learnt of
  // them for the removal.
  void read(dirEntry& p, dirEntry& r, removalCheck& check);

 private:
  enum class agreement { alike, different, unsure, failed };

  void readBoth(recordRead& p, recordRead& r, removalCheck& check);
  void readPartner(dirEntry& p, recordRead& r, removalCheck& check);
  void readReferenceAlone(recordRead& p);
  agreement agreesWithReference(const dirEntry& p, recordRead& r);
  static agreement blockAgreement(std::span<const std::byte> block, std::uint64_t offset,
                                  std::span<const std::byte> kept, bool whole);
  // Partners read ahead of the sweep that it will hash: their first blocks, and their
  // readers, which go on from there.
  struct followerReads {
    std::vector<dirEntry*> records;
    std::vector<std::vector<std::byte>> heads;
    std::vector<std::unique_ptr<os::InputFile>> files;
    std::vector<std::vector<std::byte>> buffers;
    std::vector<blockReader> readers;
  };

  void hashBesideFollowers(const dirEntry& p, recordRead& r);
  std::vector<dirEntry*> followersOf(const dirEntry& p, const dirEntry& r, std::size_t most);
  void lookAhead(const dirEntry& p, dirEntry& follower, followerReads& due);
  bool dueAhead(const dirEntry& p, const blockReader& head) const;
  void settleAsCopies(recordRead& p, recordRead& r, removalCheck& check);
  void settleApart(recordRead& p, recordRead& r);
  std::optional<std::string> digestOfGroup(const std::vector<dirEntry*>& members);

  const os::Folder& folder_;
  const sizeIndex& index_;
  readObserver onRead_;
  fileDigester digester_;
  knownCopies copies_;
  pairBuffers buffers_;
  rememberedBytes reference_;
  readAhead ahead_;
  // Where the partners of followed_ are known to be read up to, for followersOf().
  const dirEntry* followed_ = nullptr;
  std::size_t followedTo_ = 0;
};

}  // namespace morvane
