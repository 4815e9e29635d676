#include "engine/ahead/ahead.h"

#include "engine/ahead/small_files.h"

namespace morvane {

readAhead::readAhead(const os::Folder& folder, const sizeIndex& index, std::size_t laneWidth,
                     workerPool& workers)
    : smallFiles_(std::make_unique<smallFileBatches>(folder, index, laneWidth, workers)) {}

readAhead::~readAhead() = default;

std::optional<aheadRead> readAhead::take(const dirEntry& record, std::span<std::byte> into) {
  return smallFiles_->take(record, into);
}

}  // namespace morvane
