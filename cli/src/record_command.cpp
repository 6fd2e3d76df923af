// rnr record: records a domain into a record file until Ctrl-C or the duration ends.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <queltdds/entities.h>
#include <queltdds/types.h>

#include "commands.h"
#include "interrupt.h"
#include "record_file.h"
#include "rnr/bulk_inserter.h"
#include "rnr/idl_types.h"
#include "rnr/record_file_open.h"
#include "rnr/recorder.h"
#include "rnr/rnr_recorder.h"
#include "rnr/sqlite.h"
#include "terminal.h"
#include "text_format.h"

namespace rnr::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// "80 samples stored  Square: 80", with the losses when there are any, from what the file holds.
std::string ProgressText(const rnr_recorder_status &status) {
  std::string text = std::to_string(status.stored) + " samples stored";
  if (status.lost > 0) text += ", " + std::to_string(status.lost) + " lost";
  for (size_t i = 0; i < status.topic_count; ++i) {
    const rnr_recorder_topic_status &t = status.topics[i];
    // A name that two rows share (two types) is told apart by its type.
    bool shared = false;
    for (size_t k = 0; k < status.topic_count; ++k) {
      shared = shared || (k != i && std::strcmp(status.topics[k].topic_name, t.topic_name) == 0);
    }
    text += "  " + Printable(t.topic_name) + (shared ? " (" + Printable(t.type_name) + ")" : "") + ": " +
            std::to_string(t.stored);
    if (t.lost > 0) text += " (" + std::to_string(t.lost) + " lost)";
  }
  return text;
}

// The name a recorder gives a file when it is given none, from the local time.
std::string DefaultFileName() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "ddsrnr_%Y_%m_%d-%H_%M_%S.sqlite3", &local);
  return name;
}

