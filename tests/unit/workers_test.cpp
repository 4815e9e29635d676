#include "engine/lanes/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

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

}  // namespace
}  // namespace morvane
