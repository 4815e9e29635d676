#include "platform/cgroup_path.h"

#include <optional>

namespace morvane::os {

namespace {

// The path that the mount shows the cgroup at, or none where it lies outside the mount.
std::optional<std::string_view> shownAt(std::string_view mountRoot, std::string_view group) {
  if (mountRoot == "/") return group;
  if (!group.starts_with(mountRoot)) return std::nullopt;
  const std::string_view below = group.substr(mountRoot.size());
  if (!below.empty() && below.front() != '/') return std::nullopt;
  return below;
}

}  // namespace

std::vector<std::string> cgroupFoldersUpward(std::string_view mountRoot, std::string_view group) {
  std::vector<std::string> folders;
  const std::optional<std::string_view> shown = shownAt(mountRoot, group);
  if (!shown) return folders;
  for (std::string_view path = *shown;;) {
    folders.emplace_back(path);
    if (path.empty() || path == "/") return folders;
    // Every step drops a name, so the walk ends on every path: "/a/b", "/a", "".
    const std::size_t slash = path.rfind('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
}

}  // namespace morvane::os
