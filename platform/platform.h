// The operating system, as far as Morvane needs it: plain types and free functions, per
// platform one file per concern, chosen by CMake; each section names its files. All text is
// UTF-8. The seam for tests is test_hook.h.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::os {

// ---- Errors and file times: here alone ----

// A failed call's platform error. `code` is errno on POSIX and a Win32 error code on
// Windows; 0 means success.
struct Error {
  int code = 0;
  std::string text;

  explicit operator bool() const { return code != 0; }
};

// A file time at the file system's full precision.
struct FileTime {
  std::int64_t seconds = 0;  // since 1970-01-01 UTC, negative before
  std::uint32_t nanoseconds = 0;

  auto operator<=>(const FileTime&) const = default;
};

// Runs job(0) to job(count - 1), on as many threads at once as it may, and returns when all
// are done: what the platform layer may do side by side, given by its caller.
using Spread = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

// What a directory listing reports of one entry, taken from the entry itself: a symbolic
// link (or junction) is reported with its own size and time, and is not a directory.
struct ListedEntry {
  std::string name;
  bool isDirectory = false;
  bool isRegular = false;  // a plain file: no link, directory, FIFO or device
  std::int64_t size = 0;
  FileTime modified;
};

// ---- The folder and its listing: folder-linux.cpp, folder-win32.cpp ----

struct PathStatus {
  bool isDirectory = false;
  Error error;
};

// The status of a path, following symbolic links.
PathStatus statusOf(const std::string& path);

// The folder being cleaned, held open from the status check to the end of the run. Every
// file is opened and removed relative to it, never through the path again, so that renaming
// the folder or one above it, or re-pointing a drive letter or a mount, cannot redirect a
// removal; Linux lists it through it too, Windows by the path it resolved to at the open,
// and holds it without delete sharing, so that neither it nor a folder above is renamed.
class Folder {
 public:
  Folder() = default;
  ~Folder() { close(); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Follows symbolic links, as statusOf does.
  Error open(const std::string& path);
  // The path as it was given, for what the user reads.
  const std::string& path() const { return path_; }
  // Gives `take` every entry but "." and "..", in the order the system gives them. An entry
  // that vanishes between the reading of the folder and its status query is left out, as if
  // the folder had been read a moment later. On an error, what was taken is no listing.
  // Where a status is asked of each name (POSIX), `spread` may ask them side by side; `take`
  // is called on the calling thread, in order, either way.
  Error list(const std::function<void(ListedEntry&&)>& take, const Spread& spread = {}) const;
  void close();

 private:
  friend class InputFile;
  friend class FileBatch;
  static constexpr std::intptr_t invalidHandle = -1;
  std::intptr_t handle_ = invalidHandle;
  std::string path_;
#ifdef _WIN32
  std::string base_;  // the held folder's extended-length path; names go after it
  // The entries whose data the listing saw elsewhere (a cloud file kept online only, an
  // offline one): an open would fetch it, and some show it only in the listing.
  mutable std::set<std::string, std::less<>> notOnDevice_;
#else
  std::uint64_t mount_ = 0;     // the mount it lies on, to tell a file mounted over a name
  bool mountIsDevice_ = false;  // where the system names no mount, its device stands in
  // A file system stacked on another (FUSE, overlayfs): a lease on its files breaks only
  // for writers through this mount, not for those of the file system below.
  bool stacked_ = false;
  // overlayfs: a rename of a file of a lower layer copies it up first, under a new inode.
  bool renameCopiesUp_ = false;
  // FUSE: every read is a round trip to a daemon, whose answers io_uring may mishandle.
  bool fuse_ = false;
#endif
};

// ---- A file, read and removed: input_file-linux.cpp, input_file-win32.cpp, and
// removal-linux.cpp, removal-win32.cpp ----

// Identifies a file independently of its name: equal for hard links of one file and for
// a symbolic link and its target.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t indexHigh = 0;  // the upper half of a 128-bit file id (ReFS)

