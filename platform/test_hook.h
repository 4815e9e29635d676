// A seam for tests, unset in the program: the points where the platform layer lets a test
// act as another program would, count what it sees, or make a call fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/platform.h"

namespace morvane::os {

// Each point below is reached with the name of the
// entry concerned, by the platform layer but for two: beforeRemoval, from the check before
// a removal (engine/removal_check.cpp), and md5, from the lanes too (engine/lanes/). The
// hook may act as another program would at that moment, count what it sees, or give an
// error that the operation then fails with.
enum class TestPoint {
  listingBeforeStatus,  // a name was read from the folder, its status not yet
  beforeRemoval,        // two copies compared, before the checks that precede the removal
  // POSIX: right before the call that takes the name away: the rename aside, or the
  // unlink where nothing can be moved aside. An error stands for that call's.
  beforeDetach,
  // POSIX: a rename that must replace nothing is asked of the system (the move aside, the
  // name put back); an error stands for its refusal, such as EINVAL where the file system
  // cannot rename so (FUSE).
  noReplace,
  afterDetach,  // POSIX: the name was moved aside, not yet checked
  // POSIX: just before the last look at both copies: the name moved aside and proven to be
  // the compared file's, or where nothing can be moved aside, before the name is checked.
  beforeLastLook,
  // POSIX: the last look found both copies unchanged; the unlink comes next.
  afterLastLook,
  open,   // a file of the folder is about to be opened
  read,   // a file is about to be read from `offset`, `length` bytes asked for; an
          // error fails the read
  lease,  // a read lease is about to be taken, or taken again; an error stands for fcntl's
  md5,    // an MD5 computation begins (no name)
  // Windows: a file opened is asked whether it is a reparse point whose data a filter
  // serves (a cloud file, a deduplicated one); an error answers yes, for a plain file.
  servedByAFilter,
  // Windows: the compared file is reopened for its removal; an error has it reopened by
  // its path instead, as a reopen over SMB travels, or with reopenThere, by the path that
  // its text gives: where the hook moved the file, as a local reopen reaches the very file
  // object wherever its name is now.
  reopen,
  // Windows: a file held for a comparison, which no oplock guards (Wine grants none), is
  // asked whether another program broke its oplock; an error answers yes.
  oplockBroken,
};

inline constexpr int reopenThere = 2;

struct TestEvent {
  TestPoint point;
  std::string_view name;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

using TestHook = std::function<Error(const TestEvent&)>;

// Installs a hook for as long as it lives, and then puts back the one before.
class ScopedTestHook {
 public:
  explicit ScopedTestHook(TestHook hook);
  ~ScopedTestHook();
  ScopedTestHook(const ScopedTestHook&) = delete;
  ScopedTestHook& operator=(const ScopedTestHook&) = delete;

 private:
  TestHook previous_;
};

// What the hook gives, or no error when none is installed.
Error reach(TestPoint point, std::string_view name = {}, std::uint64_t offset = 0,
            std::uint64_t length = 0);

}  // namespace morvane::os
