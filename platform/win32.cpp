// Win32 implementation of the platform layer. Text crosses this boundary as UTF-8 and is
// handed to the wide (UTF-16) calls, so that every name round-trips whatever the code page.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they build on.
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/platform.h"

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

// Follows links; FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
HANDLE openForQuery(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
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

Listing listDirectory(const std::string& path) {
  Listing listing;
  const bool endsWithSeparator = !path.empty() && (path.back() == '\\' || path.back() == '/');
  const std::wstring pattern = widen(path) + (endsWithSeparator ? L"*" : L"\\*");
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
    const bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                             (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    const std::int64_t size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    listing.entries.push_back(
        ListedEntry{narrow(name), isDirectory, size, fileTimeOf(data.ftLastWriteTime)});
  } while (FindNextFileW(handle, &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    listing.error = lastError();
    listing.entries.clear();
  }
  return listing;
}

PathStatus statusOf(const std::string& path) {
  const HANDLE handle =
      openForQuery(widen(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (handle == INVALID_HANDLE_VALUE) return PathStatus{false, lastError()};
  const UniqueHandle owner(handle);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return PathStatus{false, lastError()};
  return PathStatus{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, Error{}};
}

Error InputFile::open(const std::string& path) {
  close();
  // No delete sharing: a file that another program holds exclusively fails to open.
  const HANDLE handle = openForQuery(widen(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  UniqueHandle owner(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  regular_ = false;
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    if (!GetFileInformationByHandle(handle, &info)) return lastError();
    regular_ = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  size_ = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                    info.nFileSizeLow);
  id_ = FileId{info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  handle_ = reinterpret_cast<std::intptr_t>(owner.release());
  return Error{};
}

ReadResult InputFile::read(std::span<std::byte> buffer) {
  const DWORD wanted =
      static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  DWORD count = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), wanted, &count, nullptr)) {
    return ReadResult{0, lastError()};
  }
  return ReadResult{count, Error{}};
}

Error InputFile::rewind() {
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return lastError();
  }
  return Error{};
}

void InputFile::close() {
  if (handle_ != invalidHandle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = invalidHandle;
  }
}

Error removeFile(const std::string& path) {
  const std::wstring wide = widen(path);
  if (DeleteFileW(wide.c_str())) return Error{};
  const DWORD failure = GetLastError();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (failure != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return errorFrom(failure);
  }
  const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(wide.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL)) {
    return errorFrom(failure);
  }
  if (DeleteFileW(wide.c_str())) return Error{};
  const Error error = lastError();
  // The file stays, so it keeps its read-only mark.
  SetFileAttributesW(wide.c_str(), attributes);
  return error;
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
