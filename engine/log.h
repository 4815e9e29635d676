// The run's one logger: timestamped lines on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace morvane {

// Writes "YYYY/MM/DD HH:MM:SS message" in local time, with a line end unless the message
// has one, as a single write.
void logLine(std::string_view message);

// A name or path as the log and standard output show it: control characters (U+0000 to
// U+001F and U+007F) as visible escapes such as \n, \t and \x1b, so that no name can begin
// a line of its own or act on the terminal of whoever reads the log. Every other byte is
// written as it comes.
std::string shown(std::string_view text);

// Receives each finished line, line end included.
using logSink = std::function<void(std::string_view line)>;

// Sends the log elsewhere (the tests read it); an empty sink restores standard error.
// Gives back the sink that was in place.
logSink setLogSink(logSink sink);

}  // namespace morvane
