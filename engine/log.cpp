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

std::string shown(std::string_view text) {
  std::string visible;
  visible.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      visible += c;
    } else if (c == '\n') {
      visible += "\\n";
    } else if (c == '\t') {
      visible += "\\t";
    } else if (c == '\r') {
      visible += "\\r";
    } else {
      static constexpr char digits[] = "0123456789abcdef";
      visible += "\\x";
      visible += digits[byte >> 4];
      visible += digits[byte & 0x0f];
    }
  }
  return visible;
}

logSink setLogSink(logSink sink) {
  return std::exchange(currentSink(), std::move(sink));
}

}  // namespace morvane
