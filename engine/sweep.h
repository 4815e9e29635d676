// The duplicate sweep: of every matching pair, the later-modified copy goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/lanes/md5_lanes.h"
#include "engine/lanes/workers.h"
#include "engine/listing.h"
#include "engine/progress.h"
#include "engine/reference_bytes.h"

namespace morvane {

// Reads the files of the folder that share a size with a reference and deletes the newer
// copy of each matching pair, but only while a distinct, byte-identical copy stays.
// Stores in the records every digest it computes, or for files found identical to others
// a crc that stands for their digest, and gives back how many copies went.
// Reports how far it got to `observer`, if there is one. Digests are computed `laneWidth`
// at a time where that is faster (16, 8, or 1: one at a time, through the platform), on
// up to `threads` threads; all else, and so all it does and logs, on the caller's. Up to
// `keptBytes` of a reference are kept in memory for its later partners.
std::int64_t killDuplicates(const os::Folder& folder, const dirList& list,
                            progressObserver observer = {}, std::size_t laneWidth = md5LaneWidth(),
                            std::size_t threads = coreCount(),
                            std::size_t keptBytes = rememberedBytes::defaultCapacity);

}  // namespace morvane
