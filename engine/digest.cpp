#include "engine/digest.h"

#include "engine/listing.h"
#include "engine/log.h"

namespace morvane {
namespace {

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

// Reads until the buffer is full or the file ends: a single read may give less.
os::ReadResult readFull(os::InputFile& file, std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const os::ReadResult chunk = file.read(buffer.subspan(filled));
    if (chunk.error) return chunk;
    if (chunk.count == 0) break;
    filled += chunk.count;
  }
  return os::ReadResult{filled, os::Error{}};
}

}  // namespace

std::string readFailed() {
  logLine("Error while copying file into the interface.");
  return std::string();
}

blockReader::blockReader(os::InputFile& file, std::span<std::byte> buffer,
                         const readObserver& observer)
    : file_(file), buffer_(buffer), observer_(observer) {}

bool blockReader::next() {
  // A size of 0 is also what files report that have none, as /proc's do: read to a short
  // block then.
  const auto size = static_cast<std::uint64_t>(file_.size());
  std::span<std::byte> wanted = buffer_;
  if (size > done_ && size - done_ < wanted.size()) wanted = wanted.first(size - done_);
  const os::ReadResult result = readFull(file_, wanted);
  if (result.error) {
    error_ = result.error;
    count_ = 0;
    return false;
  }
  count_ = result.count;
  done_ += count_;
  ended_ = count_ < wanted.size() || (size > 0 && done_ >= size);
  if (observer_ && count_ > 0) observer_(count_);
  return true;
}

bool blockReader::restart() {
  if (const os::Error error = file_.rewind()) {
    error_ = error;
    return false;
  }
  done_ = 0;
  return next();
}

std::string getMD5fromFile(const os::Folder& folder, const std::string& name) {
  return fileDigester().fromFile(folder, name);
}

fileDigester::fileDigester(readObserver observer)
    : observer_(std::move(observer)), buffer_(digestBlockSize) {}

std::optional<std::string> fileDigester::open(const os::Folder& folder, const std::string& name,
                                              os::InputFile& file) {
  if (const os::Error error = file.open(folder, name)) {
    logLine("Error while opening file '" + pathOf(folder, name) + "': " + error.text);
    return std::string(noCrc);
  }
  // A FIFO would never end and a device such as /dev/zero would be read forever.
  if (!file.isRegular()) return readFailed();
  return std::nullopt;
}

std::string fileDigester::fromFile(const os::Folder& folder, const std::string& name) {
  os::InputFile file;
  if (std::optional<std::string> failed = open(folder, name, file)) return *failed;
  blockReader blocks(file, buffer_, observer_);
  if (!blocks.next()) return readFailed();
  return fromBlocks(blocks);
}

std::string fileDigester::fromBlocks(blockReader& blocks) {
  std::optional<std::string> digest = hashOn(blocks);
  return digest ? *digest : readFailed();
}

std::optional<std::string> fileDigester::quietly(const os::Folder& folder,
                                                 const std::string& name) {
  os::InputFile file;
  if (file.open(folder, name) || !file.isRegular()) return std::nullopt;
  blockReader blocks(file, buffer_, observer_);
  if (!blocks.next()) return std::nullopt;
  return hashOn(blocks);
}

std::optional<std::string> fileDigester::hashOn(blockReader& blocks) {
  if (!blocks.holdsFirstBlock() && !blocks.restart()) return std::nullopt;
  if (!md5_.begin()) return std::nullopt;
  for (;;) {
    if (!md5_.update(blocks.block())) return std::nullopt;
    if (blocks.ended()) break;
    if (!blocks.next()) return std::nullopt;
  }
  os::Md5::Digest digest;
  if (!md5_.finish(digest)) return std::nullopt;
  return toHex(digest);
}

}  // namespace morvane