  bool operator==(const FileId&) const = default;
};

// What changes when a file is written: compared before and after a comparison.
struct FileStamp {
  std::int64_t size = 0;
  FileTime modified;
  FileTime changed;
  // POSIX: how many names the file has, 0 once another program removed the last. Some file
  // systems change nothing else that an open handle sees (exfat-fuse, fuse2fs).
  std::uint64_t links = 0;

  bool operator==(const FileStamp&) const = default;
};

struct ReadResult {
  std::size_t count = 0;  // 0 with no error: end of file
  Error error;
};

// Why a file is opened. Both copies compared before one goes are held against writers
// (Windows: no write sharing; Linux: a read lease, which no writer takes unnoticed), and the
// one that may go can be removed through the very handle that read it.
enum class OpenFor { hashing, keeping, removal };

// The codes of the errors that the platform layer makes itself, each with its own text:
inline constexpr int openForWritingError = -1;  // another program writes a file held
inline constexpr int replacedError = -2;        // removeEntry: the name leads to another file now
inline constexpr int notRegularError = -3;      // it opens, but is no regular file (a FIFO)
// removeEntry: at the last look, this file or the copy that stays changed; the name is back.
inline constexpr int changedError = -4;
inline constexpr int keptChangedError = -5;
// Windows: a cloud file that is online only, or an offline one, which reading would fetch.
inline constexpr int notOnDeviceError = -6;

// Whether an open for keeping or removal failed only for what it asks beyond one for hashing
// (no other writer): one for hashing may still succeed.
bool refusedOnlyForComparison(const Error& error);

// What InputFile::removeEntry did when it could not remove the file.
struct Removal {
  Error error;
  // What was moved aside and could not be put back, another file having taken the name: the
  // name it has now, in the folder, for the user to know where it went.
  std::string setAsideAs;
  bool copySetAside = false;  // that is the copy itself, which changed; not another file
  // POSIX: the entry was unlinked, and only then was the change seen: the copy's bytes were
  // written back under this name, or could not be, for `putBackFailure`.
  bool unlinked = false;
  std::string putBackAs{};
  Error putBackFailure{};
};

// A file of a folder, open for sequential reading through links; closed when it goes.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens without blocking, so that a FIFO or a device cannot stall the run (isRegular()
  // tells). A name that the system matches to an entry of another spelling (Windows folds
  // case) counts as not found. For hashing, the status may be looked up only when
  // isRegular() or id() first asks (POSIX), so that a file only read costs no status call;
  // for keeping or removal, fails with openForWritingError while another program writes it.
  Error open(const Folder& folder, const std::string& name, OpenFor purpose = OpenFor::hashing);
  bool isRegular() const;
  // Whether the entry itself is a symbolic link or junction; what is read is its target.
  bool isLink() const { return link_; }
  // Whether what is read lies on another mount than the folder: a file mounted over the
  // name, or the target of a link. Only for a file opened for keeping or removal.
  bool onOtherMount() const;
  FileId id() const;
  // The size it had when it was opened.
  std::int64_t size() const;
  ReadResult read(std::span<std::byte> buffer);
  // Where the next read begins: the first byte again, or the last bytes and back.
  Error seek(std::uint64_t offset);
  // Whether size, modification and change time are those seen at the open, the file has
  // the names it had, and no program opened it for writing since, where the system can
  // tell (Linux, by the lease). Only for a file opened for keeping or removal.
  bool unchanged() const;
  // Removes the entry that was opened, read-only or not: for a link the link itself, never
  // its target. Fails with replacedError where the name leads to another file now, which
  // stays. The last thing before the entry goes is to ask this file and `kept`, the copy
  // that stays (opened for keeping), whether they are unchanged(): if either is not, the
  // entry stays, with changedError or keptChangedError. Only for a file opened for removal.
  Removal removeEntry(const InputFile& kept);
  void close();

 private:
  static constexpr std::intptr_t invalidHandle = -1;

  std::intptr_t handle_ = invalidHandle;
  std::string name_;
  OpenFor purpose_ = OpenFor::hashing;
  std::uint64_t offset_ = 0;  // where the next read starts
  bool link_ = false;
