// When each stored sample of a replay is due on the wall clock.
//
// The schedule maps the recorded timeline onto a monotonic wall clock through one anchor: the
// first sample of a replay is due at once and fixes the anchor (its wall time and its recorded
// timestamp); every later sample is due at anchor wall time + (its timestamp - anchor
// timestamp). Computing each due time from the anchor, never from the previous write, keeps the
// per-sample processing time and the wake-up latency from adding up over a long replay.
#ifndef RNR_CORE_REPLAY_SCHEDULE_H
#define RNR_CORE_REPLAY_SCHEDULE_H

#include <cstdint>

namespace rnr::core::replay {

class ReplaySchedule {
 public:
  // Wall time (nanoseconds on a monotonic clock) at which a sample recorded at
  // `recorded_ns` (nanoseconds since the Unix epoch) is due, given the wall time `now_ns`.
  // A sample whose timestamp is earlier than the latest one seen (samples of several writers
  // stored interleaved) is due at once; pacing goes on against the latest timestamp. A result
  // not later than `now_ns` means: write it now.
  std::int64_t Due(std::int64_t recorded_ns, std::int64_t now_ns);

  // The replay resumes at wall time `now_ns` after a pause: the next sample is due its recorded
  // gap after this moment, so the rest of the replay is shifted by the time spent paused.
  // Nothing happens before the first sample has fixed the anchor.
  void Resume(std::int64_t now_ns);

  bool IsAnchored() const { return anchored_; }

 private:
  bool anchored_ = false;
  std::int64_t anchor_wall_ns_ = 0;      // wall time at which the anchor sample was due
  std::int64_t anchor_recorded_ns_ = 0;  // recorded timestamp of the anchor sample
  std::int64_t latest_recorded_ns_ = 0;  // greatest recorded timestamp seen so far
};

}  // namespace rnr::core::replay

#endif
