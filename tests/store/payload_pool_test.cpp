// The pool of payload buffers between the recorder's capture and the store's worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rnr/payload_pool.h"

namespace rnr::test {
namespace {

using core::PayloadPool;
using core::RecordedData;

TEST(PayloadPool, BuffersAreAtMostAQuarterLargerThanThePayloadAndSmallOnesAreNotPooled) {
  struct Case {
    uint64_t size, capacity;
  };
  for (const Case c : {Case{0, 0}, Case{64, 0}, Case{16383, 0}, Case{16384, 16384}, Case{16385, 20480},
                       Case{65536, 65536}, Case{65548, 81920}, Case{114689, 131072}, Case{1048580, 1310720},
                       Case{UINT64_MAX, 0}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(PayloadPool::CapacityFor(c.size), c.capacity);
    if (c.capacity != 0) {
      EXPECT_EQ(PayloadPool::CapacityFor(c.capacity), c.capacity);
    }
  }
}

TEST(PayloadPool, AWrittenBufferServesTheNextSampleOfItsSizeAndThePoolKeepsNoMoreThanItsBound) {
  PayloadPool pool(3 * 81920);
  std::vector<RecordedData> written(5);
  std::vector<const uint8_t *> buffers;
  for (RecordedData &d : written) {
    pool.Take(65548, &d);
    EXPECT_EQ(d.size, 65548u);
    EXPECT_EQ(d.capacity, 81920u);
    buffers.push_back(d.payload.get());
  }
  RecordedData own;  // not the pool's: freed, never handed out again
  own.size = 70000;
  own.payload.reset(new uint8_t[own.size]);
  written.push_back(std::move(own));
  pool.GiveBack(written);
  for (const RecordedData &d : written) EXPECT_EQ(d.payload, nullptr);
  EXPECT_EQ(pool.held_bytes(), 3u * 81920);

  // A payload of a nearby size shares the buffers; one of another size does not.
  RecordedData other, next;
  pool.Take(200000, &other);
  EXPECT_EQ(pool.held_bytes(), 3u * 81920);
  pool.Take(70000, &next);
  EXPECT_EQ(std::count(buffers.begin(), buffers.end(), next.payload.get()), 1);
  EXPECT_EQ(pool.held_bytes(), 2u * 81920);
}

}  // namespace
}  // namespace rnr::test
