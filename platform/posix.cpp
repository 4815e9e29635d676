// POSIX implementation of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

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

// closedir on every way out of listDirectory.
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

Listing listDirectory(const std::string& path) {
  Listing listing;
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) {
    listing.error = lastError();
    return listing;
  }
  const int fd = dirfd(dir.get());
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
    struct stat info;
    if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      listing.error = lastError();
      listing.entries.clear();
      return listing;
    }
    listing.entries.push_back(ListedEntry{std::string(name), S_ISDIR(info.st_mode),
                                          static_cast<std::int64_t>(info.st_size),
                                          fileTimeOf(info.st_mtim)});
  }
}

PathStatus statusOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return PathStatus{false, lastError()};
  return PathStatus{S_ISDIR(info.st_mode), Error{}};
}

Error InputFile::open(const std::string& path) {
  close();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return lastError();
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const Error error = lastError();
    ::close(fd);
    return error;
  }
  handle_ = fd;
  regular_ = S_ISREG(info.st_mode);
  id_ = FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  size_ = static_cast<std::int64_t>(info.st_size);
  // A small file is read whole by the default read-ahead; the advice would only cost a call.
  constexpr off_t adviceFrom = 1 << 20;
  if (regular_ && info.st_size >= adviceFrom) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Error{};
}

ReadResult InputFile::read(std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (count >= 0) return ReadResult{static_cast<std::size_t>(count), Error{}};
    if (errno != EINTR) return ReadResult{0, lastError()};
  }
}

Error InputFile::rewind() {
  if (lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) return lastError();
  return Error{};
}

void InputFile::close() {
  if (handle_ != invalidHandle) {
    ::close(static_cast<int>(handle_));  // a failure to close a read-only file loses nothing
    handle_ = invalidHandle;
  }
}

// unlink needs no write permission on the file itself, so a read-only file goes as well.
Error removeFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return lastError();
  return Error{};
}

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
