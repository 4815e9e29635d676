// Which cgroups' quotas bound the process, as a mount of the hierarchy shows them: a walk
// that must end on every path, a root that only shares a prefix with the cgroup among them.
#include "platform/cgroup_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(CgroupFolders, FromTheProcesssOwnUpToTheMountsTop) {
  struct Case {
    const char* root;
    const char* group;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"/", "/user.slice/session-2.scope", {"/user.slice/session-2.scope", "/user.slice", ""}},
      {"/", "/", {"/"}},
      // A container's mount shows its own cgroup as the top.
      {"/docker/1f2e", "/docker/1f2e", {""}},
      {"/docker/1f2e", "/docker/1f2e/job", {"/job", ""}},
      // Only the first letters shared: a cgroup the mount does not show, and no walk that
      // never ends on what is left of it ("b/c").
      {"/a", "/ab/c", {}},
      {"/a/b", "/a", {}},
      // No slash at all, as a broken or foreign line may give.
      {"/", "c", {"c", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::cgroupFoldersUpward(c.root, c.group), c.folders)
        << "root " << c.root << ", cgroup " << c.group;
  }
}

}  // namespace
}  // namespace morvane
