// The recording engine: joins a domain, watches the discovered DataWriters, creates one raw
// reader per recorded topic and stores every sample it takes in a record file.
#ifndef RNR_CORE_RECORDER_H
#define RNR_CORE_RECORDER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rnr/database.h"
#include "rnr/idl_types.h"
#include "queltdds/dds.h"
#include "rnr/rnr_recorder.h"

namespace rnr::core::record {

// Orders GUIDs by their 16 bytes compared as unsigned bytes.
struct GuidLess {
  bool operator()(const dds_GUID &a, const dds_GUID &b) const {
    static_assert(sizeof(dds_GUID) == 16, "a GUID is 16 bytes without padding");
    return std::memcmp(&a, &b, sizeof(dds_GUID)) < 0;
  }
};

// One record reader of the recorder's subscriber, owned. Going (or Reset) switches its
// listener off and deletes it. Deletion waits for a callback of the reader that still runs, and
// such a callback may be waiting for the recorder's mutex: never let one go, nor move one into an
// owner that holds a reader, while holding that mutex.
class RecordReader {
 public:
  RecordReader() = default;
  RecordReader(dds_Subscriber *subscriber, dds_DataReader *reader) : subscriber_(subscriber), reader_(reader) {}
  ~RecordReader() { Reset(); }
  RecordReader(RecordReader &&other) noexcept;
  // Only into an empty owner: replacing a reader would delete it here, wherever "here" is.
  RecordReader &operator=(RecordReader &&other) noexcept;
  RecordReader(const RecordReader &) = delete;
  RecordReader &operator=(const RecordReader &) = delete;

  dds_DataReader *get() const { return reader_; }
  void Reset();

  friend bool operator==(const RecordReader &owner, std::nullptr_t) { return owner.reader_ == nullptr; }
  friend bool operator!=(const RecordReader &owner, std::nullptr_t) { return owner.reader_ != nullptr; }

 private:
  dds_Subscriber *subscriber_ = nullptr;
  dds_DataReader *reader_ = nullptr;
};

// The data-available listener of a reader that the recorder does not own (the participant's
// built-in publications reader), switched off when this goes. Switching it off waits for a
// callback that runs, which finds closing_ set and returns at once.
class ListenerRegistration {
 public:
  ListenerRegistration() = default;
  ~ListenerRegistration();
  ListenerRegistration(const ListenerRegistration &) = delete;
  ListenerRegistration &operator=(const ListenerRegistration &) = delete;

  // Calls `on_data_available` for `reader` from now on; false (and nothing set) when the library
  // refuses it. Once per registration.
  bool Set(dds_DataReader *reader, void (*on_data_available)(dds_DataReader *));

 private:
  dds_DataReader *reader_ = nullptr;  // set once the listener is in place
};

struct TopicInfo;

// What a reader of a topic asks of its writers. A writer matches the readers that ask no more
// than it offers, so a topic whose writers differ in these gets one reader per kind, and the
// samples of each writer are taken from the reader of its own kind only (the others drop them).
struct ReaderClass {
  bool durable = false;    // transient-local or stronger: the reader asks for what the writer keeps
  bool reliable = false;
  bool exclusive = false;  // exclusive ownership

  bool operator<(const ReaderClass &o) const {
    if (durable != o.durable) return durable < o.durable;
    if (reliable != o.reliable) return reliable < o.reliable;
    return exclusive < o.exclusive;
  }
  bool operator==(const ReaderClass &o) const {
    return durable == o.durable && reliable == o.reliable && exclusive == o.exclusive;
  }
};

// One reader of a recorded topic and what its capture uses.
struct CaptureReader {
  CaptureReader(TopicInfo &owner, ReaderClass reader_class) : topic(owner), kind(reader_class) {}
  CaptureReader(const CaptureReader &) = delete;
  CaptureReader &operator=(const CaptureReader &) = delete;

