#include "platform/win32_path.h"

#include <algorithm>
#include <utility>

namespace morvane::os {
namespace {

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool isDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool startsWithDrive(std::wstring_view path) {
  return path.size() >= 2 && isDriveLetter(path[0]) && path[1] == L':';
}

// The part of a full path that ".." never takes away, in its extended form, and the names
// after it: "\\?\C:\" for a drive, "\\?\UNC\server\share" for a share.
struct rootAndNames {
  std::wstring root;
  std::wstring_view names;
};

rootAndNames rootOf(std::wstring_view path);

wchar_t asciiUpper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Whether a path begins with an ASCII prefix, its letters in either case.
bool startsWithFolded(std::wstring_view path, std::wstring_view prefix) {
  return path.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), path.begin(),
                    [](wchar_t a, wchar_t b) { return asciiUpper(a) == asciiUpper(b); });
}

// The part of a path after "\\.\" that ".." never takes away: the drive or device it names
// ("C:", "Volume{...}"), or the server and share after "UNC".
rootAndNames deviceRootOf(std::wstring_view path) {
  if (startsWithFolded(path, L"UNC\\")) {
    const std::wstring_view share = path.substr(4);
    const rootAndNames asShare = rootOf(L"\\\\" + std::wstring(share));
    return {asShare.root, share.substr(share.size() - asShare.names.size())};
  }
  const std::size_t end = std::min(path.find(L'\\'), path.size());
  return {L"\\\\?\\" + std::wstring(path.substr(0, end)) + L"\\",
          path.substr(std::min(end + 1, path.size()))};
}

rootAndNames rootOf(std::wstring_view path) {
  if (path.starts_with(L"\\\\.\\")) return deviceRootOf(path.substr(4));
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    std::wstring root = L"\\\\?\\UNC";
    std::wstring_view rest = path.substr(2);
    for (int part = 0; part < 2 && !rest.empty(); ++part) {  // the server, then the share
      const std::size_t end = std::min(rest.find_first_of(L"\\/"), rest.size());
      root += L'\\';
      root += rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return {root, rest};
  }
  if (startsWithDrive(path)) {
    return {L"\\\\?\\" + std::wstring(path.substr(0, 2)) + L"\\",
            path.substr(std::min<std::size_t>(3, path.size()))};
  }
  return {L"\\\\?\\", path};  // no full path: a last resort
}

// One argument as CommandLineToArgvW gave it, as the one or more it stands for.
void mendInto(std::vector<std::wstring>& mended, std::wstring_view argument) {
  std::wstring current;
  for (std::size_t at = 0; at < argument.size(); ++at) {
    if (argument[at] != L'"') {
      current += argument[at];
      continue;
    }
    current += L'\\';
    // Blanks after the quote: it closed this argument, and what follows them is the next.
    const std::size_t next = argument.find_first_not_of(L" \t", at + 1);
    if (next == at + 1) continue;
    if (next == std::wstring_view::npos) break;
    mended.push_back(std::exchange(current, {}));
    at = next - 1;
  }
  mended.push_back(std::move(current));
}

}  // namespace

bool isExtendedPath(std::wstring_view path) {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\");
}

relativePath splitRelative(std::wstring_view path) {
  const bool unc = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
  if (unc || isExtendedPath(path)) return {};
  if (startsWithDrive(path)) {
    if (path.size() > 2 && isSeparator(path[2])) return {};
    return {std::wstring(path.substr(0, 2)), std::wstring(path.substr(2))};
  }
  if (!path.empty() && isSeparator(path[0])) return {L"\\", std::wstring(path.substr(1))};
  return {L".", std::wstring(path)};
}

std::wstring extendedPath(std::wstring_view fullPath) {
  // Only there is "/" no separator but a character of a name. Win32 parses a path in the
  // device namespace ("\\.\C:\x.") as it parses a full one, trimming its names: it is
  // taken as the full path after its prefix, every name kept.
  if (fullPath.starts_with(L"\\\\?\\")) return std::wstring(fullPath);
  std::wstring slashes(fullPath);
  std::ranges::replace(slashes, L'/', L'\\');
  if (slashes.starts_with(L"\\\\?\\")) return slashes;
  const auto [root, names] = rootOf(slashes);
  std::vector<std::wstring_view> kept;
  for (std::wstring_view rest = names; !rest.empty();) {
    const std::size_t end = std::min(rest.find(L'\\'), rest.size());
    const std::wstring_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (name == L"..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!name.empty() && name != L".") {
      kept.push_back(name);
    }
  }
  std::wstring path = root;
  for (const std::wstring_view name : kept) path = childPath(path, name);
  return path;
}

std::wstring childPath(std::wstring_view folder, std::wstring_view name) {
  std::wstring path(folder);
  if (!path.ends_with(L'\\')) path += L'\\';
  path += name;
  return path;
}

std::vector<std::wstring> mendedArguments(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> mended;
  for (const std::wstring& argument : arguments) mendInto(mended, argument);
  return mended;
}

}  // namespace morvane::os
