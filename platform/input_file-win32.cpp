// A file of the folder opened for reading, on Windows: held against other writers while it
// is compared, read through a link, and identified by its volume and index.
#include <algorithm>
#include <cassert>
#include <limits>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/win32.h"
// After windows.h.
#include <winternl.h>

#include "platform/test_hook.h"
#include "platform/win32_path.h"
#include "platform/win32_rules.h"

namespace morvane::os {
namespace {

// The name without the dots and blanks that end it, as Wine reports "x." and "y ".
std::wstring_view withoutTrailingDotsAndBlanks(std::wstring_view name) {
  const std::size_t end = name.find_last_not_of(L". ");
  return end == std::wstring_view::npos ? std::wstring_view() : name.substr(0, end + 1);
}

}  // namespace

namespace sys {

// FileNormalizedNameInfo (Windows 8 and later), whose value the headers shift with the
// target they build for.
constexpr auto normalizedNameClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(24);

// Whether the entry that a handle reaches is the one of that name: a case-insensitive
// lookup on a folder that holds both "A" and "a" (a Linux folder seen through Wine, or a
// case-sensitive NTFS folder) opens "a" once "A" is gone, and a name that went away may be
// another file's short alias (PHOTO~1.JPG). The normalized name gives every name long, as
// listed; the plain one is the name as it was opened, short or not, where no other is
// given. Only Wine's own spelling, without the dots and blanks that end the name, is the
// same file.
bool openedAs(HANDLE handle, std::wstring_view name) {
  alignas(FILE_NAME_INFO) std::byte buffer[sizeof(FILE_NAME_INFO) + std::size_t{2} * 32768];
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (!GetFileInformationByHandleEx(handle, normalizedNameClass, info, sizeof buffer) &&
      !GetFileInformationByHandleEx(handle, FileNameInfo, info, sizeof buffer)) {
    return true;  // nothing to tell; the lookup is trusted then
  }
  const std::wstring_view opened(info->FileName, info->FileNameLength / sizeof(wchar_t));
  const std::size_t slash = opened.find_last_of(L'\\');
  const std::wstring_view last =
      slash == std::wstring_view::npos ? opened : opened.substr(slash + 1);
  return last == name || (!last.empty() && last == withoutTrailingDotsAndBlanks(name));
}

// CreateFileW's flags as NtCreateFile's options.
HANDLE openChild(const childOf& child, DWORD access, DWORD share, DWORD flags) {
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
  if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) options |= FILE_OPEN_REPARSE_POINT;
  if ((flags & FILE_FLAG_SEQUENTIAL_SCAN) != 0) options |= FILE_SEQUENTIAL_ONLY;
  if ((flags & FILE_FLAG_BACKUP_SEMANTICS) != 0) options |= FILE_OPEN_FOR_BACKUP_INTENT;
  const auto bytes = static_cast<USHORT>(child.name.size() * sizeof(wchar_t));
  UNICODE_STRING name{bytes, bytes, const_cast<PWSTR>(child.name.c_str())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, child.folder, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  const NTSTATUS result =
      NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status,
                   nullptr, 0, share, FILE_OPEN, options, nullptr, 0);
  if (result < 0) {
    SetLastError(RtlNtStatusToDosError(result));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace sys

namespace {

using namespace sys;

// Hashing lets other programs go on writing, renaming and removing, as any reader does; a
// file held open for hashing ahead of the sweep then never stands in the way of the removal
// of another of its names. A comparison before a removal lets nothing happen: neither file
// can change under it, and no other program may remove it meanwhile.
DWORD shareFor(OpenFor purpose) {
  return purpose == OpenFor::hashing ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                     : FILE_SHARE_READ;
}

UniqueHandle owned(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Explorer's thumbnail and preview handlers and the indexer hold a file for a moment
// without sharing it. An open for a comparison that meets such a moment is tried again, a
// few times, before the refusal stands.
HANDLE openPatiently(const childOf& file, DWORD access, DWORD share, DWORD flags) {
  for (int attempt = 1;; ++attempt) {
    const HANDLE handle = openChild(file, access, share, flags);
    if (handle != INVALID_HANDLE_VALUE || attempt == busyTries || !busy(GetLastError())) {
      return handle;
    }
    Sleep(busyPause);
  }
}

// The file that the copy that stays reads, by id, while it is open: a hard link of it cannot
// be opened for its removal meanwhile, and that holder is this run.
FileId& keptNow() {
  static FileId kept;
  return kept;
}

// Whether the entry is a name of the file that the copy that stays reads. Leaves the last
// error as it was.
bool isTheKeptFile(const childOf& file) {
  const DWORD failure = GetLastError();
  const UniqueHandle probe = owned(openChild(file, 0, shareAll, FILE_FLAG_OPEN_REPARSE_POINT));
  BY_HANDLE_FILE_INFORMATION info;
  const bool kept = probe && GetFileInformationByHandle(probe.get(), &info) &&
                    idOf(probe.get(), info, true) == keptNow();
  SetLastError(failure);
  return kept;
}

// Patiently, unless what refuses it is the copy that stays.
HANDLE openForRemoval(const childOf& file, DWORD access, DWORD share, DWORD flags) {
  const HANDLE handle = openChild(file, access, share, flags);
  if (handle != INVALID_HANDLE_VALUE || !busy(GetLastError()) || isTheKeptFile(file)) {
    return handle;
  }
  return openPatiently(file, access, share, flags);
}

// The entry itself, not what it may lead to: a link is removed as itself, never its target.
// It is opened for its removal patiently, as a copy that stays is, so that a program that
// holds it for a moment without sharing its deletion lets the pair take the main way: held
// without delete sharing, nothing can move it before it goes. Where the right to delete it
// is still refused, it is opened to be read and compared, as the other copies are, and
// `removalError` tells why it cannot go. Then it shares deleting: another program's handle
// that held up the removal may be gone by the time of the removal, and one of ours that
// asks for deleting would otherwise be refused by this one. Empty on failure, with the
// system's last error.
UniqueHandle openEntry(const childOf& file, OpenFor purpose, DWORD share, Error& removalError) {
  constexpr DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN;
  if (purpose == OpenFor::hashing) return owned(openChild(file, GENERIC_READ, share, flags));
  if (purpose == OpenFor::keeping) return owned(openPatiently(file, GENERIC_READ, share, flags));
  UniqueHandle entry = owned(openForRemoval(file, GENERIC_READ | removalAccess, share, flags));
  // The folder may grant deleting (FILE_DELETE_CHILD) where the file's own rights refuse
  // writing its attributes; then only a read-only mark cannot be cleared.
  if (!entry && GetLastError() == ERROR_ACCESS_DENIED) {
    entry = owned(openForRemoval(file, GENERIC_READ | DELETE, share, flags));
  }
  if (entry) return entry;
  if (GetLastError() != ERROR_ACCESS_DENIED && !busy(GetLastError())) return entry;
  removalError = lastError();
  return owned(openPatiently(file, GENERIC_READ, share | FILE_SHARE_DELETE, flags));
}

// What is read of an entry: the entry itself, or for a reparse point what it leads to, so
// that a filter (cloud files, deduplication) serves the data it stands for. Only a name
// surrogate counts as a link; a file whose data is elsewhere is not read at all.
struct readSide {
  UniqueHandle target;  // empty where the entry itself is read
  BY_HANDLE_FILE_INFORMATION info{};
  bool link = false;
  bool isEntry = true;  // no link, and the target is the entry's own file
};

DWORD reparseTagOf(HANDLE entry, DWORD attributes) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      !GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag)) {
    return 0;
  }
  return tag.ReparseTag;
}

Error notOnDevice() {
  return Error{notOnDeviceError, "its data is not on this device (a file kept online)"};
}

// Whether the data of a reparse point that is no link is served by a filter (a cloud file, a
// deduplicated one); the test seam may take a plain file for one.
bool servedByAFilter(DWORD attributes, std::string_view name) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
         reach(TestPoint::servedByAFilter, name);
}

Error openReadSide(const childOf& file, std::string_view name, OpenFor purpose, DWORD share,
                   HANDLE entry, readSide& side) {
  if (GetFileType(entry) != FILE_TYPE_DISK) return Error{};
  if (!GetFileInformationByHandle(entry, &side.info)) return lastError();
  const DWORD attributes = side.info.dwFileAttributes;
  const entryKind kind = kindOf(attributes, reparseTagOf(entry, attributes));
  if (kind == entryKind::notOnDevice) return notOnDevice();
  if (!servedByAFilter(attributes, name)) return Error{};
  side.link = kind == entryKind::link;
  // Through the reparse point, which the entry handle keeps from being changed meanwhile.
  // What a filter serves is the entry's own file: where the entry may take the right to
  // delete it, this second handle must share that, or the one would refuse the other. No
  // other program gains by it, as the entry still shares only reading where it holds it.
  const DWORD readShare =
      purpose == OpenFor::removal && !side.link ? share | FILE_SHARE_DELETE : share;
  side.target = owned(openChild(file, GENERIC_READ, readShare, FILE_FLAG_SEQUENTIAL_SCAN));
  if (!side.target) return lastError();
  const BY_HANDLE_FILE_INFORMATION entryInfo = side.info;
  side.info = {};
  if (GetFileType(side.target.get()) == FILE_TYPE_DISK &&
      !GetFileInformationByHandle(side.target.get(), &side.info)) {
    return lastError();
  }
  // The name is opened a second time, and where the entry shares deleting another program
  // may have renamed it away and put another file there between the two opens: what is
  // read must be the entry's file, which the removal takes.
  side.isEntry =
      side.link || (idOf(side.target.get(), side.info, true) == idOf(entry, entryInfo, true));
  return Error{};
}

// The open's failure, the system's last error. A file that a comparison cannot hold but a
// hashing open could read is one that another program holds open for writing.
Error whyNotOpened(const childOf& file, OpenFor purpose) {
  Error error = lastError();
  if (purpose == OpenFor::hashing || !busy(static_cast<DWORD>(error.code))) return error;
  const HANDLE reader = openChild(file, GENERIC_READ, shareAll, FILE_FLAG_OPEN_REPARSE_POINT);
  if (reader == INVALID_HANDLE_VALUE) return error;
  CloseHandle(reader);
  return Error{openForWritingError, "it is open for writing by another program"};
}

}  // namespace

