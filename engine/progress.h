// What a long sweep shows of itself while it runs, for the console window's title.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct sweepProgress {
  std::int64_t filesDone = 0;  // records the sweep has taken up as a reference so far
  std::int64_t files = 0;
  std::uint64_t bytesRead = 0;
};

// Told of every step; the sweep's work never depends on it.
using progressObserver = std::function<void(const sweepProgress&)>;

// "Morvane: 1,234 of 50,000 files, 12.3 GB read"
std::string progressTitle(std::string_view program, const sweepProgress& progress);
// "Morvane: done, 3 copies removed"
std::string doneTitle(std::string_view program, std::int64_t removed);

// Lets through at most one event per interval, the first one at once: a title set at every
// block read would cost more than the reading.
class rateLimiter {
 public:
  using clock = std::chrono::steady_clock;

  explicit rateLimiter(clock::duration interval) : interval_(interval) {}
  bool due(clock::time_point now);

 private:
  clock::duration interval_;
  std::optional<clock::time_point> last_;
};

}  // namespace morvane
