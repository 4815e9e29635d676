// The POSIX side of the test fixture.
#include <fcntl.h>
#include <sys/stat.h>

#include "fixture.h"

namespace morvane::test {

std::int64_t timeStep() {
  return 1;
}

bool namesAreCaseSensitive() {
  return true;
}

std::pair<std::string, std::string> deviceFile() {
  return {"/dev", "zero"};
}

void setModified(const std::string& path, std::int64_t offset) {
  constexpr std::int64_t base = 1'600'000'000;
  constexpr std::int64_t perSecond = 1'000'000'000;
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(base + offset / perSecond), static_cast<long>(offset % perSecond)}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

void makeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make FIFO " + path);
}

}  // namespace morvane::test
