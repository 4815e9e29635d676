// The check before a removal: the two copies of a match opened by their roles, compared to
// their ends, and the copy that goes removed through the very handle that read it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/digest.h"
#include "engine/listing.h"
#include "engine/log.h"
#include "platform/platform.h"

namespace morvane {

// Which copy of a match goes and which stays.
struct roles {
  const dirEntry& doomed;
  const dirEntry& kept;
};

// The older copy stays; on a tie to the nanosecond the reference goes.
inline roles rolesOf(const dirEntry& reference, const dirEntry& partner) {
  if (reference.modified < partner.modified) return roles{partner, reference};
  return roles{reference, partner};
}

// Two files read side by side from their first bytes to be compared are read in blocks this
// large: fewer system calls than in digest blocks. Pairs in the page cache measured fastest
// so; blocks of 1 MiB read a tenth slower from the disk, past the kernel's read-ahead.
// (Comparing each pair of blocks on another core while the next are read measured twice as
// slow: the bytes sit in the reader's cache.)
inline constexpr std::size_t comparisonBlockSize = std::size_t{256} * 1024;

// Block buffers for the two files of a pair. Two files compared are read into buffers of one
// size, so that their blocks meet at the same offsets: wide ones for two files read side by
// side from their first bytes, and ones of the digest block size for the rest: a file read
// alone, or a partner read against a reference's kept bytes and then proven on beside the
// reference. No read of a pair uses both sizes at once, and every page of memory first touched
// costs a fault, so each narrow buffer is the start of a wide one.
class pairBuffers {
 public:
  std::span<std::byte> wideReference() const { return reference_.span(); }
  std::span<std::byte> widePartner() const { return partner_.span(); }
  std::span<std::byte> reference() const { return reference_.span().first(digestBlockSize); }
  std::span<std::byte> partner() const { return partner_.span().first(digestBlockSize); }
  // Reads of files of this size are about to fill the buffers as far as it reaches.
  void backFor(std::int64_t fileSize) {
    // One byte more than the size is asked for, to see the end.
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(fileSize, 0)) + 1;
    reference_.backUpTo(length);
    partner_.backUpTo(length);
  }

 private:
  static_assert(comparisonBlockSize >= digestBlockSize);
  blockBuffer reference_{comparisonBlockSize};
  blockBuffer partner_{comparisonBlockSize};
};

// Equal digests alone are no proof: MD5 collides on purpose-made files, a file may have
// changed since it was read, and a hard link or a symbolic link shares the data. So both
// files are read side by side to their ends through handles that no other program can
// write through meanwhile, and the copy that goes is removed through its own.
class removalCheck {
 public:
  removalCheck(const os::Folder& folder, roles pair, pairBuffers& buffers, readObserver onRead);
  ~removalCheck() { close(); }
  removalCheck(const removalCheck&) = delete;
  removalCheck& operator=(const removalCheck&) = delete;

  const dirEntry& doomed() const { return doomed_; }

  // Opens both, the copy that stays first: on Windows a hard link of it then cannot be
  // opened for its removal, and is still read and found to be the same file. Until they
  // are closed, a log line that would wait is kept (heldLines): the files are held
  // against writers.
  void open();
  os::InputFile& fileOf(const dirEntry& record);
  const os::Error& openErrorOf(const dirEntry& record) const;
  // Both were read through fileOf() side by side, `length` bytes each, and found alike to
  // their ends.
  void readAlike(std::uint64_t length);
  // Reads both through fileOf() from their first bytes, side by side, unless that was done.
  void compare();

  // Removes the doomed copy when the two are distinct regular files of the folder with the
  // very same bytes, the one that stays no link, and neither changed meanwhile. Opens and
  // compares them first where that was not done, and closes them after. Gives back the
  // empty text, or why the doomed copy stays.
  std::string remove();

 private:
  enum class outcome { unknown, alike, different, unreadable };

  // Lets both files go, and the log's lines held meanwhile out.
  void close();

  std::string removeOpen();
  std::string openFailure() const;
  std::string whyNotCopies() const;
  std::string removeAlike();
  std::string whyStays(const os::Error& error) const;
  std::string whyPutBack(const os::Removal& removal) const;

  const os::Folder& folder_;
  const dirEntry& doomed_;
  const dirEntry& kept_;
  pairBuffers& buffers_;
  readObserver onRead_;
  std::optional<heldLines> heldLog_;
  // From the removal on, while its match line waits for the log: a signal that ends the
  // run then comes only once the line is written.
  std::optional<os::EndingSignalsHeld> endingSignals_;
  os::InputFile doomedFile_;
  os::InputFile keptFile_;
  os::Error doomedOpen_;
  os::Error keptOpen_;
  bool opened_ = false;
  outcome outcome_ = outcome::unknown;
  std::uint64_t length_ = 0;
  std::string unreadable_;
};

}  // namespace morvane
