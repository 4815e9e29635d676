// Win32 implementation of the platform layer. Text crosses this boundary as UTF-8 and is
// handed to the wide (UTF-16) calls, so that every name round-trips whatever the code page.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they build on.
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <memory>

#include "platform/platform.h"
#include "platform/win32_path.h"

namespace morvane::os {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

Error errorFrom(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  // System messages end with a line end, which the log adds itself.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) text = L"error " + std::to_wstring(code);
  return Error{static_cast<int>(code), narrow(text)};
}

Error lastError() {
  return errorFrom(GetLastError());
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct FindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};

// FILETIME counts 100 ns ticks since 1601-01-01 UTC.
FileTime fileTimeOf(const FILETIME& time) {
  constexpr std::uint64_t ticksPerSecond = 10'000'000;
  constexpr std::int64_t secondsFrom1601To1970 = 11'644'473'600;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return FileTime{static_cast<std::int64_t>(ticks / ticksPerSecond) - secondsFrom1601To1970,
                  static_cast<std::uint32_t>(ticks % ticksPerSecond * 100)};
}

std::intptr_t toInt(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

HANDLE toHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
HANDLE openPath(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path the user gave, made absolute against the working directory (and, for "C:", the
// current folder of drive C), in the extended form that every later call takes.
std::wstring extendedFullPath(const std::string& path, Error& error) {
  const std::wstring wide = widen(path);
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) {
    error = lastError();
    return {};
  }
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) {
    error = written == 0 ? lastError() : errorFrom(ERROR_INVALID_NAME);
    return {};
  }
  full.resize(written);
  return extendedPath(full);
}

// The path of an open folder as the system resolved it, links and all, so that names
// appended to it reach the folder that is held.
std::wstring finalPath(HANDLE handle) {
  const DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, VOLUME_NAME_DOS);
  if (length == 0) return {};
  std::wstring path(length, L'\0');
  const DWORD written = GetFinalPathNameByHandleW(handle, path.data(), length, VOLUME_NAME_DOS);
  if (written == 0 || written >= length) return {};
  path.resize(written);
  return path;
}

// Whether the entry that a handle reaches is not another one whose name differs only in
// case: a case-insensitive lookup on a folder that holds both "A" and "a" (a Linux folder
// seen through Wine, or a case-sensitive NTFS folder) opens "a" once "A" is gone. Any other
// difference is the system's own spelling (Wine reports "x." as "x"), not another file.
bool openedAs(HANDLE handle, std::wstring_view name) {
  alignas(FILE_NAME_INFO) std::byte buffer[sizeof(FILE_NAME_INFO) + 2 * 32768];
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, sizeof buffer)) {
    return true;  // nothing to tell; the lookup is trusted then
  }
  const std::wstring_view opened(info->FileName, info->FileNameLength / sizeof(wchar_t));
  const std::size_t slash = opened.find_last_of(L'\\');
  const std::wstring_view last =
      slash == std::wstring_view::npos ? opened : opened.substr(slash + 1);
  return last == name ||
         CompareStringOrdinal(last.data(), static_cast<int>(last.size()), name.data(),
                              static_cast<int>(name.size()), TRUE) != CSTR_EQUAL;
}

// Symbolic links, junctions and mount points name another place: listed as files, they are
// links. Other reparse points (cloud placeholders, deduplicated files) are the file or
// folder that their attributes say.
bool isNameSurrogate(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

bool basicInfo(HANDLE handle, FILE_BASIC_INFO& info) {
  return GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) != 0;
}

FileTime fileTimeOf(const LARGE_INTEGER& time) {
  FILETIME split;
  split.dwLowDateTime = time.LowPart;
  split.dwHighDateTime = static_cast<DWORD>(time.HighPart);
  return fileTimeOf(split);
}

bool stampOf(HANDLE handle, FileStamp& stamp) {
  FILE_BASIC_INFO basic;
  LARGE_INTEGER size;
  if (!basicInfo(handle, basic) || !GetFileSizeEx(handle, &size)) return false;
  stamp = FileStamp{size.QuadPart, fileTimeOf(basic.LastWriteTime), fileTimeOf(basic.ChangeTime)};
  return true;
}

// Marks the file for deletion when its last handle closes. A read-only file refuses that,
// so its mark is cleared through the handle first, and put back if the file still stays.
Error deleteThrough(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    return Error{};
  }
  const DWORD failure = GetLastError();
  FILE_BASIC_INFO basic;
  if (failure != ERROR_ACCESS_DENIED || !basicInfo(handle, basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return errorFrom(failure);
  }
  const DWORD attributes = basic.FileAttributes;
  // Zero times leave the times as they are.
  FILE_BASIC_INFO writable{};
  writable.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &writable, sizeof writable)) {
    return errorFrom(failure);
  }
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    return Error{};
  }
  const Error error = lastError();
  FILE_BASIC_INFO restore{};
  restore.FileAttributes = attributes;
  SetFileInformationByHandle(handle, FileBasicInfo, &restore, sizeof restore);
  return error;
}

