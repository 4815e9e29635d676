// The removal of a compared copy on Linux: its name moved aside, checked, and only then
// unlinked.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>  // renameat2
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux.h"
#include "platform/platform.h"
#include "platform/test_hook.h"

namespace morvane::os {
namespace {

using namespace sys;

// Where getrandom is refused (a kernel before 3.17, a seccomp filter): the clock's
// nanoseconds and a count, mixed, which no other program can foresee either.
std::uint64_t unforeseeable() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == sizeof value) return value;
  static std::atomic<std::uint64_t> count{0};
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  value = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
          (++count << 52);
  // splitmix64's finaliser: every bit of the input reaches every bit of the name.
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9U;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebU;
  return value ^ (value >> 31);
}

// A hidden name of our own for a copy on its way out, made anew for every attempt. The
// rename that uses it replaces nothing where the system can refuse to; where it cannot, the
// name is checked free just before, and being random, no other program can have taken it
// in the moment between.
std::string privateName() {
  static const std::string pid = std::to_string(getpid());
  char random[17];
  std::snprintf(random, sizeof random, "%016" PRIx64, unforeseeable());
  std::string name = ".morvane-removing-";  // appended: see standInFor
  name += pid;
  name += '-';
  name += random;
  return name;
}

// A private name for a folder that has no room for the long one (a full disk or quota, a
// file system of short names): hidden, random like the long one, `length` characters with
// its dot. Never a visible name: another program delivers its files under those (a download
// or an atomic save renamed onto "x"), and one that came meanwhile would be unlinked.
std::string shortPrivateName(std::size_t length) {
  static constexpr char characters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::uint64_t choices = sizeof characters - 1;
  std::string name = ".";
  for (std::uint64_t bits = unforeseeable(); name.size() < length; bits /= choices) {
    if (bits == 0) bits = unforeseeable();
    name += characters[bits % choices];
  }
  return name;
}

// The longest short name to try for a copy named with `length` characters: one that takes
// no more room than the copy's own entry on ext4, whose entries are rounded up to four
// bytes (a copy named "b" frees room for ".k3q"), within the 2 to 16 characters that keep
// it hidden and random.
std::size_t shortNameRoom(std::size_t length) {
  return std::clamp<std::size_t>((length + 3) / 4 * 4, 2, 16);
}

