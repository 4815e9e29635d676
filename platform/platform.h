// The operating system, as far as Morvane needs it. Plain types and free functions; per
// platform one file per concern (folder-, input_file-, removal-, file_batch-, console-,
// memory-, cpus-, md5-), chosen by CMake. All text is UTF-8.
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

// What a directory listing reports of one entry, taken from the entry itself: a symbolic
// link (or junction) is reported with its own size and time, and is not a directory.
struct ListedEntry {
  std::string name;
  bool isDirectory = false;
  bool isRegular = false;  // a plain file: no link, directory, FIFO or device
  std::int64_t size = 0;
  FileTime modified;
};

struct PathStatus {
  bool isDirectory = false;
  Error error;
};

// The status of a path, following symbolic links.
PathStatus statusOf(const std::string& path);

// The folder being cleaned, held open from the status check to the end of the run. Every
// file is opened and removed relative to it, never through the path again, so that
// renaming or replacing the folder (or a folder above it), or pointing a drive letter or
// mount point elsewhere, cannot redirect a removal; Linux lists it through it too, Windows
// by the path it resolved to when it was opened. On Windows it is held without delete
// sharing, which keeps it and the folders above it from being renamed at all.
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
  Error list(const std::function<void(ListedEntry&&)>& take) const;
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

// Why a file is opened. A copy that is compared before one of the two goes is opened so
// that no other program can change it meanwhile (Windows: no write sharing; Linux: a read
// lease, which no writer can have or take unnoticed), and the copy that may go is opened so
// that it can be removed through the very handle that read it.
enum class OpenFor { hashing, keeping, removal };

// The codes of the errors that the platform layer makes itself; each has its own text.
// A file opened for keeping or removal that another program holds open for writing.
inline constexpr int openForWritingError = -1;
// What InputFile::removeEntry gives when the name no longer leads to the file that was
// opened: another file took it.
inline constexpr int replacedError = -2;
// What opens but is no regular file, such as a FIFO or a device swapped in.
inline constexpr int notRegularError = -3;
// What InputFile::removeEntry gives when, at the last look before the entry goes, the file
// itself or the copy that stays turned out changed; the name was put back.
inline constexpr int changedError = -4;
inline constexpr int keptChangedError = -5;
// Windows: a cloud file that is online only, or an offline one, which reading would fetch.
inline constexpr int notOnDeviceError = -6;

// Whether an open for keeping or removal failed only for what such an open asks beyond an
// open for hashing (no other writer): one for hashing may still succeed.
bool refusedOnlyForComparison(const Error& error);

// What InputFile::removeEntry did when it could not remove the file.
struct Removal {
  Error error;
  // Set when what was moved aside could not be put back because another file took the
  // name meanwhile: the name it has now, in the folder. Nothing is lost, but the user
  // should know where it went.
  std::string setAsideAs;
  // Whether that is the copy itself, which changed, rather than another file that had
  // taken its name before the move.
  bool copySetAside = false;
};

// A file of a folder, open for sequential reading through links; closed when the object
// goes.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens without blocking, so that a FIFO or a device cannot stall the run; whether it
  // is a regular file is then known from isRegular(). A name that the system matches to
  // an entry of another spelling (Windows folds case) counts as not found. A file opened
  // for hashing may have its status looked up only when isRegular() or id() first asks
  // (POSIX does), so that a file that is only read costs no status call. A file opened
  // for keeping or removal fails with openForWritingError while another program has it
  // open for writing.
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
  // Where the next read begins: back to the first byte to read the file again, or to its
  // last bytes and back, to compare the ends of files before their middles.
  Error seek(std::uint64_t offset);
  // Whether size, modification and change time are still those seen at the open, the file
  // still has the names it had, and no other program opened it for writing since, where
  // the system can tell (Linux, through the lease). Only for a file opened for keeping or
  // removal.
  bool unchanged() const;
  // Removes the entry that was opened, a read-only one as well: the link itself for a
  // link, never its target. Fails with replacedError when the name no longer leads to
  // the file that was opened, and then leaves whatever took the name in the folder. The
  // last thing before the entry goes is to ask this file and `kept`, the copy that stays
  // (opened for keeping), whether they are unchanged(); if either is not, the entry stays
  // and it fails with changedError or keptChangedError. Only for a file opened for
  // removal.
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
  Error removalError_;  // why the file could not be opened for its removal
  std::string path_;    // the extended path it was opened by
  bool regular_ = false;
  // A file that a filter serves is read through a second open of its name: false where that
  // reached another file than the entry, which then reads as changed.
  bool readSideIsEntry_ = true;
  FileId id_;
  FileStamp stamp_;
