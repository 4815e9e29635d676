// The content digest of one file, and the block-wise reading that hashing and comparing
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morvane {

// Files are read and streamed through MD5 in blocks of this size.
inline constexpr std::size_t digestBlockSize = 128 * 1024;

// The MD5 of the content of the folder's file `name` as 32 lowercase hex characters.
// Failures are logged with the file's path and folded into the result: noCrc when the
// file cannot be opened, the empty text when it opened but could not be read to its end
// (anything but a regular file counts as that).
std::string getMD5fromFile(const os::Folder& folder, const std::string& name);

// Told the size of every block read.
using readObserver = std::function<void(std::size_t bytes)>;

// The size to expect of a file that the listing has not seen.
inline constexpr std::int64_t unknownSize = -1;

// Reads an open file from where it stands to its end, a block at a time, into the caller's
// buffer. Each read asks for one byte more than the expected size leaves, so that a file
// of the expected size ends with the read of its last bytes, and one that grew is read on.
// Anything but a regular file fails to read; a file is asked whether it is one only where
// that can be in doubt (see next()).
class blockReader {
 public:
  blockReader(os::InputFile& file, std::span<std::byte> buffer, std::int64_t expectedSize,
              const readObserver& observer);

  // Reads the next block; false on a read failure, which error() then tells.
  bool next();
  // Back to the first byte, and reads the first block again.
  bool restart();
  std::span<const std::byte> block() const { return buffer_.first(count_); }
  bool holdsFirstBlock() const { return done_ == count_; }
  std::uint64_t bytesRead() const { return done_; }
  bool ended() const { return ended_; }
  const os::Error& error() const { return error_; }

 private:
  bool fail(os::Error error);
  bool checkRegular();

  os::InputFile& file_;
  std::span<std::byte> buffer_;
  std::int64_t expected_;
  const readObserver& observer_;
  std::size_t count_ = 0;
  std::uint64_t done_ = 0;
  bool ended_ = false;
  bool checked_ = false;
  os::Error error_;
};

// What getMD5fromFile does, for many files in turn: one block buffer and one MD5 context
// serve them all.
class fileDigester {
 public:
  explicit fileDigester(readObserver observer = {});

  std::string fromFile(const os::Folder& folder, const std::string& name,
                       std::int64_t expectedSize = unknownSize);

  // Opens a file for hashing as fromFile does and logs the same failure. Gives back the
  // digest text that stands for the failure, or nothing when the file is open.
  std::optional<std::string> open(const os::Folder& folder, const std::string& name,
                                  os::InputFile& file);

  // The digest of the file that `blocks` reads, as fromFile gives it: from the block it holds
  // if that is the first, or else from the first byte again.
  std::string fromBlocks(blockReader& blocks);

  // The digest of a file, or nothing if it cannot be had; logs nothing.
  std::optional<std::string> quietly(const os::Folder& folder, const std::string& name,
                                     std::int64_t expectedSize);

 private:
  std::optional<std::string> hashOn(blockReader& blocks);

  os::Md5 md5_;
  readObserver observer_;
  std::vector<std::byte> buffer_;
};

// Logs a read failure and gives the digest text that stands for it.
std::string readFailed();

}  // namespace morvane