  TopicInfo &topic;
  const ReaderClass kind;
  // What the callback reads without the recorder's mutex: the reader now in `reader` (null once
  // Stop has retired it).
  std::atomic<dds_DataReader *> live_reader{nullptr};
  // The capture's own loan sequences and batch order, used by this reader's callback only (the
  // library runs one callback of a reader at a time; different readers run at once). Declared
  // before the reader, so they outlive it.
  std::unique_ptr<dds_DataSeq, void (*)(dds_DataSeq *)> capture_data{nullptr, nullptr};
  std::unique_ptr<dds_SampleInfoSeq, void (*)(dds_SampleInfoSeq *)> capture_info{nullptr, nullptr};
  std::unique_ptr<dds_UnsignedLongSeq, void (*)(dds_UnsignedLongSeq *)> capture_size{nullptr, nullptr};
  std::vector<std::uint32_t> capture_order;
  std::vector<RecordedData> capture_batch;  // the batch on its way to the inserter
  // Samples that the readers Stop retired counted as lost (under the recorder's mutex).
  uint64_t dds_lost_before = 0;
  // The latest sequence number seen of each writer, and the samples missing between those seen
  // (counted by the callback, read by anyone).
  std::map<dds_GUID, uint64_t, GuidLess> last_sequence;
  std::atomic<uint64_t> gap_lost{0};
  RecordReader reader;                      // the raw record reader
};

// One recorded topic. It owns its delivered type support, its readers and its writers' QoS.
struct TopicInfo {
  TopicInfo(std::uint32_t topic_id, std::string topic, std::string type)
      : id(topic_id), topic_name(std::move(topic)), type_name(std::move(type)) {}
  ~TopicInfo();
  TopicInfo(const TopicInfo &) = delete;
  TopicInfo &operator=(const TopicInfo &) = delete;

  std::uint32_t id;
  std::string topic_name;
  std::string type_name;
  std::string metastring;                   // empty until the first writer's type is known
  bool description_from_idl = false;        // the metastring came from an IDL file, not a writer
  bool with_key = false;                    // the topic's writers are of a keyed kind
  bool warned_untyped = false;              // the "no type description" warning was given
  bool warned_idl = false;                  // the IDL file's type was found unfit, and said so
  dds_TypeSupport *type_support = nullptr;  // delivered by a remote participant, owned
  dds_TypeSupport *idl_type_support = nullptr;  // made from an IDL file's type, owned
  // The type support once it is known, read by the capture without the recorder's mutex.
  std::atomic<dds_TypeSupport *> handler_type{nullptr};
  std::map<dds_GUID, std::unique_ptr<EntityInfo>, GuidLess> writers;  // their QoS is finalized here
  // Where its readers live: the recorder's own participant, or for a second type of one topic
  // name a participant of its own; set with the first reader.
  dds_DomainParticipant *participant = nullptr;
  dds_Subscriber *subscriber = nullptr;
  // One reader per kind of writer the topic has (ReaderClass), made while recording.
  std::map<ReaderClass, std::unique_ptr<CaptureReader>> readers;
};

// Key of the topic map: points at the names held by the entry's own TopicInfo, so it lives
// exactly as long as the entry. Ordered by topic name, then type name, byte-wise.
struct TopicKey {
  const std::string *topic_name;
  const std::string *type_name;

  bool operator<(const TopicKey &other) const {
    int by_topic = topic_name->compare(*other.topic_name);
    if (by_topic != 0) return by_topic < 0;
    return type_name->compare(*other.type_name) < 0;
  }
};

// Deleters of what the recorder creates through the library.
struct ParticipantDeleter {
  void operator()(dds_DomainParticipant *participant) const;
};
struct SubscriberDeleter {
  dds_DomainParticipant *participant = nullptr;
  void operator()(dds_Subscriber *subscriber) const;
};
struct SequenceDeleter {
  void operator()(dds_DataSeq *seq) const;
  void operator()(dds_SampleInfoSeq *seq) const;
  void operator()(dds_UnsignedLongSeq *seq) const;
};

class Recorder {
 public:
  enum State : int { kInitial = 0, kRecording = 1, kStopped = 2 };

  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  // Joins domain_id, opens (or creates) the record file and listens to the discovered
  // writers. False, with an error logged, when any step fails; what was made so far goes with
  // the destructor.
  // With `rollback_journal` the file keeps its rollback journal while recording
  // (Database::BeginRollbackJournal), else a write-ahead log.
  bool Init(int domain_id, std::string_view file_path, bool record_all, bool rollback_journal = false);
  // Stores the topic in the file and records its writers from now on. False when the file
  // refuses it (the pair is already there, for one). An empty type name records the topic with
  // whatever type its writers announce: a topics row per type, made when a writer appears.
  bool AddTopic(std::string_view topic_name, std::string_view type_name);
  // Topics whose names a regular expression (ECMAScript) matches anywhere are recorded, or, for
  // an exclusion, not recorded although record_all or an inclusion takes them; topics added by
  // name are recorded whatever the exclusions say. False, with an error logged, for an
  // expression that does not compile.
  bool AddTopicPattern(std::string_view pattern, bool exclude);
  // Descriptions for writers that offer no type information (or whose type cannot be had): a
  // type found there by the name the writer announces is stored as the topic's description
  // until a writer's own type replaces it. Before Start.
  void SetIdlTypes(std::shared_ptr<IdlTypes> types);
  // Records only the writers whose partitions these patterns cover (DDS partition patterns; ""
  // is the default partition); without any, writers in every partition are recorded, the
  // default one included. Before the first Start: false (and nothing changes) after it.
  bool AddPartition(std::string_view pattern);
  bool Start();
  void Stop();
  // Writes everything captured so far into the file.
  void Flush();
  void SetDataReceivedHandler(void *context, rnr_recorder_data_received_handler handler);
  // Bytes of captured samples that may wait for the record file (0: no bound); beyond them the
  // capture leaves samples in DDS.
  void SetQueueLimit(uint64_t bytes);
  // How long the type of a writer that offers type information is looked up before its topic
  // is recorded without one (2 s unless set; 0: never looked up). Applies to writers discovered
  // after the call.
  void SetTypeLookupTimeout(int64_t timeout_ns);
  // Splits the recording into parts named after the file: "rec.sqlite3" gives rec_001.sqlite3,
  // rec_002.sqlite3, ... (BulkInserter::SetSplit); the file holds the last part. Zero: no bound.
  void SetSplit(uint64_t max_bytes, uint64_t max_duration_ns);
  // The parts saved so far.
  std::vector<std::string> Parts() const { return database_.Parts(); }
  // The name of part `number` of a recording into `path`.
  static std::string PartPath(const std::string &path, unsigned number);

