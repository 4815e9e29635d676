#include "platform/win32_path.h"

#include <algorithm>

namespace morvane::os {

std::wstring extendedPath(std::wstring_view fullPath) {
  // In these namespaces "/" is no separator but a character of a name.
  if (fullPath.starts_with(L"\\\\?\\") || fullPath.starts_with(L"\\\\.\\")) {
    return std::wstring(fullPath);
  }
  std::wstring path(fullPath);
  std::ranges::replace(path, L'/', L'\\');
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

pathSplit splitForFullPath(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  // A bare drive and a name, "C:y ", is relative to that drive's current folder.
  const bool driveRelative =
      separator == std::wstring_view::npos && path.size() > 2 && path[1] == L':';
  const std::size_t start = separator != std::wstring_view::npos ? separator + 1
                            : driveRelative                      ? 2
                                                                 : 0;
  const std::wstring_view last = path.substr(start);
  if (last.empty() || last == L"." || last == L".." ||
      (!last.ends_with(L'.') && !last.ends_with(L' '))) {
    return {std::wstring(path), {}};
  }
  const std::wstring_view head = path.substr(0, start);
  return {head.empty() ? std::wstring(L".") : std::wstring(head), std::wstring(last)};
}

std::wstring mendedArgument(std::wstring_view argument) {
  std::wstring mended(argument);
  if (mended.ends_with(L'"')) mended.back() = L'\\';
  return mended;
}

std::wstring childPath(std::wstring_view folder, std::wstring_view name) {
  std::wstring path(folder);
  if (!path.ends_with(L'\\')) path += L'\\';
  path += name;
  return path;
}

}  // namespace morvane::os
