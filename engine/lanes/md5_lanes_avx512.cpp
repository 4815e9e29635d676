// Sixteen messages at once in AVX-512 registers, with the round functions as one
// three-input logic instruction each. Built with -mavx512f; run only where the processor
// has it.
#include "engine/lanes/md5_lanes_kernel.h"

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
  // A value the compiler must take as it stands, without knowing how it was computed.
  static void opaque(vec& v) { asm("" : "+v"(v)); }
  static vec add(vec a, vec b) { return _mm512_add_epi32(a, b); }
  template <int s>
  static vec rotl(vec x) {
    return _mm512_rol_epi32(x, s);
  }
  // sum plus F, G, H or I of b, c and d: each function one three-input logic instruction,
  // with the truth table of b ? c : d, d ? b : c, b ^ c ^ d and c ^ (b | ~d).
  static vec plusF(vec sum, vec b, vec c, vec d) {
    return add(sum, _mm512_ternarylogic_epi32(b, c, d, 0xca));
  }
  static vec plusG(vec sum, vec b, vec c, vec d) {
    return add(sum, _mm512_ternarylogic_epi32(b, c, d, 0xe4));
  }
  static vec plusH(vec sum, vec b, vec c, vec d) {
    return add(sum, _mm512_ternarylogic_epi32(b, c, d, 0x96));
  }
  static vec plusI(vec sum, vec b, vec c, vec d) {
    return add(sum, _mm512_ternarylogic_epi32(b, c, d, 0x39));
  }

  // Each lane's block in one register, then the 16 by 16 words turned in registers: pairs
  // of words, then fours, then the 128-bit quarters.
  static void loadWords(const unsigned char* const* blocks, std::size_t offset, vec (&w)[16]) {
    vec t[16];
    for (std::size_t k = 0; k < 16; k += 2) {
      const vec a = _mm512_loadu_si512(blocks[k] + offset);
      const vec b = _mm512_loadu_si512(blocks[k + 1] + offset);
      t[k] = _mm512_unpacklo_epi32(a, b);
      t[k + 1] = _mm512_unpackhi_epi32(a, b);
    }
    // u[4g + k] holds, in its quarter q, word 4q + k of the lanes 4g to 4g + 3.
    vec u[16];
    for (std::size_t g = 0; g < 16; g += 4) {
      u[g] = _mm512_unpacklo_epi64(t[g], t[g + 2]);
      u[g + 1] = _mm512_unpackhi_epi64(t[g], t[g + 2]);
      u[g + 2] = _mm512_unpacklo_epi64(t[g + 1], t[g + 3]);
      u[g + 3] = _mm512_unpackhi_epi64(t[g + 1], t[g + 3]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      const vec low01 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x44);
      const vec high01 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xee);
      const vec low23 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x44);
      const vec high23 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xee);
      w[k] = _mm512_shuffle_i32x4(low01, low23, 0x88);
      w[4 + k] = _mm512_shuffle_i32x4(low01, low23, 0xdd);
      w[8 + k] = _mm512_shuffle_i32x4(high01, high23, 0x88);
      w[12 + k] = _mm512_shuffle_i32x4(high01, high23, 0xdd);
    }
  }
};

}  // namespace

void compressAvx512(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count) {
  compress<avx512>(state, blocks, count);
}

}  // namespace morvane::lanes