  // What the file holds of the recording so far: samples committed and lost, per topic in the
  // order of the topic ids, and why writing stopped when it did (the engine's message, the
  // file and the free space there).
  struct TopicCounts {
    std::string topic_name;
    std::string type_name;
    uint64_t stored = 0;
    uint64_t lost = 0;
  };
  struct StoreStatus {
    uint64_t stored = 0;
    uint64_t lost = 0;
    uint64_t file_bytes = 0;  // the size of the file (the current part) with what is committed
    std::optional<std::string> failure;
    std::vector<TopicCounts> topics;
    // What was asked for and is not recorded, one sentence each, oldest first: topics named
    // that no writer announced once discovery had its time, patterns that matched nothing,
    // writers seen and left out with the reason.
    std::vector<std::string> notes;
  };
  StoreStatus GetStoreStatus();
  // What the stops so far took from the readers for the file: samples, and how long it took;
  // left_behind: samples written before a stop that could not be taken in time (counted lost).
  struct StopStore {
    uint64_t stored = 0;
    uint64_t left_behind = 0;
    int64_t ns = 0;
  };
  StopStore GetStopStore() const;
  // The last status handed out through the C interface, which points into it.
  struct StatusView {
    StoreStatus status;
    std::vector<rnr_recorder_topic_status> topics;
    std::vector<const char *> notes;
  };
  // How long discovery runs after the start before a named topic that no writer announced is
  // reported as not seen.
  static constexpr std::int64_t kUnseenAfterNs = 3000000000;
  StatusView &status_view() { return status_view_; }

  // Listener callbacks. Discovery runs on the library's discovery thread, one at a time with the
  // operations above (under the mutex). Sample capture runs on Cyclone's receive threads and
  // never takes the mutex: those threads hold Cyclone's own locks while they call it, and the
  // operations above call into Cyclone (creating, enabling readers) while holding the mutex.
  void OnBuiltinPubDataAvailable(dds_DataReader *reader);
  void OnRecordDrDataAvailable(dds_DataReader *reader);

 private:
  using TopicMap = std::map<TopicKey, std::unique_ptr<TopicInfo>>;

