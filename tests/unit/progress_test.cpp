#include "engine/progress.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace std::chrono_literals;

TEST(ProgressTitle, ShowsFilesAndBytesReadable) {
  const struct {
    sweepProgress progress;
    std::string title;
  } cases[] = {
      {{0, 0, 0}, "Morvane: 0 of 0 files, 0.0 MB read"},
      {{1234, 50000, 12'345'678'901}, "Morvane: 1,234 of 50,000 files, 12.3 GB read"},
      {{999, 1000, 456'740'000}, "Morvane: 999 of 1,000 files, 456.7 MB read"},
      {{1, 1'000'000, 999'960'000}, "Morvane: 1 of 1,000,000 files, 1.0 GB read"},
  };
  for (const auto& [progress, title] : cases) EXPECT_EQ(progressTitle("Morvane", progress), title);
}

TEST(ProgressTitle, DoneSaysHowManyWent) {
  EXPECT_EQ(doneTitle("Morvane", 0), "Morvane: done, 0 copies removed");
  EXPECT_EQ(doneTitle("Morvane", 1), "Morvane: done, 1 copy removed");
  EXPECT_EQ(doneTitle("Morvane", 1234), "Morvane: done, 1,234 copies removed");
}

TEST(RateLimiter, LetsTheFirstThroughThenOnePerInterval) {
  rateLimiter limit(250ms);
  const rateLimiter::clock::time_point start{};
  EXPECT_TRUE(limit.due(start));
  EXPECT_FALSE(limit.due(start + 1ms));
  EXPECT_FALSE(limit.due(start + 249ms));
  EXPECT_TRUE(limit.due(start + 250ms));
  EXPECT_FALSE(limit.due(start + 400ms));
  EXPECT_TRUE(limit.due(start + 10s));
}

}  // namespace
}  // namespace morvane
