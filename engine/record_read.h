// One record's file, read for the crc that getMD5fromFile would give it in the plain sweep.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/ahead/small_files.h"
#include "engine/digest.h"
#include "engine/listing.h"
#include "engine/reference_bytes.h"
#include "platform/platform.h"

namespace morvane {

// A read in progress. It keeps the first failure it meets without logging it; storeCrc()
// logs it once, when the plain sweep would have, so that the log keeps the plain order
// whichever file was read first. The file is read through a handle of its own, opened for
// hashing, or through a handle of the check before a removal, so that the bytes that prove
// a copy are read only once.
class recordRead {
 public:
  // Where `ahead` read the file already, begin() takes what it read. A reference's blocks
  // read in order, and its tail, are kept in `kept` for its later partners.
  recordRead(const os::Folder& folder, dirEntry& record, std::span<std::byte> buffer,
             readObserver onRead, smallFileBatches* ahead = nullptr,
             rememberedBytes* kept = nullptr);
  recordRead(const recordRead&) = delete;
  recordRead& operator=(const recordRead&) = delete;

  dirEntry& record() const { return record_; }
  // Opens the file for hashing and reads its first block, or takes it read ahead.
  void begin();
  // Reads from the first byte through `file`, a check's handle that `opened` says how its
  // open went. A handle refused only because of what a check asks (another program writes
  // the file) does not tell what hashing would meet: the file is opened for hashing then.
  // Closes the hashing handle first: Windows opens a file for a check only while no
  // handle of ours shares writing.
  void beginThrough(os::InputFile& file, const os::Error& opened);
  // Closes the hashing handle; the read goes on only through beginThrough().
  void pause();

  bool next();
  // The file's last `into.size()` bytes, read out of order (blockReader::readTail); nothing
  // where they could not be read, or the file is not read from its handle.
  std::optional<std::span<const std::byte>> readTail(std::span<std::byte> into);
  bool failed() const { return openError_ || readError_; }
  bool ended() const { return blocks_ && blocks_->ended(); }
  std::span<const std::byte> block() const;
  std::uint64_t offset() const { return blocks_ ? blocks_->offset() : 0; }
  std::uint64_t bytesRead() const { return blocks_ ? blocks_->bytesRead() : 0; }
  // Whether what it read came otherwise than through a check's handle.
  bool throughOwnHandle() const { return source_ != source::checkHandle; }
  // Its MD5 was computed ahead of the sweep, with its bytes.
  bool hasDigest() const { return digest_.has_value(); }
  // The file's bytes before its current block are `bytes`, known from the file it agreed
  // with so far: its digest goes on from them, and none of them is read again.
  void knownBefore(std::span<const std::byte> bytes) { before_ = bytes; }

  // Logs what the plain sweep would have logged for the file, once, and gives the record
  // the crc it would have: noCrc or the empty text for the failure met; for a file read to
  // its end `standIn`, where its bytes were proven those of a group, or else its MD5.
  void storeCrc(fileDigester& digester, std::optional<std::string> standIn = std::nullopt);
  // For a file read without failure only until it proved different from another, whose
  // digest nothing needs yet: gives the record `standIn`, which stands for that digest.
  void storeUnhashed(std::string standIn);

 private:
  // Where the bytes come from.
  enum class source {
    none,         // nothing read yet
    ownHandle,    // own_, opened for hashing
    bytesAhead,   // bytes read ahead, the whole file or its failure
    checkHandle,  // a handle of the check before a removal
  };

  void start(os::InputFile& file, source from);
  bool takeAhead();

  const os::Folder& folder_;
  dirEntry& record_;
  std::span<std::byte> buffer_;
  readObserver onRead_;
  smallFileBatches* ahead_;
  rememberedBytes* kept_;
  source source_ = source::none;
  os::InputFile own_;
  std::optional<blockReader> blocks_;
  os::Error openError_;
  bool readError_ = false;
  std::optional<std::string> digest_;  // computed ahead with it
  std::span<const std::byte> before_;
  bool stored_ = false;
};

}  // namespace morvane
