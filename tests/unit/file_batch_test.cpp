/*
 * Checks that a batch read gives each file the outcome it would have alone: its bytes and count,
 * or its own open or read error. A test writes files into a temporary folder, gives each WholeRead
 * a name and a buffer, and passes them all to one FileBatch::read. A hook set before that call
 * counts opens by name, so a file opened twice or not at all fails the test. The FUSE test runs
 * the same kind of check on mounted folders and skips where a mount cannot be made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/platform.h"
#include "platform/test_hook.h"

namespace morvane {
namespace {

using test::TempDir;

// `content` is compared only when both `opens` and `reads` are true.
struct expectedRead {
  std::string name;
  std::string content;  // what the read gives
  bool opens = true;
  bool reads = true;
};

class FileBatchWays : public ::testing::TestWithParam<os::FileBatch::Way> {};

// Either way reads each file once, as InputFile would for hashing, with the failures it
// would meet; the batch is larger than what one submission of the ring holds.
TEST_P(FileBatchWays, ReadEachFileOnceWithItsOwnOutcome) {
  TempDir dir;
  std::vector<expectedRead> expected = {
      {"empty", ""},
      {"small", "hello"},
      {"gr\xc3\xbc\xc3\x9f"
       "e",
       "unicode name"},
      {"missing", "", false, false},
      {"unreadable", "", true, false},
  };
  // many0 is empty and many149 holds 149 bytes, so a result handed to the wrong request shows in
  // its length; with the five above, that makes 155 requests.
  for (std::size_t k = 0; k < 150; ++k)
    expected.push_back({"many" + std::to_string(k), std::string(k, 'x')});
  for (const expectedRead& file : expected) {
    // "missing" is not made, so its open fails; "unreadable" gets real bytes, so that only the
    // hook makes its read fail.
    if (file.name != "missing")
      dir.write(file.name, file.name == "unreadable" ? "data" : file.content);
  }
  test::OpenFolder folder(dir.path());
  std::vector<std::vector<std::byte>> buffers;
  std::vector<os::WholeRead> reads(expected.size());
  for (std::size_t at = 0; at < expected.size(); ++at) {
    // One byte more than the content, so even an empty file has a buffer. Growing `buffers` moves
    // the inner vectors but not their bytes, so a view of an earlier one stays valid.
    buffers.emplace_back(expected[at].content.size() + 1);
    reads[at].name = expected[at].name;
    reads[at].buffer = buffers.back();
  }
  std::map<std::string, int> opens;
  const os::ScopedTestHook hook([&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::open) ++opens[std::string(event.name)];
    if (event.point == os::TestPoint::read && event.name == "unreadable") {
      return os::Error{5, "Input/output error"};
    }
    return os::Error{};
  });
  os::FileBatch(GetParam()).read(folder, reads);
  for (std::size_t at = 0; at < expected.size(); ++at) {
    const expectedRead& file = expected[at];
    SCOPED_TRACE(file.name);
    // A failed open counts too: "missing" must be tried exactly once.
    EXPECT_EQ(opens[file.name], 1);
    EXPECT_EQ(!reads[at].openError, file.opens);
    if (!file.opens) continue;
    EXPECT_EQ(!reads[at].readError, file.reads);
    if (!file.reads) continue;
    const std::string content(reinterpret_cast<const char*>(reads[at].buffer.data()),
                              reads[at].count);
    EXPECT_EQ(content, file.content);
  }
}

// Files of a few sizes up to those the sweep reads ahead, read in one batch: each read whole
// through its one open.
void expectEachReadWhole(const std::string& path,
                         os::FileBatch::Way way = os::FileBatch::Way::fastest) {
  TempDir dir(path);
  std::vector<std::string> names;
  std::vector<std::string> contents;
  // 4095 and 4097 lie on either side of 4096, and 65535 with its extra byte makes a buffer of
  // exactly 65536.
  for (const std::size_t size : {1U, 1000U, 1001U, 4095U, 4097U, 20000U, 65535U}) {
    names.push_back("f" + std::to_string(size));
    contents.push_back(test::patternedBytes(size));
    dir.write(names.back(), contents.back());
  }
  test::OpenFolder folder(dir.path());
  std::vector<std::vector<std::byte>> buffers;
  std::vector<os::WholeRead> reads(contents.size());
  for (std::size_t at = 0; at < contents.size(); ++at) {
    buffers.emplace_back(contents[at].size() + 1);
    reads[at].name = names[at];
    reads[at].buffer = buffers.back();
  }
  std::map<std::string, int> opens;
  const os::ScopedTestHook hook([&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::open) ++opens[std::string(event.name)];
    return os::Error{};
  });
  os::FileBatch(way).read(folder, reads);
  for (std::size_t at = 0; at < contents.size(); ++at) {
    SCOPED_TRACE(names[at]);
    EXPECT_EQ(opens[names[at]], 1);
    // A failed ASSERT leaves only this function, so the calling test still goes on to its next
    // call.
    ASSERT_FALSE(reads[at].openError);
    ASSERT_FALSE(reads[at].readError);
    ASSERT_EQ(reads[at].count, contents[at].size());
    EXPECT_TRUE(std::equal(contents[at].begin(), contents[at].end(),
                           reinterpret_cast<const char*>(reads[at].buffer.data())));
  }
}

// A FUSE daemon may answer a read with fewer bytes than asked before the end of the file,
// which direct I/O passes on as it is: the batch reads on.
TEST(FileBatchOnFuse, ReadsOnAfterAShortRead) {
  try {
    const test::FuseDrive drive;
    SCOPED_TRACE("NTFS");
    expectEachReadWhole(drive.path());
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }
  // Declared outside the try, so that the mount is gone before the two folders are removed.
  TempDir below;
  TempDir above;
  try {
    const test::BindfsMount stacked(below.path(), above.path(), true);
    SCOPED_TRACE("direct I/O");
    expectEachReadWhole(above.path(), os::FileBatch::Way::oneByOne);
    expectEachReadWhole(above.path());
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FileBatchWays,
                         ::testing::Values(os::FileBatch::Way::fastest,
                                           os::FileBatch::Way::oneByOne),
                         [](const ::testing::TestParamInfo<os::FileBatch::Way>& way) {
                           // This becomes part of the test's name and must be unique: a third Way
                           // would also be called OneByOne and clash.
                           return way.param == os::FileBatch::Way::fastest ? "Fastest" : "OneByOne";
                         });

}  // namespace
}  // namespace morvane
