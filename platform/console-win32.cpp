// The process, its console and its clock, on Windows.
#include "platform/win32.h"
// After windows.h, which it builds on.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_path.h"

namespace morvane::os {
namespace {

using namespace sys;

void writeAll(DWORD stream, std::string_view text) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 right whatever its code page.
    const std::wstring wide = widen(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // Redirected: the raw UTF-8 bytes.
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace

bool backslashSeparatesPaths() {
  return true;
}

void prepareProcess() {}

// A console that a drop onto the icon opened holds this process alone; one shared with a
// shell holds the shell too.
bool ownsConsole() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void setConsoleTitle(const std::string& title) {
  SetConsoleTitleW(widen(title).c_str());
}

// ENABLE_EXTENDED_FLAGS makes the console take the QuickEdit bit as it is given.
QuickEditOff::QuickEditOff() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!ownsConsole() || !GetConsoleMode(input, &mode) || (mode & ENABLE_QUICK_EDIT_MODE) == 0) {
    return;
  }
  saved_ = mode;
  changed_ =
      SetConsoleMode(input, (mode | ENABLE_EXTENDED_FLAGS) & ~DWORD{ENABLE_QUICK_EDIT_MODE}) != 0;
}

QuickEditOff::~QuickEditOff() {
  if (changed_) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_ | ENABLE_EXTENDED_FLAGS);
}

LocalTime localNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void writeStandardError(std::string_view text) {
  writeAll(STD_ERROR_HANDLE, text);
}

void writeStandardOutput(std::string_view text) {
  writeAll(STD_OUTPUT_HANDLE, text);
}

// argv is in the ANSI code page, which cannot hold every name; the wide command line can.
std::vector<std::string> commandLineArguments(int, char**) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> given;
  for (int i = 1; i < count; ++i) given.emplace_back(arguments[i]);
  LocalFree(arguments);
  std::vector<std::string> utf8;
  for (const std::wstring& argument : mendedArguments(given)) utf8.push_back(narrow(argument));
  return utf8;
}

}  // namespace morvane::os
