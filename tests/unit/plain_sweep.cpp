#include "plain_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/digest.h"
#include "engine/log.h"
#include "engine/md5_lanes.h"
#include "engine/removal_check.h"
#include "engine/sweep.h"
#include "fixture.h"

namespace morvane::test {

std::string getMD5fromFile(const os::Folder& folder, const std::string& name,
                           std::int64_t expectedSize) {
  os::InputFile file;
  if (const os::Error error = file.open(folder, name)) return openFailed(folder, name, error);
  std::vector<std::byte> buffer(digestBlockSize);
  blockReader blocks(file, buffer, expectedSize, {});
  if (!blocks.next()) return readFailed();
  std::optional<std::string> digest = fileDigester().hashOn(blocks);
  return digest ? *digest : readFailed();
}

namespace {

// The check before a removal, for a pair matched by digest: removes `doomed` when `kept`
// holds the very same bytes.
std::string removeIfIdentical(const os::Folder& folder, const dirEntry& doomed,
                              const dirEntry& kept) {
  pairBuffers buffers;
  removalCheck check(folder, roles{doomed, kept}, buffers, {});
  return check.remove();
}

}  // namespace

std::int64_t plainSweep(const os::Folder& folder, const dirList& list) {
  std::int64_t removed = 0;
  for (const auto& p : list) {
    if (p->crc != noCrc) continue;
    for (const auto& r : list) {
      if (r->name == p->name || r->size != p->size) continue;
      if (p->crc == noCrc) p->crc = getMD5fromFile(folder, p->name);
      if (r->crc == noCrc) r->crc = getMD5fromFile(folder, r->name);
      if (p->crc.empty() || p->crc == noCrc || p->crc != r->crc) continue;
      const bool referenceOlder = p->modified < r->modified;
      const dirEntry& doomed = referenceOlder ? *r : *p;
      const dirEntry& kept = referenceOlder ? *p : *r;
      logLine("We have a size and md5 match (same files), will now delete " + shown(doomed.name));
      if (const std::string reason = removeIfIdentical(folder, doomed, kept); !reason.empty()) {
        logLine("Error while deleting " + shown(doomed.name) + ": " + reason);
      } else {
        ++removed;
      }
    }
  }
  return removed;
}

std::int64_t fastSweep(const os::Folder& folder, const dirList& list) {
  return killDuplicates(folder, list);
}

sweepFunction fastSweepAt(std::size_t laneWidth, std::size_t threads) {
  return [laneWidth, threads](const os::Folder& folder, const dirList& list) {
    return killDuplicates(folder, list, {}, laneWidth, threads);
  };
}

std::vector<std::size_t> laneWidths() {
  std::vector<std::size_t> widths;
  for (const std::size_t width : {std::size_t{1}, std::size_t{8}, std::size_t{16}}) {
    if (width <= md5LaneWidth()) widths.push_back(width);
  }
  return widths;
}

sweepOutcome sweepFolder(const std::string& path, const sweepFunction& sweep,
                         const std::vector<std::string>& failing, std::uint64_t failAt,
                         const os::TestHook& interfere) {
  sweepOutcome result;
  LogRecorder log;
  os::Folder folder;
  const directoryListing listing = readDirectory(folder, path);
  EXPECT_FALSE(listing.error);
  log.clear();
  std::map<std::string, std::uint64_t, std::less<>> sizes;
  for (const auto& entry : listing.list) {
    sizes.emplace(entry->name, static_cast<std::uint64_t>(entry->size));
  }
  const auto readsBadBytes = [&](const os::TestEvent& event) {
    if (std::ranges::find(failing, event.name) == failing.end()) return false;
    const auto size = sizes.find(event.name);
    const bool badBytesInFile = size == sizes.end() || failAt < size->second;
    return event.offset >= failAt || (badBytesInFile && event.offset + event.length > failAt);
  };
  {
    const os::ScopedTestHook counting([&](const os::TestEvent& event) {
      switch (event.point) {
        case os::TestPoint::open:
          ++result.opens[std::string(event.name)];
          break;
        case os::TestPoint::md5:
          ++result.md5Runs;
          break;
        case os::TestPoint::read:
          if (readsBadBytes(event)) {
            result.metFailures.emplace(event.name);
            return os::Error{5, "Input/output error"};
          }
          break;
        default:
          break;
      }
      return interfere ? interfere(event) : os::Error{};
    });
    result.removed = sweep(folder, listing.list);
  }
  for (std::string line : log.lines()) {
    for (std::size_t at; (at = line.find(path)) != std::string::npos;) {
      line.replace(at, path.size(), "{dir}");
    }
    result.log.push_back(line);
  }
  result.left = namesIn(path);
  for (const auto& entry : listing.list) result.crcs.push_back(entry->crc);
  return result;
}

}  // namespace morvane::test
