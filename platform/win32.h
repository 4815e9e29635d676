// What the Win32 files of the platform layer share: UTF-8 to and from the wide calls, the
// system's error texts, handles and file times.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // libstdc++ defines it too
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <winioctl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace morvane::os::sys {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
Error errorFrom(DWORD code);
inline Error lastError() {
  return errorFrom(GetLastError());
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// FILETIME counts 100 ns ticks since 1601-01-01 UTC.
inline FileTime fileTimeOf(const FILETIME& time) {
  constexpr std::uint64_t ticksPerSecond = 10'000'000;
  constexpr std::int64_t secondsFrom1601To1970 = 11'644'473'600;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return FileTime{static_cast<std::int64_t>(ticks / ticksPerSecond) - secondsFrom1601To1970,
                  static_cast<std::uint32_t>(ticks % ticksPerSecond * 100)};
}

inline std::intptr_t toInt(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

inline HANDLE toHandle(std::intptr_t handle) {
  // The shared header keeps handles as integers, which every platform's handles fit.
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
inline HANDLE openPath(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// What the removal of a file asks of its handle: the right to delete it, and to clear its
// read-only mark first.
inline constexpr DWORD removalAccess = DELETE | FILE_WRITE_ATTRIBUTES;

// Whether an open failed only because another program holds the file for a moment, and the
// pause between tries.
inline bool busy(DWORD failure) {
  return failure == ERROR_SHARING_VIOLATION || failure == ERROR_LOCK_VIOLATION;
}
inline constexpr int busyTries = 5;
inline constexpr DWORD busyPause = 200;  // milliseconds

inline constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline bool basicInfo(HANDLE handle, FILE_BASIC_INFO& info) {
  return GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) != 0;
}

inline FileTime fileTimeOf(const LARGE_INTEGER& time) {
  FILETIME split;
  split.dwLowDateTime = time.LowPart;
  split.dwHighDateTime = static_cast<DWORD>(time.HighPart);
  return fileTimeOf(split);
}

inline bool stampOf(HANDLE handle, FileStamp& stamp) {
  FILE_BASIC_INFO basic;
  LARGE_INTEGER size;
  if (!basicInfo(handle, basic) || !GetFileSizeEx(handle, &size)) return false;
  stamp = FileStamp{size.QuadPart, fileTimeOf(basic.LastWriteTime), fileTimeOf(basic.ChangeTime)};
  return true;
}

// FileIdInfo, which the headers give only to newer targets: the 64-bit index is not unique
// on ReFS (a Dev Drive), where this 128-bit one is.
struct fileIdInfo {
  std::uint64_t volume;
  std::uint64_t low;
  std::uint64_t high;
};
inline constexpr auto fileIdInfoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

inline std::uint64_t joined(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// What tells two files apart: the 128-bit id where the volume gives one and `wide` asks
// for it (the files of a comparison), else the 64-bit index.
inline FileId idOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, bool wide) {
  fileIdInfo id{};
  if (wide && GetFileInformationByHandleEx(handle, fileIdInfoClass, &id, sizeof id)) {
    return FileId{id.volume, id.low, id.high};
  }
  return FileId{info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow)};
}

// A file of the held folder, opened by its name relative to the folder's handle, as NT
// opens allow: a stick re-inserted under the same drive letter, or a mount point pointed
// elsewhere, cannot redirect it. And the name reaches the file system as it is, as with
// an extended path.
struct childOf {
  HANDLE folder;
  std::wstring name;
};

// CreateFileW's access, share mode and flags (FILE_FLAG_OPEN_REPARSE_POINT,
// FILE_FLAG_SEQUENTIAL_SCAN, FILE_FLAG_BACKUP_SEMANTICS); reads are synchronous, as
// CreateFileW's. INVALID_HANDLE_VALUE on failure, with the system's last error.
HANDLE openChild(const childOf& child, DWORD access, DWORD share, DWORD flags);

// Whether the entry that `handle` reaches is the one called `name`, not another spelling of
// it nor another file's short alias.
bool openedAs(HANDLE handle, std::wstring_view name);

}  // namespace morvane::os::sys

namespace morvane::os {

// A read-handle oplock on a file held for a comparison (oplock-win32.cpp), beside the share
// mode that keeps writers out: a program that opens the file for what that share mode
// denies, or renames or removes it, breaks the oplock and waits, instead of meeting a
// sharing violation at once, until the held handle is let go, or for half a second, after
// which the oplock is given up for it and it meets the violation as without one.
class Oplock {
 public:
  // Nothing where the file system grants none (a share, FAT, Wine), or the file has other
  // opens that keep it from being granted.
  static std::shared_ptr<Oplock> request(HANDLE held);
  Oplock(const Oplock&) = delete;
  Oplock& operator=(const Oplock&) = delete;

  // Whether another program asks for the file: the held handle should be let go, and then
  // this oplock.
  bool broken() const;

 private:
  Oplock() = default;
  ~Oplock() = default;
  static void CALLBACK onBreak(void* self, BOOLEAN timedOut);
  bool grant(HANDLE held);
  void giveUp();
  // Lets go and frees the oplock, once the system is done with its request; false where it
  // is not done in time, and the memory it may still write to is kept.
  bool release();

  std::atomic<HANDLE> handle_{nullptr};  // its own handle: closing it acknowledges a break
  sys::UniqueHandle completed_;          // the request completed: broken, or handle closed
  sys::UniqueHandle letGo_;              // the held handle is let go: the break is answered
  HANDLE wait_ = nullptr;                // the system's wait for the break
  bool pending_ = false;                 // granted: the request completes at the break
  OVERLAPPED overlapped_{};
  REQUEST_OPLOCK_INPUT_BUFFER in_{};
  REQUEST_OPLOCK_OUTPUT_BUFFER out_{};
};

}  // namespace morvane::os
