#include "engine/listing.h"

#include <algorithm>
#include <queue>
#include <utility>
#include <vector>

#include "engine/lanes/workers.h"
#include "engine/log.h"

namespace morvane {

std::string pathOf(const os::Folder& folder, const std::string& name) {
  return folder.path() + "/" + name;
}

namespace {

// The records, made straight from the listing in chunks that never move: no copy of the
// listing is held beside them, and no vector of a million records is moved into one twice
// its size as it grows. Each chunk is sorted by itself, and the list is their merge.
class recordStore {
 public:
  static constexpr std::size_t chunkSize = 1 << 16;

  void add(os::ListedEntry&& entry) {
    if (chunks_.empty() || chunks_.back().size() == chunkSize) {
      chunks_.emplace_back().reserve(chunkSize);
    }
    chunks_.back().push_back(dirEntry{std::move(entry.name), entry.size, entry.modified,
                                      entry.isRegular, std::string(noCrc)});
  }

  // Every record, in byte order of the names; each shared reference keeps the store.
  static dirList listOf(const std::shared_ptr<recordStore>& store) {
    std::size_t count = 0;
    // std::string compares as unsigned bytes, which for UTF-8 is code point order.
    for (std::vector<dirEntry>& chunk : store->chunks_) {
      std::ranges::sort(chunk, {}, &dirEntry::name);
      count += chunk.size();
    }
    // The next record of each chunk; the smallest name on top.
    using head = std::pair<dirEntry*, dirEntry*>;  // next, end
    const auto later = [](const head& a, const head& b) { return b.first->name < a.first->name; };
    std::priority_queue<head, std::vector<head>, decltype(later)> heads(later);
    for (std::vector<dirEntry>& chunk : store->chunks_) {
      if (!chunk.empty()) heads.emplace(chunk.data(), chunk.data() + chunk.size());
    }
    dirList list;
    list.reserve(count);
    while (!heads.empty()) {
      head next = heads.top();
      heads.pop();
      list.emplace_back(store, next.first);
      if (++next.first != next.second) heads.push(next);
    }
    return list;
  }

 private:
  std::vector<std::vector<dirEntry>> chunks_;
};

}  // namespace

directoryListing readDirectory(os::Folder& folder, const std::string& dirPath) {
  logLine("Reading \"" + shown(dirPath) + "\" into slice...");
  auto store = std::make_shared<recordStore>();
  os::Error error = folder.open(dirPath);
  if (!error) {
    // The status of each name is asked on every CPU the process may use, taken in order.
    workerPool workers(coreCount());
    const auto spread = [&workers](std::size_t count, const std::function<void(std::size_t)>& job) {
      workers.run(count, job);
    };
    error = folder.list(
        [&store](os::ListedEntry&& entry) {
          if (!entry.isDirectory) store->add(std::move(entry));
        },
        spread);
  }
  if (error) {
    logLine("Error while reading directory: " + error.text);
    return directoryListing{{}, error};
  }
  return directoryListing{recordStore::listOf(store), {}};
}

}  // namespace morvane
