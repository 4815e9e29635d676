#include "engine/sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "engine/digest.h"
#include "engine/listing.h"
#include "engine/reference_bytes.h"
#include "engine/removal_check.h"
#include "fixture.h"
#include "plain_sweep.h"
#include "platform/test_hook.h"
#include "sweep_harness.h"

namespace morvane {
namespace {

using test::FileSpec;
using test::Kind;
using test::LogRecorder;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::int64_t second = 1'000'000'000;

struct SweepCase {
  std::string title;
  std::vector<FileSpec> files;
  std::vector<std::string> log;  // "{dir}" stands for the folder, "{missing}" for ENOENT's text
  std::vector<std::string> left;
  std::int64_t removed = 0;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) {
  *out << sweep.title;
}

std::string expand(std::string line, const TempDir& dir) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", dir.path()},
                                   {"{missing}", test::missingFileText()}}) {
    for (std::size_t at; (at = line.find(key)) != std::string::npos;)
      line.replace(at, key.size(), value);
  }
  return line;
}

class Sweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, RemovesExactlyTheNewerCopies) {
  const SweepCase& sweep = GetParam();
  TempDir dir;
  try {
    for (const FileSpec& file : sweep.files) test::create(dir, file);
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }
  LogRecorder log;
  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir.path());
  ASSERT_FALSE(listing.error);
  log.clear();

  const std::int64_t removed = killDuplicates(folder, listing.list);

  std::vector<std::string> expected;
  for (const std::string& line : sweep.log) expected.push_back(expand(line, dir));
  EXPECT_THAT(log.lines(), ElementsAreArray(expected));
  EXPECT_THAT(test::namesIn(dir.path()), ElementsAreArray(sweep.left));
  EXPECT_EQ(removed, sweep.removed);
  // No record is ever dropped, not even for a removed file.
  const auto directories = std::ranges::count(sweep.files, Kind::directory, &FileSpec::kind);
  EXPECT_EQ(listing.list.size(), sweep.files.size() - static_cast<std::size_t>(directories));
}

const std::string match = "We have a size and md5 match (same files), will now delete ";

INSTANTIATE_TEST_SUITE_P(
    Cases, Sweep,
    ::testing::Values(
        SweepCase{"OlderReferenceStays",
                  {{"a.jpg", "image", 0}, {"b.jpg", "image", second}, {"c.png", "other!", 0}},
                  {match + "b.jpg"},
                  {"a.jpg", "c.png"},
                  1},
        SweepCase{"NewerReferenceGoes",
                  {{"a.jpg", "image", second}, {"b.jpg", "image", 0}},
                  {match + "a.jpg"},
                  {"b.jpg"},
                  1},
        SweepCase{"EqualTimesRemoveTheReference",
                  {{"a", "same", 5}, {"b", "same", 5}},
                  {match + "a"},
                  {"b"},
                  1},
        SweepCase{"OneNanosecondDecides",
                  {{"a", "same", test::timeStep()}, {"b", "same", 2 * test::timeStep()}},
                  {match + "b"},
                  {"a"},
                  1},
        SweepCase{"NewestReferenceIsRemovedOnlyOnce",
                  {{"a", "x", 2 * second}, {"b", "x", 0}, {"c", "x", second}},
                  {match + "a", match + "a",
                   "Error while deleting a: cannot read it to compare with c: {missing}"},
                  {"b", "c"},
                  1},
        // The reference is gone by the time it meets c, so c must stay.
        SweepCase{"RemovedReferenceSparesLaterPartner",
                  {{"a", "x", second}, {"b", "x", 0}, {"c", "x", 2 * second}},
                  {match + "a", match + "c",
                   "Error while deleting c: cannot read a to compare with it: {missing}"},
                  {"b", "c"},
                  1},
        SweepCase{"PartnersEqualOnlyToEachOtherStay",
                  {{"a", "xx1", 0}, {"b", "xx2", 0}, {"c", "xx2", second}},
                  {},
                  {"a", "b", "c"},
                  0},
        SweepCase{"NoSharedSize",
                  {{"a", "1", 0}, {"b", "22", 0}, {"c", "333", 0}},
                  {},
                  {"a", "b", "c"},
                  0},
        SweepCase{"DanglingLinksAreRetriedAndNeverMatch",
                  {{"a", "missing-1", 0, Kind::symlink}, {"b", "missing-2", 0, Kind::symlink}},
                  {"Error while opening file '{dir}/a': {missing}",
                   "Error while opening file '{dir}/b': {missing}",
                   "Error while opening file '{dir}/b': {missing}",
                   "Error while opening file '{dir}/a': {missing}"},
                  {"a", "b"},
                  0},
        SweepCase{"HardLinksAreOneFile",
                  {{"a.txt", "data", 0}, {"b.txt", "a.txt", 0, Kind::hardLink}},
                  {match + "a.txt", "Error while deleting a.txt: it is the same file as b.txt"},
                  {"a.txt", "b.txt"},
                  0},
        // The link's own size (five bytes of "t.txt") equals the target's.
        SweepCase{"TargetOfAnOlderLinkStays",
                  {{"l", "t.txt", 0, Kind::symlink}, {"t.txt", "hello", second}},
                  {match + "t.txt", "Error while deleting t.txt: it is the same file as l"},
                  {"l", "t.txt"},
                  0},
        SweepCase{"Md5CollisionIsNoDuplicate",
                  {{"c1", test::collisionA(), 0}, {"c2", test::collisionB(), second}},
                  {match + "c2", "Error while deleting c2: its content differs from c1"},
                  {"c1", "c2"},
                  0},
        SweepCase{"ReadOnlyCopyIsRemoved",
                  {{"a", "same", 0}, {"b", "same", second, Kind::readOnly}},
                  {match + "b"},
                  {"a"},
                  1},
        SweepCase{"FifoIsNotRead",
                  {{"empty", "", 0}, {"fifo", "", 0, Kind::fifo}},
                  {"Error while copying file into the interface."},
                  {"empty", "fifo"},
                  0},
        // "sub" has the three bytes of "xyz"'s size, and is not listed itself.
        SweepCase{
            "LinkToFolderIsNotRead",
            {{"abc", "xyz", 0}, {"link", "sub", 0, Kind::symlink}, {"sub", "", 0, Kind::directory}},
            {"Error while copying file into the interface."},
            {"abc", "link", "sub"},
            0}),
    [](const ::testing::TestParamInfo<SweepCase>& test) { return test.param.title; });

