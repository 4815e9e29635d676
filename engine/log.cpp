#include "engine/log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/wtf8.h"

namespace morvane {
namespace {

logSink& currentSink() {
  static logSink sink;
  return sink;
}

// Lines made while a heldLines lives, and how many live.
struct held {
  std::vector<std::string> lines;
  int holders = 0;
};

held& heldNow() {
  static held now;
  return now;
}

void write(const std::string& line) {
  if (const logSink& sink = currentSink()) {
    sink(line);
  } else {
    os::writeStandardError(line);
  }
}

// A sink stands for a log that may make a write wait (the tests hold a pair's files
// against it): its lines are kept.
bool writtenAtOnce(const std::string& line) {
  return !currentSink() && os::writeStandardErrorAtOnce(line);
}

}  // namespace

heldLines::heldLines() {
  ++heldNow().holders;
}

heldLines::~heldLines() {
  held& now = heldNow();
  if (--now.holders > 0) return;
  // Taken first: a sink that logs must not see the lines again.
  const std::vector<std::string> lines = std::exchange(now.lines, {});
  // Maybe while memory that ran out unwinds the sweep, and a write may need memory (Windows
  // widens the text): the lines left are lost then, not the run's own end and its message.
  for (const std::string& line : lines) {
    try {
      write(line);
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

void logLine(std::string_view message) {
  const os::LocalTime now = os::localNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  std::string line = stamp;
  line += message;
  if (!line.ends_with('\n')) line += '\n';
  held& kept = heldNow();
  if (kept.holders == 0) {
    write(line);
  } else if (!kept.lines.empty() || !writtenAtOnce(line)) {
    kept.lines.push_back(std::move(line));
  }
}

bool heldLines::waiting() {
  return !heldNow().lines.empty();
}

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += hexDigits[(value >> shift) & 0xf];
}

struct codeRange {
  std::uint32_t first;
  std::uint32_t last;
};

// What acts on a terminal or on how a reader sees a line, beyond the C0 controls: the C1
// controls; Unicode's format characters, which print as nothing yet tell two names apart
// (zero-width spaces and joiners, the soft hyphen, the byte order mark, tags) or reorder
// text (the marks, embeddings, overrides and isolates); the Hangul fillers, blank letters;
// and the separators that end a line for readers that know Unicode.
constexpr codeRange shownAsEscapes[] = {
    {0x80, 0x9f},       {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},
    {0x6dd, 0x6dd},     {0x70f, 0x70f},     {0x890, 0x891},     {0x8e2, 0x8e2},
    {0x115f, 0x1160},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},
    {0x2060, 0x2064},   {0x2066, 0x206f},   {0x3164, 0x3164},   {0xfeff, 0xfeff},
    {0xffa0, 0xffa0},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
    {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
    {0xe0020, 0xe007f},
};

bool actsOnTheReader(std::uint32_t point) {
  return std::any_of(
      std::begin(shownAsEscapes), std::end(shownAsEscapes),
      [point](codeRange range) { return point >= range.first && point <= range.last; });
}

void appendAscii(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\\' && !os::backslashSeparatesPaths()) {
    out += "\\\\";
  } else if (byte >= 0x20 && byte != 0x7f) {
    out += c;
  } else if (c == '\n') {
    out += "\\n";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c == '\r') {
    out += "\\r";
  } else {
    appendEscape(out, 'x', byte, 2);
  }
}

// The bytes at the start of `text` from 0x80 on, as they are shown; gives how many it took.
std::size_t appendBeyondAscii(std::string& out, std::string_view text) {
  const os::CodePoint point = os::firstCodePoint(text);
  if (point.length == 0) {
    // A byte of no well-formed sequence: raw, it would print as U+FFFD.
    appendEscape(out, 'x', static_cast<unsigned char>(text.front()), 2);
    return 1;
  }
  // A lone surrogate, which a Windows name may hold: no character, but one code unit.
  const bool surrogate = point.value >= 0xd800 && point.value <= 0xdfff;
  if (!surrogate && !actsOnTheReader(point.value)) {
    out += text.substr(0, point.length);
  } else if (point.value <= 0xffff) {
    appendEscape(out, 'u', point.value, 4);
  } else {  // as eight digits, so that no digit after it reads as part of it
    appendEscape(out, 'U', point.value, 8);
  }
  return point.length;
}

}  // namespace

std::string shown(std::string_view text) {
  std::string visible;
  visible.reserve(text.size());
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      appendAscii(visible, text.front());
      text.remove_prefix(1);
    } else {
      text.remove_prefix(appendBeyondAscii(visible, text));
    }
  }
  return visible;
}

logSink setLogSink(logSink sink) {
  return std::exchange(currentSink(), std::move(sink));
}

}  // namespace morvane
