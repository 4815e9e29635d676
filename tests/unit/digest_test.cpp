#include "engine/digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "plain_sweep.h"

namespace morvane {
namespace {

using test::LogRecorder;
using test::TempDir;
using ::testing::ElementsAre;

struct Vector {
  std::string input;
  std::string digest;
};

TEST(GetMD5fromFile, MatchesTheRfc1321Vectors) {
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Spans many read blocks.
      {std::string(1'000'000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  TempDir dir;
  test::OpenFolder folder(dir.path());
  LogRecorder log;
  for (const Vector& vector : vectors) {
    dir.write("input", vector.input);
    EXPECT_EQ(test::getMD5fromFile(folder, "input"), vector.digest) << vector.input.substr(0, 20);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(GetMD5fromFile, FileThatCannotBeOpenedGivesTheMarker) {
  TempDir dir;
  test::OpenFolder folder(dir.path());
  LogRecorder log;

  EXPECT_EQ(test::getMD5fromFile(folder, "missing"), "no crc");
  EXPECT_THAT(log.lines(), ElementsAre("Error while opening file '" + (dir / "missing") +
                                       "': " + test::missingFileText()));
}

// Anything that opens but is not a regular file takes the read-failure path, and at once,
// whatever size the listing saw: a FIFO without a writer would block the run and /dev/zero
// would never end (a hang here is the test's timeout).
TEST(Digest, WhatOpensButIsNoRegularFileFailsWhateverItsListedSize) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files = {{dir.path(), "sub"}};
  std::filesystem::create_directory(test::pathOf(dir / "sub"));
  // Each of these where the platform can make it.
  try {
    files.push_back(test::deviceFile());
  } catch (const test::unsupported&) {
  }
  try {
    test::makeSymlink("sub", dir / "link-to-dir");
    files.emplace_back(dir.path(), "link-to-dir");
  } catch (const test::unsupported&) {
  }
  try {
    test::makeFifo(dir / "fifo");
    files.emplace_back(dir.path(), "fifo");
  } catch (const test::unsupported&) {
  }
  for (const auto& [folderPath, name] : files) {
    for (const std::int64_t listed : {unknownSize, std::int64_t{0}, std::int64_t{5}}) {
      SCOPED_TRACE(name + " listed at " + std::to_string(listed));
      test::OpenFolder folder(folderPath);
      LogRecorder log;
      EXPECT_EQ(test::getMD5fromFile(folder, name, listed), "");
      EXPECT_THAT(log.lines(), ElementsAre("Error while copying file into the interface."));
    }
  }
}

// The sweep tells the reader the size the listing saw; the file may have changed since.
TEST(FileDigester, ReadsTheFileAsItIsNotAsListed) {
  TempDir dir;
  test::OpenFolder folder(dir.path());
  LogRecorder log;
  dir.write("grown", "abcdefghijklmnopqrstuvwxyz");
  dir.write("shrunk", "abc");
  EXPECT_EQ(test::getMD5fromFile(folder, "grown", 3), "c3fcd3d76192e4007dfb496cca67e13b");
  EXPECT_EQ(test::getMD5fromFile(folder, "shrunk", 26), "900150983cd24fb0d6963f7d28e17f72");
  const std::string large(3 * digestBlockSize + 1, 'a');
  dir.write("blocks", large);
  for (const std::int64_t listed :
       {std::int64_t{0}, std::int64_t{5}, static_cast<std::int64_t>(digestBlockSize),
        static_cast<std::int64_t>(large.size())}) {
    EXPECT_EQ(test::getMD5fromFile(folder, "blocks", listed),
              test::getMD5fromFile(folder, "blocks"))
        << listed;
  }
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace morvane
