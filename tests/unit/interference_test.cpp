// What other programs may do to the folder while the sweep runs, done at the worst moment
// through the platform's test seam. Whatever they do, no content may be lost and nothing
// outside the folder may go. Windows refuses most of these acts while it holds the files
// and the folder; Linux lets them happen, and the sweep must notice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "engine/digest.h"
#include "engine/listing.h"
#include "engine/sweep.h"
#include "fixture.h"
#include "plain_sweep.h"
#include "platform/test_hook.h"
#include "sweep_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::LogRecorder;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string match = "We have a size and md5 match (same files), will now delete ";

// Runs `act` whenever the platform reaches `point` for the entry `name`, while it lives.
class When {
 public:
  When(os::TestPoint point, std::string name, std::function<void()> act)
      : hook_([point, name = std::move(name), act = std::move(act)](const os::TestEvent& event) {
          if (event.point == point && event.name == name) act();
          return os::Error{};
        }) {}

 private:
  os::ScopedTestHook hook_;
};

// The moment when the sweep is about to remove `name`, both copies compared.
struct BeforeRemoval : When {
  BeforeRemoval(std::string name, std::function<void()> act)
      : When(os::TestPoint::beforeRemoval, std::move(name), std::move(act)) {}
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
bool saveOver(const TempDir& dir, const std::string& name, const std::string& content) {
  dir.write(name + ".new", content);
  std::error_code error;
  fs::rename(test::pathOf(dir / (name + ".new")), test::pathOf(dir / name), error);
  return !error;
}

TEST(Interference, CopyReplacedDuringTheComparisonStays) {
  TempDir dir;
  writeCopies(dir, "same", "b");
  bool replaced = false;
  BeforeRemoval save("b", [&] { replaced = saveOver(dir, "b", "edit"); });

  const sweepResult result = sweep(dir.path());

  EXPECT_EQ(contentOf(dir / "a"), "same");
  if (test::heldFilesRefuseOthers()) {  // the open file cannot be replaced: it goes
    EXPECT_FALSE(replaced);
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b.new"));
    EXPECT_EQ(result.removed, 1);
  } else {
    EXPECT_TRUE(replaced);
    EXPECT_EQ(contentOf(dir / "b"), "edit");
    EXPECT_THAT(result.log, ElementsAre(match + "b",
                                        "Error while deleting b: it changed while it was "
                                        "compared with a"));
    EXPECT_EQ(result.removed, 0);
  }
}

// Another program writes over one of the copies in place while they are compared. Linux
// takes the attempt to open the file for writing as a change where it grants a lease, and
// otherwise sees the new times; with the lease refused (a file of another owner), the write
// itself goes through.
TEST(Interference, CopyOverwrittenInPlaceStays) {
  struct Case {
    std::string written;
    std::string doomed;
    bool leased;
    std::string reason;
  };
  const std::string byA = "it changed while it was compared with a";
  const std::string byB = "it changed while it was compared with b";
  const std::string keptChanged = "a changed while it was compared with it";
  const Case cases[] = {
      {"a", "a", true, byB},  {"b", "b", true, byA},  {"a", "b", true, keptChanged},
      {"a", "a", false, byB}, {"b", "b", false, byA}, {"a", "b", false, keptChanged},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.written + " written, " + test.doomed + " doomed, " +
                 (test.leased ? "leased" : "without a lease"));
    TempDir dir;
    writeCopies(dir, "same content", test.doomed);
    const std::string kept = test.doomed == "a" ? "b" : "a";
    bool written = false;
    const os::ScopedTestHook hook([&](const os::TestEvent& event) {
      if (event.point == os::TestPoint::lease && !test.leased) {
        return os::Error{EACCES, "no lease for another owner's file"};
      }
      if (event.point == os::TestPoint::beforeRemoval) {
        // File times tick with the kernel's clock, which may not have moved since the file
        // was made.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        written = test::overwriteWithoutWaiting(dir / test.written, "SAME");
      }
      return os::Error{};
    });

    const sweepResult result = sweep(dir.path());

    if (test::heldFilesRefuseOthers()) {
      EXPECT_FALSE(written);
      EXPECT_THAT(test::namesIn(dir.path()), ElementsAre(kept));
      EXPECT_EQ(contentOf(dir / kept), "same content");
      continue;
    }
    // Under a lease the writer is told to wait, and the lease holder gives up.
    EXPECT_EQ(written, !test.leased);
    EXPECT_THAT(result.log, ElementsAre(match + test.doomed, "Error while deleting " + test.doomed +
                                                                 ": " + test.reason));
    EXPECT_EQ(result.removed, 0);
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
    EXPECT_EQ(contentOf(dir / test.written), test.leased ? "same content" : "SAME content");
  }
}

// A store through a writable shared mapping changes no time at all; only the system's
// count of writers tells that one is there.
TEST(Interference, CopyMappedWritableByAnotherProgramStays) {
  for (const std::string mapped : {"b", "a"}) {  // the copy that would go, the one to stay
    SCOPED_TRACE(mapped);
    TempDir dir;
    writeCopies(dir, "same content", "b");
    std::optional<test::WritableMapping> mapping;
    try {
      mapping.emplace(dir / mapped);
    } catch (const test::unsupported& missing) {
      GTEST_SKIP() << missing.what();
    }

    const sweepResult result = sweep(dir.path());

    const std::string reason = mapped == "b" ? "it is open for writing by another program"
                                             : "a is open for writing by another program";
    EXPECT_THAT(result.log, ElementsAre(match + "b", "Error while deleting b: " + reason));
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
  }
}

