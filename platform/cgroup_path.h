// Linux's rule for which cgroups bound this process, as a mount of the hierarchy shows them,
// told on plain text so that every platform's tests hold it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::os {

// The folders below the mount point to ask for a quota, the process's own cgroup first and
// the mount's top last, for the cgroup path of /proc/self/cgroup and the root that the mount
// shows at its top (mountinfo's fourth field). A cgroup outside that root, which only shares
// its first letters ("/ab" beside "/a"), the mount does not show: then none.
std::vector<std::string> cgroupFoldersUpward(std::string_view mountRoot, std::string_view group);

}  // namespace morvane::os
