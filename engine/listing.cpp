#include "engine/listing.h"

#include <algorithm>

#include "engine/log.h"

namespace morvane {

std::string pathOf(const os::Folder& folder, const std::string& name) {
  return folder.path() + "/" + name;
}

directoryListing readDirectory(os::Folder& folder, const std::string& dirPath) {
  logLine("Reading \"" + dirPath + "\" into slice...");
  os::Error error = folder.open(dirPath);
  os::Listing listing;
  if (!error) {
    listing = folder.list();
    error = listing.error;
  }
  if (error) {
    logLine("Error while reading directory: " + error.text);
    return directoryListing{{}, error};
  }
  // std::string compares as unsigned bytes, which for UTF-8 is code point order.
  std::ranges::sort(listing.entries, {}, &os::ListedEntry::name);
  directoryListing result;
  // A million entries: the list's growth by doubling would add its own size again at peak.
  result.list.reserve(listing.entries.size());
  for (os::ListedEntry& entry : listing.entries) {
    if (entry.isDirectory) continue;
    result.list.push_back(std::make_shared<dirEntry>(
        dirEntry{std::move(entry.name), entry.size, entry.modified, std::string(noCrc)}));
  }
  return result;
}

}  // namespace morvane
