/*
 * Runs a sweep over a real folder under a platform hook that counts opens, reads and MD5 runs, and
 * can make chosen reads fail. The folder is listed first, and the sizes from that listing bound
 * the byte counts and the failures. The sweep then gets the same listing, and its log, return
 * value, remaining names and crcs go into one outcome that tests can compare between sweeps.
 */
#include "sweep_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/lanes/md5_lanes.h"
#include "engine/log.h"
#include "engine/sweep.h"
#include "fixture.h"
#include "platform/test_hook.h"

namespace morvane::test {

std::int64_t fastSweep(const os::Folder& folder, const dirList& list) {
  return killDuplicates(folder, list);
}

sweepFunction fastSweepAt(std::size_t laneWidth, std::size_t threads, std::size_t keptBytes) {
  return [laneWidth, threads, keptBytes](const os::Folder& folder, const dirList& list) {
    return killDuplicates(folder, list, {}, laneWidth, threads, keptBytes);
  };
}

std::vector<std::size_t> laneWidths() {
  std::vector<std::size_t> widths;
  for (const std::size_t width : {std::size_t{1}, std::size_t{8}, std::size_t{16}}) {
    // With an md5LaneWidth() of 8 this yields 1 and 8.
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
  // Drops what listing the folder logged, so the outcome holds only the sweep's lines.
  log.clear();
  std::map<std::string, std::uint64_t, std::less<>> sizes;
  for (const auto& entry : listing.list) {
    sizes.emplace(entry->name, static_cast<std::uint64_t>(entry->size));
  }
  // For a listed size of 10, a read of 4 at offset 8 counts 2 bytes, and one at 10 counts none.
  const auto withinSize = [&sizes](const os::TestEvent& event) -> std::uint64_t {
    const auto size = sizes.find(event.name);
    if (size == sizes.end() || event.offset >= size->second) return 0;
    return std::min(event.length, size->second - event.offset);
  };
  const auto readsBadBytes = [&](const os::TestEvent& event) {
    if (std::ranges::find(failing, event.name) == failing.end()) return false;
    const auto size = sizes.find(event.name);
    // With failAt at or past the listed size, a read that starts before failAt passes even if its
    // length reaches beyond.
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
          result.bytesRead[std::string(event.name)] += withinSize(event);
          if (readsBadBytes(event)) {
            result.metFailures.emplace(event.name);
            // Returning here means interfere never sees a failing read, though its bytes are
            // already counted.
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
    // Each search restarts at the line's beginning, so path must not occur within "{dir}".
    for (std::size_t at; (at = line.find(path)) != std::string::npos;) {
      line.replace(at, path.size(), "{dir}");
    }
    result.log.push_back(line);
  }
  result.left = namesIn(path);
  // Entries of removed files are included, in listing order.
  for (const auto& entry : listing.list) result.crcs.push_back(entry->crc);
  return result;
}

}  // namespace morvane::test
