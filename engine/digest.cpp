#include "engine/digest.h"

#include <vector>

#include "engine/listing.h"
#include "engine/log.h"
#include "platform/platform.h"

namespace morvane {
namespace {

constexpr std::size_t blockSize = 1 << 16;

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

std::string getMD5fromFile(const std::string& path) {
  os::InputFile file;
  if (const os::Error error = file.open(path)) {
    logLine("Error while opening file '" + path + "': " + error.text);
    return std::string(noCrc);
  }
  const auto readFailed = [] {
    logLine("Error while copying file into the interface.");
    return std::string();
  };
  // A FIFO would never end and a device such as /dev/zero would be read forever.
  if (!file.isRegular())
    return readFailed();

  os::Md5 md5;
  if (!md5.begin())
    return readFailed();
  std::vector<std::byte> buffer(blockSize);
  for (;;) {
    const os::ReadResult chunk = file.read(buffer);
    if (chunk.error)
      return readFailed();
    if (chunk.count == 0)
      break;
    if (!md5.update(std::span(buffer).first(chunk.count)))
      return readFailed();
  }
  os::Md5::Digest digest;
  if (!md5.finish(digest))
    return readFailed();
  return toHex(digest);
}

}  // namespace morvane