int renameWithoutReplacing(int dirFd, const std::string& from, const std::string& to) {
  if (const Error injected = reach(TestPoint::noReplace, from)) return injected.code;
  return renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// A kernel or file system that renames only by replacing: FUSE file systems (ntfs-3g,
// exfat-fuse, fuse2fs, bindfs) give EINVAL, old kernels ENOSYS.
bool noReplaceRefused(int failure) {
  return failure == EINVAL || failure == ENOSYS || failure == EOPNOTSUPP;
}

// A plain rename to a name that is checked free just before: for a private name only,
// which nobody else takes in the moment between.
int renameToFreeName(int dirFd, const std::string& from, const std::string& to) {
  struct stat info;
  if (fstatat(dirFd, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
}

// The move aside, replacing nothing.
int renameAside(int dirFd, const std::string& from, const std::string& to) {
  const int failure = renameWithoutReplacing(dirFd, from, to);
  return noReplaceRefused(failure) ? renameToFreeName(dirFd, from, to) : failure;
}

// A file moved aside, given a name that another program may want as well (its own name
// back, or one beside it). Where the system cannot rename without replacing, a second link
// refuses a name that exists, and the private one then goes; where the file system has no
// hard links either (FAT, exFAT), a plain rename follows a check that the name is free, and
// the moment between the two is open to a file that takes the name.
int renameBack(int dirFd, const std::string& from, const std::string& to) {
  const int failure = renameWithoutReplacing(dirFd, from, to);
  if (!noReplaceRefused(failure)) return failure;
  if (linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
    unlinkat(dirFd, from.c_str(), 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  return renameToFreeName(dirFd, from, to);
}

// A file system that cannot rename at all, where only the unlink by name is left. Want of
// room is no such reason: where not even a short private name fits, the copy stays.
bool cannotRename(int failure) {
  return failure == ENOSYS || failure == EINVAL || failure == EOPNOTSUPP;
}

// What the longer private name needs and a short one may not: room in the folder, and a
// name no longer than the file system takes.
bool wantsRoom(int failure) {
  return failure == ENOSPC || failure == EDQUOT || failure == ENAMETOOLONG;
}

const Error changed{changedError, "it changed"};

// What moveAside gives where the copy changed before it could be moved.
constexpr int changedBeforeTheMove = -1;

// A move aside that waited this long waited for something that other programs may wait
// for too: a frozen file system (a snapshot's or backup agent's freeze) or the folder's
// lock. A writer that found the name before the move and waits behind the same thaw takes
// write access only once it runs again, and on a busy CPU, or at a low priority, that may
// be after the last look and the unlink, which would then remove the file it goes on to
// write. So the removal pauses first, for such writers to get there and be seen.
constexpr auto longMove = std::chrono::milliseconds(20);
constexpr auto pauseForQueuedWriters = std::chrono::milliseconds(200);

// The rename aside, to a short name by a rename that replaces nothing only, and the pause
// after one that waited.
int renameAsideTimed(int dirFd, const std::string& from, const std::string& to, bool shortName) {
  const auto start = std::chrono::steady_clock::now();
  const int failure =
      shortName ? renameWithoutReplacing(dirFd, from, to) : renameAside(dirFd, from, to);
  if (failure == 0 && std::chrono::steady_clock::now() - start >= longMove) {
    std::this_thread::sleep_for(pauseForQueuedWriters);
  }
  return failure;
}

// A file for the bytes of a copy put back, not yet in the folder: unnamed where the file
// system makes one (O_TMPFILE), otherwise under a private name, given in `created`.
int createUnnamed(int dirFd, mode_t mode, std::string& created) {
  const int fd = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  created = privateName();
  return openat(dirFd, created.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
}

int writeAllTo(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

int copyAll(int from, int to) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (off_t offset = 0;;) {
    const ssize_t count = pread(from, buffer.data(), buffer.size(), offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return count < 0 ? errno : 0;
    if (const int failure = writeAllTo(to, buffer.data(), static_cast<std::size_t>(count))) {
      return failure;
    }
    offset += count;
  }
}

// The new file in the folder under `name`, or beside it where another file has that name
// now, replacing nothing; `linked` is the name it got.
int linkIn(int dirFd, int fd, const std::string& created, const std::string& name,
           std::string& linked) {
  for (int attempt = 0; attempt <= 100; ++attempt) {
    std::string target = name;
    if (attempt > 0) target += ".morvane-recovered";
    if (attempt > 1) target += '-' + std::to_string(attempt);
    int failure = 0;
    if (created.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      failure =
          linkat(AT_FDCWD, self.c_str(), dirFd, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    } else {
      failure = renameBack(dirFd, created, target);
    }
    if (failure == 0) {
      linked = target;
      return 0;
    }
    if (failure != EEXIST) return failure;
  }
  return EEXIST;
}

}  // namespace

// POSIX cannot unlink through a descriptor, and between a check of the name and its unlink
// another program may rename a file over it (an editor's save does). So the name is first
// moved aside to a private name without replacing anything; what was moved is checked, and
// only then unlinked. Something else that was moved goes back, or where the name was taken
// meanwhile, stays under a name of its own. unlink needs no write permission on the file
// itself, so a read-only file goes as well.
Removal InputFile::removeEntry(const InputFile& kept) {
  assert(purpose_ == OpenFor::removal);
  // overlayfs copies a file of a lower layer up before it moves it, and a file with another
  // link below would come up as a file of its own, which reads as a change; an unlink copies
  // nothing up.
  if (renameCopiesUp_ && stamp_.links > 1) return Linux::removeByName(*this, kept);
  std::string aside;
  const int failure = Linux::moveAside(*this, aside);
  if (failure == changedBeforeTheMove) return Removal{changed, {}};
  if (failure == ENOENT) return Removal{Error{replacedError, "it is gone"}, {}};
  if (cannotRename(failure)) return Linux::removeByName(*this, kept);
  if (failure != 0) return Removal{errorFrom(failure), {}};
  reach(TestPoint::afterDetach, name_);
  return Linux::removeSetAside(*this, aside, kept);
}

// Moves the name aside to the long private name, or where the folder has no room for it,
// to a short one, each length that may fit tried from the longest. A short name is taken
// only by a rename that replaces nothing: where the system renames only by replacing (FUSE
// drives), a check that it is free and a plain rename would leave a moment between, and the
// copy stays. Gives back the failure for want of room where no name fits, or
// changedBeforeTheMove.
int InputFile::Linux::moveAside(InputFile& file, std::string& aside) {
  int failure = Linux::moveTo(file, aside, 0);
  for (std::size_t length = shortNameRoom(file.name_.size()); wantsRoom(failure) && length >= 2;
       --length) {
    const int shortFailure = Linux::moveTo(file, aside, length);
    if (noReplaceRefused(shortFailure)) return failure;
    failure = shortFailure;
  }
  return failure;
}

// The rename aside to a private name, a new one after each that was taken: the long one,
// or with `shortLength`, one that short. Gives back the rename's failure, or
// changedBeforeTheMove.
int InputFile::Linux::moveTo(InputFile& file, std::string& aside, std::size_t shortLength) {
  constexpr int shortAttempts = 16;
  int failure = EEXIST;
  for (int attempt = 0; failure == EEXIST; ++attempt) {
    if (shortLength > 0 && attempt == shortAttempts) return EEXIST;
    aside = shortLength > 0 ? shortPrivateName(shortLength) : privateName();
    const Error injected = reach(TestPoint::beforeDetach, file.name_);
    // The move sets the change time, so where no lease tells of writers, what changed
    // before the move must be seen before it.
    if (!injected && !Linux::leaseGuards(file) && !file.unchanged()) return changedBeforeTheMove;
    failure = injected ? injected.code
                       : renameAsideTimed(file.folder_, file.name_, aside, shortLength > 0);
  }
  return failure;
}

// Once the name is aside, a program whose open looked it up before the rename has reached
// the lease by now, or holds write access, which the lease taken again tells; an open
// after it finds no name: what the last look sees is what the unlink removes.
Removal InputFile::Linux::removeSetAside(InputFile& file, const std::string& aside,
                                         const InputFile& kept) {
  Removal removal;
  removal.copySetAside = Linux::leadsHere(file, aside);
  removal.error =
      removal.copySetAside ? Linux::rebaseAfterMove(file) : Error{replacedError, "it was replaced"};
  if (!removal.error) {
    reach(TestPoint::beforeLastLook, file.name_);
    const sys::StopsHeld untilTheUnlink;
    removal.error = Linux::lastLook(file, kept);
    if (!removal.error) {
      reach(TestPoint::afterLastLook, file.name_);
      if (unlinkat(file.folder_, aside.c_str(), 0) == 0) {
        Linux::undoIfChanged(file, kept, removal);
        return removal;
      }
      removal.error = lastError();
    }
  }
  Linux::putBack(file, aside, removal);
  return removal;
}

// A rename sets the change time of the file it moves on most file systems. What the move
// cannot change must still be as it was; the change time from now on is the one that
// tells of a writer.
Error InputFile::Linux::rebaseAfterMove(InputFile& file) {
  Status now;
  if (!statusAt(static_cast<int>(file.handle_), "", asTheFileSystemHasIt, now)) return changed;
  FileStamp moved = now.stamp;
  moved.changed = file.stamp_.changed;
  if (moved != file.stamp_) return changed;
  file.stamp_.changed = now.stamp.changed;
  return Error{};
}

// The copy that stays first, and this one last, whose lease taken again is then the call
// right before the unlink.
Error InputFile::Linux::lastLook(const InputFile& file, const InputFile& kept) {
  if (!kept.unchanged()) return Error{keptChangedError, "the copy that stays changed"};
  if (!file.unchanged()) return changed;
  return Error{};
}

// The name back for what was moved aside, or where it was taken again meanwhile, a visible
// name beside it, or the private one if none can be had.
void InputFile::Linux::putBack(const InputFile& file, const std::string& aside, Removal& removal) {
  if (renameBack(file.folder_, aside, file.name_) == 0) return;
  removal.setAsideAs = aside;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::string visible = file.name_ + ".morvane-recovered";
    if (attempt > 1) visible += '-' + std::to_string(attempt);
    const int failure = renameBack(file.folder_, aside, visible);
    if (failure == 0) {
      removal.setAsideAs = visible;
      return;
    }
    if (failure != EEXIST) return;
  }
}

// Whether the folder's entry leads to the file that was opened: the very file, or for a
// link, the very link and through it the file that was read.
bool InputFile::Linux::leadsHere(const InputFile& file, const std::string& entry) {
  Status status;
  const int flags = AT_SYMLINK_NOFOLLOW | asTheFileSystemHasIt;
  if (!statusAt(file.folder_, entry.c_str(), flags, status)) return false;
  if (!file.link_) return !status.link && status.id == file.id_;
  if (!status.link || status.id != file.linkId_) return false;
  return statusAt(file.folder_, entry.c_str(), asTheFileSystemHasIt, status) &&
         status.id == file.id_;
}

// Where nothing can be moved aside: both copies are looked at last, then the name is
// checked just before its unlink, which leaves the moment between the two open.
Removal InputFile::Linux::removeByName(InputFile& file, const InputFile& kept) {
  reach(TestPoint::beforeLastLook, file.name_);
  const sys::StopsHeld untilTheUnlink;
  if (Error changedNow = Linux::lastLook(file, kept)) return Removal{std::move(changedNow), {}};
  reach(TestPoint::afterLastLook, file.name_);
  if (!Linux::leadsHere(file, file.name_))
    return Removal{Error{replacedError, "it was replaced"}, {}};
  if (Error injected = reach(TestPoint::beforeDetach, file.name_)) return Removal{injected, {}};
  if (unlinkat(file.folder_, file.name_.c_str(), 0) != 0) return Removal{lastError(), {}};
  Removal removal;
  Linux::undoIfChanged(file, kept, removal);
  return removal;
}

// Once the entry is unlinked, while the copy's descriptor is still open, both are asked once
// more. What no look before the unlink can see shows here: a stop that no program can catch
// (SIGSTOP) after the last look, a write to the copy that stays in those moments, a writer
// that took write access to this one just after. Then the copy's bytes, still readable
// through its descriptor with whatever that writer wrote, go back into the folder.
// A link's target keeps the bytes: only the link went, which nothing needs back.
void InputFile::Linux::undoIfChanged(const InputFile& file, const InputFile& kept,
                                     Removal& removal) {
  if (file.link_) return;
  removal.error = Linux::lookAfterTheUnlink(file, kept);
  if (!removal.error) return;
  removal.unlinked = true;
  Linux::writeBack(file, removal);
}

// A new file with the copy's bytes, its permissions and its modification time, linked in
// under its name by a call that replaces nothing, or where that is taken, beside it.
void InputFile::Linux::writeBack(const InputFile& file, Removal& removal) {
  const int from = static_cast<int>(file.handle_);
  struct stat info;
  if (fstat(from, &info) != 0) {
    removal.putBackFailure = lastError();
    return;
  }
  std::string created;
  const int to = createUnnamed(file.folder_, info.st_mode & 07777, created);
  if (to < 0) {
    removal.putBackFailure = lastError();
    return;
  }
  int failure = copyAll(from, to);
  if (failure == 0) {
    fchmod(to, info.st_mode & 07777);
    const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    futimens(to, times);
    failure = fsync(to) == 0 ? 0 : errno;
  }
  if (failure == 0) failure = linkIn(file.folder_, to, created, file.name_, removal.putBackAs);
  ::close(to);
  if (failure != 0) {
    if (!created.empty()) unlinkat(file.folder_, created.c_str(), 0);
    removal.putBackFailure = errorFrom(failure);
  }
}

// The copy that stays as at the last look; this one too, but for what its unlink changes:
// its count of names (on overlayfs a whiteout changes none below) and its change time.
Error InputFile::Linux::lookAfterTheUnlink(const InputFile& file, const InputFile& kept) {
  if (!kept.unchanged()) return Error{keptChangedError, "the copy that stays changed"};
  Status now;
  if (!statusAt(static_cast<int>(file.handle_), "", asTheFileSystemHasIt, now)) return changed;
  FileStamp expected = file.stamp_;
  expected.changed = now.stamp.changed;
  expected.links = now.stamp.links;
  if (now.stamp != expected) return changed;
  if (file.leased_ && !Linux::leaseStillHeld(file)) return changed;
  return Error{};
}

}  // namespace morvane::os
