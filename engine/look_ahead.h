// Larger partners of one size hashed side by side, ahead of the plain order.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/ahead_read.h"
#include "engine/digest.h"
#include "engine/listing.h"
#include "engine/record_read.h"
#include "engine/reference_bytes.h"
#include "engine/size_index.h"
#include "engine/workers.h"
#include "platform/platform.h"

namespace morvane {

// When the sweep is about to hash a partner of a reference, the next partners that it will
// hash as well, as their first blocks tell, are read and hashed beside it, each in a lane of
// its own. What was read of every partner looked at waits here until the sweep gets to it.
class laneLookAhead {
 public:
  // `reference` holds the current reference's bytes, which tell which partners are due.
  // Every thread of `workers` hashes `width` of them at once.
  laneLookAhead(const os::Folder& folder, const sizeIndex& index, const rememberedBytes& reference,
                readObserver onRead, std::size_t width, workerPool& workers);
  laneLookAhead(const laneLookAhead&) = delete;
  laneLookAhead& operator=(const laneLookAhead&) = delete;

  // Hashes partner `r` of reference `p`, which the sweep hashes now, beside the partners
  // after it that the sweep will hash too, and gives `r` its digest; does nothing where
  // that would not be faster.
  void hashBeside(const dirEntry& p, recordRead& r);
  // Reference p and partner r, read side by side, differ: both are hashed from their first
  // bytes again, read into `pBuffer` and `rBuffer` (of the block size), beside the partners
  // after r, where the reference's MD5 will decide about every one of them; does nothing
  // where that would not be faster.
  void hashPairBeside(recordRead& p, recordRead& r, std::span<std::byte> pBuffer,
                      std::span<std::byte> rBuffer);
  // What was read of the record's file ahead, its first bytes copied into `into`; taken once.
  std::optional<aheadRead> take(const dirEntry& record, std::span<std::byte> into);

 private:
  // A first block, in a buffer of the block size; none for a partner hashed ahead.
  struct keptHead {
    std::span<std::byte> buffer;
    std::size_t count = 0;
  };
  // Partners read ahead of the sweep that it will hash, and their readers, which hold their
  // first blocks and go on from there.
  struct followerReads {
    std::vector<dirEntry*> records;
    std::vector<std::unique_ptr<os::InputFile>> files;
    std::vector<std::span<std::byte>> buffers;
    std::vector<blockReader> readers;
  };
  struct parkedRead {
    const dirEntry* record;
    aheadRead read;
    keptHead head;
  };

  bool worthLanes(const recordRead& file) const;
  void hashWithFollowers(const dirEntry& p, const dirEntry& r,
                         std::span<recordRead* const> readers);
  std::vector<dirEntry*> followersOf(const dirEntry& p, const dirEntry& r, std::size_t most);
  void lookAhead(const dirEntry& p, dirEntry& follower, followerReads& due);
  bool dueAhead(const dirEntry& p, const blockReader& head) const;
  bool everyPartnerHashed(const dirEntry& p) const;
  std::size_t laneSets() const;
  std::vector<std::optional<std::string>> hashAll(std::span<blockReader* const> files);
  void park(const dirEntry& record, aheadRead read, keptHead head);
  bool parked(const dirEntry& record) const;
  // Block buffers are cut from slabs and given back to be used again: a block of this size
  // would come from the system (mmap) on its own, page faults and all, and go back to it
  // (with a flush of the other cores' address caches) when freed.
  // Makes sure that `count` buffers are to be had, where a look-ahead is about to take them.
  void reserveBuffers(std::size_t count);
  // A block buffer, one of those given back if there is one.
  std::span<std::byte> buffer();
  keptHead copyOf(std::span<const std::byte> bytes);
  void giveBack(std::span<std::byte> buffer);

  const os::Folder& folder_;
  const sizeIndex& index_;
  const rememberedBytes& reference_;
  readObserver onRead_;
  std::size_t width_;
  workerPool& workers_;
  std::vector<parkedRead> parked_;
  std::vector<std::unique_ptr<std::byte[]>> slabs_;
  std::vector<std::span<std::byte>> spare_;
  // Where the partners of followed_ are known to be read up to, for followersOf().
  const dirEntry* followed_ = nullptr;
  std::size_t followedTo_ = 0;
};

}  // namespace morvane
