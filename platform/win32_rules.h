// Windows' rules that need no Windows to be told, so that every platform's tests hold them:
// what an entry's attributes and reparse tag make of it, and which answers of the newer
// disposition call mean that the system or the file system lacks it.
#pragma once

#include <cstdint>

namespace morvane::os {

enum class entryKind {
  plain,        // a file to read, a reparse point that serves its data among them
  directory,    // a folder itself
  link,         // a symbolic link, junction or mount point: a name for another place
  notOnDevice,  // a cloud file or an offline one, whose data would be fetched to be read
};

// From the attributes and the reparse tag that a listing or an open handle gives.
// Symbolic links, junctions and mount points are name surrogates; a cloud placeholder or a
// deduplicated file is no link but the file it stands for. A file whose data is elsewhere
// is never read here, so never downloaded.
entryKind kindOf(std::uint32_t attributes, std::uint32_t reparseTag);

// Whether SetFileInformationByHandle's FileDispositionInfoEx answered that it is not
// there, or not with the flags asked (older Windows, FAT, exFAT, older shares), so that the
// older FileDispositionInfo must serve.
bool dispositionExMissing(std::uint32_t error);

}  // namespace morvane::os
