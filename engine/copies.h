// What the sweep knows of files that hold the same bytes, or that differ, so that their
// digest is computed only when a comparison needs it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/listing.h"

namespace morvane {

// Files proven to hold the same bytes, read to their ends side by side, need no digest to
// match each other: they share a stand-in crc until a comparison with other bytes needs the
// real one. A stand-in behaves like a digest everywhere: it is neither noCrc nor empty,
// equal crcs mean equal digests, and sameDigest tells whether it equals any other.
class knownCopies {
 public:
  // The MD5 of the bytes that a group's members hold, or nothing if it cannot be had.
  // Logs nothing.
  using digestSource =
      std::function<std::optional<std::string>(const std::vector<dirEntry*>& members)>;

  // A group's digest is computed from `source` when only a digest can tell.
  explicit knownCopies(digestSource source) : source_(std::move(source)) {}

  // `original`, read to its end, starts a group: gives back the stand-in it now holds.
  std::string startGroup(dirEntry& original);
  // `copy` holds the bytes of `original` and takes its crc, a stand-in or a digest.
  void add(dirEntry& copy, dirEntry& original);
  // `record` was read only as far as it differs from `other`: gives back the stand-in it is
  // to hold, its own, which never matches `other`'s crc.
  std::string apart(dirEntry& record, const dirEntry& other);
  // The record's file was removed: it can no longer be read for its group's digest.
  void removed(const dirEntry& record);
  bool wasRemoved(const dirEntry& record) const { return removed_.contains(&record); }

  // Whether both crcs are digests, or stand for digests, and those are equal. A group's
  // digest is computed when that alone can tell, at most once; when it cannot be had, its
  // stand-in equals only itself. Files known to differ need none.
  bool sameDigest(dirEntry& a, dirEntry& b);

 private:
  struct group {
    std::vector<dirEntry*> members;
    bool digestSought = false;
  };

  void resolve(const dirEntry& record);

  digestSource source_;

  std::vector<group> groups_;
  std::unordered_map<const dirEntry*, std::size_t> groupOf_;
  std::unordered_set<const dirEntry*> removed_;
  std::set<std::pair<const dirEntry*, const dirEntry*>> apart_;
};

}  // namespace morvane
