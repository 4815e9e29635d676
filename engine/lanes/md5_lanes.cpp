#include "engine/lanes/md5_lanes.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/lanes/md5_lanes_table.h"
#include "platform/test_hook.h"

namespace morvane {
namespace {

constexpr std::size_t blockBytes = 64;
constexpr std::uint32_t initialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// The least a thread is given to hash, about a tenth of a millisecond of lanes.
constexpr std::size_t leastShare = std::size_t{512} << 10;

// At most this many blocks go through the lanes in one call, so that an idle lane can read
// them from one small block of zeros.
constexpr std::size_t mostBlocksAtOnce = 64;
alignas(64) constexpr unsigned char idleBlocks[mostBlocksAtOnce * blockBytes] = {};

using lanes::compressFunction;

// The fastest kernel of a width that this processor runs, or none.
compressFunction compressorFor(std::size_t width) {
  for (const lanes::kernel& runnable : lanes::runnableKernels()) {
    if (runnable.width == width) return runnable.compress;
  }
  return nullptr;
}

// The last bytes of a message, `rest` (less than a block), followed by the padding and the
// message's length in bits, in one or two blocks of `tail`: gives how many.
std::size_t makeTail(unsigned char (&tail)[2 * blockBytes], std::span<const std::byte> rest,
                     std::uint64_t length) {
  std::memset(tail, 0, sizeof tail);
  if (!rest.empty()) std::memcpy(tail, rest.data(), rest.size());
  tail[rest.size()] = 0x80;
  // Room for the 8 bytes of the length after the 0x80.
  const std::size_t blocks = rest.size() + 1 + 8 <= blockBytes ? 1 : 2;
  std::uint64_t bits = length * 8;
  for (std::size_t k = 0; k < 8; ++k, bits >>= 8) {
    tail[blocks * blockBytes - 8 + k] = static_cast<unsigned char>(bits & 0xff);
  }
  return blocks;
}

void putDigest(const std::uint32_t* state, std::size_t width, std::size_t lane,
               os::Md5::Digest& digest) {
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint32_t word = state[k * width + lane];
    for (std::size_t b = 0; b < 4; ++b) {
      digest[4 * k + b] = static_cast<std::uint8_t>((word >> (8 * b)) & 0xff);
    }
  }
}

// One lane's message: its whole blocks where they lie, then its last bytes, the padding
// and the length in a tail of one or two blocks of its own.
struct laneJob {
  std::size_t message = 0;
  const unsigned char* next = nullptr;  // the next block to run
  std::size_t left = 0;                 // blocks left where `next` points
  bool inTail = false;
  alignas(16) unsigned char tail[2 * blockBytes] = {};
  std::size_t tailBlocks = 0;
};

void startJob(laneJob& job, std::size_t message, std::span<const std::byte> bytes) {
  job.message = message;
  const std::size_t whole = bytes.size() / blockBytes;
  job.tailBlocks = makeTail(job.tail, bytes.subspan(whole * blockBytes), bytes.size());
  job.inTail = whole == 0;
  job.next = job.inTail ? job.tail : reinterpret_cast<const unsigned char*>(bytes.data());
  job.left = job.inTail ? job.tailBlocks : whole;
}

// The lanes of one width, fed a message as soon as one of them is done with its own.
class laneRunner {
 public:
  laneRunner(std::size_t width, compressFunction compress,
             std::span<const std::span<const std::byte>> messages,
             std::span<os::Md5::Digest> digests)
      : width_(width),
        compress_(compress),
        messages_(messages),
        digests_(digests),
        order_(messages.size()),
        jobs_(width),
        active_(width, false),
        state_(4 * width),
        blocks_(width) {
    // Messages of like length side by side finish together, and no lane idles long.
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return messages[a].size() < messages[b].size();
    });
  }

  void run() {
    for (std::size_t lane = 0; lane < width_; ++lane) feed(lane);
    while (std::find(active_.begin(), active_.end(), true) != active_.end()) {
      runBlocks(blocksEveryLaneHas());
    }
  }

 private:
  // As many blocks as every busy lane has left where it reads now.
  std::size_t blocksEveryLaneHas() const {
    std::size_t count = mostBlocksAtOnce;
    for (std::size_t lane = 0; lane < width_; ++lane) {
      if (active_[lane]) count = std::min(count, jobs_[lane].left);
    }
    return count;
  }

  void runBlocks(std::size_t count) {
    for (std::size_t lane = 0; lane < width_; ++lane) {
      blocks_[lane] = active_[lane] ? jobs_[lane].next : idleBlocks;
    }
    compress_(state_.data(), blocks_.data(), count);
    for (std::size_t lane = 0; lane < width_; ++lane) {
      if (active_[lane]) advance(lane, count);
    }
  }

  void feed(std::size_t lane) {
    active_[lane] = taken_ < order_.size();
    if (!active_[lane]) return;
    const std::size_t message = order_[taken_++];
    startJob(jobs_[lane], message, messages_[message]);
    for (std::size_t k = 0; k < 4; ++k) state_[k * width_ + lane] = initialState[k];
  }

  void advance(std::size_t lane, std::size_t count) {
    laneJob& job = jobs_[lane];
    job.next += count * blockBytes;
    job.left -= count;
    if (job.left > 0) return;
    if (!job.inTail) {
      job.inTail = true;
      job.next = job.tail;
      job.left = job.tailBlocks;
      return;
    }
    finish(lane);
    feed(lane);
  }

  void finish(std::size_t lane) {
    putDigest(state_.data(), width_, lane, digests_[jobs_[lane].message]);
  }

  std::size_t width_;
  compressFunction compress_;
  std::span<const std::span<const std::byte>> messages_;
  std::span<os::Md5::Digest> digests_;
  std::vector<std::size_t> order_;
  std::size_t taken_ = 0;
  std::vector<laneJob> jobs_;
  std::vector<bool> active_;
  std::vector<std::uint32_t> state_;
  std::vector<const unsigned char*> blocks_;
};

