// The replay engine: publishes the samples of a record file back onto a domain, one writer per
// recorded topic, with the recorded gaps between them.
#ifndef RNR_CORE_REPLAYER_H
#define RNR_CORE_REPLAYER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rnr/database.h"
#include "rnr/idl_types.h"
#include "queltdds/dds.h"
#include "rnr/replay_schedule.h"
#include "rnr/replay_settings.h"
#include "rnr/rnr_replayer.h"
#include "rnr/sqlite.h"

namespace rnr::core::replay {

// One DDS writer of a replayed topic: the recorded writers of the topic that write into the same
// partitions with the same durability and reliability share one.
struct ReplayWriter {
  dds_DataWriter *writer = nullptr;        // null when it could not be made
  std::vector<std::string> partitions;     // as replayed
  bool durable = false;                    // transient-local or stronger: keeps history for late readers
  bool reliable = false;
  std::int32_t history_depth = 1;          // what it keeps per instance when durable
};

// One replayed topic.
struct TopicInfo {
  std::uint32_t topic_id = 0;
  std::string topic_name;           // the name it is published under (after a remap)
  std::string recorded_name;        // the name in the file
  std::string type_name;
  bool with_key = false;
  // What its writer offers: a reader that asks for more does not match it.
  dds_ReliabilityQosPolicyKind reliability = dds_BEST_EFFORT_RELIABILITY_QOS;
  dds_DurabilityQosPolicyKind durability = dds_VOLATILE_DURABILITY_QOS;
  dds_DataWriter *data_writer = nullptr;  // its first writer's; null when it could not be made
  // Its writers (deleted by the replayer's teardown); the first one takes the samples whose
  // writer the file does not name.
  std::vector<ReplayWriter> writers;
  std::string metastring;                  // what it is replayed with; empty: raw
  std::uint64_t samples_per_round = 0;    // its samples in the selected range
  // Counted by the replay thread, read by anyone.
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> failed{0};
};

// How far a replay has got; see rnr_replay_progress.
struct ReplayProgress {
  std::int32_t state = 0;
  bool finished = false;
  bool failed = false;
  std::int64_t position_ns = 0;
  std::int64_t round_length_ns = 0;
  std::int32_t round = 1;
  std::int32_t rounds = 1;
  std::uint64_t samples_per_round = 0;
  std::uint64_t samples_written = 0;
  std::uint64_t samples_failed = 0;
  std::size_t topic_count = 0;
  std::uint64_t samples_reoffered = 0;
  bool recorded_source_time = false;
};

// A reader of another participant as discovery reported it.
struct DiscoveredReader {
  std::string topic_name;
  std::string type_name;
  dds_ReliabilityQosPolicyKind reliability = dds_BEST_EFFORT_RELIABILITY_QOS;
  dds_DurabilityQosPolicyKind durability = dds_VOLATILE_DURABILITY_QOS;
};

// One sample that the replay loop has handed to its writer.
struct WrittenSample {
  std::int64_t row_id = 0;         // data._id
  std::uint32_t topic_id = 0;      // topics._id
  std::string_view topic_name;     // valid during the call
  std::int64_t recorded_ns = 0;    // its recorded timestamp, nanoseconds since the Unix epoch
  std::int64_t written_ns = 0;     // the replay clock's time just before the write
  bool ok = false;                 // the write succeeded
};

class Replayer {
 public:
  enum State : std::int32_t { kCreated = 0, kRunning = 1, kPaused = 2, kStopped = 3 };

  // The wait for readers before the first sample (see WaitForReaders): its default bound, how
  // long discovery must have run before the replayer decides which readers are on the domain,
  // how long before that no reader of a replayed topic may have come or gone, and how often the
  // wait looks.
  static constexpr std::int64_t kDefaultWaitForReadersNs = RNR_REPLAYER_DEFAULT_WAIT_FOR_READERS_NS;
  static constexpr std::int64_t kDiscoverySettleNs = 1500000000;
  static constexpr std::int64_t kDiscoveryQuietNs = 200000000;
  static constexpr std::int64_t kReaderPollNs = 20000000;

  // Called on the replay thread after each write (failed ones too; a sample of a topic whose
  // writer could not be made is reported as failed; samples of topics left out are not reported). It must return quickly and must not stop or
  // destroy the replayer.
  using SampleWrittenObserver = std::function<void(const WrittenSample &)>;

