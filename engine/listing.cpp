#include "engine/listing.h"

#include <algorithm>

#include "engine/log.h"

namespace morvane {

std::string pathOf(const os::Folder& folder, const std::string& name) {
  return folder.path() + "/" + name;
}

directoryListing readDirectory(os::Folder& folder, const std::string& dirPath) {
  logLine("Reading \"" + shown(dirPath) + "\" into slice...");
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
  // One block holds every record, and each shared reference points into it: a million
  // records would otherwise cost a million allocations and their bookkeeping.
  auto records = std::make_shared<std::vector<dirEntry>>();
  records->reserve(listing.entries.size());
  for (os::ListedEntry& entry : listing.entries) {
    if (entry.isDirectory) continue;
    records->push_back(dirEntry{std::move(entry.name), entry.size, entry.modified,
                                std::string(noCrc), entry.isRegular});
  }
  listing.entries = std::vector<os::ListedEntry>();  // gone before the list grows
  directoryListing result;
  result.list.reserve(records->size());
  for (dirEntry& record : *records) result.list.emplace_back(records, &record);
  return result;
}

}  // namespace morvane
