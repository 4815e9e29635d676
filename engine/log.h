// The run's one logger: timestamped lines on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace morvane {

// Writes "YYYY/MM/DD HH:MM:SS message" in local time, with a line end unless the message
// has one, as a single write.
void logLine(std::string_view message);

// A name or path as the log and standard output show it, so that no name can begin a line
// of its own, act on the terminal of whoever reads the log, or look like another name:
// the C0 and C1 controls and DEL as escapes (\n, \t, \r, \x1b; \u0085 for a C1
// control written as UTF-8, \x85 for the lone byte), the marks and overrides that reorder
// text and the line and paragraph separators as \u escapes (\u202e, \u2028), and where a
// backslash can be part of a name (not on Windows, where it separates a path), a backslash
// as \\. Every other byte is written as it comes.
std::string shown(std::string_view text);

// Receives each finished line, line end included.
using logSink = std::function<void(std::string_view line)>;

// Sends the log elsewhere (the tests read it); an empty sink restores standard error.
// Gives back the sink that was in place.
logSink setLogSink(logSink sink);

}  // namespace morvane
