// What was read of a file ahead of the sweep, waiting until the sweep gets to it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/listing.h"
#include "platform/platform.h"

namespace morvane {

struct aheadRead {
  std::size_t count = 0;  // the bytes copied out from its start
  bool whole = true;      // they are the whole file, as listed; or else its first block
  bool readFailed = false;
  // Its MD5, where it is known that the sweep will hash the file.
  std::optional<std::string> digest;
  // Still open for hashing, at the end of the bytes copied out.
  std::unique_ptr<os::InputFile> file;
  bool observed = false;  // its blocks were told to the sweep's observer as they were read
};

// Where reads made ahead wait: what was read of the record's file, its bytes copied into
// `into`, taken once; nothing if it was not read ahead, or not usefully.
using aheadSource =
    std::function<std::optional<aheadRead>(const dirEntry& record, std::span<std::byte> into)>;

}  // namespace morvane
