// Eight messages at once in AVX2 registers, and sixteen in two sets of eight. Built with
// -mavx2; run only where the processor has it.
#include "engine/lanes/md5_lanes_kernel.h"

namespace morvane::lanes {
namespace {

struct avx2 {
  using vec = __m256i;
  static constexpr std::size_t lanes = 8;

  static vec load(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(std::uint32_t* p, vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  // A value the compiler must take as it stands, without knowing how it was computed.
  static void opaque(vec& v) { asm("" : "+v"(v)); }
  static vec add(vec a, vec b) { return _mm256_add_epi32(a, b); }
  // Two shifts and an or; by 16 bits, one byte shuffle that swaps each word's halves.
  template <int s>
  static vec rotl(vec x) {
    if constexpr (s == 16) {
      return _mm256_shuffle_epi8(
          x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                              7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    } else {
      return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
    }
  }
  // sum plus F, G, H or I of b, c and d, with what needs no b computed first. G's two
  // halves, b & d and c & ~d, share no bit, so each is added on its own.
  static vec plusF(vec sum, vec b, vec c, vec d) {
    return add(sum, _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d))));
  }
  static vec plusG(vec sum, vec b, vec c, vec d) {
    return add(add(sum, _mm256_andnot_si256(d, c)), _mm256_and_si256(b, d));
  }
  static vec plusH(vec sum, vec b, vec c, vec d) {
    return add(sum, _mm256_xor_si256(b, _mm256_xor_si256(c, d)));
  }
  static vec plusI(vec sum, vec b, vec c, vec d) {
    const vec notD = _mm256_xor_si256(d, _mm256_set1_epi32(-1));
    return add(sum, _mm256_xor_si256(c, _mm256_or_si256(b, notD)));
  }

  // Each lane's block in two registers, each half of the 8 by 8 words turned in registers:
  // pairs of words, then fours, then the 128-bit halves.
  static void loadWords(const unsigned char* const* blocks, std::size_t offset, vec (&w)[16]) {
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t at = offset + 32 * half;
      vec t[8];
      for (std::size_t k = 0; k < 8; k += 2) {
        const vec a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[k] + at));
        const vec b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[k + 1] + at));
        t[k] = _mm256_unpacklo_epi32(a, b);
        t[k + 1] = _mm256_unpackhi_epi32(a, b);
      }
      // u[4g + k] holds, in its half h, word 4h + k of the lanes 4g to 4g + 3.
      vec u[8];
      for (std::size_t g = 0; g < 8; g += 4) {
        u[g] = _mm256_unpacklo_epi64(t[g], t[g + 2]);
        u[g + 1] = _mm256_unpackhi_epi64(t[g], t[g + 2]);
        u[g + 2] = _mm256_unpacklo_epi64(t[g + 1], t[g + 3]);
        u[g + 3] = _mm256_unpackhi_epi64(t[g + 1], t[g + 3]);
      }
      for (std::size_t k = 0; k < 4; ++k) {
        w[8 * half + k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x20);
        w[8 * half + 4 + k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x31);
      }
    }
  }
};

// Sixteen messages in two sets of eight, step by step side by side. One set's step waits on
// the step before through five or six instructions that cannot overlap; the other set's fill
// the units meanwhile.
struct avx2Pairs {
  struct vec {
    __m256i low;
    __m256i high;
  };
  static constexpr std::size_t lanes = 16;

  static vec load(const std::uint32_t* p) { return {avx2::load(p), avx2::load(p + 8)}; }
  static void store(std::uint32_t* p, vec v) {
    avx2::store(p, v.low);
    avx2::store(p + 8, v.high);
  }
  static void opaque(vec& v) { asm("" : "+v"(v.low), "+v"(v.high)); }
  static vec add(vec a, vec b) { return {avx2::add(a.low, b.low), avx2::add(a.high, b.high)}; }
  template <int s>
  static vec rotl(vec x) {
    return {avx2::rotl<s>(x.low), avx2::rotl<s>(x.high)};
  }
  // One of the single set's round steps, in each set.
  template <__m256i (*plus)(__m256i, __m256i, __m256i, __m256i)>
  static vec inEach(vec sum, vec b, vec c, vec d) {
    return {plus(sum.low, b.low, c.low, d.low), plus(sum.high, b.high, c.high, d.high)};
  }
  static vec plusF(vec sum, vec b, vec c, vec d) { return inEach<avx2::plusF>(sum, b, c, d); }
  static vec plusG(vec sum, vec b, vec c, vec d) { return inEach<avx2::plusG>(sum, b, c, d); }
  static vec plusH(vec sum, vec b, vec c, vec d) { return inEach<avx2::plusH>(sum, b, c, d); }
  static vec plusI(vec sum, vec b, vec c, vec d) { return inEach<avx2::plusI>(sum, b, c, d); }
  static void loadWords(const unsigned char* const* blocks, std::size_t offset, vec (&w)[16]) {
    __m256i low[16];
    __m256i high[16];
    avx2::loadWords(blocks, offset, low);
    avx2::loadWords(blocks + 8, offset, high);
    for (std::size_t k = 0; k < 16; ++k) w[k] = {low[k], high[k]};
  }
};

}  // namespace

void compressAvx2Pairs(std::uint32_t* state, const unsigned char* const* blocks,
                       std::size_t count) {
  compress<avx2Pairs>(state, blocks, count);
}

void compressAvx2(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count) {
  compress<avx2>(state, blocks, count);
}

}  // namespace morvane::lanes
