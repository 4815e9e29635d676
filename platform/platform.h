// The operating system, as far as Morvane needs it. Plain types and free functions;
// one implementation file per platform, chosen by CMake. All text is UTF-8.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::os {

// A failed call's platform error. `code` is errno on POSIX and a Win32 error code on
// Windows; 0 means success.
struct Error {
  int code = 0;
  std::string text;

  explicit operator bool() const { return code != 0; }
};

// A file time at the file system's full precision.
struct FileTime {
  std::int64_t seconds = 0;  // since 1970-01-01 UTC, negative before
  std::uint32_t nanoseconds = 0;

  auto operator<=>(const FileTime&) const = default;
};

// What a directory listing reports of one entry, taken from the entry itself: a symbolic
// link (or junction) is reported with its own size and time, and is not a directory.
struct ListedEntry {
  std::string name;
  bool isDirectory = false;
  std::int64_t size = 0;
  FileTime modified;
};

struct Listing {
  std::vector<ListedEntry> entries;  // in the order the system gives them
  Error error;
};

struct PathStatus {
  bool isDirectory = false;
  Error error;
};

// The status of a path, following symbolic links.
PathStatus statusOf(const std::string& path);

// The folder being cleaned, held open from the status check to the end of the run. Every
// file is listed, opened and removed relative to it, never through the path again, so that
// renaming or replacing the folder (or a folder above it) cannot redirect a removal. On
// Windows it is held without delete sharing, which keeps it and the folders above it from
// being renamed at all.
class Folder {
 public:
  Folder() = default;
  ~Folder() { close(); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Follows symbolic links, as statusOf does.
  Error open(const std::string& path);
  // The path as it was given, for what the user reads.
  const std::string& path() const { return path_; }
  // All entries but "." and "..". An entry that vanishes between the reading of the
  // folder and its status query is left out, as if the folder had been read a moment later.
  Listing list() const;
  void close();

 private:
  friend class InputFile;
  static constexpr std::intptr_t invalidHandle = -1;
  std::intptr_t handle_ = invalidHandle;
  std::string path_;
  std::string base_;  // Windows: the held folder's extended-length path, names go after it
};

// Identifies a file independently of its name: equal for hard links of one file and for
// a symbolic link and its target.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  bool operator==(const FileId&) const = default;
};

// What changes when a file is written: compared before and after a comparison.
struct FileStamp {
  std::int64_t size = 0;
  FileTime modified;
  FileTime changed;

  bool operator==(const FileStamp&) const = default;
};

struct ReadResult {
  std::size_t count = 0;  // 0 with no error: end of file
  Error error;
};

// Why a file is opened. A copy that is compared before one of the two goes is opened so
// that no other program can change it meanwhile (on Windows: no write sharing), and the
// copy that may go is opened so that it can be removed through the very handle that read
// it.
enum class OpenFor { hashing, keeping, removal };

// A file of a folder, open for sequential reading through links; closed when the object
// goes.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens without blocking, so that a FIFO or a device cannot stall the run; whether it
  // is a regular file is then known from isRegular(). A name that the system matches to
  // an entry of another spelling (Windows folds case) counts as not found. A file opened
  // for hashing may have its status looked up only when isRegular() or id() first asks
  // (POSIX does), so that a file that is only read costs no status call.
  Error open(const Folder& folder, const std::string& name, OpenFor purpose = OpenFor::hashing);
  bool isOpen() const { return handle_ != invalidHandle; }
  bool isRegular() const;
  // Whether the entry itself is a symbolic link or junction; what is read is its target.
  bool isLink() const { return link_; }
  FileId id() const;
  // The size it had when it was opened.
  std::int64_t size() const;
  ReadResult read(std::span<std::byte> buffer);
  // Back to the first byte, to read the file again.
  Error rewind();
  // Whether size, modification and change time are still those seen at the open. Only for
  // a file opened for keeping or removal.
  bool unchanged() const;
  // Removes the entry that was opened, a read-only one as well: the link itself for a
  // link, never its target. Fails with replacedError when the name no longer leads to
  // the file that was opened. Only for a file opened for removal.
  Error removeEntry();
  void close();

 private:
  static constexpr std::intptr_t invalidHandle = -1;
  void lookUpStatus() const;

  std::intptr_t handle_ = invalidHandle;
  // Windows: the link itself, held for its removal; POSIX: the folder's descriptor.
  std::intptr_t entry_ = invalidHandle;
  std::string name_;
  Error removalError_;  // Windows: why the file could not be opened for its removal
  bool link_ = false;
  bool advised_ = false;  // POSIX: the first read has decided on the read-ahead advice
  // Looked up at the open, or when first asked.
  mutable bool statusKnown_ = false;
  mutable bool regular_ = false;
  mutable FileId id_;
  mutable FileStamp stamp_;
};

// The code of the error that InputFile::removeEntry gives when the name was taken over by
// another file.
inline constexpr int replacedError = -1;

// A seam for tests: called with the entry's name at the moments when another program
// acting on the folder does the most harm. Unset in the program.
enum class Moment { listingBeforeStatus, beforeRemoval };
using MomentHook = std::function<void(Moment, const std::string& name)>;
void setMomentHook(MomentHook hook);
void reachMoment(Moment moment, const std::string& name);

struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;  // 0 to 23
  int minute = 0;
  int second = 0;
};

LocalTime localNow();

// Write the whole text at once, unbuffered.
void writeStandardError(std::string_view text);
void writeStandardOutput(std::string_view text);

// Called first: a reader that goes away, as `| head` does, must not end the run (POSIX
// would end it with SIGPIPE); a failed write to the log is dropped instead.
void prepareProcess();

// Whether the console window is this program's alone, as when Windows opens one for a
// folder dropped onto the icon. Never on POSIX.
bool ownsConsole();
// The title of the console window; does nothing where there is none.
void setConsoleTitle(const std::string& title);

// The program's arguments after its own name, as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Streaming MD5. One object serves any number of digests in turn.
class Md5 {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  bool begin();
  bool update(std::span<const std::byte> data);
  bool finish(Digest& digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morvane::os
