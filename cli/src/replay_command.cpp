// rnr replay: publishes a record file onto a domain with the replayer, until the end of the data
// or Ctrl-C.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "record_file.h"
#include "rnr/idl_types.h"
#include "rnr/rnr_replayer.h"
#include "terminal.h"
#include "text_format.h"

namespace rnr::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Set by the finished handler on the replay thread; read by the main thread after a wake-up.
std::atomic<bool> g_replay_finished{false};
// Set on the replay thread after each write: how many, and when the first one went out (steady
// clock nanoseconds; 0 before it).
std::atomic<int64_t> g_written{0};
std::atomic<int64_t> g_first_write_ns{0};

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

void OnSampleWritten(void *, const rnr_replayer_written_sample *) {
  if (g_written.fetch_add(1) == 0) g_first_write_ns = SteadyNs();
}

void OnReplayFinished(void *) {
  g_replay_finished = true;
  Wake();
}

// When each sample is due, counted from the first one: the replay keeps the recorded distance
// of each sample from the first, and a sample stamped earlier than one before it is due at once.
std::vector<int64_t> DueOffsets(const std::vector<int64_t> &timestamps) {
  std::vector<int64_t> due;
  due.reserve(timestamps.size());
  int64_t latest = timestamps.empty() ? 0 : timestamps.front();
  for (int64_t ts : timestamps) {
    latest = std::max(latest, ts);
    due.push_back(latest - timestamps.front());
  }
  return due;
}

}  // namespace

int RunReplay(const ReplayOptions &options) {
  // The file is checked through a read-only connection first: the replayer opens its file for
  // writing, which would turn a wrong path into a new empty file.
  std::vector<FileTopic> topics;
  std::vector<int64_t> due;
  int64_t total = 0;
  {
    RecordFile file;
    std::string error;
    if (!file.Open(options.file, &error) || !file.ReadTopics(&topics, &error)) return Fail("replay", error);
    if (topics.empty()) return Fail("replay", options.file + " holds no topics; there is nothing to replay");
    for (const auto &t : topics) total += t.sample_count;
    if (ProgressWanted()) {
      std::vector<int64_t> timestamps;
      if (!file.ReadTimestamps(&timestamps, &error)) return Fail("replay", error);
      due = DueOffsets(timestamps);
    }
  }
  const int64_t replay_span = due.empty() ? 0 : due.back();

  // Read here first, so that an IDL file's fault is told before anything joins the domain.
  if (std::string error; !rnr::core::IdlTypes().Load(options.idl_files, &error)) return Fail("replay", error);
  std::vector<const char *> idl_paths;
  for (const std::string &path : options.idl_files) idl_paths.push_back(path.c_str());

  if (!InstallInterruptHandlers()) return Fail("replay", "cannot set up the Ctrl-C handler");
  rnr_replayer *replayer =
      rnr_replayer_create_with_idl(options.file.c_str(), options.domain_id, idl_paths.data(), idl_paths.size());
  if (replayer == nullptr) {
    return Fail("replay", "cannot replay " + options.file + " on domain " + std::to_string(options.domain_id) +
                              " (the log lines above say why)");
  }
  g_replay_finished = false;
  g_written = 0;
  g_first_write_ns = 0;
  rnr_replayer_set_on_replay_finished(replayer, OnReplayFinished);
  rnr_replayer_set_on_sample_written(replayer, nullptr, OnSampleWritten);
  rnr_replayer_set_wait_for_readers(replayer, options.wait_readers_ns);
  rnr_replayer_set_start_delay(replayer, options.delay_ns);
  rnr_replayer_start_replay(replayer);
  if (!ProgressWanted()) {
    std::fprintf(stderr, "rnr replay: replaying %s of %s on domain %d; Ctrl-C stops\n", Counted(total, "sample").c_str(),
                 options.file.c_str(), options.domain_id);
  }

  const auto started = SteadyClock::now();
  auto next_tick = started + std::chrono::seconds(1);
  while (!g_replay_finished && InterruptSignal() == 0) {
    auto now = SteadyClock::now();
    if (now >= next_tick) {
      const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count();
      const int64_t first_write_ns = g_first_write_ns.load();
      if (g_written.load() == 0 || first_write_ns == 0) {
        ShowProgress("waiting to start " + Clock(elapsed) + "  0 of " + std::to_string(total) + " samples");
      } else {
        // Samples count as they are written; the time is the replay's own, from its first sample.
        const int64_t replayed = std::max<int64_t>(0, SteadyNs() - first_write_ns);
        ShowProgress("replaying " + Clock(replayed) + " of " + Clock(replay_span) + "  " +
                     std::to_string(g_written.load()) + " of " + std::to_string(total) + " samples");
      }
      while (next_tick <= now) next_tick += std::chrono::seconds(1);
    }
    WaitForWake(std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count() + 1);
  }
  ClearProgress();
  const bool interrupted = !g_replay_finished;
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - started).count();
  rnr_replayer_stop_replay(replayer);
  rnr_replayer_destroy(replayer);

  if (interrupted) {
    std::printf("Replay of %s stopped after %s\n", options.file.c_str(), Seconds(elapsed).c_str());
    std::fflush(stdout);
    return 128 + InterruptSignal();
  }
  std::printf("Replayed %s of %s from %s in %s\n", Counted(total, "sample").c_str(),
              Counted(static_cast<int64_t>(topics.size()), "topic").c_str(), options.file.c_str(), Seconds(elapsed).c_str());
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace rnr::cli
