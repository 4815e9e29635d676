// The process, its console and its clock, on Windows.
#include "platform/win32.h"
// After windows.h, which they build on.
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <memory>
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

EndingSignalsHeld::EndingSignalsHeld() {}
EndingSignalsHeld::~EndingSignalsHeld() {}
SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() {}
SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() {}

// A file on a disk takes a write at once; a console or a pipe may hold it.
bool writeStandardErrorAtOnce(std::string_view text) {
  if (GetFileType(GetStdHandle(STD_ERROR_HANDLE)) != FILE_TYPE_DISK) return false;
  writeStandardError(text);
  return true;
}

// A console that a drop onto the icon opened holds this process alone; one shared with a
// shell holds the shell too.
bool ownsConsole() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

// A pseudo-console (Windows Terminal's, and others') keeps its window hidden and draws
// the tab itself; it takes the progress as ConEmu's sequence OSC 9;4, with the virtual
// terminal sequences on. A console of conhost shows its window, whose taskbar button
// takes the progress through ITaskbarList3.
struct ProgressShown::State {
  bool owned = ownsConsole();
  HWND window = nullptr;
  bool pseudoConsole = false;
  bool comStarted = false;
  ITaskbarList3* taskbar = nullptr;

  // Only to the console itself, never into redirected output.
  void writeSequence(const std::wstring& sequence) const {
    const HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) {
      return;
    }
    SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    DWORD written = 0;
    WriteConsoleW(output, sequence.data(), static_cast<DWORD>(sequence.size()), &written, nullptr);
    SetConsoleMode(output, mode);
  }
};

ProgressShown::ProgressShown() : state_(std::make_unique<State>()) {
  State& state = *state_;
  if (!state.owned) return;
  state.window = GetConsoleWindow();
  state.pseudoConsole = state.window == nullptr || !IsWindowVisible(state.window);
  if (state.pseudoConsole) return;
  state.comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  void* taskbar = nullptr;
  if (!state.comStarted || FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                                   IID_ITaskbarList3, &taskbar))) {
    return;
  }
  state.taskbar = static_cast<ITaskbarList3*>(taskbar);
  if (FAILED(state.taskbar->HrInit())) {
    state.taskbar->Release();
    state.taskbar = nullptr;
  }
}

ProgressShown::~ProgressShown() {
  if (state_->taskbar) state_->taskbar->Release();
  if (state_->comStarted) CoUninitialize();
}

bool ProgressShown::anywhere() const {
  return state_->owned;
}

void ProgressShown::show(const std::string& title, std::int64_t done, std::int64_t total) {
  const State& state = *state_;
  if (!state.owned) return;
  SetConsoleTitleW(widen(title).c_str());
  if (total <= 0) return;
  if (state.taskbar) {
    state.taskbar->SetProgressValue(state.window, static_cast<ULONGLONG>(done),
                                    static_cast<ULONGLONG>(total));
  } else if (state.pseudoConsole) {
    state.writeSequence(L"\x1b]9;4;1;" + std::to_wstring(done * 100 / total) + L"\x1b\\");
  }
}

void ProgressShown::finish(const std::string& title) {
  const State& state = *state_;
  if (!state.owned) return;
  SetConsoleTitleW(widen(title).c_str());
  if (state.taskbar) {
    state.taskbar->SetProgressState(state.window, TBPF_NOPROGRESS);
  } else if (state.pseudoConsole) {
    state.writeSequence(L"\x1b]9;4;0;0\x1b\\");
  }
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
