// Memory backed ahead of its first touch.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The headers of a C library older than Linux 5.14 do not name it.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace morvane::os {

// MADV_POPULATE_WRITE came with Linux 5.14; an older kernel refuses it, and the pages then
// come at their first touch, as they would have anyway.
void backWithMemory(std::span<std::byte> memory) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t intoPage = reinterpret_cast<std::uintptr_t>(memory.data()) % page;
  const std::size_t skip = intoPage == 0 ? 0 : page - intoPage;
  if (memory.size() <= skip) return;
  const std::size_t length = (memory.size() - skip) / page * page;
  if (length > 0) madvise(memory.data() + skip, length, MADV_POPULATE_WRITE);
}

}  // namespace morvane::os
