// The folder and its listing, on Windows.
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win32.h"
#include "platform/win32_path.h"
#include "platform/win32_rules.h"

namespace morvane::os {
namespace {

using namespace sys;

struct FindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};

// A path resolved against the process's current folders: for ".", "C:" or "\" a full
// folder path.
std::wstring fullPathOf(const std::wstring& path, Error& error) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) {
    error = lastError();
    return {};
  }
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) {
    error = written == 0 ? lastError() : errorFrom(ERROR_INVALID_NAME);
    return {};
  }
  full.resize(written);
  return full;
}

// The path the user gave, in the extended form that every later call takes. Only a head
// that names no place by itself (a relative path, "C:x", "\x") goes through
// GetFullPathNameW, which would change names: every name the user wrote is kept.
std::wstring extendedFullPath(const std::string& path, Error& error) {
  const std::wstring wide = widen(path);
  if (wide.empty()) {
    error = errorFrom(ERROR_PATH_NOT_FOUND);
    return {};
  }
  const relativePath relative = splitRelative(wide);
  if (relative.head.empty()) return extendedPath(wide);
  const std::wstring head = fullPathOf(relative.head, error);
  if (error) return {};
  return extendedPath(childPath(head, relative.rest));
}

// The path of an open folder as the system resolved it, links and all, so that names
// appended to it reach the folder that is held.
std::wstring finalPath(HANDLE handle) {
  const DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, VOLUME_NAME_DOS);
  if (length == 0) return {};
  std::wstring path(length, L'\0');
  const DWORD written = GetFinalPathNameByHandleW(handle, path.data(), length, VOLUME_NAME_DOS);
  if (written == 0 || written >= length) return {};
  path.resize(written);
  return path;
}

// Whether `path` leads to the very folder that `held` is open on. Wine strips a last blank
// or dot from the path it resolves, which then names another folder.
bool leadsTo(const std::wstring& path, HANDLE held) {
  const HANDLE handle = openPath(path, 0, shareAll, 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const UniqueHandle other(handle);
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return GetFileInformationByHandle(held, &a) && GetFileInformationByHandle(handle, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

PathStatus statusOf(const std::string& path) {
  Error error;
  const std::wstring extended = extendedFullPath(path, error);
  if (error) return PathStatus{false, error};
  const HANDLE handle = openPath(extended, 0, shareAll, 0);
  if (handle == INVALID_HANDLE_VALUE) return PathStatus{false, lastError()};
  const UniqueHandle owner(handle);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return PathStatus{false, lastError()};
  return PathStatus{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, Error{}};
}

Error Folder::open(const std::string& path) {
  close();
  Error error;
  const std::wstring extended = extendedFullPath(path, error);
  if (error) return error;
  // No delete sharing: while it is held, neither this folder nor one above it can be
  // renamed or replaced.
  const HANDLE handle = openPath(extended, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  std::wstring resolved = finalPath(handle);
  handle_ = toInt(handle);
  path_ = path;
  notOnDevice_.clear();
  base_ = narrow(resolved.empty() || !leadsTo(resolved, handle) ? extended : resolved);
  return Error{};
}

void Folder::close() {
  if (handle_ != invalidHandle) {
    CloseHandle(toHandle(handle_));
    handle_ = invalidHandle;
  }
}

Error Folder::list(const std::function<void(ListedEntry&&)>& take, const Spread& /*spread*/) const {
  const std::wstring pattern = childPath(widen(base_), L"*");
  WIN32_FIND_DATAW data;
  const HANDLE handle = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (handle == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." entry, so an empty one matches nothing at all.
    return GetLastError() != ERROR_FILE_NOT_FOUND ? lastError() : Error{};
  }
  const std::unique_ptr<void, FindCloser> search(handle);
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // A symbolic link or junction to a folder carries both flags; it is listed as a file.
    // dwReserved0 holds the reparse tag.
    const entryKind kind = kindOf(data.dwFileAttributes, data.dwReserved0);
    const bool isDirectory = kind == entryKind::directory;
    const std::int64_t size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    const bool isRegular = kind == entryKind::plain;
    if (kind == entryKind::notOnDevice) notOnDevice_.insert(narrow(name));
    take(ListedEntry{narrow(name), isDirectory, isRegular, size, fileTimeOf(data.ftLastWriteTime)});
  } while (FindNextFileW(handle, &data));
  return GetLastError() != ERROR_NO_MORE_FILES ? lastError() : Error{};
}

}  // namespace morvane::os
