#include "engine/copies.h"

#include <functional>

#include "engine/crc.h"

namespace morvane {
namespace {

std::pair<const dirEntry*, const dirEntry*> unordered(const dirEntry& a, const dirEntry& b) {
  if (std::less<const dirEntry*>()(&b, &a)) return {&b, &a};
  return {&a, &b};
}

}  // namespace

std::string knownCopies::startGroup(dirEntry& original) {
  original.crc = standInFor(groups_.size());
  groupOf_[&original] = groups_.size();
  groups_.push_back(group{{&original}});
  return original.crc;
}

void knownCopies::add(dirEntry& copy, dirEntry& original) {
  copy.crc = original.crc;
  if (const auto found = groupOf_.find(&original); found != groupOf_.end()) {
    groups_[found->second].members.push_back(&copy);
    groupOf_[&copy] = found->second;
  }
}

std::string knownCopies::apart(dirEntry& record, const dirEntry& other) {
  std::string standIn = startGroup(record);
  apart_.insert(unordered(record, other));
  return standIn;
}

void knownCopies::removed(const dirEntry& record) {
  removed_.insert(&record);
}

bool knownCopies::sameDigest(dirEntry& a, dirEntry& b) {
  if (!isDigest(a.crc) || !isDigest(b.crc)) return false;
  if (a.crc == b.crc) return true;  // one digest, or one group
  if (apart_.contains(unordered(a, b))) return false;
  resolve(a);
  resolve(b);
  return !isStandIn(a.crc) && a.crc == b.crc;
}

void knownCopies::resolve(const dirEntry& record) {
  if (!isStandIn(record.crc)) return;
  group& found = groups_[groupOf_.at(&record)];
  if (found.digestSought) return;
  found.digestSought = true;
  if (std::optional<std::string> digest = source_(found.members)) {
    for (dirEntry* member : found.members) member->crc = *digest;
  }
}

}  // namespace morvane
