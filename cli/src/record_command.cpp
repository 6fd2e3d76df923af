// rnr record: records a domain into a record file until Ctrl-C or the duration ends.
#include <fcntl.h>
#include <sys/ioctl.h>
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
#include "rnr/idl_types.h"
#include "rnr/rnr_recorder.h"
#include "terminal.h"
#include "text_format.h"

namespace rnr::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Samples counted by the data-received handler, per topic. The handler learns a topic only by
// its delivered type support, one per recorded topic, so topics are told apart by that pointer
// and named by the type their description declares.
class SampleCounter {
 public:
  explicit SampleCounter(const std::vector<TopicPair> &requested) : requested_(requested) {}

  // Runs on a DDS thread for every stored sample: a count, and a name the first time.
  void Count(struct _dds_TypeSupport *type_support) {
    total_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, inserted] = per_topic_.try_emplace(type_support);
    if (inserted) {
      it->second.label = LabelFor(type_support);
      order_.push_back(type_support);
    }
    ++it->second.count;
  }

  uint64_t Total() const { return total_.load(std::memory_order_relaxed); }

  // "Square: 12  Circle: 40", in the order the topics first delivered a sample.
  std::string PerTopicText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const void *key : order_) {
      const Entry &e = per_topic_.at(key);
      text += "  " + e.label + ": " + std::to_string(e.count);
    }
    return text;
  }

 private:
  struct Entry {
    std::string label;
    uint64_t count = 0;
  };

  std::string LabelFor(struct _dds_TypeSupport *type_support) const {
    if (type_support == nullptr) return "(untyped)";
    std::string type_name;
    if (char *meta = dds_TypeSupport_extract_metastring(type_support)) {
      type_name = TopicTypeName(meta);
      dds_free(meta);
    }
    if (type_name.empty()) return "(unnamed type)";
    // A topic the user asked for by name, when it is the only one of that type.
    const TopicPair *match = nullptr;
    int matches = 0;
    for (const auto &pair : requested_) {
      if (pair.type_name == type_name) {
        match = &pair;
        ++matches;
      }
    }
    return Printable(matches == 1 ? match->topic_name : type_name);
  }

  const std::vector<TopicPair> requested_;
  std::atomic<uint64_t> total_{0};
  mutable std::mutex mutex_;   // guards per_topic_ and order_
  std::map<const void *, Entry> per_topic_;
  std::vector<const void *> order_;
};

void OnDataReceived(rnr_recorder *, void *context, struct _dds_TypeSupport *type_support, const void *, uint32_t) {
  static_cast<SampleCounter *>(context)->Count(type_support);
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

  rnr_recorder *recorder = rnr_recorder_create(options.domain_id, path.c_str(), options.record_all);
  if (recorder == nullptr) {
    unlink(path.c_str());
    return Fail("record", "cannot record domain " + std::to_string(options.domain_id) + " into " + path +
                              " (the log lines above say why)");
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
  if (!idl_paths.empty() && !rnr_recorder_set_idl_files(recorder, idl_paths.data(), idl_paths.size())) {
    return give_up("cannot use the IDL files (the log lines above say why)");
  }
  SampleCounter counter(options.topics);
  rnr_recorder_set_on_data_received(recorder, &counter, OnDataReceived);
  rnr_recorder_start_record(recorder);

  const auto started = SteadyClock::now();
  auto next_tick = started + std::chrono::seconds(1);
  std::optional<SteadyClock::time_point> deadline;
  if (options.duration_ns) deadline = started + std::chrono::nanoseconds(*options.duration_ns);
  if (!ProgressWanted()) {
    std::fprintf(stderr, "rnr record: recording domain %d into %s; Ctrl-C stops\n", options.domain_id, path.c_str());
  }
  while (InterruptSignal() == 0) {
    auto now = SteadyClock::now();
    if (deadline && now >= *deadline) break;
    if (now >= next_tick) {
      int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count();
      ShowProgress(FitToTerminal("recording " + Clock(elapsed) + "  " + std::to_string(counter.Total()) +
                                 " samples" + counter.PerTopicText()));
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
  rnr_recorder_destroy(recorder);

  // The summary counts what the file holds, not what the handler saw.
  RecordFile file;
  std::string error;
  std::vector<FileTopic> topics;
  std::vector<FileWriter> writers;
  if (!file.Open(path, &error) || !file.ReadTopics(&topics, &error) || !file.ReadWriters(&writers, &error)) {
    return Fail("record", "the recording stopped but its file cannot be read back: " + error);
  }
  int64_t total = 0;
  for (const auto &t : topics) total += t.sample_count;
  std::printf("Recorded %s of %s in %s into %s\n", Counted(total, "sample").c_str(),
              Counted(static_cast<int64_t>(topics.size()), "topic").c_str(), Seconds(recorded_ns).c_str(), path.c_str());
  for (const auto &t : topics) {
    const bool writer_seen =
        std::any_of(writers.begin(), writers.end(), [&t](const FileWriter &w) { return w.topic_id == t.id; });
    const char *note = !writer_seen ? " (no writer seen)"
                       : t.metastring.empty() ? " (no type description: rnr dump --idl FILE decodes them, rnr retype stores one)"
                                              : "";
    std::printf("  %s (%s): %" PRId64 "%s\n", Printable(t.topic_name).c_str(), Printable(t.type_name).c_str(),
                t.sample_count, note);
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace rnr::cli