// A writer that opens a copy while it is compared must wait, but no longer than the
// comparison: the sweep gives the file up as soon as it sees the writer.
TEST(Interference, WriterDuringTheComparisonIsRefusedAndLetThrough) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "writers are refused outright here";
  TempDir dir;
  writeCopies(dir, "same content", "b");
  std::thread writer;
  std::chrono::steady_clock::duration waited{};
  bool written = false;
  BeforeRemoval write("b", [&] {
    // A first attempt that does not wait tells the lease holder at once; the writer then
    // waits in its open.
    EXPECT_FALSE(test::overwriteWithoutWaiting(dir / "b", "SAME"));
    writer = std::thread([&] {
      const auto start = std::chrono::steady_clock::now();
      std::fstream file(test::pathOf(dir / "b"), std::ios::in | std::ios::out | std::ios::binary);
      waited = std::chrono::steady_clock::now() - start;
      file.write("SAME", 4);
      written = file.good();
    });
  });

  const sweepResult result = sweep(dir.path());
  writer.join();

  EXPECT_THAT(result.log, ElementsAre(match + "b",
                                      "Error while deleting b: it changed while it "
                                      "was compared with a"));
  EXPECT_EQ(result.removed, 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(contentOf(dir / "b"), "SAME content");
  EXPECT_EQ(contentOf(dir / "a"), "same content");
  // The system would give the lease up after lease-break-time, 45 s by default.
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// A log that nobody reads (a pipe nobody drains, a terminal stopped with Ctrl-S) holds up
// every write to it; the files of a pair must not stay held against writers meanwhile. The
// sink stands for that write: at each line, a program that opens either copy for writing
// gets in at once. Linux would make it wait for the lease, Windows refuse it.
TEST(Interference, LogWritesHoldNoFileAgainstWriters) {
  const std::string bigger(digestBlockSize + 10, 'x');
  const struct {
    std::string label;
    std::string content;
    bool bFailsAtTheCheck;
    std::vector<std::string> log;
  } cases[] = {
      {"one block", "same", false, {match + "b"}},
      {"longer", bigger, false, {match + "b"}},
      // Logged while a is held; then b, a reference in its turn, is read again and goes.
      {"longer, b refused",
       bigger,
       true,
       {"Error while opening file 'DIR/b': refused", match + "b"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    TempDir dir;
    writeCopies(dir, test.content, "b");
    int opens = 0;
    const os::ScopedTestHook hook([&](const os::TestEvent& event) {
      // b's first open is the check's, with a's file already held.
      if (test.bFailsAtTheCheck && event.point == os::TestPoint::open && event.name == "b" &&
          ++opens == 1) {
        return os::Error{EACCES, "refused"};
      }
      return os::Error{};
    });
    std::vector<std::string> lines;
    std::vector<std::string> heldAgainstWriters;
    const logSink previous = setLogSink([&](std::string_view line) {
      lines.emplace_back(line.substr(20, line.size() - 21));  // no time, no line end
      for (const char* name : {"a", "b"}) {
        if (fs::exists(test::pathOf(dir / name)) &&
            !test::overwriteWithoutWaiting(dir / name, "")) {
          heldAgainstWriters.push_back(lines.back() + ": " + name);
        }
      }
    });
    os::Folder folder;
    const directoryListing listing = readDirectory(folder, dir.path());
    lines.clear();
    killDuplicates(folder, listing.list);
    setLogSink(previous);

    EXPECT_THAT(heldAgainstWriters, ElementsAre());
    std::vector<std::string> expected = test.log;
    for (std::string& line : expected) {
      if (const auto at = line.find("DIR"); at != std::string::npos)
        line.replace(at, 3, dir.path());
    }
    EXPECT_THAT(lines, ElementsAreArray(expected));
  }
}

// The name of the copy on its way out while it is moved aside.
std::string setAsideName(const TempDir& dir) {
  for (const std::string& name : test::namesIn(dir.path())) {
    if (name.starts_with(".morvane-removing-")) return name;
  }
  return "";
}

// The last moment before the unlink, the doomed copy's name already moved aside: a writer
// whose open found that copy by its name just before, or one that opens the copy that
// stays. Under a lease it is told to wait, and writes once the sweep lets go; without one
// it writes at once. Either way its bytes stay in the folder under the name they were
// written to, and the other copy stays beside them.
TEST(Interference, WriterAtTheLastMomentKeepsItsBytes) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "writers are refused outright here";
  struct Case {
    std::string written;
    bool leased;
    std::string reason;
  };
  const std::string doomedChanged = "it changed while it was compared with a";
  const std::string keptChanged = "a changed while it was compared with it";
  const Case cases[] = {
      {"b", true, doomedChanged},
      {"a", true, keptChanged},
      {"b", false, doomedChanged},
      {"a", false, keptChanged},
  };
  for (const Case& late : cases) {
    SCOPED_TRACE(late.written + (late.leased ? " written, leased" : " written, without a lease"));
    TempDir dir;
    writeCopies(dir, "same content", "b");
    std::optional<test::LateWriter> writer;
    bool wroteAtOnce = false;
    const os::ScopedTestHook hook([&](const os::TestEvent& event) {
      if (event.point == os::TestPoint::lease && !late.leased) {
        return os::Error{EACCES, "no lease for another owner's file"};
      }
      if (event.point == os::TestPoint::beforeLastLook) {
        writer.emplace(dir / (late.written == "b" ? setAsideName(dir) : "a"));
        // File times tick with the kernel's clock.
        if (!late.leased) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wroteAtOnce = writer->writeWithoutWaiting("SAME");
      }
      return os::Error{};
    });

    const sweepResult result = sweep(dir.path());

    ASSERT_TRUE(writer);
    EXPECT_EQ(wroteAtOnce, !late.leased);
    if (late.leased) {
      EXPECT_TRUE(writer->write("SAME"));
    }
    EXPECT_THAT(result.log, ElementsAre(match + "b", "Error while deleting b: " + late.reason));
    EXPECT_EQ(result.removed, 0);
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
    EXPECT_EQ(contentOf(dir / late.written), "SAME content");
    EXPECT_EQ(contentOf(dir / (late.written == "a" ? "b" : "a")), "same content");
  }
}

// A writer whose open has taken write access to a copy but waits, before it reaches the
// lease, in an open-permission listener (an on-access virus scanner): the lease still reads
// as held, and only taking it again tells. Here the system's refusal of that second lease
// stands for the writer.
TEST(Interference, WriterNotYetAtTheLeaseIsSeenAtTheLastLook) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "writers are refused outright here";
  const struct {
    std::string writing;
    std::string reason;
  } cases[] = {{"b", "it changed while it was compared with a"},
               {"a", "a changed while it was compared with it"}};
  for (const auto& [writing, reason] : cases) {
    SCOPED_TRACE(writing);
    TempDir dir;
    writeCopies(dir, "same content", "b");
    bool waiting = false;
    const os::ScopedTestHook hook([&, writing = writing](const os::TestEvent& event) {
      if (event.point == os::TestPoint::beforeLastLook) waiting = true;
      if (waiting && event.point == os::TestPoint::lease && event.name == writing) {
        return os::Error{EAGAIN, "a writer holds write access"};
      }
      return os::Error{};
    });

    const sweepResult result = sweep(dir.path());

    EXPECT_TRUE(waiting);
    EXPECT_THAT(result.log, ElementsAre(match + "b", "Error while deleting b: " + reason));
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
  }
}

// The same with a real listener: the writer's open is held in a fanotify permission check,
// write access taken, lease not yet broken. Once the sweep is done, the writer goes on and
// writes; its bytes must be in the folder under the name it wrote to.
TEST(Interference, WriterHeldByAScannerKeepsItsBytes) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "writers are refused outright here";
  for (const std::string writing : {"b", "a"}) {
    SCOPED_TRACE(writing);
    TempDir dir;
    writeCopies(dir, "same content", "b");
    std::optional<test::WriterHeldInItsOpen> writer;
    std::string skipped;
    const When late(os::TestPoint::beforeLastLook, "b", [&] {
      try {
        writer.emplace(dir / (writing == "b" ? setAsideName(dir) : "a"));
      } catch (const test::unsupported& missing) {
        skipped = missing.what();
      }
    });

    const sweepResult result = sweep(dir.path());
    if (!skipped.empty()) GTEST_SKIP() << skipped;

    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->letGoAndWrite("SAME"));
    const std::string reason = writing == "b" ? "it changed while it was compared with a"
                                              : "a changed while it was compared with it";
    EXPECT_THAT(result.log, ElementsAre(match + "b", "Error while deleting b: " + reason));
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
    EXPECT_EQ(contentOf(dir / writing), "SAME content");
    EXPECT_EQ(contentOf(dir / (writing == "a" ? "b" : "a")), "same content");
  }
}