  bool AddTopicLocked(const std::string &topic_name, const std::string &type_name);
  // A topic the recorder chose itself (record_all, a pattern, a name alone): its row of an
  // earlier recording in the same file is used again, else a new row is made.
  bool AddChosenTopicLocked(const std::string &topic_name, const std::string &type_name);
  // Whether an announced topic that has no row yet is to be recorded; tells the user once when
  // it is left out only because its type is not the one asked for.
  bool SelectedLocked(const std::string &topic_name, const std::string &type_name);
  // Tells the user once when a topic is recorded under a second type.
  void TellOtherTypesLocked(const std::string &topic_name, const std::string &type_name);
  // Handles again the writers announced before the selection or the IDL files changed: topics
  // are added and writers discovered as soon as the participant exists, which is before the
  // caller has said what to record.
  void ReconsiderLocked();
  TopicInfo *FindTopicLocked(const std::string &topic_name, const std::string &type_name);
  // Handles one announced writer; returns when its handling ends (done or failed).
  void HandlePublicationLocked(const dds_PublicationBuiltinTopicData &publication,
                               const dds_SampleInfo &info);
  // Stores a writer of the topic with the QoS its announcement gives.
  void StoreWriterLocked(TopicInfo &topic, const dds_GUID &guid, const dds_PublicationBuiltinTopicData &publication,
                         const std::vector<std::string> &partitions);
  // Fills in the topic's type description from the type support a remote participant
  // delivered, else from the IDL files; warns once when the writer offers none and no IDL
  // file has it.
  void FillTypeDescriptionLocked(TopicInfo &topic, const dds_PublicationBuiltinTopicData &publication);
  // Takes the type support of type_name that a remote participant delivered; null when none has.
  dds_TypeSupport *TakeDeliveredTypeLocked(const std::string &type_name);
  // Fills in the description from the IDL files' type of that name, when there is one that fits.
  bool FillFromIdlLocked(TopicInfo &topic);
  // Writes the topic's key flag and metastring (NULL while it has none) into its row.
  void UpdateTopicRowLocked(const TopicInfo &topic);
  // Makes the topic's reader of that kind unless it has one; only while recording.
  void MakeReaderLocked(TopicInfo &topic, ReaderClass kind);
  RecordReader CreateReader(CaptureReader &capture, const dds_DataReaderQos *qos);
  // The recorder's subscriber QoS: the partitions asked for, or every partition.
  void FillSubscriberQosLocked(dds_SubscriberQos *qos) const;
  // Whether the partitions asked for cover a writer's; the reason in *why when not.
  bool PartitionsCoverLocked(const std::vector<std::string> &partitions, std::string *why) const;
  // Adds a sentence to the notes (and the log, as a warning) unless it is there already.
  void NoteLocked(const std::string &text);
  // Notes the named topics and patterns that no writer announced; once, when discovery has had
  // its time (or at the stop).
  void NoteUnseenLocked(bool at_stop);
  // The subscriber for the topic's reader: the recorder's own, or for a second (third...) type
  // of one topic name that of a participant of its own, since a participant holds one type per
  // topic name. Nulls when such a participant cannot be made.
  std::pair<dds_DomainParticipant *, dds_Subscriber *> SubscriberForLocked(TopicInfo &topic);
  // Takes one batch of samples; returns how many the take delivered (0 when it failed).
  // Samples stamped after `stop_ns` by their writers are counted in *after_stop (when given).
  std::uint32_t CaptureBatch(CaptureReader &capture, dds_DataReader *reader, int64_t stop_ns = 0,
                             std::uint32_t *after_stop = nullptr);
  // A reader that Stop took out of its topic, on its way to deletion.
  struct Retired {
    CaptureReader *capture;
    RecordReader reader;
    uint64_t taken = 0;        // samples taken from it at the stop
    bool empty_once = false;   // the last take found nothing
    bool done = false;
    uint64_t left_behind = 0;  // samples written before the stop that it still held at the end
  };
  // Takes for the file what the retired readers hold (samples acknowledged before the stop
  // included), for kStopStoreLimitNs at most; what is left of the samples written before the
  // stop is counted in each one's left_behind.
  void StoreWhatReadersHold(std::vector<Retired> &retired);
  // Takes the rest of a reader and counts its samples written before `stop_ns`.
  uint64_t CountHeldBefore(CaptureReader &capture, dds_DataReader *reader, int64_t stop_ns);
  std::uint32_t DiscoverBatchLocked(dds_DataReader *reader);
  // Whether the inserter has room; when it has not, the topic is kicked once it has.
  bool HasRoomOrWaitsForIt(CaptureReader &capture);
  // The inserter made room: the readers that found none are called again.
  void KickStarvedReaders();
  // Samples of the live readers that DDS lost or (best-effort) refused.
  static uint64_t DdsLost(const CaptureReader &capture, dds_DataReader *reader);
  // Counts the gap before a writer's sample in the reader's gap count; `last_sequence` is the
  // writer's slot in capture.last_sequence.
  static void NoteSequence(CaptureReader &capture, uint64_t *last_sequence, uint64_t sequence_number);
  uint64_t DdsLost(const TopicInfo &topic) const;
  // What the capture knows of a writer: its writers row (0: none), the kind of reader its
  // samples are taken from, and whether it is recorded at all.
  struct WriterEntry {
    std::uint32_t row = 0;
    ReaderClass kind;
    bool recorded = true;
  };
  // The entry of a writer GUID; null when the writer has not been announced yet.
  std::optional<WriterEntry> FindWriter(const dds_GUID &guid);

