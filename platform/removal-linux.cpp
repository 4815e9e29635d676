// The removal of a compared copy on Linux: its name moved aside, checked, and only then
// unlinked.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>  // renameat2
#include <string>
#include <utility>

#include "platform/linux.h"
#include "platform/platform.h"

namespace morvane::os {
namespace {

using namespace sys;

// A hidden name of our own for a copy on its way out, made anew for every attempt; the
// rename that uses it refuses to replace anything, so an entry of that name is never hurt.
std::string privateName() {
  static std::atomic<unsigned> counter{0};
  static const std::string pid = std::to_string(getpid());
  std::string name = ".morvane-removing-";  // appended: see standInFor
  name += pid;
  name += '-';
  name += std::to_string(++counter);
  return name;
}

int renameWithoutReplacing(int dirFd, const std::string& from, const std::string& to) {
  return renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// Why the rename aside may fail where an unlink of the name would not: an old kernel or a
// file system that cannot rename without replacing, and what the longer private name needs
// (a new directory block on a full disk or quota, a name too long for the file system).
// The user who frees space must not be refused for it.
bool renameOnlyFailure(int failure) {
  switch (failure) {
    case ENOSYS:
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSPC:
    case EDQUOT:
    case EMLINK:
    case ENAMETOOLONG:
      return true;
    default:
      return false;
  }
}

}  // namespace

// POSIX cannot unlink through a descriptor, and between a check of the name and its unlink
// another program may rename a file over it (an editor's save does). So the name is first
// moved aside to a private name, atomically and without replacing anything; what was moved
// is checked, and only then unlinked. Something else that was moved goes back, or where the
// name was taken meanwhile, stays under a name of its own. unlink needs no write permission
// on the file itself, so a read-only file goes as well.
Removal InputFile::removeEntry(const InputFile& kept) {
  assert(purpose_ == OpenFor::removal);
  std::string aside;
  int failure = EEXIST;
  while (failure == EEXIST) {
    aside = privateName();
    const Error injected = reach(TestPoint::beforeDetach, name_);
    failure = injected ? injected.code : renameWithoutReplacing(folder_, name_, aside);
  }
  if (failure == ENOENT) return Removal{Error{replacedError, "it is gone"}, {}};
  if (renameOnlyFailure(failure)) return removeByName(kept);
  if (failure != 0) return Removal{errorFrom(failure), {}};
  reach(TestPoint::afterDetach, name_);
  return removeSetAside(aside, kept);
}

// Once the name is aside, a program whose open looked it up before the rename has reached
// the lease by now, and an open after it finds no name: what the last look sees is what
// the unlink removes.
Removal InputFile::removeSetAside(const std::string& aside, const InputFile& kept) {
  Removal removal;
  removal.error = leadsHere(aside) ? rebaseAfterMove() : Error{replacedError, "it was replaced"};
  if (!removal.error) {
    reach(TestPoint::beforeLastLook, name_);
    removal.error = lastLook(kept);
  }
  if (!removal.error) {
    if (unlinkat(folder_, aside.c_str(), 0) == 0) return removal;
    removal.error = lastError();
  }
  putBack(aside, removal);
  return removal;
}

// A rename sets the change time of the file it moves on most file systems. What the move
// cannot change must still be as it was; the change time from now on is the one that
// tells of a writer.
Error InputFile::rebaseAfterMove() {
  Status now;
  if (!statusAt(static_cast<int>(handle_), "", 0, now) || now.stamp.size != stamp_.size ||
      now.stamp.modified != stamp_.modified) {
    return Error{changedError, "it changed"};
  }
  stamp_.changed = now.stamp.changed;
  return Error{};
}

Error InputFile::lastLook(const InputFile& kept) const {
  if (!unchanged()) return Error{changedError, "it changed"};
  if (!kept.unchanged()) return Error{keptChangedError, "the copy that stays changed"};
  return Error{};
}

// The name back for what was moved aside, or where it was taken again meanwhile, a visible
// name beside it, or the private one if none can be had.
void InputFile::putBack(const std::string& aside, Removal& removal) const {
  if (renameWithoutReplacing(folder_, aside, name_) == 0) return;
  removal.setAsideAs = aside;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::string visible = name_ + ".morvane-recovered";
    if (attempt > 1) visible += '-' + std::to_string(attempt);
    const int failure = renameWithoutReplacing(folder_, aside, visible);
    if (failure == 0) {
      removal.setAsideAs = visible;
      return;
    }
    if (failure != EEXIST) return;
  }
}

// Whether the folder's entry leads to the file that was opened: the very file, or for a
// link, the very link and through it the file that was read.
bool InputFile::leadsHere(const std::string& entry) const {
  Status status;
  if (!statusAt(folder_, entry.c_str(), AT_SYMLINK_NOFOLLOW, status)) return false;
  if (!link_) return !status.link && status.id == id_;
  if (!status.link || status.id != linkId_) return false;
  return statusAt(folder_, entry.c_str(), 0, status) && status.id == id_;
}

// Where nothing can be moved aside: the name is checked just before its unlink, which
// leaves the moment between the two open.
Removal InputFile::removeByName(const InputFile& kept) {
  if (!leadsHere(name_)) return Removal{Error{replacedError, "it was replaced"}, {}};
  reach(TestPoint::beforeLastLook, name_);
  if (Error changed = lastLook(kept)) return Removal{std::move(changed), {}};
  if (Error injected = reach(TestPoint::beforeDetach, name_)) return Removal{injected, {}};
  if (unlinkat(folder_, name_.c_str(), 0) != 0) return Removal{lastError(), {}};
  return Removal{};
}

}  // namespace morvane::os