// A user or a sync tool removes the copy that was to stay, after the comparison: the other
// copy is then the only one, and stays. Some file systems show an open file's removal in
// its count of links alone.
TEST(Interference, CopyThatStaysRemovedByAnotherProgramKeepsTheOther) {
  for (const os::TestPoint moment : {os::TestPoint::beforeRemoval, os::TestPoint::beforeLastLook}) {
    SCOPED_TRACE(static_cast<int>(moment));
    TempDir dir;
    writeCopies(dir, "same content", "b");
    bool removed = false;
    const When remove(moment, "b", [&] {
      std::error_code refused;
      removed = fs::remove(test::pathOf(dir / "a"), refused);
    });

    const sweepResult result = sweep(dir.path());

    if (test::heldFilesRefuseOthers()) {  // the held copy cannot be removed
      EXPECT_FALSE(removed);
      EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a"));
      continue;
    }
    EXPECT_TRUE(removed);
    EXPECT_THAT(result.log, ElementsAre(match + "b",
                                        "Error while deleting b: a changed while it was compared "
                                        "with it"));
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("b"));
    EXPECT_EQ(contentOf(dir / "b"), "same content");
  }
}

// Without a lease only the stamps tell of a writer, and the move aside changes the change
// time itself: a write just before it that puts the modification time back (a tagger that
// keeps file times, rsync --inplace -t) must not pass for the move's own change.
TEST(Interference, WriteThatKeepsTheTimesJustBeforeTheMoveIsSeenWithoutALease) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "writers are refused outright here";
  TempDir dir;
  writeCopies(dir, "same content", "b");
  bool written = false;
  const os::ScopedTestHook hook([&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::lease) return os::Error{EACCES, "no lease"};
    if (event.point == os::TestPoint::beforeDetach && event.name == "b") {
      // The change time ticks with the kernel's clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      written = test::overwriteKeepingTimes(dir / "b", "SAME");
    }
    return os::Error{};
  });

  const sweepResult result = sweep(dir.path());

  EXPECT_TRUE(written);
  EXPECT_THAT(result.log, ElementsAre(match + "b",
                                      "Error while deleting b: it changed while it was "
                                      "compared with a"));
  EXPECT_EQ(contentOf(dir / "b"), "SAME content");
  EXPECT_EQ(contentOf(dir / "a"), "same content");
}

