// Eight messages at once in AVX2 registers. Built with -mavx2; run only where the
// processor has it.
#include "engine/md5_lanes_kernel.h"

namespace morvane::lanes {
namespace {

// Supplies the vector operations from which the shared compress template is instantiated for eight
// lanes; each 32-bit element belongs to a different message, so no operation here mixes lanes.
struct avx2 {
  using vec = __m256i;
  static constexpr std::size_t lanes = 8;

  static vec load(const std::uint32_t* p) {
    // The unaligned load lets p be any array of eight words, such as a vector's storage, without
    // 32-byte alignment.
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(std::uint32_t* p, vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static vec set1(std::uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }
  static vec add(vec a, vec b) { return _mm256_add_epi32(a, b); }
  template <int s>
  static vec rotl(vec x) {
    // AVX2 has no 32-bit rotate, so two shifts are joined: for s = 7, left by 7 and right by 25.
    return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
  }
  static vec f(vec b, vec c, vec d) {
    // Picks c where a bit of b is set, else d, without needing a NOT.
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
  }
  static vec g(vec b, vec c, vec d) {
    return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
  }
  static vec h(vec b, vec c, vec d) { return _mm256_xor_si256(_mm256_xor_si256(b, c), d); }
  static vec i(vec b, vec c, vec d) {
    // XOR with all ones inverts d, giving c ^ (b | ~d).
    return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
  }
};

}  // namespace

// `state` holds 32 words, eight for each of the four in turn, and `blocks` eight pointers.
void compressAvx2(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count) {
  compress<avx2>(state, blocks, count);
}

}  // namespace morvane::lanes
