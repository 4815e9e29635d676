// The plain algorithm the sweep must behave like: a double loop over the whole list, every
// digest from getMD5fromFile, and the same check before each removal.
#pragma once

#include <cstdint>
#include <string>

#include "engine/digest.h"
#include "engine/listing.h"
#include "platform/platform.h"

namespace morvane::test {

// The MD5 of the content of the folder's file `name` as 32 lowercase hex characters, read as
// a file the listing saw at `expectedSize`. Failures are logged with the file's path and
// folded into the result: noCrc when the file cannot be opened, the empty text when it
// opened but could not be read to its end (anything but a regular file counts as that).
std::string getMD5fromFile(const os::Folder& folder, const std::string& name,
                           std::int64_t expectedSize = unknownSize);

std::int64_t plainSweep(const os::Folder& folder, const dirList& list);

}  // namespace morvane::test
