// How Morvane.exe names files to Win32: extended-length paths, which Win32 hands to the
// file system unparsed. No 260-character limit then, whatever the system's long-path
// setting, and no name changed on the way: GetFullPathNameW drops a dot that ends any name
// of a path and the dots and blanks that end its last one, and takes "nul" or "com1" for a
// device wherever it stands, but WSL, Samba shares and Linux tools make folders so named.
// Pure text work, built and tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::os {

// Whether a path is in the "\\?\" namespace, which Win32 passes on as it is, or the "\\.\"
// one, which it parses as a full path: neither is resolved against a current folder.
bool isExtendedPath(std::wstring_view path);

// A path that does not name its place by itself, split into the head that the process's
// current folders resolve (GetFullPathNameW of it gives a full folder path) and the rest,
// which follows that folder: "." and "x\y" for "x\y", "C:" and "y" for "C:y" (the current
// folder of drive C), "\" and "x" for "\x" (the root of the current drive). A fully
// qualified path ("C:\x", "\\server\share\x") or an extended one has no head.
struct relativePath {
  std::wstring head;
  std::wstring rest;
};
relativePath splitRelative(std::wstring_view path);

// The extended form of a fully qualified path: "\\?\C:\x\y" or "\\?\UNC\server\share\x",
// "/" taken as "\", repeated separators and "." segments dropped, ".." taking the name
// before it away (never the drive or the share), every name kept as it is written. A path
// already extended stays as it is; one in the "\\.\" namespace takes the same form, its
// device ("C:", "Volume{...}", "UNC\server\share") for the drive.
std::wstring extendedPath(std::wstring_view fullPath);

// A name of the folder `folder` (an extended path), appended unchanged.
std::wstring childPath(std::wstring_view folder, std::wstring_view name);

// The arguments as CommandLineToArgvW gives them, mended where a path ended in a backslash
// before its closing quote: the rule that takes a backslash and a quote for a quote makes
// the "C:\" that Explorer passes for a dropped drive arrive as C:", and two dropped
// folders "C:\" "D:\x" as the one argument C:" D:\x. No Windows name holds a quote, so
// each quote stands for that backslash, and where more follows it after blanks, for the
// end of an argument too.
std::vector<std::wstring> mendedArguments(const std::vector<std::wstring>& arguments);

}  // namespace morvane::os
