// How Morvane.exe names files to Win32: extended-length paths, which Win32 hands to the
// file system unparsed. No 260-character limit then, whatever the system's long-path
// setting, and no trailing dot or blank stripped from a name such as "x." or "y ", which
// WSL, Samba shares and Linux tools make.
#pragma once

#include <string>
#include <string_view>

namespace morvane::os {

// The extended form of a full path (as GetFullPathNameW gives it): "\\?\" and the path
// with "\" separators, or "\\?\UNC\server\share\..." for a share. A path already in the
// "\\?\" or "\\.\" namespace stays as it is.
std::wstring extendedPath(std::wstring_view fullPath);

// A name of the folder `folder` (an extended path), appended unchanged.
std::wstring childPath(std::wstring_view folder, std::wstring_view name);

}  // namespace morvane::os
