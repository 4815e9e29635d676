// The operating system, as far as Morvane needs it. Plain types and free functions;
// one implementation file per platform, chosen by CMake. All text is UTF-8.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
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

// All entries of a directory but "." and "..". On error, no entries.
Listing listDirectory(const std::string& path);

struct PathStatus {
  bool isDirectory = false;
  Error error;
};

// The status of a path, following symbolic links.
PathStatus statusOf(const std::string& path);

// Identifies a file independently of its name: equal for hard links of one file and for
// a symbolic link and its target.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  bool operator==(const FileId&) const = default;
};

struct ReadResult {
  std::size_t count = 0;  // 0 with no error: end of file
  Error error;
};

// A file open for sequential reading; closed when the object goes.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens without blocking, so that a FIFO or a device cannot stall the run; whether it
  // is a regular file is then known from isRegular().
  Error open(const std::string& path);
  bool isOpen() const { return handle_ != invalidHandle; }
  bool isRegular() const { return regular_; }
  FileId id() const { return id_; }
  // The size when it was opened; 0 as well for files that report none, as /proc's do.
  std::int64_t size() const { return size_; }
  ReadResult read(std::span<std::byte> buffer);
  // Back to the first byte, to read the file again.
  Error rewind();
  void close();

 private:
  static constexpr std::intptr_t invalidHandle = -1;
  std::intptr_t handle_ = invalidHandle;
  bool regular_ = false;
  FileId id_;
  std::int64_t size_ = 0;
};

// Removes a file; a read-only file is removed as well.
Error removeFile(const std::string& path);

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
