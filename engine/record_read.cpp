/*
 * Carries one record's file from its opening to its stored crc, with bytes that were read ahead or
 * that come through its own handle or a check's. begin() or beginThrough() has to come first and,
 * unless it fails, leaves the first block ready; next() then moves on block by block. A failure
 * stays in openError_ or readError_ and stops further reads until the file is begun again.
 * storeCrc() and storeUnhashed() share stored_, so that the record gets its crc once.
 */
#include "engine/record_read.h"

#include <cassert>
#include <utility>

namespace morvane {

recordRead::recordRead(const os::Folder& folder, dirEntry& record, std::span<std::byte> buffer,
                       readObserver onRead, smallFileBatches* ahead, rememberedBytes* kept)
    : folder_(folder),
      record_(record),
      buffer_(buffer),
      onRead_(std::move(onRead)),
      ahead_(ahead),
      kept_(kept) {}

void recordRead::begin() {
  if (takeAhead()) return;
  openError_ = own_.open(folder_, record_.name);
  if (!openError_) start(own_, source::ownHandle);
}

bool recordRead::takeAhead() {
  std::optional<aheadRead> taken = ahead_ ? ahead_->take(record_, buffer_) : std::nullopt;
  if (!taken) return false;
  openError_ = os::Error{};
  readError_ = taken->readFailed;
  digest_ = std::move(taken->digest);
  source_ = source::bytesAhead;
  blocks_.emplace(buffer_, taken->count, true);
  if (onRead_ && taken->count > 0) onRead_(blocks_->block(), 0);
  if (kept_ != nullptr && !readError_) kept_->keep(blocks_->block(), 0);
  return true;
}

void recordRead::pause() {
  own_.close();
}

void recordRead::beginThrough(os::InputFile& file, const os::Error& opened) {
  pause();
  if (os::refusedOnlyForComparison(opened)) {
    begin();
    return;
  }
  openError_ = opened;
  if (!openError_) start(file, source::checkHandle);
}

void recordRead::start(os::InputFile& file, source from) {
  source_ = from;
  // A digest computed ahead belongs to the bytes read then, not to those this handle is about to
  // give.
  digest_.reset();
  readError_ = false;
  blocks_.emplace(file, buffer_, record_.size, onRead_, kept_);
  next();
}

bool recordRead::next() {
  if (failed() || !blocks_) return false;
  // A false result counts as a failed read, not as the end of the file, which ended() tells.
  readError_ = !blocks_->next();
  return !readError_;
}

std::optional<std::span<const std::byte>> recordRead::readTail(std::span<std::byte> into) {
  if (failed() || !blocks_ || source_ == source::bytesAhead) return std::nullopt;
  std::optional<std::span<const std::byte>> tail = blocks_->readTail(into);
  // A missing tail is no failure by itself: without an error in the blocks, reading in order can
  // go on.
  readError_ = !tail && blocks_->error();
  return tail;
}

std::span<const std::byte> recordRead::block() const {
  return failed() || !blocks_ ? std::span<const std::byte>() : blocks_->block();
}

void recordRead::storeCrc(fileDigester& digester, std::optional<std::string> standIn) {
  if (stored_) return;
  stored_ = true;
  if (openError_) {
    record_.crc = openFailed(folder_, record_.name, openError_);
    return;
  }
  assert(blocks_);
  if (!readError_ && standIn) {
    assert(ended());
    record_.crc = std::move(*standIn);
    return;
  }
  // A digest computed ahead spares the hashing; where hashOn() gives none, the record ends as
  // after a read error, with readFailed().
  std::optional<std::string> digest = readError_ ? std::nullopt
                                      : digest_  ? std::move(digest_)
                                                 : digester.hashOn(*blocks_, before_);
  record_.crc = digest ? std::move(*digest) : readFailed();
}

void recordRead::storeUnhashed(std::string standIn) {
  assert(!failed() && !stored_);
  stored_ = true;
  record_.crc = std::move(standIn);
}

}  // namespace morvane