// The private name may need room that a full disk or a quota does not give: a short one
// then serves, which a freed entry has room for. Where no rename finds room at all the copy
// stays, refused for it, as it does for a refusal that the unlink would meet as well: an
// unlink by name, with nothing moved aside, is open to a file saved over the name.
TEST(Interference, RenameAsideRefusedForWantOfRoomTakesAShortNameOrLeavesTheCopy) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  const struct {
    int code;
    bool everyRename;
    bool removed;
  } cases[] = {{ENOSPC, false, true},
               {ENAMETOOLONG, false, true},
               {ENOSPC, true, false},
               {ENAMETOOLONG, true, false},
               {EACCES, false, false}};
  for (const auto& [code, everyRename, removed] : cases) {
    const std::string text = std::system_category().message(code);
    SCOPED_TRACE(text + (everyRename ? ", every rename" : ", the first rename"));
    TempDir dir;
    writeCopies(dir, "same", "b");
    // Every rename refused as the system refuses it (the unlink is no rename), or the first
    // call that would take the name away.
    int detaches = 0;
    const os::ScopedTestHook refuse([&](const os::TestEvent& event) {
      const bool refused = everyRename
                               ? event.point == os::TestPoint::noReplace
                               : event.point == os::TestPoint::beforeDetach && ++detaches == 1;
      return refused ? os::Error{code, text} : os::Error{};
    });

    const sweepResult result = sweep(dir.path());

    if (removed) {
      EXPECT_THAT(result.log, ElementsAre(match + "b"));
      EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a"));
    } else {
      EXPECT_THAT(result.log, ElementsAre(match + "b", "Error while deleting b: " + text));
      EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
    }
  }
}

// The short private name of a one-letter copy is hidden, and no name that other programs
// deliver files under: a download or an atomic save renamed onto each free letter while the
// copy is aside keeps its file, and the log names only the copy.
TEST(Interference, ShortPrivateNameIsNoNameAnotherProgramDeliversTo) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  TempDir dir;
  writeCopies(dir, "same", "b");
  bool full = true;
  std::vector<std::string> aside;
  std::vector<std::string> delivered;
  const os::ScopedTestHook hook([&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::beforeDetach && std::exchange(full, false)) {
      return os::Error{ENOSPC, std::system_category().message(ENOSPC)};
    }
    if (event.point != os::TestPoint::afterDetach) return os::Error{};
    for (const std::string& name : test::namesIn(dir.path())) {
      if (name != "a") aside.push_back(name);
    }
    for (char letter = 'c'; letter <= 'z'; ++letter) {
      const std::string name(1, letter);
      dir.write("." + name + ".part", "new " + name);
      fs::rename(test::pathOf(dir / ("." + name + ".part")), test::pathOf(dir / name));
      delivered.push_back(name);
    }
    return os::Error{};
  });

  const sweepResult result = sweep(dir.path());

  ASSERT_EQ(aside.size(), 1U);
  EXPECT_EQ(aside[0].front(), '.');
  EXPECT_GE(aside[0].size(), 2U);
  EXPECT_LE(aside[0].size(), 4U);
  EXPECT_THAT(result.log, ElementsAre(match + "b"));
  for (const std::string& name : delivered) EXPECT_EQ(contentOf(dir / name), "new " + name);
  std::vector<std::string> left = delivered;
  left.insert(left.begin(), "a");
  EXPECT_THAT(test::namesIn(dir.path()), ElementsAreArray(left));
}

// No room for the long private name on a file system that renames only by replacing (FUSE
// drives): a short name cannot be checked free and taken in one step, so none is used, and
// the copy stays, refused for want of room.
TEST(Interference, NoShortNameWhereARenameWouldReplace) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  TempDir dir;
  writeCopies(dir, "same", "b");
  bool full = true;
  bool movedAside = false;
  const std::string noRoom = std::system_category().message(ENOSPC);
  const os::ScopedTestHook fuseAndFull([&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::beforeDetach && std::exchange(full, false)) {
      return os::Error{ENOSPC, noRoom};
    }
    if (event.point == os::TestPoint::noReplace) return os::Error{EINVAL, "Invalid argument"};
    if (event.point == os::TestPoint::afterDetach) movedAside = true;
    return os::Error{};
  });

  const sweepResult result = sweep(dir.path());

  EXPECT_FALSE(movedAside);
  EXPECT_THAT(result.log, ElementsAre(match + "b", "Error while deleting b: " + noRoom));
  EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
}

