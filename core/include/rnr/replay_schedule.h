// The time a replay runs on: the clock the replay loop reads and waits on, and the schedule
// that says when each stored sample is due on that clock.
//
// The schedule maps the recorded timeline onto the replay clock through one anchor: the
// first sample of a replay is due at once and fixes the anchor (its clock time and its recorded
// timestamp); every later sample is due at anchor clock time + (its timestamp - anchor
// timestamp). Computing each due time from the anchor, never from the previous write, keeps the
// per-sample processing time and the wake-up latency from adding up over a long replay.
#ifndef RNR_CORE_REPLAY_SCHEDULE_H
#define RNR_CORE_REPLAY_SCHEDULE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace rnr::core::replay {

// The replay loop's clock: its time in integer nanoseconds on a monotonic clock, and waits for a
// moment on it that the replayer's controls (pause, resume, stop) can cut short. The replayer
// runs on SteadyReplayClock; a test hands it a clock whose time it moves by hand.
class ReplayClock {
 public:
  virtual ~ReplayClock() = default;

  // Nanoseconds since an arbitrary origin; never decreases.
  virtual std::int64_t NowNs() = 0;
  // Returns once NowNs() >= deadline_ns, or earlier once keep_waiting() is false: that is
  // checked on entry and again after every Wake. `spin_ns` is how much of the end of the wait
  // a clock may spend watching the time instead of sleeping (a sleeping thread wakes late).
  // One thread waits on a clock at a time.
  virtual void SleepUntil(std::int64_t deadline_ns, std::int64_t spin_ns, const std::function<bool()> &keep_waiting) = 0;
  // Makes a SleepUntil in progress check keep_waiting() again. Whoever changes what
  // keep_waiting reads does that first and calls Wake after: no wake-up is lost in between.
  virtual void Wake() = 0;
};

// std::chrono::steady_clock. A wait sleeps on a condition variable until spin_ns before its
// deadline, then watches the clock for the rest.
class SteadyReplayClock final : public ReplayClock {
 public:
  std::int64_t NowNs() override;
  void SleepUntil(std::int64_t deadline_ns, std::int64_t spin_ns, const std::function<bool()> &keep_waiting) override;
  void Wake() override;

 private:
  // Taken by Wake and held by a sleeper from its look at keep_waiting() into its wait, so a
  // wake-up cannot fall between the two.
  std::mutex mutex_;
  std::condition_variable wake_up_;
};

// How fast a replay runs: a factor on the recorded gaps, in millionths so that the arithmetic is
// exact integers (rate 2 plays a 10 s recording in 5 s), or as fast as possible in storage order.
struct ReplayRate {
  static constexpr std::int64_t kOne = 1000000;  // rate 1: the recorded gaps
  static constexpr std::int64_t kMin = 10000;    // 0.01
  static constexpr std::int64_t kMax = 100000000;  // 100
  std::int64_t millionths = kOne;
  bool as_fast_as_possible = false;
};

// The schedule works on a timeline of recorded time: a sample's place on it is its recorded
// timestamp, or any value that grows with it (the replayer uses the time since the replay's start
// point, plus one round's length per round already played).
class ReplaySchedule {
 public:
  ReplaySchedule() = default;
  explicit ReplaySchedule(ReplayRate rate) : rate_(rate) {}

  // Replay clock time (ReplayClock::NowNs) at which a sample at timeline place `recorded_ns`
  // is due, given the clock's time `now_ns`: anchor clock time + (place - anchor place) / rate.
  // Without an anchor the sample is due at once and becomes the anchor. A sample whose place is
  // earlier than the latest one seen (samples of several writers stored interleaved) is due at
  // once; pacing goes on against the latest place. A result not later than `now_ns` means:
  // write it now. As fast as possible, everything is due at once.
  std::int64_t Due(std::int64_t recorded_ns, std::int64_t now_ns);

  // The replay resumes at clock time `now_ns` after a pause: the next sample is due its recorded
  // gap after this moment, so the rest of the replay is shifted by the time spent paused.
  // Nothing happens before the first sample has fixed the anchor.
  void Resume(std::int64_t now_ns);

  // The replay is at timeline place `recorded_ns` at clock time `now_ns` (its start, a seek, a
  // step): later samples are due their distance from that place, earlier ones at once.
  void AnchorAt(std::int64_t recorded_ns, std::int64_t now_ns);

  // The timeline place the replay has reached at clock time `now_ns` while it runs: the anchor
  // moved on by the elapsed time times the rate, never behind the latest place seen. As fast as
  // possible, and before an anchor, the latest place seen.
  std::int64_t PlaceAt(std::int64_t now_ns) const;

  bool IsAnchored() const { return anchored_; }
  ReplayRate Rate() const { return rate_; }

 private:
  ReplayRate rate_;
  bool anchored_ = false;
  std::int64_t anchor_wall_ns_ = 0;      // clock time at which the anchor place was due
  std::int64_t anchor_recorded_ns_ = 0;  // timeline place of the anchor
  std::int64_t latest_recorded_ns_ = 0;  // greatest place seen so far
};

}  // namespace rnr::core::replay

#endif
