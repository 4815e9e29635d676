// POSIX implementation of the platform layer, with what Linux adds to make a removal safe:
// read leases, renameat2 and the mount id of statx.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>  // renameat2
#include <ctime>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace morvane::os {
namespace {

Error errorFrom(int code) {
  return Error{code, std::system_category().message(code)};
}

Error lastError() {
  return errorFrom(errno);
}

FileTime fileTimeOf(const struct timespec& time) {
  return FileTime{static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

FileTime fileTimeOf(const struct statx_timestamp& time) {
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

// `path` relative to `dirFd`, or the descriptor itself when `path` is empty. Kernels before
// 5.8 give no mount id; the device then stands in for it, which tells at least a file
// mounted from another file system.
bool statusAt(int dirFd, const char* path, int flags, Status& status) {
  struct statx info;
  if (*path == '\0') flags |= AT_EMPTY_PATH;
  if (statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) return false;
  const auto device = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
  status.regular = S_ISREG(info.stx_mode);
  status.link = S_ISLNK(info.stx_mode);
  status.id = FileId{device, info.stx_ino};
  status.stamp = FileStamp{static_cast<std::int64_t>(info.stx_size), fileTimeOf(info.stx_mtime),
                           fileTimeOf(info.stx_ctime)};
  status.mountIsDevice = (info.stx_mask & STATX_MNT_ID) == 0;
  status.mount = status.mountIsDevice ? device : info.stx_mnt_id;
  return true;
}

// A lease break is announced with SIGIO, whose default action ends the process. The sweep
// asks the lease itself whether it was broken, so the signal is of no use and is dropped.
void ignoreLeaseSignal() {
  static const bool ignored = [] {
    signal(SIGIO, SIG_IGN);
    return true;
  }();
  static_cast<void>(ignored);
}

// Reading a file would otherwise write its access time, a disk write for every first read of
// a file, and the user's access times are not ours to change. Only the file's owner (or
// CAP_FOWNER) may ask that; after the first refusal the run stops asking.
std::atomic<bool> accessTimeMayBeKept{true};

int openWithoutAccessTime(int dirFd, const char* name, int flags) {
  if (accessTimeMayBeKept.load(std::memory_order_relaxed)) {
    const int fd = ::openat(dirFd, name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    accessTimeMayBeKept.store(false, std::memory_order_relaxed);
  }
  return ::openat(dirFd, name, flags);
}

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

// Adds a name read from the folder with its own status; false when that cannot be had.
bool addEntry(int dirFd, std::string name, std::vector<ListedEntry>& entries) {
  reach(TestPoint::listingBeforeStatus, name);
  struct stat info;
  if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;  // removed since the folder was read
  }
  entries.push_back(ListedEntry{std::move(name), S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
                                static_cast<std::int64_t>(info.st_size), fileTimeOf(info.st_mtim)});
  return true;
}

// closedir on every way out of Folder::list.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a broken console
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

PathStatus statusOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return PathStatus{false, lastError()};
  return PathStatus{S_ISDIR(info.st_mode), Error{}};
}

Error Folder::open(const std::string& path) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastError();
  handle_ = fd;
  path_ = path;
  Status status;
  if (!statusAt(fd, "", 0, status)) return lastError();
  mount_ = status.mount;
  mountIsDevice_ = status.mountIsDevice;
  return Error{};
}

void Folder::close() {
  if (handle_ != invalidHandle) {
    ::close(static_cast<int>(handle_));
    handle_ = invalidHandle;
  }
}

Listing Folder::list() const {
  Listing listing;
  // fdopendir takes the descriptor over; the folder keeps its own.
  const int fd = fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    listing.error = lastError();
    return listing;
  }
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    listing.error = lastError();
    ::close(fd);
    return listing;
  }
  rewinddir(dir.get());  // a duplicate shares the position, which nothing else moves
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart.
    errno = 0;
    const struct dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        listing.error = lastError();
        listing.entries.clear();
      }
      return listing;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!addEntry(static_cast<int>(handle_), std::string(name), listing.entries)) {
      listing.error = lastError();
      listing.entries.clear();
      return listing;
    }
  }
}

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
  if (Error refused = takeLease()) {
    close();
    return refused;
  }
  Status status;
  Status entry;
  if (!statusAt(fd, "", 0, status) ||
      (link && !statusAt(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, entry))) {
    Error error = lastError();
    close();
    return error;
  }
  statusKnown_ = true;
  regular_ = status.regular;
  id_ = status.id;
  stamp_ = status.stamp;
  otherMount_ = status.mount != folder.mount_ || status.mountIsDevice != folder.mountIsDevice_;
  linkId_ = entry.id;
  return Error{};
}