// Reading a file must not write its access time: that is a disk write per file read, and
// the user's access times are not the sweep's to change.
TEST(Sweep, LeavesAccessTimesAlone) {
  TempDir dir;
  const std::vector<FileSpec> files = {{"a", "same", 0}, {"b", "diff", 0}, {"c", "same", second}};
  constexpr std::int64_t longAgo = 1'000'000'000;  // older than any time of change
  try {
    for (const FileSpec& file : files) {
      test::create(dir, file);
      test::setAccessed(dir / file.name, longAgo);
    }
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }

  const test::sweepOutcome result = test::sweepFolder(dir.path(), test::fastSweep);

  EXPECT_EQ(result.removed, 1);
  for (const char* name : {"a", "b"}) EXPECT_EQ(test::accessedAt(dir / name), longAgo) << name;
}

// A name holding a line end would write a line of its own choosing, and one holding an
// escape sequence would act on the terminal of whoever reads the log.
TEST(SweepLog, NamesCannotForgeLinesOrReachTheTerminal) {
  TempDir dir;
  const std::vector<FileSpec> files = {{"a", "same", 0},
                                       {"a\nError while deleting a: it is gone", "same", second},
                                       {"e", "other", 0},
                                       {"e\x1b[2J\x7f", "other", second}};
  try {
    for (const FileSpec& file : files) test::create(dir, file);
  } catch (const std::exception& refused) {
    GTEST_SKIP() << "the file system takes no such names: " << refused.what();
  }
  LogRecorder log;
  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir.path());
  log.clear();

  EXPECT_EQ(killDuplicates(folder, listing.list), 2);
  EXPECT_THAT(log.lines(), ElementsAre(match + "a\\nError while deleting a: it is gone",
                                       match + "e\\x1b[2J\\x7f"));
}

