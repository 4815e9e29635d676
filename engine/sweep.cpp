#include "engine/sweep.h"

#include <algorithm>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/pair_read.h"
#include "engine/removal_check.h"

namespace morvane {
namespace {

// Positions grouped by size, list order kept inside a group: a reference meets the records
// of its size in the order of a walk over the whole list, and no other record, which fails
// the size test anyway.
class sizeIndex {
 public:
  explicit sizeIndex(const dirList& list) : list_(list), positions_(list.size()) {
    std::iota(positions_.begin(), positions_.end(), std::size_t{0});
    std::ranges::stable_sort(positions_, {}, [this](std::size_t at) { return sizeAt(at); });
  }

  std::span<const std::size_t> partnersOf(const dirEntry& reference) const {
    return std::ranges::equal_range(positions_, reference.size, {},
                                    [this](std::size_t at) { return sizeAt(at); });
  }

 private:
  std::int64_t sizeAt(std::size_t at) const { return list_[at]->size; }

  const dirList& list_;
  std::vector<std::size_t> positions_;
};

readObserver countingBytes(sweepProgress& progress, const progressObserver& observer) {
  if (!observer) return {};
  return [&progress, &observer](std::span<const std::byte> block, std::uint64_t) {
    progress.bytesRead += block.size();
    observer(progress);
  };
}

}  // namespace

std::int64_t killDuplicates(const os::Folder& folder, const dirList& list,
                            progressObserver observer) {
  sweepProgress progress{0, static_cast<std::int64_t>(list.size()), 0};
  const readObserver onRead = countingBytes(progress, observer);
  pairRead reader(folder, onRead);
  const sizeIndex index(list);
  std::int64_t removed = 0;
  for (const auto& p : list) {
    if (observer) {
      ++progress.filesDone;
      observer(progress);
    }
    // Only a record nobody has read yet serves as a reference: a partner read for an
    // earlier reference never becomes one.
    if (p->crc != noCrc) continue;
    for (const std::size_t at : index.partnersOf(*p)) {
      dirEntry& r = *list[at];
      if (r.name == p->name) continue;
      const bool referenceStays = olderStays(*p, r);
      removalCheck check(folder, referenceStays ? r : *p, referenceStays ? *p : r,
                         reader.buffers(), onRead);
      // A reference whose file could not be opened is tried again at each partner.
      reader.read(*p, r, check);
      if (!reader.copies().sameDigest(*p, r)) continue;
      logLine("We have a size and md5 match (same files), will now delete " +
              shown(check.doomed().name));
      if (const std::string reason = check.remove(); !reason.empty()) {
        logLine("Error while deleting " + shown(check.doomed().name) + ": " + reason);
        continue;
      }
      reader.copies().removed(check.doomed());
      ++removed;
    }
  }
  return removed;
}

}  // namespace morvane
