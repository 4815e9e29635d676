// The Windows rules that need no Windows: what attributes and tags make of an entry, which
// answers send a removal to the older call, and names through WTF-8.
#include "platform/win32_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/wtf8.h"

namespace morvane {
namespace {

// What Windows' attributes and reparse tags make of an entry, as its listing and opens read
// them: the values of winnt.h.
TEST(WindowsEntryKind, FromAttributesAndTag) {
  constexpr std::uint32_t directory = 0x10;
  constexpr std::uint32_t archive = 0x20;
  constexpr std::uint32_t reparse = 0x400;
  constexpr std::uint32_t offline = 0x1000;
  constexpr std::uint32_t recallOnOpen = 0x40000;
  constexpr std::uint32_t recallOnDataAccess = 0x400000;
  constexpr std::uint32_t pinned = 0x80000;
  constexpr std::uint32_t symlink = 0xA000000C;
  constexpr std::uint32_t mountPoint = 0xA0000003;
  constexpr std::uint32_t cloud = 0x9000001A;
  constexpr std::uint32_t dedup = 0x80000013;
  const struct {
    const char* what;
    std::uint32_t attributes;
    std::uint32_t tag;
    os::entryKind kind;
  } cases[] = {
      {"file", archive, 0, os::entryKind::plain},
      {"folder", directory, 0, os::entryKind::directory},
      {"symbolic link to a file", archive | reparse, symlink, os::entryKind::link},
      {"symbolic link to a folder", directory | reparse, symlink, os::entryKind::link},
      {"junction", directory | reparse, mountPoint, os::entryKind::link},
      {"cloud file on this device", archive | reparse | pinned, cloud, os::entryKind::plain},
      {"deduplicated file", archive | reparse, dedup, os::entryKind::plain},
      {"cloud file online only", archive | reparse | recallOnDataAccess, cloud,
       os::entryKind::notOnDevice},
      {"cloud file fetched on open", archive | reparse | recallOnOpen, cloud,
       os::entryKind::notOnDevice},
      {"offline file", archive | offline, 0, os::entryKind::notOnDevice},
      {"cloud folder", directory | reparse | recallOnOpen, cloud, os::entryKind::directory},
      {"a tag left without the attribute", archive, symlink, os::entryKind::plain},
  };
  for (const auto& [what, attributes, tag, kind] : cases) {
    EXPECT_EQ(os::kindOf(attributes, tag), kind) << what;
  }
}

// Which answers of FileDispositionInfoEx send the removal to the older call.
TEST(WindowsDisposition, FallsBackWhereTheCallIsMissing) {
  for (const std::uint32_t missing : {1U, 50U, 87U}) EXPECT_TRUE(os::dispositionExMissing(missing));
  // Access denied, a sharing violation, a lock violation: the removal is refused.
  for (const std::uint32_t refused : {5U, 32U, 33U}) {
    EXPECT_FALSE(os::dispositionExMissing(refused));
  }
}

// Windows names are UTF-16 units that need not pair up; each must come back as it was.
TEST(WindowsNames, RoundTripThroughWtf8) {
  const struct {
    std::u16string utf16;
    std::string wtf8;
  } cases[] = {
      {u"abc", "abc"},
      {u"gr\u00fc\u00dfe",
       "gr\xc3\xbc\xc3\x9f"
       "e"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"a\xD800"
       u"b",
       "a\xed\xa0\x80"
       "b"},                                          // an unpaired high surrogate
      {u"\xDC00", "\xed\xb0\x80"},                    // an unpaired low one
      {u"\xDC00\xD800", "\xed\xb0\x80\xed\xa0\x80"},  // the two, the wrong way round
      {u"", ""},
  };
  for (const auto& [utf16, wtf8] : cases) {
    SCOPED_TRACE(::testing::PrintToString(wtf8));
    EXPECT_EQ(os::wtf8FromUtf16(utf16), wtf8);
    EXPECT_EQ(os::utf16FromWtf8(wtf8), utf16);
  }
  // What no name gives: bytes that begin no sequence, a sequence cut short, an overlong form.
  EXPECT_EQ(os::utf16FromWtf8("a\xff"), u"a\xFFFD");
  EXPECT_EQ(os::utf16FromWtf8("\xc3"), u"\xFFFD");
  EXPECT_EQ(os::utf16FromWtf8("\xe0\x80\x80"), u"\xFFFD\xFFFD\xFFFD");
}

}  // namespace
}  // namespace morvane
