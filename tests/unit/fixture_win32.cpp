// The Windows side of the test fixture.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "fixture.h"

namespace morvane::test {

// NTFS keeps file times in 100 ns ticks.
std::int64_t timeStep() {
  return 100;
}

bool namesAreCaseSensitive() {
  return false;
}

// Names in a folder are opened by their extended-length path, where NUL is a plain name.
std::pair<std::string, std::string> deviceFile() {
  throw unsupported("no device lies in a folder");
}

void setModified(const std::string& path, std::int64_t offset) {
  constexpr std::int64_t base = 1'600'000'000;
  constexpr std::int64_t secondsFrom1601To1970 = 11'644'473'600;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(base + secondsFrom1601To1970) * 10'000'000 +
      static_cast<std::uint64_t>(offset / 100);
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The entry itself: a link is not followed.
  const HANDLE handle =
      CreateFileW(pathOf(path).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  const bool done = SetFileTime(handle, nullptr, nullptr, &time);
  CloseHandle(handle);
  if (!done) throw std::runtime_error("cannot set the time of " + path);
}

void makeFifo(const std::string&) {
  throw unsupported("Windows has no FIFOs in folders");
}

}  // namespace morvane::test
