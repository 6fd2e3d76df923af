#include "rnr/payload_pool.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace rnr::core {

namespace {

// Bits needed to write n (n > 0).
int BitWidth(uint64_t n) { return 64 - __builtin_clzll(n); }

// One write a page is what faults it in.
void WriteEveryPage(uint8_t *memory, uint64_t bytes) {
  for (uint64_t at = 0; at < bytes; at += 4096) memory[at] = 0;
}

// The allocator's thresholds set in StockAhead: blocks below the first come from the heap, and a
// heap keeps up to the second free at its top.
constexpr uint64_t kMmapThreshold = 32 << 20;
constexpr uint64_t kTrimThreshold = 64 << 20;

// Has the calling thread's heap hold about `bytes` of memory with its pages present, so that the
// buffers made next on this thread fault nothing. Written 4 KiB at a time that costs the same
// faults as the buffers would; asked for as huge pages, where the system gives them (transparent
// huge pages set to "madvise" or "always"), it is one fault per 2 MiB: 30 MiB took 2 to 67 ms on
// the development machine where 4 KiB pages took 86 to 113 ms, most of it the kernel clearing
// the memory.
void FillThisThreadsHeap(uint64_t bytes) {
  constexpr uintptr_t kHugePage = 2 << 20;
  bytes = std::min(bytes, kMmapThreshold - kHugePage);  // a larger block would be mapped apart
  auto *block = static_cast<uint8_t *>(std::malloc(bytes));
  if (block == nullptr) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
  WriteEveryPage(block, bytes);
  asm volatile("" : : "r"(block) : "memory");  // the writes are the point: keep them
  std::free(block);  // back to the top of the heap, which keeps it (below the trim threshold)
}

}  // namespace

uint64_t PayloadPool::CapacityFor(uint64_t size) {
  if (size < kSmallestPooled) return 0;
  // size lies in [16, 32) * 2^shift; round it up to the next multiple of 2^shift.
  const int shift = BitWidth(size) - 5;
  const uint64_t step = uint64_t{1} << shift;
  if (size > std::numeric_limits<uint64_t>::max() - (step - 1)) return 0;
  return (size + step - 1) & ~(step - 1);
}

size_t PayloadPool::ClassOf(uint64_t capacity) {
  // Sixteen classes per power of two: the exponent, and which of 16..31 times it.
  const int shift = BitWidth(capacity) - 5;
  return static_cast<size_t>(shift) * kClassesPerOctave + static_cast<size_t>((capacity >> shift) & (kClassesPerOctave - 1));
}

uint64_t PayloadPool::CapacityOfClass(size_t k) {
  return (kClassesPerOctave + k % kClassesPerOctave) << (k / kClassesPerOctave);
}

PayloadPool::~PayloadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wanted_cv_.notify_one();
  if (stocker_.joinable()) stocker_.join();
}

void PayloadPool::StockAhead() {
  // Large blocks, the payloads among them and the DDS library's copies of large samples, come
  // from the heap and their memory stays there. By default the allocator maps every block from
  // 128 KiB up afresh and unmaps it when freed, and gives the top of a heap back from 128 KiB,
  // until frees teach it larger thresholds: until then every 1 MiB sample costs its 256 pages'
  // faults twice on the receive thread. Fixed thresholds also keep it from unlearning them.
  static std::once_flag thresholds;
  std::call_once(thresholds, [] {
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);  // the largest the allocator takes
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  });
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stocker_.joinable()) stocker_ = std::thread(&PayloadPool::Stock, this);
}

void PayloadPool::Stock() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool heap_filled = false;
  for (;;) {
    wanted_cv_.wait(lock, [this] { return stopping_ || !wanted_.empty(); });
    if (stopping_) return;
    const size_t k = wanted_.back();
    wanted_.pop_back();
    const uint64_t capacity = CapacityOfClass(k);
    if (!heap_filled) {
      // The first size that ran out: this thread's heap gets the pages of the whole bound at
      // once, and the buffers of every size are cut from it.
      heap_filled = true;
      const uint64_t room = max_bytes_ - held_bytes_;
      lock.unlock();
      FillThisThreadsHeap(room);
      lock.lock();
    }
    while (!stopping_ && held_bytes_ + capacity <= max_bytes_) {
      lock.unlock();
      std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
      // The contents are the sample's to write; the pages are what costs.
      if (buffer != nullptr) WriteEveryPage(buffer.get(), capacity);
      lock.lock();
      if (buffer == nullptr) break;
      KeepLocked(k, capacity, std::move(buffer));
    }
  }
}

void PayloadPool::KeepLocked(size_t k, uint64_t capacity, std::unique_ptr<uint8_t[]> buffer) {
  if (k >= free_.size()) free_.resize(k + 1);
  free_[k].push_back(std::move(buffer));
  held_bytes_ += capacity;
}

void PayloadPool::Take(uint64_t size, RecordedData *sample) {
  sample->size = size;
  sample->capacity = CapacityFor(size);
  if (sample->capacity == 0) {
    sample->payload.reset(new uint8_t[size]);
    return;
  }
  const size_t k = ClassOf(sample->capacity);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Its own class first, then the next ones up: samples whose sizes vary a little share
    // buffers, none more than about a fifth larger than it needs.
    for (size_t c = k; c < std::min(free_.size(), k + kLargerClassesTaken + 1); ++c) {
      if (free_[c].empty()) continue;
      sample->capacity = CapacityOfClass(c);
      sample->payload = std::move(free_[c].back());
      free_[c].pop_back();
      held_bytes_ -= sample->capacity;
      return;
    }
    if (stocker_.joinable() && std::find(wanted_.begin(), wanted_.end(), k) == wanted_.end()) {
      wanted_.push_back(k);
      wanted_cv_.notify_one();
    }
  }
  sample->payload.reset(new uint8_t[sample->capacity]);
}

void PayloadPool::GiveBack(std::vector<RecordedData> &samples) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (RecordedData &d : samples) {
      if (!d.payload || d.capacity == 0 || held_bytes_ + d.capacity > max_bytes_) continue;
      KeepLocked(ClassOf(d.capacity), d.capacity, std::move(d.payload));
    }
  }
  // What the pool did not keep is freed here, outside the lock.
  for (RecordedData &d : samples) d.payload.reset();
}

uint64_t PayloadPool::held_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_bytes_;
}

}  // namespace rnr::core
