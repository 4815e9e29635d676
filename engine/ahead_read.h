// What was read of a file ahead of the sweep, waiting until the sweep gets to it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "engine/listing.h"

namespace morvane {

struct aheadRead {
  std::size_t count = 0;  // the bytes copied out: the whole file, as listed
  bool readFailed = false;
  // Its MD5, where it is known that the sweep will hash the file.
  std::optional<std::string> digest;
};

// Where reads made ahead wait: what was read of the record's file, its bytes copied into
// `into`, taken once; nothing if it was not read ahead, or not usefully.
using aheadSource =
    std::function<std::optional<aheadRead>(const dirEntry& record, std::span<std::byte> into)>;

}  // namespace morvane
