// Buffers for captured sample payloads, handed back by the store once written and reused for the
// next samples.
#ifndef RNR_CORE_PAYLOAD_POOL_H
#define RNR_CORE_PAYLOAD_POOL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rnr/entity_info.h"

namespace rnr::core {

// Large payloads are allocated by a DDS receive thread and freed by the store's worker. Freed one
// by one, they merge into the top of the receive thread's heap, which the allocator then gives
// back to the system, and the next allocations of that thread (the DDS library's receive buffers
// among them) fault every page in again: at 64 KiB samples that halves the rate a reliable
// writer can be recorded at. The pool keeps written buffers, up to a bound in bytes, for the
// samples that come next. Thread-safe.
class PayloadPool {
 public:
  // Payloads below this many bytes come from the allocator as usual: its caches of small blocks
  // are reused at once and never return memory to the system one block at a time.
  static constexpr uint64_t kSmallestPooled = 16 << 10;
  static constexpr uint64_t kDefaultMaxBytes = 16 << 20;

  explicit PayloadPool(uint64_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}
  PayloadPool(const PayloadPool &) = delete;
  PayloadPool &operator=(const PayloadPool &) = delete;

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

  const uint64_t max_bytes_;
  mutable std::mutex mutex_;  // guards free_ and held_bytes_
  std::vector<std::vector<std::unique_ptr<uint8_t[]>>> free_;  // by class of capacity
  uint64_t held_bytes_ = 0;
};

}  // namespace rnr::core

#endif  // RNR_CORE_PAYLOAD_POOL_H
