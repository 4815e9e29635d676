// Reads made ahead of the sweep's plain order, for speed alone, and all that the sweep's
// readers see of them. They log nothing and decide nothing: what they read of a file waits
// until the plain order gets to it, and is taken then as if the file were read then.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/lanes/workers.h"
#include "engine/listing.h"
#include "engine/size_index.h"
#include "platform/platform.h"

namespace morvane {

// What was read of a file ahead.
struct aheadRead {
  std::size_t count = 0;  // the bytes copied out: the whole file, as listed
  bool readFailed = false;
  // Its MD5, where it is known that the sweep will hash the file.
  std::optional<std::string> digest;
};

class smallFileBatches;

class readAhead {
 public:
  // Digests that the sweep will surely need are computed `laneWidth` at a time on each
  // thread of `workers`.
  readAhead(const os::Folder& folder, const sizeIndex& index, std::size_t laneWidth,
            workerPool& workers);
  ~readAhead();
  readAhead(const readAhead&) = delete;
  readAhead& operator=(const readAhead&) = delete;

  // What was read of the record's file, its bytes copied into `into`, and forgotten here:
  // it is taken once. Nothing if it was not read ahead, or not usefully.
  std::optional<aheadRead> take(const dirEntry& record, std::span<std::byte> into);

 private:
  std::unique_ptr<smallFileBatches> smallFiles_;
};

}  // namespace morvane
