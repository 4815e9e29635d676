// Real temporary folders and a log recorder for the engine's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log.h"
#include "platform/platform.h"

namespace morvane::test {

// A fresh folder, removed with all it holds when the object goes.
class TempDir {
 public:
  TempDir();
  // Inside `parent` rather than the system's temporary folder.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path the sweep forms for a name.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  void write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// A folder held open as the program holds its target; throws when it cannot be opened.
struct OpenFolder : os::Folder {
  explicit OpenFolder(const std::string& path);
};

// UTF-8 text to and from std::filesystem's paths, which on Windows would take the ANSI
// code page.
std::filesystem::path pathOf(std::string_view utf8);
std::string textOf(const std::filesystem::path& path);

// A file's bytes.
std::string contentOf(const std::string& path);

// The names in a folder, in byte order.
std::vector<std::string> namesIn(const std::string& folder);

// What this platform cannot make, such as a FIFO on Windows: the test is skipped.
struct unsupported : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The finest step of file times that every supported file system keeps.
std::int64_t timeStep();

// Whether "a" and "A" name two files (not on Windows).
bool namesAreCaseSensitive();

// A folder and the name in it of something that opens but is not a regular file, such as
// /dev and zero; throws `unsupported` where a folder holds no such thing.
std::pair<std::string, std::string> deviceFile();

// Sets an entry's own modification time (a link is not followed) to a fixed base plus
// `offset` nanoseconds, so that ties and one-nanosecond steps can be arranged.
void setModified(const std::string& path, std::int64_t offset);
// A file's last access time in whole seconds, and setting it; both throw `unsupported`
// where reading a file is not held back from changing it.
std::int64_t accessedAt(const std::string& path);
void setAccessed(const std::string& path, std::int64_t seconds);
void makeSymlink(const std::string& target, const std::string& link);
void makeHardLink(const std::string& existing, const std::string& link);
void makeFifo(const std::string& path);
void makeReadOnly(const std::string& path);

// Writes `bytes` over the start of the file as another program would, but without waiting
// for a lease to be given up (Linux: O_NONBLOCK, which still announces the write to the
// lease holder). Gives back whether it wrote.
bool overwriteWithoutWaiting(const std::string& path, std::string_view bytes);

// The same, and then the file's modification and access times put back as they were, as a
// tagger that keeps file times does; only the change time tells of the write.
bool overwriteKeepingTimes(const std::string& path, std::string_view bytes);

// Another program's open of a file for writing that has taken write access to the file and
// waits in an open-permission listener (an on-access scanner, here a fanotify listener of
// the test's own), so that it has not reached the lease yet; held there while the object
// lives, or until letGoAndWrite(). Throws `unsupported` without the right to listen so
// (CAP_SYS_ADMIN) or where the kernel has no permission events, and on Windows.
class WriterHeldInItsOpen {
 public:
  explicit WriterHeldInItsOpen(const std::string& path);
  ~WriterHeldInItsOpen();
  WriterHeldInItsOpen(const WriterHeldInItsOpen&) = delete;
  WriterHeldInItsOpen& operator=(const WriterHeldInItsOpen&) = delete;

  // Lets the open go on, and writes `bytes` over the start of the file it opened.
  bool letGoAndWrite(std::string_view bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Another program's open of a file for writing that found the file by its name at this
// moment, and so writes to that file wherever the name has gone since; throws
// `unsupported` where the platform cannot make one (Windows, where the held copies refuse
// writers outright).
class LateWriter {
 public:
  explicit LateWriter(const std::string& path);
  ~LateWriter();
  LateWriter(const LateWriter&) = delete;
  LateWriter& operator=(const LateWriter&) = delete;

  // Writes `bytes` over the start of the file without waiting for a lease, as
  // overwriteWithoutWaiting does, or with the wait.
  bool writeWithoutWaiting(std::string_view bytes) const;
  bool write(std::string_view bytes) const;

 private:
  int handle_ = -1;
};

// A FIFO in place of the file at `path`, held open for writing by a writer that writes
// nothing, while the object lives; throws `unsupported` where there are no FIFOs.
class SilentFifo {
 public:
  explicit SilentFifo(const std::string& path);
  ~SilentFifo();
  SilentFifo(const SilentFifo&) = delete;
  SilentFifo& operator=(const SilentFifo&) = delete;

 private:
  int handle_ = -1;
};

// Whether the platform refuses other programs' writes and renames of a file held for a
// comparison (Windows: no write or delete sharing), rather than letting them happen and
// the sweep notice (Linux: the lease breaks, the times change).
bool heldFilesRefuseOthers();

// Whether the listing reads each name with its status (Windows), so that no entry can
// vanish between the two.
bool listingReadsNamesWithStatus();

// Another program's writable shared mapping of a file, with its descriptor closed, while
// the object lives; throws `unsupported` where the platform cannot make one here.
class WritableMapping {
 public:
  explicit WritableMapping(const std::string& path);
  ~WritableMapping();
  WritableMapping(const WritableMapping&) = delete;
  WritableMapping& operator=(const WritableMapping&) = delete;

 private:
  void* address_ = nullptr;
  std::size_t size_ = 0;
};

// `source` mounted over the entry `target` while the object lives; throws `unsupported`
// without the right to mount.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

 private:
  std::string target_;
};

// An NTFS drive as Linux mounts one, through FUSE (ntfs-3g), made on an image in a
// temporary folder and mounted while the object lives. Throws `unsupported` where FUSE,
// ntfs-3g or the right to mount is missing, and on Windows.
class FuseDrive {
 public:
  FuseDrive();
  ~FuseDrive();
  FuseDrive(const FuseDrive&) = delete;
  FuseDrive& operator=(const FuseDrive&) = delete;

