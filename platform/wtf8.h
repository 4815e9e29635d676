// UTF-16 names to and from the UTF-8 of the rest of the program. Windows names are UTF-16
// code units that need not pair up: an unpaired surrogate is written as the three bytes
// that UTF-8 would give its code point (WTF-8), so that every name comes back as it was,
// and no two names look alike. Pure, so that every platform's tests hold it; the log's
// escaping of names decodes them here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::os {

// The code point that a well-formed WTF-8 sequence at the start of a non-empty text
// encodes, and how many bytes it takes: a lone surrogate allowed, an overlong form or a
// point past U+10FFFF not. Length 0 where no sequence begins there.
struct CodePoint {
  std::uint32_t value = 0;
  std::size_t length = 0;
};
CodePoint firstCodePoint(std::string_view text);

std::string wtf8FromUtf16(std::u16string_view text);
// A byte that begins no sequence, or a sequence cut short, gives U+FFFD, as the system's
// own conversion does.
std::u16string utf16FromWtf8(std::string_view text);

}  // namespace morvane::os
