// Buffers for captured sample payloads, handed back by the store once written and reused for the
// next samples.
#ifndef RNR_CORE_PAYLOAD_POOL_H
#define RNR_CORE_PAYLOAD_POOL_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rnr/entity_info.h"

namespace rnr::core {

// Large payloads are allocated by a DDS receive thread and freed by the store's worker. Freed one
// by one, they merge into the top of the receive thread's heap, which the allocator then gives
// back to the system, and the next allocations of that thread (the DDS library's receive buffers
// among them) fault every page in again: at 64 KiB samples that halves the rate a reliable
// writer can be recorded at. The pool keeps written buffers, up to a bound in bytes, for the
// samples that come next. Thread-safe.
//
// New buffers cost the same faults the first time their pages are written: on the development
// machine about 11 us a 4 KiB page, 190 us for a 64 KiB sample and 2.8 ms for a 1 MiB one. At
// the start of a recording of large samples, before written buffers come back, the receive
// thread would pay that for hundreds of samples and fall behind its socket. With StockAhead, a
// size that ran out is made ahead of need on a thread of the pool's own, every page written
// once, up to the bound. The first time, that thread's heap takes the pages of the whole bound
// at once, as huge pages where the system gives them, and the buffers are cut from it.
class PayloadPool {
 public:
  // Payloads below this many bytes come from the allocator as usual: its caches of small blocks
  // are reused at once and never return memory to the system one block at a time.
  static constexpr uint64_t kSmallestPooled = 16 << 10;
  // As much as the store queues by default: what a burst of large samples took comes back whole.
  static constexpr uint64_t kDefaultMaxBytes = 32 << 20;

  explicit PayloadPool(uint64_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}
  ~PayloadPool();
  PayloadPool(const PayloadPool &) = delete;
  PayloadPool &operator=(const PayloadPool &) = delete;

  // From now on, when a Take finds no buffer of its size, buffers of that size are made on the
  // pool's own thread, with their pages written, until the pool holds its bound. Once. Also
  // has the process's allocator keep large blocks in its heap (see the definition).
  void StockAhead();

  // Gives `sample` a payload buffer of at least `size` bytes and sets sample->size to `size`;
  // sample->capacity says how large the buffer is when it belongs to the pool's sizes.
  void Take(uint64_t size, RecordedData *sample);

  // Keeps the payloads of written samples that came from Take, as far as the bound allows, and
  // frees the others; every sample is left without a payload.
  void GiveBack(std::vector<RecordedData> &samples);

  // Bytes held for reuse now.
  uint64_t held_bytes() const;

  // The buffer size used for a payload of `size` bytes: the next of 16 to 31 times a power of
  // two, at most a sixteenth larger than the payload. 0 below kSmallestPooled (and for sizes
  // that cannot be rounded up).
  static uint64_t CapacityFor(uint64_t size);

 private:
  static constexpr size_t kClassesPerOctave = 16;
  // A Take may use a buffer of up to this many classes above the payload's own.
  static constexpr size_t kLargerClassesTaken = 2;
  static size_t ClassOf(uint64_t capacity);
  static uint64_t CapacityOfClass(size_t k);
  // Adds a buffer of class k for reuse; under mutex_.
  void KeepLocked(size_t k, uint64_t capacity, std::unique_ptr<uint8_t[]> buffer);
  void Stock();

  const uint64_t max_bytes_;
  mutable std::mutex mutex_;  // guards everything below (the thread is started under it)
  std::vector<std::vector<std::unique_ptr<uint8_t[]>>> free_;  // by class of capacity
  uint64_t held_bytes_ = 0;
  bool stopping_ = false;
  std::vector<size_t> wanted_;  // classes that ran out, for the stocking thread
  std::condition_variable wanted_cv_;
  std::thread stocker_;
};

}  // namespace rnr::core

#endif  // RNR_CORE_PAYLOAD_POOL_H
