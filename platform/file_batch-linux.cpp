// Batches of small files read through io_uring on Linux, where the kernel allows it.
#include <fcntl.h>
#include <liburing.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux.h"
#include "platform/platform.h"
#include "platform/test_hook.h"

namespace morvane::os {

using sys::accessTimeMayBeKept;
using sys::errorFrom;

// Each file of a batch takes one slot of the ring's own file table from its open to its
// close, so that its read can be linked to the open before the open has given a descriptor.
// Larger batches were seen to read slower.
constexpr std::size_t ringSlots = 64;
// Open, read, its bound, close.
constexpr unsigned stepsPerFile = 4;

struct FileBatch::Ring {
  io_uring ring{};
  bool ready = false;
  // io_uring does not fail the read of a FIFO opened without blocking: it waits for data,
  // for as long as a writer holds the FIFO open and writes nothing. Nothing tells the ring
  // a FIFO from a file before the read, so every read gets this bound; one that meets it is
  // cancelled, and the file is left to the sweep as if never read ahead. A plain file's read
  // from the page cache takes microseconds; one that waits on a disk is seldom cancellable,
  // and then just finishes. Read by the kernel as the batch is submitted.
  __kernel_timespec readBound{1, 0};
  std::vector<std::string> names;  // NUL-terminated, alive until the kernel is done with them