// Names that differ must show differently, and nothing that acts on a terminal or on how a
// reader sees the line may pass: neither C1 controls (as UTF-8 or as lone bytes), nor marks
// that reorder text, nor Unicode's line separators; nor anything that prints as nothing or
// as U+FFFD, which would make two names look alike.
TEST(SweepLog, NamesThatDifferShowDifferently) {
  // Where a backslash separates a path it is in no name, and stays as it is.
  const bool backslashInNames = !os::backslashSeparatesPaths();
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"a\\nb", backslashInNames ? "a\\\\nb" : "a\\nb"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"a\x7f", "a\\x7f"},
      {"a\xc2\x9b", "a\\u009b"},      // C1 CSI as UTF-8
      {"a\x9b", "a\\x9b"},            // and as a lone byte
      {"a\xc2\x85", "a\\u0085"},      // next line
      {"a\xe2\x80\xae", "a\\u202e"},  // right-to-left override
      {"a\xe2\x81\xa6", "a\\u2066"},  // left-to-right isolate
      {"a\xd8\x9c", "a\\u061c"},      // Arabic letter mark
      {"a\xe2\x80\x8f", "a\\u200f"},  // right-to-left mark
      {"a\xe2\x80\xa8", "a\\u2028"},  // line separator
      {"a\xe2\x80\xa9", "a\\u2029"},  // paragraph separator
      {"a\xc0\x8a", "a\\xc0\\x8a"},   // an overlong line end is no line end, only bytes
      {"a\xe2\x80", "a\\xe2\\x80"},   // a sequence cut short
      {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"e\xcc\x81", "e\xcc\x81"},  // a combining mark, which prints on its letter
      {"a\xc2\xa0", "a\xc2\xa0"},  // a no-break space prints as a blank
      // Lone bytes that are no control still print alike, as U+FFFD.
      {"a\xa0", "a\\xa0"},
      {"a\xff", "a\\xff"},
      // Lone surrogates, as a Windows name holds them (WTF-8), which print as U+FFFD.
      {"a\xed\xa0\x80", "a\\ud800"},
      {"a\xed\xb0\x80", "a\\udc00"},
      // Characters that print as nothing.
      {"a\xe2\x80\x8b", "a\\u200b"},          // zero-width space
      {"a\xe2\x80\x8c", "a\\u200c"},          // zero-width non-joiner
      {"a\xe2\x80\x8d", "a\\u200d"},          // zero-width joiner
      {"a\xe2\x81\xa0", "a\\u2060"},          // word joiner
      {"a\xef\xbb\xbf", "a\\ufeff"},          // byte order mark
      {"a\xc2\xad", "a\\u00ad"},              // soft hyphen
      {"a\xf3\xa0\x81\x81", "a\\U000e0041"},  // tag letter A
      {"a\xe3\x85\xa4", "a\\u3164"},          // Hangul filler
      {"a\xe1\x85\x9f", "a\\u115f"},          // Hangul choseong filler
      {"a\xe1\x85\xa0", "a\\u1160"},          // Hangul jungseong filler
      {"a\xef\xbe\xa0", "a\\uffa0"},          // halfwidth Hangul filler
  };
  std::set<std::string> seen;
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(name));
    const std::string visible = shown(name);
    EXPECT_EQ(visible, expected);
    if (backslashInNames || name != "a\\nb") {
      EXPECT_TRUE(seen.insert(visible).second) << "shows like another name";
    }
    for (const char c : visible) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "a raw control";
    }
  }
}

TEST(SweepDigests, HashesOnlySharedSizesAndStoresTheResults) {
  TempDir dir;
  dir.write("a", "x1");
  dir.write("b", "x2");
  dir.write("c", "333");
  dir.write("d", "");
  LogRecorder log;
  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir.path());

  EXPECT_EQ(killDuplicates(folder, listing.list), 0);

  std::vector<std::string> crcs;
  for (const auto& entry : listing.list) crcs.push_back(entry->crc);
  EXPECT_THAT(crcs, ElementsAre("6dbf9ac2da09ee1d3debf5a51873ec6d",
                                "8e683187a00e5d462a4aeee69e9d3d9c", "no crc", "no crc"));
}

