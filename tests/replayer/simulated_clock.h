// A replay clock for tests: its time moves only when the replay thread sleeps on it, and only as
// far as the test allows, so a test knows exactly when each sample is written and can act at a
// chosen moment of the replay.
#ifndef RNR_TESTS_REPLAYER_SIMULATED_CLOCK_H
#define RNR_TESTS_REPLAYER_SIMULATED_CLOCK_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "rnr/replay_schedule.h"

namespace rnr::test {

class SimulatedClock final : public rnr::core::replay::ReplayClock {
 public:
  // Time starts at 0 and may not move until RunTo allows it.
  SimulatedClock() = default;

  std::int64_t NowNs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_ns_;
  }

  // A sleep whose deadline is within the limit jumps there at once. Otherwise time moves to the
  // limit and the sleeper waits there for a Wake, or for RunTo to let it go further.
  void SleepUntil(std::int64_t deadline_ns, std::int64_t, const std::function<bool()> &keep_waiting) override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (keep_waiting() && now_ns_ < deadline_ns) {
      if (deadline_ns <= limit_ns_) {
        now_ns_ = deadline_ns;
        break;
      }
      now_ns_ = std::max(now_ns_, limit_ns_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock);
      held_ = false;
    }
  }

  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }

  // Lets the replay thread's sleeps move time forward up to `limit_ns` (never back).
  void RunTo(std::int64_t limit_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ns_ = std::max(limit_ns_, limit_ns);
    changed_.notify_all();
  }

  // Waits (real time, at most `timeout`) until the replay thread sleeps held at time `at_ns`.
  bool WaitUntilHeldAt(std::int64_t at_ns, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ && now_ns_ == at_ns; });
  }

 private:
  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::int64_t now_ns_ = 0;
  std::int64_t limit_ns_ = 0;
  bool held_ = false;  // the replay thread sleeps at the limit
};

}  // namespace rnr::test

#endif
