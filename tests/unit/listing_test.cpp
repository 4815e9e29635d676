#include "engine/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"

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

}  // namespace
}  // namespace morvane
