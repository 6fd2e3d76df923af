// rnr replay: publishes a record file onto a domain with the replayer, until the end of the
// selection, Ctrl-C or q; on a terminal, keys control it and a progress line shows how far it is.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "record_file.h"
#include "rnr/database_stream.h"
#include "rnr/idl_types.h"
#include "rnr/rnr_replayer.h"
#include "terminal.h"
#include "text_format.h"

namespace rnr::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A key seek moves this far.
constexpr int64_t kSeekStepNs = 5'000'000'000;

// Set by the finished handler on the replay thread; read by the main thread after a wake-up.
std::atomic<bool> g_replay_finished{false};

// The flag is set before the wake-up: in the other order the main thread could wake, still see
// false and go back to waiting until its next tick.
void OnReplayFinished(void *) {
  g_replay_finished = true;
  Wake();
}

// Lets a unique_ptr own the C handle, so that each return from RunReplay after its creation
// destroys the replayer.
struct ReplayerDeleter {
  void operator()(rnr_replayer *replayer) const { rnr_replayer_destroy(replayer); }
};

// Builds the text of the progress line from one snapshot of the replayer; rounds of 0 means
// repeating until stopped.
std::string ProgressLine(const rnr_replay_progress &p, bool started) {
  // Three rounds of 100 samples give 300. Until stopped there is no overall total, so this is one
  // round's count, and it is shown in the waiting line alone.
  const uint64_t total = p.rounds > 0 ? p.samples_per_round * static_cast<uint64_t>(p.rounds) : p.samples_per_round;
  if (!started) return "waiting to start  0 of " + std::to_string(total) + " samples";
  // The share done is of recorded time over every round; until stopped, of this round.
  const int64_t rounds_done = p.rounds > 0 ? p.round - 1 : 0;
  const double whole = static_cast<double>(p.round_length_ns) * (p.rounds > 0 ? p.rounds : 1);
  // In round 2 of 3, at 5 s of a 10 s round, this is 1 * 10 + 5 = 15 s of a whole of 30 s, thus
  // 50%.
  const double done = static_cast<double>(rounds_done) * static_cast<double>(p.round_length_ns) +
                      static_cast<double>(p.position_ns);
  std::string line = std::string(p.state == 2 ? "paused   " : "replaying ") + Clock(p.position_ns) + " of " +
                     Clock(p.round_length_ns);
  // A single round needs no mention; otherwise the text is "round 2 of 3", or just "round 2" when
  // repeating until stopped.
  if (p.rounds != 1) {
    line += "  round " + std::to_string(p.round) + (p.rounds > 0 ? " of " + std::to_string(p.rounds) : "");
  }
  line += "  " + std::to_string(p.samples_written) + (p.rounds > 0 ? " of " + std::to_string(total) : "") + " samples";
  if (p.samples_failed > 0) line += " (" + std::to_string(p.samples_failed) + " failed)";
  char share[16];
  // A selection whose length is 0, such as a single sample, would divide by zero and is shown as
  // 100%.
  std::snprintf(share, sizeof share, "  %3.0f%%", whole <= 0 ? 100.0 : std::min(100.0, 100.0 * done / whole));
  return line + share;
}

