// A run ended or stopped from outside, in a child process of the test's: the log names every
// copy that went, and a stopped run holds no copy against other programs' writes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/listing.h"
#include "engine/sweep.h"
#include "fixture.h"
#include "platform/test_hook.h"

namespace morvane {
namespace {

using test::TempDir;

const std::string match = "We have a size and md5 match (same files), will now delete ";

// Two copies of `content`: a, the older, stays; b goes.
void writeCopies(const TempDir& dir, const std::string& content) {
  dir.write("a", content);
  dir.write("b", content);
  test::setModified(dir / "a", 0);
  test::setModified(dir / "b", 1'000'000'000);
}

// Where the child's log goes, as a user's run may send it.
enum class logKind { file, pipe, fullPipe, terminal };

struct logTarget {
  int childSide = -1;   // the child's standard error
  int parentSide = -1;  // where the test reads it back; the file itself for a file
};

logTarget openLog(logKind kind, const TempDir& logs) {
  int ends[2];
  switch (kind) {
    case logKind::file: {
      const int fd = open((logs / "log").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      return logTarget{fd, fd};
    }
    case logKind::pipe:
    case logKind::fullPipe:
      if (pipe2(ends, O_CLOEXEC) != 0) throw test::unsupported("no pipe");
      return logTarget{ends[1], ends[0]};
    case logKind::terminal:
      if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) {
        throw test::unsupported("no pseudo-terminal here");
      }
      return logTarget{ends[1], ends[0]};
  }
  return {};
}

// Fills a pipe to the last byte, so that the next write to it waits.
void fill(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, '.');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  while (write(fd, chunk.data(), 1) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

// Runs the sweep over the folder in a child whose standard error is `log`, with `atEvent`
// reaching every point of the platform's test seam; `ready` is the child's end of a pipe
// that it may write to. Gives back the child's pid.
pid_t sweepInChild(const TempDir& dir, int log, bool fillLog, int ready,
                   const std::function<void(const os::TestEvent&, int ready)>& atEvent) {
  const pid_t child = fork();
  if (child != 0) return child;
  setpgid(0, 0);  // a group of its own, so that a stop from the terminal's keys stops it
  dup2(log, STDERR_FILENO);
  os::prepareProcess();
  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dir.path());
  if (fillLog) fill(STDERR_FILENO);
  const os::ScopedTestHook hook([&](const os::TestEvent& event) {
    atEvent(event, ready);
    return os::Error{};
  });
  killDuplicates(folder, listing.list);
  _exit(0);
}

// Waits until the child stops, or where it ends or is not stopped, ends it for good.
bool stopped(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status)) return true;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

std::string readToEnd(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

std::string logOf(logKind kind, const logTarget& log) {
  if (kind != logKind::file) return readToEnd(log.parentSide);
  lseek(log.parentSide, 0, SEEK_SET);
  return readToEnd(log.parentSide);
}

// A signal that ends the run, at each step of a removal, to a log that takes its lines at
// once and to one that would make them wait: the copy that went is named in the log.
TEST(Signals, EveryRemovalIsInTheLogHoweverTheRunEnds) {
  const struct {
    const char* label;
    logKind kind;
  } logs[] = {{"file", logKind::file},
              {"pipe", logKind::pipe},
              {"full pipe", logKind::fullPipe},
              {"terminal", logKind::terminal}};
  const struct {
    const char* label;
    os::TestPoint point;
  } steps[] = {{"before the checks", os::TestPoint::beforeRemoval},
               {"before the move aside", os::TestPoint::beforeDetach},
               {"after it", os::TestPoint::afterDetach},
               {"before the last look", os::TestPoint::beforeLastLook}};
  for (const auto& [label, kind] : logs) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      for (const auto& [stepLabel, step] : steps) {
        SCOPED_TRACE(std::string(label) + ", " + strsignal(signal) + ", " + stepLabel);
        TempDir dir;
        TempDir logFolder;
        writeCopies(dir, "same bytes");
        logTarget log;
        try {
          log = openLog(kind, logFolder);
        } catch (const test::unsupported& reason) {
          GTEST_SKIP() << reason.what();
        }
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t child =
            sweepInChild(dir, log.childSide, kind == logKind::fullPipe, ready[1],
                         [step = step, signal](const os::TestEvent& event, int readyEnd) {
                           if (event.point != step) return;
                           kill(getpid(), signal);
                           const char byte = 1;
                           static_cast<void>(write(readyEnd, &byte, 1));
                         });
        if (log.childSide != log.parentSide) close(log.childSide);
        close(ready[1]);
        // The signal was sent before the child wrote this; a log that waits is drained
        // only after it.
        char byte;
        static_cast<void>(read(ready[0], &byte, 1));
        close(ready[0]);
        std::string text = logOf(kind, log);
        int status = 0;
        waitpid(child, &status, 0);
        close(log.parentSide);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        std::erase(text, '\r');  // a terminal ends its lines so
        if (!std::filesystem::exists(dir / "b")) {
          EXPECT_THAT(text, ::testing::HasSubstr(match + "b\n"));
        }
        EXPECT_TRUE(std::filesystem::exists(dir / "a"));
      }
    }
  }
}

// Ctrl-Z while a pair is compared: a program that opens either copy for writing gets in at
// once, not after the system's lease-break-time; the run goes on when continued, and the
// copy that changed meanwhile stays.
TEST(Signals, AStoppedRunHoldsNoCopyAgainstWriters) {
  TempDir dir;
  const std::string content(std::size_t{4} << 20, 'x');
  writeCopies(dir, content);
  TempDir logFolder;
  const logTarget log = openLog(logKind::file, logFolder);
  const pid_t child =
      sweepInChild(dir, log.childSide, false, -1, [](const os::TestEvent& event, int) {
        static int leases = 0;
        static bool stopped = false;
        if (event.point == os::TestPoint::lease) ++leases;
        if (event.point == os::TestPoint::read && leases >= 2 && !stopped) {
          stopped = true;
          raise(SIGTSTP);
        }
      });
  if (!stopped(child)) GTEST_SKIP() << "the child was not stopped (an orphaned process group?)";
  int status = 0;
  for (const char* name : {"a", "b"}) {
    // Where a lease is still held, an open for writing that may not wait is refused.
    const int fd = open((dir / name).c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
    if (fd >= 0) {
      if (std::string(name) == "b") {
        EXPECT_EQ(write(fd, "!", 1), 1);
      }
      close(fd);
    }
  }
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(test::contentOf(dir / "b"), content + "!");
  EXPECT_EQ(test::contentOf(dir / "a"), content);
  const std::string text = logOf(logKind::file, log);
  if (text.find(match) != std::string::npos) {
    EXPECT_THAT(text, ::testing::HasSubstr("Error while deleting b: "));
  }
  close(log.parentSide);
}

// A stop from the terminal at the last moment, after the last look and before the unlink,
// comes once the copy is gone: a program that rewrites the copy that stays while the run
// stands still cannot leave the pair's bytes in no file.
TEST(Signals, AStopAtTheLastMomentComesAfterTheRemoval) {
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    writeCopies(dir, "same bytes");
    TempDir logFolder;
    const logTarget log = openLog(logKind::file, logFolder);
    const pid_t child =
        sweepInChild(dir, log.childSide, false, -1, [signal](const os::TestEvent& event, int) {
          if (event.point == os::TestPoint::afterLastLook) raise(signal);
        });
    if (!stopped(child)) GTEST_SKIP() << "the child was not stopped (an orphaned process group?)";
    int status = 0;
    // Gone under every name: the private one it was moved aside to as well.
    const bool goneBeforeTheStop = test::namesIn(dir.path()) == std::vector<std::string>{"a"};
    {
      const int fd = open((dir / "a").c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      EXPECT_EQ(write(fd, "edit", 4), 4);
      close(fd);
    }
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(goneBeforeTheStop);
    if (!goneBeforeTheStop) {
      EXPECT_THAT(test::namesIn(dir.path()), ::testing::ElementsAre("a", "b"));
    }
    EXPECT_THAT(logOf(logKind::file, log), ::testing::HasSubstr(match + "b\n"));
    close(log.parentSide);
  }
}

// SIGSTOP, which no program can hold, at the same moment: the copy is unlinked once the run
// goes on, and a program that asked for the copy that stays meanwhile (its open for writing
// breaks the lease, or where there is none, it writes) finds the other copy put back.
TEST(Signals, ASigstopAtTheLastMomentPutsTheCopyBack) {
  TempDir dir;
  writeCopies(dir, "same bytes");
  TempDir logFolder;
  const logTarget log = openLog(logKind::file, logFolder);
  const pid_t child =
      sweepInChild(dir, log.childSide, false, -1, [](const os::TestEvent& event, int) {
        if (event.point == os::TestPoint::afterLastLook) raise(SIGSTOP);
      });
  ASSERT_TRUE(stopped(child));
  int status = 0;
  const int fd = open((dir / "a").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const bool leased = fd < 0 && errno == EWOULDBLOCK;
  if (fd >= 0) {
    EXPECT_EQ(write(fd, "SAME", 4), 4);
    close(fd);
  }
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(test::contentOf(dir / "b"), "same bytes");
  EXPECT_EQ(test::contentOf(dir / "a"), leased ? "same bytes" : "SAME bytes");
  EXPECT_THAT(logOf(logKind::file, log),
              ::testing::HasSubstr("Error while deleting b: a changed while it was removed; "
                                   "put back as b\n"));
  close(log.parentSide);
}

}  // namespace
}  // namespace morvane
