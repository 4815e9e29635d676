// What the sweep knows of files that hold the same bytes, so that their digest is computed
// only when a comparison needs it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/listing.h"

namespace morvane {

// Two files hold the same bytes when both were read to their ends, side by side, as two
// distinct regular files. Such records need no digest to match each other: they share a
// crc that stands for the digest of their group until a comparison with other bytes needs
// the real one. That crc behaves like a digest everywhere: it is neither noCrc nor empty,
// equal crcs mean equal digests, and sameDigest tells whether it equals any other.
class knownCopies {
 public:
  // The digest of a record's file, or nothing if it cannot be had. Logs nothing.
  using digestSource = std::function<std::optional<std::string>(const dirEntry&)>;

  explicit knownCopies(digestSource source) : source_(std::move(source)) {}

  // `record` was read to its end without being hashed: it starts a group of its own.
  void readWithoutDigest(dirEntry& record);
  // `copy` holds the bytes of `original`, which was read to its end, and takes its crc.
  void add(dirEntry& copy, dirEntry& original);
  // The record's file was removed, so it no longer serves as a source of its group's bytes.
  void removed(const dirEntry& record);
  // The records known to hold the bytes of `record` whose files were not removed, in the
  // order they joined; `record` itself among them unless it was removed.
  std::vector<const dirEntry*> survivors(const dirEntry& record) const;

  // Whether the digests that two crcs stand for are equal; neither may be noCrc or empty.
  // A group's digest is computed when that alone can tell, at most once, from the first of
  // its surviving files that can be hashed. When none can, its crc equals only its own.
  bool sameDigest(dirEntry& a, dirEntry& b);

 private:
  struct group {
    std::vector<dirEntry*> members;
    bool digestSought = false;
  };

  static bool standsForGroup(const std::string& crc);
  void resolve(const dirEntry& record);

  digestSource source_;
  std::vector<group> groups_;
  std::unordered_map<const dirEntry*, std::size_t> groupOf_;
  std::unordered_set<const dirEntry*> removed_;
};

}  // namespace morvane