struct InputFile::Win32 {
  static void askOplockOnce(InputFile& file);
  static void letGoIfAskedFor(InputFile& file);
};

// At the first read, once the pair's other copy is open too: an open of ours that the held
// handle refuses (a hard link of the copy that stays, opened for its removal) would break
// the oplock, and wait on it.
void InputFile::Win32::askOplockOnce(InputFile& file) {
  if (!file.courteous_ || std::exchange(file.oplockAsked_, true)) return;
  file.oplock_ = Oplock::request(toHandle(file.handle_));
}

// Another program broke the oplock: it asks for the file what the held handle's share mode
// denies. The file is read on through a handle that denies nothing, as one for hashing
// reads, and then the oplock goes, so that the program's open goes on; the file reads as
// changed from now on, and the pair is let go. Where no such handle can be had, the oplock
// goes all the same, and that program meets the share mode.
void InputFile::Win32::letGoIfAskedFor(InputFile& file) {
  if (!file.courteous_ || file.askedFor_) return;
  const bool broken =
      file.oplock_ ? file.oplock_->broken() : bool(reach(TestPoint::oplockBroken, file.name_));
  if (!broken) return;
  file.askedFor_ = true;
  const HANDLE held = toHandle(file.handle_);
  UniqueHandle reader = owned(ReOpenFile(held, GENERIC_READ, shareAll, FILE_FLAG_SEQUENTIAL_SCAN));
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(file.offset_);
  if (reader && SetFilePointerEx(reader.get(), at, nullptr, FILE_BEGIN)) {
    CloseHandle(held);
    file.handle_ = toInt(reader.release());
  }
  file.oplock_.reset();
}

