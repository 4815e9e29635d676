// What a record's crc holds over a run, in one place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

// Not computed yet, or the last attempt could not open the file: the first crc of every
// record, and the only one that lets a record serve as a reference.
inline constexpr std::string_view noCrc = "no crc";

// The file opened but could not be read to its end. It is never read again.
inline constexpr std::string_view readFailedCrc = "";

// A crc that is neither of those two stands for the file's digest: its MD5 as 32 lowercase
// hex characters, or the stand-in of a group of files proven to hold the same bytes, which
// needs no MD5 until a comparison with other bytes asks for one.
inline bool isDigest(std::string_view crc) {
  return crc != noCrc && crc != readFailedCrc;
}

// "#" and the group's number. No MD5 text begins with '#', so among digests a stand-in
// equals only itself.
inline std::string standInFor(std::size_t group) {
  // Appended rather than added to a literal, which GCC 12 at -O3 takes for an overlapping
  // copy (-Wrestrict).
  std::string standIn = "#";
  standIn += std::to_string(group);
  return standIn;
}

inline bool isStandIn(std::string_view crc) {
  return !crc.empty() && crc.front() == '#';
}

}  // namespace morvane