bool oneAtATime(std::span<const std::span<const std::byte>> messages,
                std::span<os::Md5::Digest> digests) {
  os::Md5 md5;
  for (std::size_t at = 0; at < messages.size(); ++at) {
    if (!md5.begin() || !md5.update(messages[at]) || !md5.finish(digests[at])) return false;
  }
  return true;
}

}  // namespace

std::size_t md5LaneWidth() {
  const std::span<const lanes::kernel> runnable = lanes::runnableKernels();
  return runnable.empty() ? 1 : runnable.front().width;
}

bool md5Together(std::span<const std::span<const std::byte>> messages,
                 std::span<os::Md5::Digest> digests, std::size_t width, workerPool* workers) {
  if (digests.size() < messages.size()) return false;
  if (width == 1) return oneAtATime(messages, digests);
  const compressFunction compress = compressorFor(width);
  if (compress == nullptr) return false;
  // Told here, on the caller's thread: the test hook is not for the workers.
  for (std::size_t k = 0; k < messages.size(); ++k) os::reach(os::TestPoint::md5);
  // A thread for every `width` messages and every share's worth of bytes, as far as there
  // are threads; each its own share. Less is over before another thread would be awake.
  std::size_t bytes = 0;
  for (const std::span<const std::byte> message : messages) bytes += message.size();
  const std::size_t threads = workers ? workers->size() : 1;
  const std::size_t shares =
      std::clamp<std::size_t>(std::min(messages.size() / width, bytes / leastShare), 1, threads);
  const auto share = [&](std::size_t k) {
    const std::size_t begin = k * messages.size() / shares;
    const std::size_t end = (k + 1) * messages.size() / shares;
    laneRunner(width, compress, messages.subspan(begin, end - begin),
               digests.subspan(begin, end - begin))
        .run();
  };
  if (shares == 1) {
    share(0);
  } else {
    workers->run(shares, share);
  }
  return true;
}

}  // namespace morvane