  const std::string& path() const { return mountPoint_; }

 private:
  TempDir home_;
  std::string mountPoint_;
};

// `source` shown again on `target` through FUSE (bindfs) while the object lives: a file
// system stacked on another, whose files other programs may write below it; with
// `directIo`, every read goes to the daemon as asked, and its answer comes back as it gave
// it. Throws `unsupported` where FUSE, bindfs or the right to mount is missing, and on
// Windows.
class BindfsMount {
 public:
  BindfsMount(const std::string& source, const std::string& target, bool directIo = false);
  ~BindfsMount();
  BindfsMount(const BindfsMount&) = delete;
  BindfsMount& operator=(const BindfsMount&) = delete;

 private:
  std::string target_;
};

// An overlayfs over `lower`, its changes kept in `upper` (with `work`, both empty folders
// of one file system), mounted on `target` while the object lives; throws `unsupported`
// without the right to mount, and on Windows.
class OverlayMount {
 public:
  OverlayMount(const std::string& lower, const std::string& upper, const std::string& work,
               const std::string& target);
  ~OverlayMount();
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;

 private:
  std::string target_;
};

// A tmpfs of `bytes` mounted on the folder `target` while the object lives: a disk that a
// test can fill. Throws `unsupported` without the right to mount, and on Windows.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& target, std::size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

 private:
  std::string target_;
};

// A small ext4 file system on an image in a temporary folder, loop-mounted while the object
// lives, which the test may freeze as a snapshot or backup agent does (fsfreeze); thawed
// again at the latest when the object goes. Throws `unsupported` without the right to
// mount or the tools to make one, and on Windows.
class Ext4Image {
 public:
  Ext4Image();
  ~Ext4Image();
  Ext4Image(const Ext4Image&) = delete;
  Ext4Image& operator=(const Ext4Image&) = delete;

  const std::string& path() const { return mountPoint_; }
  void freeze();
  void thaw();

 private:
  TempDir home_;
  std::string mountPoint_;
  int root_ = -1;  // the mount's root, open for the freeze
};

enum class Kind { regular, readOnly, symlink, hardLink, fifo, directory };

// One entry of a test folder.
struct FileSpec {
  std::string name;
  std::string content;  // the target, for links
  std::int64_t modified = 0;
  Kind kind = Kind::regular;
};

// Makes the entry in the folder; throws `unsupported` for what the platform cannot make.
void create(const TempDir& dir, const FileSpec& file);

// `size` bytes in a pattern that no block of the file repeats, and the same with the byte
// at `at` changed.
std::string patternedBytes(std::size_t size);
std::string changedAt(std::string bytes, std::size_t at);

// The well-known 2004 pair of 128 bytes: different bytes, one MD5.
const std::string& collisionA();
const std::string& collisionB();

// Lets the calling thread run on the first `count` CPUs it may use now, and puts back the
// CPUs it had when the object goes; throws `unsupported` where it has fewer or cannot be
// pinned (Windows: only the whole process can).
class AllowedCpus {
 public:
  explicit AllowedCpus(std::size_t count);
  ~AllowedCpus();
  AllowedCpus(const AllowedCpus&) = delete;
  AllowedCpus& operator=(const AllowedCpus&) = delete;

 private:
  std::vector<std::size_t> before_;
};

// The names of this process's threads; throws `unsupported` where they cannot be listed.
std::vector<std::string> threadNames();

// The platform's text for a file that does not exist, as the log shows it.
std::string missingFileText();

// Records the log's messages, without their timestamps, while it lives.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
  logSink previous_;
};

}  // namespace morvane::test
