// The entry record and the flat listing of the target directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace morvane {

// The digest of a file not hashed yet, or whose last attempt could not open it.
inline constexpr std::string_view noCrc = "no crc";

struct dirEntry {
  std::string name;  // inside the directory, no directory part
  std::int64_t size = 0;
  os::FileTime modified;
  std::string crc{noCrc};
};

// Shared so that a digest stored through the list is seen by every later look.
using dirList = std::vector<std::shared_ptr<dirEntry>>;

struct directoryListing {
  dirList list;
  os::Error error;
};

// Every entry of the directory that is not itself a directory, in byte order of the
// names. A link is listed as itself. On error the failure is logged and there is no list.
directoryListing readDirectory(const std::string& dirPath);

}  // namespace morvane
