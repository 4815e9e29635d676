#include "engine/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "platform/win32_rules.h"
#include "platform/wtf8.h"

namespace morvane {
namespace {

using test::LogRecorder;
using test::TempDir;
using ::testing::ElementsAre;

std::vector<std::string> namesOf(const dirList& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry->name);
  return names;
}

TEST(ReadDirectory, ListsFilesInByteOrderAndLeavesOutSubdirectories) {
  TempDir dir;
  for (const char* name : {"b.txt", "a.txt", "B2.txt", "\xc3\xa9.txt", "Z", "empty"}) {
    dir.write(name, name == std::string("empty") ? "" : "data");
  }
  std::filesystem::create_directory(test::pathOf(dir / "a0-sub"));  // sorts between two files
  LogRecorder log;

  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir.path());

  EXPECT_FALSE(listing.error);
  // Every capital before every small letter, and a multi-byte name after all ASCII.
  EXPECT_THAT(namesOf(listing.list),
              ElementsAre("B2.txt", "Z", "a.txt", "b.txt", "empty", "\xc3\xa9.txt"));
  for (const auto& entry : listing.list) {
    EXPECT_EQ(entry->crc, "no crc") << entry->name;
    EXPECT_EQ(entry->size, entry->name == "empty" ? 0 : 4) << entry->name;
  }
  EXPECT_THAT(log.lines(), ElementsAre("Reading \"" + dir.path() + "\" into slice..."));
}

TEST(ReadDirectory, ReportsModificationTimeToTheNanosecond) {
  TempDir dir;
  dir.write("a", "x");
  dir.write("b", "x");
  test::setModified(dir / "a", 123'456'700);
  test::setModified(dir / "b", 123'456'700 + test::timeStep());
  LogRecorder log;

  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir.path());

  ASSERT_EQ(listing.list.size(), 2u);
  EXPECT_LT(listing.list[0]->modified, listing.list[1]->modified);
  EXPECT_EQ(listing.list[0]->modified.nanoseconds, 123'456'700u);
  EXPECT_EQ(listing.list[1]->modified.nanoseconds - listing.list[0]->modified.nanoseconds,
            static_cast<std::uint32_t>(test::timeStep()));
}

TEST(ReadDirectory, ListsLinksAsThemselves) {
  TempDir dir;
  dir.write("target", std::string(1000, 'x'));
  std::filesystem::create_directory(test::pathOf(dir / "sub"));
  try {
    test::makeSymlink("target", dir / "link-to-file");
    test::makeSymlink("sub", dir / "link-to-dir");
    test::makeSymlink("nowhere", dir / "dangling");
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }
  LogRecorder log;

  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir.path());

  EXPECT_THAT(namesOf(listing.list),
              ElementsAre("dangling", "link-to-dir", "link-to-file", "target"));
  // The link's own size, the length of the path it holds, not its target's.
  EXPECT_EQ(listing.list[0]->size, 7);  // "nowhere"
  EXPECT_EQ(listing.list[1]->size, 3);  // "sub"
  EXPECT_EQ(listing.list[2]->size, 6);  // "target"
}

TEST(ReadDirectory, EmptyFolderGivesEmptyList) {
  TempDir dir;
  std::filesystem::create_directory(test::pathOf(dir / "only-a-subdirectory"));
  LogRecorder log;

  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir.path());

  EXPECT_FALSE(listing.error);
  EXPECT_TRUE(listing.list.empty());
}

TEST(ReadDirectory, LogsAndReturnsTheErrorWhenTheFolderCannotBeRead) {
  TempDir dir;
  LogRecorder log;

  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir / "missing");

  EXPECT_TRUE(listing.error);
  EXPECT_TRUE(listing.list.empty());
  EXPECT_THAT(log.lines(), ElementsAre("Reading \"" + (dir / "missing") + "\" into slice...",
                                       "Error while reading directory: " + listing.error.text));
}

