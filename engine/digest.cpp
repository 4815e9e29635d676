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

}  // namespace

std::string readFailed() {
  logLine("Error while copying file into the interface.");
  return std::string();
}

std::span<std::byte> headOf(std::span<std::byte> buffer, const os::InputFile& file) {
  const auto size = static_cast<std::uint64_t>(file.size());
  return size > 0 && size < buffer.size() ? buffer.first(size) : buffer;
}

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

std::string getMD5fromFile(const os::Folder& folder, const std::string& name) {
  return fileDigester().fromFile(folder, name);
}

fileDigester::fileDigester(readObserver observer)
    : observer_(std::move(observer)), head_(digestBlockSize), buffer_(digestBlockSize) {}

os::ReadResult fileDigester::read(os::InputFile& file, std::span<std::byte> buffer) {
  const os::ReadResult result = readFull(file, buffer);
  if (observer_ && result.count > 0) observer_(result.count);
  return result;
}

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
  headSize_ = 0;
  os::InputFile file;
  if (std::optional<std::string> failed = open(folder, name, file)) return *failed;
  const os::ReadResult head = read(file, headOf(head_, file));
  if (head.error) return readFailed();
  std::string digest = fromOpenFile(file, std::span(head_).first(head.count));
  if (!digest.empty()) headSize_ = head.count;
  return digest;
}

std::string fileDigester::fromOpenFile(os::InputFile& file, std::span<const std::byte> head) {
  if (!md5_.begin() || !md5_.update(head)) return readFailed();
  // The end is a short block, or the size the file had when it was opened: reading that
  // much spares the read that would only find the end.
  const auto size = static_cast<std::uint64_t>(file.size());
  std::uint64_t total = head.size();
  const auto ended = [&](std::size_t lastRead) {
    return lastRead < digestBlockSize || (size > 0 && total >= size);
  };
  bool done = !head.empty() && ended(head.size());
  while (!done) {
    const os::ReadResult chunk = read(file, buffer_);
    if (chunk.error) return readFailed();
    if (!md5_.update(std::span(buffer_).first(chunk.count))) return readFailed();
    total += chunk.count;
    done = ended(chunk.count);
  }
  os::Md5::Digest digest;
  if (!md5_.finish(digest)) return readFailed();
  return toHex(digest);
}

}  // namespace morvane
