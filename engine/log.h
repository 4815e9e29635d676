// The run's one logger: timestamped lines on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace morvane {

// Writes "YYYY/MM/DD HH:MM:SS message" in local time, with a line end unless the message
// has one, as a single write.
void logLine(std::string_view message);

// While one lives, a line goes out at once only where the log takes it without waiting (a
// file; a pipe or terminal with room now); otherwise it and the lines after it are kept,
// and written in their order once the last one goes. A write to a log nobody reads (a pipe
// nobody drains, a terminal stopped with Ctrl-S) waits, and nothing that holds other
// programs off a file may wait with it.
class heldLines {
 public:
  heldLines();
  ~heldLines();
  heldLines(const heldLines&) = delete;
  heldLines& operator=(const heldLines&) = delete;

  // Whether lines wait to be written.
  static bool waiting();
};

// A name or path as the log and standard output show it, so that no name can begin a line
// of its own, act on the terminal of whoever reads the log, or look like another name:
// the C0 controls and DEL as escapes (\n, \t, \r, \x1b); every byte of no well-formed
// UTF-8 sequence as \xNN (\x85, \xa0), but a lone surrogate, which a Windows name may hold
// (in WTF-8), as \ud800; the C1 controls, the format characters (the marks and overrides
// that reorder text, zero-width ones, the soft hyphen, tags), the Hangul fillers and the
// line and paragraph separators as \u escapes (\u0085, \u202e, \u200b; \U000e0041 past
// U+FFFF); and where a backslash can be part of a name (not on Windows, where it separates
// a path), a backslash as \\. Every other character, combining marks among them, is
// written as it comes.
std::string shown(std::string_view text);

// Receives each finished line, line end included.
using logSink = std::function<void(std::string_view line)>;

// Sends the log elsewhere (the tests read it); an empty sink restores standard error. A
// sink is taken for a log that may make a write wait.
// Gives back the sink that was in place.
logSink setLogSink(logSink sink);

}  // namespace morvane
