// The POSIX side of the test fixture.
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.h"

namespace morvane::test {

// Stages, with Linux calls, the file times, late writers, FIFOs, mappings and mounts that the
// tests set against a sweep. The free functions act once, while the classes set a condition up in
// the constructor and end it in the destructor, so an object's lifetime is the span of its
// condition. Where the system lacks a feature or the right to use it, a constructor throws
// `unsupported`, which the tests catch to skip. writeOver does the plain overwrites and the late
// writer's, and runQuietly runs the outside tools that make and mount images.
std::int64_t timeStep() {
  // In nanoseconds, the unit of setModified's offset.
  return 1;
}

bool namesAreCaseSensitive() {
  return true;
}

std::pair<std::string, std::string> deviceFile() {
  return {"/dev", "zero"};
}

// Sets the modification time to `offset` nanoseconds after a fixed base: 1'000'000'000 gives
// second 1'600'000'001 and 0 ns. A negative offset that is no whole second leaves a negative
// nanosecond part, which the system refuses, so this throws.
void setModified(const std::string& path, std::int64_t offset) {
  constexpr std::int64_t base = 1'600'000'000;
  constexpr std::int64_t perSecond = 1'000'000'000;
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(base + offset / perSecond), static_cast<long>(offset % perSecond)}};
  // A link gets the time itself, not its target; the tests on links depend on that.
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

// Whole seconds only, the fraction is dropped; a link is followed to its target.
std::int64_t accessedAt(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot query " + path);
  return static_cast<std::int64_t>(info.st_atim.tv_sec);
}

void setAccessed(const std::string& path, std::int64_t seconds) {
  // UTIME_OMIT leaves the modification time as it is, so the order of age among copies does not
  // move.
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {0, UTIME_OMIT}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the access time of " + path);
  }
}

void makeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make FIFO " + path);
}

// Narrows the calling thread to the first `count` CPUs it may already use. With CPUs 2, 3 and 5
// allowed and a count of 2, it keeps 2 and 3, and before_ holds all three. Threads and processes
// started from it afterwards inherit the narrow mask.
AllowedCpus::AllowedCpus(std::size_t count) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) throw unsupported("no affinity mask here");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &mask)) continue;
    // Recorded even once enough CPUs are chosen, as the destructor restores the whole former mask
    // from this list.
    before_.push_back(cpu);
    if (static_cast<std::size_t>(CPU_COUNT(&allowed)) < count) CPU_SET(cpu, &allowed);
  }
  if (static_cast<std::size_t>(CPU_COUNT(&allowed)) < count) {
    throw unsupported("this test needs " + std::to_string(count) + " CPUs");
  }
  if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) throw unsupported("cannot pin here");
}

AllowedCpus::~AllowedCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (const std::size_t cpu : before_) CPU_SET(cpu, &mask);
  // 0 means the calling thread, so the object must be destroyed on the thread that made it.
  sched_setaffinity(0, sizeof mask, &mask);
}

std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread may end between the listing and this read; its name is then left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

namespace {

// Opens the file for writing with `flags` and writes `bytes` over its start.
bool writeOver(const std::string& path, std::string_view bytes, int flags) {
  // Neither O_CREAT nor O_TRUNC: a missing file is a failure, and what lies past the new bytes
  // stays, so "SAME" over "same content" gives "SAME content".
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  if (fd < 0) return false;
  // A short write counts as failure. With no bytes at all 0 equals 0, so the result tells only
  // whether the file could be opened for writing.
  const bool written =
      pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return written;
}

}  // namespace

// Under another program's lease an open with O_NONBLOCK fails at once, but the lease holder is
// still told of it. False therefore also means that a writer has made itself known.
bool overwriteWithoutWaiting(const std::string& path, std::string_view bytes) {
  return writeOver(path, bytes, O_NONBLOCK);
}

