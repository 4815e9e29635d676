// The list's positions grouped by size, which is all the sweep needs to find a reference's
// partners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/listing.h"

namespace morvane {

// Positions grouped by size, list order kept inside a group: a reference meets the records
// of its size in the order of a walk over the whole list, and no other record, which fails
// the size test anyway.
class sizeIndex {
 public:
  explicit sizeIndex(const dirList& list);

  // The positions of the records of the reference's size, the reference among them.
  std::span<const std::size_t> partnersOf(const dirEntry& reference) const;
  // The positions of each size that more than one record has, the sizes in the order of
  // their first records.
  std::vector<std::span<const std::size_t>> sharedSizes() const;
  const dirList& list() const { return list_; }

 private:
  // Compares positions by their record's size, and with a size itself.
  struct bySize {
    const sizeIndex& index;
    bool operator()(std::size_t at, std::int64_t size) const { return index.sizeAt(at) < size; }
    bool operator()(std::int64_t size, std::size_t at) const { return size < index.sizeAt(at); }
  };

  std::int64_t sizeAt(std::size_t at) const { return list_[at]->size; }

  const dirList& list_;
  std::vector<std::size_t> positions_;
};

}  // namespace morvane
