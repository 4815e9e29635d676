// Files read ahead of the sweep: the small ones many at a time, with the digests that it
// will surely need computed side by side in vector lanes, and what was read of larger ones
// hashed beside a partner, until the sweep gets to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/listing.h"
#include "platform/platform.h"

namespace morvane {

class sizeIndex;

// What was read ahead of one file.
struct aheadRead {
  std::size_t count = 0;  // the bytes copied out from its start
  bool whole = true;      // they are the whole file, as listed; or else its first block
  bool readFailed = false;
  // Its MD5, where it is known that the sweep will hash the file.
  std::optional<std::string> digest;
  // Still open for hashing, at the end of the bytes copied out.
  std::unique_ptr<os::InputFile> file;
  bool observed = false;  // its blocks were told to the sweep's observer as they were read
};

// The sweep first reads the files of a size when it meets the first of them as a
// reference, and then every one of them in list order. The files of one block, listed as
// plain files, are read in that order here, a batch at a time, so that the platform reads
// them in few calls. Only a failed read is kept to be reported: a file that failed to open,
// or read otherwise than listed, is left for the sweep to open when it gets there, as if it
// had never been read ahead. What the sweep read of larger files ahead of their turn is
// parked here, and taken in the same way.
class readAhead {
 public:
  // Files up to this size are read ahead (one read of one byte more ends them).
  static constexpr std::int64_t largestFile = 64 * 1024 - 1;
  // A batch holds at most this many files and bytes.
  static constexpr std::size_t batchFiles = 64;
  static constexpr std::size_t batchBytes = std::size_t{4} << 20;

  readAhead(const os::Folder& folder, const dirList& list, const sizeIndex& index);

  // What was read of the record's file, copied into `into`, and forgotten here: it is taken
  // once. Nothing if it was not read ahead, or not usefully.
  std::optional<aheadRead> take(const dirEntry& record, std::span<std::byte> into);
  // Keeps what was read of a larger file ahead of the sweep, its first bytes `head`.
  void park(const dirEntry& record, aheadRead read, std::span<const std::byte> head);
  bool parked(const dirEntry& record) const;

 private:
  struct scheduled {
    dirEntry* record;
    std::size_t group;  // where its size's files begin in schedule_
    std::size_t groupSize;
    bool groupWhole;  // every file of its size is scheduled
  };
  struct slot {
    dirEntry* record = nullptr;
    std::span<std::byte> bytes;  // in buffer_
    bool usable = false;
    bool readFailed = false;
    std::optional<std::string> digest;
  };

  void schedule(const dirList& list, const sizeIndex& index);
  void fill();
  void settleSlot(slot& s, const os::WholeRead& read);
  void digestDueFiles();
  bool holdsWholeSize(std::size_t k) const;
  void addDue(std::size_t k, std::size_t count, std::vector<slot*>& due);

  struct parkedRead {
    const dirEntry* record;
    aheadRead read;
    std::vector<std::byte> head;
  };

  const os::Folder& folder_;
  std::vector<parkedRead> parked_;
  std::vector<scheduled> schedule_;
  std::size_t next_ = 0;  // the first file of schedule_ not read yet
  std::size_t batchBegin_ = 0;
  std::vector<slot> batch_;
  std::unique_ptr<std::byte[]> buffer_;
  os::FileBatch files_;
};

}  // namespace morvane
