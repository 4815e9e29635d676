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
                            progressObserver observer) {
  progressReport progress(static_cast<std::int64_t>(list.size()), std::move(observer));
  const readObserver onRead = progress.blocksRead();
  const sizeIndex index(list);
  pairRead reader(folder, index, onRead);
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
