// The replay engine: publishes the samples of a record file back onto a domain, one writer per
// recorded topic, with the recorded gaps between them.
#ifndef RNR_CORE_REPLAYER_H
#define RNR_CORE_REPLAYER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "rnr/database.h"
#include "rnr/idl_types.h"
#include "queltdds/dds.h"
#include "rnr/replay_schedule.h"
#include "rnr/rnr_replayer.h"

namespace rnr::core::replay {

// One replayed topic.
struct TopicInfo {
  std::uint32_t topic_id = 0;
  std::string topic_name;
  std::string type_name;
  bool with_key = false;
  // What its writer offers: a reader that asks for more does not match it.
  dds_ReliabilityQosPolicyKind reliability = dds_BEST_EFFORT_RELIABILITY_QOS;
  dds_DurabilityQosPolicyKind durability = dds_VOLATILE_DURABILITY_QOS;
  dds_DataWriter *data_writer = nullptr;  // deleted by the replayer's teardown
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

  // Called on the replay thread after each write (failed ones too; samples of topics without a
  // writer are not written and not reported). It must return quickly and must not stop or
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
  // Builds the topic's type support (from the metastring, or raw when there is none), topic
  // and writer; null when the writer cannot be made or enabled.
  dds_DataWriter *CreateDataWriter(TopicInfo &topic, const std::string &metastring, const dds_DataWriterQos *qos);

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
  // The discovered readers that fit a topic's writer: same topic and type name, and asking no
  // more reliability or durability than the writer offers.
  int CountMatchingReaders(const TopicInfo &topic) const;
  // Before the first sample: until discovery has settled and the writers have matched the
  // readers it found, at most wait_for_readers_ns_, or until a stop. Logs the outcome.
  void WaitForReaders();

  SteadyReplayClock steady_clock_;
  ReplayClock *clock_;  // steady_clock_ or the caller's; every wait of the replay thread is on it
  // Read by the replay thread between its waits and by its waits' conditions; written by the
  // controls before they wake the clock, so that no change goes unseen.
  std::atomic<std::int32_t> state_{kCreated};
  dds_DomainParticipant *participant_ = nullptr;
  dds_Publisher *publisher_ = nullptr;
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
