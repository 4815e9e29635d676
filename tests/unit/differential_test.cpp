// The sweep against the plain algorithm it must behave like: a double loop over the whole
// list, every digest from getMD5fromFile, and the same check before each removal. Both run
// on copies of a few hundred random folders, built so that things collide. The sweep must
// log the same lines, leave the same files, open no file more often, read no more of any
// file and run MD5 no more often; where every size is shared only by copies (and no more
// than two of a size longer than the kept bytes), it runs MD5 not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <tuple>

#include "engine/digest.h"
#include "engine/reference_bytes.h"
#include "fixture.h"
#include "plain_sweep.h"
#include "sweep_harness.h"

namespace morvane {
namespace {

using test::FileSpec;
using test::Kind;
using ::testing::ElementsAreArray;

// One of a few contents of `size` bytes: equal but for one byte, early or late.
std::string shortContent(std::size_t size, std::size_t variant) {
  std::string content(size, '\0');
  if (size == 128) {
    content = variant == 1 ? test::collisionB() : test::collisionA();
  } else {
    for (std::size_t k = 0; k < size; ++k) content[k] = static_cast<char>(k * 31 + size);
  }
  if (size > 0 && variant == 1 && size != 128) content.front() ^= 1;
  if (size > 0 && variant == 2) content.back() ^= 2;
  if (size > variant && variant >= 3) content[variant] ^= 4;
  return content;
}

// A long file's content: the copy, or one that differs from it in its first page, its last
// page, just past the bytes kept of a reference, or halfway.
std::string longContent(std::size_t size, std::size_t variant) {
  const std::size_t at[] = {size, 100, size - 100, test::fewKeptBytes + 1, size / 2};
  const std::string copy = test::patternedBytes(size);
  return at[variant] < size ? test::changedAt(copy, at[variant]) : copy;
}

// Few sizes (link sizes among them: a link's own size is its target's length), two or three
// contents per size that differ in the first or in the last block, the 128-byte pair whose
// MD5s collide, times with ties and single steps, names that sort differently by bytes than
// by letters, and every kind of entry.
std::vector<FileSpec> randomFolder(std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto pick = [&random](std::size_t count) { return random() % count; };
  std::vector<std::string> names = {"a", "A",  "b",        "B2", "_x", "a.b", "a b",
                                    "Z", "z",  "\xc3\xa9", "%s", "0",  "aa",  "ab",
                                    "~", "a0", "\xc3\x89", "e",  "E",  "%n%v"};
  if (!test::namesAreCaseSensitive()) {
    // One of each pair that only case tells apart.
    std::erase_if(names, [](const std::string& name) {
      return name == "A" || name == "Z" || name == "E" || name == "\xc3\x89";
    });
  }
  // One folder in 32 holds many files of one large size, most of them different from the
  // first early on: more than one set of lanes hashes at once.
  const bool many = seed % 32 == 8;
  for (int k = 0; many && k < 40; ++k) names.push_back("m" + std::to_string(k));
  std::shuffle(names.begin(), names.end(), random);
  // One folder in four is mostly files of more than one block, and one in eight mostly
  // files longer than the bytes kept of a reference, or about as long.
  const std::size_t large = digestBlockSize + 7;
  const std::size_t mebibyte = std::size_t{1} << 20;
  const std::size_t longSizes[] = {mebibyte - firstLookSize, mebibyte + firstLookSize, 2 * mebibyte,
                                   3 * mebibyte + 7};
  const bool longFiles = seed % 8 == 4;
  const std::size_t longSize = longSizes[(seed / 8) % 4];
  const std::vector<std::size_t> sizes =
      longFiles       ? std::vector<std::size_t>{longSize, longSize, large, 3}
      : seed % 4 == 0 ? std::vector<std::size_t>{large, large, large, 3}
                      : std::vector<std::size_t>{0, 1, 3, 5, 128};

  std::vector<FileSpec> files = {{"sub", "", 0, Kind::directory}};
  std::vector<std::string> regular;
  const std::size_t count = many ? 20 + pick(21) : longFiles ? 3 + pick(6) : 3 + pick(10);
  for (std::size_t i = 0; i < count; ++i) {
    FileSpec file{names[i], "", static_cast<std::int64_t>(pick(3)) * test::timeStep()};
    const std::size_t kind = pick(20);
    if (kind < 2 && !regular.empty()) {
      file.kind = Kind::hardLink;
      file.content = regular[pick(regular.size())];
    } else if (kind < 5) {
      // To a file, to the folder, or to nothing: a dangling link of a group's size can't
      // be opened wherever it stands in the group.
      file.kind = Kind::symlink;
      const std::size_t length = sizes[pick(sizes.size())];
      const std::string targets[] = {
          regular.empty() ? "a" : regular[pick(regular.size())], "sub",
          length > 0 && length < 200 ? std::string(length, 'g') : std::string("gone")};
      file.content = targets[pick(3)];
    } else if (kind == 5) {
      file.kind = Kind::fifo;
    } else {
      file.kind = kind < 8 ? Kind::readOnly : Kind::regular;
      const std::size_t size = sizes[pick(sizes.size())];
      const std::size_t variant = pick(many ? 6 : 3);
      file.content = size > large ? longContent(size, pick(5)) : shortContent(size, variant);
      regular.push_back(file.name);
    }
    files.push_back(file);
  }
  return files;
}

// Whether every size that two entries share is shared only by regular files of one content,
// and no more than two of them where they are longer than the bytes kept of a reference:
// such a reference is hashed along its reads for the partners after the first.
bool needsNoDigest(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::uintmax_t, std::set<std::string>> contentsBySize;
  std::map<std::uintmax_t, int> entriesBySize;
  for (const auto& entry : fs::directory_iterator(test::pathOf(folder))) {
    const fs::file_status status = entry.symlink_status();
    if (fs::is_directory(status)) continue;
    std::uintmax_t size = 0;
    std::string content = "\x01 not a file";  // differs from any content the folders hold
    if (fs::is_symlink(status)) {
      size = fs::read_symlink(entry.path()).native().size();  // what the listing reports
    } else if (fs::is_regular_file(status)) {
      content = test::contentOf(test::textOf(entry.path()));
      size = content.size();
    }
    ++entriesBySize[size];
    contentsBySize[size].insert(content);
  }
  for (const auto& [size, count] : entriesBySize) {
    if (count > 1 && contentsBySize[size].size() > 1) return false;
    if (count > 2 && size > test::fewKeptBytes) return false;
  }
  return true;
}

struct outcome : test::sweepOutcome {
  bool copiesOnly = false;
};

// In a fresh folder inside `parent`, or where that is empty, the system's temporary one.
outcome sweepCopy(const std::vector<FileSpec>& files, const test::sweepFunction& sweep,
                  const std::string& parent = {}) {
  std::optional<test::TempDir> made;
  if (parent.empty()) {
    made.emplace();
  } else {
    made.emplace(parent);
  }
  const test::TempDir& dir = *made;
  for (const FileSpec& file : files) {
    try {
      test::create(dir, file);
    } catch (const test::unsupported&) {
      // Not on this platform: a plain file in its place, in both copies alike.
      test::create(dir, FileSpec{file.name, "x", file.modified});
    }
  }
  outcome result;
  result.copiesOnly = needsNoDigest(dir.path());
  static_cast<test::sweepOutcome&>(result) = test::sweepFolder(dir.path(), sweep);
  return result;
}

bool computed(const std::string& crc) {
  return crc.size() == 32 && crc.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Where the sweep left a digest uncomputed, its crc must stand for the one the plain
// sweep computed: failures are the same failures, and equal crcs mean equal digests.
void expectSameDigests(const std::vector<std::string>& fast,
                       const std::vector<std::string>& plain) {
  ASSERT_EQ(fast.size(), plain.size());
  for (std::size_t i = 0; i < fast.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const bool failed = fast[i].empty() || fast[i] == noCrc;
    if (failed || computed(fast[i])) {
      EXPECT_EQ(fast[i], plain[i]);
    } else {
      EXPECT_TRUE(computed(plain[i])) << fast[i] << " stands for " << plain[i];
    }
    for (std::size_t k = 0; k < i; ++k) {
      if (fast[k] == fast[i]) {
        EXPECT_EQ(plain[k], plain[i]) << "records " << k << " and " << i;
      }
    }
  }
}

// At every lane width this processor runs (1 is what builds without lanes get), with the
// digests on one thread, and where there are lanes on three.
std::vector<std::tuple<std::size_t, std::size_t>> widthsAndThreads() {
  std::vector<std::tuple<std::size_t, std::size_t>> runs;
  for (const std::size_t width : test::laneWidths()) {
    runs.emplace_back(width, 1);
    if (width > 1) runs.emplace_back(width, 3);
  }
  return runs;
}

class Differential : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

// The random folders' seeds, in ranges that CTest runs side by side.
constexpr std::uint32_t seeds = 300;
constexpr std::uint32_t seedsPerRange = 75;

struct randomRun {
  std::size_t width;
  std::size_t threads;
  std::uint32_t firstSeed;
};

std::vector<randomRun> randomRuns() {
  std::vector<randomRun> runs;
  for (const auto& [width, threads] : widthsAndThreads()) {
    for (std::uint32_t first = 1; first <= seeds; first += seedsPerRange) {
      runs.push_back({width, threads, first});
    }
  }
  return runs;
}

void PrintTo(const randomRun& run, std::ostream* out) {
  *out << "width " << run.width << ", " << run.threads << " threads, seeds from " << run.firstSeed;
}

class DifferentialSeeds : public ::testing::TestWithParam<randomRun> {};

void expectAsPlain(const outcome& fast, const outcome& plain) {
  EXPECT_THAT(fast.log, ElementsAreArray(plain.log));
  EXPECT_THAT(fast.left, ElementsAreArray(plain.left));
  expectSameDigests(fast.crcs, plain.crcs);
  EXPECT_EQ(fast.removed, plain.removed);
  for (const auto& [name, opens] : fast.opens) {
    EXPECT_LE(opens, plain.opens.contains(name) ? plain.opens.at(name) : 0) << name;
  }
  for (const auto& [name, bytes] : fast.bytesRead) {
    EXPECT_LE(bytes, plain.bytesRead.contains(name) ? plain.bytesRead.at(name) : 0) << name;
  }
  EXPECT_LE(fast.md5Runs, plain.md5Runs);
  if (fast.copiesOnly) {
    EXPECT_EQ(fast.md5Runs, 0);
  }
}

TEST_P(DifferentialSeeds, SweepBehavesLikeThePlainAlgorithm) {
  const randomRun run = GetParam();
  const test::sweepFunction sweep = test::fastSweepAt(run.width, run.threads, test::fewKeptBytes);
  for (std::uint32_t seed = run.firstSeed; seed < run.firstSeed + seedsPerRange; ++seed) {
    const std::vector<FileSpec> files = randomFolder(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectAsPlain(sweepCopy(files, sweep), sweepCopy(files, test::plainSweep));
    if (HasFailure()) break;
  }
}

// Files of one size longer than the bytes kept of a reference, whose MD5 then decides about
// the partners that agree with it past them: the first pair differs in its first block, or
// near its end, or is a pair of copies, and copies and files that differ early, late, just
// past the kept bytes or halfway follow, each read only until it differs.
TEST_P(Differential, FilesLongerThanAReferencesKeptBytes) {
  const auto [width, threads] = GetParam();
  const std::size_t size = test::fewKeptBytes + digestBlockSize + 7;
  const std::string base = test::patternedBytes(size);
  const auto changedAt = [&base](std::size_t at) { return test::changedAt(base, at); };
  const std::int64_t later = test::timeStep();
  const std::vector<std::vector<FileSpec>> folders = {
      {{"a", base, 0},
       {"b", changedAt(0), 0},
       {"c", base, later},
       {"d", changedAt(size - 1), 0},
       {"e", changedAt(1), 0},
       {"f", changedAt(0), later},
       {"g", changedAt(size / 2), 0}},
      {{"a", base, 0},
       {"b", changedAt(size - 1), 0},
       {"c", changedAt(0), 0},
       {"d", base, later},
       {"e", changedAt(size - 1), later}},
      // A copy, and a file alike as far as the reference's bytes are kept: the digests
      // decide, as in the plain loop, and no file is opened to prove it different.
      {{"a", base, 0}, {"b", base, later}, {"c", changedAt(test::fewKeptBytes), 0}},
      // Copies whose group's digest is asked for once the reference is gone.
      {{"a", base, 5 * later}, {"b", base, 9 * later}, {"c", base, 5 * later}, {"d", base, 0}},
  };
  const test::sweepFunction sweep = test::fastSweepAt(width, threads, test::fewKeptBytes);
  for (std::size_t k = 0; k < folders.size(); ++k) {
    SCOPED_TRACE("folder " + std::to_string(k));
    expectAsPlain(sweepCopy(folders[k], sweep), sweepCopy(folders[k], test::plainSweep));
  }
}

// The same folders on an NTFS drive as Linux mounts one, through FUSE: there the system
// renames only by replacing, a lease sees only the writers that go through the mount, times
// tick in steps of 100 ns, and every call is a round trip to the drive's daemon.
TEST(DifferentialOnFuse, SweepBehavesLikeThePlainAlgorithm) {
  std::optional<test::FuseDrive> drive;
  try {
    drive.emplace();
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }
  const test::sweepFunction sweep =
      test::fastSweepAt(test::laneWidths().back(), 1, test::fewKeptBytes);
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    const std::vector<FileSpec> files = randomFolder(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectAsPlain(sweepCopy(files, sweep, drive->path()),
                  sweepCopy(files, test::plainSweep, drive->path()));
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Lanes, DifferentialSeeds, ::testing::ValuesIn(randomRuns()),
                         [](const ::testing::TestParamInfo<randomRun>& named) {
                           const randomRun& run = named.param;
                           return "Width" + std::to_string(run.width) + "Threads" +
                                  std::to_string(run.threads) + "Seeds" +
                                  std::to_string(run.firstSeed) + "To" +
                                  std::to_string(run.firstSeed + seedsPerRange - 1);
                         });

INSTANTIATE_TEST_SUITE_P(
    Lanes, Differential, ::testing::ValuesIn(widthsAndThreads()),
    [](const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& run) {
      return "Width" + std::to_string(std::get<0>(run.param)) + "Threads" +
             std::to_string(std::get<1>(run.param));
    });

}  // namespace
}  // namespace morvane
