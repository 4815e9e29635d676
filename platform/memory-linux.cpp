// Memory backed ahead of its first touch, and the address space that each thread sets aside.
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux.h"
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

// A thread sets aside address space for its stack (the stack limit, 8 MiB by default) and,
// with glibc, for a malloc arena of its own (64 MiB), so that under a limit on the address
// space (ulimit -v) a run on eight CPUs would need many times what it needs on one. The
// workers keep their buffers on the heap and allocate little: a stack of 1 MiB and the one
// arena that every thread shares serve them.
void sys::keepThreadsSmall() {
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t small;
  if (pthread_attr_init(&small) != 0) return;
  if (pthread_attr_setstacksize(&small, std::size_t{1} << 20) == 0) {
    pthread_setattr_default_np(&small);
  }
  pthread_attr_destroy(&small);
}

}  // namespace morvane::os
