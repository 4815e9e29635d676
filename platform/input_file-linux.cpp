// A file of the folder opened for reading, on Linux: the lease that guards a comparison,
// the status it had, and reads that keep the access time.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/linux.h"
#include "platform/platform.h"
#include "platform/test_hook.h"

namespace morvane::os {

namespace sys {

std::atomic<bool> accessTimeMayBeKept{true};

int openWithoutAccessTime(int dirFd, const char* name, int flags) {
  if (accessTimeMayBeKept.load(std::memory_order_relaxed)) {
    const int fd = ::openat(dirFd, name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    accessTimeMayBeKept.store(false, std::memory_order_relaxed);
  }
  return ::openat(dirFd, name, flags);
}

}  // namespace sys

namespace {

using namespace sys;

}  // namespace

// POSIX has no share modes to keep others from writing. A file compared before a removal
// gets a read lease instead, which the system grants only while nobody has the file open
// for writing (a writable shared mapping counts) and breaks as soon as anyone opens it so;
// unchanged() asks it afterwards. Where no lease can be had, the size and times from the
// moment of the open, compared afterwards, are all there is. A file that is only hashed
// needs none of this unless asked: a file read as the listing saw it tells nothing new,
// and the status call would be one of the four a small file costs.
Error InputFile::open(const Folder& folder, const std::string& name, OpenFor purpose) {
  close();
  if (Error injected = reach(TestPoint::open, name)) return injected;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. O_NOFOLLOW
  // first tells a link from a file at no cost for files; a link is then opened through.
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int dirFd = static_cast<int>(folder.handle_);
  bool link = false;
  int fd = openWithoutAccessTime(dirFd, name.c_str(), flags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    link = true;
    fd = openWithoutAccessTime(dirFd, name.c_str(), flags);
  }
  if (fd < 0) return lastError();
  handle_ = fd;
  folder_ = dirFd;
  name_ = name;
  purpose_ = purpose;
  link_ = link;
  if (purpose == OpenFor::hashing) return Error{};
  // The lease comes first, so that the status taken next is the one it guards.
  if (Error refused = Linux::takeLease(*this)) {
    close();
    return refused;
  }
  Status status;
  Status entry;
  if (!statusAt(fd, "", asTheFileSystemHasIt, status) ||
      (link && !statusAt(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | asTheFileSystemHasIt, entry))) {
    Error error = lastError();
    close();
    return error;
  }
  statusKnown_ = true;
  regular_ = status.regular;
  id_ = status.id;
  stamp_ = status.stamp;
  otherMount_ = status.mount != folder.mount_ || status.mountIsDevice != folder.mountIsDevice_;
  stacked_ = folder.stacked_;
  renameCopiesUp_ = folder.renameCopiesUp_;
  linkId_ = entry.id;
  return Error{};
}

bool refusedOnlyForComparison(const Error& error) {
  return error.code == openForWritingError;
}

Error InputFile::Linux::takeLease(InputFile& file) {
  const Error injected = reach(TestPoint::lease, file.name_);
  // In its slot before it is taken, and the stops counted before: a stop that lands in
  // between lets it go too, and the pair is refused once the run goes on.
  const int fd = static_cast<int>(file.handle_);
  noteLease(fd);
  const std::uint32_t stopsBefore = stopsSoFar();
  const int failure = injected ? injected.code : fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
  if (failure == 0) {
    file.leased_ = true;
    file.leaseStops_ = stopsBefore;
  } else {
    forgetLease(fd);
  }
  if (failure == EAGAIN) {
    return Error{openForWritingError, "it is open for writing by another program"};
  }
  // EACCES (a file of another owner, without CAP_LEASE), EINVAL (a file system without
  // leases) and the like: the size and times alone must tell.
  return Error{};
}

void InputFile::Linux::lookUpStatus(const InputFile& file) {
  if (file.statusKnown_) return;
  Status status;
  if (!statusAt(static_cast<int>(file.handle_), "", 0, status)) return;
  file.statusKnown_ = true;
  file.regular_ = status.regular;
  file.id_ = status.id;
  file.stamp_ = status.stamp;
}

bool InputFile::isRegular() const {
  Linux::lookUpStatus(*this);
  return statusKnown_ && regular_;
}

bool InputFile::onOtherMount() const {
  assert(purpose_ != OpenFor::hashing);
  return otherMount_;
}

FileId InputFile::id() const {
  Linux::lookUpStatus(*this);
  return id_;
}

std::int64_t InputFile::size() const {
  Linux::lookUpStatus(*this);
  return stamp_.size;
}

ReadResult InputFile::read(std::span<std::byte> buffer) {
  if (Error injected = reach(TestPoint::read, name_, offset_, buffer.size())) {
    return ReadResult{0, std::move(injected)};
  }
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return ReadResult{0, lastError()};
    }
    // A file that fills its first large read is worth a wider read-ahead from the disk; a
    // small one is read whole by the default, and the advice would only cost a call. A
    // short first look at a file says nothing yet of how far it will be read.
    constexpr std::size_t adviceFrom = std::size_t{64} * 1024;
    if (!advised_ && buffer.size() >= adviceFrom) {
      if (static_cast<std::size_t>(count) == buffer.size()) {
        posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
      }
      advised_ = true;
    }
    offset_ += static_cast<std::uint64_t>(count);
    return ReadResult{static_cast<std::size_t>(count), Error{}};
  }
}

Error InputFile::seek(std::uint64_t offset) {
  if (offset == offset_) return Error{};
  if (lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return lastError();
  }
  offset_ = offset;
  return Error{};
}

// A file whose last name another program removed keeps its size and times; only its count
// of links tells.
// The lease is asked last, so that right before an unlink the one call that can still miss
// a writer is the unlink itself.
bool InputFile::unchanged() const {
  assert(purpose_ != OpenFor::hashing);
  Status now;
  if (!statusAt(static_cast<int>(handle_), "", asTheFileSystemHasIt, now) || now.stamp.links == 0 ||
      now.stamp != stamp_) {
    return false;
  }
  return !leased_ || Linux::leaseStillHeld(*this);
}

// A broken lease reads as F_UNLCK: the writer's open waits for us (for up to the system's
// lease-break-time) or the system took the lease back. Either way another program means to
// write; closing the file, which follows at once, lets that writer go on. But a writer's
// open takes write access before it asks the open-permission listeners (on-access virus
// scanners, fapolicyd) and reaches the lease only after them: while it waits there, the
// lease still reads F_RDLCK. Taking the lease again is refused while anyone holds write
// access, that writer included. A stop from the terminal let the lease go: a writer may
// have come and gone while the run stood still.
bool InputFile::Linux::leaseStillHeld(const InputFile& file) {
  const int fd = static_cast<int>(file.handle_);
  if (fcntl(fd, F_GETLEASE) != F_RDLCK) return false;
  if (reach(TestPoint::lease, file.name_)) return false;
  return fcntl(fd, F_SETLEASE, F_RDLCK) == 0 && stopsSoFar() == file.leaseStops_;
}

void InputFile::close() {
  if (handle_ != invalidHandle) {
    // Also ends a lease. A failure to close a read-only file loses nothing.
    if (leased_) forgetLease(static_cast<int>(handle_));
    ::close(static_cast<int>(handle_));
    handle_ = invalidHandle;
  }
  folder_ = -1;
  purpose_ = OpenFor::hashing;
  offset_ = 0;
  link_ = false;
  advised_ = false;
  leased_ = false;
  stacked_ = false;
  renameCopiesUp_ = false;
  otherMount_ = false;
  statusKnown_ = false;
  regular_ = false;
}

}  // namespace morvane::os
