#include "engine/progress.h"

#include <cstdio>

namespace morvane {
namespace {

// 1234567 as "1,234,567".
std::string grouped(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  // One character at a time: inserting a literal is what GCC 12 at -O3 takes for an
  // overlapping copy (-Wrestrict).
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  if (value < 0) digits.insert(0, 1, '-');
  return digits;
}

// Decimal units, as file managers show sizes: "456.7 MB", "12.3 GB".
std::string amount(std::uint64_t bytes) {
  const bool giga = bytes >= 999'950'000;  // what would round to "1000.0 MB"
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / (giga ? 1e9 : 1e6),
                giga ? "GB" : "MB");
  return text;
}

}  // namespace

std::string progressTitle(std::string_view program, const sweepProgress& progress) {
  return std::string(program) + ": " + grouped(progress.filesDone) + " of " +
         grouped(progress.files) + " files, " + amount(progress.bytesRead) + " read";
}

std::string doneTitle(std::string_view program, std::int64_t removed) {
  return std::string(program) + ": done, " + grouped(removed) +
         (removed == 1 ? " copy" : " copies") + " removed";
}

bool rateLimiter::due(clock::time_point now) {
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

}  // namespace morvane