  // Members go in the reverse of this order, and the destructor's body only sets closing_: the
  // readers go first (each waits for its running callback), then the built-in listener, the
  // subscriber and the participant (which waits for the built-in reader's callback); only then
  // what the callbacks use, and the mutex last of all.

  // Serialises the discovery callback with the public operations: it guards every member below
  // once Init has returned, but closing_ and the handler pair.
  std::mutex mutex_;
  // Set first thing by the destructor: a callback that starts afterwards returns at once, so
  // none does work while the recorder is torn down.
  std::atomic<bool> closing_{false};
  // Guards data_received_handler_ and handler_context_, which the capture reads as a pair.
  std::mutex handler_mutex_;
  // The topics whose capture found the inserter's queue full, kicked when it has room. Taken
  // after mutex_ when both are held; never held while waiting for anything.
  // Before the database, whose inserter calls for the kick until it is gone.
  std::mutex starved_mutex_;
  std::set<CaptureReader *> starved_;
  mutable std::mutex stop_store_mutex_;
  StopStore stop_store_;
  // The writers by GUID, for the capture threads.
  std::mutex writer_rows_mutex_;
  std::map<dds_GUID, WriterEntry, GuidLess> writer_rows_;
  std::vector<std::string> partitions_;  // the patterns asked for; none: every partition
  bool subscriber_made_ = false;         // the subscriber exists; the partitions are fixed
  // What the notes draw on: every topic name announced (recorded or not), the sentences so far,
  // and when recording started (steady clock, for the unseen-topic check).
  std::set<std::string> announced_names_;
  std::vector<std::string> notes_;
  std::set<std::string> noted_;
  std::int64_t started_steady_ns_ = 0;
  bool unseen_noted_ = false;
  bool record_all_ = false;
  int domain_id_ = 0;
  std::set<std::string> any_type_topics_;   // topics asked for by name alone
  std::vector<std::regex> include_patterns_;
  std::vector<std::string> include_pattern_texts_;  // as given, for the notes
  std::vector<std::regex> exclude_patterns_;
  std::shared_ptr<IdlTypes> idl_types_;
  std::set<std::pair<std::string, std::string>> told_;  // (topic, type) pairs already told of
  // The latest announcement of each writer that was not chosen for recording, by its GUID, so
  // that a topic chosen later records it too. The announcement's name pointers point into the
  // entry's own strings once it is handled again.
  struct Unchosen {
    dds_PublicationBuiltinTopicData publication;
    dds_SampleInfo info;
    std::string topic_name;
    std::string type_name;
    std::vector<std::string> partitions;
    std::vector<const char *> partition_names;
  };
  std::map<dds_GUID, Unchosen, GuidLess> unchosen_;
  // The topics rows the file held when it was opened, by (topic, type), not yet used again.
  std::map<std::pair<std::string, std::string>, rnr::core::TopicInfo> earlier_rows_;
  int state_ = kInitial;
  Database database_;
  std::unique_ptr<dds_DataSeq, SequenceDeleter> data_seq_;
  std::unique_ptr<dds_SampleInfoSeq, SequenceDeleter> info_seq_;
  rnr_recorder_data_received_handler data_received_handler_ = nullptr;
  void *handler_context_ = nullptr;
  std::unique_ptr<dds_DomainParticipant, ParticipantDeleter> participant_;
  std::unique_ptr<dds_Subscriber, SubscriberDeleter> subscriber_;
  ListenerRegistration builtin_listener_;  // on the participant's built-in publications reader
  // Participants for the further types of a topic name, made when one is first needed.
  struct SideParticipant {
    std::unique_ptr<dds_DomainParticipant, ParticipantDeleter> participant;
    std::unique_ptr<dds_Subscriber, SubscriberDeleter> subscriber;
  };
  std::vector<SideParticipant> side_participants_;
  StatusView status_view_;
  TopicMap topics_;
};

}  // namespace rnr::core::record

#endif
