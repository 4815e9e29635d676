// The Windows side of the test fixture.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "fixture.h"

namespace morvane::test {

// NTFS keeps file times in 100 ns ticks.
std::int64_t timeStep() {
  return 100;
}

// Names that differ only in case, such as "a" and "A", mean the same file under Windows' usual
// rules.
bool namesAreCaseSensitive() {
  return false;
}

// Names in a folder are opened by their extended-length path, where NUL is a plain name.
std::pair<std::string, std::string> deviceFile() {
  throw unsupported("no device lies in a folder");
}

// `offset` is in nanoseconds from the same base as on POSIX, but steps below 100 ns are lost: 250
// gives 2 ticks.
void setModified(const std::string& path, std::int64_t offset) {
  constexpr std::int64_t base = 1'600'000'000;
  constexpr std::int64_t secondsFrom1601To1970 = 11'644'473'600;
  // Ticks count from 1601: 13'244'473'600 seconds make 132'444'736'000'000'000 ticks, and an
  // offset of 1'000'000'000 adds 10'000'000. A negative offset works too, since the unsigned sum
  // wraps round to the right value.
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(base + secondsFrom1601To1970) * 10'000'000 +
      static_cast<std::uint64_t>(offset / 100);
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The entry itself: a link is not followed.
  const HANDLE handle =
      CreateFileW(pathOf(path).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  // The null pointers leave the creation and access times as they are.
  const bool done = SetFileTime(handle, nullptr, nullptr, &time);
  // Closed before the result is looked at, so the throw below leaks no handle.
  CloseHandle(handle);
  if (!done) throw std::runtime_error("cannot set the time of " + path);
}

// Throws rather than return a number, so a caller has to catch `unsupported` and skip.
std::int64_t accessedAt(const std::string&) {
  throw unsupported("Morvane.exe does not hold back access times");
}

void setAccessed(const std::string&, std::int64_t) {
  throw unsupported("Morvane.exe does not hold back access times");
}

void makeFifo(const std::string&) {
  throw unsupported("Windows has no FIFOs in folders");
}

AllowedCpus::AllowedCpus(std::size_t) {
  throw unsupported("Windows pins whole processes, not the test's thread");
}

// The constructor throws, so no object comes to exist and there is no mask to restore.
AllowedCpus::~AllowedCpus() = default;

std::vector<std::string> threadNames() {
  throw unsupported("Windows names no threads");
}

// Shares the file in every way, so a refusal comes from the other holder's share mode. It comes at
// once, with no waiting as under a Linux lease. OPEN_EXISTING keeps the bytes past the new ones.
bool overwriteWithoutWaiting(const std::string& path, std::string_view bytes) {
  const HANDLE handle = CreateFileW(pathOf(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Compared with the full size, so a short write, or a length that the cast to DWORD cut, gives
  // false.
  const bool done =
      WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(handle);
  return done;
}

bool overwriteKeepingTimes(const std::string&, std::string_view) {
  return false;  // the held copies refuse writers outright here
}

// Empty, but it must be complete before the defaulted destructor below, which destroys the State
// that the object owns.
struct WriterHeldInItsOpen::State {};

WriterHeldInItsOpen::WriterHeldInItsOpen(const std::string&) {
  throw unsupported("the copies held for a comparison refuse writers outright here");
}

WriterHeldInItsOpen::~WriterHeldInItsOpen() = default;

// Defined because the class is shared with POSIX; no object exists to call it on.
bool WriterHeldInItsOpen::letGoAndWrite(std::string_view) {
  return false;
}

LateWriter::LateWriter(const std::string&) {
  throw unsupported("the copies held for a comparison refuse writers outright here");
}

LateWriter::~LateWriter() = default;

bool LateWriter::writeWithoutWaiting(std::string_view) const {
  return false;
}

bool LateWriter::write(std::string_view) const {
  return false;
}

SilentFifo::SilentFifo(const std::string&) {
  throw unsupported("Windows has no FIFOs in folders");
}

SilentFifo::~SilentFifo() = default;

// Tests branch on this: where it is true they expect another program's write, rename or removal to
// fail and the sweep to go through.
bool heldFilesRefuseOthers() {
  return true;
}

// With no gap between an entry's name and its status, a test cannot make the entry vanish there
// and expects it to stay listed.
bool listingReadsNamesWithStatus() {
  return true;
}

// A mapping needs a writable handle, which the comparison's share mode already keeps out;
// the case is the one overwriteWithoutWaiting covers.
WritableMapping::WritableMapping(const std::string&) {
  throw unsupported("a writable mapping is refused like any writer here");
}

WritableMapping::~WritableMapping() = default;

BindMount::BindMount(const std::string&, const std::string&) {
  throw unsupported("Windows mounts volumes on folders only, which are reparse points");
}

BindMount::~BindMount() = default;

// Like the mounts below, throws before anything is made, so a test that catches `unsupported`
// skips with nothing to clean up.
FuseDrive::FuseDrive() {
  throw unsupported("FUSE drives are Linux's");
}

FuseDrive::~FuseDrive() = default;

BindfsMount::BindfsMount(const std::string&, const std::string&, bool) {
  throw unsupported("FUSE mounts are Linux's");
}

BindfsMount::~BindfsMount() = default;

OverlayMount::OverlayMount(const std::string&, const std::string&, const std::string&,
                           const std::string&) {
  throw unsupported("overlayfs is Linux's");
}

OverlayMount::~OverlayMount() = default;

SmallTmpfs::SmallTmpfs(const std::string&, std::size_t) {
  throw unsupported("tmpfs is Linux's");
}

SmallTmpfs::~SmallTmpfs() = default;

Ext4Image::Ext4Image() {
  throw unsupported("ext4 is Linux's");
}

Ext4Image::~Ext4Image() = default;
// Nothing to freeze or thaw, as the constructor never completes; the bodies only satisfy the
// shared declaration.
void Ext4Image::freeze() {}
void Ext4Image::thaw() {}

}  // namespace morvane::test
