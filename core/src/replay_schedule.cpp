/*
 * Turns recorded timestamps into due times on the steady clock and waits for them. A schedule
 * keeps one anchor, a recorded time paired with a wall time; Due converts from recorded to wall
 * time and PlaceAt converts back, both at the set rate. The first Due sets the anchor unless
 * AnchorAt came before it. The clock half supplies the current time and a wait that Wake can cut
 * short.
 */
#include "rnr/replay_schedule.h"

#include <algorithm>
#include <limits>

#include "rnr/saturating.h"

namespace rnr::core::replay {

namespace {

// `amount` * numerator / denominator, rounded down, saturating; denominator > 0.
std::int64_t Scale(std::int64_t amount, std::int64_t numerator, std::int64_t denominator) {
  // The product is formed in 128 bits because a long gap in nanoseconds times the millionths can
  // exceed int64.
  const __int128 scaled = static_cast<__int128>(amount) * numerator / denominator;
  if (scaled > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (scaled < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

}  // namespace

std::int64_t ReplaySchedule::Due(std::int64_t recorded_ns, std::int64_t now_ns) {
  if (!anchored_) {
    AnchorAt(recorded_ns, now_ns);
    return now_ns;
  }
  // A sample older than the latest one goes out at once and does not move the latest time back.
  if (recorded_ns < latest_recorded_ns_) return now_ns;
  latest_recorded_ns_ = recorded_ns;
  if (rate_.as_fast_as_possible) return now_ns;
  const std::int64_t gap_ns = SaturatingSub(recorded_ns, anchor_recorded_ns_);
  // At double rate a sample recorded 10 s after the anchor is due 5 s after it.
  return SaturatingAdd(anchor_wall_ns_, Scale(gap_ns, ReplayRate::kOne, rate_.millionths));
}

void ReplaySchedule::Resume(std::int64_t now_ns) {
  if (!anchored_) return;
  anchor_wall_ns_ = now_ns;
  // The paused time drops out: the next sample waits its full scaled gap from the latest one.
  anchor_recorded_ns_ = latest_recorded_ns_;
}

void ReplaySchedule::AnchorAt(std::int64_t recorded_ns, std::int64_t now_ns) {
  anchored_ = true;
  anchor_wall_ns_ = now_ns;
  anchor_recorded_ns_ = recorded_ns;
  latest_recorded_ns_ = recorded_ns;
}

std::int64_t ReplaySchedule::PlaceAt(std::int64_t now_ns) const {
  if (!anchored_ || rate_.as_fast_as_possible) return latest_recorded_ns_;
  const std::int64_t moved = Scale(SaturatingSub(now_ns, anchor_wall_ns_), rate_.millionths, ReplayRate::kOne);
  // The anchor's wall time may lie ahead of now; the place then stays put instead of running
  // backwards.
  return std::max(latest_recorded_ns_, SaturatingAdd(anchor_recorded_ns_, std::max<std::int64_t>(moved, 0)));
}

std::int64_t SteadyReplayClock::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyReplayClock::SleepUntil(std::int64_t deadline_ns, std::int64_t spin_ns,
                                   const std::function<bool()> &keep_waiting) {
  const std::int64_t sleep_until_ns = SaturatingSub(deadline_ns, spin_ns);
  if (NowNs() < sleep_until_ns) {
    const auto until = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(sleep_until_ns)));
    std::unique_lock<std::mutex> lock(mutex_);
    // True means keep_waiting turned false, so the spin is skipped as well.
    if (wake_up_.wait_until(lock, until, [&keep_waiting] { return !keep_waiting(); })) return;
  }
  while (NowNs() < deadline_ns && keep_waiting()) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// Taking the mutex first keeps a wake-up from falling between a waiter's check of keep_waiting and
// its sleep. Change the state before calling this.
void SteadyReplayClock::Wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_up_.notify_all();
}

}  // namespace rnr::core::replay