// The command's options as the replayer's settings; the strings and remaps point into
// `options`, `strings` and `remaps`, which must outlive the settings' use.
void ToSettings(const ReplayOptions &options, int64_t file_first_ns, rnr_replay_settings *s,
                std::vector<const char *> *strings, std::vector<rnr_replay_remap> *remaps) {
  // Has to come first, as it fills the whole struct. What is not assigned afterwards keeps its
  // default, such as the start and end kinds when no such option was given.
  rnr_replay_settings_init(s);
  s->domain_id = options.domain_id;
  s->rate = options.rate;
  s->as_fast_as_possible = options.max_speed;
  s->rounds = options.rounds;
  // An offset wins over a start time when both are set. A relative start time is passed on as an
  // offset too, so it needs no knowledge of the file's first timestamp.
  if (options.start_offset_ns) {
    s->start_kind = RNR_REPLAY_START_OFFSET;
    s->start_ns = *options.start_offset_ns;
  } else if (options.start_time) {
    s->start_kind = options.start_time->relative ? RNR_REPLAY_START_OFFSET : RNR_REPLAY_START_TIME;
    s->start_ns = options.start_time->ns;
  }
  // A duration wins over an end time. A relative end is turned into an absolute one here: with the
  // first sample at 1000 s and an end of 30 s, end_ns stands for 1030 s. This is the one use of
  // file_first_ns.
  if (options.duration_ns) {
    s->end_kind = RNR_REPLAY_END_DURATION;
    s->end_ns = *options.duration_ns;
  } else if (options.end_time) {
    s->end_kind = RNR_REPLAY_END_TIME;
    s->end_ns = options.end_time->relative ? file_first_ns + options.end_time->ns : options.end_time->ns;
  }
  // One array holds every string list; the pointers into it are taken once it is complete.
  strings->clear();
  // The order of the lists here must be the order in which the array is cut up below. With 2
  // topics, no include pattern, 1 exclude pattern and 1 IDL file, the parts begin at 0, 2, 2 and
  // 3, and the include part has a count of 0.
  for (const auto *list : {&options.topic_names, &options.include_patterns, &options.exclude_patterns, &options.idl_files}) {
    for (const std::string &text : *list) strings->push_back(text.c_str());
  }
  const char *const *at = strings->data();
  s->topics = at;
  s->topic_count = options.topic_names.size();
  at += s->topic_count;
  s->include_patterns = at;
  s->include_count = options.include_patterns.size();
  at += s->include_count;
  s->exclude_patterns = at;
  s->exclude_count = options.exclude_patterns.size();
  at += s->exclude_count;
  s->idl_paths = at;
  s->idl_count = options.idl_files.size();
  remaps->clear();
  for (const TopicRemap &remap : options.remaps) remaps->push_back({remap.from.c_str(), remap.to.c_str()});
  // Taken after the last push_back, since a growing vector moves its elements and would leave this
  // pointer dangling.
  s->remaps = remaps->data();
  s->remap_count = remaps->size();
  s->wait_for_readers_ns = options.wait_readers_ns;
  s->start_delay_ns = options.delay_ns;
  s->source_time = options.source_time == ReplayOptions::SourceTime::kRecorded ? RNR_REPLAY_SOURCE_TIME_RECORDED
                   : options.source_time == ReplayOptions::SourceTime::kReplay ? RNR_REPLAY_SOURCE_TIME_REPLAY
                                                                               : RNR_REPLAY_SOURCE_TIME_AUTO;
  s->default_partition_only = options.default_partition;
}

}  // namespace

