// The content digest of one file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morvane {

// Files are streamed through MD5 in blocks of this size.
inline constexpr std::size_t digestBlockSize = 128 * 1024;

// The MD5 of the content of the folder's file `name` as 32 lowercase hex characters.
// Failures are logged with the file's path and folded into the result: noCrc when the
// file cannot be opened, the empty text when it opened but could not be read to its end
// (anything but a regular file counts as that).
std::string getMD5fromFile(const os::Folder& folder, const std::string& name);

// Told the size of every block read.
using readObserver = std::function<void(std::size_t bytes)>;

// What getMD5fromFile does, for many files in turn: one block buffer and one MD5 context
// serve them all.
class fileDigester {
 public:
  explicit fileDigester(readObserver observer = {});

  std::string fromFile(const os::Folder& folder, const std::string& name);

  // Opens a file for hashing as fromFile does and logs the same failures. Gives back the
  // digest text that stands for the failure, or nothing when the file is open and regular.
  std::optional<std::string> open(const os::Folder& folder, const std::string& name,
                                  os::InputFile& file);

  // The first block of the file that fromFile last hashed to its end.
  std::span<const std::byte> lastHead() const { return std::span(head_).first(headSize_); }

  // The digest of a file that is open and was checked to be regular, whose first bytes,
  // `head`, have been read already; the rest is read from where the file stands.
  std::string fromOpenFile(os::InputFile& file, std::span<const std::byte> head);

 private:
  os::ReadResult read(os::InputFile& file, std::span<std::byte> buffer);

  os::Md5 md5_;
  readObserver observer_;
  std::vector<std::byte> head_;
  std::vector<std::byte> buffer_;
  std::size_t headSize_ = 0;
};

// Where the first read of a file goes: the buffer, or as much of it as the file is long, so
// that a small file needs no second read to find its end.
std::span<std::byte> headOf(std::span<std::byte> buffer, const os::InputFile& file);

// Reads until the buffer is full or the file ends: a single read may give less.
os::ReadResult readFull(os::InputFile& file, std::span<std::byte> buffer);

// Logs a read failure and gives the digest text that stands for it.
std::string readFailed();

}  // namespace morvane
