// What every platform's FileBatch falls back on.
#include "platform/platform.h"

namespace morvane::os {

void FileBatch::readAlone(const Folder& folder, WholeRead& file) {
  file.count = 0;
  file.readError = Error{};
  InputFile input;
  file.openError = input.open(folder, std::string(file.name));
  if (file.openError) return;
  // A read may give less than asked before the end, as a FUSE daemon may: only one that
  // gives nothing is the end.
  for (;;) {
    const ReadResult result = input.read(file.buffer.subspan(file.count));
    file.count += result.count;
    file.readError = result.error;
    if (result.error || result.count == 0 || file.count == file.buffer.size()) return;
  }
}

}  // namespace morvane::os
