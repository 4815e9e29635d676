// The folder and its listing, on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux.h"
#include "platform/platform.h"
#include "platform/test_hook.h"

namespace morvane::os {
namespace {

using namespace sys;

// Names are read from the folder this many at a time, and then asked their status, a share
// of this many names to a thread where the caller spreads the work.
constexpr std::size_t namesAtOnce = 4096;
constexpr std::size_t namesAThread = 256;

// A name read from the folder with its status, or errno where that could not be had.
struct statused {
  std::string name;
  struct stat info;
  int failure = 0;
};

void statusOf(int dirFd, statused& entry) {
  reach(TestPoint::listingBeforeStatus, entry.name);
  if (fstatat(dirFd, entry.name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.failure = errno;
  }
}

void statusOfAll(int dirFd, std::span<statused> entries, const Spread& spread) {
  const std::size_t shares = (entries.size() + namesAThread - 1) / namesAThread;
  const auto share = [&](std::size_t k) {
    for (statused& entry : entries.subspan(k * namesAThread)
                               .first(std::min(namesAThread, entries.size() - k * namesAThread))) {
      statusOf(dirFd, entry);
    }
  };
  if (shares > 1 && spread) {
    spread(shares, share);
  } else {
    for (std::size_t k = 0; k < shares; ++k) share(k);
  }
}

// The next names of the folder, up to namesAtOnce of them, but "." and "..".
Error readNames(DIR* dir, std::vector<statused>& entries, bool& atEnd) {
  entries.clear();
  while (entries.size() < namesAtOnce) {
    // readdir returns null both at the end and on error; only errno tells them apart.
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      atEnd = true;
      return errno != 0 ? lastError() : Error{};
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(statused{std::string(name), {}, 0});
  }
  return Error{};
}

// Gives each entry in order; an entry removed since the folder was read is left out. The
// first other failure ends the listing.
Error giveAll(std::span<statused> entries, const std::function<void(ListedEntry&&)>& take) {
  for (statused& entry : entries) {
    if (entry.failure == ENOENT) continue;
    if (entry.failure != 0) return errorFrom(entry.failure);
    const struct stat& info = entry.info;
    take(ListedEntry{std::move(entry.name), S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
                     static_cast<std::int64_t>(info.st_size), fileTimeOf(info.st_mtim)});
  }
  return Error{};
}

constexpr auto overlayMagic = 0x794c7630;  // OVERLAYFS_SUPER_MAGIC
constexpr auto fuseMagic = 0x65735546;     // FUSE_SUPER_MAGIC, fuseblk as well

// File systems that pass what they store on to another: FUSE (which serves NTFS and exFAT
// drives, bindfs and the like), overlayfs, eCryptfs and aufs. A program writing the file
// below, or through another mount of it, meets no lease taken here.
bool stacksOnAnother(decltype(statfs::f_type) type) {
  switch (type) {
    case fuseMagic:
    case overlayMagic:
    case 0xf15f:      // ECRYPTFS_SUPER_MAGIC
    case 0x61756673:  // aufs
      return true;
    default:
      return false;
  }
}

// closedir on every way out of Folder::list.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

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
  struct statfs fileSystem;
  if (fstatfs(fd, &fileSystem) != 0) return lastError();
  stacked_ = stacksOnAnother(fileSystem.f_type);
  renameCopiesUp_ = fileSystem.f_type == overlayMagic;
  fuse_ = fileSystem.f_type == fuseMagic;
  return Error{};
}

void Folder::close() {
  if (handle_ != invalidHandle) {
    ::close(static_cast<int>(handle_));
    handle_ = invalidHandle;
  }
}

Error Folder::list(const std::function<void(ListedEntry&&)>& take, const Spread& spread) const {
  // fdopendir takes the descriptor over; the folder keeps its own.
  const int fd = fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return lastError();
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    Error error = lastError();
    ::close(fd);
    return error;
  }
  rewinddir(dir.get());  // a duplicate shares the position, which nothing else moves
  std::vector<statused> entries;
  for (bool atEnd = false; !atEnd;) {
    if (Error error = readNames(dir.get(), entries, atEnd)) return error;
    statusOfAll(static_cast<int>(handle_), entries, spread);
    if (Error error = giveAll(entries, take)) return error;
  }
  return Error{};
}

}  // namespace morvane::os
