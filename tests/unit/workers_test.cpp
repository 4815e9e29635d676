#include "engine/lanes/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/test_hook.h"
#include "sweep_harness.h"

namespace morvane {
namespace {

// Every job runs once in every round, and the pool can be used round after round.
TEST(Workers, RunEachJobOnceInEveryRound) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
    workerPool workers(threads);
    EXPECT_EQ(workers.size(), threads);
    for (int round = 0; round < 50; ++round) {
      std::vector<int> ran(7, 0);
      workers.run(ran.size(), [&ran](std::size_t job) { ++ran[job]; });
      EXPECT_EQ(ran, std::vector<int>(7, 1));
    }
  }
}

// Jobs told their thread: each runs once, and no two threads share an index, so that what a
// job keeps per thread is its own while it runs.
TEST(Workers, TellEachJobItsThread) {
  workerPool workers(3);
  std::vector<std::atomic<int>> inUse(workers.size());
  std::vector<int> ran(40, 0);
  std::atomic<bool> shared = false;
  workers.runOnThreads(ran.size(), [&](std::size_t job, std::size_t thread) {
    ASSERT_LT(thread, inUse.size());
    if (inUse[thread].fetch_add(1) != 0) shared = true;
    ++ran[job];
    std::this_thread::yield();
    inUse[thread].fetch_sub(1);
  });
  EXPECT_EQ(ran, std::vector<int>(40, 1));
  EXPECT_FALSE(shared);
}

// What a job throws reaches the caller, once every other job of the round is done.
TEST(Workers, GiveWhatAJobThrowsToTheCallerAfterTheRound) {
  workerPool workers(3);
  std::atomic<int> done = 0;
  EXPECT_THROW(workers.run(8,
                           [&done](std::size_t job) {
                             if (job == 2) throw std::bad_alloc();
                             ++done;
                           }),
               std::bad_alloc);
  EXPECT_EQ(done, 7);
  workers.run(2, [&done](std::size_t) { ++done; });
  EXPECT_EQ(done, 9);
}

std::size_t ioWorkersAmong(const std::vector<std::string>& threads) {
  return static_cast<std::size_t>(std::ranges::count_if(
      threads, [](const std::string& name) { return name.starts_with("iou-wrk"); }));
}

// The threads follow the CPUs that the process may use, not the machine's. Pinned to one, a
// sweep of small copies (read ahead in batches, hashed in lanes) starts no thread of its
// own, and io_uring at most one kernel worker; on two, the pool has two threads.
TEST(Workers, FollowTheCpusTheProcessMayUse) {
  try {
    const test::AllowedCpus two(2);
    EXPECT_EQ(coreCount(), 2U);
    EXPECT_EQ(workerPool(coreCount()).size(), 2U);
  } catch (const test::unsupported&) {
    // A machine or container of one CPU: the case below is all there is to see.
  }
  test::TempDir dir;
  for (std::size_t k = 0; k < 300; ++k) {
    const std::string name = "f" + std::to_string(1000 + k);  // older first, in name order
    dir.write(name, std::string(1000 + k % 50, 'x'));
    test::setModified(dir / name, static_cast<std::int64_t>(k) * test::timeStep());
  }
  std::unique_ptr<test::AllowedCpus> one;
  std::vector<std::string> before;
  try {
    one = std::make_unique<test::AllowedCpus>(1);
    before = test::threadNames();
  } catch (const test::unsupported& reason) {
    GTEST_SKIP() << reason.what();
  }
  EXPECT_EQ(coreCount(), 1U);
  std::size_t ownThreads = 0;
  std::size_t ioWorkers = 0;
  const test::sweepOutcome outcome =
      test::sweepFolder(dir.path(), test::fastSweep, {}, 0, [&](const os::TestEvent&) {
        const std::vector<std::string> now = test::threadNames();
        ownThreads = std::max(ownThreads, now.size() - ioWorkersAmong(now));
        ioWorkers = std::max(ioWorkers, ioWorkersAmong(now));
        return os::Error{};
      });
  EXPECT_EQ(outcome.removed, 250);
  EXPECT_EQ(ownThreads, before.size() - ioWorkersAmong(before));
  EXPECT_LE(ioWorkers, 1U);
}

}  // namespace
}  // namespace morvane
