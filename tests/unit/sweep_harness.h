// Runs a sweep over a real folder and records what it did and what it asked of the
// platform, for the tests that hold the sweep to the plain algorithm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/lanes/workers.h"
#include "engine/listing.h"
#include "engine/reference_bytes.h"
#include "platform/platform.h"
#include "platform/test_hook.h"

namespace morvane::test {

using sweepFunction = std::function<std::int64_t(const os::Folder&, const dirList&)>;

// A reference's kept bytes made few, so that files of a few MiB are longer than them.
inline constexpr std::size_t fewKeptBytes = std::size_t{1} << 20;

// The sweep, with the lanes this processor has or with `laneWidth` of them, on `threads`,
// keeping `keptBytes` of each reference.
std::int64_t fastSweep(const os::Folder& folder, const dirList& list);
sweepFunction fastSweepAt(std::size_t laneWidth, std::size_t threads = coreCount(),
                          std::size_t keptBytes = rememberedBytes::defaultCapacity);
// Every lane width this processor runs: 1, and 8 and 16 where it has them.
std::vector<std::size_t> laneWidths();

// What a sweep did to a folder, and what it asked of the platform.
struct sweepOutcome {
  std::vector<std::string> log;  // "{dir}" stands for the folder
  std::vector<std::string> left;
  std::vector<std::string> crcs;
  std::int64_t removed = 0;
  std::map<std::string, int> opens;  // per name
  // Per name, the bytes its reads asked for within its listed size: what came from its file.
  std::map<std::string, std::uint64_t> bytesRead;
  int md5Runs = 0;
  std::set<std::string> metFailures;  // the failing files whose bad bytes a read asked for
};

// Runs the sweep over the folder with every read of the names in `failing` that asks for a
// byte at or past `failAt` of the file failing, as a bad sector there makes it however long
// the read, and `interfere` reaching every point of
// the platform's test seam after the counting, as another program might.
sweepOutcome sweepFolder(const std::string& folder, const sweepFunction& sweep,
                         const std::vector<std::string>& failing = {}, std::uint64_t failAt = 0,
                         const os::TestHook& interfere = {});

}  // namespace morvane::test
