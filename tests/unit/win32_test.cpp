// What only Windows has: the removal of read-only files, and Morvane.exe's own resources,
// read the way Explorer reads them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/listing.h"
#include "engine/log.h"
#include "engine/sweep.h"
#include "fixture.h"
#include "platform/platform.h"
#include "platform/test_hook.h"
#include "platform/win32_path.h"
#include "sweep_harness.h"

namespace morvane {
namespace {

std::wstring executable() {
  const char* path = std::getenv("MORVANE_EXE");
  return path ? test::pathOf(path).wstring() : std::wstring();
}

std::wstring versionText(const std::vector<std::byte>& record, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!VerQueryValueW(record.data(), key.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

// Removes the folder's file `name` as the sweep does: through the handle that read it.
os::Error removeAsTheSweepDoes(const std::string& folderPath, const std::string& name) {
  test::OpenFolder folder(folderPath);
  os::InputFile file;
  if (const os::Error error = file.open(folder, name, os::OpenFor::removal)) return error;
  const os::InputFile nothingKept;
  return file.removeEntry(nothingKept).error;
}

TEST(RemoveEntry, ReadOnlyFileThatCannotGoKeepsItsMark) {
  test::TempDir dir;
  dir.write("held", "data");
  test::makeReadOnly(dir / "held");
  const std::wstring path = test::pathOf(dir / "held").wstring();
  // Held open without delete sharing, as another program might hold it.
  const HANDLE holder =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  const os::Error refused = removeAsTheSweepDoes(dir.path(), "held");
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  CloseHandle(holder);

  EXPECT_TRUE(refused);
  EXPECT_FALSE(removeAsTheSweepDoes(dir.path(), "held"))
      << "once released, the read-only file goes";
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Explorer's thumbnail and preview handlers hold a file for a moment without sharing its
// deletion: a removal that meets such a moment goes once they let go. One held longer than
// the tries is refused, as ReadOnlyFileThatCannotGoKeepsItsMark shows.
TEST(RemoveEntry, FileHeldForAMomentGoesOnceLetGo) {
  test::TempDir dir;
  dir.write("held", "data");
  const std::wstring path = test::pathOf(dir / "held").wstring();
  const HANDLE holder =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::thread letGo([holder] {
    Sleep(300);
    CloseHandle(holder);
  });

  const os::Error error = removeAsTheSweepDoes(dir.path(), "held");
  letGo.join();

  EXPECT_FALSE(error) << error.text;
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Two copies, a older than b, both "same".
void writeCopies(const test::TempDir& dir) {
  for (const char* name : {"a", "b"}) {
    dir.write(name, "same");
    test::setModified(dir / name, name[0] == 'b' ? 1'000'000'000 : 0);
  }
}

// Another program's handle on a file that shares reading only, until let go.
class Holder {
 public:
  explicit Holder(const std::string& path)
      : handle_(CreateFileW(test::pathOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {}
  ~Holder() { letGo(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }
  void letGo() {
    if (holds()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

const std::string match = "We have a size and md5 match (same files), will now delete ";

// A program that holds the newer copy for a moment without sharing its deletion (the
// thumbnailer, the indexer) and lets go within the tries: the copy is opened for its removal
// once it does, so the pair takes the main way, and no reopen of a compared handle is needed.
TEST(RemoveEntry, CopyHeldForAMomentAtItsOpenTakesTheMainWay) {
  test::TempDir dir;
  writeCopies(dir);
  Holder holder(dir / "b");
  ASSERT_TRUE(holder.holds());
  std::thread letGo;
  int reopens = 0;
  const auto atEvents = [&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::open && event.name == "b" && !letGo.joinable()) {
      letGo = std::thread([&holder] {
        Sleep(300);
        holder.letGo();
      });
    }
    if (event.point == os::TestPoint::reopen) ++reopens;
    return os::Error{};
  };

  const test::sweepOutcome result = test::sweepFolder(dir.path(), test::fastSweep, {}, 0, atEvents);
  if (letGo.joinable()) letGo.join();

  EXPECT_EQ(reopens, 0);
  EXPECT_EQ(result.removed, 1);
  EXPECT_THAT(test::namesIn(dir.path()), ::testing::ElementsAre("a"));
}

// A program that holds the newer copy without sharing its deletion until the comparison is
// over: the copy is compared through a handle that shares deleting, reopened for its
// removal, found to be the compared file still named in the folder, and goes.
TEST(RemoveEntry, CopyHeldUntilComparedGoesThroughTheReopen) {
  test::TempDir dir;
  writeCopies(dir);
  Holder holder(dir / "b");
  ASSERT_TRUE(holder.holds());
  int reopens = 0;
  const auto atEvents = [&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::beforeRemoval) holder.letGo();
    if (event.point == os::TestPoint::reopen) ++reopens;
    return os::Error{};
  };

  const test::sweepOutcome result = test::sweepFolder(dir.path(), test::fastSweep, {}, 0, atEvents);

  EXPECT_GE(reopens, 1);
  EXPECT_EQ(result.removed, 1);
  EXPECT_THAT(result.log, ::testing::ElementsAre(match + "b"));
  EXPECT_THAT(test::namesIn(dir.path()), ::testing::ElementsAre("a"));
}

// A local reopen reaches the very file object, wherever its name is now (Wine's goes by the
// name; the seam reopens where the hook moved the file). A copy that another program moves
// to another folder of the volume before the reopen stays there, and nothing goes.
TEST(RemoveEntry, CopyMovedOutOfTheFolderBeforeTheReopenStaysWhereItIs) {
  test::TempDir dir;
  test::TempDir elsewhere;
  writeCopies(dir);
  Holder holder(dir / "b");
  ASSERT_TRUE(holder.holds());
  const std::string moved = elsewhere / "b";
  bool wasMoved = false;
  const auto moveBeforeTheReopen = [&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::beforeRemoval) holder.letGo();
    if (event.point != os::TestPoint::reopen) return os::Error{};
    if (!wasMoved) {
      wasMoved = MoveFileExW(test::pathOf(dir / "b").c_str(), test::pathOf(moved).c_str(), 0) != 0;
    }
    return os::Error{os::reopenThere, moved};
  };

  const test::sweepOutcome result =
      test::sweepFolder(dir.path(), test::fastSweep, {}, 0, moveBeforeTheReopen);

  EXPECT_TRUE(wasMoved);
  EXPECT_EQ(result.removed, 0);
  EXPECT_THAT(result.log, ::testing::ElementsAre(match + "b",
                                                 "Error while deleting b: it changed while it "
                                                 "was compared with a"));
  EXPECT_EQ(test::contentOf(moved), "same");
  EXPECT_THAT(test::namesIn(dir.path()), ::testing::ElementsAre("a"));
}

// A cloud file or a deduplicated one is read through a second handle, on what its filter
// serves; the seam takes a plain file for one. That handle must share deleting with the
// entry, or no such copy could ever go: where the entry holds the right to delete, and
// where another program held the file without sharing that at first, and the entry takes
// it only for the removal.
TEST(RemoveEntry, FileServedByAFilterIsComparedAndRemoved) {
  for (const bool heldAtFirst : {false, true}) {
    SCOPED_TRACE(heldAtFirst ? "held at first" : "not held");
    test::TempDir dir;
    writeCopies(dir);
    std::optional<Holder> holder;
    if (heldAtFirst) holder.emplace(dir / "b");
    const auto servedByAFilter = [&](const os::TestEvent& event) {
      if (event.point == os::TestPoint::servedByAFilter) return os::Error{1, "served"};
      if (event.point == os::TestPoint::beforeRemoval && holder) holder->letGo();
      return os::Error{};
    };

    const test::sweepOutcome result =
        test::sweepFolder(dir.path(), test::fastSweep, {}, 0, servedByAFilter);

    EXPECT_EQ(result.removed, 1);
    EXPECT_THAT(result.log, ::testing::ElementsAre(match + "b"));
    EXPECT_THAT(test::namesIn(dir.path()), ::testing::ElementsAre("a"));
  }
}

// A file that a filter serves is read through a second open of its name. Where the copy
// shares deleting (another program held it so at first), a program may move the entry out
// of the folder and put an equal file under its name between the two opens: the newcomer is
// what would be compared, the entry what would go. Nothing goes, and the moved file stays.
TEST(RemoveEntry, ReadSideThatIsNotTheEntryRemovesNothing) {
  test::TempDir dir;
  test::TempDir elsewhere;
  writeCopies(dir);
  Holder holder(dir / "b");
  ASSERT_TRUE(holder.holds());
  int servedB = 0;
  bool moved = false;
  const auto swapAtTheCheck = [&](const os::TestEvent& event) {
    if (event.point != os::TestPoint::servedByAFilter) return os::Error{};
    // b's second open is the check's, for its removal: between its entry and its read side.
    if (event.name == "b" && ++servedB == 2) {
      holder.letGo();
      moved =
          MoveFileExW(test::pathOf(dir / "b").c_str(), test::pathOf(elsewhere / "b").c_str(), 0);
      dir.write("b", "same");
    }
    return os::Error{1, "served"};
  };

  const test::sweepOutcome result =
      test::sweepFolder(dir.path(), test::fastSweep, {}, 0, swapAtTheCheck);

  EXPECT_TRUE(moved);
  EXPECT_EQ(result.removed, 0);
  EXPECT_THAT(result.log, ::testing::ElementsAre(match + "b",
                                                 "Error while deleting b: it changed while it "
                                                 "was compared with a"));
  EXPECT_EQ(test::contentOf(elsewhere / "b"), "same");
  EXPECT_THAT(test::namesIn(dir.path()), ::testing::ElementsAre("a", "b"));
}

// Over SMB a reopen travels as an open by the path, as the seam has it here. Where the
// compared copy shares deleting, because another program held it so at first, a save may
// replace its name just before the reopen: the file reopened is another, and nothing goes.
TEST(RemoveEntry, ReopenThatReachesAnotherFileRemovesNothing) {
  test::TempDir dir;
  writeCopies(dir);
  Holder holder(dir / "b");
  ASSERT_TRUE(holder.holds());
  bool saved = false;
  const auto saveBeforeTheReopen = [&](const os::TestEvent& event) {
    if (event.point != os::TestPoint::reopen) return os::Error{};
    if (holder.holds()) {  // the first reopen: the save comes just before it
      holder.letGo();
      saved = MoveFileExW(test::pathOf(dir / "b").c_str(), test::pathOf(dir / "b.old").c_str(), 0);
      dir.write("b", "edit");
    }
    return os::Error{1, "by the path"};
  };

  const test::sweepOutcome result =
      test::sweepFolder(dir.path(), test::fastSweep, {}, 0, saveBeforeTheReopen);

  EXPECT_TRUE(saved);
  EXPECT_EQ(result.removed, 0);
  EXPECT_THAT(result.log, ::testing::ElementsAre(match + "b",
                                                 "Error while deleting b: it changed while it "
                                                 "was compared with a"));
  EXPECT_THAT(test::namesIn(dir.path()), ::testing::ElementsAre("a", "b", "b.old"));
  EXPECT_EQ(test::contentOf(dir / "b"), "edit");
}

// Opens a file for appending, as a program that saves or logs to it does, and appends.
DWORD appendTo(const std::string& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(test::pathOf(path).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return wrote ? ERROR_SUCCESS : GetLastError();
}

// A program that opens the newer copy for writing while the pair is compared. Where the file
// system grants an oplock, its open waits until the pair is let go, and its bytes are there;
// where none is granted (Wine, a share), the share mode refuses it at once, and the copy goes.
TEST(Writers, OpenForWritingDuringTheComparisonWaitsWhereAnOplockIsGranted) {
  test::TempDir dir;
  const std::string bytes(std::size_t{3} << 20, 'x');  // read in several reads
  for (const char* name : {"a", "b"}) {
    dir.write(name, bytes);
    test::setModified(dir / name, name[0] == 'b' ? 1'000'000'000 : 0);
  }
  std::thread writer;
  DWORD written = ERROR_IO_PENDING;
  const auto writeDuringTheComparison = [&](const os::TestEvent& event) {
    if (event.point != os::TestPoint::read || event.name != "b" || event.offset == 0 ||
        writer.joinable()) {
      return os::Error{};
    }
    writer = std::thread([&] { written = appendTo(dir / "b", "more"); });
    Sleep(200);  // for its open to meet the held copy
    return os::Error{};
  };

  const test::sweepOutcome result =
      test::sweepFolder(dir.path(), test::fastSweep, {}, 0, writeDuringTheComparison);
  ASSERT_TRUE(writer.joinable());
  writer.join();

  EXPECT_TRUE(test::contentOf(dir / "a") == bytes) << "a stays whole";
  if (written == ERROR_SUCCESS) {
    std::cout << "an oplock was granted: the writer waited and wrote\n";
    EXPECT_EQ(result.removed, 0);
    EXPECT_TRUE(test::contentOf(dir / "b") == bytes + "more") << "b keeps the writer's bytes";
  } else {
    std::cout << "no oplock was granted: the writer was refused at once\n";
    EXPECT_EQ(written, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(result.removed, 1);
    EXPECT_THAT(test::namesIn(dir.path()), ::testing::ElementsAre("a"));
  }
}

// Once the oplock on a held copy breaks (the seam says so, as Wine grants none), the copy is
// let go at the next read: a program's open for writing goes through while the comparison
// is still under way, its bytes stay, and nothing is removed.
TEST(Writers, CopyWhoseOplockBreaksIsLetGoAtTheNextRead) {
  test::TempDir dir;
  const std::string bytes(std::size_t{3} << 20, 'x');
  for (const char* name : {"a", "b"}) {
    dir.write(name, bytes);
    test::setModified(dir / name, name[0] == 'b' ? 1'000'000'000 : 0);
  }
  enum class step { reading, breaking, broken, written } at = step::reading;
  DWORD written = ERROR_IO_PENDING;
  const auto breakDuringTheComparison = [&](const os::TestEvent& event) {
    if (event.name != "b") return os::Error{};
    if (event.point == os::TestPoint::read && event.offset > 0 && at == step::reading) {
      at = step::breaking;
    } else if (event.point == os::TestPoint::oplockBroken && at == step::breaking) {
      at = step::broken;
      return os::Error{1, "broken"};
    } else if (event.point == os::TestPoint::read && at == step::broken) {
      at = step::written;
      written = appendTo(dir / "b", "more");
    }
    return os::Error{};
  };

  const test::sweepOutcome result =
      test::sweepFolder(dir.path(), test::fastSweep, {}, 0, breakDuringTheComparison);

  EXPECT_EQ(at, step::written);
  EXPECT_EQ(written, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(result.removed, 0);
  EXPECT_TRUE(test::contentOf(dir / "a") == bytes) << "a stays whole";
  EXPECT_TRUE(test::contentOf(dir / "b") == bytes + "more") << "b keeps the writer's bytes";
}

// A name that holds an unpaired surrogate, as NTFS allows: listed, hashed and removed under
// that very name, not one in which the surrogate became U+FFFD.
TEST(Names, UnpairedSurrogatesAreKept) {
  test::TempDir dir;
  const std::wstring folder = test::pathOf(dir.path()).wstring();
  for (const wchar_t* name : {L"\xD800"
                              L"a",
                              L"\xD800"
                              L"b"}) {
    const HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the file system takes no such name";
    DWORD written = 0;
    WriteFile(file, "same", 4, &written, nullptr);
    FILETIME time{name[1] == L'a' ? 1u : 2u, 30000000u};
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
  }
  test::LogRecorder log;
  os::Folder held;
  const directoryListing listing = readDirectory(held, dir.path());
  ASSERT_FALSE(listing.error);
  ASSERT_EQ(listing.list.size(), 2u);
  const std::string doomed = listing.list[1]->name;
  EXPECT_EQ(doomed,
            "\xed\xa0\x80"
            "b");
  log.clear();

  EXPECT_EQ(killDuplicates(held, listing.list), 1);
  EXPECT_THAT(log.lines(),
              ::testing::ElementsAre("We have a size and md5 match (same files), will now delete " +
                                     shown(doomed)));
  EXPECT_NE(GetFileAttributesW((folder + L"\\\xD800"
                                         L"a")
                                   .c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((folder + L"\\\xD800"
                                         L"b")
                                   .c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST(Resources, ExecutableCarriesVersionRecordIconAndManifest) {
  const std::wstring exe = executable();
  ASSERT_FALSE(exe.empty()) << "MORVANE_EXE names the executable";

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::byte> record(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, record.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);           // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(versionText(record, L"ProductName"), L"Morvane");
  EXPECT_EQ(versionText(record, L"FileVersion"), L"1.0.0.0");
  EXPECT_EQ(versionText(record, L"ProductVersion"), L"1.0.0.0");
  EXPECT_FALSE(versionText(record, L"FileDescription").empty());

  const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
  const std::string xml(text, SizeofResource(module, manifest));
  for (const char* setting : {"asInvoker", "longPathAware", "<activeCodePage", "supportedOS"}) {
    EXPECT_NE(xml.find(setting), std::string::npos) << setting;
  }
  FreeLibrary(module);
}

}  // namespace
}  // namespace morvane
