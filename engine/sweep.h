// The duplicate sweep: of every matching pair, the later-modified copy goes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/listing.h"

namespace morvane {

// Hashes the files of dirPath that share a size with a reference and deletes the newer
// copy of each matching pair, but only while a distinct, byte-identical copy stays.
// Stores every digest in the records and gives back how many copies went.
std::int64_t killDuplicates(const std::string& dirPath, const dirList& list);

// Why `doomed` must stay although its digest matches `kept`'s, or the empty text when
// `kept` is another file with the very same bytes.
std::string reasonToKeep(const std::string& dirPath, const dirEntry& doomed, const dirEntry& kept);

}  // namespace morvane
