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

std::wstring childPath(std::wstring_view folder, std::wstring_view name) {
  std::wstring path(folder);
  if (!path.ends_with(L'\\')) path += L'\\';
  path += name;
  return path;
}

}  // namespace morvane::os
