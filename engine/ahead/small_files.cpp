#include "engine/ahead/small_files.h"

#include <algorithm>

#include "engine/digest.h"
#include "engine/lanes/md5_lanes.h"
#include "engine/reference_bytes.h"

namespace morvane {
namespace {

std::size_t bufferFor(std::int64_t size) {
  return static_cast<std::size_t>(size) + 1;
}

}  // namespace

smallFileBatches::smallFileBatches(const os::Folder& folder, const sizeIndex& index,
                                   std::size_t laneWidth, workerPool& workers)
    : folder_(folder), laneWidth_(laneWidth), workers_(workers) {
  schedule(index);
  if (schedule_.empty()) return;
  buffer_ = std::make_unique_for_overwrite<std::byte[]>(batchBytes);
  for (std::size_t k = 0; k < workers_.size(); ++k) {
    readers_.push_back(std::make_unique<os::FileBatch>());
  }
}

void smallFileBatches::schedule(const sizeIndex& index) {
  const dirList& list = index.list();
  for (const std::span<const std::size_t> group : index.sharedSizes()) {
    const std::int64_t size = list[group.front()]->size;
    if (size <= 0 || size > largestFile) continue;
    const std::size_t begin = schedule_.size();
    bool whole = true;
    for (const std::size_t at : group) {
      dirEntry* record = list[at].get();
      if (record->regular) {
        schedule_.push_back(scheduled{record, begin, 0, false});
      } else {
        whole = false;
      }
    }
    for (std::size_t at = begin; at < schedule_.size(); ++at) {
      schedule_[at].groupSize = schedule_.size() - begin;
      schedule_[at].groupWhole = whole;
    }
  }
}

std::optional<aheadRead> smallFileBatches::take(const dirEntry& record, std::span<std::byte> into) {
  const auto holds = [&record](const slot& s) { return s.record == &record; };
  const auto within = [&holds, this](std::vector<slot>::iterator from,
                                     std::vector<slot>::iterator to) {
    const auto at = std::find_if(from, to, holds);
    return at == to ? batch_.end() : at;
  };
  // The sweep takes most files in the batch's order: the search begins after the last.
  const auto after = batch_.begin() + static_cast<std::ptrdiff_t>(std::min(taken_, batch_.size()));
  auto found = within(after, batch_.end());
  if (found == batch_.end()) found = within(batch_.begin(), after);
  if (found == batch_.end() && next_ < schedule_.size() && schedule_[next_].record == &record) {
    fill();
    found = within(batch_.begin(), batch_.end());
  }
  taken_ = static_cast<std::size_t>(found - batch_.begin()) + 1;
  if (found == batch_.end() || !found->usable || into.size() < found->bytes.size()) {
    return std::nullopt;
  }
  found->usable = false;
  std::copy(found->bytes.begin(), found->bytes.end(), into.begin());
  return aheadRead{found->bytes.size(), found->readFailed, std::move(found->digest)};
}

// The files from next_ on, whole sizes at a time as far as they fit.
void smallFileBatches::fill() {
  batch_.clear();
  batchBegin_ = next_;
  std::size_t bytes = 0;
  while (next_ < schedule_.size()) {
    const scheduled& first = schedule_[next_];
    const std::size_t each = bufferFor(first.record->size);
    const std::size_t rest = first.group + first.groupSize - next_;
    const std::size_t room =
        std::min(batchFiles * readers_.size() - batch_.size(), (batchBytes - bytes) / each);
    // A size whose files do not all fit waits for the next batch, unless it fits none.
    const std::size_t count = batch_.empty() ? std::min(rest, room) : rest <= room ? rest : 0;
    if (count == 0) break;
    for (std::size_t k = 0; k < count; ++k, ++next_) {
      slot& s = batch_.emplace_back();
      s.record = schedule_[next_].record;
      s.bytes = {buffer_.get() + bytes, each};
      bytes += each;
    }
  }
  std::vector<os::WholeRead> reads(batch_.size());
  for (std::size_t k = 0; k < batch_.size(); ++k) {
    reads[k].name = batch_[k].record->name;
    reads[k].buffer = batch_[k].bytes;
  }
  readBatch(reads);
  for (std::size_t k = 0; k < batch_.size(); ++k) keepOutcome(batch_[k], reads[k]);
  digestDueFiles();
}

// In parts of a few files, which the threads take as they are free, each through a batch
// reader of its own: on Linux most of an open and a read from the page cache runs on the
// thread that submits it, so that one ring reads on one CPU. A thread that the system holds
// back (the machine busy) delays the batch by its part only. Each file's outcome has its
// place, whichever thread reads it.
void smallFileBatches::readBatch(std::span<os::WholeRead> reads) {
  const std::size_t parts = std::max<std::size_t>(reads.size() / leastShare, 1);
  const std::size_t each = (reads.size() + parts - 1) / parts;
  if (parts == 1 || readers_.size() == 1) {
    readers_.front()->read(folder_, reads);
    return;
  }
  workers_.runOnThreads(parts, [&](std::size_t part, std::size_t thread) {
    const std::size_t begin = std::min(part * each, reads.size());
    readers_[thread]->read(folder_, reads.subspan(begin, std::min(each, reads.size() - begin)));
  });
}

// Whether the files of a size begin at slot k, all of them, and were read without a failure.
bool smallFileBatches::holdsWholeSize(std::size_t k) const {
  const scheduled& first = schedule_[batchBegin_ + k];
  const std::size_t count = first.groupSize;
  if (!first.groupWhole || first.group != batchBegin_ + k || k + count > batch_.size()) {
    return false;
  }
  const auto begin = batch_.begin() + static_cast<std::ptrdiff_t>(k);
  return std::all_of(begin, begin + static_cast<std::ptrdiff_t>(count),
                     [](const slot& s) { return s.usable && !s.readFailed; });
}

// The files of a size that the sweep will hash, by the rule its readers follow
// (partnerStep, referenceStep): where the first partner differs, the reference; and each
// partner that differs from the reference.
void smallFileBatches::addDue(std::size_t k, std::size_t count, std::vector<slot*>& due) {
  const slot& reference = batch_[k];
  const std::int64_t size = reference.record->size;
  const auto agreementOf = [&reference](const slot& partner) {
    return sameBytes(partner.bytes, reference.bytes) ? agreement::alike : agreement::different;
  };
  const bool firstAlike = agreementOf(batch_[k + 1]) == agreement::alike;
  if (!firstAlike && referenceStep(size, count) == nextStep::hash) due.push_back(&batch_[k]);
  for (std::size_t j = 1; j < count; ++j) {
    slot& partner = batch_[k + j];
    if (partnerStep(agreementOf(partner), size) == nextStep::hash) due.push_back(&partner);
  }
}

// A file that read as listed, or that failed to read; anything else is left to the sweep.
void smallFileBatches::keepOutcome(slot& s, const os::WholeRead& read) {
  const auto size = static_cast<std::size_t>(s.record->size);
  s.readFailed = static_cast<bool>(read.readError);
  s.usable = !read.openError && (s.readFailed || read.count == size);
  s.bytes = s.bytes.first(s.readFailed ? 0 : std::min(read.count, size));
}

// The sweep compares the first file of a size with each other one in turn, and hashes both
// of the first pair if they differ, and each later file that differs from the first. Those
// digests are computed here, together, for the sizes that this batch holds whole, read
// without a failure.
void smallFileBatches::digestDueFiles() {
  std::vector<slot*> due;
  for (std::size_t k = 0; k < batch_.size();) {
    const scheduled& first = schedule_[batchBegin_ + k];
    if (holdsWholeSize(k)) addDue(k, first.groupSize, due);
    // On to the next size: past the end of this one, which may lie beyond the batch.
    k = std::min(batch_.size(), first.group + first.groupSize - batchBegin_);
  }
  std::vector<std::span<const std::byte>> messages;
  messages.reserve(due.size());
  for (const slot* s : due) messages.emplace_back(s->bytes);
  std::vector<os::Md5::Digest> digests(due.size());
  if (!md5Together(messages, digests, laneWidth_, &workers_)) return;
  for (std::size_t k = 0; k < due.size(); ++k) due[k]->digest = toHex(digests[k]);
}

}  // namespace morvane
