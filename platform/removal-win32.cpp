// The removal of a compared copy on Windows: through the very handle that read it.
#include <cassert>

#include "platform/platform.h"
#include "platform/win32.h"

namespace morvane::os {
namespace {

using namespace sys;

// Marks the file for deletion when its last handle closes. A read-only file refuses that,
// so its mark is cleared through the handle first, and put back if the file still stays.
Error deleteThrough(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    return Error{};
  }
  const DWORD failure = GetLastError();
  FILE_BASIC_INFO basic;
  if (failure != ERROR_ACCESS_DENIED || !basicInfo(handle, basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return errorFrom(failure);
  }
  const DWORD attributes = basic.FileAttributes;
  // Zero times leave the times as they are.
  FILE_BASIC_INFO writable{};
  writable.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &writable, sizeof writable)) {
    return errorFrom(failure);
  }
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    return Error{};
  }
  Error error = lastError();
  FILE_BASIC_INFO restore{};
  restore.FileAttributes = attributes;
  SetFileInformationByHandle(handle, FileBasicInfo, &restore, sizeof restore);
  return error;
}

}  // namespace

// Through the handle that was compared: no name is looked up again, so no other file that
// takes the name meanwhile can be the one that goes. Both copies are held without write
// sharing until they are closed, so there is nothing new to ask of either at the last
// moment.
Removal InputFile::removeEntry(const InputFile& /*kept*/) {
  assert(purpose_ == OpenFor::removal);
  if (removalError_) return Removal{removalError_, {}};
  return Removal{deleteThrough(toHandle(link_ ? linkHandle_ : handle_)), {}};
}

}  // namespace morvane::os