#ifdef _WIN32
  // The entry itself where what is read is what a reparse point leads to: held for the
  // removal, which takes the entry, never a link's target.
  std::intptr_t entryHandle_ = invalidHandle;
  Error removalError_;                    // why the file could not be opened for its removal
  std::intptr_t folder_ = invalidHandle;  // the folder's handle, not ours to close
  std::string path_;                      // the extended path it was opened by
  bool regular_ = false;
  // A file that a filter serves is read through a second open of its name: false where that
  // reached another file than the entry, which then reads as changed.
  bool readSideIsEntry_ = true;
  struct Win32;  // its steps that only the Windows files take (input_file-win32.cpp)
  // Asks other programs' writers to wait for the held file to be let go (oplock-win32.cpp).
  std::shared_ptr<class Oplock> oplock_;
  bool courteous_ = false;    // held, and its one handle is the entry's: an oplock is asked
  bool oplockAsked_ = false;  // at the first read
  bool askedFor_ = false;     // another program asked for it meanwhile: it was let go
  FileId id_;
  FileStamp stamp_;
#else
  struct Linux;  // its steps that only the Linux files take (linux.h)

  int folder_ = -1;       // the folder's descriptor, not ours to close
  bool advised_ = false;  // the first read has decided on the read-ahead advice
  bool leased_ = false;
  std::uint32_t leaseStops_ = 0;  // the run's stops from the terminal when it was taken
  bool stacked_ = false;          // the folder's: the lease sees only writers through the mount
  bool renameCopiesUp_ = false;
  bool otherMount_ = false;
  FileId linkId_;  // a link opened for removal: the link itself
  // Looked up at the open, or when first asked.
  mutable bool statusKnown_ = false;
  mutable bool regular_ = false;
  mutable FileId id_;
  mutable FileStamp stamp_;
#endif
};

// ---- Batches of small files: file_batch.cpp, file_batch-linux.cpp, file_batch-win32.cpp

// One file of a batch that FileBatch reads: opened as InputFile opens for hashing, read
// once into `buffer` from its first byte, and closed.
struct WholeRead {
  std::string_view name;
  std::span<std::byte> buffer;
  std::size_t count = 0;  // the bytes the read gave; none where it was cut off
  Error openError;        // set: nothing was read
  Error readError;
};

// Reads many small files of a folder in few system calls: on Linux through io_uring, each
// file's open, read and close linked in one submission, where the kernel allows it and the
// folder is on no FUSE mount; elsewhere, and then, one after the other. A read that waits on
// something else than a file's data (a FIFO swapped in, its writer silent) is cut off
// within a second. Each file meets the test seam as InputFile would. A link may be read
// through or refused: batches are meant for the files that the listing saw as files.
class FileBatch {
 public:
  // The fastest the system allows, or one after the other: the fallback, which the tests
  // hold to the same outcomes.
  enum class Way { fastest, oneByOne };

  explicit FileBatch(Way way = Way::fastest);
  ~FileBatch();
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  void read(const Folder& folder, std::span<WholeRead> files);

 private:
  // One file through InputFile, as every platform can.
  static void readAlone(const Folder& folder, WholeRead& file);

  struct Ring;
  Way way_;
  std::unique_ptr<Ring> ring_;
};

// ---- The console and the process: console-posix.cpp, console-win32.cpp ----

struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;  // 0 to 23
  int minute = 0;
  int second = 0;
};

LocalTime localNow();

// Whether a backslash separates the parts of a path (Windows), and so is part of no name.
bool backslashSeparatesPaths();

// Write the whole text at once, unbuffered.
void writeStandardError(std::string_view text);
void writeStandardOutput(std::string_view text);

