// The reading of the sweep's pairs: the files that the plain sweep hashes at each step,
// read so that MD5 runs only where a digest decides something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/ahead_read.h"
#include "engine/copies.h"
#include "engine/digest.h"
#include "engine/listing.h"
#include "engine/read_ahead.h"
#include "engine/record_read.h"
#include "engine/reference_bytes.h"
#include "engine/removal_check.h"
#include "engine/size_index.h"
#include "engine/workers.h"
#include "platform/platform.h"

namespace morvane {

// Reads the files of each pair as the plain sweep hashes them: the same files at the same
// steps, and none opened more often, so that every open and read failure is logged where it
// would be. Files that may be copies are read through the handles of the check before
// their removal, which then needs no second read; files found identical to the end share a
// stand-in for their digest. A reference's later partners are compared with its bytes kept
// in memory, its first bytes and then its last. A file longer than one read is read only as
// far as it agrees with the other file of the pair, and hashed only where a digest still
// decides something. What readAhead read ahead of this order is taken from it.
class pairRead {
 public:
  // Digests are computed `laneWidth` at a time on each thread of `workers`.
  pairRead(const os::Folder& folder, const sizeIndex& index, readObserver onRead,
           std::size_t laneWidth, workerPool& workers);
  pairRead(const pairRead&) = delete;
  pairRead& operator=(const pairRead&) = delete;

  knownCopies& copies() { return copies_; }
  pairBuffers& buffers() { return buffers_; }

  // Gives reference p and partner r the crcs that the plain sweep's two hashing steps give
  // them, with its log lines. Files read through `check` leave there what was learnt of
  // them for the removal.
  void read(dirEntry& p, dirEntry& r, removalCheck& check);

 private:
  void readBoth(recordRead& p, recordRead& r, removalCheck& check);
  void readPartner(dirEntry& p, recordRead& r, removalCheck& check);
  void storeWithoutProof(dirEntry& p, recordRead& r, agreement found);
  void proveOn(dirEntry& p, recordRead& r, removalCheck& check);
  void readReferenceAlone(recordRead& p);
  comparison compareEndsFirst(recordRead& p, recordRead& r);
  agreement agreesWithReference(const dirEntry& p, recordRead& r);
  bool tailDiffers(recordRead& r);
  void storeApart(recordRead& file, const dirEntry& other);
  void storeAsCopies(recordRead& p, recordRead& r, removalCheck& check);
  void storeEach(recordRead& p, recordRead& r);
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
  readAhead ahead_;
  aheadSource fromAhead_;  // what ahead_ read of a file
};

}  // namespace morvane
