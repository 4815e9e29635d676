// The run's one logger: timestamped lines on standard error.
#pragma once

#include <functional>
#include <string_view>

namespace morvane {

// Writes "YYYY/MM/DD HH:MM:SS message" in local time, with a line end unless the message
// has one, as a single write.
void logLine(std::string_view message);

// Receives each finished line, line end included.
using logSink = std::function<void(std::string_view line)>;

// Sends the log elsewhere (the tests read it); an empty sink restores standard error.
// Gives back the sink that was in place.
logSink setLogSink(logSink sink);

}  // namespace morvane
