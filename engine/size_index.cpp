#include "engine/size_index.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace morvane {

sizeIndex::sizeIndex(const dirList& list) : list_(list), positions_(list.size()) {
  std::iota(positions_.begin(), positions_.end(), std::size_t{0});
  // By size, then position: list order inside a size, as a stable sort would keep it, but
  // sorted in place, where a stable sort takes a second array of every position.
  std::sort(positions_.begin(), positions_.end(), [this](std::size_t a, std::size_t b) {
    return std::pair(sizeAt(a), a) < std::pair(sizeAt(b), b);
  });
}

std::span<const std::size_t> sizeIndex::partnersOf(const dirEntry& reference) const {
  const auto [first, last] =
      std::equal_range(positions_.begin(), positions_.end(), reference.size, bySize{*this});
  return {first, last};
}

std::vector<std::span<const std::size_t>> sizeIndex::sharedSizes() const {
  std::vector<std::span<const std::size_t>> groups;
  for (auto first = positions_.begin(); first != positions_.end();) {
    const std::int64_t size = sizeAt(*first);
    const auto last =
        std::find_if(first, positions_.end(), [&](std::size_t at) { return sizeAt(at) != size; });
    if (last - first > 1) groups.emplace_back(first, last);
    first = last;
  }
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return groups;
}

}  // namespace morvane