// Rewrites the start of the file and puts its access and modification times back. The change time
// cannot be set and moves on, which is the one trace left in the stamps.
bool overwriteKeepingTimes(const std::string& path, std::string_view bytes) {
  struct stat before;
  if (stat(path.c_str(), &before) != 0) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // The times go back after the write, which would otherwise set a new modification time; after a
  // short write they are not put back.
  const bool written =
      pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
      futimens(fd, times) == 0;
  close(fd);
  return written;
}

// An O_PATH descriptor finds the file without opening it for anything, so it breaks no
// lease; each write opens the file again through /proc, as the late writer's open would.
LateWriter::LateWriter(const std::string& path) : handle_(open(path.c_str(), O_PATH | O_CLOEXEC)) {
  if (handle_ < 0) throw std::runtime_error("cannot find " + path);
}

LateWriter::~LateWriter() {
  close(handle_);
}

// The /proc entry leads to the file itself and not to a name, so this reaches a copy that was
// renamed since the constructor found it.
bool LateWriter::writeWithoutWaiting(std::string_view bytes) const {
  return writeOver("/proc/self/fd/" + std::to_string(handle_), bytes, O_NONBLOCK);
}

// Without O_NONBLOCK the open waits until a lease on the file is given up, so call it once the
// holder can let go.
bool LateWriter::write(std::string_view bytes) const {
  return writeOver("/proc/self/fd/" + std::to_string(handle_), bytes, 0);
}

// O_RDWR opens a FIFO at once, where a writer alone would wait for a reader.
SilentFifo::SilentFifo(const std::string& path) {
  // The name must exist already, since a failed unlink throws too; the FIFO takes the place of
  // that file.
  if (unlink(path.c_str()) != 0 || mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make FIFO " + path);
  }
  // This descriptor also counts as a writer, so a reader finds neither data nor an end of file
  // while the object lives.
  handle_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (handle_ < 0) throw std::runtime_error("cannot hold FIFO " + path);
}

SilentFifo::~SilentFifo() {
  close(handle_);
}

// A listener thread answers every open of the file at once but the writer thread's, which
// it holds until let go; fanotify tells the two apart by the thread that opens.
struct WriterHeldInItsOpen::State {
  explicit State(const std::string& file) : path(file) {}

  // Runs on the listener thread until `stopping` is set. The poll gives up after 20 ms, so that
  // the flag is noticed even when no event comes.
  void listen() {
    std::vector<char> buffer(4096);
    while (!stopping.load()) {
      struct pollfd ready = {notify, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      const ssize_t count = read(notify, buffer.data(), buffer.size());
      if (count <= 0) continue;
      const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer.data());
      // One read may bring several events, and each open among them waits for its own answer.
      for (ssize_t left = count; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        const std::lock_guard lock(mutex);
        // Holds back one open at most: while `held` is taken, a further one is answered like a
        // stranger's.
        if (event->pid == writerThread.load() && held < 0) {
          held = event->fd;
          seen.notify_all();
        } else {
          answer(event->fd);
        }
      }
    }
  }

  // Lets the open go on, then closes the descriptor that came with the event, which is the
  // listener's to close.
  void answer(int eventFd) const {
    const fanotify_response response = {eventFd, FAN_ALLOW};
    static_cast<void>(write(notify, &response, sizeof response));
    close(eventFd);
  }

  void letGo() {
    const std::lock_guard lock(mutex);
    // The exchange leaves -1 behind, so a second call, as from the destructor after letGoAndWrite,
    // answers nothing.
    if (held >= 0) answer(std::exchange(held, -1));
    released = true;
  }

  std::string path;
  int notify = -1;
  // Stored by the writer thread and read by the listener, hence atomic.
  std::atomic<pid_t> writerThread{0};
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable seen;
  int held = -1;  // the writer's open, not yet answered
  bool released = false;
  // Not guarded by the mutex: read it only after the writer thread is joined.
  int written = -1;  // the writer's descriptor once its open went through
  std::thread listener;
  std::thread writer;
};