#else
  Error takeLease();
  bool leaseStillHeld() const;
  bool leaseGuards() const {
    return leased_ && !stacked_;
  }
  void lookUpStatus() const;
  int moveAside(std::string& aside, std::size_t shortLength);
  int moveTo(const std::string& aside, bool shortName) const;
  Removal removeByName(const InputFile& kept);
  Removal removeSetAside(const std::string& aside, const InputFile& kept);
  Error rebaseAfterMove();
  Error lastLook(const InputFile& kept) const;
  void putBack(const std::string& aside, Removal& removal) const;
  bool leadsHere(const std::string& entry) const;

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
// file's open, read and close linked in one submission, where the kernel allows it (an old
// kernel, a seccomp filter or kernel.io_uring_disabled may not); elsewhere, and then, one
// file after the other. A read that waits on something else than a file's data (a FIFO
// swapped in under the name, with a writer that writes nothing) is cut off within a
// second. Each file meets the test seam as InputFile would. A link may be read through or
// refused: batches are meant for the files that the listing saw as files.
class FileBatch {
 public:
  // The fastest the system allows, or one file after the other: the fallback, which tests ask
  // for to hold both ways to the same outcomes.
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

// A seam for tests, unset in the program. Each point below is reached with the name of the
// entry concerned, by the platform layer but for two: beforeRemoval, from the check before
// a removal (engine/removal_check.cpp), and md5, from the lanes too (engine/lanes/). The
// hook may act as another program would at that moment, count what it sees, or give an
// error that the operation then fails with.
enum class TestPoint {
  listingBeforeStatus,  // a name was read from the folder, its status not yet
  beforeRemoval,        // two copies compared, before the checks that precede the removal
  // POSIX: right before the call that takes the name away: the rename aside, or the
  // unlink where nothing can be moved aside. An error stands for that call's.
  beforeDetach,
  // POSIX: a rename that must replace nothing is asked of the system (the move aside, the
  // name put back); an error stands for its refusal, such as EINVAL where the file system
  // cannot rename so (FUSE).
  noReplace,
  afterDetach,  // POSIX: the name was moved aside, not yet checked
  // POSIX: just before the last look at both copies: the name moved aside and proven to be
  // the compared file's, or where nothing can be moved aside, before the name is checked.
  beforeLastLook,
  open,   // a file of the folder is about to be opened
  read,   // a file is about to be read from `offset`, `length` bytes asked for; an
          // error fails the read
  lease,  // a read lease is about to be taken, or taken again; an error stands for fcntl's
  md5,    // an MD5 computation begins (no name)
  // Windows: a file opened is asked whether it is a reparse point whose data a filter
  // serves (a cloud file, a deduplicated one); an error answers yes, for a plain file.
  servedByAFilter,
  // Windows: the compared file is reopened for its removal; an error has it reopened by
  // its path instead, as a reopen over SMB travels.
  reopen,
};

struct TestEvent {
  TestPoint point;
  std::string_view name;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

using TestHook = std::function<Error(const TestEvent&)>;

// Installs a hook for as long as it lives, and then puts back the one before.
class ScopedTestHook {
 public:
  explicit ScopedTestHook(TestHook hook);
  ~ScopedTestHook();
  ScopedTestHook(const ScopedTestHook&) = delete;
  ScopedTestHook& operator=(const ScopedTestHook&) = delete;

 private:
  TestHook previous_;
};

// What the hook gives, or no error when none is installed.
Error reach(TestPoint point, std::string_view name = {}, std::uint64_t offset = 0,
            std::uint64_t length = 0);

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

// Called first: a reader that goes away, as `| head` does, must not end the run (POSIX
// would end it with SIGPIPE); a failed write to the log is dropped instead. On Linux a stop
// from the terminal (Ctrl-Z, SIGTSTP; SIGTTIN, SIGTTOU) first lets go of the read leases on
// the copies in hand, so that no other program waits for a stopped run; a pair whose
// leases went is refused as changed once the run goes on.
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

// Whether the console window is this program's alone, as when Windows opens one for a
// folder dropped onto the icon. Never on POSIX.
bool ownsConsole();

// The run's progress where the user looks for it, while the object lives: on Windows the
// title of a console window that is this program's alone and its taskbar button, which
// fills as the sweep goes (through the taskbar where the window is conhost's, through the
// progress sequence of Windows Terminal where it is a pseudo-console); on POSIX the title
// of the terminal that the log goes to, put back when the object goes. Nothing where the
// console is shared with a shell or the log goes to a file or a pipe: no sequence is ever
// written into a log.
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

// While it lives, a click into a console window that is this program's own cannot stop
// the run: Windows' QuickEdit mode, in which a selection holds up the next write to the
// console, is off, and put back as it was when the object goes. Does nothing elsewhere, or
// in a console shared with a shell, whose user chose the mode.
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

// Backs the whole pages of `memory` with memory now, in one call, where the system can: the
// first touch of each page would otherwise fault on its own, and some virtual machines take
// far longer over a fault than over a page filled in a batch. Does nothing elsewhere.
void backWithMemory(std::span<std::byte> memory);

// The CPUs this process may run on, at least 1: its affinity and, where one is set, its
// CPU quota (Linux: its cgroup's cpu.max or CFS quota; Windows: its job's CPU rate cap).
std::size_t usableCpus();

// The program's arguments after its own name, as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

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