  // Runs on the steady clock.
  Replayer() : Replayer(nullptr) {}
  // Runs on `clock` (borrowed: it must outlive the replayer); null means the steady clock.
  explicit Replayer(ReplayClock *clock) : clock_(clock != nullptr ? clock : &steady_clock_) {}
  ~Replayer();
  Replayer(const Replayer &) = delete;
  Replayer &operator=(const Replayer &) = delete;

  // Opens the record file and creates one enabled writer per topic that holds samples. False,
  // with an error logged, when the file cannot be opened, the participant cannot be made or the
  // file lists no topics.
  // idl_types, when given, describes the topics recorded without a type description.
  bool Init(std::string file_path, int domain_id, const IdlTypes *idl_types = nullptr);
  // The same with every setting: only the selected topics get writers (under their replayed
  // names), and the replay covers the selected range. False, with an error logged, when the
  // settings do not hold together or do not fit the file (a named or remapped topic it lacks, a
  // selection without samples).
  bool Init(std::string file_path, const ReplaySettings &settings, const IdlTypes *idl_types = nullptr);
  // Builds the topic's type support (from the metastring, or raw when there is none), topic
  // and writer; null when the writer cannot be made or enabled.
  // and writer in `publisher` (null: the default partition's); null when the writer cannot be made or enabled.
  dds_DataWriter *CreateDataWriter(TopicInfo &topic, const std::string &metastring, const dds_DataWriterQos *qos,
                                   dds_Publisher *publisher = nullptr);

  // Set before Start. The longest wait before the first sample for the writers to match the
  // readers on the domain; 0 does not wait, a negative value counts as 0.
  void SetWaitForReaders(std::int64_t max_wait_ns) { wait_for_readers_ns_ = max_wait_ns > 0 ? max_wait_ns : 0; }
  // Set before Start. A fixed delay after that wait, before the first sample; 0 by default.
  void SetStartDelay(std::int64_t delay_ns) { start_delay_ns_ = delay_ns > 0 ? delay_ns : 0; }

  // Starts the replay thread from the first stored sample. Refused while a replay thread has
  // not been joined yet (stop first).
  void Start();
  void Pause();
  void Resume();
  // Pauses a running replay and writes the next sample at once; it stays paused.
  void Step();
  // Goes on from `position_ns` of recorded time after the start point, in the current round.
  void Seek(std::int64_t position_ns);
  ReplayProgress Progress() const;
  // The topics in file order; their counters change while the replay runs.
  std::vector<const TopicInfo *> Topics() const;
  // The read error that ended the last replay; empty when none did.
  std::string ReadError() const;
  // Returns after the replay thread has ended and the finished handler has returned.
  void Stop();
  void SetReplayFinishedHandler(rnr_replayer_finished_handler handler) { finished_handler_ = handler; }
  // Set before Start; the replay thread reads it without a lock.
  void SetSampleWrittenObserver(SampleWrittenObserver observer) { sample_written_observer_ = std::move(observer); }
  std::int32_t GetState() const { return state_.load(); }

  // The replay loop, run by the replay thread.
  void RunReplay();

 private:
  // Writes the state, then wakes a wait of the replay thread so that it looks at it again.
  void SetStateAndWake(State state);
  // Takes what the built-in subscriptions reader holds into discovered_readers_; true when a
  // reader of one of the replayed topics came or went.
  bool TakeDiscoveredReaders();
  bool IsReplayedTopic(const std::string &topic_name) const;
  // Picks the range and counts the selected samples per topic on the read connection; false
  // with an error logged when the file cannot be read or the selection holds nothing.
  bool MeasureSelection();
  // The replay thread's part of a control: whether a seek or a step waits for it.
  bool ControlPending() const { return seek_pending_.load() || steps_pending_.load() > 0; }
  // Notes the schedule's anchor for Progress.
  void PublishSchedule(const ReplaySchedule &schedule, std::int32_t round);
  // The discovered readers that fit a topic's writer: same topic and type name, and asking no
  // more reliability or durability than the writer offers.
  int CountMatchingReaders(const TopicInfo &topic) const;
  // Makes the topic's writers from the file's writers rows: one per distinct replayed partitions,
  // durability and reliability. False when not even one could be made.
  bool MakeWritersLocked(TopicInfo &topic, const std::vector<Database::WriterRow> &rows);
  // The publisher for a set of partitions, made on first use; null when it cannot be made.
  dds_Publisher *PublisherFor(const std::vector<std::string> &partitions);
  // The writer a stored sample goes out through.
  const ReplayWriter *WriterFor(const TopicInfo &topic, std::uint32_t writer_row) const;
  // Writes again, ahead of the samples from `before_ns` on, the latest samples recorded before it
  // of each instance of the durable writers (their history depth), so that readers find what
  // they would have found had the replay played from the start. The count written.
  std::uint64_t OfferLatched(std::int64_t before_ns);
  // Writes one stored sample through `writer` with the source timestamp the settings ask for.
  dds_ReturnCode_t WriteSample(const ReplayWriter *writer, const StreamedData &sample) const;
  // Before the first sample: until discovery has settled and the writers have matched the
  // readers it found, at most wait_for_readers_ns_, or until a stop. Logs the outcome.
  void WaitForReaders();

