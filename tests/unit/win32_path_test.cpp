// How Morvane.exe names the folder to Win32, and the arguments it takes from the command
// line: pure rules, so held here on every platform.
#include "platform/win32_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using ::testing::ElementsAreArray;

// Every name as the user wrote it: GetFullPathNameW would drop the dot of "x." and the
// blank of "y " anywhere in the path, and take "nul" or "aux.txt" for a device.
TEST(ExtendedPath, FullPathsTakeTheExtendedFormWithEveryName) {
  const struct {
    const wchar_t* full;
    const wchar_t* extended;
  } cases[] = {
      {L"C:\\TEMP\\images", L"\\\\?\\C:\\TEMP\\images"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"C:", L"\\\\?\\C:\\"},
      {L"C:/TEMP/images/", L"\\\\?\\C:\\TEMP\\images"},
      {L"Z:\\tmp\\x.\\y ", L"\\\\?\\Z:\\tmp\\x.\\y "},
      {L"Z:\\tmp\\x.\\sub", L"\\\\?\\Z:\\tmp\\x.\\sub"},
      {L"Z:\\tmp\\x.\\", L"\\\\?\\Z:\\tmp\\x."},
      {L"Z:\\tmp\\y \\sub\\", L"\\\\?\\Z:\\tmp\\y \\sub"},
      {L"Z:\\tmp\\...", L"\\\\?\\Z:\\tmp\\..."},
      {L"Z:\\tmp\\nul", L"\\\\?\\Z:\\tmp\\nul"},
      {L"Z:\\tmp\\aux.txt\\com1", L"\\\\?\\Z:\\tmp\\aux.txt\\com1"},
      {L"C:\\a\\.\\b\\\\c\\..\\d", L"\\\\?\\C:\\a\\b\\d"},
      {L"C:\\a\\..\\..\\b", L"\\\\?\\C:\\b"},  // never above the drive
      {L"\\\\server\\share\\photos", L"\\\\?\\UNC\\server\\share\\photos"},
      {L"//server/share/", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\server\\share\\..\\x.", L"\\\\?\\UNC\\server\\share\\x."},  // nor above the share
      {L"\\\\?\\C:\\already/extended\\..", L"\\\\?\\C:\\already/extended\\.."},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      // Win32 would trim the names of a "\\.\" path: they are kept as in every other form.
      {L"\\\\.\\C:\\device", L"\\\\?\\C:\\device"},
      {L"\\\\.\\Z:\\tmp\\x.\\sub", L"\\\\?\\Z:\\tmp\\x.\\sub"},
      {L"\\\\.\\Z:\\tmp\\y \\sub\\", L"\\\\?\\Z:\\tmp\\y \\sub"},
      {L"\\\\.\\Z:\\tmp\\nul", L"\\\\?\\Z:\\tmp\\nul"},
      {L"//./Z:/tmp/x./", L"\\\\?\\Z:\\tmp\\x."},
      {L"\\\\.\\C:\\a\\..\\..\\b", L"\\\\?\\C:\\b"},
      {L"\\\\.\\C:", L"\\\\?\\C:\\"},
      {L"\\\\.\\Volume{1b2c}\\x.", L"\\\\?\\Volume{1b2c}\\x."},
      {L"\\\\.\\UNC\\server\\share\\..\\x.", L"\\\\?\\UNC\\server\\share\\x."},
      {L"\\\\.\\unc\\server\\share", L"\\\\?\\UNC\\server\\share"},
  };
  for (const auto& [full, extended] : cases) EXPECT_EQ(os::extendedPath(full), extended) << full;
}

// What goes through GetFullPathNameW: only the head that the current folders resolve.
TEST(ExtendedPath, OnlyARelativeHeadIsLeftToTheCurrentFolders) {
  const struct {
    const wchar_t* path;
    const wchar_t* head;
    const wchar_t* rest;
  } cases[] = {
      {L"x.\\sub", L".", L"x.\\sub"},
      {L"y ", L".", L"y "},
      {L"nul", L".", L"nul"},
      {L"..\\x", L".", L"..\\x"},
      {L"C:y.", L"C:", L"y."},
      {L"C:", L"C:", L""},
      {L"\\x.", L"\\", L"x."},
      {L"/x", L"\\", L"x"},
      {L"C:\\x", L"", L""},
      {L"C:/x", L"", L""},
      {L"\\\\server\\share", L"", L""},
      {L"\\\\?\\C:\\x", L"", L""},
      {L"\\\\.\\nul", L"", L""},
  };
  for (const auto& [path, head, rest] : cases) {
    const os::relativePath split = os::splitRelative(path);
    EXPECT_EQ(split.head, head) << path;
    EXPECT_EQ(split.rest, rest) << path;
  }
}

TEST(ExtendedPath, NamesAreAppendedUnchanged) {
  EXPECT_EQ(os::childPath(L"\\\\?\\C:\\", L"x."), L"\\\\?\\C:\\x.");
  EXPECT_EQ(os::childPath(L"\\\\?\\C:\\dir", L"y "), L"\\\\?\\C:\\dir\\y ");
  EXPECT_EQ(os::childPath(L"\\\\?\\UNC\\s\\share", L"..."), L"\\\\?\\UNC\\s\\share\\...");
}

// What CommandLineToArgvW makes of the quoted paths that Explorer and cmd pass: a backslash
// before a closing quote takes the quote for a character of the name.
TEST(Arguments, AQuoteLeftAfterABackslashIsThatBackslash) {
  const struct {
    std::vector<std::wstring> given;
    std::vector<std::wstring> mended;
  } cases[] = {
      {{L"C:\""}, {L"C:\\"}},
      {{L"D:\\photos\""}, {L"D:\\photos\\"}},
      {{L"D:\\my photos\""}, {L"D:\\my photos\\"}},
      {{L"D:\\photos"}, {L"D:\\photos"}},
      {{L""}, {L""}},
      {{L"C:\" "}, {L"C:\\"}},
      // "C:\" "D:\x": two dropped folders that arrive as one argument.
      {{L"C:\" D:\\x"}, {L"C:\\", L"D:\\x"}},
      {{L"Z:\\a\" Z:\\b\""}, {L"Z:\\a\\", L"Z:\\b\\"}},
      // "C:\" "D:\my photos": the blank outside the quotes ends an argument too.
      {{L"C:\" D:\\my", L"photos"}, {L"C:\\", L"D:\\my", L"photos"}},
      {{L"Z:\\a", L"Z:\\b"}, {L"Z:\\a", L"Z:\\b"}},
  };
  for (const auto& [given, mended] : cases) {
    EXPECT_THAT(os::mendedArguments(given), ElementsAreArray(mended));
  }
}

}  // namespace
}  // namespace morvane
