// Sums and differences of 64-bit counts and times that come from files and peers, and so may be
// anything: they stop at the ends of the range instead of overflowing. A gap beyond the range
// is as good as forever, a count beyond it as large as a count gets.
#ifndef RNR_CORE_SATURATING_H
#define RNR_CORE_SATURATING_H

#include <cstdint>
#include <limits>

namespace rnr::core {

inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

inline std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

}  // namespace rnr::core

#endif
