#include "rnr/replay_schedule.h"

#include <limits>

namespace rnr::core::replay {

namespace {

// Timestamps come from a file and may be anything: the arithmetic saturates instead of
// overflowing. A gap beyond the range is as good as forever; the user stops such a replay.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

}  // namespace

std::int64_t ReplaySchedule::Due(std::int64_t recorded_ns, std::int64_t now_ns) {
  if (!anchored_) {
    anchored_ = true;
    anchor_wall_ns_ = now_ns;
    anchor_recorded_ns_ = recorded_ns;
    latest_recorded_ns_ = recorded_ns;
    return now_ns;
  }
  if (recorded_ns < latest_recorded_ns_) return now_ns;
  latest_recorded_ns_ = recorded_ns;
  return SaturatingAdd(anchor_wall_ns_, SaturatingSub(recorded_ns, anchor_recorded_ns_));
}

void ReplaySchedule::Resume(std::int64_t now_ns) {
  if (!anchored_) return;
  anchor_wall_ns_ = now_ns;
  anchor_recorded_ns_ = latest_recorded_ns_;
}

}  // namespace rnr::core::replay
