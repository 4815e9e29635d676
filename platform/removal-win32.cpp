// The removal of a compared copy on Windows: through the very handle that read it.
#include <cassert>
#include <optional>
#include <utility>

#include "platform/platform.h"
#include "platform/win32.h"
#include "platform/win32_rules.h"

namespace morvane::os {
namespace {

using namespace sys;

// FileDispositionInfoEx and its flags, which the headers give only to newer targets than
// the one this build is for.
constexpr auto fileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD dispositionDelete = 0x1;
constexpr DWORD dispositionPosixSemantics = 0x2;
constexpr DWORD dispositionIgnoreReadOnly = 0x10;

// Windows 10 1709 and later take the name away at once (POSIX semantics), though another
// program holds the file with delete sharing, and 1809 and later ignore a read-only mark.
// Nothing when the system or the file system has no such call (older Windows, FAT, exFAT,
// older shares), or not with these flags.
std::optional<Error> deleteAtOnce(HANDLE handle) {
  struct {
    DWORD flags;
  } disposition{dispositionDelete | dispositionPosixSemantics | dispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(handle, fileDispositionInfoEx, &disposition, sizeof disposition)) {
    return Error{};
  }
  const DWORD failure = GetLastError();
  if (dispositionExMissing(failure)) return std::nullopt;
  return errorFrom(failure);
}

// Marks the file for deletion when its last handle closes. A read-only file refuses that,
// so its mark is cleared through the handle first, and put back if the file still stays.
Error markForDeletion(HANDLE handle) {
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

Error deleteThrough(HANDLE handle) {
  if (std::optional<Error> done = deleteAtOnce(handle)) return std::move(*done);
  return markForDeletion(handle);
}

// A handle for the removal of the file that `compared` reads, opened anew from that very
// handle, where another program held the file without sharing its deletion when it was
// opened: tried a few times, while that program may let go.
UniqueHandle reopenForRemoval(HANDLE compared) {
  for (int attempt = 1;; ++attempt) {
    const HANDLE handle = ReOpenFile(compared, removalAccess, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle != INVALID_HANDLE_VALUE) return UniqueHandle(handle);
    if (attempt == busyTries || !busy(GetLastError())) return UniqueHandle();
    Sleep(busyPause);
  }
}

}  // namespace

// Through the handle that was compared: no name is looked up again, so no other file that
// takes the name meanwhile can be the one that goes. Both copies are held without write
// sharing until they are closed, so there is nothing new to ask of either at the last
// moment.
Removal InputFile::removeEntry(const InputFile& /*kept*/) {
  assert(purpose_ == OpenFor::removal);
  const HANDLE compared = toHandle(entryHandle_ != invalidHandle ? entryHandle_ : handle_);
  if (!removalError_) return Removal{deleteThrough(compared), {}};
  if (!busy(static_cast<DWORD>(removalError_.code))) return Removal{removalError_, {}};
  const UniqueHandle again = reopenForRemoval(compared);
  if (!again) return Removal{removalError_, {}};
  return Removal{deleteThrough(again.get()), {}};
}

}  // namespace morvane::os
