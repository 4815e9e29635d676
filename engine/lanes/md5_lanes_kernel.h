// The MD5 compression function run on several messages at once, one per lane of a vector
// register. Included only by the units built for one instruction set each, and so kept free
// of the standard library's inline code: an inline function compiled there with wider
// instructions could be the copy the linker keeps for every caller.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace morvane::lanes {

inline constexpr std::uint32_t roundConstants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline constexpr int shifts[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Every round constant spread over 16 lanes (md5_lanes_x86.cpp), for the kernels to add
// straight from memory. Defined out of their sight: where GCC knows the values, it builds
// each from an immediate through a general register, two more instructions at every step.
struct spreadTable {
  std::uint32_t k[64][16];
};
extern const spreadTable spreadRoundConstants;

// Which word of the block step `i` adds.
constexpr int wordOf(int i) {
  switch (i / 16) {
    case 0:
      return i;
    case 1:
      return (5 * i + 1) % 16;
    case 2:
      return (3 * i + 5) % 16;
    default:
      return (7 * i) % 16;
  }
}

// One step: the register it changes is a, and the roles turn by one each step. b is the
// newest word and waits on the step before; a, the word and the constant do not, so they are
// summed first and the round function of b, c and d is added last (V::plusF and the others,
// each with what of it needs b as late as that instruction set can put it).
template <typename V, int i>
inline void step(typename V::vec (&r)[4], const typename V::vec (&w)[16]) {
  using vec = typename V::vec;
  vec& a = r[(4 - i % 4) % 4];
  const vec b = r[(5 - i % 4) % 4];
  const vec c = r[(6 - i % 4) % 4];
  const vec d = r[(7 - i % 4) % 4];
  vec early = V::add(a, V::add(w[wordOf(i)], V::load(spreadRoundConstants.k[i])));
  // GCC would otherwise reassociate the sums and put a and the word back on the chain.
  V::opaque(early);
  vec sum;
  if constexpr (i < 16) {
    sum = V::plusF(early, b, c, d);
  } else if constexpr (i < 32) {
    sum = V::plusG(early, b, c, d);
  } else if constexpr (i < 48) {
    sum = V::plusH(early, b, c, d);
  } else {
    sum = V::plusI(early, b, c, d);
  }
  a = V::add(b, V::template rotl<shifts[i / 16][i % 4]>(sum));
}

template <typename V, int... i>
inline void steps(typename V::vec (&r)[4], const typename V::vec (&w)[16],
                  std::integer_sequence<int, i...> /*unused*/) {
  (step<V, i>(r, w), ...);
}

// Runs `count` blocks of every lane through the compression function. `state` holds the
// four words of every lane, word by word (all lanes' first words, then their second, ...);
// lane n reads its blocks one after the other from blocks[n]. V::loadWords gives the same
// word of every lane's block side by side in one register, sixteen of them.
template <typename V>
void compress(std::uint32_t* state, const unsigned char* const* blocks, std::size_t count) {
  using vec = typename V::vec;
  constexpr std::size_t lanes = V::lanes;
  vec r[4];
  for (std::size_t k = 0; k < 4; ++k) r[k] = V::load(state + k * lanes);
  for (std::size_t block = 0; block < count; ++block) {
    vec w[16];
    V::loadWords(blocks, block * 64, w);
    const vec saved[4] = {r[0], r[1], r[2], r[3]};
    steps<V>(r, w, std::make_integer_sequence<int, 64>());
    for (std::size_t k = 0; k < 4; ++k) r[k] = V::add(r[k], saved[k]);
  }
  for (std::size_t k = 0; k < 4; ++k) V::store(state + k * lanes, r[k]);
}

}  // namespace morvane::lanes
