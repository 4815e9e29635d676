// The folder and its listing, on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/linux.h"
#include "platform/platform.h"
#include "platform/test_hook.h"

namespace morvane::os {
namespace {

using namespace sys;

// Gives a name read from the folder with its own status; false when that cannot be had.
bool addEntry(int dirFd, std::string name, const std::function<void(ListedEntry&&)>& take) {
  reach(TestPoint::listingBeforeStatus, name);
  struct stat info;
  if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;  // removed since the folder was read
  }
  take(ListedEntry{std::move(name), S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
                   static_cast<std::int64_t>(info.st_size), fileTimeOf(info.st_mtim)});
  return true;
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

Error Folder::list(const std::function<void(ListedEntry&&)>& take) const {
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
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart.
    errno = 0;
    const struct dirent* entry = readdir(dir.get());
    if (entry == nullptr) return errno != 0 ? lastError() : Error{};
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!addEntry(static_cast<int>(handle_), std::string(name), take)) return lastError();
  }
}

}  // namespace morvane::os
