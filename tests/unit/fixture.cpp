/*
 * Makes the real files and folders the engine's tests work on, and captures what the engine logs.
 * Paths pass between the tests' UTF-8 strings and std::filesystem through pathOf and textOf.
 * create() turns a FileSpec into an entry with TempDir::write and the make helpers, then sets its
 * time. LogRecorder replaces the log sink while it lives, so nested recorders must end in reverse
 * order.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>

#include "platform/platform.h"

namespace morvane::test {

namespace fs = std::filesystem;

namespace {

// The process as the program prepares it before anything else, its signal policy above all:
// a lease that another program breaks announces it with SIGIO, which would end the tests.
class preparedProcess : public ::testing::Environment {
 public:
  void SetUp() override { os::prepareProcess(); }
};

// Initialized before main, so the environment is registered before the tests run. GoogleTest takes
// ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const prepared =
    ::testing::AddGlobalTestEnvironment(new preparedProcess);

}  // namespace

fs::path pathOf(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string textOf(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// Opening at the end makes tellg() the size. A file that cannot be opened gives -1, raised to 0
// here, so it reads as empty.
std::string contentOf(const std::string& path) {
  std::ifstream file(pathOf(path), std::ios::binary | std::ios::ate);
  std::string content(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
  file.seekg(0);
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pathOf(folder))) {
    names.push_back(textOf(entry.path().filename()));
  }
  std::ranges::sort(names);
  return names;
}

namespace {

// Two digits make one byte: "0aff" gives 10 and 255. An odd last digit is dropped, and stoi throws
// on a pair that does not start with a hex digit.
std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

}  // namespace

// k * 31 alone would repeat every 256 bytes; k / 4099 shifts the pattern by one more every 4099
// bytes. Byte 3 is 93, but byte 4099, at the same place in the second 4096-byte block, is 94.
std::string patternedBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(k * 31 + k / 4099);
  return bytes;
}

// Flips the lowest bit of a copy, so the byte is sure to differ and the size stays. `at` must be
// below the size.
std::string changedAt(std::string bytes, std::size_t at) {
  bytes[at] ^= 1;
  return bytes;
}

const std::string& collisionA() {
  static const std::string bytes = fromHex(
      "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f89"
      "55ad340609f4b30283e488832571415a085125e8f7cdc99fd91dbdf280373c5b"
      "d8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
      "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70");
  return bytes;
}

const std::string& collisionB() {
  static const std::string bytes = fromHex(
      "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f89"
      "55ad340609f4b30283e4888325f1415a085125e8f7cdc99fd91dbd7280373c5b"
      "d8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0"
      "e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70");
  return bytes;
}

OpenFolder::OpenFolder(const std::string& path) {
  if (const os::Error error = open(path)) {
    throw std::runtime_error("cannot open the folder " + path + ": " + error.text);
  }
}

TempDir::TempDir() : TempDir(textOf(fs::temp_directory_path())) {}

TempDir::TempDir(const std::string& parent) {
  std::random_device random;
  for (;;) {
    const fs::path candidate = pathOf(parent) / ("morvane-test-" + std::to_string(random()));
    std::error_code error;
    // False without an error means that the folder already exists, so the loop tries another
    // number. A real error, such as a missing parent, throws below instead of looping forever.
    if (fs::create_directory(candidate, error)) {
      path_ = textOf(candidate);
      return;
    }
    if (error) throw fs::filesystem_error("cannot create a test folder", candidate, error);
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files go with their folder on POSIX; Windows wants the mark cleared first.
  // increment(error), not ++: a destructor must not throw.
  for (fs::recursive_directory_iterator it(pathOf(path_), ignored), end; it != end;
       it.increment(ignored)) {
    // nofollow keeps the target of a link, which may lie outside this folder, from being changed.
    fs::permissions(it->path(), fs::perms::owner_write,
                    fs::perm_options::add | fs::perm_options::nofollow, ignored);
  }
  fs::remove_all(pathOf(path_), ignored);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  std::ofstream file(pathOf(*this / name), std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file) throw std::runtime_error("cannot write " + (*this / name));
}

// The target is stored as given, so a relative one is resolved from the link's own folder, and it
// need not exist.
void makeSymlink(const std::string& target, const std::string& link) {
  std::error_code error;
  fs::create_symlink(pathOf(target), pathOf(link), error);
  if (error) throw unsupported("cannot make a symbolic link: " + error.message());
}

void makeHardLink(const std::string& existing, const std::string& link) {
  fs::create_hard_link(pathOf(existing), pathOf(link));
}

void makeReadOnly(const std::string& path) {
  fs::permissions(pathOf(path),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

void create(const TempDir& dir, const FileSpec& file) {
  const std::string path = dir / file.name;
  switch (file.kind) {
    case Kind::regular:
    case Kind::readOnly:
      dir.write(file.name, file.content);
      break;
    case Kind::symlink:
      makeSymlink(file.content, path);
      break;
    case Kind::hardLink:
      // Here `content` names an entry of the same folder, which must have been made before this
      // one.
      makeHardLink(dir / file.content, path);
      return;  // shares its time with the other name
    case Kind::fifo:
      makeFifo(path);
      break;
    case Kind::directory:
      fs::create_directory(pathOf(path));
      break;
  }
  // The time comes after the content, since writing would change it again, and the read-only mark
  // comes last, while the steps before it still meet a writable file.
  setModified(path, file.modified);
  if (file.kind == Kind::readOnly) makeReadOnly(path);
}

std::string missingFileText() {
  TempDir dir;
  OpenFolder folder(dir.path());
  os::InputFile file;
  return file.open(folder, "missing").text;
}

LogRecorder::LogRecorder() {
  previous_ = setLogSink([this](std::string_view line) {
    // The group keeps the text between the stamp and the single final newline; a line with a
    // second newline does not match.
    static const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
    std::match_results<std::string_view::const_iterator> match;
    EXPECT_TRUE(std::regex_match(line.begin(), line.end(), match, stamped)) << line;
    // After a failed match `match` is empty, so the whole line is recorded and shows up in the
    // test's comparison.
    lines_.emplace_back(match.size() > 1 ? match[1].str() : std::string(line));
  });
}

// The sink holds `this`, so it must be replaced before `lines_` is destroyed.
LogRecorder::~LogRecorder() {
  setLogSink(std::move(previous_));
}

}  // namespace morvane::test
