// A file system frozen while a pair is compared, as a snapshot or backup agent freezes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "engine/listing.h"
#include "engine/sweep.h"
#include "fixture.h"
#include "platform/test_hook.h"

namespace morvane {
namespace {

// The state letter of a process, from /proc/PID/stat ("PID (NAME) STATE ...").
char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A program opens the newer copy with O_TRUNC (as cp onto it, or a shell's >, does) while
// the file system is frozen: it has found the name and waits for the thaw, as does the move
// aside. Both on one CPU, the writer at the lowest priority: once thawed, the removal must
// still see it coming, and its bytes must be in the folder after the run.
TEST(Freeze, WriterQueuedBehindAFrozenFileSystemKeepsItsBytes) {
  std::optional<test::Ext4Image> disk;
  std::optional<test::AllowedCpus> oneCpu;
  try {
    disk.emplace();
    oneCpu.emplace(1);
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }
  const std::string dir = disk->path() + "/d";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string content(std::size_t{1} << 20, 'x');
  for (const char* name : {"a", "b"}) {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    test::setModified(dir + "/" + name, name[0] == 'b' ? 1'000'000'000 : 0);
  }
  const std::string written = "the writer's bytes";
  pid_t writer = -1;
  std::thread thawLater;
  bool frozen = false;
  const os::ScopedTestHook freeze([&](const os::TestEvent& event) {
    if (event.point != os::TestPoint::beforeDetach || frozen) return os::Error{};
    frozen = true;
    disk->freeze();
    writer = fork();
    if (writer == 0) {
      // Another program: none of the test's descriptors, which hold the run's leases too.
      close_range(3, ~0U, 0);
      setpriority(PRIO_PROCESS, 0, 19);
      const int fd = open((dir + "/b").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      const bool done = fd >= 0 && write(fd, written.data(), written.size()) ==
                                       static_cast<ssize_t>(written.size());
      _exit(done ? 0 : 1);
    }
    // Until the writer waits for the thaw; then the thaw comes while the move aside waits.
    for (int k = 0; k < 200 && stateOf(writer) != 'D'; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thawLater = std::thread([&disk] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      disk->thaw();
    });
    return os::Error{};
  });
  {
    const test::LogRecorder log;
    os::Folder folder;
    const directoryListing listing = readDirectory(folder, dir);
    killDuplicates(folder, listing.list);
  }
  if (thawLater.joinable()) thawLater.join();
  int status = -1;
  if (writer > 0) waitpid(writer, &status, 0);
  ASSERT_TRUE(frozen);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(test::contentOf(dir + "/b"), written);
  EXPECT_EQ(test::contentOf(dir + "/a"), content);
}

}  // namespace
}  // namespace morvane
