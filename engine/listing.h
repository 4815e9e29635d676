// The entry record and the flat listing of the target directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crc.h"
#include "platform/platform.h"

namespace morvane {

struct dirEntry {
  std::string name;  // inside the directory, no directory part
  std::int64_t size = 0;
  // The flag lies in the time's padding: 88 bytes a record, not 96, which a folder of a
  // million files feels.
  [[no_unique_address]] os::FileTime modified;
  bool regular = false;  // listed as a plain file, no link or special file
  std::string crc{noCrc};
};

// Shared so that a digest stored through the list is seen by every later look.
using dirList = std::vector<std::shared_ptr<dirEntry>>;

struct directoryListing {
  dirList list;
  os::Error error;
};

// Opens `folder` at dirPath, to be held for the rest of the run, and lists every entry
// that is not itself a directory, in byte order of the names. A link is listed as itself.
// On error the failure is logged and there is no list.
directoryListing readDirectory(os::Folder& folder, const std::string& dirPath);

// The path the user reads for a file of the folder: the folder as given, "/" and the name,
// joined as they are, so that a target "C:\x\" yields "C:\x\/name".
std::string pathOf(const os::Folder& folder, const std::string& name);

}  // namespace morvane
