// The parts of InputFile that are the same on every platform.
#include "platform/platform.h"

namespace morvane::os {

InputFile::~InputFile() {
  close();
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), regular_(other.regular_), id_(other.id_), size_(other.size_) {
  other.handle_ = invalidHandle;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    regular_ = other.regular_;
    id_ = other.id_;
    size_ = other.size_;
    other.handle_ = invalidHandle;
  }
  return *this;
}

}  // namespace morvane::os
