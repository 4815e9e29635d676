// The CPUs this process may use: its affinity mask, bounded by a cgroup's CPU quota.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/cgroup_path.h"
#include "platform/platform.h"

namespace morvane::os {

namespace {

// A quota of `quota` microseconds in every `period` is that many CPUs, rounded up: a
// quota of 1.5 CPUs still lets two threads run, each for part of the time.
std::optional<std::size_t> cpusOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;  // -1 or "max": no quota
  return static_cast<std::size_t>((quota + period - 1) / period);
}

std::optional<std::size_t> quotaV2(const std::string& folder) {
  std::ifstream file(folder + "/cpu.max");
  std::string quota;
  long long period = 0;
  if (!(file >> quota >> period) || quota == "max") return std::nullopt;
  try {
    return cpusOfQuota(std::stoll(quota), period);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::size_t> quotaV1(const std::string& folder) {
  std::ifstream quotaFile(folder + "/cpu.cfs_quota_us");
  std::ifstream periodFile(folder + "/cpu.cfs_period_us");
  long long quota = 0;
  long long period = 0;
  if (!(quotaFile >> quota) || !(periodFile >> period)) return std::nullopt;
  return cpusOfQuota(quota, period);
}

// Whether a comma-separated list names `item`.
bool lists(std::string_view list, std::string_view item) {
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    if (list.substr(start, end - start) == item) return true;
    start = end + 1;
  }
  return false;
}

struct cgroupMount {
  std::string root;  // the cgroup that the mount shows at its top
  std::string point;
};

// The mount of the cgroup2 hierarchy (v1: of the one with the cpu controller), from
// /proc/self/mountinfo: "ID PARENT DEV ROOT POINT OPTIONS [TAGS] - TYPE SOURCE SUPER".
std::optional<cgroupMount> mountOf(bool v2) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type, source, super;
    fields >> type >> source >> super;
    if (v2 ? type == "cgroup2" : type == "cgroup" && lists(super, "cpu")) {
      return cgroupMount{root, point};
    }
  }
  return std::nullopt;
}

// This process's cgroup in that hierarchy, from /proc/self/cgroup: "0::PATH" for cgroup2,
// "N:CONTROLLERS:PATH" for v1.
std::optional<std::string> cgroupOf(bool v2) {
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    if (v2 ? controllers.empty() : lists(controllers, "cpu")) {
      return line.substr(second + 1);
    }
  }
  return std::nullopt;
}

// The smallest quota of the process's cgroup and those above it, as far as the mount shows
// them (a container sees its own cgroup as the top).
std::optional<std::size_t> cgroupQuota(bool v2) {
  const std::optional<cgroupMount> mount = mountOf(v2);
  const std::optional<std::string> group = cgroupOf(v2);
  if (!mount || !group) return std::nullopt;
  std::optional<std::size_t> least;
  for (const std::string& path : cgroupFoldersUpward(mount->root, *group)) {
    const std::optional<std::size_t> quota =
        v2 ? quotaV2(mount->point + path) : quotaV1(mount->point + path);
    if (quota && (!least || *quota < *least)) least = quota;
  }
  return least;
}

}  // namespace

std::size_t usableCpus() {
  // A machine of more CPUs than a cpu_set_t holds refuses the mask: then all online count.
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  std::size_t cpus = sched_getaffinity(0, sizeof mask, &mask) == 0
                         ? static_cast<std::size_t>(CPU_COUNT(&mask))
                         : static_cast<std::size_t>(std::max(online, 1L));
  for (const bool v2 : {true, false}) {
    if (const std::optional<std::size_t> quota = cgroupQuota(v2); quota && *quota < cpus)
      cpus = *quota;
  }
  return std::max<std::size_t>(cpus, 1);
}

}  // namespace morvane::os