// MD5 runs only where a digest decides something: copies found identical share a crc that
// stands for theirs until other bytes of their size turn up, and then it runs once for
// the group.
TEST(SweepDigests, AreComputedOnlyWhereTheyDecide) {
  const std::string md5OfSame = "51037a4a37730f52c8732586d3aaa316";
  struct Case {
    std::string title;
    std::vector<FileSpec> files;
    int md5Runs;
  };
  const Case cases[] = {
      {"CopiesOnly", {{"a", "same", 0}, {"b", "same", second}}, 0},
      // a goes at b; c is then compared with the bytes a had.
      {"CopiesAfterTheReferenceWent",
       {{"a", "same", 2 * second}, {"b", "same", 0}, {"c", "same", second}},
       0},
      // c's own, and one for the group of a and b.
      {"OtherBytesOfTheSize", {{"a", "same", 0}, {"b", "same", second}, {"c", "diff", 0}}, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.title);
    TempDir dir;
    for (const FileSpec& file : test.files) test::create(dir, file);

    const test::sweepOutcome result = test::sweepFolder(dir.path(), test::fastSweep);

    EXPECT_EQ(result.md5Runs, test.md5Runs);
    if (test.md5Runs > 0) {
      EXPECT_EQ(result.crcs[0], md5OfSame);
      EXPECT_EQ(result.crcs[1], md5OfSame);
    }
  }
}

// A file longer than one read is read only as far as its fate needs: until it differs from
// the reference, its last bytes right after its first, or to its end where it agrees. The
// reference is read to its end where later partners may need its digest.
TEST(SweepReads, AFileLongerThanOneReadOnlyUntilItDiffers) {
  constexpr std::size_t block = digestBlockSize;
  const std::size_t size = 6 * block + 7;
  const std::string base = test::patternedBytes(size);
  const auto changedAt = [&base](std::size_t at) { return test::changedAt(base, at); };
  // The furthest byte read of each file, its tail aside.
  struct Case {
    std::string title;
    std::vector<FileSpec> files;
    std::map<std::string, std::uint64_t> readUpTo;
    int md5Runs;
  };
  const std::uint64_t all = size + 1;
  const Case cases[] = {
      {"TwoThatDifferAtOnce",
       {{"a", base, 0}, {"b", changedAt(5), 0}},
       {{"a", firstLookSize}, {"b", firstLookSize}},
       0},
      {"TwoThatDifferAtTheEnd",
       {{"a", base, 0}, {"b", changedAt(size - 1), 0}},
       {{"a", firstLookSize}, {"b", firstLookSize}},
       0},
      {"PartnersThatDifferEarlyLateAndHalfway",
       {{"a", base, 0},
        {"b", changedAt(0), 0},
        {"c", changedAt(size - 1), 0},
        {"d", changedAt(3 * block), 0},
        {"e", base, second}},
       {{"a", all},
        {"b", firstLookSize},
        {"c", firstLookSize},
        {"d", 3 * block + firstLookSize},
        {"e", all}},
       1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.title);
    TempDir dir;
    for (const FileSpec& file : test.files) test::create(dir, file);
    std::map<std::string, std::uint64_t> readUpTo;
    const auto recordReads = [&](const os::TestEvent& event) {
      const bool tail = event.offset + rememberedBytes::tailSize == size;
      if (event.point == os::TestPoint::read && !tail) {
        std::uint64_t& furthest = readUpTo[std::string(event.name)];
        furthest = std::max(furthest, std::min(event.offset + event.length, all));
      }
      return os::Error{};
    };

    const test::sweepOutcome result =
        test::sweepFolder(dir.path(), test::fastSweep, {}, 0, recordReads);

    EXPECT_THAT(readUpTo, ElementsAreArray(test.readUpTo));
    EXPECT_EQ(result.md5Runs, test.md5Runs);
  }
}

