#include "plain_sweep.h"

#include <vector>

#include "engine/crc.h"
#include "engine/digest.h"
#include "engine/log.h"
#include "engine/removal_check.h"

namespace morvane::test {

std::string getMD5fromFile(const os::Folder& folder, const std::string& name,
                           std::int64_t expectedSize) {
  os::InputFile file;
  if (const os::Error error = file.open(folder, name)) return openFailed(folder, name, error);
  std::vector<std::byte> buffer(digestBlockSize);
  blockReader blocks(file, buffer, expectedSize, {});
  if (!blocks.next()) return readFailed();
  std::optional<std::string> digest = fileDigester().hashOn(blocks);
  return digest ? *digest : readFailed();
}

namespace {

// The check before a removal, for a pair matched by digest: removes `doomed` when `kept`
// holds the very same bytes.
std::string removeIfIdentical(const os::Folder& folder, const dirEntry& doomed,
                              const dirEntry& kept) {
  pairBuffers buffers;
  removalCheck check(folder, roles{doomed, kept}, buffers, {});
  return check.remove();
}

}  // namespace

std::int64_t plainSweep(const os::Folder& folder, const dirList& list) {
  std::int64_t removed = 0;
  for (const auto& p : list) {
    if (p->crc != noCrc) continue;
    for (const auto& r : list) {
      if (r->name == p->name || r->size != p->size) continue;
      if (p->crc == noCrc) p->crc = getMD5fromFile(folder, p->name);
      if (r->crc == noCrc) r->crc = getMD5fromFile(folder, r->name);
      if (p->crc.empty() || p->crc == noCrc || p->crc != r->crc) continue;
      const bool referenceOlder = p->modified < r->modified;
      const dirEntry& doomed = referenceOlder ? *r : *p;
      const dirEntry& kept = referenceOlder ? *p : *r;
      logLine("We have a size and md5 match (same files), will now delete " + shown(doomed.name));
      if (const std::string reason = removeIfIdentical(folder, doomed, kept); !reason.empty()) {
        logLine("Error while deleting " + shown(doomed.name) + ": " + reason);
        continue;
      }
      ++removed;
    }
  }
  return removed;
}

}  // namespace morvane::test
