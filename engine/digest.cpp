#include "engine/digest.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "engine/crc.h"
#include "engine/listing.h"
#include "engine/log.h"

namespace morvane {

void blockBuffer::backUpTo(std::size_t length) {
  length = std::min(length, size_);
  if (length <= backed_) return;
  os::backWithMemory(span().subspan(backed_, length - backed_));
  backed_ = length;
}

std::string toHex(const os::Md5::Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

bool sameBytes(std::span<const std::byte> a, std::span<const std::byte> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::string openFailed(const os::Folder& folder, const std::string& name, const os::Error& error) {
  logLine("Error while opening file '" + shown(pathOf(folder, name)) + "': " + error.text);
  return std::string(noCrc);
}

std::string readFailed() {
  logLine("Error while copying file into the interface.");
  return std::string(readFailedCrc);
}

blockReader::blockReader(os::InputFile& file, std::span<std::byte> buffer,
                         std::int64_t expectedSize, readObserver observer, blockKeeper* keeper)
    : file_(&file),
      buffer_(buffer),
      expected_(expectedSize),
      observer_(std::move(observer)),
      keeper_(keeper) {}

blockReader::blockReader(std::span<std::byte> buffer, std::size_t count, bool whole)
    : file_(nullptr),
      buffer_(buffer),
      expected_(static_cast<std::int64_t>(count)),
      count_(count),
      done_(count),
      ended_(whole),
      checked_(true) {}

namespace {
const os::Error nothingToRead{EBADF, "there is nothing left to read"};
}  // namespace

bool blockReader::fail(os::Error error) {
  error_ = std::move(error);
  count_ = 0;
  return false;
}

// A FIFO would never end and a device such as /dev/zero would be read forever.
bool blockReader::checkRegular() {
  checked_ = true;
  return file_->isRegular() || fail(os::Error{os::notRegularError, "it is not a regular file"});
}

bool blockReader::next() {
  // Only a link, or an entry listed with no size, can be something else than a regular
  // file from the start: those are asked first. Another entry may have been swapped for
  // something else since the listing, which then reads otherwise than expected.
  if (file_ == nullptr) return fail(nothingToRead);
  if (!checked_ && (expected_ <= 0 || file_->isLink()) && !checkRegular()) return false;
  if (!fill(wanted())) return false;
  if (!checked_ && readOtherwiseThanExpected() && !checkRegular()) return false;
  if (observer_ && count_ > 0) observer_(block(), offset());
  if (keeper_ != nullptr) keeper_->keep(block(), offset());
  return true;
}

// A block, or one byte more than the expected size leaves, so that a file of that size
// ends with the read of its last bytes.
std::span<std::byte> blockReader::wanted() const {
  const auto expected = static_cast<std::uint64_t>(expected_);
  // A file that the buffer holds whole is read whole at once; its end shows in a read after.
  if (done_ == 0 && expected_ >= 0 && expected > buffer_.size()) {
    return buffer_.first(std::min(firstLookSize, buffer_.size()));
  }
  if (expected_ >= 0 && done_ <= expected && expected - done_ < buffer_.size()) {
    return buffer_.first(static_cast<std::size_t>(expected - done_ + 1));
  }
  return buffer_;
}

bool blockReader::fill(std::span<std::byte> wanted) {
  count_ = 0;
  ended_ = false;
  const bool acrossTail =
      !tail_.empty() && done_ < tailAt() + tail_.size() && done_ + wanted.size() > tailAt();
  if (!(acrossTail ? fillAcrossTail(wanted) : readInto(wanted))) return false;
  done_ += count_;
  return true;
}

// A single read may give less than asked; only a read that gives nothing is sure to be at
// the end, or one that stops short exactly where the file was expected to end.
bool blockReader::readInto(std::span<std::byte> part) {
  const auto expected = static_cast<std::uint64_t>(expected_);
  while (count_ < part.size() && !ended_) {
    const os::ReadResult chunk = file_->read(part.subspan(count_));
    if (chunk.error) return fail(chunk.error);
    count_ += chunk.count;
    ended_ =
        chunk.count == 0 || (count_ < part.size() && expected_ >= 0 && done_ + count_ == expected);
  }
  return true;
}

// The bytes before the tail read from the file, the tail's taken from where readTail() kept
// them, and what lies after it read from the file again: a file that grew is read on.
bool blockReader::fillAcrossTail(std::span<std::byte> wanted) {
  if (done_ < tailAt() && !readInto(wanted.first(static_cast<std::size_t>(tailAt() - done_)))) {
    return false;
  }
  if (ended_) return true;  // it ended before its tail: it shrank
  const auto from = static_cast<std::size_t>(done_ + count_ - tailAt());
  const std::size_t taken = std::min(tail_.size() - from, wanted.size() - count_);
  std::memcpy(wanted.data() + count_, tail_.data() + from, taken);
  count_ += taken;
  if (os::Error error = file_->seek(done_ + count_)) return fail(std::move(error));
  return readInto(wanted);
}

bool blockReader::readOtherwiseThanExpected() const {
  const auto expected = static_cast<std::uint64_t>(expected_);
  return done_ > expected || (ended_ && done_ != expected);
}

std::optional<std::span<const std::byte>> blockReader::readTail(std::span<std::byte> into) {
  if (file_ == nullptr || expected_ < static_cast<std::int64_t>(into.size())) return std::nullopt;
  const std::uint64_t at = static_cast<std::uint64_t>(expected_) - into.size();
  std::size_t count = 0;
  os::Error error = file_->seek(at);
  while (!error && count < into.size()) {
    const os::ReadResult chunk = file_->read(into.subspan(count));
    error = chunk.error;
    if (chunk.count == 0) break;
    count += chunk.count;
  }
  if (os::Error back = file_->seek(done_)) {
    fail(std::move(back));
    return std::nullopt;
  }
  if (error) return std::nullopt;
  if (observer_ && count > 0) observer_(into.first(count), at);
  if (count == into.size()) tail_ = into;
  if (keeper_ != nullptr) keeper_->keepTail(into.first(count));
  return into.first(count);
}

bool blockReader::restart() {
  if (file_ == nullptr) return ended_ || fail(nothingToRead);  // it holds the whole file
  if (os::Error error = file_->seek(0)) return fail(std::move(error));
  done_ = 0;
  return next();
}

fileDigester::fileDigester(readObserver observer) : observer_(std::move(observer)) {}

std::optional<std::string> fileDigester::quietly(const os::Folder& folder, const std::string& name,
                                                 std::int64_t expectedSize) {
  os::InputFile file;
  if (file.open(folder, name)) return std::nullopt;
  blockReader blocks(file, buffer_.span(), expectedSize, observer_);
  if (!blocks.next()) return std::nullopt;
  return hashOn(blocks);
}

std::optional<std::string> fileDigester::hashOn(blockReader& blocks,
                                                std::span<const std::byte> before) {
  const bool fromBefore = !before.empty() && blocks.offset() == before.size();
  if (!fromBefore && !blocks.holdsFirstBlock() && !blocks.restart()) return std::nullopt;
  if (!md5_.begin()) return std::nullopt;
  if (fromBefore && !md5_.update(before)) return std::nullopt;
  for (;;) {
    if (!md5_.update(blocks.block())) return std::nullopt;
    if (blocks.ended()) break;
    if (!blocks.next()) return std::nullopt;
  }
  os::Md5::Digest digest;
  if (!md5_.finish(digest)) return std::nullopt;
  return toHex(digest);
}

std::optional<std::string> fileDigester::ofBytes(std::span<const std::byte> bytes) {
  os::Md5::Digest digest;
  if (!md5_.begin() || !md5_.update(bytes) || !md5_.finish(digest)) return std::nullopt;
  return toHex(digest);
}

}  // namespace morvane
