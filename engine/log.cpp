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

// A well-formed UTF-8 sequence at the start of a text: no overlong form, no surrogate,
// nothing past U+10FFFF. `length` is 0 where the first byte begins none.
struct codePoint {
  std::uint32_t value = 0;
  std::size_t length = 0;
};

// How long the sequence is that a lead byte begins, and the range its second byte must lie
// in, which is narrower than the others' for a few leads; length 0 for no lead.
struct leadByte {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
};

leadByte leadOf(unsigned char lead) {
  const auto pick = [lead](unsigned char at, unsigned char narrow, unsigned char wide) {
    return lead == at ? narrow : wide;
  };
  if (lead >= 0xc2 && lead <= 0xdf) return {2};
  if (lead >= 0xe0 && lead <= 0xef) return {3, pick(0xe0, 0xa0, 0x80), pick(0xed, 0x9f, 0xbf)};
  if (lead >= 0xf0 && lead <= 0xf4) return {4, pick(0xf0, 0x90, 0x80), pick(0xf4, 0x8f, 0xbf)};
  return {};
}

codePoint decodeFirst(std::string_view text) {
  const leadByte lead = leadOf(static_cast<unsigned char>(text.front()));
  if (lead.length == 0 || text.size() < lead.length) return {};
  std::uint32_t value = static_cast<unsigned char>(text.front()) & (0x7fU >> lead.length);
  for (std::size_t k = 1; k < lead.length; ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    const bool second = k == 1;
    if (byte < (second ? lead.low : 0x80) || byte > (second ? lead.high : 0xbf)) return {};
    value = value << 6 | (byte & 0x3fU);
  }
  return {value, lead.length};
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

// A lone surrogate as WTF-8 writes it (ED A0..BF 80..BF): what a Windows name that holds
// one becomes. No UTF-8 sequence, but one code unit, shown as such.
codePoint surrogateFirst(std::string_view text) {
  if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xed) return {};
  const auto second = static_cast<unsigned char>(text[1]);
  const auto third = static_cast<unsigned char>(text[2]);
  if (second < 0xa0 || second > 0xbf || third < 0x80 || third > 0xbf) return {};
  return {0xd000U | (second & 0x3fU) << 6 | (third & 0x3fU), 3};
}

// The bytes at the start of `text` from 0x80 on, as they are shown; gives how many it took.
std::size_t appendBeyondAscii(std::string& out, std::string_view text) {
  const codePoint point = decodeFirst(text);
  if (point.length == 0) {
    if (const codePoint surrogate = surrogateFirst(text); surrogate.length != 0) {
      appendEscape(out, 'u', surrogate.value, 4);
      return surrogate.length;
    }
    // A byte of no well-formed sequence: raw, it would print as U+FFFD.
    appendEscape(out, 'x', static_cast<unsigned char>(text.front()), 2);
    return 1;
  }
  if (!actsOnTheReader(point.value)) {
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
