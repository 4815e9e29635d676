// The process, its console and its clock, on POSIX.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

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
  signal(SIGPIPE, SIG_IGN);
}

bool ownsConsole() {
  return false;
}

void setConsoleTitle(const std::string&) {}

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