// Whether anything has the name, a symbolic link that leads nowhere included.
bool NameTaken(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// What a name that a split recording is about to take holds: nothing; what an interrupted
// recording left without a sample (a 0-byte file, or a record file whose samples table is
// empty), which may go; samples, which are never overwritten; or something else.
struct NameHolds {
  enum Kind { kNothing, kNoSample, kSamples, kOther } kind = kNothing;
  int64_t samples = 0;
};

NameHolds WhatNameHolds(const std::string &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return {NameHolds::kOther};
  // A 0-byte file holds nothing unless a write-ahead log beside it does.
  struct stat log {};
  if (st.st_size == 0 && (lstat((path + "-wal").c_str(), &log) != 0 || log.st_size == 0)) {
    return {NameHolds::kNoSample};
  }
  RecordFile file;
  std::string error;
  if (!file.Open(path, &error)) {
    // A database with some of the record tables and no other, and no samples table: a recording
    // killed before it had made all its tables.
    sqlite::Connection connection;
    sqlite::Statement others;
    if (rnr::core::OpenRecordFileForReading(connection, path).ok() &&
        others.Prepare(connection,
                       "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND (name = 'data' OR name NOT IN "
                       "('topics', 'writers', 'sqlite_sequence') AND name NOT LIKE 'rnr!_%' ESCAPE '!')",
                       "the file's tables")
            .ok() &&
        others.Step() == sqlite::StepResult::kRow && others.ColumnInt64(0) == 0) {
      return {NameHolds::kNoSample};
    }
    return {NameHolds::kOther};
  }
  sqlite::Statement count;
  if (!count.Prepare(file.connection(), "SELECT count(*) FROM data", "the sample count").ok() ||
      count.Step() != sqlite::StepResult::kRow) {
    return {NameHolds::kOther};
  }
  const int64_t samples = count.ColumnInt64(0);
  return samples == 0 ? NameHolds{NameHolds::kNoSample} : NameHolds{NameHolds::kSamples, samples};
}

// Removes a file with the engine's files beside it, saying so (or why it cannot).
void RemoveLeftover(const std::string &path, const char *what) {
  if (unlink(path.c_str()) != 0) {
    std::fprintf(stderr, "rnr record: cannot remove %s (%s): %s\n", path.c_str(), what, std::strerror(errno));
    return;
  }
  for (const char *suffix : {"-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
  std::fprintf(stderr, "rnr record: removed %s, %s\n", path.c_str(), what);
}

// The names a split recording into `path` takes: the file and its parts. What an interrupted
// recording of the same name left without a sample goes; a name that holds samples or anything
// else refuses the recording (empty string: the names are free now).
std::string FreeSplitNames(const std::string &path) {
  using rnr::core::record::Recorder;
  // Numbers beyond the three digits of the names are not looked for.
  constexpr unsigned kLastPartLooked = 999;
  std::vector<std::string> leftovers;
  for (unsigned n = 0; n <= kLastPartLooked; ++n) {
    const std::string name = n == 0 ? path : Recorder::PartPath(path, n);
    const NameHolds holds = WhatNameHolds(name);
    switch (holds.kind) {
      case NameHolds::kNothing:
        break;
      case NameHolds::kNoSample:
        leftovers.push_back(name);
        break;
      case NameHolds::kSamples:
        return name + " already exists and holds " + Counted(holds.samples, "sample") +
               (n == 0 ? "" : " (a part of an earlier recording)") +
               "; choose another file with -o FILE, or move that recording's files away";
      case NameHolds::kOther:
        return name + " already exists; choose another file with -o FILE";
    }
  }
  for (const std::string &name : leftovers) {
    RemoveLeftover(name, "which an interrupted recording left without a sample");
  }
  for (unsigned n = 1; n <= kLastPartLooked; ++n) {
    const std::string partial = rnr::core::BulkInserter::PartialPath(Recorder::PartPath(path, n));
    struct stat st {};
    if (lstat(partial.c_str(), &st) == 0) RemoveLeftover(partial, "a part that an interrupted recording had begun");
  }
  return std::string();
}

std::string FitToTerminal(std::string line) {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col) {
    line.resize(ws.ws_col - 1);
  }
  return line;
}

}  // namespace

int RunRecord(const RecordOptions &options) {
  const std::string path = options.output.empty() ? DefaultFileName() : options.output;
  // IDL files are read before the file is made: a fault there is the user's to mend, and leaves
  // nothing behind.
  if (std::string error; !rnr::core::IdlTypes().Load(options.idl_files, &error)) return Fail("record", error);
  std::vector<const char *> idl_paths;
  for (const std::string &idl : options.idl_files) idl_paths.push_back(idl.c_str());

  // A split recording's parts are numbered files beside it; none of them may hold anything yet.
  const bool split = options.max_size_bytes != 0 || options.max_duration_ns != 0;
  using rnr::core::record::Recorder;
  if (split) {
    if (const std::string taken = FreeSplitNames(path); !taken.empty()) return Fail("record", taken);
  }

  // The file is made here, exclusively: an existing recording is never appended to or
  // overwritten, and a folder that is missing or not writable is reported before DDS starts.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Fail("record", path + " already exists; choose another file with -o FILE");
    return Fail("record", "cannot create " + path + ": " + std::strerror(errno));
  }
  close(fd);

  if (!InstallInterruptHandlers()) {
    unlink(path.c_str());
    return Fail("record", std::string("cannot set up the Ctrl-C handler: ") + std::strerror(errno));
  }

  rnr_recorder *recorder = rnr_recorder_create_with_journal(
      options.domain_id, path.c_str(), options.record_all,
      options.write_ahead_log ? RNR_JOURNAL_WRITE_AHEAD_LOG : RNR_JOURNAL_ROLLBACK);
  if (recorder == nullptr) {
    unlink(path.c_str());
    return Fail("record", "cannot record domain " + std::to_string(options.domain_id) + " into " + path +
                              " (the log lines above say why)");
  }
  if (options.buffer_bytes) rnr_recorder_set_buffer_size(recorder, *options.buffer_bytes);
  if (options.type_wait_ns) rnr_recorder_set_type_lookup_timeout(recorder, *options.type_wait_ns);
  if (split) {
    rnr_recorder_set_split(recorder, options.max_size_bytes, static_cast<uint64_t>(options.max_duration_ns));
  }
  auto give_up = [&](const std::string &why) {
    rnr_recorder_destroy(recorder);
    unlink(path.c_str());
    return Fail("record", why);
  };
  for (const auto &pair : options.topics) {
    if (!rnr_recorder_add_topic(recorder, pair.topic_name.c_str(), pair.type_name.c_str())) {
      return give_up("cannot add topic " + Printable(pair.topic_name) +
                     (pair.type_name.empty() ? "" : " of type " + Printable(pair.type_name)) + " to " + path);
    }
  }
  for (const auto &pattern : options.include_patterns) {
    if (!rnr_recorder_add_topic_pattern(recorder, pattern.c_str(), false)) return give_up("cannot use -e " + pattern);
  }
  for (const auto &pattern : options.exclude_patterns) {
    if (!rnr_recorder_add_topic_pattern(recorder, pattern.c_str(), true)) return give_up("cannot use -x " + pattern);
  }
  for (const auto &partition : options.partitions) {
    if (!rnr_recorder_add_partition(recorder, partition.c_str())) {
      return give_up("cannot use --partition " + Printable(partition));
    }
  }
  if (!idl_paths.empty() && !rnr_recorder_set_idl_files(recorder, idl_paths.data(), idl_paths.size())) {
    return give_up("cannot use the IDL files (the log lines above say why)");
  }
  rnr_recorder_start_record(recorder);

  const auto started = SteadyClock::now();
  auto next_tick = started + std::chrono::seconds(1);
  std::optional<SteadyClock::time_point> deadline;
  if (options.duration_ns) deadline = started + std::chrono::nanoseconds(*options.duration_ns);
  if (!ProgressWanted()) {
    std::fprintf(stderr, "rnr record: recording domain %d into %s; Ctrl-C stops\n", options.domain_id, path.c_str());
  }
  std::string failure;
  // What the recorder says it does not record, told as it comes, each once.
  std::vector<std::string> notes;
  auto take_notes = [&notes](const rnr_recorder_status &status) {
    for (size_t i = notes.size(); i < status.note_count; ++i) {
      notes.emplace_back(status.notes[i]);
      ClearProgress();
      std::fprintf(stderr, "rnr record: not recorded: %s\n", status.notes[i]);
    }
  };
  while (InterruptSignal() == 0) {
    auto now = SteadyClock::now();
    if (deadline && now >= *deadline) break;
    if (now >= next_tick) {
      rnr_recorder_status status{};
      if (rnr_recorder_get_status(recorder, &status) && status.error != nullptr) {
        // The file takes nothing more (a full disk, say): stop, keeping what it holds.
        failure = status.error;
        break;
      }
      take_notes(status);
      int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count();
      ShowProgress(FitToTerminal("recording " + Clock(elapsed) + "  " + ProgressText(status)));
      while (next_tick <= now) next_tick += std::chrono::seconds(1);
    }
    auto wake_at = deadline ? std::min(*deadline, next_tick) : next_tick;
    WaitForWake(std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count() + 1);
  }
  ClearProgress();
  const int64_t recorded_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - started).count();

  // A second Ctrl-C during these steps changes nothing: what was captured is saved.
  rnr_recorder_stop_record(recorder);
  rnr_recorder_save_record(recorder);
  std::map<std::pair<std::string, std::string>, uint64_t> lost, stored;
  uint64_t lost_total = 0;
  std::string at_stop;
  if (rnr_recorder_status status{}; rnr_recorder_get_status(recorder, &status)) {
    if (status.stored_at_stop > 0) {
      at_stop = "At the stop, " + Counted(static_cast<int64_t>(status.stored_at_stop), "sample") +
                " still held by the readers went into the file (" + Seconds(status.stop_store_ns) + ")\n";
    }
    if (failure.empty() && status.error != nullptr) failure = status.error;
    for (size_t i = 0; i < status.topic_count; ++i) {
      lost[{status.topics[i].topic_name, status.topics[i].type_name}] = status.topics[i].lost;
      stored[{status.topics[i].topic_name, status.topics[i].type_name}] += status.topics[i].stored;
    }
    lost_total = status.lost;
    take_notes(status);
  }
  const size_t parts_saved = split ? rnr_recorder_get_part_count(recorder) : 0;
  rnr_recorder_destroy(recorder);

  // A split recording's file holds its last part: it gets the next number.
  std::vector<std::string> files = {path};
  if (split) {
    files.clear();
    for (unsigned n = 1; n <= parts_saved; ++n) files.push_back(Recorder::PartPath(path, static_cast<unsigned>(n)));
    const std::string last = Recorder::PartPath(path, static_cast<unsigned>(parts_saved + 1));
    std::string why;
    if (NameTaken(last)) why = "cannot name it " + last + ": something of that name is there already";
    if (!why.empty() || !rnr::core::MoveRecordFile(path, last, &why)) {
      failure = "the last part stays in " + path + ": " + why;
      files.push_back(path);
    } else {
      files.push_back(last);
    }
  }

  // The summary counts what the files hold, not what the handler saw: the samples committed,
  // as the recorder counted them, so that no pass over the samples delays the exit.
  std::vector<FileTopic> topics;
  std::vector<FileWriter> writers;
  for (const std::string &part : files) {
    RecordFile file;
    std::string error;
    std::vector<FileTopic> part_topics;
    std::vector<FileWriter> part_writers;
    if (!file.Open(part, &error) || !file.ReadTopics(&part_topics, &error, false) ||
        !file.ReadWriters(&part_writers, &error)) {
      return Fail("record", "the recording stopped but its file cannot be read back: " + error);
    }
    for (const FileTopic &t : part_topics) {
      auto same = std::find_if(topics.begin(), topics.end(), [&t](const FileTopic &u) { return u.id == t.id; });
      if (same == topics.end()) {
        topics.push_back(t);
      } else {
        same->sample_count += t.sample_count;
      }
    }
    writers.insert(writers.end(), part_writers.begin(), part_writers.end());
  }
  int64_t total = 0;
  for (auto &t : topics) {
    t.sample_count = static_cast<int64_t>(stored[{t.topic_name, t.type_name}]);
    total += t.sample_count;
  }
  const std::string into = files.size() == 1 ? files[0]
                                             : std::to_string(files.size()) + " files, " + files.front() + " to " +
                                                   files.back();
  std::printf("Recorded %s of %s in %s into %s%s\n", Counted(total, "sample").c_str(),
              Counted(static_cast<int64_t>(topics.size()), "topic").c_str(), Seconds(recorded_ns).c_str(), into.c_str(),
              lost_total > 0 ? ("; " + std::to_string(lost_total) + " lost").c_str() : "");
  for (const auto &t : topics) {
    const bool writer_seen =
        std::any_of(writers.begin(), writers.end(), [&t](const FileWriter &w) { return w.topic_id == t.id; });
    const char *note = !writer_seen ? " (no writer seen)"
                       : t.metastring.empty() ? " (no type description: rnr dump --idl FILE decodes them, rnr retype stores one)"
                                              : "";
    const uint64_t topic_lost = lost[{t.topic_name, t.type_name}];
    std::printf("  %s (%s): %" PRId64 "%s%s\n", Printable(t.topic_name).c_str(), Printable(t.type_name).c_str(),
                t.sample_count, topic_lost > 0 ? (", " + std::to_string(topic_lost) + " lost").c_str() : "", note);
  }
  std::fputs(at_stop.c_str(), stdout);
  if (!notes.empty()) {
    std::printf("Not recorded:\n");
    for (const std::string &note : notes) std::printf("  %s\n", note.c_str());
  }
  std::fflush(stdout);
  if (!failure.empty()) return Fail("record", "the recording stopped: " + failure);
  return total == 0 ? kExitNothingRecorded : kExitOk;
}

}  // namespace rnr::cli