bool refusedOnlyForComparison(const Error& error) {
  return error.code == openForWritingError;
}

Error InputFile::takeLease() {
  ignoreLeaseSignal();
  const Error injected = reach(TestPoint::lease, name_);
  const int failure = injected                                                     ? injected.code
                      : fcntl(static_cast<int>(handle_), F_SETLEASE, F_RDLCK) == 0 ? 0
                                                                                   : errno;
  if (failure == 0) {
    leased_ = true;
  } else if (failure == EAGAIN) {
    return Error{openForWritingError, "it is open for writing by another program"};
  }
  // EACCES (a file of another owner, without CAP_LEASE), EINVAL (a file system without
  // leases) and the like: the size and times alone must tell.
  return Error{};
}

void InputFile::lookUpStatus() const {
  if (statusKnown_) return;
  Status status;
  if (!statusAt(static_cast<int>(handle_), "", 0, status)) return;
  statusKnown_ = true;
  regular_ = status.regular;
  id_ = status.id;
  stamp_ = status.stamp;
}

bool InputFile::isRegular() const {
  lookUpStatus();
  return statusKnown_ && regular_;
}

bool InputFile::onOtherMount() const {
  assert(purpose_ != OpenFor::hashing);
  return otherMount_;
}

FileId InputFile::id() const {
  lookUpStatus();
  return id_;
}

std::int64_t InputFile::size() const {
  lookUpStatus();
  return stamp_.size;
}

ReadResult InputFile::read(std::span<std::byte> buffer) {
  if (Error injected = reach(TestPoint::read, name_, offset_)) {
    return ReadResult{0, std::move(injected)};
  }
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return ReadResult{0, lastError()};
    }
    // A file that fills a large first read is worth a wider read-ahead from the disk; a
    // small one is read whole by the default, and the advice would only cost a call.
    constexpr std::size_t adviceFrom = std::size_t{64} * 1024;
    if (!advised_ && buffer.size() >= adviceFrom &&
        static_cast<std::size_t>(count) == buffer.size()) {
      posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    advised_ = true;
    offset_ += static_cast<std::uint64_t>(count);
    return ReadResult{static_cast<std::size_t>(count), Error{}};
  }
}

Error InputFile::rewind() {
  if (offset_ == 0) return Error{};  // nothing read yet
  if (lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) return lastError();
  offset_ = 0;
  return Error{};
}

// A broken lease reads as F_UNLCK: the writer's open waits for us (for up to the system's
// lease-break-time) or the system took the lease back. Either way another program means to
// write. Closing the file, which follows at once, lets that writer go on.
bool InputFile::unchanged() const {
  assert(purpose_ != OpenFor::hashing);
  if (leased_ && fcntl(static_cast<int>(handle_), F_GETLEASE) != F_RDLCK) return false;
  Status now;
  return statusAt(static_cast<int>(handle_), "", 0, now) && now.stamp == stamp_;
}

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

void InputFile::close() {
  if (handle_ != invalidHandle) {
    // Also ends a lease. A failure to close a read-only file loses nothing.
    ::close(static_cast<int>(handle_));
    handle_ = invalidHandle;
  }
  folder_ = -1;
  purpose_ = OpenFor::hashing;
  offset_ = 0;
  link_ = false;
  advised_ = false;
  leased_ = false;
  otherMount_ = false;
  statusKnown_ = false;
  regular_ = false;
}

// Each file of a batch takes one slot of the ring's own file table from its open to its
// close, so that its read can be linked to the open before the open has given a descriptor.
// Larger batches were seen to read slower.
constexpr std::size_t ringSlots = 64;
// Open, read, its bound, close.
constexpr unsigned stepsPerFile = 4;

