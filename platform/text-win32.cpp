// Text across the Win32 boundary: UTF-8 on our side, UTF-16 on the system's, so that every
// name round-trips whatever the code page; and the system's texts for its errors.
#include "platform/win32.h"
#include "platform/wtf8.h"

namespace morvane::os::sys {

// wchar_t is a UTF-16 code unit on Windows.
std::wstring widen(std::string_view text) {
  const std::u16string units = utf16FromWtf8(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  const std::u16string units(text.begin(), text.end());
  return wtf8FromUtf16(units);
}

Error errorFrom(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  // System messages end with a line end, which the log adds itself.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) text = L"error " + std::to_wstring(code);
  return Error{static_cast<int>(code), narrow(text)};
}

}  // namespace morvane::os::sys
