#include "engine/listing.h"

#include <algorithm>

#include "engine/log.h"

namespace morvane {

directoryListing readDirectory(const std::string& dirPath) {
  logLine("Reading \"" + dirPath + "\" into slice...");
  os::Listing listing = os::listDirectory(dirPath);
  if (listing.error) {
    logLine("Error while reading directory: " + listing.error.text);
    return directoryListing{{}, listing.error};
  }
  // std::string compares as unsigned bytes, which for UTF-8 is code point order.
  std::ranges::sort(listing.entries, {}, &os::ListedEntry::name);
  directoryListing result;
  for (os::ListedEntry& entry : listing.entries) {
    if (entry.isDirectory) continue;
    result.list.push_back(std::make_shared<dirEntry>(
        dirEntry{std::move(entry.name), entry.size, entry.modified, std::string(noCrc)}));
  }
  return result;
}

}  // namespace morvane