  Ring() {
    if (io_uring_queue_init(stepsPerFile * ringSlots, &ring, 0) != 0) return;
    ready = io_uring_register_files_sparse(&ring, ringSlots) == 0;
    if (!ready) {
      io_uring_queue_exit(&ring);
      return;
    }
    // The opens that cannot complete at once go to io_uring's kernel workers, as many as the
    // machine has CPUs by default: no more than the process may use (Linux 5.15 on; an older
    // kernel keeps its default).
    const auto cpus = static_cast<unsigned>(usableCpus());
    unsigned workers[2] = {cpus, cpus};  // bounded (file) work, unbounded work
    io_uring_register_iowq_max_workers(&ring, workers);
  }
  ~Ring() {
    if (ready) io_uring_queue_exit(&ring);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  bool read(const Folder& folder, std::span<WholeRead> files);
  bool submit(const Folder& folder, std::span<WholeRead> files,
              const std::vector<Error>& readFaults, bool keepAccessTime,
              std::vector<std::size_t>& refusedAccessTime);
  bool queue(int dirFd, int flags, std::size_t at, std::span<std::byte> buffer);
  bool submitAll(unsigned steps);
  bool reapOne(std::span<WholeRead> files, bool keepAccessTime,
               std::vector<std::size_t>& refusedAccessTime);
};

namespace {

enum ringStep : std::uint64_t { openStep, readStep, boundStep, closeStep };

std::uint64_t tagOf(std::size_t file, ringStep step) {
  return static_cast<std::uint64_t>(file) * stepsPerFile + step;
}

}  // namespace

FileBatch::FileBatch(Way way) : way_(way) {}
FileBatch::~FileBatch() = default;

void FileBatch::read(const Folder& folder, std::span<WholeRead> files) {
  // On FUSE with direct I/O, io_uring takes a read that ends short (as at the end of every
  // file, where one byte more is asked for) for one to finish, and asks the daemon for the
  // rest at the read's first offset again: the file's first bytes come back appended to
  // it (Linux 6.18). FUSE reads are round trips to the daemon either way.
  if (folder.fuse_) {
    for (WholeRead& file : files) readAlone(folder, file);
    return;
  }
  if (!ring_ && way_ == Way::fastest) ring_ = std::make_unique<Ring>();
  while (!files.empty()) {
    const std::span<WholeRead> chunk = files.first(std::min(files.size(), ringSlots));
    if (!ring_ || !ring_->ready || !ring_->read(folder, chunk)) {
      if (ring_) ring_->ready = false;
      for (WholeRead& file : chunk) readAlone(folder, file);
    }
    files = files.subspan(chunk.size());
  }
}

// False when the ring itself failed: the caller then reads the files one by one, from the
// start, and the seam meets them again.
bool FileBatch::Ring::read(const Folder& folder, std::span<WholeRead> files) {
  std::vector<Error> readFaults(files.size());
  for (std::size_t at = 0; at < files.size(); ++at) {
    files[at].openError = reach(TestPoint::open, files[at].name);
    if (!files[at].openError)
      readFaults[at] = reach(TestPoint::read, files[at].name, 0, files[at].buffer.size());
  }
  std::vector<std::size_t> refused;
  const bool keep = accessTimeMayBeKept.load(std::memory_order_relaxed);
  if (!submit(folder, files, readFaults, keep, refused)) return false;
  if (refused.empty()) return true;
  // Not the owner: the same files again, access time and all, as openWithoutAccessTime does.
  accessTimeMayBeKept.store(false, std::memory_order_relaxed);
  std::vector<WholeRead> again;
  std::vector<Error> againFaults;
  for (const std::size_t at : refused) {
    again.push_back(files[at]);
    again.back().openError = Error{};
    againFaults.push_back(readFaults[at]);
  }
  std::vector<std::size_t> refusedAgain;
  if (!submit(folder, again, againFaults, false, refusedAgain)) return false;
  for (std::size_t k = 0; k < refused.size(); ++k) files[refused[k]] = again[k];
  return true;
}

bool FileBatch::Ring::submit(const Folder& folder, std::span<WholeRead> files,
                             const std::vector<Error>& readFaults, bool keepAccessTime,
                             std::vector<std::size_t>& refusedAccessTime) {
  // As InputFile::open, but no O_CLOEXEC, which a slot of the ring's table cannot take (and
  // needs not: it is in no process's descriptor table), and links refused: the listing saw
  // a file, and a link there now is for the sweep to meet when it gets there.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | (keepAccessTime ? O_NOATIME : 0);
  names.assign(files.size(), std::string());
  unsigned steps = 0;
  for (std::size_t at = 0; at < files.size(); ++at) {
    if (files[at].openError) continue;
    names[at] = files[at].name;
    if (!queue(static_cast<int>(folder.handle_), flags, at, files[at].buffer)) return false;
    steps += stepsPerFile;
  }
  if (steps == 0) return true;
  if (!submitAll(steps)) return false;
  for (unsigned done = 0; done < steps; ++done) {
    if (!reapOne(files, keepAccessTime, refusedAccessTime)) return false;
  }
  for (std::size_t at = 0; at < files.size(); ++at) {
    if (!files[at].openError && readFaults[at]) {
      files[at].readError = readFaults[at];
      files[at].count = 0;
    }
  }
  return true;
}

// The open, the bounded read and the close of file `at`, in slot `at`.
bool FileBatch::Ring::queue(int dirFd, int flags, std::size_t at, std::span<std::byte> buffer) {
  // The ring holds the steps of every slot, so it cannot be full here.
  io_uring_sqe* open = io_uring_get_sqe(&ring);
  io_uring_sqe* read = io_uring_get_sqe(&ring);
  io_uring_sqe* bound = io_uring_get_sqe(&ring);
  io_uring_sqe* close = io_uring_get_sqe(&ring);
  if (open == nullptr || read == nullptr || bound == nullptr || close == nullptr) return false;
  const auto slot = static_cast<unsigned>(at);
  io_uring_prep_openat_direct(open, dirFd, names[at].c_str(), flags, 0, slot);
  open->flags |= IOSQE_IO_LINK;
  io_uring_sqe_set_data64(open, tagOf(at, openStep));
  io_uring_prep_read(read, static_cast<int>(slot), buffer.data(),
                     static_cast<unsigned>(buffer.size()), 0);
  // A failed or cancelled read still closes.
  read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
  io_uring_sqe_set_data64(read, tagOf(at, readStep));
  io_uring_prep_link_timeout(bound, &readBound, 0);
  bound->flags |= IOSQE_IO_HARDLINK;
  io_uring_sqe_set_data64(bound, tagOf(at, boundStep));
  io_uring_prep_close_direct(close, slot);
  io_uring_sqe_set_data64(close, tagOf(at, closeStep));
  return true;
}

bool FileBatch::Ring::submitAll(unsigned steps) {
  int submitted = 0;
  do {
    submitted = io_uring_submit_and_wait(&ring, steps);
  } while (submitted == -EINTR);
  return submitted >= 0 && static_cast<unsigned>(submitted) == steps;
}

// One step done: what it tells of its file.
bool FileBatch::Ring::reapOne(std::span<WholeRead> files, bool keepAccessTime,
                              std::vector<std::size_t>& refusedAccessTime) {
  io_uring_cqe* completion = nullptr;
  int waited = 0;
  do {
    waited = io_uring_wait_cqe(&ring, &completion);
  } while (waited == -EINTR);
  if (waited < 0 || completion == nullptr) return false;
  const std::uint64_t tag = io_uring_cqe_get_data64(completion);
  const int result = completion->res;
  io_uring_cqe_seen(&ring, completion);
  WholeRead& file = files[tag / stepsPerFile];
  const auto step = static_cast<ringStep>(tag % stepsPerFile);
  if (step == openStep && result < 0) {
    if (result == -EPERM && keepAccessTime) refusedAccessTime.push_back(tag / stepsPerFile);
    file.openError = errorFrom(-result);
  } else if (step == readStep && result >= 0) {
    file.count = static_cast<std::size_t>(result);
  } else if (step == readStep && result != -ECANCELED) {
    file.readError = errorFrom(-result);
  }
  return true;
}

}  // namespace morvane::os
