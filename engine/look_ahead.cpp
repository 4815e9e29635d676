#include "engine/look_ahead.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "engine/crc.h"
#include "engine/md5_lanes.h"
#include "engine/read_ahead.h"

namespace morvane {
namespace {

// The files of one look-ahead, read and hashed side by side: `width` files to a set of
// vector lanes, the sets on the threads of `workers`. Each file has a second buffer, so that
// this thread reads the next block of every file into one while the sets hash the blocks in
// the others. The reads, and so the order in which files are read, stay on this thread.
class sideBySide {
 public:
  // Each file's reader holds its first block; `spares` holds a buffer of the same size for
  // each.
  sideBySide(std::span<blockReader* const> files, std::span<const std::span<std::byte>> spares,
             std::size_t width, workerPool& workers)
      : files_(files),
        width_(width),
        workers_(workers),
        own_(files.size()),
        other_(files.size()),
        pieces_(files.size()),
        going_(files.size(), true),
        ending_(files.size(), false),
        digests_(files.size()) {
    for (std::size_t lane = 0; lane < files.size(); ++lane) {
      own_[lane] = files[lane]->buffer();
      other_[lane] = spares[lane];
      if (lane % width == 0) sets_.emplace_back(width);
      sets_.back().start(lane % width);
    }
  }

  // The MD5 of each file, or nothing for one whose read failed. Each reader is left with
  // its own buffer, holding the last block it read.
  std::vector<std::optional<std::string>> run() {
    const std::function<void(std::size_t)> hash = [this](std::size_t set) { hashSet(set); };
    const std::function<void()> readOn = [this] { readNextBlocks(); };
    while (std::find(going_.begin(), going_.end(), true) != going_.end()) {
      for (std::size_t lane = 0; lane < files_.size(); ++lane) {
        pieces_[lane] = going_[lane] ? files_[lane]->block() : std::span<const std::byte>();
        ending_[lane] = going_[lane] && files_[lane]->ended();
      }
      workers_.run(sets_.size(), hash, readOn);
      finishEnded();
    }
    for (std::size_t lane = 0; lane < files_.size(); ++lane) files_[lane]->moveTo(own_[lane]);
    return std::move(digests_);
  }

 private:
  void hashSet(std::size_t set) {
    const std::span<const std::span<const std::byte>> all(pieces_);
    const std::size_t first = set * width_;
    sets_[set].update(all.subspan(first, std::min(width_, all.size() - first)));
  }

  // On this thread, while the sets hash: the next block of each file that goes on, into the
  // buffer that is not being hashed. A file whose read fails is left without a digest.
  void readNextBlocks() {
    for (std::size_t lane = 0; lane < files_.size(); ++lane) {
      if (!going_[lane] || ending_[lane]) continue;
      const std::span<std::byte> into = other_[lane];
      other_[lane] = files_[lane]->buffer();
      going_[lane] = files_[lane]->nextInto(into);
    }
  }

  void finishEnded() {
    for (std::size_t lane = 0; lane < files_.size(); ++lane) {
      if (!ending_[lane]) continue;
      digests_[lane] = toHex(sets_[lane / width_].finish(lane % width_));
      going_[lane] = false;
    }
  }