Error InputFile::open(const Folder& folder, const std::string& name, OpenFor purpose) {
  close();
  if (Error injected = reach(TestPoint::open, name)) return injected;
  if (folder.notOnDevice_.contains(name)) return notOnDevice();
  const std::wstring wideName = widen(name);
  const childOf file{toHandle(folder.handle_), wideName};
  const DWORD share = shareFor(purpose);
  Error removalError;
  UniqueHandle entry = openEntry(file, purpose, share, removalError);
  if (!entry) return whyNotOpened(file, purpose);
  if (!openedAs(entry.get(), wideName)) return errorFrom(ERROR_FILE_NOT_FOUND);
  readSide side;
  if (Error error = openReadSide(file, name, purpose, share, entry.get(), side)) return error;
  const HANDLE read = side.target ? side.target.get() : entry.get();
  regular_ = GetFileType(read) == FILE_TYPE_DISK &&
             (side.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  stamp_.size = static_cast<std::int64_t>(joined(side.info.nFileSizeHigh, side.info.nFileSizeLow));
  if (purpose != OpenFor::hashing && regular_ && !stampOf(read, stamp_)) return lastError();
  id_ = idOf(read, side.info, purpose != OpenFor::hashing);
  link_ = side.link;
  readSideIsEntry_ = side.isEntry;
  removalError_ = std::move(removalError);
  if (side.target) {
    handle_ = toInt(side.target.release());
    if (purpose == OpenFor::removal) entryHandle_ = toInt(entry.release());
  } else {
    handle_ = toInt(entry.release());
  }
  // An oplock only where the one handle held is the entry's own file.
  courteous_ = purpose != OpenFor::hashing && regular_ && !side.target;
  name_ = name;
  folder_ = folder.handle_;
  path_ = narrow(childPath(widen(folder.base_), wideName));
  purpose_ = purpose;
  if (purpose == OpenFor::keeping) keptNow() = id_;
  return Error{};
}

// An open for keeping or removal shares no writing: another program's writable handle
// refuses it, where an open for hashing would go through.
bool refusedOnlyForComparison(const Error& error) {
  return error.code == openForWritingError;
}

// Windows gives the status with the open's own calls: nothing is left to look up later.
bool InputFile::isRegular() const {
  return regular_;
}

// Only a reparse point leads to another volume, and every one that does is a link.
bool InputFile::onOtherMount() const {
  assert(purpose_ != OpenFor::hashing);
  return false;
}

FileId InputFile::id() const {
  return id_;
}

std::int64_t InputFile::size() const {
  return stamp_.size;
}

ReadResult InputFile::read(std::span<std::byte> buffer) {
  Win32::askOplockOnce(*this);
  Win32::letGoIfAskedFor(*this);
  if (Error injected = reach(TestPoint::read, name_, offset_, buffer.size())) {
    return ReadResult{0, std::move(injected)};
  }
  const DWORD wanted =
      static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  DWORD count = 0;
  if (!ReadFile(toHandle(handle_), buffer.data(), wanted, &count, nullptr)) {
    return ReadResult{0, lastError()};
  }
  offset_ += count;
  return ReadResult{count, Error{}};
}

Error InputFile::seek(std::uint64_t offset) {
  if (offset == offset_) return Error{};
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(toHandle(handle_), to, nullptr, FILE_BEGIN)) return lastError();
  offset_ = offset;
  return Error{};
}

bool InputFile::unchanged() const {
  assert(purpose_ != OpenFor::hashing);
  FileStamp now;
  const bool asked = askedFor_ || (oplock_ && oplock_->broken());
  return !asked && readSideIsEntry_ && stampOf(toHandle(handle_), now) && now == stamp_;
}

void InputFile::close() {
  if (purpose_ == OpenFor::keeping && handle_ != invalidHandle) keptNow() = FileId{};
  for (std::intptr_t* handle : {&handle_, &entryHandle_}) {
    if (*handle != invalidHandle) CloseHandle(toHandle(*handle));
    *handle = invalidHandle;
  }
  // After the handles: a program that waits on the oplock finds the file free.
  oplock_.reset();
  courteous_ = false;
  oplockAsked_ = false;
  askedFor_ = false;
  offset_ = 0;
  purpose_ = OpenFor::hashing;
  folder_ = invalidHandle;
  link_ = false;
  regular_ = false;
  readSideIsEntry_ = true;
  removalError_ = Error{};
}

}  // namespace morvane::os
