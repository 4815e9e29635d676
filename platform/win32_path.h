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

// GetFullPathNameW strips the dots and blanks that end the last name of a path, so that
// "y " would lead to another folder, "y". Where the last name ends so (and is neither "."
// nor ".."), the path is split into what goes through GetFullPathNameW and the name that
// is appended to its result as it is; elsewhere `kept` is empty.
struct pathSplit {
  std::wstring resolved;
  std::wstring kept;
};
pathSplit splitForFullPath(std::wstring_view path);

// An argument as CommandLineToArgvW gives it, mended where a path ended in a backslash
// before its closing quote: the rule that takes a backslash and a quote for a quote makes
// the "C:" that Explorer passes for a dropped drive arrive as C:". No Windows name holds a
// quote, so a last one stands for that backslash.
std::wstring mendedArgument(std::wstring_view argument);

}  // namespace morvane::os
