// Memory backed ahead of its first touch: not asked of Windows, where each page comes at its
// first touch.
#include "platform/platform.h"

namespace morvane::os {

void backWithMemory(std::span<std::byte> /*memory*/) {}

}  // namespace morvane::os
