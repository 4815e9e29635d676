#include "platform/win32_rules.h"

namespace morvane::os {
namespace {

// The values of winnt.h and winerror.h.
constexpr std::uint32_t attributeDirectory = 0x10;
constexpr std::uint32_t attributeReparsePoint = 0x400;
constexpr std::uint32_t attributeOffline = 0x1000;
constexpr std::uint32_t attributeRecallOnOpen = 0x40000;
constexpr std::uint32_t attributeRecallOnDataAccess = 0x400000;
constexpr std::uint32_t tagNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate
constexpr std::uint32_t errorInvalidFunction = 1;
constexpr std::uint32_t errorNotSupported = 50;
constexpr std::uint32_t errorInvalidParameter = 87;

}  // namespace

entryKind kindOf(std::uint32_t attributes, std::uint32_t reparseTag) {
  const bool reparse = (attributes & attributeReparsePoint) != 0;
  if (reparse && (reparseTag & tagNameSurrogate) != 0) return entryKind::link;
  if ((attributes & attributeDirectory) != 0) return entryKind::directory;
  constexpr std::uint32_t elsewhere =
      attributeOffline | attributeRecallOnOpen | attributeRecallOnDataAccess;
  if ((attributes & elsewhere) != 0) return entryKind::notOnDevice;
  return entryKind::plain;
}

bool dispositionExMissing(std::uint32_t error) {
  return error == errorInvalidParameter || error == errorNotSupported ||
         error == errorInvalidFunction;
}

}  // namespace morvane::os
