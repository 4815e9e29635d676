#include "engine/look_ahead.h"

#include <algorithm>
#include <utility>

#include "engine/crc.h"
#include "engine/md5_lanes.h"
#include "engine/read_ahead.h"

namespace morvane {
namespace {

// Hashes what each file's reader holds, then reads it on: false for a file that is done,
// its digest given, or whose read failed.
bool hashAndReadOn(md5LaneSet& lanes, std::size_t lane, blockReader& file,
                   std::optional<std::string>& digest) {
  if (file.ended()) {
    digest = toHex(lanes.finish(lane));
    return false;
  }
  return file.next();
}

// The MD5s of the files that `files` read, each from the first block it holds (which must
// be the first) on, read and hashed side by side in `width` vector lanes: nothing for a
// file whose read failed.
std::vector<std::optional<std::string>> hashSideBySide(std::span<blockReader* const> files,
                                                       std::size_t width) {
  std::vector<std::optional<std::string>> digests(files.size());
  md5LaneSet lanes(width);
  for (std::size_t lane = 0; lane < files.size(); ++lane) lanes.start(lane);
  std::vector<bool> going(files.size(), true);
  std::vector<std::span<const std::byte>> pieces(files.size());
  while (std::find(going.begin(), going.end(), true) != going.end()) {
    for (std::size_t lane = 0; lane < files.size(); ++lane) {
      pieces[lane] = going[lane] ? files[lane]->block() : std::span<const std::byte>();
    }
    lanes.update(pieces);
    for (std::size_t lane = 0; lane < files.size(); ++lane) {
      going[lane] = going[lane] && hashAndReadOn(lanes, lane, *files[lane], digests[lane]);
    }
  }
  return digests;
}

}  // namespace

laneLookAhead::laneLookAhead(const os::Folder& folder, const sizeIndex& index,
                             const rememberedBytes& reference, readObserver onRead,
                             std::size_t width)
    : folder_(folder),
      index_(index),
      reference_(reference),
      onRead_(std::move(onRead)),
      width_(width) {}

// The partner is to be hashed now. The next partners of the reference that the sweep will
// hash as well, as their first blocks tell, are hashed with it side by side, each in a lane
// of its own; what was read of every partner looked at waits for the sweep to get there.
void laneLookAhead::hashBeside(const dirEntry& p, recordRead& r) {
  if (width_ == 1 || r.hasDigest() || r.failed() || r.record().size <= readAhead::largestFile) {
    return;
  }
  // A partner that differs from the reference in its first block tells that files of this
  // size differ early, and that the next partners' first blocks will tell whether they are
  // due; one that agreed further tells of near copies, which their first blocks would not.
  if (!r.blocks().holdsFirstBlock()) return;
  followerReads due;
  for (dirEntry* follower : followersOf(p, r.record(), width_ - 1)) lookAhead(p, *follower, due);
  if (due.records.empty()) return;  // alone, the platform's MD5 is as fast
  std::vector<blockReader*> lanes{&r.blocks()};
  for (blockReader& reader : due.readers) lanes.push_back(&reader);
  std::vector<std::optional<std::string>> digests = hashSideBySide(lanes, width_);
  r.hashedElsewhere(std::move(digests.front()));
  digests.erase(digests.begin());
  for (std::size_t k = 0; k < due.records.size(); ++k) {
    const bool failed = !digests[k];
    park(*due.records[k], aheadRead{0, false, failed, std::move(digests[k]), {}, true},
         std::move(due.heads[k]));
  }
  for (std::vector<std::byte>& used : due.buffers) giveBack(std::move(used));
}

// Opens a partner ahead of the sweep and reads its first block. A partner that the sweep
// will hash joins `due`; what was read of any other waits for the sweep, its file still open
// where there is more to read. An open that fails is left to the sweep to try again.
void laneLookAhead::lookAhead(const dirEntry& p, dirEntry& follower, followerReads& due) {
  auto file = std::make_unique<os::InputFile>();
  if (file->open(folder_, follower.name)) return;
  std::vector<std::byte> into = buffer();
  blockReader head(*file, into, follower.size, onRead_);
  const bool read = head.next();
  const bool more = read && !head.ended();
  if (more && dueAhead(p, head)) {
    due.records.push_back(&follower);
    due.heads.push_back(copyOf(head.block()));
    due.files.push_back(std::move(file));
    due.buffers.push_back(std::move(into));  // its heap block, and so the reader's, stays
    due.readers.push_back(std::move(head));
    return;
  }
  aheadRead looked{0, !more, !read, std::nullopt, {}, true};
  if (more) looked.file = std::move(file);
  park(follower, std::move(looked), copyOf(head.block()));
  giveBack(std::move(into));
}

// Whether the sweep will hash a partner of the reference whose first block `head` holds:
// as readPartner() decides from it.
bool laneLookAhead::dueAhead(const dirEntry& p, const blockReader& head) const {
  if (!isDigest(p.crc)) return true;
  const bool held = reference_.holdsFor(p);
  const std::span<const std::byte> kept = held ? reference_.bytes() : std::span<const std::byte>();
  const agreement found = blockAgreement(head.block(), 0, kept, held && reference_.whole());
  return found == agreement::different || (found == agreement::unsure && !isStandIn(p.crc));
}

// The partners of the reference after `r`, up to `most`, that no one has read yet.
std::vector<dirEntry*> laneLookAhead::followersOf(const dirEntry& p, const dirEntry& r,
                                                  std::size_t most) {
  const std::span<const std::size_t> partners = index_.partnersOf(p);
  const dirList& list = index_.list();
  if (followed_ != &p) {
    followed_ = &p;
    followedTo_ = 0;
  }
  while (followedTo_ < partners.size() && list[partners[followedTo_]].get() != &r) ++followedTo_;
  std::vector<dirEntry*> followers;
  for (std::size_t at = followedTo_ + 1; at < partners.size() && followers.size() < most; ++at) {
    dirEntry* follower = list[partners[at]].get();
    if (follower == &p || follower->crc != noCrc || !follower->regular || parked(*follower)) {
      continue;
    }
    followers.push_back(follower);
  }
  return followers;
}

void laneLookAhead::park(const dirEntry& record, aheadRead read, std::vector<std::byte> head) {
  read.count = head.size();
  parked_.push_back(parkedRead{&record, std::move(read), std::move(head)});
}

std::vector<std::byte> laneLookAhead::buffer() {
  if (spare_.empty()) return std::vector<std::byte>(digestBlockSize);
  std::vector<std::byte> spare = std::move(spare_.back());
  spare_.pop_back();
  spare.resize(digestBlockSize);
  return spare;
}

std::vector<std::byte> laneLookAhead::copyOf(std::span<const std::byte> bytes) {
  std::vector<std::byte> copy = buffer();
  copy.assign(bytes.begin(), bytes.end());
  return copy;
}

void laneLookAhead::giveBack(std::vector<std::byte> buffer) {
  spare_.push_back(std::move(buffer));
}

bool laneLookAhead::parked(const dirEntry& record) const {
  return std::any_of(parked_.begin(), parked_.end(),
                     [&record](const parkedRead& p) { return p.record == &record; });
}

std::optional<aheadRead> laneLookAhead::take(const dirEntry& record, std::span<std::byte> into) {
  const auto found = std::find_if(parked_.begin(), parked_.end(),
                                  [&record](const parkedRead& p) { return p.record == &record; });
  if (found == parked_.end() || into.size() < found->head.size()) return std::nullopt;
  std::copy(found->head.begin(), found->head.end(), into.begin());
  aheadRead read = std::move(found->read);
  giveBack(std::move(found->head));
  parked_.erase(found);
  return read;
}

}  // namespace morvane
