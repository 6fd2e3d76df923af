// The replay schedule, driven by hand-made wall times: no sleeping, no flakiness.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "rnr/replay_schedule.h"

namespace {

using rnr::core::replay::ReplaySchedule;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kRecordStart = 1700000000LL * 1000000000LL;  // a recorded epoch time

struct Step {
  const char *what;
  std::int64_t recorded_ns;  // offset from kRecordStart
  std::int64_t now_ns;       // wall time when the sample is read
  std::int64_t due_ns;       // expected due time
};

TEST(ReplaySchedule, DueTimesFollowTheRecordedTimelineFromTheFirstSample) {
  const std::vector<Step> steps = {
      {"the first sample is due at once and anchors", 0, 5000 * kMs, 5000 * kMs},
      {"500 ms later in the recording", 500 * kMs, 5001 * kMs, 5500 * kMs},
      {"processing time is not added: read late, still due on the timeline", 1000 * kMs, 5520 * kMs, 6000 * kMs},
      {"0.5 ms gaps are kept, not skipped", 1000 * kMs + kMs / 2, 6000 * kMs, 6000 * kMs + kMs / 2},
      {"a sample read after its due time is due in the past: written at once", 1001 * kMs, 6100 * kMs, 6001 * kMs},
      {"equal timestamps (a burst) are due together", 1001 * kMs, 6100 * kMs, 6001 * kMs},
      {"a timestamp earlier than the latest is due now", 900 * kMs, 6101 * kMs, 6101 * kMs},
      {"pacing goes on against the latest timestamp", 2001 * kMs, 6102 * kMs, 7001 * kMs},
  };
  ReplaySchedule schedule;
  EXPECT_FALSE(schedule.IsAnchored());
  for (const Step &step : steps) {
    EXPECT_EQ(schedule.Due(kRecordStart + step.recorded_ns, step.now_ns), step.due_ns) << step.what;
  }
  EXPECT_TRUE(schedule.IsAnchored());
}

TEST(ReplaySchedule, ThousandSamplesAtOneKilohertzKeepTheirTotalDurationWhateverTheReadLatency) {
  ReplaySchedule schedule;
  std::int64_t first_due = schedule.Due(kRecordStart, 0);
  std::int64_t due = 0;
  for (int i = 1; i < 1000; ++i) {
    // The loop reads each sample 0.3 ms after the previous one was due.
    due = schedule.Due(kRecordStart + i * kMs, due + 3 * kMs / 10);
    EXPECT_EQ(due - first_due, i * kMs);
  }
}

TEST(ReplaySchedule, ResumeShiftsTheRestByTheTimeSpentPaused) {
  // A, B and C recorded 2 s apart; pause 1 s after A releases B at once; resume 10 s later:
  // C is due 2 s after the resume.
  ReplaySchedule schedule;
  ASSERT_EQ(schedule.Due(kRecordStart, 0), 0);
  EXPECT_EQ(schedule.Due(kRecordStart + 2000 * kMs, 1 * kMs), 2000 * kMs);  // B waits, the pause wakes it at 1 s
  schedule.Resume(11000 * kMs);
  EXPECT_EQ(schedule.Due(kRecordStart + 4000 * kMs, 11000 * kMs), 13000 * kMs);
  EXPECT_EQ(schedule.Due(kRecordStart + 6000 * kMs, 13001 * kMs), 15000 * kMs);
}

TEST(ReplaySchedule, ResumeBeforeTheFirstSampleLetsTheFirstSampleAnchor) {
  ReplaySchedule schedule;
  schedule.Resume(42 * kMs);
  EXPECT_FALSE(schedule.IsAnchored());
  EXPECT_EQ(schedule.Due(kRecordStart + 7 * kMs, 100 * kMs), 100 * kMs);
  EXPECT_EQ(schedule.Due(kRecordStart + 17 * kMs, 100 * kMs), 110 * kMs);
}

TEST(ReplaySchedule, ARateDividesTheGapsAndThePlaceMovesWithTheClockTimesTheRate) {
  using rnr::core::replay::ReplayRate;
  struct Case {
    const char *what;
    ReplayRate rate;
    std::int64_t due_of_300ms;  // clock time, anchored at place 0 at clock 1000 ms
    std::int64_t place_at_1100ms;
  } cases[] = {
      {"rate 2", {2000000, false}, 1150 * kMs, 200 * kMs},
      {"rate 0.5", {500000, false}, 1600 * kMs, 50 * kMs},
      {"rate 0.01", {10000, false}, 31000 * kMs, kMs},
      {"as fast as possible: due at once, the place is the latest sample's", {ReplayRate::kOne, true}, 1000 * kMs, 0},
  };
  for (const Case &c : cases) {
    ReplaySchedule schedule(c.rate);
    schedule.AnchorAt(0, 1000 * kMs);
    EXPECT_EQ(schedule.PlaceAt(1100 * kMs), c.place_at_1100ms) << c.what;
    EXPECT_EQ(schedule.Due(300 * kMs, 1000 * kMs), c.due_of_300ms) << c.what;
    EXPECT_EQ(schedule.PlaceAt(1001 * kMs), 300 * kMs) << c.what << ": never behind the latest sample";
    schedule.AnchorAt(50 * kMs, 5000 * kMs);  // a seek back: later places are due from there
    EXPECT_EQ(schedule.Due(50 * kMs, 5000 * kMs), 5000 * kMs) << c.what;
  }
}

TEST(ReplaySchedule, ExtremeTimestampsFromAFileSaturateInsteadOfOverflowing) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  ReplaySchedule schedule;
  EXPECT_EQ(schedule.Due(kMin, 10), 10);
  EXPECT_EQ(schedule.Due(kMax, 20), kMax);  // as good as never; a stop ends the wait
  EXPECT_EQ(schedule.Due(0, 30), 30);       // earlier than the latest: at once
}

}  // namespace
