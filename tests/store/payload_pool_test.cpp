// The pool of payload buffers between the recorder's capture and the store's worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "rnr/payload_pool.h"
#include "wait_until.h"

namespace rnr::test {
namespace {

using core::PayloadPool;
using core::RecordedData;

TEST(PayloadPool, BuffersAreAtMostASixteenthLargerThanThePayloadAndSmallOnesAreNotPooled) {
  struct Case {
    uint64_t size, capacity;
  };
  for (const Case c : {Case{0, 0}, Case{64, 0}, Case{16383, 0}, Case{16384, 16384}, Case{16385, 17408},
                       Case{65536, 65536}, Case{65548, 69632}, Case{131071, 131072}, Case{1048580, 1114112},
                       Case{UINT64_MAX, 0}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(PayloadPool::CapacityFor(c.size), c.capacity);
    if (c.capacity != 0) {
      EXPECT_EQ(PayloadPool::CapacityFor(c.capacity), c.capacity);
    }
  }
}

TEST(PayloadPool, AWrittenBufferServesTheNextSampleOfASimilarSizeAndThePoolKeepsNoMoreThanItsBound) {
  PayloadPool pool(3 * 69632);
  std::vector<RecordedData> written(5);
  std::vector<const uint8_t *> buffers;
  for (RecordedData &d : written) {
    pool.Take(65548, &d);
    EXPECT_EQ(d.size, 65548u);
    EXPECT_EQ(d.capacity, 69632u);
    buffers.push_back(d.payload.get());
  }
  RecordedData own;  // not the pool's: freed, never handed out again
  own.size = 70000;
  own.payload.reset(new uint8_t[own.size]);
  written.push_back(std::move(own));
  pool.GiveBack(written);
  for (const RecordedData &d : written) EXPECT_EQ(d.payload, nullptr);
  EXPECT_EQ(pool.held_bytes(), 3u * 69632);

  // A payload larger than the buffers, or much smaller, gets one of its own.
  struct Case {
    uint64_t size;
    bool shared;
    uint64_t capacity;
  };
  for (const Case c : {Case{70000, false, 73728}, Case{50000, false, 51200}, Case{65536, true, 69632},
                       Case{63000, true, 69632}}) {
    SCOPED_TRACE(c.size);
    const uint64_t held = pool.held_bytes();
    RecordedData next;
    pool.Take(c.size, &next);
    EXPECT_EQ(next.size, c.size);
    EXPECT_EQ(next.capacity, c.capacity);
    // (A buffer of its own may lie where a freed one lay, so only a shared one is looked up.)
    if (c.shared) {
      EXPECT_EQ(std::count(buffers.begin(), buffers.end(), next.payload.get()), 1);
    }
    EXPECT_EQ(pool.held_bytes(), c.shared ? held - 69632 : held);
  }
}

TEST(PayloadPool, ASizeThatRanOutIsMadeAheadUpToTheBoundAndOnlyWhenStockingAhead) {
  constexpr uint64_t kBuffer = 69632;  // the buffer of a 65,548-byte payload
  PayloadPool plain(4 * kBuffer);
  RecordedData first;
  plain.Take(65548, &first);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(plain.held_bytes(), 0u);

  PayloadPool pool(4 * kBuffer + kBuffer / 2);
  pool.StockAhead();
  pool.StockAhead();  // once is enough; again changes nothing
  RecordedData made_here;
  pool.Take(65548, &made_here);
  EXPECT_EQ(made_here.capacity, kBuffer);
  ASSERT_TRUE(WaitUntil([&] { return pool.held_bytes() == 4 * kBuffer; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool.held_bytes(), 4 * kBuffer);  // not past the bound

  // The stock serves the next samples of that size, and of the slightly smaller ones.
  std::vector<RecordedData> taken(4);
  for (size_t i = 0; i < taken.size(); ++i) pool.Take(i % 2 ? 65548 : 63000, &taken[i]);
  EXPECT_EQ(pool.held_bytes(), 0u);
  for (const RecordedData &d : taken) EXPECT_EQ(d.capacity, kBuffer);
  taken.push_back(std::move(made_here));
  pool.GiveBack(taken);
  EXPECT_EQ(pool.held_bytes(), 4 * kBuffer);
}

}  // namespace
}  // namespace rnr::test
