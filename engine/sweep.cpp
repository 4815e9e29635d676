// The sweep, as the plain double loop over the list meets its pairs: for each record nobody
// has read yet, taken as the reference, every other record of its size in list order. That
// loop itself, every digest from the file and the check before each removal, is plainSweep
// in tests/unit/plain_sweep.cpp, and DifferentialSeeds.SweepBehavesLikeThePlainAlgorithm
// holds this sweep to it over random folders: the same log, the same files left, no file
// opened or byte read more often, no more MD5 runs. Who calls whom, in three blocks; the
// first alone is the plain order, and the other two are there for speed alone.
//
// The plain order, in engine/:
//  1. killDuplicates (here) is the loop; sizeIndex (size_index) gives a reference only the
//     records that would pass the size test.
//  2. pairRead (pair_read) gives the reference and the partner the crcs that the plain
//     loop's two hashing steps would give them, with the same log lines at the same steps.
//     recordRead (record_read) reads one file, through fileDigester (digest), and logs its
//     failure where the plain loop would. The reference's first and last bytes
//     (reference_bytes) tell a later partner's fate without opening the reference again,
//     and one rule there says which files are read on or hashed. A file longer than one
//     read is read only until it differs, its last bytes right after its first.
//  3. knownCopies (copies) lets files proven identical match without a digest, files proven
//     different fail to match without one; pairRead tells it once where a group's digest
//     comes from when only a digest can tell: the reference's bytes kept in memory.
//  4. removalCheck (removal_check) compares a matched pair byte for byte, through handles
//     that no other program may write (files that may be copies are read through them
//     in step 2), and removes the newer copy through its own handle.
//
// Reads ahead, in engine/ahead/, for speed alone: smallFileBatches (small_files) reads the
// small files of shared sizes in batches before the sweep gets to them, and hashes in lanes
// those that the rule of reference_bytes says the sweep will hash; it is all that recordRead
// sees of them. They log nothing and decide nothing.
//
// Lanes, in engine/lanes/, knowing no file: md5Together (md5_lanes) hashes many messages
// at once in the processor's vector lanes, on the threads of a workerPool (workers).
#include "engine/sweep.h"

#include <span>
#include <string>
#include <vector>

#include "engine/ahead/small_files.h"
#include "engine/lanes/workers.h"
#include "engine/log.h"
#include "engine/pair_read.h"
#include "engine/removal_check.h"
#include "engine/size_index.h"

namespace morvane {
namespace {

// How far the sweep got, told to the observer if there is one.
class progressReport {
 public:
  progressReport(std::int64_t files, progressObserver observer)
      : progress_{0, files, 0}, observer_(std::move(observer)) {}
  progressReport(const progressReport&) = delete;
  progressReport& operator=(const progressReport&) = delete;

  void nextReference() {
    ++progress_.filesDone;
    if (observer_) observer_(progress_);
  }

  // Counts the bytes of every block read; nothing when nobody looks.
  readObserver blocksRead() {
    if (!observer_) return {};
    return [this](std::span<const std::byte> block, std::uint64_t) {
      progress_.bytesRead += block.size();
      observer_(progress_);
    };
  }

 private:
  sweepProgress progress_;
  progressObserver observer_;
};

}  // namespace

std::int64_t killDuplicates(const os::Folder& folder, const dirList& list,
                            progressObserver observer, std::size_t laneWidth, std::size_t threads,
                            std::size_t keptBytes) {
  progressReport progress(static_cast<std::int64_t>(list.size()), std::move(observer));
  const sizeIndex index(list);
  workerPool workers(threads);
  smallFileBatches ahead(folder, index, laneWidth, workers);
  pairRead reader(folder, index, progress.blocksRead(), ahead, keptBytes);
  std::int64_t removed = 0;
  for (const auto& p : list) {
    progress.nextReference();
    // Only a record nobody has read yet serves as a reference: a partner read for an
    // earlier reference never becomes one.
    if (p->crc != noCrc) continue;
    for (const std::size_t at : index.partnersOf(*p)) {
      dirEntry& r = *list[at];
      if (r.name == p->name) continue;
      removalCheck check = reader.checkFor(*p, r);
      // A reference whose file could not be opened is tried again at each partner.
      reader.read(*p, r, check);
      if (!reader.sameDigest(*p, r)) continue;
      const std::string doomed = shown(check.doomed().name);
      logLine("We have a size and md5 match (same files), will now delete " + doomed);
      if (const std::string reason = check.remove(); !reason.empty()) {
        logLine("Error while deleting " + doomed + ": " + reason);
        continue;
      }
      reader.removed(check.doomed());
      ++removed;
    }
  }
  return removed;
}

}  // namespace morvane
