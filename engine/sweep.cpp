#include "engine/sweep.h"

#include <algorithm>
#include <span>
#include <vector>

#include "engine/digest.h"
#include "engine/log.h"
#include "platform/platform.h"

namespace morvane {
namespace {

// Joined as given: a target "C:\x\" yields "C:\x\/name".
std::string pathOf(const std::string& dirPath, const dirEntry& entry) {
  return dirPath + "/" + entry.name;
}

bool isDigest(const std::string& crc) {
  return !crc.empty() && crc != noCrc;
}

// Reads until the buffer is full or the file ends: a single read may return less.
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

// Why `doomed` must stay, or the empty text when `kept` is another file with the very same
// bytes. Equal digests alone are no proof: MD5 collides on purpose-made files, a file may
// have changed since it was hashed, and a hard link or a symbolic link shares the data.
std::string reasonToKeep(const std::string& dirPath, const dirEntry& doomed, const dirEntry& kept) {
  os::InputFile doomedFile;
  if (const os::Error error = doomedFile.open(pathOf(dirPath, doomed))) {
    return "cannot read it to compare with " + kept.name + ": " + error.text;
  }
  os::InputFile keptFile;
  if (const os::Error error = keptFile.open(pathOf(dirPath, kept))) {
    return "cannot read " + kept.name + " to compare with it: " + error.text;
  }
  if (!doomedFile.isRegular() || !keptFile.isRegular()) {
    return "it or " + kept.name + " is not a regular file";
  }
  if (doomedFile.id() == keptFile.id())
    return "it is the same file as " + kept.name;

  constexpr std::size_t blockSize = 1 << 16;
  std::vector<std::byte> doomedBlock(blockSize);
  std::vector<std::byte> keptBlock(blockSize);
  for (;;) {
    const os::ReadResult a = readFull(doomedFile, doomedBlock);
    if (a.error)
      return "cannot read it to compare with " + kept.name + ": " + a.error.text;
    const os::ReadResult b = readFull(keptFile, keptBlock);
    if (b.error)
      return "cannot read " + kept.name + " to compare with it: " + b.error.text;
    if (a.count != b.count ||
        !std::equal(doomedBlock.begin(), doomedBlock.begin() + static_cast<std::ptrdiff_t>(a.count),
                    keptBlock.begin())) {
      return "its content differs from " + kept.name;
    }
    if (a.count < blockSize)
      return "";
  }
}

}  // namespace

std::int64_t killDuplicates(const std::string& dirPath, const dirList& list) {
  std::int64_t removed = 0;
  for (const auto& p : list) {
    // Only a record nobody has hashed yet serves as a reference: a partner hashed for an
    // earlier reference never becomes one.
    if (p->crc != noCrc)
      continue;
    for (const auto& r : list) {
      if (r->name == p->name)
        continue;
      if (r->size != p->size)
        continue;
      // A reference whose file could not be opened is tried again at each partner.
      if (p->crc == noCrc)
        p->crc = getMD5fromFile(pathOf(dirPath, *p));
      if (r->crc == noCrc)
        r->crc = getMD5fromFile(pathOf(dirPath, *r));
      if (!isDigest(p->crc) || p->crc != r->crc)
        continue;

      // The older copy stays; on a tie to the nanosecond the reference goes.
      const bool referenceOlder = p->modified < r->modified;
      const dirEntry& doomed = referenceOlder ? *r : *p;
      const dirEntry& kept = referenceOlder ? *p : *r;
      logLine("We have a size and md5 match (same files), will now delete " + doomed.name);
      if (const std::string reason = reasonToKeep(dirPath, doomed, kept); !reason.empty()) {
        logLine("Error while deleting " + doomed.name + ": " + reason);
        continue;
      }
      if (const os::Error error = os::removeFile(pathOf(dirPath, doomed))) {
        logLine("Error while deleting " + doomed.name + ": " + error.text);
        continue;
      }
      ++removed;
    }
  }
  return removed;
}

}  // namespace morvane