// Folders where the sweep once opened files more often than the plain loop, which reads
// each file for its digest and both again for the check before a removal.
TEST(SweepOpens, NoFileMoreOftenThanThePlainLoop) {
  const std::vector<std::pair<std::string, std::vector<FileSpec>>> folders = {
      {"TwoCopies", {{"a", "same", 0}, {"b", "same", second}}},
      {"HardLinks", {{"a", "same", 0}, {"b", "a", 0, Kind::hardLink}}},
      {"ReferenceIsADanglingLinkOfTheSize",
       {{"a", "gone!", 0, Kind::symlink}, {"b", "12345", 0}, {"c", "12345", second}}},
      {"PartnerIsADanglingLinkOfTheSize",
       {{"a", "12345", 0}, {"b", "gone!", 0, Kind::symlink}, {"c", "12345", second}}},
      {"NewestReferenceRemovedThenTwoMoreCopies",
       {{"a", "same", 3 * second},
        {"b", "same", 0},
        {"c", "same", second},
        {"d", "same", 2 * second}}},
      // Links of one length, 1, to files that agree as far as that length reads: alike
      // only at their heads.
      {"LinksToNearCopies",
       {{"a", "c", 0, Kind::symlink},
        {"b", "d", 0, Kind::symlink},
        {"c", "xxxx1", 0},
        {"d", "xxxx2", 0}}},
      {"CopiesOfSeveralBlocksAndANearCopy",
       {{"a", std::string(3 * digestBlockSize, 'x'), 0},
        {"b", std::string(3 * digestBlockSize, 'x'), second},
        {"c", std::string(3 * digestBlockSize - 1, 'x') + "y", 0}}},
      {"SeveralBlocksHashedSideBySideBesideCopies",
       {{"a", std::string(3 * digestBlockSize, 'x'), 0},
        {"b", std::string(3 * digestBlockSize, 'x'), second},
        {"c", std::string(3 * digestBlockSize, 'c'), 0},
        {"d", std::string(3 * digestBlockSize, 'd'), 0},
        {"e", std::string(3 * digestBlockSize, 'x'), second},
        {"f", std::string(3 * digestBlockSize, 'f'), 0}}},
      // A copy that waits with its file open while another name of that file goes.
      {"HardLinkWaitsWhileItsOtherNameGoes",
       {{"a", std::string(3 * digestBlockSize, 'x'), 0},
        {"b", std::string(3 * digestBlockSize, 'b'), 0},
        {"c", std::string(3 * digestBlockSize, 'c'), 0},
        {"d", std::string(3 * digestBlockSize, 'x'), second},
        {"e", "d", 0, Kind::hardLink}}},
  };
  for (const auto& [title, files] : folders) {
    SCOPED_TRACE(title);
    TempDir fastDir;
    TempDir plainDir;
    try {
      for (const FileSpec& file : files) {
        test::create(fastDir, file);
        test::create(plainDir, file);
      }
    } catch (const test::unsupported& missing) {
      continue;  // no symbolic links here
    }

    const test::sweepOutcome fast = test::sweepFolder(fastDir.path(), test::fastSweep);
    const test::sweepOutcome plain = test::sweepFolder(plainDir.path(), test::plainSweep);

    EXPECT_THAT(fast.log, ElementsAreArray(plain.log));
    EXPECT_THAT(fast.left, ElementsAreArray(plain.left));
    for (const auto& [name, opens] : fast.opens) EXPECT_LE(opens, plain.opens.at(name)) << name;
  }
}