// What the last look cannot see, a change in the moment after it (a stop that no program can
// catch lands there, or the system runs another program first), shows once the copy is
// unlinked: its bytes, still open, go back under its name, with its time, and the log says
// so. Without a lease the stamps tell; with one, a writer's open breaks it.
TEST(Interference, ChangeRightAfterTheLastLookPutsTheCopyBack) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  for (const bool leases : {false, true}) {
    SCOPED_TRACE(leases ? "with a lease" : "without a lease");
    TempDir dir;
    writeCopies(dir, "same content", "b");
    const auto modified = fs::last_write_time(test::pathOf(dir / "b"));
    bool tried = false;
    bool written = false;
    const os::ScopedTestHook hook([&](const os::TestEvent& event) {
      if (event.point == os::TestPoint::lease && !leases) return os::Error{EACCES, "no lease"};
      // A writer that may not wait: where the lease holds, its open breaks the lease and is
      // refused; without one, it rewrites the copy.
      if (event.point == os::TestPoint::afterLastLook && !std::exchange(tried, true)) {
        written = test::overwriteWithoutWaiting(dir / "a", "SAME");
      }
      return os::Error{};
    });

    const sweepResult result = sweep(dir.path());

    EXPECT_TRUE(tried);
    EXPECT_EQ(written, !leases);
    EXPECT_THAT(result.log, ElementsAre(match + "b",
                                        "Error while deleting b: a changed while "
                                        "it was removed; put back as b"));
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
    EXPECT_EQ(contentOf(dir / "b"), "same content");
    EXPECT_EQ(fs::last_write_time(test::pathOf(dir / "b")), modified);
  }
}

// The same on a disk that another program fills meanwhile: the bytes find no room, and the
// log says that they could not be put back.
TEST(Interference, CopyThatFindsNoRoomToGoBackIsSaidSo) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  TempDir dir;
  std::optional<test::SmallTmpfs> disk;
  try {
    disk.emplace(dir.path(), std::size_t{1} << 20);
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }
  writeCopies(dir, std::string(200'000, 'x'), "b");
  bool unlinked = false;
  bool full = false;
  const os::ScopedTestHook hook([&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::afterLastLook) unlinked = true;
    // The look after the unlink asks the copy that stays first: it changed, and the disk
    // is full.
    if (event.point != os::TestPoint::lease || event.name != "a" || !unlinked || full) {
      return os::Error{};
    }
    std::ofstream filler(test::pathOf(dir / "filler"), std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    full = true;
    return os::Error{EAGAIN, "written meanwhile"};
  });

  const sweepResult result = sweep(dir.path());

  EXPECT_TRUE(full);
  EXPECT_THAT(result.log, ElementsAre(match + "b",
                                      "Error while deleting b: a changed while it was removed; "
                                      "it could not be put back: " +
                                          std::system_category().message(ENOSPC)));
  EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "filler"));
}

// A FIFO swapped in under a small file's name just as its batch is read, held open by a
// writer that writes nothing: the run must go on, and end as the plain loop's does.
TEST(Interference, FifoSwappedInAsABatchIsReadDoesNotStallTheRun) {
  std::vector<test::sweepOutcome> outcomes;
  for (const test::sweepFunction sweep : {test::fastSweep, test::plainSweep}) {
    TempDir dir;
    dir.write("probe", "");
    try {
      const test::SilentFifo probe(dir / "probe");
    } catch (const test::unsupported& missing) {
      GTEST_SKIP() << missing.what();
    }
    fs::remove(test::pathOf(dir / "probe"));
    for (const char* name : {"a", "b", "c"}) {
      dir.write(name, "same");
      test::setModified(dir / name, name[0] == 'c' ? 1'000'000'000 : 0);
    }
    std::optional<test::SilentFifo> fifo;
    const auto swap = [&](const os::TestEvent& event) {
      if (event.point == os::TestPoint::open && event.name == "b" && !fifo) fifo.emplace(dir / "b");
      return os::Error{};
    };
    outcomes.push_back(test::sweepFolder(dir.path(), sweep, {}, 0, swap));
  }
  const test::sweepOutcome& fast = outcomes[0];
  const test::sweepOutcome& plain = outcomes[1];
  EXPECT_THAT(fast.log, ElementsAreArray(plain.log));
  EXPECT_THAT(fast.left, ElementsAreArray(plain.left));
  EXPECT_THAT(plain.left, ElementsAre("a", "b"));
}

// Between the last look at the name and its removal, another file takes the name: the
// one an "atomic save" renames over it. It is the one that must survive.
TEST(Interference, FileRenamedOverTheNameAtTheRemovalSurvives) {
  TempDir dir;
  writeCopies(dir, "same", "b");
  bool replaced = false;
  const When save(os::TestPoint::beforeDetach, "b", [&] { replaced = saveOver(dir, "b", "edit"); });

  const sweepResult result = sweep(dir.path());

  if (test::heldFilesRefuseOthers()) {  // removed through the handle: no name to look up
    EXPECT_FALSE(replaced);
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a"));
    return;
  }
  EXPECT_TRUE(replaced);
  EXPECT_THAT(result.log, ElementsAre(match + "b",
                                      "Error while deleting b: it changed while it "
                                      "was compared with a"));
  EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b"));
  EXPECT_EQ(contentOf(dir / "b"), "edit");
}

// The same, and a third file takes the name again before the second can be put back:
// both stay, the second under a name the log gives.
TEST(Interference, FileThatLosesTheNameTwiceIsKeptBesideIt) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  TempDir dir;
  writeCopies(dir, "same", "b");
  const os::ScopedTestHook hook([&](const os::TestEvent& event) {
    if (event.name != "b") return os::Error{};
    if (event.point == os::TestPoint::beforeDetach) saveOver(dir, "b", "edit");
    if (event.point == os::TestPoint::afterDetach) dir.write("b", "third");
    return os::Error{};
  });

  const sweepResult result = sweep(dir.path());

  EXPECT_THAT(result.log,
              ElementsAre(match + "b",
                          "Error while deleting b: it changed while it was compared with a; the "
                          "file that had its name is now b.morvane-recovered"));
  EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b", "b.morvane-recovered"));
  EXPECT_EQ(contentOf(dir / "b"), "third");
  EXPECT_EQ(contentOf(dir / "b.morvane-recovered"), "edit");
  EXPECT_EQ(result.removed, 0);
}

