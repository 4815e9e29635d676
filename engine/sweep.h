// The duplicate sweep: of every matching pair, the later-modified copy goes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/digest.h"
#include "engine/listing.h"
#include "engine/progress.h"

namespace morvane {

// Reads the files of the folder that share a size with a reference and deletes the newer
// copy of each matching pair, but only while a distinct, byte-identical copy stays.
// Stores in the records every digest it computes, or for files found identical to others
// a crc that stands for their digest, and gives back how many copies went.
// Reports how far it got to `observer`, if there is one.
std::int64_t killDuplicates(const os::Folder& folder, const dirList& list,
                            progressObserver observer = {});

// Removes `doomed` when `kept` is another regular file of the folder, not a link, with the
// very same bytes, and neither changed meanwhile. Gives back the empty text then, and
// otherwise why `doomed` stays although its digest matches `kept`'s. `onRead` is told of
// the bytes the comparison reads.
std::string removeIfIdentical(const os::Folder& folder, const dirEntry& doomed,
                              const dirEntry& kept, const readObserver& onRead = {});

}  // namespace morvane