// Writes the whole text to standard error only where that cannot wait (a file; a pipe or
// terminal with room for it now), and gives back whether it did; otherwise writes nothing.
bool writeStandardErrorAtOnce(std::string_view text);

// The program's arguments after its own name, as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Called first: a reader that goes away (`| head`) must not end the run, as SIGPIPE would;
// a failed write to the log is dropped. On Linux a stop from the terminal (SIGTSTP,
// SIGTTIN, SIGTTOU) first lets go of the leases in hand, so that no program waits for a
// stopped run; a pair whose leases went is refused as changed once the run goes on. The
// whole signal policy is in signals-posix.cpp. Threads made later set aside little memory.
void prepareProcess();

// While one lives, the signals that end a run from outside (POSIX: SIGTERM, SIGINT, SIGHUP,
// SIGQUIT) wait on this thread, and on the threads started meanwhile, which keep them
// waiting for good; one that came is acted on when the last goes. Nothing on Windows.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

// While one lives, threads started on this thread take none of the signals that the
// sweep's thread answers (POSIX: those that end a run, and the stops from the terminal, whose
// handler lets the pair's leases go and must not run beside the thread that takes them).
// Nothing on Windows.
class SignalsKeptFromNewThreads {
 public:
  SignalsKeptFromNewThreads();
  ~SignalsKeptFromNewThreads();
  SignalsKeptFromNewThreads(const SignalsKeptFromNewThreads&) = delete;
  SignalsKeptFromNewThreads& operator=(const SignalsKeptFromNewThreads&) = delete;

 private:
  EndingSignalsHeld ending_;
};

// Whether the console window is this program's alone, as when Windows opens one for a folder
// dropped onto the icon. Never on POSIX.
bool ownsConsole();

// The run's progress where the user looks for it, while the object lives: on Windows the
// title of a console window that is this program's alone and its taskbar button, filled as
// the sweep goes (conhost's taskbar, or Windows Terminal's progress sequence); on POSIX the
// title of the terminal the log goes to, put back after. Nothing in a console shared with
// a shell, or where the log goes to a file or a pipe: no sequence is written into a log.
class ProgressShown {
 public:
  ProgressShown();
  ~ProgressShown();
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;

  bool anywhere() const;
  // The title, and the bar filled to `done` of `total`.
  void show(const std::string& title, std::int64_t done, std::int64_t total);
  // The last title; the bar taken away.
  void finish(const std::string& title);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// While it lives, a click into a console window that is this program's own cannot stop the
// run: Windows' QuickEdit mode (a selection holds up the next write) is off, and put back
// after. Nothing elsewhere, or in a console shared with a shell, whose user chose the mode.
class QuickEditOff {
 public:
  QuickEditOff();
  ~QuickEditOff();
  QuickEditOff(const QuickEditOff&) = delete;
  QuickEditOff& operator=(const QuickEditOff&) = delete;

#ifdef _WIN32
 private:
  std::uint32_t saved_ = 0;  // the console's input mode before
  bool changed_ = false;
#endif
};

// ---- Memory and CPUs: memory-linux.cpp, memory-win32.cpp, cpus-linux.cpp, cpus-win32.cpp

// Backs the whole pages of `memory` with memory now, in one call, where the system can: each
// page's first touch would fault on its own, which some virtual machines take far longer
// over than over pages filled in a batch. Does nothing elsewhere.
void backWithMemory(std::span<std::byte> memory);

// The CPUs this process may run on, at least 1: its affinity and, where one is set, its
// CPU quota (Linux: its cgroup's cpu.max or CFS quota; Windows: its job's CPU rate cap).
std::size_t usableCpus();

// ---- MD5: md5-openssl.cpp, md5-cng.cpp ----

// Streaming MD5. One object serves any number of digests in turn.
class Md5 {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  bool begin();
  bool update(std::span<const std::byte> data);
  bool finish(Digest& digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morvane::os