// Copies longer than the reference's kept bytes, one of which another program removes after
// the plain loop's last open of it (when it first opens c): the log stays the plain loop's,
// and no file is opened more often, as a group's digest comes from the reads already made.
TEST(SweepOpens, ACopyRemovedMeanwhileChangesNothing) {
  struct Case {
    std::string title;
    std::size_t size;
    std::vector<std::pair<std::string, std::int64_t>> copies;  // name, modified
  };
  const Case cases[] = {
      {"ThreeCopiesOfAMebibyteAndMore",
       (std::size_t{1} << 20) + 5,
       {{"a", 5 * second}, {"b", 0}, {"c", 9 * second}}},
      {"ThreeCopiesOfThreeMebibytes",
       (std::size_t{3} << 20) + 7,
       {{"a", 5 * second}, {"b", 0}, {"c", 9 * second}}},
      {"FourCopies",
       (std::size_t{1} << 20) + 5,
       {{"a", 5 * second}, {"b", 0}, {"c", 9 * second}, {"d", 9 * second}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.title);
    const std::string bytes = test::patternedBytes(test.size);
    std::vector<test::sweepOutcome> outcomes;
    const test::sweepFunction fewKept =
        test::fastSweepAt(md5LaneWidth(), coreCount(), test::fewKeptBytes);
    for (const test::sweepFunction& sweep : {fewKept, test::sweepFunction(test::plainSweep)}) {
      TempDir dir;
      for (const auto& [name, modified] : test.copies) test::create(dir, {name, bytes, modified});
      bool removed = false;
      const auto removeB = [&](const os::TestEvent& event) {
        if (event.point == os::TestPoint::open && event.name == "c" && !removed) {
          removed = std::filesystem::remove(test::pathOf(dir / "b"));
        }
        return os::Error{};
      };
      outcomes.push_back(test::sweepFolder(dir.path(), sweep, {}, 0, removeB));
    }
    const test::sweepOutcome& fast = outcomes[0];
    const test::sweepOutcome& plain = outcomes[1];
    EXPECT_THAT(fast.log, ElementsAreArray(plain.log));
    EXPECT_THAT(fast.left, ElementsAreArray(plain.left));
    for (const auto& [name, opens] : fast.opens) EXPECT_LE(opens, plain.opens.at(name)) << name;
    for (const auto& [name, read] : fast.bytesRead)
      EXPECT_LE(read, plain.bytesRead.at(name)) << name;
  }
}

// Small files are read ahead of the sweep. What it finds is as if each were read when the
// sweep gets there: a file that fails to open ahead is opened again then, and one that
// reads otherwise than listed is read again then.
TEST(SweepReadAhead, IsAsIfEachFileWereReadWhenTheSweepGetsThere) {
  const std::vector<FileSpec> files = {
      {"a", "same", 0}, {"b", "same", second}, {"c", "same", 2 * second}, {"d", "other", 0}};
  struct Interference {
    std::string title;
    std::function<os::Error(const std::string& dir)> atFirstOpenOfB;
    bool plainMeetsItToo;  // the plain loop's only open of b is its first
  };
  const Interference interferences[] = {
      {"OpenFails",
       [](const std::string&) {
         return os::Error{13, "Permission denied"};
       },
       false},
      {"Grew",
       [](const std::string& dir) {
         EXPECT_TRUE(test::overwriteWithoutWaiting(dir + "/b", "same, and more"));
         return os::Error{};
       },
       true},
      {"Shrank",
       [](const std::string& dir) {
         std::filesystem::resize_file(test::pathOf(dir + "/b"), 3);
         return os::Error{};
       },
       true},
  };
  for (const Interference& interference : interferences) {
    SCOPED_TRACE(interference.title);
    TempDir fastDir;
    TempDir plainDir;
    for (const FileSpec& file : files) {
      test::create(fastDir, file);
      test::create(plainDir, file);
    }
    const auto once = [&](const std::string& dir) {
      return [&interference, dir, done = false](const os::TestEvent& event) mutable {
        if (done || event.point != os::TestPoint::open || event.name != "b") return os::Error{};
        done = true;
        return interference.atFirstOpenOfB(dir);
      };
    };
    const test::sweepOutcome fast =
        test::sweepFolder(fastDir.path(), test::fastSweep, {}, 0, once(fastDir.path()));
    const test::sweepOutcome plain =
        interference.plainMeetsItToo
            ? test::sweepFolder(plainDir.path(), test::plainSweep, {}, 0, once(plainDir.path()))
            : test::sweepFolder(plainDir.path(), test::plainSweep);

    EXPECT_THAT(fast.log, ElementsAreArray(plain.log));
    EXPECT_THAT(fast.left, ElementsAreArray(plain.left));
    // Once ahead, and then as often as the plain loop.
    EXPECT_EQ(fast.opens.at("b"), plain.opens.at("b") + 1);
  }
}

// Whether another file of the same size differs from `name` before byte `offset`.
bool differsBefore(const std::vector<FileSpec>& files, const std::string& name,
                   std::uint64_t offset) {
  const auto self = std::ranges::find(files, name, &FileSpec::name);
  return std::ranges::any_of(files, [&](const FileSpec& other) {
    if (other.name == name || other.content.size() != self->content.size()) return false;
    const auto [at, _] = std::ranges::mismatch(other.content, self->content);
    return static_cast<std::uint64_t>(at - other.content.begin()) < offset;
  });
}

// A file that fails partway through, as a bad sector makes it: every read of it from some
// offset on fails. The log and the files left are the plain loop's, whichever of the two
// copies fails where, and whichever way the sweep read it; but a file longer than one read
// is read only until it proves different, and a failure past that point may go unseen:
// the log is then the plain loop's for the folder without that failure.
// At every lane width this processor runs.
class SweepReadFailures : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SweepReadFailures, AreLoggedWhereThePlainLoopLogsThem) {
  const test::sweepFunction sweep = test::fastSweepAt(GetParam());
  constexpr std::uint64_t block = digestBlockSize;
  constexpr std::uint64_t wideBlock = comparisonBlockSize;
  const std::string content(3 * block + 7, 'x');
  struct Failure {
    std::vector<std::string> names;
    std::uint64_t offset;
  };
  const Failure failures[] = {{{"a"}, 0},         {{"a"}, block},         {{"a"}, 3 * block},
                              {{"b"}, 0},         {{"b"}, 2 * block},     {{"b"}, 3 * block},
                              {{"c"}, block},     {{"a", "b"}, block},    {{"e"}, 0},
                              {{"e"}, block},     {{"g"}, block},         {{"d", "f"}, 2 * block},
                              {{"d"}, 9 * block}, {{"b"}, 2 * wideBlock}, {{"d"}, 2 * wideBlock}};
  std::string near = content;
  near[3 * block] = 'n';
  // Longer than the reference's bytes kept in memory: near copies, told apart by their
  // last bytes.
  const std::string longer(9 * block + 7, 'x');
  const auto nearLonger = [&longer](char last) {
    std::string bytes = longer;
    bytes.back() = last;
    return bytes;
  };
  // Compared side by side in wider blocks than they are hashed in.
  const std::string wide(2 * wideBlock + 7, 'w');
  std::string nearWide = wide;
  nearWide[wideBlock + wideBlock / 2] = 'n';
  const std::string otherWide(2 * wideBlock + 9, 'o');
  const std::vector<std::pair<std::string, std::vector<FileSpec>>> folders = {
      {"ReferenceOldest", {{"a", content, 0}, {"b", content, second}, {"c", content, second}}},
      {"ReferenceNewest", {{"a", content, 2 * second}, {"b", content, 0}, {"c", content, second}}},
      {"OneBlockEach", {{"a", "same", 0}, {"b", "same", second}, {"c", "same", second}}},
      // Partners that differ, beside copies that wait for the sweep.
      {"MostlyDifferent",
       {{"a", content, 0},
        {"b", std::string(content.size(), 'b'), 0},
        {"c", content, second},
        {"d", near, 0},
        {"e", std::string(content.size(), 'e'), 0},
        {"f", std::string(content.size(), 'f'), 0},
        {"g", content, second}}},
      {"NearCopiesPastTheKeptBytes",
       {{"a", longer, 0},
        {"b", nearLonger('b'), 0},
        {"c", longer, second},
        {"d", nearLonger('d'), 0},
        {"e", nearLonger('e'), second},
        {"f", std::string(longer.size(), 'f'), 0},
        {"g", nearLonger('b'), second}}},
      {"WideBlocks",
       {{"a", wide, 0}, {"b", nearWide, 0}, {"c", otherWide, 0}, {"d", otherWide, second}}},
  };
  int unmet = 0;
  for (const auto& [title, files] : folders) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(title + ": " + ::testing::PrintToString(failure.names) + " fail from " +
                   std::to_string(failure.offset));
      TempDir fastDir;
      for (const FileSpec& file : files) test::create(fastDir, file);
      const test::sweepOutcome fast =
          test::sweepFolder(fastDir.path(), sweep, failure.names, failure.offset);
      // The failures that must show, and those that may not: past a difference.
      std::vector<std::string> shown;
      std::vector<std::string> mayHide;
      for (const std::string& name : failure.names) {
        if (std::ranges::find(files, name, &FileSpec::name) == files.end()) continue;
        (differsBefore(files, name, failure.offset) ? mayHide : shown).push_back(name);
      }
      bool matched = false;
      for (std::size_t hidden = 0; hidden < (std::size_t{1} << mayHide.size()); ++hidden) {
        std::vector<std::string> failing = shown;
        for (std::size_t k = 0; k < mayHide.size(); ++k) {
          if ((hidden & (std::size_t{1} << k)) == 0) failing.push_back(mayHide[k]);
        }
        TempDir plainDir;
        for (const FileSpec& file : files) test::create(plainDir, file);
        const test::sweepOutcome plain =
            test::sweepFolder(plainDir.path(), test::plainSweep, failing, failure.offset);
        if (fast.log != plain.log) continue;
        EXPECT_THAT(fast.left, ElementsAreArray(plain.left));
        EXPECT_EQ(fast.removed, plain.removed);
        if (hidden != 0) ++unmet;
        matched = true;
        break;
      }
      EXPECT_TRUE(matched) << ::testing::PrintToString(fast.log);
    }
  }
  EXPECT_GT(unmet, 0) << "every failure past a difference was logged";
}

INSTANTIATE_TEST_SUITE_P(Lanes, SweepReadFailures, ::testing::ValuesIn(test::laneWidths()),
                         [](const ::testing::TestParamInfo<std::size_t>& width) {
                           return "Width" + std::to_string(width.param);
                         });

}  // namespace
}  // namespace morvane