struct FileBatch::Ring {
  io_uring ring{};
  bool ready = false;
  // io_uring does not fail the read of a FIFO opened without blocking: it waits for data,
  // for as long as a writer holds the FIFO open and writes nothing. Nothing tells the ring
  // a FIFO from a file before the read, so every read gets this bound; one that meets it is
  // cancelled, and the file is left to the sweep as if never read ahead. A plain file's read
  // from the page cache takes microseconds; one that waits on a disk is seldom cancellable,
  // and then just finishes. Read by the kernel as the batch is submitted.
  __kernel_timespec readBound{1, 0};
  std::vector<std::string> names;  // NUL-terminated, alive until the kernel is done with them

  Ring() {
    if (io_uring_queue_init(stepsPerFile * ringSlots, &ring, 0) != 0) return;
    ready = io_uring_register_files_sparse(&ring, ringSlots) == 0;
    if (!ready) io_uring_queue_exit(&ring);
  }
  ~Ring() {
    if (ready) io_uring_queue_exit(&ring);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  bool read(const Folder& folder, std::span<WholeRead> files);
  bool submit(const Folder& folder, std::span<WholeRead> files,
              const std::vector<Error>& readFaults, bool keepAccessTime,
              std::vector<std::size_t>& refusedAccessTime);
  bool queue(int dirFd, int flags, std::size_t at, std::span<std::byte> buffer);
  bool submitAll(unsigned steps);
  bool reapOne(std::span<WholeRead> files, bool keepAccessTime,
               std::vector<std::size_t>& refusedAccessTime);
};

namespace {

enum ringStep : std::uint64_t { openStep, readStep, boundStep, closeStep };

std::uint64_t tagOf(std::size_t file, ringStep step) {
  return static_cast<std::uint64_t>(file) * stepsPerFile + step;
}

}  // namespace

FileBatch::FileBatch(Way way) : way_(way) {}
FileBatch::~FileBatch() = default;

void FileBatch::read(const Folder& folder, std::span<WholeRead> files) {
  if (!ring_ && way_ == Way::fastest) ring_ = std::make_unique<Ring>();
  while (!files.empty()) {
    const std::span<WholeRead> chunk = files.first(std::min(files.size(), ringSlots));
    if (!ring_ || !ring_->ready || !ring_->read(folder, chunk)) {
      if (ring_) ring_->ready = false;
      for (WholeRead& file : chunk) readAlone(folder, file);
    }
    files = files.subspan(chunk.size());
  }
}

// False when the ring itself failed: the caller then reads the files one by one, from the
// start, and the seam meets them again.
bool FileBatch::Ring::read(const Folder& folder, std::span<WholeRead> files) {
  std::vector<Error> readFaults(files.size());
  for (std::size_t at = 0; at < files.size(); ++at) {
    files[at].openError = reach(TestPoint::open, files[at].name);
    if (!files[at].openError) readFaults[at] = reach(TestPoint::read, files[at].name, 0);
  }
  std::vector<std::size_t> refused;
  const bool keep = accessTimeMayBeKept.load(std::memory_order_relaxed);
  if (!submit(folder, files, readFaults, keep, refused)) return false;
  if (refused.empty()) return true;
  // Not the owner: the same files again, access time and all, as openWithoutAccessTime does.
  accessTimeMayBeKept.store(false, std::memory_order_relaxed);
  std::vector<WholeRead> again;
  std::vector<Error> againFaults;
  for (const std::size_t at : refused) {
    again.push_back(files[at]);
    again.back().openError = Error{};
    againFaults.push_back(readFaults[at]);
  }
  std::vector<std::size_t> refusedAgain;
  if (!submit(folder, again, againFaults, false, refusedAgain)) return false;
  for (std::size_t k = 0; k < refused.size(); ++k) files[refused[k]] = again[k];
  return true;
}

bool FileBatch::Ring::submit(const Folder& folder, std::span<WholeRead> files,
                             const std::vector<Error>& readFaults, bool keepAccessTime,
                             std::vector<std::size_t>& refusedAccessTime) {
  // As InputFile::open, but no O_CLOEXEC, which a slot of the ring's table cannot take (and
  // needs not: it is in no process's descriptor table), and links refused: the listing saw
  // a file, and a link there now is for the sweep to meet when it gets there.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | (keepAccessTime ? O_NOATIME : 0);
  names.assign(files.size(), std::string());
  unsigned steps = 0;
  for (std::size_t at = 0; at < files.size(); ++at) {
    if (files[at].openError) continue;
    names[at] = files[at].name;
    if (!queue(static_cast<int>(folder.handle_), flags, at, files[at].buffer)) return false;
    steps += stepsPerFile;
  }
  if (steps == 0) return true;
  if (!submitAll(steps)) return false;
  for (unsigned done = 0; done < steps; ++done) {
    if (!reapOne(files, keepAccessTime, refusedAccessTime)) return false;
  }
  for (std::size_t at = 0; at < files.size(); ++at) {
    if (!files[at].openError && readFaults[at]) {
      files[at].readError = readFaults[at];
      files[at].count = 0;
    }
  }
  return true;
}

// The open, the bounded read and the close of file `at`, in slot `at`.
bool FileBatch::Ring::queue(int dirFd, int flags, std::size_t at, std::span<std::byte> buffer) {
  // The ring holds the steps of every slot, so it cannot be full here.
  io_uring_sqe* open = io_uring_get_sqe(&ring);
  io_uring_sqe* read = io_uring_get_sqe(&ring);
  io_uring_sqe* bound = io_uring_get_sqe(&ring);
  io_uring_sqe* close = io_uring_get_sqe(&ring);
  if (open == nullptr || read == nullptr || bound == nullptr || close == nullptr) return false;
  const auto slot = static_cast<unsigned>(at);
  io_uring_prep_openat_direct(open, dirFd, names[at].c_str(), flags, 0, slot);
  open->flags |= IOSQE_IO_LINK;
  io_uring_sqe_set_data64(open, tagOf(at, openStep));
  io_uring_prep_read(read, static_cast<int>(slot), buffer.data(),
                     static_cast<unsigned>(buffer.size()), 0);
  // A failed or cancelled read still closes.
  read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  io_uring_sqe_set_data64(read, tagOf(at, readStep));
  io_uring_prep_link_timeout(bound, &readBound, 0);
  bound->flags |= IOSQE_IO_HARDLINK;
  io_uring_sqe_set_data64(bound, tagOf(at, boundStep));
  io_uring_prep_close_direct(close, slot);
  io_uring_sqe_set_data64(close, tagOf(at, closeStep));
  return true;
}

bool FileBatch::Ring::submitAll(unsigned steps) {
  int submitted = 0;
  do {
    submitted = io_uring_submit_and_wait(&ring, steps);
  } while (submitted == -EINTR);
  return submitted >= 0 && static_cast<unsigned>(submitted) == steps;
}

// One step done: what it tells of its file.
bool FileBatch::Ring::reapOne(std::span<WholeRead> files, bool keepAccessTime,
                              std::vector<std::size_t>& refusedAccessTime) {
  io_uring_cqe* completion = nullptr;
  int waited = 0;
  do {
    waited = io_uring_wait_cqe(&ring, &completion);
  } while (waited == -EINTR);
  if (waited < 0 || completion == nullptr) return false;
  const std::uint64_t tag = io_uring_cqe_get_data64(completion);
  const int result = completion->res;
  io_uring_cqe_seen(&ring, completion);
  WholeRead& file = files[tag / stepsPerFile];
  const auto step = static_cast<ringStep>(tag % stepsPerFile);
  if (step == openStep && result < 0) {
    if (result == -EPERM && keepAccessTime) refusedAccessTime.push_back(tag / stepsPerFile);
    file.openError = errorFrom(-result);
  } else if (step == readStep && result >= 0) {
    file.count = static_cast<std::size_t>(result);
  } else if (step == readStep && result != -ECANCELED) {
    file.readError = errorFrom(-result);
  }
  return true;
}

bool backslashSeparatesPaths() {
  return false;
}

void prepareProcess() {
  signal(SIGPIPE, SIG_IGN);
}

bool ownsConsole() {
  return false;
}

void setConsoleTitle(const std::string&) {}

LocalTime localNow() {
  const std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

void writeStandardError(std::string_view text) {
  writeAll(STDERR_FILENO, text);
}

void writeStandardOutput(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace morvane::os
