// Sixteen messages at once in AVX-512 registers, with the round functions as one
// three-input logic instruction each. Built with -mavx512f; run only where the processor
// has it.
#include "engine/md5_lanes_kernel.h"

// GCC 12's header starts every unmasked result from a deliberately undefined value, which
// -Wmaybe-uninitialized, once inlined here, takes for a read of an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace morvane::lanes {
namespace {

struct avx512 {
  using vec = __m512i;
  static constexpr std::size_t lanes = 16;

  static vec load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
  static void store(std::uint32_t* p, vec v) { _mm512_storeu_si512(p, v); }
  static vec set1(std::uint32_t k) { return _mm512_set1_epi32(static_cast<int>(k)); }
  static vec add(vec a, vec b) { return _mm512_add_epi32(a, b); }
  template <int s>
  static vec rotl(vec x) {
    return _mm512_rol_epi32(x, s);
  }
  // The truth tables of b ? c : d, d ? b : c, b ^ c ^ d and c ^ (b | ~d).
  static vec f(vec b, vec c, vec d) { return _mm512_ternarylogic_epi32(b, c, d, 0xca); }
  static vec g(vec b, vec c, vec d) { return _mm512_ternarylogic_epi32(b, c, d, 0xe4); }
  static vec h(vec b, vec c, vec d) { return _mm512_ternarylogic_epi32(b, c, d, 0x96); }
  static vec i(vec b, vec c, vec d) { return _mm512_ternarylogic_epi32(b, c, d, 0x39); }
};

}  // namespace

void compressAvx512(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count) {
  compress<avx512>(state, blocks, count);
}

}  // namespace morvane::lanes
