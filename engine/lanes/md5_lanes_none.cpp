// A compiler or processor for which no lanes are built: one message at a time.
#include "engine/lanes/md5_lanes_table.h"

namespace morvane::lanes {

std::span<const kernel> runnableKernels() {
  return {};
}

}  // namespace morvane::lanes
