// The sweep: for each record nobody has read yet, taken as the reference, every other
// record of its size in list order, as the plain double loop over the list meets them.
//
//  1. sizeIndex (size_index) groups the positions by size, so that a reference meets only
//     the records that would pass the size test.
//  2. pairRead (pair_read) gives the reference and the partner the crcs that the plain
//     loop's two hashing steps would give them, with the same log lines at the same steps:
//     recordRead (record_read) reads one file and stores its crc; files that may be copies
//     are read through the handles of the removal's check; the reference's first and last
//     bytes (reference_bytes) tell a later partner's fate without opening the reference
//     again. A file longer than one read is read only until it differs from the reference,
//     its last bytes right after its first, and hashed only where a digest still decides.
//  3. Reads ahead of that order, whose outcomes wait until the plain order gets there:
//     readAhead (read_ahead) reads the small files of shared sizes in batches before the
//     sweep needs them, and hashes those it will surely hash in lanes on every core
//     (workers); the results are taken in the plain order.
//  4. knownCopies (copies) lets files proven identical match without a digest, files proven
//     different fail to match without one, and computes a digest only where a comparison
//     with other bytes needs it.
//  5. removalCheck (removal_check) compares a matched pair byte for byte, through handles
//     that no other program may write, and removes the newer copy through its own handle.
#include "engine/sweep.h"

#include <span>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/pair_read.h"
#include "engine/removal_check.h"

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
                            progressObserver observer, std::size_t laneWidth, std::size_t threads) {
  progressReport progress(static_cast<std::int64_t>(list.size()), std::move(observer));
  const readObserver onRead = progress.blocksRead();
  const sizeIndex index(list);
  workerPool workers(threads);
  pairRead reader(folder, index, onRead, laneWidth, workers);
  std::int64_t removed = 0;
  for (const auto& p : list) {
    progress.nextReference();
    // Only a record nobody has read yet serves as a reference: a partner read for an
    // earlier reference never becomes one.
    if (p->crc != noCrc) continue;
    for (const std::size_t at : index.partnersOf(*p)) {
      dirEntry& r = *list[at];
      if (r.name == p->name) continue;
      removalCheck check(folder, rolesOf(*p, r), reader.buffers(), onRead);
      // A reference whose file could not be opened is tried again at each partner.
      reader.read(*p, r, check);
      if (!reader.copies().sameDigest(*p, r)) continue;
      const std::string doomed = shown(check.doomed().name);
      logLine("We have a size and md5 match (same files), will now delete " + doomed);
      if (const std::string reason = check.remove(); !reason.empty()) {
        logLine("Error while deleting " + doomed + ": " + reason);
        continue;
      }
      reader.copies().removed(check.doomed());
      ++removed;
    }
  }
  return removed;
}

}  // namespace morvane
