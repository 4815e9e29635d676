// A compiler or processor for which no lanes are built: one message at a time.
#include "engine/md5_lanes.h"

namespace morvane::lanes {

std::size_t processorWidth() {
  return 1;
}

// Never called: md5Together asks for no width above processorWidth().
void compressAvx2(std::uint32_t* /*state*/, const unsigned char* const* /*blocks*/,
                  std::size_t /*count*/) {}
void compressAvx512(std::uint32_t* /*state*/, const unsigned char* const* /*blocks*/,
                    std::size_t /*count*/) {}

}  // namespace morvane::lanes
