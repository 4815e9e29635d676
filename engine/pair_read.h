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
#include "engine/look_ahead.h"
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
// in memory. What readAhead and laneLookAhead read ahead of this order is taken from them.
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
  void readReferenceAlone(recordRead& p);
  agreement agreesWithReference(const dirEntry& p, recordRead& r);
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
  readAhead ahead_;
  laneLookAhead lanes_;
  aheadSource fromAhead_;  // what lanes_ or ahead_ read of a file
};

}  // namespace morvane
