#include "engine/log.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace morvane {
namespace {

logSink& currentSink() {
  static logSink sink;
  return sink;
}

}  // namespace

void logLine(std::string_view message) {
  const os::LocalTime now = os::localNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  std::string line = stamp;
  line += message;
  if (!line.ends_with('\n')) line += '\n';
  if (const logSink& sink = currentSink()) {
    sink(line);
  } else {
    os::writeStandardError(line);
  }
}

logSink setLogSink(logSink sink) {
  return std::exchange(currentSink(), std::move(sink));
}

}  // namespace morvane