void writeAll(DWORD stream, std::string_view text) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 right whatever its code page.
    const std::wstring wide = widen(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // Redirected: the raw UTF-8 bytes.
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace

PathStatus statusOf(const std::string& path) {
  Error error;
  const std::wstring extended = extendedFullPath(path, error);
  if (error) return PathStatus{false, error};
  const HANDLE handle = openPath(extended, 0, shareAll, 0);
  if (handle == INVALID_HANDLE_VALUE) return PathStatus{false, lastError()};
  const UniqueHandle owner(handle);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return PathStatus{false, lastError()};
  return PathStatus{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, Error{}};
}

Error Folder::open(const std::string& path) {
  close();
  Error error;
  const std::wstring extended = extendedFullPath(path, error);
  if (error) return error;
  // No delete sharing: while it is held, neither this folder nor one above it can be
  // renamed or replaced.
  const HANDLE handle = openPath(extended, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  std::wstring resolved = finalPath(handle);
  handle_ = toInt(handle);
  path_ = path;
  base_ = narrow(resolved.empty() ? extended : resolved);
  return Error{};
}

void Folder::close() {
  if (handle_ != invalidHandle) {
    CloseHandle(toHandle(handle_));
    handle_ = invalidHandle;
  }
}

Listing Folder::list() const {
  Listing listing;
  const std::wstring pattern = childPath(widen(base_), L"*");
  WIN32_FIND_DATAW data;
  const HANDLE handle = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (handle == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." entry, so an empty one matches nothing at all.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) listing.error = lastError();
    return listing;
  }
  const std::unique_ptr<void, FindCloser> search(handle);
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // A symbolic link or junction to a folder carries both flags; it is listed as a file.
    // dwReserved0 holds the reparse tag.
    const bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                             !isNameSurrogate(data.dwFileAttributes, data.dwReserved0);
    const std::int64_t size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    // Any reparse point may stand for something else than its own bytes.
    const bool isRegular =
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    listing.entries.push_back(
        ListedEntry{narrow(name), isDirectory, isRegular, size, fileTimeOf(data.ftLastWriteTime)});
  } while (FindNextFileW(handle, &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    listing.error = lastError();
    listing.entries.clear();
  }
  return listing;
}

Error InputFile::open(const Folder& folder, const std::string& name, OpenFor purpose) {
  close();
  if (const Error injected = reach(TestPoint::open, name)) return injected;
  const std::wstring wideName = widen(name);
  const std::wstring path = childPath(widen(folder.base_), wideName);
  // Hashing lets other programs go on writing, renaming and removing, as any reader does;
  // a file held open for hashing ahead of the sweep then never stands in the way of the
  // removal of another of its names. A comparison before a removal lets nothing happen:
  // neither file can change under it, and no other program may remove it meanwhile.
  const DWORD share = purpose == OpenFor::hashing
                          ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                          : FILE_SHARE_READ;
  const DWORD removal = purpose == OpenFor::removal ? DELETE | FILE_WRITE_ATTRIBUTES : 0;
  // The entry itself first: a link is removed as itself, never its target.
  HANDLE entry = openPath(path, GENERIC_READ | removal, share,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
  if (entry == INVALID_HANDLE_VALUE && removal != 0 &&
      (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION)) {
    // It can still be read and compared, as the other copies are; its removal then fails
    // with this error.
    removalError_ = lastError();
    entry = openPath(path, GENERIC_READ, share,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
  }
  if (entry == INVALID_HANDLE_VALUE) return lastError();
  UniqueHandle entryOwner(entry);
  if (!openedAs(entry, wideName)) return errorFrom(ERROR_FILE_NOT_FOUND);
  BY_HANDLE_FILE_INFORMATION info{};
  UniqueHandle reader;
  if (GetFileType(entry) == FILE_TYPE_DISK) {
    if (!GetFileInformationByHandle(entry, &info)) return lastError();
    // Any reparse point is read through, so that a filter (cloud files, deduplication)
    // serves the data it stands for, and counts as a link: its own entry is not what is
    // read.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      link_ = true;
      // Through the link, which the entry handle keeps from being changed meanwhile.
      const HANDLE target = openPath(path, GENERIC_READ, share, FILE_FLAG_SEQUENTIAL_SCAN);
      if (target == INVALID_HANDLE_VALUE) return lastError();
      reader.reset(target);
      info = {};
      if (GetFileType(target) == FILE_TYPE_DISK && !GetFileInformationByHandle(target, &info)) {
        return lastError();
      }
    }
  }
  const HANDLE read = reader ? reader.get() : entry;
  regular_ = GetFileType(read) == FILE_TYPE_DISK &&
             (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  stamp_.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                          info.nFileSizeLow);
  if (purpose != OpenFor::hashing && regular_ && !stampOf(read, stamp_)) return lastError();
  id_ = FileId{info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  if (reader) {
    handle_ = toInt(reader.release());
    if (purpose == OpenFor::removal) linkHandle_ = toInt(entryOwner.release());
  } else {
    handle_ = toInt(entryOwner.release());
  }
  name_ = name;
  purpose_ = purpose;
  return Error{};
}

// An open for keeping or removal shares no writing: another program's writable handle
// refuses it, where an open for hashing would go through.
bool refusedOnlyForComparison(const Error& error) {
  return error.code == ERROR_SHARING_VIOLATION;
}

// Windows gives the status with the open's own calls: nothing is left to look up later.
bool InputFile::isRegular() const {
  return regular_;
}

// Only a reparse point leads to another volume, and every one that does is a link.
bool InputFile::onOtherMount() const {
  assert(purpose_ != OpenFor::hashing);
  return false;
}

FileId InputFile::id() const {
  return id_;
}

std::int64_t InputFile::size() const {
  return stamp_.size;
}

ReadResult InputFile::read(std::span<std::byte> buffer) {
  if (Error injected = reach(TestPoint::read, name_, offset_)) {
    return ReadResult{0, std::move(injected)};
  }
  const DWORD wanted =
      static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  DWORD count = 0;
  if (!ReadFile(toHandle(handle_), buffer.data(), wanted, &count, nullptr)) {
    return ReadResult{0, lastError()};
  }
  offset_ += count;
  return ReadResult{count, Error{}};
}

Error InputFile::rewind() {
  if (offset_ == 0) return Error{};  // nothing read yet
  if (!SetFilePointerEx(toHandle(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return lastError();
  }
  offset_ = 0;
  return Error{};
}

bool InputFile::unchanged() const {
  assert(purpose_ != OpenFor::hashing);
  FileStamp now;
  return stampOf(toHandle(handle_), now) && now == stamp_;
}

// Through the handle that was compared: no name is looked up again, so no other file that
// takes the name meanwhile can be the one that goes. Both copies are held without write
// sharing until they are closed, so there is nothing new to ask of either at the last
// moment.
Removal InputFile::removeEntry(const InputFile& /*kept*/) {
  assert(purpose_ == OpenFor::removal);
  if (removalError_) return Removal{removalError_, {}};
  return Removal{deleteThrough(toHandle(link_ ? linkHandle_ : handle_)), {}};
}

void InputFile::close() {
  for (std::intptr_t* handle : {&handle_, &linkHandle_}) {
    if (*handle != invalidHandle) CloseHandle(toHandle(*handle));
    *handle = invalidHandle;
  }
  offset_ = 0;
  purpose_ = OpenFor::hashing;
  link_ = false;
  regular_ = false;
  removalError_ = Error{};
}

// Windows reads the files one after the other: each is opened, read once and closed as
// InputFile does for hashing.
struct FileBatch::Ring {};

FileBatch::FileBatch(Way way) : way_(way) {}
FileBatch::~FileBatch() = default;

void FileBatch::read(const Folder& folder, std::span<WholeRead> files) {
  for (WholeRead& file : files) readAlone(folder, file);
}

bool backslashSeparatesPaths() {
  return true;
}

void prepareProcess() {}

// A console that a drop onto the icon opened holds this process alone; one shared with a
// shell holds the shell too.
bool ownsConsole() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void setConsoleTitle(const std::string& title) {
  SetConsoleTitleW(widen(title).c_str());
}

LocalTime localNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void writeStandardError(std::string_view text) {
  writeAll(STD_ERROR_HANDLE, text);
}

void writeStandardOutput(std::string_view text) {
  writeAll(STD_OUTPUT_HANDLE, text);
}

// argv is in the ANSI code page, which cannot hold every name; the wide command line can.
std::vector<std::string> commandLineArguments(int, char**) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> utf8;
  for (int i = 1; i < count; ++i) utf8.push_back(narrow(arguments[i]));
  LocalFree(arguments);
  return utf8;
}

// MD5 through the system's CNG.
struct Md5::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  void dropHash() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  ~State() {
    dropHash();
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
    state_->algorithm = nullptr;
  }
}

Md5::~Md5() = default;

bool Md5::begin() {
  reach(TestPoint::md5);
  state_->dropHash();
  return state_->algorithm != nullptr &&
         BCRYPT_SUCCESS(
             BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

bool Md5::update(std::span<const std::byte> data) {
  while (!data.empty()) {
    const ULONG chunk =
        static_cast<ULONG>(std::min<std::size_t>(data.size(), std::numeric_limits<ULONG>::max()));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, chunk, 0))) return false;
    data = data.subspan(chunk);
  }
  return true;
}

bool Md5::finish(Digest& digest) {
  const bool done = BCRYPT_SUCCESS(
      BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  state_->dropHash();
  return done;
}

}  // namespace morvane::os
