#include "engine/digest.h"

#include <algorithm>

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

}  // namespace

std::string readFailed() {
  logLine("Error while copying file into the interface.");
  return std::string();
}

os::ReadResult readFull(os::InputFile& file, std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const os::ReadResult chunk = file.read(buffer.subspan(filled));
    if (chunk.error)
      return chunk;
    if (chunk.count == 0)
      break;
    filled += chunk.count;
  }
  return os::ReadResult{filled, os::Error{}};
}

std::string getMD5fromFile(const std::string& path) {
  return fileDigester().fromFile(path);
}

fileDigester::fileDigester() : head_(digestBlockSize), buffer_(digestBlockSize) {}

std::optional<std::string> fileDigester::open(const std::string& path, os::InputFile& file) {
  if (const os::Error error = file.open(path)) {
    logLine("Error while opening file '" + path + "': " + error.text);
    return std::string(noCrc);
  }
  // A FIFO would never end and a device such as /dev/zero would be read forever.
  if (!file.isRegular())
    return readFailed();
  return std::nullopt;
}

std::string fileDigester::fromFile(const std::string& path) {
  headSize_ = 0;
  os::InputFile file;
  if (std::optional<std::string> failed = open(path, file))
    return *failed;
  const os::ReadResult head = readFull(file, head_);
  if (head.error)
    return readFailed();
  std::string digest = hash(file, std::span(head_).first(head.count));
  if (!digest.empty())
    headSize_ = head.count;
  return digest;
}

std::string fileDigester::fromOpenFile(os::InputFile& file, std::span<const std::byte> head) {
  return hash(file, head);
}

std::string fileDigester::hash(os::InputFile& file, std::span<const std::byte> head) {
  if (!md5_.begin() || !md5_.update(head))
    return readFailed();
  // A head shorter than a block already met the end of the file.
  if (head.size() == digestBlockSize || head.empty()) {
    for (;;) {
      const os::ReadResult chunk = readFull(file, buffer_);
      if (chunk.error)
        return readFailed();
      if (!md5_.update(std::span(buffer_).first(chunk.count)))
        return readFailed();
      if (chunk.count < buffer_.size())
        break;
    }
  }
  os::Md5::Digest digest;
  if (!md5_.finish(digest))
    return readFailed();
  return toHex(digest);
}

}  // namespace morvane
