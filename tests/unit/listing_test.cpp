#include "engine/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/lanes/workers.h"
#include "fixture.h"
#include "platform/test_hook.h"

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

// A folder of thousands of names has their status asked side by side, a share a thread: each
// name is given once, in the order the folder reads, with its own size, as one thread gives
// them; a name removed before its status is asked is left out.
TEST(FolderList, StatusesAskedSideBySideAreGivenInTheFoldersOrder) {
  TempDir dir;
  constexpr std::size_t files = 6000;
  for (std::size_t k = 0; k < files; ++k)
    dir.write("f" + std::to_string(k), std::string(k % 97, 'x'));
  os::Folder folder;
  ASSERT_FALSE(folder.open(dir.path()));
  const auto listed = [&folder](const os::Spread& spread) {
    std::vector<std::pair<std::string, std::int64_t>> entries;
    const os::Error error = folder.list(
        [&entries](os::ListedEntry&& entry) { entries.emplace_back(entry.name, entry.size); },
        spread);
    EXPECT_FALSE(error) << error.text;
    return entries;
  };
  workerPool workers(4);
  const os::Spread sideBySide = [&workers](std::size_t count,
                                           const std::function<void(std::size_t)>& job) {
    workers.run(count, job);
  };
  const auto oneByOne = listed({});
  ASSERT_EQ(oneByOne.size(), files);
  EXPECT_EQ(listed(sideBySide), oneByOne);
  for (const auto& [name, size] : oneByOne) {
    ASSERT_EQ(size, std::stoi(name.substr(1)) % 97) << name;
  }

  if (test::listingReadsNamesWithStatus()) GTEST_SKIP() << "names come with their status here";
  // Every seventh name goes just before its status is asked.
  const os::ScopedTestHook vanishing([&dir](const os::TestEvent& event) {
    if (event.point == os::TestPoint::listingBeforeStatus &&
        std::stoi(std::string(event.name.substr(1))) % 7 == 0) {
      std::filesystem::remove(test::pathOf(dir / event.name));
    }
    return os::Error{};
  });
  std::vector<std::pair<std::string, std::int64_t>> left;
  for (const auto& entry : oneByOne) {
    if (std::stoi(entry.first.substr(1)) % 7 != 0) left.push_back(entry);
  }
  EXPECT_EQ(listed(sideBySide), left);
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