// What Windows' attributes and reparse tags make of an entry, as its listing and opens read
// them: the values of winnt.h.
TEST(WindowsEntryKind, FromAttributesAndTag) {
  constexpr std::uint32_t directory = 0x10;
  constexpr std::uint32_t archive = 0x20;
  constexpr std::uint32_t reparse = 0x400;
  constexpr std::uint32_t offline = 0x1000;
  constexpr std::uint32_t recallOnOpen = 0x40000;
  constexpr std::uint32_t recallOnDataAccess = 0x400000;
  constexpr std::uint32_t pinned = 0x80000;
  constexpr std::uint32_t symlink = 0xA000000C;
  constexpr std::uint32_t mountPoint = 0xA0000003;
  constexpr std::uint32_t cloud = 0x9000001A;
  constexpr std::uint32_t dedup = 0x80000013;
  const struct {
    const char* what;
    std::uint32_t attributes;
    std::uint32_t tag;
    os::entryKind kind;
  } cases[] = {
      {"file", archive, 0, os::entryKind::plain},
      {"folder", directory, 0, os::entryKind::directory},
      {"symbolic link to a file", archive | reparse, symlink, os::entryKind::link},
      {"symbolic link to a folder", directory | reparse, symlink, os::entryKind::link},
      {"junction", directory | reparse, mountPoint, os::entryKind::link},
      {"cloud file on this device", archive | reparse | pinned, cloud, os::entryKind::plain},
      {"deduplicated file", archive | reparse, dedup, os::entryKind::plain},
      {"cloud file online only", archive | reparse | recallOnDataAccess, cloud,
       os::entryKind::notOnDevice},
      {"cloud file fetched on open", archive | reparse | recallOnOpen, cloud,
       os::entryKind::notOnDevice},
      {"offline file", archive | offline, 0, os::entryKind::notOnDevice},
      {"cloud folder", directory | reparse | recallOnOpen, cloud, os::entryKind::directory},
      {"a tag left without the attribute", archive, symlink, os::entryKind::plain},
  };
  for (const auto& [what, attributes, tag, kind] : cases) {
    EXPECT_EQ(os::kindOf(attributes, tag), kind) << what;
  }
}

// Which answers of FileDispositionInfoEx send the removal to the older call.
TEST(WindowsDisposition, FallsBackWhereTheCallIsMissing) {
  for (const std::uint32_t missing : {1U, 50U, 87U}) EXPECT_TRUE(os::dispositionExMissing(missing));
  // Access denied, a sharing violation, a lock violation: the removal is refused.
  for (const std::uint32_t refused : {5U, 32U, 33U}) {
    EXPECT_FALSE(os::dispositionExMissing(refused));
  }
}

// Windows names are UTF-16 units that need not pair up; each must come back as it was.
TEST(WindowsNames, RoundTripThroughWtf8) {
  const struct {
    std::u16string utf16;
    std::string wtf8;
  } cases[] = {
      {u"abc", "abc"},
      {u"gr\u00fc\u00dfe",
       "gr\xc3\xbc\xc3\x9f"
       "e"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"a\xD800"
       u"b",
       "a\xed\xa0\x80"
       "b"},                                          // an unpaired high surrogate
      {u"\xDC00", "\xed\xb0\x80"},                    // an unpaired low one
      {u"\xDC00\xD800", "\xed\xb0\x80\xed\xa0\x80"},  // the two, the wrong way round
      {u"", ""},
  };
  for (const auto& [utf16, wtf8] : cases) {
    SCOPED_TRACE(::testing::PrintToString(wtf8));
    EXPECT_EQ(os::wtf8FromUtf16(utf16), wtf8);
    EXPECT_EQ(os::utf16FromWtf8(wtf8), utf16);
  }
  // What no name gives: bytes that begin no sequence, a sequence cut short, an overlong form.
  EXPECT_EQ(os::utf16FromWtf8("a\xff"), u"a\xFFFD");
  EXPECT_EQ(os::utf16FromWtf8("\xc3"), u"\xFFFD");
  EXPECT_EQ(os::utf16FromWtf8("\xe0\x80\x80"), u"\xFFFD\xFFFD\xFFFD");
}

}  // namespace
}  // namespace morvane
