// The reading of the sweep's pairs: the files that the plain sweep hashes at each step,
// read so that MD5 runs only where a digest decides something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ahead/small_files.h"
#include "engine/copies.h"
#include "engine/digest.h"
#include "engine/listing.h"
#include "engine/record_read.h"
#include "engine/reference_bytes.h"
#include "engine/removal_check.h"
#include "engine/size_index.h"
#include "platform/platform.h"

namespace morvane {

// Reads the files of each pair as the plain sweep hashes them: the same files at the same
// steps, and none opened more often, so that every open and read failure is logged where it
// would be. Files that may be copies are read through the handles of the check before
// their removal, which then needs no second read; files found identical to the end share a
// stand-in for their digest. A reference's later partners are compared with its bytes kept
// in memory, its first bytes and then its last. A file longer than one read is read only as
// far as it agrees with the other file of the pair, and hashed only where a digest still
// decides something. What `ahead` read ahead of this order is taken from it.
class pairRead {
 public:
  // Up to `keptBytes` of a reference are kept for its later partners.
  pairRead(const os::Folder& folder, const sizeIndex& index, readObserver onRead,
           smallFileBatches& ahead, std::size_t keptBytes);
  pairRead(const pairRead&) = delete;
  pairRead& operator=(const pairRead&) = delete;

  // The check before the removal of one of reference p and partner r, with the pair's
  // buffers: read() reads through it what may be a copy.
  removalCheck checkFor(const dirEntry& p, const dirEntry& r);
  // Gives reference p and partner r the crcs that the plain sweep's two hashing steps give
  // them, with its log lines. Files read through `check` leave there what was learnt of
  // them for the removal.
  void read(dirEntry& p, dirEntry& r, removalCheck& check);
  // Whether their crcs are digests, or stand for digests, and those are equal, as the plain
  // sweep compares them: a digest is computed only where that alone can tell.
  bool sameDigest(dirEntry& p, dirEntry& r);
  // The record's file is gone: no digest is read from it, and no copy proven with it.
  void removed(const dirEntry& record) { copies_.removed(record); }

 private:
  // What becomes of each file of a pair, decided once both were read as far as that needs:
  // nothing for a file whose crc was known before the pair.
  struct fates {
    std::optional<nextStep> reference;
    std::optional<nextStep> partner;
    // Both were read to their ends alike through the check's handles: the check needs no
    // second read.
    bool provenByTheirReads = false;
  };

  fates readBoth(recordRead& p, recordRead& r, removalCheck& check);
  fates readPartner(const dirEntry& p, recordRead& r);
  void carryOut(const fates& decided, recordRead& p, recordRead& r, removalCheck& check);
  void store(recordRead& file, nextStep step, dirEntry& other);
  void hash(recordRead& file);
  std::optional<std::string> digestOfGroup(const std::vector<dirEntry*>& members);

  const os::Folder& folder_;
  const sizeIndex& index_;
  readObserver onRead_;
  fileDigester digester_;
  knownCopies copies_;
  pairBuffers buffers_;
  rememberedBytes reference_;
  // The last bytes of the two files of a pair, read out of order.
  blockBuffer referenceTail_{rememberedBytes::tailSize};
  blockBuffer partnerTail_{rememberedBytes::tailSize};
  smallFileBatches& ahead_;
};

}  // namespace morvane
