// The current reference's first bytes, kept so that its later partners are compared with
// it without opening it again, and how a partner's block agrees with them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/digest.h"
#include "engine/listing.h"
#include "platform/platform.h"

namespace morvane {

// The first bytes of the current reference, as many as fit, and its last block, so that its
// later partners are compared with it without opening it again, and its digest can be had
// without a read. A reference's reader (recordRead) fills them with what it reads; memory
// is taken as they grow, and kept for the next reference.
class rememberedBytes final : public blockKeeper {
 public:
  // As many as a reference's later partners are compared with: whole for most files, so
  // that a copy is proven by the check alone, with no digest (a photo, a song, a document).
  static constexpr std::size_t defaultCapacity = std::size_t{64} << 20;
  // As many as are kept of a reference read on alone, for its digest: that digest tells its
  // later partners apart, and memory for more would cost more than it saves.
  static constexpr std::size_t keptWhenReadAlone = 8 * digestBlockSize;
  // The last bytes of a file, read right after its first ones where more lies between.
  static constexpr std::size_t tailSize = firstLookSize;

  explicit rememberedBytes(std::size_t capacity = defaultCapacity)
      : capacity_(capacity), bytes_(capacity) {}

  // Forgets what it held, to keep the bytes of `record` from now on, where `needed`; a file
  // too long to keep whole is hashed along its reads in order then, so that its digest
  // needs no second read, nor an open of a copy.
  void startFor(const dirEntry& record, bool needed);
  bool holdsFor(const dirEntry& record) const { return owner_ == &record; }
  // Keeps a block read in order from the first byte on; the tail and blocks read again
  // are not kept here.
  void keep(std::span<const std::byte> block, std::uint64_t offset) override;
  void keepTail(std::span<const std::byte> tail) override;
  // The reference is read on without a partner beside it, to be hashed: no more than
  // keptWhenReadAlone of it are kept from here on, beyond what is kept already.
  void readOnAlone() { limit_ = std::max(length_, std::min(limit_, keptWhenReadAlone)); }
  // The reference's last tailSize bytes, or nothing where they were not read.
  std::span<const std::byte> tail() const { return tail_.span().first(tailLength_); }
  // Its bytes before `offset`, where all of them are kept; or nothing.
  std::span<const std::byte> before(std::uint64_t offset) const {
    return offset <= length_ ? bytes().first(static_cast<std::size_t>(offset))
                             : std::span<const std::byte>();
  }
  // The reference was read to its end: whether all of it fits is known now.
  void ended() { whole_ = !overflowed_; }
  bool whole() const { return whole_; }
  std::span<const std::byte> bytes() const { return bytes_.span().first(length_); }
  // Whether the bytes up to `end` were hashed along, in order, and nothing past them.
  bool hashedUpTo(std::uint64_t end) const { return hashing_ && next_ == end; }
  // The MD5 of the whole reference, where it was hashed along to its listed size.
  std::optional<std::string> digest();

 private:
  void keepTailFrom(std::span<const std::byte> block, std::uint64_t offset);

  std::size_t capacity_;
  std::size_t limit_ = 0;  // the capacity, or less for a reference read on alone
  const dirEntry* owner_ = nullptr;
  std::uint64_t size_ = 0;  // as listed
  std::uint64_t next_ = 0;  // where the next block read in order begins
  // Left unwritten: pages never written are never resident either.
  blockBuffer bytes_;
  std::size_t length_ = 0;
  blockBuffer tail_{tailSize};
  std::size_t tailLength_ = 0;
  bool overflowed_ = false;
  bool whole_ = false;
  os::Md5 md5_;
  bool hashing_ = false;
  std::optional<std::string> digest_;
};

// How a partner's bytes so far agree with the reference's: alike, different, unsure because
// they reach past the kept bytes, which are not the whole reference, or unknown because a
// read failed.
enum class agreement { alike, different, unsure, failed };

// How a block at `offset` agrees with the kept bytes, `whole` if they are all of the
// reference.
agreement blockAgreement(std::span<const std::byte> block, std::uint64_t offset,
                         std::span<const std::byte> kept, bool whole);

// The one rule for what becomes of a file of a pair once it is known how it agrees with the
// other, asked by the sweep's readers and by the reads ahead alike.
enum class nextStep {
  hash,      // read on to its end and hashed, as the plain sweep hashes it: the digests decide
  setApart,  // read no further: proven different, and hashed only if a comparison needs it
  copy,      // alike to the end: shares the other's crc, and the check before a removal proves it
};

// For a partner that agrees with its reference as `found` says (`failed` also where the
// reference has no bytes to compare with): a file read whole in one read is hashed where it
// differs, as the plain sweep hashes it, a longer one set apart. One alike past the kept
// bytes is hashed on from them: the reference of such a size has its digest taken along its
// reads, so no file is opened again to prove it, and a copy removed meanwhile changes
// nothing.
nextStep partnerStep(agreement found, std::int64_t size);
// For a reference whose first partner proved different, among `filesOfSize` files of its
// size: a longer one is hashed only where a later partner may need its digest.
nextStep referenceStep(std::int64_t size, std::size_t filesOfSize);

// Whether a file of `size` whose first `headRead` bytes were read has a tail of `tailSize`
// bytes apart from them, worth reading before the bytes between.
bool tailApart(std::int64_t size, std::uint64_t headRead);

}  // namespace morvane
