// The process, its console and its clock, on POSIX.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux.h"
#include "platform/platform.h"

namespace morvane::os {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a broken console
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

bool backslashSeparatesPaths() {
  return false;
}

void prepareProcess() {
  sys::installSignalPolicy();
  sys::keepThreadsSmall();
}

// A pipe or terminal with room now takes a write of up to PIPE_BUF bytes whole, at once; a
// terminal stopped with Ctrl-S has none. A file takes any write at once.
bool writeStandardErrorAtOnce(std::string_view text) {
  struct stat status;
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    struct pollfd log = {STDERR_FILENO, POLLOUT, 0};
    if (text.size() > PIPE_BUF || poll(&log, 1, 0) != 1 || (log.revents & POLLOUT) == 0) {
      return false;
    }
  }
  writeAll(STDERR_FILENO, text);
  return true;
}

bool ownsConsole() {
  return false;
}

// xterm's sequences, which the terminals of today know: the title is set with OSC 2, and
// saved and put back with XTWINOPS 22 and 23 (ignored where unknown). The titles hold the
// program's name and numbers, never a file's name.
struct ProgressShown::State {
  bool terminal = isatty(STDERR_FILENO) == 1;
};

ProgressShown::ProgressShown() : state_(std::make_unique<State>()) {
  if (state_->terminal) writeAll(STDERR_FILENO, "\x1b[22;2t");
}

ProgressShown::~ProgressShown() {
  if (state_->terminal) writeAll(STDERR_FILENO, "\x1b[23;2t");
}

bool ProgressShown::anywhere() const {
  return state_->terminal;
}

// Only where the terminal takes it at once: one stopped with Ctrl-S would hold the write,
// and the sweep with it, maybe with a pair held against writers. The next title follows
// within a quarter of a second.
void ProgressShown::show(const std::string& title, std::int64_t, std::int64_t) {
  struct pollfd terminal = {STDERR_FILENO, POLLOUT, 0};
  if (state_->terminal && poll(&terminal, 1, 0) == 1 && (terminal.revents & POLLOUT) != 0) {
    writeAll(STDERR_FILENO, "\x1b]2;" + title + "\x07");
  }
}

void ProgressShown::finish(const std::string& title) {
  show(title, 0, 0);
}

// No console has such a mode here.
QuickEditOff::QuickEditOff() {}
QuickEditOff::~QuickEditOff() {}

LocalTime localNow() {
  const std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

void writeStandardError(std::string_view text) {
  writeAll(STDERR_FILENO, text);
}

void writeStandardOutput(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace morvane::os
