// The content digest of one file.
#pragma once

#include <string>

namespace morvane {

// The MD5 of the file's content as 32 lowercase hex characters. Failures are logged and
// folded into the result: noCrc when the file cannot be opened, the empty text when it
// opened but could not be read to its end (anything but a regular file counts as that).
std::string getMD5fromFile(const std::string& path);

}  // namespace morvane
