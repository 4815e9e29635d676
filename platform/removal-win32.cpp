// The removal of a compared copy on Windows: through the very handle that read it.
#include <cassert>
#include <optional>
#include <utility>

#include "platform/platform.h"
#include "platform/test_hook.h"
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

// Windows 10 1607 and later take the name away at once (POSIX semantics), though another
// program holds the file with delete sharing, and 1809 and later ignore a read-only mark;
// before 1809 the flag for that is refused, and the call is made without it. Nothing when
// the system or the file system has no such call (older Windows, FAT, exFAT, older shares).
std::optional<Error> deleteAtOnce(HANDLE handle) {
  DWORD failure = ERROR_SUCCESS;
  for (const DWORD flags :
       {dispositionDelete | dispositionPosixSemantics | dispositionIgnoreReadOnly,
        dispositionDelete | dispositionPosixSemantics}) {
    struct {
      DWORD flags;
    } disposition{flags};
    if (SetFileInformationByHandle(handle, fileDispositionInfoEx, &disposition,
                                   sizeof disposition)) {
      return Error{};
    }
    failure = GetLastError();
    if (!dispositionExMissing(failure)) return errorFrom(failure);
  }
  return std::nullopt;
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

// A read-only file meets access denied where the read-only mark is not ignored (before
// 1809, or a server that drops the flag): the older call then clears the mark first.
Error deleteThrough(HANDLE handle) {
  std::optional<Error> done = deleteAtOnce(handle);
  if (done && done->code != ERROR_ACCESS_DENIED) return std::move(*done);
  return markForDeletion(handle);
}

// A handle for the removal of the file that `compared` reads, opened anew from that very
// handle, where another program held the file without sharing its deletion when it was
// opened: tried a few times, while that program may let go. The folder may grant deleting
// where the file's own rights refuse writing its attributes: then deleting alone. The test
// seam may have it reopened by a path instead: as a reopen over SMB travels, or where the
// file object is now, as a local reopen finds it, which Wine's does not.
HANDLE reopen(HANDLE compared, const std::string& path, const std::string& name, DWORD access) {
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  if (const Error seam = reach(TestPoint::reopen, name)) {
    const std::string& byPath = seam.code == reopenThere ? seam.text : path;
    return openPath(widen(byPath), access, share, FILE_FLAG_OPEN_REPARSE_POINT);
  }
  return ReOpenFile(compared, access, share, FILE_FLAG_OPEN_REPARSE_POINT);
}

UniqueHandle reopenForRemoval(HANDLE compared, const std::string& path, const std::string& name) {
  for (int attempt = 1;; ++attempt) {
    HANDLE handle = reopen(compared, path, name, removalAccess);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      handle = reopen(compared, path, name, DELETE);
    }
    if (handle != INVALID_HANDLE_VALUE) return UniqueHandle(handle);
    if (attempt == busyTries || !busy(GetLastError())) return UniqueHandle();
    Sleep(busyPause);
  }
}

// What tells a file from another through its handle: its id (the 128-bit one where the
// volume gives it, else the index) and its stamp.
struct identity {
  FileId id;
  FileStamp stamp;
  bool operator==(const identity&) const = default;
};

std::optional<identity> identityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  identity found;
  if (!GetFileInformationByHandle(handle, &info) || !stampOf(handle, found.stamp)) {
    return std::nullopt;
  }
  found.id = idOf(handle, info, true);
  return found;
}

// Whether a reopened handle reaches the compared file, as `recorded` when it was opened:
// over SMB a reopen travels as an open by the path, which a save that replaced the name
// meanwhile leads elsewhere.
bool sameFile(HANDLE reopened, const identity& recorded) {
  const std::optional<identity> again = identityOf(reopened);
  return again && again == recorded;
}

// Whether the name in the held folder still leads to the reopened file, as that name and
// not as another file's short alias. Locally a reopen reaches the very file object
// ("ReOpenFile"), wherever its name is now: one that another program moved to another
// folder of the volume during the tries would go there.
bool stillNamed(const childOf& entry, HANDLE reopened) {
  const HANDLE opened =
      openChild(entry, FILE_READ_ATTRIBUTES, shareAll, FILE_FLAG_OPEN_REPARSE_POINT);
  if (opened == INVALID_HANDLE_VALUE) return false;
  const UniqueHandle named(opened);
  if (!openedAs(named.get(), entry.name)) return false;
  const std::optional<identity> there = identityOf(named.get());
  const std::optional<identity> again = identityOf(reopened);
  return there && again && there->id == again->id;
}

}  // namespace

// Through the handle that was compared: no name is looked up again, so no other file that
// takes the name meanwhile can be the one that goes. Both copies are held without write
// sharing until they are closed, so there is nothing new to ask of either at the last
// moment.
Removal InputFile::removeEntry(const InputFile& /*kept*/) {
  assert(purpose_ == OpenFor::removal);
  // The removal itself breaks an oplock on the file, and would wait for its own answer.
  oplock_.reset();
  if (askedFor_) return Removal{Error{changedError, "it changed"}, {}};
  const HANDLE compared = toHandle(entryHandle_ != invalidHandle ? entryHandle_ : handle_);
  if (!removalError_) return Removal{deleteThrough(compared), {}};
  if (!busy(static_cast<DWORD>(removalError_.code))) return Removal{removalError_, {}};
  // The entry of a link or of a file that a filter serves was not the one read: it is held
  // as it is now.
  const std::optional<identity> recorded = entryHandle_ == invalidHandle
                                               ? std::optional<identity>(identity{id_, stamp_})
                                               : identityOf(compared);
  const UniqueHandle again = reopenForRemoval(compared, path_, name_);
  if (!again) return Removal{removalError_, {}};
  const childOf entry{toHandle(folder_), widen(name_)};
  if (!recorded || !sameFile(again.get(), *recorded) || !stillNamed(entry, again.get())) {
    return Removal{Error{changedError, "it changed"}, {}};
  }
  return Removal{deleteThrough(again.get()), {}};
}

}  // namespace morvane::os
