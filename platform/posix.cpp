// POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

FileStamp stampOf(const struct stat& info) {
  return FileStamp{static_cast<std::int64_t>(info.st_size), fileTimeOf(info.st_mtim),
                   fileTimeOf(info.st_ctim)};
}

FileId idOf(const struct stat& info) {
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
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
    std::string owned(name);
    reachMoment(Moment::listingBeforeStatus, owned);
    struct stat info;
    if (fstatat(static_cast<int>(handle_), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the folder was read
      listing.error = lastError();
      listing.entries.clear();
      return listing;
    }
    listing.entries.push_back(ListedEntry{std::move(owned), S_ISDIR(info.st_mode),
                                          static_cast<std::int64_t>(info.st_size),
                                          fileTimeOf(info.st_mtim)});
  }
}

// POSIX has no share modes to keep others from writing, so a comparison checks afterwards
// that nothing changed (unchanged, removeEntry); that needs the status from the moment of
// the open. A file that is only hashed needs none unless asked: a file read as the listing
// saw it tells nothing new, and the call would be one of the four a small file costs.
Error InputFile::open(const Folder& folder, const std::string& name, OpenFor purpose) {
  close();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. O_NOFOLLOW
  // first tells a link from a file at no cost for files; a link is then opened through.
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int dirFd = static_cast<int>(folder.handle_);
  bool link = false;
  int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    link = true;
    fd = ::openat(dirFd, name.c_str(), flags);
  }
  if (fd < 0) return lastError();
  handle_ = fd;
  entry_ = dirFd;
  name_ = name;
  link_ = link;
  if (purpose != OpenFor::hashing) {
    lookUpStatus();
    if (!statusKnown_) {
      const Error error = lastError();
      close();
      return error;
    }
  }
  return Error{};
}

void InputFile::lookUpStatus() const {
  if (statusKnown_) return;
  struct stat info;
  if (fstat(static_cast<int>(handle_), &info) != 0) return;
  statusKnown_ = true;
  regular_ = S_ISREG(info.st_mode);
  id_ = idOf(info);
  stamp_ = stampOf(info);
}

bool InputFile::isRegular() const {
  lookUpStatus();
  return statusKnown_ && regular_;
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
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return ReadResult{0, lastError()};
    }
    // A file that fills a large first read is worth a wider read-ahead from the disk; a
    // small one is read whole by the default, and the advice would only cost a call.
    constexpr std::size_t adviceFrom = 64 * 1024;
    if (!advised_ && buffer.size() >= adviceFrom &&
        static_cast<std::size_t>(count) == buffer.size()) {
      posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    advised_ = true;
    return ReadResult{static_cast<std::size_t>(count), Error{}};
  }
}

Error InputFile::rewind() {
  if (lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) return lastError();
  return Error{};
}

bool InputFile::unchanged() const {
  struct stat info;
  return fstat(static_cast<int>(handle_), &info) == 0 && stampOf(info) == stamp_;
}

// POSIX cannot unlink through a descriptor, so the name is checked against it just before:
// a file renamed over the name since the comparison must not be the one that goes. unlink
// needs no write permission on the file itself, so a read-only file goes as well.
Error InputFile::removeEntry() {
  const int dirFd = static_cast<int>(entry_);
  struct stat info;
  if (fstatat(dirFd, name_.c_str(), &info, 0) != 0) {
    return errno == ENOENT ? Error{replacedError, "it is gone"} : lastError();
  }
  if (idOf(info) != id_) return Error{replacedError, "it was replaced"};
  if (unlinkat(dirFd, name_.c_str(), 0) != 0) return lastError();
  return Error{};
}

void InputFile::close() {
  if (handle_ != invalidHandle) {
    ::close(static_cast<int>(handle_));  // a failure to close a read-only file loses nothing
    handle_ = invalidHandle;
  }
  entry_ = invalidHandle;  // the folder's, not ours to close
  link_ = false;
  advised_ = false;
  statusKnown_ = false;
  regular_ = false;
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
