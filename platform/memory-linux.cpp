// Memory backed ahead of its first touch.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

namespace morvane::os {

// MADV_POPULATE_WRITE came with Linux 5.14; an older kernel refuses it, and the pages then
// come at their first touch, as they would have anyway.
void backWithMemory(std::span<std::byte> memory) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(memory.data());
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + memory.size()) / page * page;
  if (end > first) {
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
}

}  // namespace morvane::os
