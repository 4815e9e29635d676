#include "platform/wtf8.h"

#include <cstddef>
#include <cstdint>

namespace morvane::os {
namespace {

bool isHigh(char16_t unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}

bool isLow(char16_t unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

void append(std::string& out, std::uint32_t point) {
  const auto byte = [&out](std::uint32_t value) { out += static_cast<char>(value); };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xc0 | point >> 6);
    byte(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    byte(0xe0 | point >> 12);
    byte(0x80 | (point >> 6 & 0x3f));
    byte(0x80 | (point & 0x3f));
  } else {
    byte(0xf0 | point >> 18);
    byte(0x80 | (point >> 12 & 0x3f));
    byte(0x80 | (point >> 6 & 0x3f));
    byte(0x80 | (point & 0x3f));
  }
}

}  // namespace

CodePoint firstCodePoint(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t least = 0;  // the smallest point of that length: no overlong form
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    least = 0x10000;
  }
  if (length == 0 || text.size() < length) return {};
  std::uint32_t point = lead & (0x7fU >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if ((byte & 0xc0) != 0x80) return {};
    point = point << 6 | (byte & 0x3fU);
  }
  if (point < least || point > 0x10ffff) return {};
  return {point, length};
}

std::string wtf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char16_t unit = text[at];
    if (isHigh(unit) && at + 1 < text.size() && isLow(text[at + 1])) {
      append(out, 0x10000 + ((unit - 0xd800U) << 10) + (text[at + 1] - 0xdc00U));
      ++at;
    } else {
      append(out, unit);  // an unpaired surrogate too
    }
  }
  return out;
}

std::u16string utf16FromWtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    CodePoint next = firstCodePoint(text);
    if (next.length == 0) next = {0xfffd, 1};
    if (next.value < 0x10000) {
      out += static_cast<char16_t>(next.value);
    } else {
      const std::uint32_t above = next.value - 0x10000;
      out += static_cast<char16_t>(0xd800 + (above >> 10));
      out += static_cast<char16_t>(0xdc00 + (above & 0x3ff));
    }
    text.remove_prefix(next.length);
  }
  return out;
}

}  // namespace morvane::os