// Where the file system renames only by replacing (FUSE file systems refuse to rename
// without replacing), the copy is moved aside by a plain rename to a random name found free
// just before, and put back by a second link where it must go back. An editor's save over
// the name at each step of that path stays, and so does its old content or its copy.
TEST(Interference, RenameAsideWithoutNoReplaceStillGuardsTheName) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  const std::string changed = "Error while deleting b: it changed while it was compared with a";
  const struct {
    std::string label;
    std::optional<os::TestPoint> saveAt;
    std::optional<os::TestPoint> thirdAt;
    std::vector<std::string> log;
    std::vector<std::string> left;
  } cases[] = {
      {"nothing in the way", {}, {}, {match + "b"}, {"a"}},
      {"saved over before the move",
       os::TestPoint::beforeDetach,
       {},
       {match + "b", changed},
       {"a", "b"}},
      // The copy itself went aside unchanged: it goes, and the save stays.
      {"saved over after the move", os::TestPoint::afterDetach, {}, {match + "b"}, {"a", "b"}},
      {"saved over at the last look", os::TestPoint::beforeLastLook, {}, {match + "b"}, {"a", "b"}},
      {"saved over twice",
       os::TestPoint::beforeDetach,
       os::TestPoint::afterDetach,
       {match + "b", changed + "; the file that had its name is now b.morvane-recovered"},
       {"a", "b", "b.morvane-recovered"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    TempDir dir;
    writeCopies(dir, "same", "b");
    int refused = 0;
    const os::ScopedTestHook hook([&](const os::TestEvent& event) {
      if (event.point == os::TestPoint::noReplace) {
        ++refused;
        return os::Error{EINVAL, "Invalid argument"};
      }
      if (event.name == "b" && test.saveAt == event.point) saveOver(dir, "b", "edit");
      if (event.name == "b" && test.thirdAt == event.point) dir.write("b", "third");
      return os::Error{};
    });

    const sweepResult result = sweep(dir.path());

    EXPECT_GT(refused, 0);
    EXPECT_THAT(result.log, ElementsAreArray(test.log));
    EXPECT_THAT(test::namesIn(dir.path()), ElementsAreArray(test.left));
    EXPECT_EQ(contentOf(dir / "a"), "same");
    if (test.saveAt) {
      EXPECT_EQ(contentOf(dir / "b"), test.thirdAt ? "third" : "edit");
    }
    if (test.thirdAt) {
      EXPECT_EQ(contentOf(dir / "b.morvane-recovered"), "edit");
    }
  }
}

// The copy moved aside changed, and another file took its name meanwhile: the copy stays
// beside it, and the log says that it is the copy.
TEST(Interference, ChangedCopyWhoseNameWasTakenIsKeptBesideIt) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  TempDir dir;
  writeCopies(dir, "same", "b");
  const os::ScopedTestHook hook([&](const os::TestEvent& event) {
    // Without a lease the write goes through at once.
    if (event.point == os::TestPoint::lease) return os::Error{EACCES, "no lease"};
    if (event.name == "b" && event.point == os::TestPoint::afterDetach) dir.write("b", "new");
    if (event.name == "b" && event.point == os::TestPoint::beforeLastLook) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the change time ticks
      EXPECT_TRUE(test::overwriteWithoutWaiting(dir / setAsideName(dir), "S"));
    }
    return os::Error{};
  });

  const sweepResult result = sweep(dir.path());

  EXPECT_THAT(result.log,
              ElementsAre(match + "b",
                          "Error while deleting b: it changed while it was compared with a; the "
                          "copy itself is now b.morvane-recovered"));
  EXPECT_THAT(test::namesIn(dir.path()), ElementsAre("a", "b", "b.morvane-recovered"));
  EXPECT_EQ(contentOf(dir / "b"), "new");
  EXPECT_EQ(contentOf(dir / "b.morvane-recovered"), "Same");
}

