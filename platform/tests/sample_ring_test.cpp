// The microphone's sample ring: order and wrap-around, a full ring keeping what fits, and a
// producer and a consumer on two threads handing over every sample in order.
#include "sample_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace ravo::platform::jack {
namespace {

TEST(SampleRing, KeepsOrderAcrossTheWrapAndKeepsWhatFitsWhenFull) {
  SampleRing ring(5);
  std::vector<float> in(8);
  std::iota(in.begin(), in.end(), 1.0f);
  std::vector<float> out(8, 0.0f);

  EXPECT_EQ(ring.write(in.data(), 3), 3u);
  EXPECT_EQ(ring.read(out.data(), 2), 2u);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 2.0f);
  // Four more fit (one is still unread); they run past the end of the storage.
  EXPECT_EQ(ring.write(in.data() + 3, 5), 4u);
  EXPECT_EQ(ring.read(out.data(), 8), 5u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{3, 4, 5, 6, 7}));
  EXPECT_EQ(ring.read(out.data(), 8), 0u);
}

TEST(SampleRing, HandsEverySampleOverInOrderBetweenTwoThreads) {
  constexpr size_t kTotal = 200'000;
  constexpr size_t kBlock = 256;
  SampleRing ring(1000);
  std::thread producer([&] {
    std::vector<float> block(kBlock);
    size_t next = 0;
    while (next < kTotal) {
      const size_t count = std::min(kBlock, kTotal - next);
      for (size_t i = 0; i < count; ++i) block[i] = static_cast<float>((next + i) % 65'536);
      size_t done = 0;
      while (done < count) done += ring.write(block.data() + done, count - done);
      next += count;
    }
  });
  std::vector<float> block(300);
  size_t received = 0;
  bool inOrder = true;
  while (received < kTotal) {
    const size_t count = ring.read(block.data(), block.size());
    for (size_t i = 0; i < count; ++i) inOrder = inOrder && block[i] == static_cast<float>((received + i) % 65'536);
    received += count;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(received, kTotal);
}

}  // namespace
}  // namespace ravo::platform::jack
