#include "fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "platform/platform.h"

namespace morvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    const fs::path candidate =
        fs::temp_directory_path() / ("morvane-test-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
    if (error)
      throw fs::filesystem_error("cannot create a test folder", candidate, error);
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  std::ofstream file(*this / name, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file)
    throw std::runtime_error("cannot write " + (*this / name));
}

void setModified(const std::string& path, std::int64_t offset) {
  constexpr std::int64_t base = 1'600'000'000;
  constexpr std::int64_t perSecond = 1'000'000'000;
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(base + offset / perSecond), static_cast<long>(offset % perSecond)}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

void makeSymlink(const std::string& target, const std::string& link) {
  fs::create_symlink(target, link);
}

void makeHardLink(const std::string& existing, const std::string& link) {
  fs::create_hard_link(existing, link);
}

void makeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0)
    throw std::runtime_error("cannot make FIFO " + path);
}

void makeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

std::string missingFileText() {
  TempDir dir;
  os::InputFile file;
  return file.open(dir / "missing").text;
}

LogRecorder::LogRecorder() {
  previous_ = setLogSink([this](std::string_view line) {
    static const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
    std::match_results<std::string_view::const_iterator> match;
    EXPECT_TRUE(std::regex_match(line.begin(), line.end(), match, stamped)) << line;
    lines_.emplace_back(match.size() > 1 ? match[1].str() : std::string(line));
  });
}

LogRecorder::~LogRecorder() {
  setLogSink(std::move(previous_));
}

}  // namespace morvane::test
