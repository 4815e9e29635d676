// The content digest of one file, and the block-wise reading that hashing and comparing
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/platform.h"

namespace morvane {

// Files are read and streamed through MD5 in blocks of this size.
inline constexpr std::size_t digestBlockSize = std::size_t{128} * 1024;
// The first read of a file longer than one block asks for this much: files of one size
// mostly differ in their first bytes, and a page is all that a disk must give to tell.
inline constexpr std::size_t firstLookSize = 4096;

// A buffer for blocks, left unwritten until a read fills it: the pages of one that is never
// read into cost no memory.
class blockBuffer {
 public:
  explicit blockBuffer(std::size_t size)
      : bytes_(std::make_unique_for_overwrite<std::byte[]>(size)), size_(size) {}
  std::span<std::byte> span() const { return {bytes_.get(), size_}; }
  // Where reads are about to fill its first `length` bytes: their pages are backed with
  // memory at once, not one fault at a time (os::backWithMemory).
  void backUpTo(std::size_t length);

 private:
  std::unique_ptr<std::byte[]> bytes_;
  std::size_t size_;
  std::size_t backed_ = 0;
};

// A digest as 32 lowercase hex characters.
std::string toHex(const os::Md5::Digest& digest);

// The two failures of a file's digest: noCrc when the file cannot be opened, the empty text
// when it opened but could not be read to its end (anything but a regular file counts as
// that). Each is logged, with the file's path where it failed to open, and gives back the
// crc that stands for it.
std::string openFailed(const os::Folder& folder, const std::string& name, const os::Error& error);
std::string readFailed();

// Told of every block read, and where in its file it lies.
using readObserver = std::function<void(std::span<const std::byte> block, std::uint64_t offset)>;

// The size to expect of a file that the listing has not seen.
inline constexpr std::int64_t unknownSize = -1;

// Where a reader leaves what it reads of a file: each block read in order, and the last bytes
// read early (blockReader::readTail).
class blockKeeper {
 public:
  virtual void keep(std::span<const std::byte> block, std::uint64_t offset) = 0;
  virtual void keepTail(std::span<const std::byte> tail) = 0;

 protected:
  blockKeeper() = default;
  ~blockKeeper() = default;
  blockKeeper(const blockKeeper&) = default;
  blockKeeper& operator=(const blockKeeper&) = default;
};

// Reads an open file from where it stands to its end, a block at a time, into the caller's
// buffer; from the first byte of a file longer than the buffer, firstLookSize bytes first.
// Each read asks for one byte more than the expected size leaves, so that a file of the
// expected size ends with the read of its last bytes, and one that grew is read on.
// Anything but a regular file fails to read; a file is asked whether it is one only where
// that can be in doubt (see next()).
class blockReader {
 public:
  // Leaves what it reads with `keeper`, if there is one.
  blockReader(os::InputFile& file, std::span<std::byte> buffer, std::int64_t expectedSize,
              readObserver observer, blockKeeper* keeper = nullptr);
  // Bytes already read from the start of a file, `count` of them in `buffer`, `whole` if
  // they are all of it: it holds them as its one block, and has nothing to read on.
  blockReader(std::span<std::byte> buffer, std::size_t count, bool whole);

  // Reads the next block; false on a read failure, which error() then tells.
  bool next();
  // Reads the last `into.size()` bytes that the expected size leaves, or as many of them as
  // the file has, and goes back to where it stood: the ends of two files tell them apart
  // before their middles are read. Nothing if a read fails there, and the reader reads on
  // as before, to meet the failure in order if it gets there. A tail read whole is kept in
  // `into`, which must outlive the reader: the reads in order take it from there instead of
  // reading it again, and only ask the file whether it ends after it.
  std::optional<std::span<const std::byte>> readTail(std::span<std::byte> into);
  // Back to the first byte, and reads the first block again.
  bool restart();
  std::span<const std::byte> block() const { return buffer_.first(count_); }
  // Where block() begins in the file.
  std::uint64_t offset() const { return done_ - count_; }
  bool holdsFirstBlock() const { return done_ == count_; }
  std::uint64_t bytesRead() const { return done_; }
  bool ended() const { return ended_; }
  const os::Error& error() const { return error_; }

 private:
  bool fail(os::Error error);
  bool checkRegular();
  std::span<std::byte> wanted() const;
  bool fill(std::span<std::byte> wanted);
  bool readInto(std::span<std::byte> part);
  bool fillAcrossTail(std::span<std::byte> wanted);
  // Where the tail kept by readTail() begins.
  std::uint64_t tailAt() const { return static_cast<std::uint64_t>(expected_) - tail_.size(); }
  bool readOtherwiseThanExpected() const;

  os::InputFile* file_;
  std::span<std::byte> buffer_;
  std::int64_t expected_ = unknownSize;
  readObserver observer_;
  blockKeeper* keeper_ = nullptr;
  std::size_t count_ = 0;
  std::uint64_t done_ = 0;
  bool ended_ = false;
  bool checked_ = false;
  os::Error error_;
  std::span<const std::byte> tail_;  // the expected size's last bytes, read early
};

enum class comparison { identical, different, unreadable };

bool sameBytes(std::span<const std::byte> a, std::span<const std::byte> b);

// Reads two files on, side by side, from the blocks their readers hold to their ends.
template <typename readerA, typename readerB>
comparison compareOn(readerA& a, readerB& b) {
  for (;;) {
    if (!sameBytes(a.block(), b.block())) return comparison::different;
    if (a.ended() || b.ended()) {
      return a.ended() && b.ended() ? comparison::identical : comparison::different;
    }
    if (!a.next() || !b.next()) return comparison::unreadable;
  }
}

// MD5 for many files in turn: one context and one buffer serve them all.
class fileDigester {
 public:
  explicit fileDigester(readObserver observer = {});

  // The MD5 of the file that `blocks` reads: from the block it holds if that is the first or
  // if `before` holds the file's bytes up to it (known from another file they agreed with),
  // or else from the first byte again. Nothing if a read fails.
  std::optional<std::string> hashOn(blockReader& blocks, std::span<const std::byte> before = {});
  std::optional<std::string> ofBytes(std::span<const std::byte> bytes);
  // The MD5 of a file, or nothing if it cannot be had; logs nothing.
  std::optional<std::string> quietly(const os::Folder& folder, const std::string& name,
                                     std::int64_t expectedSize);

 private:
  os::Md5 md5_;
  readObserver observer_;
  blockBuffer buffer_{digestBlockSize};
};

}  // namespace morvane
