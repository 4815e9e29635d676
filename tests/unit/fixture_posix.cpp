// The POSIX side of the test fixture.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fixture.h"

namespace morvane::test {

std::int64_t timeStep() {
  return 1;
}

bool namesAreCaseSensitive() {
  return true;
}

std::pair<std::string, std::string> deviceFile() {
  return {"/dev", "zero"};
}

void setModified(const std::string& path, std::int64_t offset) {
  constexpr std::int64_t base = 1'600'000'000;
  constexpr std::int64_t perSecond = 1'000'000'000;
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(base + offset / perSecond), static_cast<long>(offset % perSecond)}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

std::int64_t accessedAt(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot query " + path);
  return static_cast<std::int64_t>(info.st_atim.tv_sec);
}

void setAccessed(const std::string& path, std::int64_t seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {0, UTIME_OMIT}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the access time of " + path);
  }
}

void makeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make FIFO " + path);
}

namespace {

// Opens the file for writing with `flags` and writes `bytes` over its start.
bool writeOver(const std::string& path, std::string_view bytes, int flags) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  if (fd < 0) return false;
  const bool written =
      pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return written;
}

}  // namespace

bool overwriteWithoutWaiting(const std::string& path, std::string_view bytes) {
  return writeOver(path, bytes, O_NONBLOCK);
}

// An O_PATH descriptor finds the file without opening it for anything, so it breaks no
// lease; each write opens the file again through /proc, as the late writer's open would.
LateWriter::LateWriter(const std::string& path) : handle_(open(path.c_str(), O_PATH | O_CLOEXEC)) {
  if (handle_ < 0) throw std::runtime_error("cannot find " + path);
}

LateWriter::~LateWriter() {
  close(handle_);
}

bool LateWriter::writeWithoutWaiting(std::string_view bytes) const {
  return writeOver("/proc/self/fd/" + std::to_string(handle_), bytes, O_NONBLOCK);
}

bool LateWriter::write(std::string_view bytes) const {
  return writeOver("/proc/self/fd/" + std::to_string(handle_), bytes, 0);
}

// O_RDWR opens a FIFO at once, where a writer alone would wait for a reader.
SilentFifo::SilentFifo(const std::string& path) {
  if (unlink(path.c_str()) != 0 || mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make FIFO " + path);
  }
  handle_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (handle_ < 0) throw std::runtime_error("cannot hold FIFO " + path);
}

SilentFifo::~SilentFifo() {
  close(handle_);
}

bool heldFilesRefuseOthers() {
  return false;
}

bool listingReadsNamesWithStatus() {
  return false;
}

WritableMapping::WritableMapping(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + " for writing");
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_size == 0) {
    close(fd);
    throw std::runtime_error("cannot map " + path);
  }
  size_ = static_cast<std::size_t>(info.st_size);
  address_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);  // the mapping keeps the file open for writing
  if (address_ == MAP_FAILED) throw std::runtime_error("cannot map " + path);
}

WritableMapping::~WritableMapping() {
  munmap(address_, size_);
}

BindMount::BindMount(const std::string& source, const std::string& target) : target_(target) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw unsupported("cannot bind-mount a file here (" + std::string(std::strerror(errno)) +
                      "); run the tests as root to cover it");
  }
}

BindMount::~BindMount() {
  umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace morvane::test
