#include "engine/copies.h"

namespace morvane {

// No digest starts with '#', and each group's text is its own.
bool knownCopies::standsForGroup(const std::string& crc) {
  return !crc.empty() && crc.front() == '#';
}

void knownCopies::readWithoutDigest(dirEntry& record) {
  record.crc = "#" + std::to_string(groups_.size());
  groupOf_[&record] = groups_.size();
  groups_.push_back(group{{&record}});
}

void knownCopies::add(dirEntry& copy, dirEntry& original) {
  auto found = groupOf_.find(&original);
  if (found == groupOf_.end()) {
    // An original that was hashed: its copies take its digest, and the group is for
    // survivors only.
    found = groupOf_.emplace(&original, groups_.size()).first;
    groups_.push_back(group{{&original}});
  }
  groups_[found->second].members.push_back(&copy);
  groupOf_[&copy] = found->second;
  copy.crc = original.crc;
}

void knownCopies::removed(const dirEntry& record) {
  removed_.insert(&record);
}

std::vector<const dirEntry*> knownCopies::survivors(const dirEntry& record) const {
  std::vector<const dirEntry*> found;
  if (const auto at = groupOf_.find(&record); at != groupOf_.end()) {
    for (const dirEntry* member : groups_[at->second].members) {
      if (!removed_.contains(member)) found.push_back(member);
    }
  } else if (!removed_.contains(&record)) {
    found.push_back(&record);
  }
  return found;
}

bool knownCopies::sameDigest(dirEntry& a, dirEntry& b) {
  if (a.crc == b.crc) return true;  // one digest, or one group
  resolve(a);
  resolve(b);
  return !standsForGroup(a.crc) && a.crc == b.crc;
}

void knownCopies::resolve(const dirEntry& record) {
  if (!standsForGroup(record.crc)) return;
  group& members = groups_[groupOf_.at(&record)];
  if (members.digestSought) return;
  members.digestSought = true;
  for (const dirEntry* source : survivors(record)) {
    if (std::optional<std::string> digest = source_(*source)) {
      for (dirEntry* member : members.members) member->crc = *digest;
      return;
    }
  }
}

}  // namespace morvane