  ReplaySettings settings_;
  // The replayed range [from_ns_, until_ns_) of recorded time; origin_ns_: the start point, place 0
  // of each round; round_length_ns_: how far apart rounds start on the recorded timeline.
  std::int64_t origin_ns_ = 0;
  std::int64_t from_ns_ = 0;
  std::int64_t until_ns_ = 0;
  std::int64_t round_length_ns_ = 0;
  std::uint64_t samples_per_round_ = 0;
  // A read-only connection for the sample stream and the selection's figures: reading the
  // file needs no write access, and a file cut short shows as a failed read here.
  sqlite::Connection read_connection_;

  // Controls that the replay thread carries out: a seek target and the steps asked for.
  std::atomic<bool> seek_pending_{false};
  std::atomic<std::int64_t> seek_target_ns_{0};
  std::atomic<std::int32_t> steps_pending_{0};

  // Guards the members below: what Progress reports beyond the counters.
  mutable std::mutex progress_mutex_;
  ReplaySchedule published_schedule_;  // a copy of the loop's schedule at its latest anchoring
  std::int32_t round_ = 0;             // from 0
  std::int64_t last_place_ns_ = 0;     // timeline place of the latest sample handled
  bool running_thread_ = false;  // the replay thread is in its loop
  bool finished_ = false;        // the replay thread has ended since the latest Start
  std::string read_error_;

  SteadyReplayClock steady_clock_;
  ReplayClock *clock_;  // steady_clock_ or the caller's; every wait of the replay thread is on it
  // Read by the replay thread between its waits and by its waits' conditions; written by the
  // controls before they wake the clock, so that no change goes unseen.
  std::atomic<std::int32_t> state_{kCreated};
  dds_DomainParticipant *participant_ = nullptr;
  dds_Publisher *publisher_ = nullptr;     // the default partition's
  std::map<std::vector<std::string>, dds_Publisher *> partition_publishers_;  // the others'
  // writers._id -> (topic id, index into that topic's writers), filled by Init.
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::size_t>> writer_of_row_;
  bool sources_ = false;               // the file names each sample's writer and source timestamp
  bool recorded_source_time_ = false;  // the samples carry the recorded source timestamps
  std::atomic<std::uint64_t> reoffered_{0};
  std::int64_t wait_for_readers_ns_ = kDefaultWaitForReadersNs;
  std::int64_t start_delay_ns_ = 0;
  // The participant's built-in subscriptions reader and what it delivered, used by the replay
  // thread only (and by Init before it runs). discovery_started_ns_: the clock's time when the
  // participant was made.
  dds_DataReader *subscriptions_ = nullptr;
  dds_DataSeq *discovered_data_ = nullptr;
  dds_SampleInfoSeq *discovered_infos_ = nullptr;
  std::map<std::string, DiscoveredReader> discovered_readers_;  // by GUID bytes
  std::int64_t discovery_started_ns_ = 0;
  // Filled by Init before any replay thread runs and torn down after it is joined: the replay
  // thread reads it without a lock.
  std::unordered_map<std::uint32_t, std::unique_ptr<TopicInfo>> topics_;
  std::string file_path_;
  Database database_;
  std::thread replay_thread_;
  rnr_replayer_finished_handler finished_handler_ = nullptr;
  SampleWrittenObserver sample_written_observer_;
};

}  // namespace rnr::core::replay

#endif
