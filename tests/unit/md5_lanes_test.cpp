#include "engine/lanes/md5_lanes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "engine/lanes/md5_lanes_table.h"
#include "platform/test_hook.h"

namespace morvane {
namespace {

using Digest = os::Md5::Digest;

std::vector<std::byte> randomBytes(std::mt19937& rng, std::size_t length) {
  std::vector<std::byte> bytes(length);
  for (std::byte& b : bytes) b = static_cast<std::byte>(rng() & 0xff);
  return bytes;
}

// The digests of the platform's MD5, one message at a time.
std::vector<Digest> oneByOne(const std::vector<std::vector<std::byte>>& messages) {
  std::vector<Digest> digests(messages.size());
  os::Md5 md5;
  for (std::size_t at = 0; at < messages.size(); ++at) {
    EXPECT_TRUE(md5.begin() && md5.update(messages[at]) && md5.finish(digests[at]));
  }
  return digests;
}

std::vector<Digest> together(const std::vector<std::vector<std::byte>>& messages, std::size_t width,
                             workerPool* workers = nullptr) {
  const std::vector<std::span<const std::byte>> views(messages.begin(), messages.end());
  std::vector<Digest> digests(messages.size());
  EXPECT_TRUE(md5Together(views, digests, width, workers));
  return digests;
}

std::string hex(const Digest& digest) {
  std::string text;
  for (const std::uint8_t byte : digest) {
    static constexpr char digits[] = "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

class Md5Lanes : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (GetParam() > md5LaneWidth()) {
      GTEST_SKIP() << "this processor runs at most " << md5LaneWidth() << " lanes";
    }
  }
};

// The lengths where the padding changes shape: it fits in the last block up to 55 bytes
// of it, and takes a block of its own from 56.
TEST_P(Md5Lanes, AgreeWithOneAtATimeAroundTheBlockAndPaddingEdges) {
  std::mt19937 rng(7);
  std::vector<std::vector<std::byte>> messages;
  for (const std::size_t length :
       std::initializer_list<std::size_t>{0,   1,   55,  56,  57,  63,  64,   65,   119,  120,
                                          121, 127, 128, 129, 191, 192, 1000, 4096, 4103, 70000}) {
    messages.push_back(randomBytes(rng, length));
  }
  const std::vector<Digest> expected = oneByOne(messages);
  // All in one batch, mixed, and each alone in a batch of otherwise idle lanes.
  EXPECT_EQ(together(messages, GetParam()), expected);
  for (std::size_t at = 0; at < messages.size(); ++at) {
    EXPECT_EQ(together({messages[at]}, GetParam()), std::vector<Digest>{expected[at]})
        << messages[at].size() << " bytes";
  }
}

// On one thread, and shared out to three.
TEST_P(Md5Lanes, AgreeWithOneAtATimeOnRandomBatches) {
  std::mt19937 rng(11);
  const std::size_t width = GetParam();
  workerPool workers(3);
  for (const std::size_t count :
       {std::size_t{2}, width - 1, width, width + 1, 3 * width + 5, std::size_t{300}}) {
    std::vector<std::vector<std::byte>> messages;
    for (std::size_t k = 0; k < count; ++k) {
      // Mostly small files, with now and then one many times longer than the rest.
      const std::size_t length = k % 17 == 3 ? rng() % 300'000 : rng() % 9000;
      messages.push_back(randomBytes(rng, length));
    }
    const std::vector<Digest> expected = oneByOne(messages);
    EXPECT_EQ(together(messages, width), expected) << count << " messages";
    EXPECT_EQ(together(messages, width, &workers), expected) << count << " messages, 3 threads";
  }
}

TEST_P(Md5Lanes, CountOneDigestPerMessage) {
  int runs = 0;
  const os::ScopedTestHook hook([&](const os::TestEvent& event) {
    if (event.point == os::TestPoint::md5) ++runs;
    return os::Error{};
  });
  const std::vector<std::vector<std::byte>> messages(3 * GetParam() + 3);
  workerPool workers(3);
  together(messages, GetParam());
  together(messages, GetParam(), &workers);
  EXPECT_EQ(runs, 2 * static_cast<int>(messages.size()));
}

std::string laneName(const ::testing::TestParamInfo<std::size_t>& width) {
  return std::to_string(width.param) + "Lanes";
}

INSTANTIATE_TEST_SUITE_P(Widths, Md5Lanes, ::testing::Values(1, 8, 16), laneName);

// Every kernel the processor runs, that of a width which another hides here too (AVX2's two
// sets of eight on an AVX-512 processor): messages of whole blocks, then the one block of
// padding such a message takes, run through the kernel as the lanes run them.
TEST(Md5Kernels, EachGivesTheDigestsOfOneAtATime) {
  constexpr std::size_t blockBytes = 64;
  constexpr std::size_t blocks = 5;
  std::mt19937 rng(17);
  for (const lanes::kernel& kernel : lanes::runnableKernels()) {
    SCOPED_TRACE(std::to_string(kernel.width) + " lanes, instruction set " +
                 std::to_string(static_cast<int>(kernel.needs)));
    std::vector<std::vector<std::byte>> messages;
    std::vector<std::vector<std::byte>> padded;
    std::vector<const unsigned char*> starts;
    std::vector<std::uint32_t> state(4 * kernel.width);
    for (std::size_t lane = 0; lane < kernel.width; ++lane) {
      messages.push_back(randomBytes(rng, (blocks - 1) * blockBytes));
      padded.push_back(messages.back());
      padded.back().resize(blocks * blockBytes);
      padded.back()[messages.back().size()] = std::byte{0x80};
      std::uint64_t bits = 8 * messages.back().size();
      for (std::size_t k = 0; k < 8; ++k, bits >>= 8) {
        padded.back()[blocks * blockBytes - 8 + k] = static_cast<std::byte>(bits & 0xff);
      }
      starts.push_back(reinterpret_cast<const unsigned char*>(padded.back().data()));
      const std::uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
      for (std::size_t k = 0; k < 4; ++k) state[k * kernel.width + lane] = initial[k];
    }
    kernel.compress(state.data(), starts.data(), blocks);
    std::vector<Digest> digests(kernel.width);
    for (std::size_t lane = 0; lane < kernel.width; ++lane) {
      for (std::size_t k = 0; k < 16; ++k) {
        const std::uint32_t word = state[(k / 4) * kernel.width + lane];
        digests[lane][k] = static_cast<std::uint8_t>(word >> (8 * (k % 4)));
      }
    }
    EXPECT_EQ(digests, oneByOne(messages));
  }
}

TEST(Md5LanesWidth, OneAtATimeGivesTheRfc1321DigestsAndNoWiderThanTheProcessorRuns) {
  const std::string texts[] = {"", "abc", std::string(1'000'000, 'a')};
  std::vector<std::vector<std::byte>> messages;
  for (const std::string& text : texts) {
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    messages.emplace_back(bytes, bytes + text.size());
  }
  const std::vector<Digest> digests = together(messages, 1);
  EXPECT_EQ(hex(digests[0]), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex(digests[1]), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex(digests[2]), "7707d6ae4e027c70eea2a935c2296f21");

  std::vector<Digest> out(1);
  const std::vector<std::span<const std::byte>> one{messages[1]};
  EXPECT_FALSE(md5Together(one, out, 2 * md5LaneWidth()));
  EXPECT_FALSE(md5Together(one, out, 3));
}

}  // namespace
}  // namespace morvane
