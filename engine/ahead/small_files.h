// Reads made ahead of the sweep's plain order, for speed alone, and all that the sweep's
// readers see of them: small files read many at a time, with the digests that the sweep will
// surely need computed side by side in vector lanes. They log nothing and decide nothing:
// what they read of a file waits until the plain order gets to it, and is taken then as if
// the file were read then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/lanes/workers.h"
#include "engine/listing.h"
#include "engine/size_index.h"
#include "platform/platform.h"

namespace morvane {

// What was read of a file ahead.
struct aheadRead {
  std::size_t count = 0;  // the bytes copied out: the whole file, as listed
  bool readFailed = false;
  // Its MD5, where it is known that the sweep will hash the file.
  std::optional<std::string> digest;
};

// The sweep first reads the files of a size when it meets the first of them as a
// reference, and then every one of them in list order. The files of one block, listed as
// plain files, are read in that order here, a batch at a time, so that the platform reads
// them in few calls. Only a failed read is kept to be reported: a file that failed to open,
// or read otherwise than listed, is left for the sweep to open when it gets there, as if it
// had never been read ahead.
class smallFileBatches {
 public:
  // Files up to this size are read ahead (one read of one byte more ends them).
  static constexpr std::int64_t largestFile = 64 * 1024 - 1;
  // A batch holds at most this many files for each thread that reads it, and this many
  // bytes in all.
  static constexpr std::size_t batchFiles = 64;
  static constexpr std::size_t batchBytes = std::size_t{4} << 20;
  // The files of a part of a batch, which one thread reads.
  static constexpr std::size_t leastShare = 16;

  // Their digests are computed `laneWidth` at a time on each thread of `workers`.
  smallFileBatches(const os::Folder& folder, const sizeIndex& index, std::size_t laneWidth,
                   workerPool& workers);

  // What was read of the record's file, copied into `into`, and forgotten here: it is taken
  // once. Nothing if it was not read ahead, or not usefully.
  std::optional<aheadRead> take(const dirEntry& record, std::span<std::byte> into);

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

  void schedule(const sizeIndex& index);
  void fill();
  void readBatch(std::span<os::WholeRead> reads);
  void keepOutcome(slot& s, const os::WholeRead& read);
  void digestDueFiles();
  bool holdsWholeSize(std::size_t k) const;
  void addDue(std::size_t k, std::size_t count, std::vector<slot*>& due);

  const os::Folder& folder_;
  std::size_t laneWidth_;
  workerPool& workers_;
  std::vector<scheduled> schedule_;
  std::size_t next_ = 0;  // the first file of schedule_ not read yet
  std::size_t batchBegin_ = 0;
  std::vector<slot> batch_;
  std::unique_ptr<std::byte[]> buffer_;
  std::vector<std::unique_ptr<os::FileBatch>> readers_;  // one a thread
  std::size_t taken_ = 0;                                // where the last take was found
};

}  // namespace morvane