// Checks the file and the IDL files, starts the replayer, waits in a loop for its end, a signal or
// q, and then reports. Problems found before the start return at once through Fail; those found
// after it are gathered into the exit code at the end, so that all of them get told.
int RunReplay(const ReplayOptions &options) {
  // The file is checked through a read-only connection first: the replayer opens its file for
  // writing, which would turn a wrong path into a new empty file.
  int64_t file_first_ns = 0;
  // Rows no replay can send; the replayer says so when it starts, and they make the exit code.
  rnr::core::UnreplayableRows unreplayable;
  {
    // Lives in this block alone, so it is gone before the replayer opens the same file.
    RecordFile file;
    std::vector<FileTopic> topics;
    std::string error;
    // The statistics cost a pass over all samples and are needed just to place a relative end;
    // otherwise file_first_ns stays 0 and goes unused.
    const bool stats = options.end_time && options.end_time->relative;
    if (!file.Open(options.file, &error) || !file.ReadTopics(&topics, &error, stats)) return Fail("replay", error);
    if (topics.empty()) return Fail("replay", options.file + " holds no topics; there is nothing to replay");
    if (sqlite::Status failed; !rnr::core::CountUnreplayableRows(file.connection(), &unreplayable, &failed)) {
      return Fail("replay", options.file + ": cannot read: " + failed.message);
    }
    bool first = true;
    for (const FileTopic &t : topics) {
      // The flag is needed because file_first_ns starts at 0, which no ordinary timestamp would
      // undercut. Topics without samples have no first timestamp and are passed over; topics that
      // begin at 500 and 300 give 300.
      if (t.first_timestamp && (first || *t.first_timestamp < file_first_ns)) {
        file_first_ns = *t.first_timestamp;
        first = false;
      }
    }
  }

  // Read here first, so that an IDL file's fault is told before anything joins the domain.
  if (std::string error; !rnr::core::IdlTypes().Load(options.idl_files, &error)) return Fail("replay", error);

  // Installed before the replayer is made, so that a Ctrl-C during that setup is seen by the
  // loop's condition below.
  if (!InstallInterruptHandlers()) return Fail("replay", "cannot set up the Ctrl-C handler");
  rnr_replay_settings settings;
  std::vector<const char *> strings;
  std::vector<rnr_replay_remap> remaps;
  ToSettings(options, file_first_ns, &settings, &strings, &remaps);
  // ToSettings doesn't cover the partition remaps. Like the other arrays, this one borrows its
  // strings from the options.
  std::vector<rnr_replay_remap> partition_remaps;
  for (const TopicRemap &remap : options.partition_remaps) {
    partition_remaps.push_back({remap.from.c_str(), remap.to.c_str()});
  }
  settings.partition_remaps = partition_remaps.data();
  settings.partition_remap_count = partition_remaps.size();
  // Declared after the arrays that the settings point into, so it is destroyed before them on
  // return.
  std::unique_ptr<rnr_replayer, ReplayerDeleter> replayer(rnr_replayer_create_with_settings(options.file.c_str(), &settings));
  if (replayer == nullptr) {
    return Fail("replay", "cannot replay " + options.file + " on domain " + std::to_string(options.domain_id) +
                              " (the log lines above say why)");
  }
  // Reset and handler both come before the start: a very short replay may finish at once, and a
  // later reset would wipe out that finish and leave the loop waiting.
  g_replay_finished = false;
  rnr_replayer_set_on_replay_finished(replayer.get(), OnReplayFinished);
  rnr_replayer_start_replay(replayer.get());
  rnr_replay_progress progress{};
  rnr_replayer_get_progress(replayer.get(), &progress);
  KeyInput keys;
  if (!ProgressWanted()) {
    const std::string rounds = progress.rounds == 1   ? ""
                               : progress.rounds == 0 ? " until stopped"
                                                      : " " + std::to_string(progress.rounds) + " times";
    std::fprintf(stderr, "rnr replay: replaying %s of %s%s on domain %d; Ctrl-C stops\n",
                 Counted(static_cast<int64_t>(progress.samples_per_round), "sample").c_str(), options.file.c_str(),
                 rounds.c_str(), options.domain_id);
  }

  const auto started = SteadyClock::now();
  auto next_tick = started + std::chrono::seconds(1);
  bool quit = false;
  bool started_writing = false;
  auto show = [&] {
    rnr_replayer_get_progress(replayer.get(), &progress);
    // Once true this stays true, so seeking back to position 0 doesn't bring back the waiting
    // text. A pause counts as started too, so that it is shown as one.
    started_writing = started_writing || progress.samples_written + progress.samples_failed > 0 ||
                      progress.position_ns > 0 || progress.state == 2;
    ShowProgress(ProgressLine(progress, started_writing));
  };
  while (!g_replay_finished && InterruptSignal() == 0 && !quit) {
    auto now = SteadyClock::now();
    // Ticks that were missed are skipped, not made up for: with a tick due at 3 s and the time at
    // 5.4 s, the line is drawn once and the next tick is at 6 s.
    if (now >= next_tick) {
      show();
      while (next_tick <= now) next_tick += std::chrono::seconds(1);
    }
    // The cast cuts off fractions, so one millisecond is added: 250.6 ms left becomes 251. Without
    // it the last 0.6 ms would give waits of 0 and the loop would spin until the tick.
    const int64_t wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count() + 1;
    if (!keys.active()) {
      WaitForWake(wait_ms);
      continue;
    }
    // Without input this was a timeout or a wake-up, so the loop goes back to check its conditions
    // and the tick.
    if (!WaitForWakeOrInput(STDIN_FILENO, wait_ms)) continue;
    for (KeyInput::Key key : keys.Read()) {
      // Fetched anew for each key, because the choice between pause and resume and the target of a
      // seek depend on the present state and position, not on those of the last tick.
      rnr_replayer_get_progress(replayer.get(), &progress);
      switch (key) {
        case KeyInput::Key::kSpace:
          if (progress.state == 2) {
            rnr_replayer_resume_replay(replayer.get());
          } else {
            rnr_replayer_pause_replay(replayer.get());
          }
          break;
        case KeyInput::Key::kStep: rnr_replayer_step(replayer.get()); break;
        // The target is not limited here: at 2 s it is -3 s, and it goes to the replayer as that.
        case KeyInput::Key::kLeft: rnr_replayer_seek(replayer.get(), progress.position_ns - kSeekStepNs); break;
        case KeyInput::Key::kRight: rnr_replayer_seek(replayer.get(), progress.position_ns + kSeekStepNs); break;
        // Ends the loop at its next check; keys read in the same batch after this one are still
        // carried out.
        case KeyInput::Key::kQuit: quit = true; break;
        default: break;
      }
    }
    // Draws at once after a key, so that its effect doesn't wait for the next tick.
    show();
  }
  ClearProgress();
  // Read before the stop below, so a finish signalled while stopping can't pass for a complete
  // replay. If the replay finished and Ctrl-C came too, the finish counts.
  const bool interrupted = !g_replay_finished;
  // Time on the clock since the start, including pauses and waiting for readers.
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - started).count();
  rnr_replayer_stop_replay(replayer.get());
  // Fetched again after the stop, so that the report doesn't rest on the figures of the last tick.
  rnr_replayer_get_progress(replayer.get(), &progress);

  // What was written, per topic where anything failed; counts are of writes that happened.
  std::vector<rnr_replay_topic_progress> topics(progress.topic_count);
  for (size_t i = 0; i < topics.size(); ++i) rnr_replayer_get_topic_progress(replayer.get(), i, &topics[i]);
  // The first call, without a buffer, asks for the length; the 1 leaves room for the terminating
  // zero. The second call fills the buffer and its result trims that zero off: a text of 4
  // characters gets 5 bytes and ends up with 4. No error gives an empty string, which is tested
  // below.
  std::string read_error(rnr_replayer_get_error(replayer.get(), nullptr, 0) + 1, '\0');
  read_error.resize(rnr_replayer_get_error(replayer.get(), read_error.data(), read_error.size()));

  const std::string written = Counted(static_cast<int64_t>(progress.samples_written), "sample") + " of " +
                              Counted(static_cast<int64_t>(topics.size()), "topic");
  if (interrupted) {
    std::printf("Replay of %s stopped after %s: wrote %s\n", options.file.c_str(), Seconds(elapsed).c_str(),
                written.c_str());
  } else {
    std::printf("Replayed %s from %s in %s\n", written.c_str(), options.file.c_str(), Seconds(elapsed).c_str());
  }
  std::printf("  source timestamps: %s\n", progress.recorded_source_time
                                               ? "as recorded"
                                               : "the replay's time (--source-time replay, or the file keeps none)");
  if (progress.samples_reoffered > 0) {
    std::printf("  %s of transient-local writers recorded before the start point written first\n",
                Counted(static_cast<int64_t>(progress.samples_reoffered), "latched sample").c_str());
  }
  // Stdout may be buffered when it goes to a pipe or file; flushing puts the summary ahead of the
  // failures told next.
  std::fflush(stdout);
  // Stopped by the user, the exit code says so; what failed until then is still told.
  int exit_code = interrupted ? 128 + (InterruptSignal() != 0 ? InterruptSignal() : SIGINT) : kExitOk;
  // After Ctrl-C or q the exit code is 130 (128 + 2 for SIGINT), as q leaves no signal of its own.
  // The failures below replace the code only if the replay ran to its end.
  for (const rnr_replay_topic_progress &t : topics) {
    if (t.samples_failed == 0) continue;
    std::string name = t.recorded_name;
    // A remapped topic is told under both names, the recorded one first, as that is the one found
    // in the file.
    if (std::string(t.replayed_name) != t.recorded_name) name += " (as " + std::string(t.replayed_name) + ")";
    const std::string why = t.has_writer ? "the writes failed" : "no writer could be made for type " + std::string(t.type_name);
    // Fail is called for its message here; its result is dropped and the exit code is set
    // separately.
    Fail("replay", name + ": " + std::to_string(t.samples_written) + " samples written, " +
                       std::to_string(t.samples_failed) + " could not be written (" + why + ")");
    if (!interrupted) exit_code = kExitFailure;
  }
  // Uses the count made before the start. With skip_bad_rows neither the message nor the failing
  // exit code is given.
  if (unreplayable.total() > 0 && !options.skip_bad_rows) {
    Fail("replay", std::to_string(unreplayable.total()) + " rows of " + options.file + " were not replayed, " +
                       unreplayable.Text() + "; --skip-bad-rows replays the rest without failing");
    if (!interrupted) exit_code = kExitFailure;
  }
  // A read error ends the samples early, so the replay can look finished without being complete.
  // Written and failed samples together tell how far it got.
  if (!read_error.empty()) {
    Fail("replay", "reading " + options.file + " failed after " +
                       Counted(static_cast<int64_t>(progress.samples_written + progress.samples_failed), "sample") +
                       " (" + read_error + "); was it changed during the replay?");
    if (!interrupted) exit_code = kExitFailure;
  }
  return exit_code;
}

}  // namespace rnr::cli