  std::span<blockReader* const> files_;
  std::size_t width_;
  workerPool& workers_;
  std::vector<md5LaneSet> sets_;
  std::vector<std::span<std::byte>> own_;
  std::vector<std::span<std::byte>> other_;
  std::vector<std::span<const std::byte>> pieces_;
  std::vector<bool> going_;
  std::vector<bool> ending_;
  std::vector<std::optional<std::string>> digests_;
};

}  // namespace

laneLookAhead::laneLookAhead(const os::Folder& folder, const sizeIndex& index,
                             const rememberedBytes& reference, readObserver onRead,
                             std::size_t width, workerPool& workers)
    : folder_(folder),
      index_(index),
      reference_(reference),
      onRead_(std::move(onRead)),
      width_(width),
      workers_(workers) {}

// The partner is to be hashed now. The next partners of the reference that the sweep will
// hash as well, as their first blocks tell, are hashed with it side by side, each in a lane
// of its own; what was read of every partner looked at waits for the sweep to get there.
void laneLookAhead::hashBeside(const dirEntry& p, recordRead& r) {
  if (!worthLanes(r)) return;
  // A partner that agreed with the reference past its first block tells of near copies. Where
  // the reference is kept whole, the next partners' first blocks would not tell which of them
  // are due; past the bytes kept of a longer one, every partner is.
  if (!r.blocks().holdsFirstBlock() && !everyPartnerHashed(p)) return;
  recordRead* const readers[] = {&r};
  hashWithFollowers(p, r.record(), readers);
}

// The plain sweep hashes both now. Longer than its bytes kept, the reference leaves every
// later partner to be hashed too: as it will have its MD5, which then decides, and no
// stand-in for a group of copies.
void laneLookAhead::hashPairBeside(recordRead& p, recordRead& r, std::span<std::byte> pBuffer,
                                   std::span<std::byte> rBuffer) {
  constexpr auto kept = static_cast<std::int64_t>(rememberedBytes::capacity);
  if (!worthLanes(p) || !worthLanes(r) || p.record().size <= kept) return;
  // Two alone are hashed as fast where they are, without reading their first blocks again.
  if (followersOf(p.record(), r.record(), 1).empty()) return;
  // Read side by side in wider blocks than the lanes take: even a first block is read again.
  const bool pRead = p.blocks().restartInto(pBuffer);
  const bool rRead = r.blocks().restartInto(rBuffer);
  if (!pRead || !rRead) {
    // Hashed as the platform's MD5 would, from the first byte again, and failing there.
    if (!pRead) p.hashedElsewhere(std::nullopt);
    if (!rRead) r.hashedElsewhere(std::nullopt);
    return;
  }
  recordRead* const readers[] = {&p, &r};
  hashWithFollowers(p.record(), r.record(), readers);
}

bool laneLookAhead::worthLanes(const recordRead& file) const {
  return width_ > 1 && !file.hasDigest() && !file.failed() &&
         file.record().size > readAhead::largestFile;
}

// `readers`, the files the sweep hashes now, of which r is the last, hashed beside the
// partners after r that are due, each from its first byte again, as the platform's MD5 would
// read it. Alone, the platform's MD5 is as fast.
void laneLookAhead::hashWithFollowers(const dirEntry& p, const dirEntry& r,
                                      std::span<recordRead* const> readers) {
  followerReads due;
  const std::size_t lanes = width_ * laneSets();
  const std::vector<dirEntry*> followers = followersOf(p, r, lanes - readers.size());
  if (followers.empty()) return;
  // A follower takes a buffer for its first block and another, a spare to read on into or
  // one for a copy of that block; a reader, a spare.
  reserveBuffers(2 * followers.size() + readers.size());
  for (dirEntry* follower : followers) lookAhead(p, *follower, due);
  if (due.records.empty()) return;
  std::vector<recordRead*> joined;
  std::vector<blockReader*> files;
  for (recordRead* reader : readers) {
    blockReader& blocks = reader->blocks();
    if (blocks.holdsFirstBlock() || blocks.restart()) {
      joined.push_back(reader);
      files.push_back(&blocks);
    } else {
      reader->hashedElsewhere(std::nullopt);
    }
  }
  for (blockReader& reader : due.readers) files.push_back(&reader);
  std::vector<std::optional<std::string>> digests = hashAll(files);
  for (std::size_t k = 0; k < joined.size(); ++k) {
    joined[k]->hashedElsewhere(std::move(digests[k]));
  }
  for (std::size_t k = 0; k < due.records.size(); ++k) {
    std::optional<std::string>& digest = digests[joined.size() + k];
    const bool failed = !digest;
    park(*due.records[k], aheadRead{0, false, failed, std::move(digest), {}, true}, keptHead{});
  }
  for (const std::span<std::byte> used : due.buffers) giveBack(used);
}

std::vector<std::optional<std::string>> laneLookAhead::hashAll(
    std::span<blockReader* const> files) {
  // Every reader reads into a buffer of the block size, as these are.
  std::vector<std::span<std::byte>> spares;
  std::vector<std::span<std::byte>> others;
  for (const blockReader* file : files) {
    spares.push_back(buffer());
    others.push_back(spares.back().first(file->buffer().size()));
  }
  std::vector<std::optional<std::string>> digests =
      sideBySide(files, others, width_, workers_).run();
  for (const std::span<std::byte> spare : spares) giveBack(spare);
  return digests;
}

// Opens a partner ahead of the sweep and reads its first block. A partner that the sweep
// will hash joins `due`, and only its digest will wait for the sweep, which reads nothing of
// a partner whose digest it has; what was read of any other waits, its file still open
// where there is more to read. An open that fails is left to the sweep to try again.
void laneLookAhead::lookAhead(const dirEntry& p, dirEntry& follower, followerReads& due) {
  auto file = std::make_unique<os::InputFile>();
  if (file->open(folder_, follower.name)) return;
  const std::span<std::byte> into = buffer();
  blockReader head(*file, into, follower.size, onRead_);
  const bool read = head.next();
  const bool more = read && !head.ended();
  if (more && dueAhead(p, head)) {
    due.records.push_back(&follower);
    due.files.push_back(std::move(file));
    due.buffers.push_back(into);  // the reader's, given back when it is done
    due.readers.push_back(std::move(head));
    return;
  }
  aheadRead looked{0, !more, !read, std::nullopt, {}, true};
  if (more) looked.file = std::move(file);
  park(follower, std::move(looked), copyOf(head.block()));
  giveBack(into);
}

// Whether the sweep will hash a partner of the reference whose first block `head` holds:
// as readPartner() decides from it.
bool laneLookAhead::dueAhead(const dirEntry& p, const blockReader& head) const {
  if (!isDigest(p.crc) || everyPartnerHashed(p)) return true;
  const bool held = reference_.holdsFor(p);
  const std::span<const std::byte> kept = held ? reference_.bytes() : std::span<const std::byte>();
  const agreement found = blockAgreement(head.block(), 0, kept, held && reference_.whole());
  return found == agreement::different || (found == agreement::unsure && !isStandIn(p.crc));
}

// This thread reads while the sets hash: one set for each other thread, so that reading and
// hashing go on side by side. Measured on two cores, one set hashed beside the reads takes
// less time and memory than two sets that this thread helps with once it has read.
std::size_t laneLookAhead::laneSets() const {
  return std::max<std::size_t>(1, workers_.size() - 1);
}

// Whether the sweep hashes every partner of the reference that reads to its end: where its
// MD5 is known (no stand-in for a group of copies) and its bytes are not kept whole, what
// agrees with them is only unsure, and its digest decides.
bool laneLookAhead::everyPartnerHashed(const dirEntry& p) const {
  return isDigest(p.crc) && !isStandIn(p.crc) && !(reference_.holdsFor(p) && reference_.whole());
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

void laneLookAhead::park(const dirEntry& record, aheadRead read, keptHead head) {
  read.count = head.count;
  parked_.push_back(parkedRead{&record, std::move(read), head});
}

void laneLookAhead::reserveBuffers(std::size_t count) {
  if (spare_.size() >= count) return;
  // Every one of them will be filled by a read, and the pages are backed at once, not one
  // fault at a time as the reads touch them.
  const std::size_t missing = count - spare_.size();
  slabs_.push_back(std::make_unique_for_overwrite<std::byte[]>(missing * digestBlockSize));
  os::backWithMemory({slabs_.back().get(), missing * digestBlockSize});
  for (std::size_t k = 0; k < missing; ++k) {
    spare_.emplace_back(slabs_.back().get() + k * digestBlockSize, digestBlockSize);
  }
}

std::span<std::byte> laneLookAhead::buffer() {
  reserveBuffers(1);
  const std::span<std::byte> spare = spare_.back();
  spare_.pop_back();
  return spare;
}

laneLookAhead::keptHead laneLookAhead::copyOf(std::span<const std::byte> bytes) {
  keptHead head{buffer(), bytes.size()};
  std::copy(bytes.begin(), bytes.end(), head.buffer.begin());
  return head;
}

void laneLookAhead::giveBack(std::span<std::byte> buffer) {
  spare_.push_back(buffer);
}

bool laneLookAhead::parked(const dirEntry& record) const {
  return std::any_of(parked_.begin(), parked_.end(),
                     [&record](const parkedRead& p) { return p.record == &record; });
}

std::optional<aheadRead> laneLookAhead::take(const dirEntry& record, std::span<std::byte> into) {
  const auto found = std::find_if(parked_.begin(), parked_.end(),
                                  [&record](const parkedRead& p) { return p.record == &record; });
  if (found == parked_.end() || into.size() < found->head.count) return std::nullopt;
  std::copy_n(found->head.buffer.begin(), found->head.count, into.begin());
  aheadRead read = std::move(found->read);
  if (!found->head.buffer.empty()) giveBack(found->head.buffer);
  parked_.erase(found);
  return read;
}

}  // namespace morvane