// A file from outside the folder mounted over a name reads like a copy; once it is
// unmounted, the folder would hold none.
TEST(Interference, CopyIsNotRemovedInFavourOfAFileMountedFromElsewhere) {
  for (const bool mountedStays : {true, false}) {
    SCOPED_TRACE(mountedStays ? "mounted copy older" : "mounted copy newer");
    TempDir root;
    fs::create_directory(test::pathOf(root / "d"));
    root.write("outside", "same");
    root.write("d/a", "placeholder!");  // any file will do as the mount point
    root.write("d/b", "same");
    test::setModified(root / "d/b", 1'000'000'000);
    const std::string doomed = mountedStays ? "b" : "a";
    if (!mountedStays) test::setModified(root / "d/b", 0);
    std::optional<test::BindMount> mount;
    try {
      mount.emplace(root / "outside", root / "d/a");
    } catch (const test::unsupported& missing) {
      GTEST_SKIP() << missing.what();
    }
    // The mount shows its own time; make the order plain.
    test::setModified(root / "outside", mountedStays ? 0 : 2'000'000'000);

    const sweepResult result = sweep(root / "d");

    const std::string reason =
        mountedStays ? "the copy that would stay, a, is on another mount than the folder"
                     : "it is on another mount than the folder";
    EXPECT_THAT(result.log,
                ElementsAre(match + doomed, "Error while deleting " + doomed + ": " + reason));
    mount.reset();
    EXPECT_THAT(test::namesIn(root / "d"), ElementsAre("a", "b"));
    EXPECT_EQ(contentOf(root / "d/b"), "same");
  }
}

// A file system stacked on another (bindfs here, FUSE drives and overlayfs alike): a lease
// taken through it breaks only for writers through the same mount. A program that writes
// the file below, just before the move aside, and puts its times back, must be seen by the
// stamps, as where there is no lease.
TEST(Interference, WriteBelowAStackedMountJustBeforeTheMoveIsSeen) {
  TempDir root;
  fs::create_directory(test::pathOf(root / "below"));
  fs::create_directory(test::pathOf(root / "view"));
  for (const char* name : {"a", "b"}) {
    root.write(std::string("below/") + name, "same content");
    test::setModified(root / ("below/" + std::string(name)), name[0] == 'b' ? 1'000'000'000 : 0);
  }
  std::optional<test::BindfsMount> stacked;
  try {
    stacked.emplace(root / "below", root / "view");
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }
  bool written = false;
  const When write(os::TestPoint::beforeDetach, "b", [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the change time ticks
    written = test::overwriteKeepingTimes(root / "below/b", "SAME");
  });

  const sweepResult result = sweep(root / "view");

  EXPECT_TRUE(written);
  EXPECT_THAT(result.log, ElementsAre(match + "b",
                                      "Error while deleting b: it changed while it was "
                                      "compared with a"));
  stacked.reset();
  EXPECT_THAT(test::namesIn(root / "below"), ElementsAre("a", "b"));
  EXPECT_EQ(contentOf(root / "below/b"), "SAME content");
}

// On overlayfs a rename of a file of the lower layer copies it up first, data and all, and a
// file with another link below under a new inode, which would read as a change. The copy
// goes by the checked unlink by name instead, which leaves a whiteout and copies nothing.
TEST(Interference, CopyOnALowerLayerGoesWithoutACopyUp) {
  TempDir root;
  for (const char* folder : {"lower", "lower/d", "upper", "work", "merged"}) {
    fs::create_directory(test::pathOf(root / folder));
  }
  const std::string content(digestBlockSize + 10, 'x');
  root.write("lower/d/a", content);
  root.write("lower/d/b", content);
  test::setModified(root / "lower/d/a", 0);
  test::setModified(root / "lower/d/b", 1'000'000'000);
  test::makeHardLink(root / "lower/d/b", root / "lower/b-elsewhere");
  std::optional<test::OverlayMount> overlay;
  try {
    overlay.emplace(root / "lower", root / "upper", root / "work", root / "merged");
  } catch (const test::unsupported& missing) {
    GTEST_SKIP() << missing.what();
  }

  const sweepResult result = sweep(root / "merged/d");

  EXPECT_THAT(result.log, ElementsAre(match + "b"));
  EXPECT_THAT(test::namesIn(root / "merged/d"), ElementsAre("a"));
  EXPECT_EQ(contentOf(root / "merged/b-elsewhere"), content);
  overlay.reset();
  for (const std::string& name : test::namesIn(root / "upper/d")) {
    EXPECT_FALSE(fs::is_regular_file(test::pathOf(root / ("upper/d/" + name)))) << name;
  }
}

// writeCopies and saveOver for a folder that is no TempDir of its own.
void writeCopiesIn(const std::string& dir, const std::string& content) {
  for (const char* name : {"a", "b"}) {
    std::ofstream(test::pathOf(dir + "/" + name), std::ios::binary) << content;
    test::setModified(dir + "/" + name, name[0] == 'b' ? 1'000'000'000 : 0);
  }
}

bool saveOverIn(const std::string& dir, const std::string& name, const std::string& content) {
  std::ofstream(test::pathOf(dir + "/" + name + ".new"), std::ios::binary) << content;
  std::error_code error;
  fs::rename(test::pathOf(dir + "/" + name + ".new"), test::pathOf(dir + "/" + name), error);
  return !error;
}

// The ways a copy is moved aside: in a plain folder; where the long private name finds no
// room (a full disk), by a short one; on overlayfs, from the upper layer and from the lower
// one, which a move copies up.
enum class placeKind { plain, noRoom, overlayUpper, overlayLower };
const struct {
  const char* label;
  placeKind kind;
} movePlaces[] = {{"plain folder", placeKind::plain},
                  {"no room for the long name", placeKind::noRoom},
                  {"overlayfs, upper layer", placeKind::overlayUpper},
                  {"overlayfs, lower layer", placeKind::overlayLower}};

// Two copies of `content`, a the older, in a folder of that kind under `root`; throws
// `unsupported` where an overlay cannot be mounted.
class copiesPlaced {
 public:
  copiesPlaced(placeKind kind, const TempDir& root, const std::string& content) : kind_(kind) {
    for (const char* folder : {"lower", "upper", "work", "merged"}) {
      fs::create_directory(test::pathOf(root / folder));
    }
    const bool overlaid = kind == placeKind::overlayUpper || kind == placeKind::overlayLower;
    if (kind == placeKind::overlayLower) writeCopiesIn(root / "lower", content);
    if (overlaid) overlay_.emplace(root / "lower", root / "upper", root / "work", root / "merged");
    dir_ = overlaid ? root / "merged" : root / "lower";
    if (kind != placeKind::overlayLower) writeCopiesIn(dir_, content);
  }

  const std::string& dir() const { return dir_; }
  // Where the folder has no room, the first move aside, to the long name, meets ENOSPC.
  std::optional<os::Error> refusal(const os::TestEvent& event) {
    if (kind_ != placeKind::noRoom || event.point != os::TestPoint::beforeDetach || refused_) {
      return std::nullopt;
    }
    refused_ = true;
    return os::Error{ENOSPC, std::system_category().message(ENOSPC)};
  }

 private:
  placeKind kind_;
  std::optional<test::OverlayMount> overlay_;
  std::string dir_;
  bool refused_ = false;
};

// An editor's save over the copy's name at any step from the comparison to the unlink, on
// each way the copy is moved aside: the saved file survives, with its bytes.
TEST(Interference, FileSavedOverTheNameAtAnyStepSurvives) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  const struct {
    const char* label;
    os::TestPoint point;
  } steps[] = {{"before the checks", os::TestPoint::beforeRemoval},
               {"before the move aside", os::TestPoint::beforeDetach},
               {"after it", os::TestPoint::afterDetach},
               {"before the last look", os::TestPoint::beforeLastLook}};
  const std::string content(digestBlockSize + 10, 'x');
  for (const auto& [placeLabel, kind] : movePlaces) {
    for (const auto& [stepLabel, step] : steps) {
      SCOPED_TRACE(std::string(placeLabel) + ", " + stepLabel);
      TempDir root;
      std::optional<copiesPlaced> copies;
      try {
        copies.emplace(kind, root, content);
      } catch (const test::unsupported& missing) {
        GTEST_SKIP() << missing.what();
      }
      const std::string& dir = copies->dir();
      bool saved = false;
      const os::ScopedTestHook hook([&, step = step](const os::TestEvent& event) {
        if (std::optional<os::Error> refused = copies->refusal(event)) return *refused;
        if (event.point == step && event.name == "b" && !saved)
          saved = saveOverIn(dir, "b", "edit");
        return os::Error{};
      });

      sweep(dir);

      EXPECT_TRUE(saved);
      EXPECT_EQ(contentOf(dir + "/b"), "edit");
      EXPECT_EQ(contentOf(dir + "/a"), content);
    }
  }
}

// The same save at a random moment from the comparison on, as another program makes it:
// 25 runs on each way, and the saved file is there after every one.
TEST(Interference, FileSavedOverTheNameAtARandomMomentSurvives) {
  if (test::heldFilesRefuseOthers()) GTEST_SKIP() << "removed through the handle here";
  const std::string content(std::size_t{1} << 20, 'x');
  std::mt19937 random(37);
  for (const auto& [placeLabel, kind] : movePlaces) {
    for (int run = 0; run < 25; ++run) {
      SCOPED_TRACE(std::string(placeLabel) + ", run " + std::to_string(run));
      TempDir root;
      std::optional<copiesPlaced> copies;
      try {
        copies.emplace(kind, root, content);
      } catch (const test::unsupported& missing) {
        GTEST_SKIP() << missing.what();
      }
      const std::string& dir = copies->dir();
      const auto delay = std::chrono::microseconds(random() % 3000);
      std::thread saver;
      const os::ScopedTestHook hook([&](const os::TestEvent& event) {
        if (std::optional<os::Error> refused = copies->refusal(event)) return *refused;
        if (event.point == os::TestPoint::beforeRemoval && !saver.joinable()) {
          saver = std::thread([&dir, delay] {
            std::this_thread::sleep_for(delay);
            saveOverIn(dir, "b", "edit");
          });
        }
        return os::Error{};
      });

      sweep(dir);
      if (saver.joinable()) saver.join();

      EXPECT_EQ(contentOf(dir + "/b"), "edit");
      EXPECT_EQ(contentOf(dir + "/a"), content);
    }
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
  // Windows keeps a held folder from being renamed.
  EXPECT_EQ(swapped, !test::heldFilesRefuseOthers());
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
  LogRecorder log;
  os::Folder folder;
  directoryListing listing;
  {
    const When vanish(os::TestPoint::listingBeforeStatus, "tmp",
                      [&] { removed = fs::remove(test::pathOf(dir / "tmp")); });
    listing = readDirectory(folder, dir.path());
  }

  EXPECT_FALSE(listing.error);
  std::vector<std::string> names;
  for (const auto& entry : listing.list) names.push_back(entry->name);
  // Windows reads names and status together: there is no such moment, and nothing vanishes.
  if (test::listingReadsNamesWithStatus()) {
    EXPECT_FALSE(removed);
    EXPECT_THAT(names, ElementsAre("a", "tmp", "z"));
  } else {
    EXPECT_TRUE(removed);
    EXPECT_THAT(names, ElementsAre("a", "z"));
  }
}

}  // namespace
}  // namespace morvane
