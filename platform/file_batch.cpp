// What every platform's FileBatch falls back on.
#include "platform/platform.h"

namespace morvane::os {

void FileBatch::readAlone(const Folder& folder, WholeRead& file) {
  file.count = 0;
  file.readError = Error{};
  InputFile input;
  file.openError = input.open(folder, std::string(file.name));
  if (file.openError) return;
  const ReadResult result = input.read(file.buffer);
  file.count = result.count;
  file.readError = result.error;
}

}  // namespace morvane::os