WriterHeldInItsOpen::WriterHeldInItsOpen(const std::string& path)
    : state_(std::make_unique<State>(path)) {
  State& state = *state_;
  // Permission events need a content class, and FAN_REPORT_TID puts the thread's number in the
  // event's pid; without it both threads would show the number of the process.
  state.notify = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID, O_RDONLY);
  if (state.notify < 0) {
    throw unsupported("no fanotify permission events here (" + std::string(std::strerror(errno)) +
                      "); run the tests as root to cover them");
  }
  if (fanotify_mark(state.notify, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
    // Taken before the close, which may change errno.
    const std::string reason = std::strerror(errno);
    close(state.notify);
    throw unsupported("cannot listen to the opens of " + path + " (" + reason + ")");
  }
  state.listener = std::thread([&state] { state.listen(); });
  state.writer = std::thread([&state] {
    // Must come before the open, or the listener would not know the writer's event and would let
    // it through.
    state.writerThread = gettid();
    state.written = open(state.path.c_str(), O_WRONLY | O_CLOEXEC);
  });
  std::unique_lock lock(state.mutex);
  // The condition is checked under the lock before waiting, so an event that came earlier is not
  // missed.
  if (!state.seen.wait_for(lock, std::chrono::seconds(10), [&state] { return state.held >= 0; })) {
    throw std::runtime_error("the writer's open never reached the listener");
  }
}

// The order matters: the writer cannot be joined before its open is answered, and the listener
// must end before the descriptor that it polls is closed.
WriterHeldInItsOpen::~WriterHeldInItsOpen() {
  state_->letGo();
  state_->writer.join();
  state_->stopping = true;
  state_->listener.join();
  close(state_->notify);
  if (state_->written >= 0) close(state_->written);
}

// Completes the held open, then writes through the descriptor it gave; false where that open
// failed or the write fell short.
bool WriterHeldInItsOpen::letGoAndWrite(std::string_view bytes) {
  state_->letGo();
  state_->writer.join();
  state_->writer = std::thread([] {});  // joined again when the object goes
  return state_->written >= 0 && pwrite(state_->written, bytes.data(), bytes.size(), 0) ==
                                     static_cast<ssize_t>(bytes.size());
}

bool heldFilesRefuseOthers() {
  return false;
}

bool listingReadsNamesWithStatus() {
  return false;
}

WritableMapping::WritableMapping(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + " for writing");
  struct stat info;
  // An empty file is turned away, as a mapping of length 0 is not possible.
  if (fstat(fd, &info) != 0 || info.st_size == 0) {
    close(fd);
    throw std::runtime_error("cannot map " + path);
  }
  size_ = static_cast<std::size_t>(info.st_size);
  // MAP_SHARED makes stores reach the file; a private mapping would not count as a writer of it.
  address_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);  // the mapping keeps the file open for writing
  if (address_ == MAP_FAILED) throw std::runtime_error("cannot map " + path);
}

WritableMapping::~WritableMapping() {
  munmap(address_, size_);
}

BindMount::BindMount(const std::string& source, const std::string& target) : target_(target) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw unsupported("cannot bind-mount a file here (" + std::string(std::strerror(errno)) +
                      "); run the tests as root to cover it");
  }
}

BindMount::~BindMount() {
  // A lazy unmount takes the mount out of the tree even while a file on it is open.
  umount2(target_.c_str(), MNT_DETACH);
}

