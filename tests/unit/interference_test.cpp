// What other programs may do to the folder while the sweep runs, done at the worst moment
// through the platform's test seam. Whatever they do, no content may be lost and nothing
// outside the folder may go. Where the platform refuses the other program's act (Windows
// holds the files and the folder against it), the sweep goes on as if nothing happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/listing.h"
#include "engine/sweep.h"
#include "fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::LogRecorder;
using test::TempDir;
using ::testing::ElementsAre;

const std::string match = "We have a size and md5 match (same files), will now delete ";

std::string contentOf(const std::string& path) {
  std::ifstream file(test::pathOf(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Runs `act` once, when the sweep is about to remove `name`.
class BeforeRemoval {
 public:
  BeforeRemoval(std::string name, std::function<void()> act) {
    os::setMomentHook([name = std::move(name), act = std::move(act)](os::Moment moment,
                                                                     const std::string& entry) {
      if (moment == os::Moment::beforeRemoval && entry == name) act();
    });
  }
  ~BeforeRemoval() { os::setMomentHook({}); }
  BeforeRemoval(const BeforeRemoval&) = delete;
  BeforeRemoval& operator=(const BeforeRemoval&) = delete;
};

struct sweepResult {
  std::vector<std::string> log;
  std::int64_t removed = 0;
};

sweepResult sweep(const std::string& path) {
  LogRecorder log;
  os::Folder folder;
  const directoryListing listing = readDirectory(folder, path);
  EXPECT_FALSE(listing.error);
  log.clear();
  sweepResult result;
  result.removed = killDuplicates(folder, listing.list);
  result.log = log.lines();
  return result;
}

// Two equal files, a and b, of which `newer` was modified later: the one the sweep removes.
void writeCopies(const TempDir& dir, const std::string& content, const std::string& newer) {
  for (const char* name : {"a", "b"}) {
    dir.write(name, content);
    test::setModified(dir / name, name == newer ? 1'000'000'000 : 0);
  }
}

// An editor's save: a new file written beside the old one and renamed over it.
TEST(Interference, CopyReplacedDuringTheComparisonStays) {
  TempDir dir;
  writeCopies(dir, "same", "b");
  bool replaced = false;
  BeforeRemoval save("b", [&] {
    dir.write("b.new", "edit");
    std::error_code error;
    fs::rename(test::pathOf(dir / "b.new"), test::pathOf(dir / "b"), error);
    replaced = !error;
  });

  const sweepResult result = sweep(dir.path());

  EXPECT_EQ(contentOf(dir / "a"), "same");
  if (replaced) {
    EXPECT_EQ(contentOf(dir / "b"), "edit");
    EXPECT_THAT(result.log, ElementsAre(match + "b",
                                        "Error while deleting b: it changed while it was "
                                        "compared with a"));
    EXPECT_EQ(result.removed, 0);
  } else {  // the open file could not be replaced: the compared copy goes
    EXPECT_EQ(contentOf(dir / "b.new"), "edit");
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b.new"));
    EXPECT_EQ(result.removed, 1);
  }
}

TEST(Interference, CopyOverwrittenInPlaceStays) {
  for (const std::string doomed : {"a", "b"}) {  // the reference, then the partner
    SCOPED_TRACE(doomed);
    TempDir dir;
    writeCopies(dir, "same content", doomed);
    const std::string kept = doomed == "a" ? "b" : "a";
    bool written = false;
    BeforeRemoval overwrite(doomed, [&] {
      // File times tick with the kernel's clock, which may not have moved since the file
      // was made.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::fstream file(test::pathOf(dir / doomed),
                        std::ios::in | std::ios::out | std::ios::binary);
      file.write("SAME", 4);
      written = file.good();
    });

    const sweepResult result = sweep(dir.path());

    if (written) {
      EXPECT_EQ(contentOf(dir / doomed), "SAME content");
      EXPECT_THAT(result.log, ElementsAre(match + doomed, "Error while deleting " + doomed +
                                                              ": it changed while it was "
                                                              "compared with " +
                                                              kept));
      EXPECT_EQ(result.removed, 0);
    } else {
      EXPECT_THAT(test::namesIn(dir.path()), ElementsAre(kept));
    }
    EXPECT_EQ(contentOf(dir / kept), "same content");
  }
}

TEST(Interference, KeptCopyOverwrittenInPlaceSavesTheOther) {
  TempDir dir;
  writeCopies(dir, "same content", "b");
  bool written = false;
  BeforeRemoval overwrite("b", [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::fstream file(test::pathOf(dir / "a"), std::ios::in | std::ios::out | std::ios::binary);
    file.write("SAME", 4);
    written = file.good();
  });

  const sweepResult result = sweep(dir.path());

  if (written) {
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
    EXPECT_EQ(result.log.back(), "Error while deleting b: a changed while it was compared with it");
  } else {
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a"));
  }
}

// The folder is swapped for a link to another folder that holds a file of the same name,
// which was never compared.
TEST(Interference, RemovalStaysInTheFolderGiven) {
  TempDir root;
  fs::create_directory(test::pathOf(root / "d"));
  fs::create_directory(test::pathOf(root / "other"));
  root.write("d/a", "secret");
  root.write("d/passwd", "secret");
  root.write("other/passwd", "root:x:0:0");
  test::setModified(root / "d/a", 0);
  test::setModified(root / "d/passwd", 1'000'000'000);
  bool swapped = false;
  BeforeRemoval swap("passwd", [&] {
    std::error_code error;
    fs::rename(test::pathOf(root / "d"), test::pathOf(root / "d.old"), error);
    if (error) return;
    fs::create_directory_symlink(test::pathOf(root / "other"), test::pathOf(root / "d"), error);
    swapped = !error;
  });

  const sweepResult result = sweep(root / "d");

  EXPECT_EQ(result.removed, 1);
  EXPECT_EQ(contentOf(root / "other/passwd"), "root:x:0:0");
  EXPECT_THAT(test::namesIn(swapped ? root / "d.old" : root / "d"), ElementsAre("a"));
}

// A link is listed with its own size, which a padded target path makes equal to the file's.
TEST(Interference, CopyIsNotRemovedInFavourOfALink) {
  for (const bool linkOlder : {true, false}) {
    SCOPED_TRACE(linkOlder ? "link older" : "link newer");
    TempDir root;
    fs::create_directory(test::pathOf(root / "d"));
    fs::create_directory(test::pathOf(root / "elsewhere"));
    const std::string content(40, 'x');
    root.write("elsewhere/t", content);
    root.write("d/A", content);
    const std::string target = "../" + std::string(40 - 14, '/') + "elsewhere/t";
    try {
      test::makeSymlink(target, root / "d/L");
    } catch (const test::unsupported& missing) {
      GTEST_SKIP() << missing.what();
    }
    test::setModified(root / "d/A", linkOlder ? 1'000'000'000 : 0);
    test::setModified(root / "d/L", linkOlder ? 0 : 1'000'000'000);

    const sweepResult result = sweep(root / "d");

    EXPECT_EQ(contentOf(root / "elsewhere/t"), content);
    if (linkOlder) {
      EXPECT_THAT(result.log,
                  ElementsAre(match + "A",
                              "Error while deleting A: the copy that would stay, L, is a link"));
      EXPECT_THAT(test::namesIn(root / "d"), ElementsAre("A", "L"));
    } else {  // only a name goes, never the link's target
      EXPECT_THAT(result.log, ElementsAre(match + "L"));
      EXPECT_THAT(test::namesIn(root / "d"), ElementsAre("A"));
    }
  }
}

// Another program's temporary file, gone between the reading of the folder and its status.
TEST(Interference, EntryThatVanishesDuringTheListingIsLeftOut) {
  TempDir dir;
  for (const char* name : {"a", "tmp", "z"}) dir.write(name, name);
  bool removed = false;
  os::setMomentHook([&](os::Moment moment, const std::string& name) {
    if (moment == os::Moment::listingBeforeStatus && name == "tmp") {
      removed = fs::remove(test::pathOf(dir / "tmp"));
    }
  });
  LogRecorder log;
  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir.path());
  os::setMomentHook({});

  EXPECT_FALSE(listing.error);
  std::vector<std::string> names;
  for (const auto& entry : listing.list) names.push_back(entry->name);
  // Windows reads names and status together: there is no such moment, and nothing vanishes.
  if (removed) {
    EXPECT_THAT(names, ElementsAre("a", "z"));
  } else {
    EXPECT_THAT(names, ElementsAre("a", "tmp", "z"));
  }
}

}  // namespace
}  // namespace morvane
