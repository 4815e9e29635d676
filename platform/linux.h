// What the Linux files of the platform layer share: errors, the status of a file from one
// statx call, and opens that keep the access time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace morvane::os {

// InputFile's steps on Linux: its read lease, its status, and the steps of a removal.
struct InputFile::Linux {
  static Error takeLease(InputFile& file);
  static bool leaseStillHeld(const InputFile& file);
  // Whether the lease sees every writer: not on a file system stacked on another.
  static bool leaseGuards(const InputFile& file) { return file.leased_ && !file.stacked_; }
  static void lookUpStatus(const InputFile& file);
  static int moveAside(InputFile& file, std::string& aside);
  static int moveTo(InputFile& file, std::string& aside, std::size_t shortLength);
  static Removal removeByName(InputFile& file, const InputFile& kept);
  static Removal removeSetAside(InputFile& file, const std::string& aside, const InputFile& kept);
  static Error rebaseAfterMove(InputFile& file);
  static Error lastLook(const InputFile& file, const InputFile& kept);
  static void putBack(const InputFile& file, const std::string& aside, Removal& removal);
  static void undoIfChanged(const InputFile& file, const InputFile& kept, Removal& removal);
  static Error lookAfterTheUnlink(const InputFile& file, const InputFile& kept);
  static void writeBack(const InputFile& file, Removal& removal);
  static bool leadsHere(const InputFile& file, const std::string& entry);
};

}  // namespace morvane::os

namespace morvane::os::sys {

inline Error errorFrom(int code) {
  return Error{code, std::system_category().message(code)};
}

inline Error lastError() {
  return errorFrom(errno);
}

inline FileTime fileTimeOf(const struct timespec& time) {
  return FileTime{static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

inline FileTime fileTimeOf(const struct statx_timestamp& time) {
  return FileTime{static_cast<std::int64_t>(time.tv_sec), time.tv_nsec};
}

// What the checks before a removal want of a file, from one statx call.
struct Status {
  bool regular = false;
  bool link = false;
  FileId id;
  FileStamp stamp;
  std::uint64_t mount = 0;
  bool mountIsDevice = false;
};

// What a check before a removal asks of statx: the file system's own answer. FUSE keeps
// what its daemon last told for a second or so, and a program that writes the files below
// a stacked mount (bindfs) changes nothing of that; network file systems cache too. Local
// file systems have nothing else to give and pay nothing for it.
inline constexpr int asTheFileSystemHasIt = AT_STATX_FORCE_SYNC;

// `path` relative to `dirFd`, or the descriptor itself when `path` is empty. Kernels before
// 5.8 give no mount id; the device then stands in for it, which tells at least a file
// mounted from another file system.
inline bool statusAt(int dirFd, const char* path, int flags, Status& status) {
  struct statx info;
  if (*path == '\0') flags |= AT_EMPTY_PATH;
  if (statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) return false;
  const auto device = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
  status.regular = S_ISREG(info.stx_mode);
  status.link = S_ISLNK(info.stx_mode);
  status.id = FileId{device, info.stx_ino};
  status.stamp = FileStamp{static_cast<std::int64_t>(info.stx_size), fileTimeOf(info.stx_mtime),
                           fileTimeOf(info.stx_ctime), info.stx_nlink};
  status.mountIsDevice = (info.stx_mask & STATX_MNT_ID) == 0;
  status.mount = status.mountIsDevice ? device : info.stx_mnt_id;
  return true;
}

// Reading a file would otherwise write its access time, a disk write for every first read of
// a file, and the user's access times are not ours to change. Only the file's owner (or
// CAP_FOWNER) may ask that; after the first refusal the run stops asking.
extern std::atomic<bool> accessTimeMayBeKept;

// openat, with O_NOATIME while the run may ask it.
int openWithoutAccessTime(int dirFd, const char* name, int flags);

// The signals' dispositions for the whole process (signals-posix.cpp): SIGPIPE and SIGIO
// ignored, and a stop from the terminal (SIGTSTP, SIGTTIN, SIGTTOU) that lets every read
// lease go before the process stops as the signal's own action stops it.
void installSignalPolicy();

// The read leases held now, for a stop to let go of: each descriptor noted before its lease
// is taken, and forgotten once it is let go or closed.
void noteLease(int fd);
void forgetLease(int fd);
// How many stops the run has had: a lease taken before a stop no longer guards.
std::uint32_t stopsSoFar();

// While one lives, a stop from the terminal waits on this thread: from the last look at a
// pair to the unlink, so that the leases cannot go, and a program rewrite the copy that
// stays, between the two. The stop comes once the copy is removed or refused.
class StopsHeld {
 public:
  StopsHeld();
  ~StopsHeld();
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;
};

// Threads made from now on set aside little address space: a small stack, no malloc arena
// of their own (memory-linux.cpp).
void keepThreadsSmall();

}  // namespace morvane::os::sys