namespace {

// Runs a program by its name, with no shell, its output dropped; whether it ran and ended
// with status 0.
bool runQuietly(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  // The pointers lead into `arguments`, this function's own copy, which outlives the spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // Looks the program up in PATH. The error is the return value, not errno; only if it is 0 does
  // `child` name a process to wait for.
  const int failure = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return failure == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

FuseDrive::FuseDrive() : mountPoint_(home_ / "drive") {
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    throw unsupported("no /dev/fuse to use here; run the tests as root to cover FUSE drives");
  }
  const std::string image = home_ / "ntfs.img";
  const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // 64 << 20 is 67'108'864 bytes, a sparse file that takes up hardly any disk until it is
  // formatted.
  const bool sized = fd >= 0 && ftruncate(fd, off_t{64} << 20) == 0;
  if (fd >= 0) close(fd);
  if (!sized || mkdir(mountPoint_.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make the image of a drive in " + home_.path());
  }
  // --force, because the image is a plain file and not a block device.
  if (!runQuietly({"mkntfs", "--force", "--fast", "--quiet", image})) {
    throw unsupported("cannot make an NTFS image: tools/deps.sh test installs ntfs-3g");
  }
  if (!runQuietly({"ntfs-3g", image, mountPoint_})) {
    throw unsupported("ntfs-3g cannot mount an image here; run the tests as root to cover it");
  }
}

FuseDrive::~FuseDrive() {
  // The daemon ends with its mount; a lazy unmount where a file is still open.
  if (umount2(mountPoint_.c_str(), 0) != 0) umount2(mountPoint_.c_str(), MNT_DETACH);
}

BindfsMount::BindfsMount(const std::string& source, const std::string& target, bool directIo)
    : target_(target) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    throw unsupported("no /dev/fuse to use here; run the tests as root to cover FUSE mounts");
  }
  std::vector<std::string> command = {"bindfs", source, target};
  // direct_io makes reads and writes pass the page cache and go to the bindfs process.
  if (directIo) command.insert(command.end(), {"-o", "direct_io"});
  if (!runQuietly(command)) {
    throw unsupported("bindfs cannot mount here: tools/deps.sh test installs it, as root");
  }
}

BindfsMount::~BindfsMount() {
  if (umount2(target_.c_str(), 0) != 0) umount2(target_.c_str(), MNT_DETACH);
}

OverlayMount::OverlayMount(const std::string& lower, const std::string& upper,
                           const std::string& work, const std::string& target)
    : target_(target) {
  // Commas part the options, and colons part the lower folders, so the paths may hold neither. The
  // upper and work folders must lie on one file system.
  const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0) {
    throw unsupported("cannot mount an overlay here (" + std::string(std::strerror(errno)) +
                      "); run the tests as root to cover it");
  }
}

OverlayMount::~OverlayMount() {
  umount2(target_.c_str(), MNT_DETACH);
}

// The mount hides what `target` held, so files for the test must be written after it.
SmallTmpfs::SmallTmpfs(const std::string& target, std::size_t bytes) : target_(target) {
  const std::string options = "size=" + std::to_string(bytes);
  if (mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    throw unsupported("cannot mount a tmpfs here (" + std::string(std::strerror(errno)) +
                      "); run the tests as root to cover it");
  }
}

SmallTmpfs::~SmallTmpfs() {
  umount2(target_.c_str(), MNT_DETACH);
}

Ext4Image::Ext4Image() : mountPoint_(home_ / "disk") {
  if (geteuid() != 0) throw unsupported("only root may mount an image; run the tests as root");
  const std::string image = home_ / "ext4.img";
  const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const bool sized = fd >= 0 && ftruncate(fd, off_t{64} << 20) == 0;
  if (fd >= 0) close(fd);
  if (!sized || mkdir(mountPoint_.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make an image in " + home_.path());
  }
  if (!runQuietly({"mkfs.ext4", "-q", "-F", image})) throw unsupported("mkfs.ext4 failed here");
  if (!runQuietly({"mount", "-o", "loop", image, mountPoint_})) {
    throw unsupported("cannot loop-mount an image here");
  }
  // Opened ahead, as freeze and thaw act on the file system through this descriptor.
  root_ = open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Ext4Image::~Ext4Image() {
  // First of all, so that whatever still waits on a frozen file system can go on before the
  // unmount.
  thaw();
  if (root_ >= 0) close(root_);
  umount2(mountPoint_.c_str(), MNT_DETACH);
}

// Until thaw, writes to the file system wait, as does an open that truncates; the caller must see
// to it that a thaw comes.
void Ext4Image::freeze() {
  if (ioctl(root_, FIFREEZE, 0) != 0) throw unsupported("cannot freeze a file system here");
}

void Ext4Image::thaw() {
  ioctl(root_, FITHAW, 0);  // refused where it was not frozen
}

}  // namespace morvane::test
