// Batches of small files on Windows, which reads them one after the other.
#include "platform/platform.h"

namespace morvane::os {

// Windows reads the files one after the other: each is opened, read once and closed as
// InputFile does for hashing.
struct FileBatch::Ring {};

FileBatch::FileBatch(Way way) : way_(way) {}
FileBatch::~FileBatch() = default;

void FileBatch::read(const Folder& folder, std::span<WholeRead> files) {
  for (WholeRead& file : files) readAlone(folder, file);
}

}  // namespace morvane::os
