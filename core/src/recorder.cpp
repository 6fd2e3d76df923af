#include "rnr/recorder.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "dds_topic.h"
#include "rnr/guid_text.h"
#include "rnr/partitions.h"
#include "rnr/topic_names.h"
#include "rnr/logging.h"
#include "rnr/printable.h"

namespace rnr::core::record {

namespace {

// Largest batches taken per take call; a callback keeps taking while a take comes back full,
// so nothing is left in a reader whatever the library does after the callback returns.
constexpr std::int32_t kMaxPublicationsPerTake = 8;
constexpr std::int32_t kMaxSamplesPerTake = 64;
// Samples a record reader keeps that the capture has not taken: reached only while the
// inserter's queue is full (at other times the capture takes what comes).
constexpr std::int32_t kPendingSamplesPerReader = 256;
// How long a stop goes on taking what the readers hold for the file.
constexpr std::int64_t kStopStoreLimitNs = 5000000000;

Recorder *RecorderOf(dds_DataReader *reader) {
  return static_cast<Recorder *>(dds_Entity_get_context(reader, 0));
}

void OnBuiltinDataAvailable(dds_DataReader *reader) {
  if (Recorder *recorder = RecorderOf(reader)) recorder->OnBuiltinPubDataAvailable(reader);
}

void OnRecordDataAvailable(dds_DataReader *reader) {
  if (Recorder *recorder = RecorderOf(reader)) recorder->OnRecordDrDataAvailable(reader);
}

dds_DataReaderListener ListenerCalling(void (*on_data_available)(dds_DataReader *)) {
  dds_DataReaderListener listener{};
  listener.on_data_available = on_data_available;
  return listener;
}

std::int64_t SystemNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether a sample's writer stamped it after `stop_ns` (by its own clock; an unstamped sample
// counts as written before).
bool WrittenAfter(const dds_SampleInfo &info, int64_t stop_ns) {
  const int64_t source_ns = static_cast<int64_t>(info.source_timestamp.sec) * 1000000000 + info.source_timestamp.nanosec;
  return info.source_timestamp.sec > 0 && source_ns > stop_ns;
}

// A discovered name: the whole one when the library gives it, else the array (at most 255
// bytes of it), bounded so that a faulty array cannot run on.
std::string WholeName(const char *whole, const char (&array)[dds_BUILTIN_NAME_MAX]) {
  return whole != nullptr ? std::string(whole) : std::string(array, strnlen(array, sizeof array));
}

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ReaderClass ClassOf(dds_DurabilityQosPolicyKind durability, dds_ReliabilityQosPolicyKind reliability,
                    dds_OwnershipQosPolicyKind ownership) {
  ReaderClass kind;
  kind.durable = durability != dds_VOLATILE_DURABILITY_QOS;
  kind.reliable = reliability == dds_RELIABLE_RELIABILITY_QOS;
  kind.exclusive = ownership == dds_EXCLUSIVE_OWNERSHIP_QOS;
  return kind;
}

ReaderClass ClassOf(const dds_DataWriterQos &qos) {
  return ClassOf(qos.durability.kind, qos.reliability.kind, qos.ownership.kind);
}

bool IsKeyedWriterKind(std::uint32_t entity_id) {
  std::uint32_t kind = entity_id & 0x0Fu;
  return kind == 0x02u || kind == 0x07u;
}

}  // namespace

RecordReader::RecordReader(RecordReader &&other) noexcept : subscriber_(other.subscriber_), reader_(other.reader_) {
  other.reader_ = nullptr;
}

RecordReader &RecordReader::operator=(RecordReader &&other) noexcept {
  assert(reader_ == nullptr && "a reader is only ever moved into an empty owner");
  if (this != &other) {
    subscriber_ = other.subscriber_;
    reader_ = other.reader_;
    other.reader_ = nullptr;
  }
  return *this;
}

void RecordReader::Reset() {
  if (reader_ == nullptr) return;
  // Off first: the library then starts no further callback while the deletion waits for the
  // one that runs.
  dds_DataReader_set_listener(reader_, nullptr, 0);
  dds_Subscriber_delete_datareader(subscriber_, reader_);
  reader_ = nullptr;
}

ListenerRegistration::~ListenerRegistration() {
  if (reader_ != nullptr) dds_DataReader_set_listener(reader_, nullptr, 0);
}

bool ListenerRegistration::Set(dds_DataReader *reader, void (*on_data_available)(dds_DataReader *)) {
  assert(reader_ == nullptr && "one listener per registration");
  dds_DataReaderListener listener = ListenerCalling(on_data_available);
  if (reader == nullptr || dds_DataReader_set_listener(reader, &listener, dds_DATA_AVAILABLE_STATUS) != dds_RETCODE_OK) {
    return false;
  }
  reader_ = reader;
  return true;
}

TopicInfo::~TopicInfo() {
  // The readers first: a deletion waits for a callback that still runs, which may use the rest.
  readers.clear();
  if (type_support != nullptr) dds_DynamicTypeSupport_delete_type_support(type_support);
  if (idl_type_support != nullptr) dds_TypeSupport_delete(idl_type_support);
  for (auto &writer : writers) dds_DataWriterQos_finalize(&writer.second->qos);
}

void ParticipantDeleter::operator()(dds_DomainParticipant *participant) const {
  dds_DomainParticipantFactory_delete_participant(dds_DomainParticipantFactory_get_instance(), participant);
}

void SubscriberDeleter::operator()(dds_Subscriber *subscriber) const {
  dds_DomainParticipant_delete_subscriber(participant, subscriber);
}

void SequenceDeleter::operator()(dds_DataSeq *seq) const { dds_DataSeq_delete(seq); }
void SequenceDeleter::operator()(dds_SampleInfoSeq *seq) const { dds_SampleInfoSeq_delete(seq); }
void SequenceDeleter::operator()(dds_UnsignedLongSeq *seq) const { dds_UnsignedLongSeq_delete(seq); }

bool Recorder::Init(int domain_id, std::string_view file_path, bool record_all, bool rollback_journal) {
  dds_DomainParticipantFactory *factory = dds_DomainParticipantFactory_get_instance();
  dds_DomainParticipantFactoryQos factory_qos{};
  if (factory == nullptr || dds_DomainParticipantFactory_get_qos(factory, &factory_qos) != dds_RETCODE_OK) {
    RNR_LOG(4, "Recorder Cannot get DomainParticipantFactoryQos");
    return false;
  }
  factory_qos.entity_factory.autoenable_created_entities = false;
  if (dds_DomainParticipantFactory_set_qos(factory, &factory_qos) != dds_RETCODE_OK) {
    RNR_LOG(4, "Recorder Cannot set DomainParticipantFactoryQos");
    return false;
  }

  dds_DomainParticipantQos participant_qos{};
  dds_DomainParticipantFactory_get_default_participant_qos(factory, &participant_qos);
  participant_.reset(dds_DomainParticipantFactory_create_participant(factory, domain_id, &participant_qos, nullptr, 0));
  dds_DomainParticipantQos_finalize(&participant_qos);
  if (participant_ == nullptr) {
    RNR_LOG(4, "Recorder Cannot create DomainParticipant on domain %d", domain_id);
    return false;
  }

  std::string path(file_path);
  if (path.empty()) {
    char name[64] = {0};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(name, sizeof name, "ddsrnr_%Y_%m_%d-%H_%M_%S.sqlite3", &local);
    path = name;
  }
  if (!database_.Open(path)) {
    RNR_LOG(4, "Recorder Cannot create database");
    return false;
  }
  for (rnr::core::TopicInfo &row : database_.GetTopics()) {
    earlier_rows_.emplace(std::make_pair(row.GetTopicName(), row.GetTypeName()), row);
  }
  if (rollback_journal) {
    database_.BeginRollbackJournal();
  } else {
    database_.BeginWriteAheadLog();
  }
  database_.RecordSampleSources();
  // The capture never waits for the database: a reader that finds the queue full leaves its
  // samples in DDS (a reliable writer then waits for the reader, a best-effort one's samples
  // beyond the reader's bound are refused and counted lost) until the inserter makes room.
  database_.SetRoomHandler([this] { KickStarvedReaders(); });
  database_.StartBulkInsertData();

  // The built-in publications reader belongs to the participant; only its listener is ours.
  dds_DataReader *builtin_reader = dds_Subscriber_get_contained_datareader_by_name(
      dds_DomainParticipant_get_builtin_subscriber(participant_.get()), "dds_BuiltinPublications");
  if (builtin_reader != nullptr) dds_Entity_set_context(builtin_reader, 0, this);

  record_all_ = record_all;
  domain_id_ = domain_id;

  // Discovery's loan sequences (sample capture has its own per topic).
  data_seq_.reset(dds_DataSeq_create(kMaxPublicationsPerTake));
  info_seq_.reset(dds_SampleInfoSeq_create(kMaxPublicationsPerTake));

  if (!builtin_listener_.Set(builtin_reader, OnBuiltinDataAvailable)) {
    RNR_LOG(4, "Recorder Cannot set listener to builtin datareader");
    return false;
  }
  if (dds_DomainParticipant_enable(participant_.get()) != dds_RETCODE_OK) {
    RNR_LOG(4, "Recorder Cannot enable DomainParticipant");
    return false;
  }
  return true;
}

bool Recorder::AddPartition(std::string_view pattern) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (subscriber_made_) {
    RNR_LOG(4, "Recorder Cannot add partition %s once recording has started", Printable(pattern).c_str());
    return false;
  }
  partitions_.emplace_back(pattern);
  RNR_LOG(2, "Recorder Add partition %s", Printable(pattern).c_str());
  return true;
}

void Recorder::FillSubscriberQosLocked(dds_SubscriberQos *qos) const {
  // Every partition unless told otherwise: "*" covers every named partition and "" the default
  // one, which no pattern covers.
  const std::vector<std::string> every{"", "*"};
  FillPartitionQos(partitions_.empty() ? every : partitions_, &qos->partition.name);
}

bool Recorder::PartitionsCoverLocked(const std::vector<std::string> &partitions, std::string *why) const {
  for (const std::string &name : partitions) {
    if (IsPartitionPattern(name)) {
      *why = "its partition " + Printable(name) + " is a pattern, which only a reader in a partition of that "
             "name matches";
      return partitions_.empty() ? false : PartitionsMeet(partitions_, partitions);
    }
  }
  if (partitions_.empty() || PartitionsMeet(partitions_, partitions)) return true;
  *why = "its partitions (" + Printable(PartitionsText(partitions)) + ") are not among those asked for (" +
         Printable(PartitionsText(partitions_)) + ")";
  return false;
}

void Recorder::NoteLocked(const std::string &text) {
  if (!noted_.insert(text).second) return;
  notes_.push_back(text);
  RNR_LOG(2, "Recorder %s", text.c_str());
}

void Recorder::NoteUnseenLocked(bool at_stop) {
  if (unseen_noted_ || started_steady_ns_ == 0) return;
  if (!at_stop && SteadyNowNs() - started_steady_ns_ < kUnseenAfterNs) return;
  unseen_noted_ = true;
  const std::vector<std::string> known(announced_names_.begin(), announced_names_.end());
  const std::string domain = std::to_string(domain_id_);
  auto closest = [&known](const std::string &name) {
    std::string text;
    for (const std::string &close : ClosestTopicNames(name, known)) {
      text += (text.empty() ? "" : ", ") + Printable(close);
    }
    return text;
  };
  std::set<std::string> asked(any_type_topics_.begin(), any_type_topics_.end());
  for (const auto &entry : topics_) {
    if (entry.second->writers.empty()) asked.insert(entry.second->topic_name);
  }
  for (const std::string &name : asked) {
    if (announced_names_.count(name) != 0) continue;
    const std::string close = closest(name);
    NoteLocked("topic " + Printable(name) + ": no writer of it appeared on domain " + domain +
               (close.empty() ? "" : "; names there that come close: " + close));
  }
  for (std::size_t i = 0; i < include_patterns_.size(); ++i) {
    const bool any = std::any_of(announced_names_.begin(), announced_names_.end(),
                                 [&](const std::string &name) { return std::regex_search(name, include_patterns_[i]); });
    if (!any) {
      NoteLocked("pattern " + Printable(include_pattern_texts_[i]) + ": no topic on domain " + domain +
                 " matches it");
    }
  }
  if (record_all_ && announced_names_.empty()) NoteLocked("no writer appeared on domain " + domain);
}

bool Recorder::AddTopic(std::string_view topic_name, std::string_view type_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (type_name.empty()) {
    any_type_topics_.emplace(topic_name);
    RNR_LOG(2, "Recorder Add Topic{topic: %s, type: any}", std::string(topic_name).c_str());
    ReconsiderLocked();
    return true;
  }
  if (!AddTopicLocked(std::string(topic_name), std::string(type_name))) return false;
  ReconsiderLocked();
  return true;
}

void Recorder::ReconsiderLocked() {
  std::vector<Unchosen> chosen;
  for (auto it = unchosen_.begin(); it != unchosen_.end();) {
    const Unchosen &u = it->second;
    if (FindTopicLocked(u.topic_name, u.type_name) != nullptr || SelectedLocked(u.topic_name, u.type_name)) {
      chosen.push_back(std::move(it->second));
      it = unchosen_.erase(it);
    } else {
      ++it;
    }
  }
  for (Unchosen &u : chosen) {
    u.publication.topic_name_full = u.topic_name.c_str();
    u.publication.type_name_full = u.type_name.c_str();
    u.partition_names.clear();
    for (const std::string &name : u.partitions) u.partition_names.push_back(name.c_str());
    u.publication.partition_count = static_cast<std::uint32_t>(u.partition_names.size());
    u.publication.partition_names = u.partition_names.empty() ? nullptr : u.partition_names.data();
    HandlePublicationLocked(u.publication, u.info);
  }
}

bool Recorder::AddTopicPattern(std::string_view pattern, bool exclude) {
  std::regex compiled;
  try {
    compiled.assign(pattern.begin(), pattern.end(), std::regex::ECMAScript | std::regex::optimize);
  } catch (const std::regex_error &e) {
    RNR_LOG(4, "Recorder Cannot use topic pattern %s: %s", Printable(pattern).c_str(), e.what());
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  (exclude ? exclude_patterns_ : include_patterns_).push_back(std::move(compiled));
  if (!exclude) include_pattern_texts_.emplace_back(pattern);
  RNR_LOG(2, "Recorder Add Topic pattern{%s: %s}", exclude ? "exclude" : "include", Printable(pattern).c_str());
  if (!exclude) ReconsiderLocked();
  return true;
}

void Recorder::SetIdlTypes(std::shared_ptr<IdlTypes> types) {
  std::lock_guard<std::mutex> lock(mutex_);
  idl_types_ = std::move(types);
  // Topics whose writers were announced before the files were given.
  for (auto &entry : topics_) {
    TopicInfo &topic = *entry.second;
    if (topic.metastring.empty() && !topic.writers.empty()) FillFromIdlLocked(topic);
  }
}

bool Recorder::SelectedLocked(const std::string &topic_name, const std::string &type_name) {
  if (any_type_topics_.count(topic_name) != 0) return true;
  auto matches = [&topic_name](const std::regex &pattern) { return std::regex_search(topic_name, pattern); };
  bool taken = record_all_ || std::any_of(include_patterns_.begin(), include_patterns_.end(), matches);
  if (taken && std::none_of(exclude_patterns_.begin(), exclude_patterns_.end(), matches)) return true;
  // Asked for with another type: most likely a misspelt or unqualified type name, which would
  // otherwise record nothing without a word.
  std::string empty;
  auto same_topic = topics_.lower_bound(TopicKey{&topic_name, &empty});
  if (!taken && same_topic != topics_.end() && same_topic->second->topic_name == topic_name &&
      told_.emplace(topic_name, type_name).second) {
    NoteLocked("topic " + Printable(topic_name) + ": a writer announces type " + Printable(type_name) +
               ", and the topic was asked for with type " + Printable(same_topic->second->type_name) +
               "; give the topic without a type to record whatever type its writers announce");
  }
  return false;
}

void Recorder::TellOtherTypesLocked(const std::string &topic_name, const std::string &type_name) {
  std::string empty;
  for (auto it = topics_.lower_bound(TopicKey{&topic_name, &empty});
       it != topics_.end() && it->second->topic_name == topic_name; ++it) {
    if (it->second->type_name == type_name) continue;
    if (!told_.emplace(topic_name, type_name).second) return;
    RNR_LOG(3,
            "Recorder %s: its writers announce more than one type (%s and %s); each type is recorded as a topic of "
            "its own.",
            Printable(topic_name).c_str(), Printable(it->second->type_name).c_str(), Printable(type_name).c_str());
    return;
  }
}

bool Recorder::AddTopicLocked(const std::string &topic_name, const std::string &type_name) {
  std::uint32_t id = database_.QueueTopic(topic_name, type_name);
  if (id == 0) {
    RNR_LOG(4, "Recorder %s: Cannot insert topic into database", topic_name.c_str());
    return false;
  }
  auto topic = std::make_unique<TopicInfo>(id, topic_name, type_name);
  TopicKey key{&topic->topic_name, &topic->type_name};
  topics_.emplace(key, std::move(topic));  // a pair already in the map keeps its entry
  RNR_LOG(2, "Recorder Add Topic{topic: %s, type: %s}", topic_name.c_str(), type_name.c_str());
  return true;
}

bool Recorder::AddChosenTopicLocked(const std::string &topic_name, const std::string &type_name) {
  auto earlier = earlier_rows_.find(std::make_pair(topic_name, type_name));
  if (earlier == earlier_rows_.end()) return AddTopicLocked(topic_name, type_name);
  auto topic = std::make_unique<TopicInfo>(earlier->second.GetId(), topic_name, type_name);
  topic->metastring = earlier->second.GetMetaString();
  TopicKey key{&topic->topic_name, &topic->type_name};
  topics_.emplace(key, std::move(topic));
  earlier_rows_.erase(earlier);
  RNR_LOG(2, "Recorder Add Topic{topic: %s, type: %s} (its row in the file again)", topic_name.c_str(),
          type_name.c_str());
  return true;
}

TopicInfo *Recorder::FindTopicLocked(const std::string &topic_name, const std::string &type_name) {
  auto it = topics_.find(TopicKey{&topic_name, &type_name});
  return it == topics_.end() ? nullptr : it->second.get();
}

bool Recorder::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!subscriber_made_) {
    // Made now rather than at Init, so that the partitions asked for meanwhile are its own.
    dds_SubscriberQos subscriber_qos{};
    dds_DomainParticipant_get_default_subscriber_qos(participant_.get(), &subscriber_qos);
    FillSubscriberQosLocked(&subscriber_qos);
    subscriber_ = std::unique_ptr<dds_Subscriber, SubscriberDeleter>(
        dds_DomainParticipant_create_subscriber(participant_.get(), &subscriber_qos, nullptr, 0),
        SubscriberDeleter{participant_.get()});
    dds_SubscriberQos_finalize(&subscriber_qos);
    if (subscriber_ == nullptr || dds_Subscriber_enable(subscriber_.get()) != dds_RETCODE_OK) {
      RNR_LOG(4, "Recorder Cannot create Subscriber");
      return false;
    }
    subscriber_made_ = true;
  }
  state_ = kRecording;
  if (started_steady_ns_ == 0) started_steady_ns_ = SteadyNowNs();
  // The writers announced so far (before the start, or before a stop) get their readers now.
  for (auto &entry : topics_) {
    TopicInfo &topic = *entry.second;
    for (const auto &writer : topic.writers) MakeReaderLocked(topic, ClassOf(writer.second->qos));
  }
  return true;
}

void Recorder::Stop() {
  // The retired readers go after the lock is released: taking what they hold and deleting them
  // wait for their running callbacks, which may themselves be waiting for the mutex. Their
  // topics stay in the map, so a callback that still runs finds its TopicInfo.
  std::vector<Retired> retired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> starved_lock(starved_mutex_);  // no kick reaches a retired reader
    NoteUnseenLocked(true);
    for (auto &entry : topics_) {
      TopicInfo &topic = *entry.second;
      for (auto &[kind, capture] : topic.readers) {
        capture->live_reader.store(nullptr);
        if (capture->reader == nullptr) continue;
        retired.push_back(Retired{capture.get(), std::move(capture->reader)});
      }
    }
    starved_.clear();
    state_ = kStopped;
  }
  StoreWhatReadersHold(retired);
  std::lock_guard<std::mutex> lock(mutex_);
  for (Retired &r : retired) {
    CaptureReader &capture = *r.capture;
    const uint64_t lost = DdsLost(capture, r.reader.get()) + r.left_behind;
    capture.dds_lost_before += lost;
    capture.gap_lost.store(0);  // counted in dds_lost_before from here on
    if (lost > 0) {
      RNR_LOG(3, "Recorder %s: %llu samples did not reach the recorder (lost on the way, or refused while the "
                 "record file could not keep up)",
              capture.topic.topic_name.c_str(), static_cast<unsigned long long>(lost));
    }
  }
}

void Recorder::StoreWhatReadersHold(std::vector<Retired> &retired) {
  if (retired.empty()) return;
  const int64_t stop_ns = SystemNowNs();
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::nanoseconds(kStopStoreLimitNs);
  // With its listener off, a reader's callback has ended and none comes again: from here on
  // this thread alone takes from it.
  for (Retired &r : retired) dds_DataReader_set_listener(r.reader.get(), nullptr, 0);
  // A reader is done when it is empty twice in a row a little apart (a sample acknowledged
  // before the stop may still be on its way from the receive thread into the reader), when it
  // hands out only samples written after the stop, or when it has given what it can have held
  // at the stop and more: a writer that goes on writing never lets it run empty.
  const uint64_t most = static_cast<uint64_t>(kPendingSamplesPerReader) * 4;
  uint64_t stored = 0;
  std::size_t open = retired.size();
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    bool took = false;
    for (Retired &r : retired) {
      if (r.done) continue;
      if (!database_.HasRoomForData()) break;  // the inserter makes room meanwhile
      std::uint32_t after_stop = 0;
      const std::uint32_t count = CaptureBatch(*r.capture, r.reader.get(), stop_ns, &after_stop);
      r.taken += count;
      stored += count;
      if (count > 0) took = true;
      const bool empty_again = count == 0 && r.empty_once;
      r.empty_once = count == 0;
      if (empty_again || (count > 0 && after_stop == count) || r.taken >= most) {
        r.done = true;
        --open;
      }
    }
    if (!took && open > 0) std::this_thread::sleep_for(std::chrono::milliseconds(open == retired.size() ? 20 : 2));
  }
  // What is left of the samples written before the stop could not be stored in time: lost.
  uint64_t left_behind = 0;
  for (Retired &r : retired) {
    if (r.done) continue;
    r.left_behind = CountHeldBefore(*r.capture, r.reader.get(), stop_ns);
    left_behind += r.left_behind;
  }
  const int64_t took_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
  {
    std::lock_guard<std::mutex> lock(stop_store_mutex_);
    stop_store_.stored += stored;
    stop_store_.left_behind += left_behind;
    stop_store_.ns += took_ns;
  }
  RNR_LOG(2, "Recorder At the stop, %llu samples that the readers held were taken for the file in %.3f s",
          static_cast<unsigned long long>(stored), static_cast<double>(took_ns) / 1e9);
  if (left_behind > 0) {
    RNR_LOG(3, "Recorder At the stop, %llu samples written before it were still in the readers after %.1f s: "
               "counted lost (the record file could not keep up; a larger --buffer or a faster disk helps)",
            static_cast<unsigned long long>(left_behind), static_cast<double>(kStopStoreLimitNs) / 1e9);
  }
}

uint64_t Recorder::CountHeldBefore(CaptureReader &capture, dds_DataReader *reader, int64_t stop_ns) {
  dds_DataSeq *data = capture.capture_data.get();
  dds_SampleInfoSeq *infos = capture.capture_info.get();
  dds_UnsignedLongSeq *sizes = capture.capture_size.get();
  uint64_t held = 0;
  for (int round = 0; round < kPendingSamplesPerReader * 4 / kMaxSamplesPerTake; ++round) {
    if (dds_DataReader_raw_take(reader, nullptr, data, infos, sizes, kMaxSamplesPerTake, dds_ANY_SAMPLE_STATE,
                                dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE) != dds_RETCODE_OK) {
      break;
    }
    const std::uint32_t count = dds_DataSeq_length(data);
    for (std::uint32_t i = 0; i < count; ++i) {
      const dds_SampleInfo *info = dds_SampleInfoSeq_get(infos, i);
      if (info != nullptr && info->valid_data && !WrittenAfter(*info, stop_ns)) ++held;
    }
    dds_DataReader_raw_return_loan(reader, data, infos, sizes);
    if (count == 0) break;
  }
  return held;
}

Recorder::StopStore Recorder::GetStopStore() const {
  std::lock_guard<std::mutex> lock(stop_store_mutex_);
  return stop_store_;
}

uint64_t Recorder::DdsLost(const CaptureReader &capture, dds_DataReader *reader) {
  uint64_t lost = 0, rejected = 0;
  if (reader != nullptr && dds_DataReader_get_lost_sample_counts(reader, &lost, &rejected) != dds_RETCODE_OK) {
    lost = rejected = 0;
  }
  // A reliable writer sends a refused sample again. A refused sample is a gap too (unless it was
  // the last one), as is one that DDS reports lost: the larger count is the lower bound.
  const uint64_t reported = capture.kind.reliable ? lost : lost + rejected;
  return std::max(reported, capture.gap_lost.load());
}

void Recorder::NoteSequence(CaptureReader &capture, uint64_t *last_sequence, uint64_t sequence_number) {
  uint64_t &last = *last_sequence;
  if (last != 0 && sequence_number > last + 1) {
    capture.gap_lost.fetch_add(sequence_number - last - 1);
  } else if (last != 0 && sequence_number < last && capture.gap_lost.load() > 0) {
    capture.gap_lost.fetch_sub(1);  // a late sample fills a gap counted before
  }
  if (sequence_number > last) last = sequence_number;
}

uint64_t Recorder::DdsLost(const TopicInfo &topic) const {
  uint64_t lost = 0;
  for (const auto &[kind, capture] : topic.readers) {
    lost += capture->dds_lost_before + DdsLost(*capture, capture->reader.get());
  }
  return lost;
}

void Recorder::SetQueueLimit(uint64_t bytes) { database_.SetQueueLimit(bytes); }

std::string Recorder::PartPath(const std::string &path, unsigned number) {
  const std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = path.size();
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%03u", number);
  return path.substr(0, dot) + suffix + path.substr(dot);
}

void Recorder::SetTypeLookupTimeout(int64_t timeout_ns) {
  if (timeout_ns < 0) timeout_ns = 0;
  const dds_Duration_t timeout{static_cast<int32_t>(std::min<int64_t>(timeout_ns / 1000000000, INT32_MAX)),
                               static_cast<uint32_t>(timeout_ns % 1000000000)};
  dds_DomainParticipant_set_type_lookup_timeout(participant_.get(), &timeout);
}

void Recorder::SetSplit(uint64_t max_bytes, uint64_t max_duration_ns) {
  BulkInserter::Split split;
  split.max_bytes = max_bytes;
  split.max_duration = std::chrono::nanoseconds(max_duration_ns);
  if (max_bytes != 0 || max_duration_ns != 0) {
    split.part_path = [path = database_.GetPath()](unsigned number) { return PartPath(path, number); };
  }
  database_.SetSplit(std::move(split));
}

void Recorder::KickStarvedReaders() {
  std::lock_guard<std::mutex> lock(starved_mutex_);
  if (closing_.load()) return;
  dds_DataReaderListener listener = ListenerCalling(OnRecordDataAvailable);
  for (CaptureReader *capture : starved_) {
    dds_DataReader *reader = capture->live_reader.load();
    // Setting the listener again calls it for a reader that holds samples.
    if (reader != nullptr) dds_DataReader_set_listener(reader, &listener, dds_DATA_AVAILABLE_STATUS);
  }
  starved_.clear();
}

void Recorder::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  RNR_LOG(2, "Recorder Save record data into database: %s", database_.GetPath().c_str());
  database_.StopBulkInsertData();
  std::map<uint32_t, uint64_t> lost;
  for (const auto &[topic_id, counts] : database_.SampleCountsByTopic()) lost[topic_id] = counts.lost;
  for (const auto &entry : topics_) lost[entry.second->id] += DdsLost(*entry.second);
  database_.StoreLostCounts(lost);
  database_.Flush();
  database_.EndWriteAheadLog();
  database_.NoteFileBytes();
}

Recorder::StoreStatus Recorder::GetStoreStatus() {
  std::map<uint32_t, BulkInserter::Counts> counts = database_.SampleCountsByTopic();
  StoreStatus status;
  status.file_bytes = database_.FileBytes();
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<uint32_t, const TopicInfo *> by_id;
  for (const auto &entry : topics_) by_id[entry.second->id] = entry.second.get();
  for (const auto &[topic_id, topic] : by_id) {
    const BulkInserter::Counts &c = counts[topic_id];
    const uint64_t lost = c.lost + DdsLost(*topic);
    status.topics.push_back(TopicCounts{topic->topic_name, topic->type_name, c.stored, lost});
    status.stored += c.stored;
    status.lost += lost;
  }
  if (std::optional<std::string> failure = database_.WriteFailure()) {
    std::string text = "cannot write into " + database_.GetPath() + ": " + *failure;
    std::string folder = database_.GetPath();
    folder = folder.find('/') == std::string::npos ? "." : folder.substr(0, folder.rfind('/') + 1);
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) == 0) {
      text += " (" + std::to_string(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize) +
              " bytes free there)";
    }
    status.failure = text;
  }
  NoteUnseenLocked(false);
  status.notes = notes_;
  return status;
}

void Recorder::SetDataReceivedHandler(void *context, rnr_recorder_data_received_handler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  handler_context_ = context;
  data_received_handler_ = handler;
}

void Recorder::OnBuiltinPubDataAvailable(dds_DataReader *reader) {
  for (;;) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    if (DiscoverBatchLocked(reader) < static_cast<std::uint32_t>(kMaxPublicationsPerTake)) return;
  }
}

std::uint32_t Recorder::DiscoverBatchLocked(dds_DataReader *reader) {
  if (dds_DataReader_take(reader, data_seq_.get(), info_seq_.get(), kMaxPublicationsPerTake, dds_ANY_SAMPLE_STATE,
                          dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE) != dds_RETCODE_OK) {
    return 0;
  }
  std::uint32_t count = dds_DataSeq_length(data_seq_.get());
  for (std::uint32_t i = 0; i < count; ++i) {
    auto *publication = static_cast<const dds_PublicationBuiltinTopicData *>(dds_DataSeq_get(data_seq_.get(), i));
    const dds_SampleInfo *info = dds_SampleInfoSeq_get(info_seq_.get(), i);
    if (publication == nullptr || info == nullptr || !info->valid_data) continue;
    HandlePublicationLocked(*publication, *info);
  }
  dds_DataReader_return_loan(reader, data_seq_.get(), info_seq_.get());
  return count;
}

void Recorder::HandlePublicationLocked(const dds_PublicationBuiltinTopicData &publication,
                                       const dds_SampleInfo &info) {
  dds_GUID announced = dds_InstanceHandle_to_guid(&info.instance_handle);
  bool with_key = IsKeyedWriterKind(announced.entity_id);
  std::string topic_name = WholeName(publication.topic_name_full, publication.topic_name);
  std::string type_name = WholeName(publication.type_name_full, publication.type_name);
  std::vector<std::string> partitions = PartitionNames(publication.partition_count, publication.partition_names);
  announced_names_.insert(topic_name);

  RNR_LOG(1, "Recorder Recv SEDP(w) of DataWriter{is_with_key: %s, topic: %s, guid: %s, partitions: %s}",
          with_key ? "true" : "false", topic_name.c_str(), GuidText(announced).c_str(),
          PartitionsText(partitions).c_str());

  TopicInfo *topic = FindTopicLocked(topic_name, type_name);
  if (topic == nullptr && !SelectedLocked(topic_name, type_name)) {
    Unchosen &later = unchosen_[announced];
    later.publication = publication;
    later.info = info;
    later.topic_name = topic_name;
    later.type_name = type_name;
    later.partitions = partitions;
    return;
  }

  // The writer's GUID as the writers row keeps it (the same as the samples' publication handle).
  dds_GUID guid{};
  std::memcpy(guid.prefix, publication.participant_key, sizeof guid.prefix);
  guid.entity_id = publication.key[0];
  const ReaderClass kind =
      ClassOf(publication.durability.kind, publication.reliability.kind, publication.ownership.kind);

  // A writer in partitions that were not asked for is left out, and the user told once.
  if (std::string why; !PartitionsCoverLocked(partitions, &why)) {
    {
      std::lock_guard<std::mutex> lock(writer_rows_mutex_);
      writer_rows_[guid] = WriterEntry{0, kind, false};
    }
    NoteLocked("topic " + Printable(topic_name) + ": the writer " + GuidText(guid) + " is not recorded: " + why);
    return;
  }

  if (topic == nullptr) {
    AddChosenTopicLocked(topic_name, type_name);
    topic = FindTopicLocked(topic_name, type_name);
    if (topic == nullptr) return;
    TellOtherTypesLocked(topic_name, type_name);
  }
  const bool first_writer = topic->writers.empty();
  if (topic->readers.empty()) topic->with_key = with_key;

  // Every writer of a recorded topic gets its row, whenever it appears.
  if (topic->writers.find(guid) == topic->writers.end()) StoreWriterLocked(*topic, guid, publication, partitions);
  // The key flag goes into the file now: the description may never come.
  if (first_writer && topic->metastring.empty()) UpdateTopicRowLocked(*topic);

  // The reader needs only the type name and the key flag, so it is made at once: the type
  // description (which a type lookup may still be fetching) is filled in when it is known,
  // and nothing the writer sends meanwhile is lost to the wait.
  MakeReaderLocked(*topic, kind);

  if (topic->metastring.empty() || topic->description_from_idl) FillTypeDescriptionLocked(*topic, publication);
}

void Recorder::MakeReaderLocked(TopicInfo &topic, ReaderClass kind) {
  if (state_ != kRecording) return;
  // After a stop the topic keeps its reader's capture (Stop retired only the reader): it is used
  // again for the new one.
  auto found = topic.readers.find(kind);
  if (found != topic.readers.end() && found->second->reader != nullptr) return;
  dds_DataReaderQos reader_qos{};
  dds_DataReaderQos_copy(&reader_qos, &dds_DATAREADER_QOS_DEFAULT);
  // A durable reader asks its writers for the history they keep (latched data published before
  // the recorder joined); a volatile one gets what is written from now on.
  reader_qos.durability.kind = kind.durable ? dds_TRANSIENT_LOCAL_DURABILITY_QOS : dds_VOLATILE_DURABILITY_QOS;
  reader_qos.reliability.kind = kind.reliable ? dds_RELIABLE_RELIABILITY_QOS : dds_BEST_EFFORT_RELIABILITY_QOS;
  reader_qos.ownership.kind = kind.exclusive ? dds_EXCLUSIVE_OWNERSHIP_QOS : dds_SHARED_OWNERSHIP_QOS;
  // A writer matches a reader only if it offers no more latency budget than the reader asks
  // for: the recorder takes any.
  reader_qos.latency_budget.duration = dds_Duration_t{dds_DURATION_INFINITE_SEC, dds_DURATION_INFINITE_NSEC};
  // Every sample is recorded: the default (keep the last one per instance) would collapse a
  // burst of one instance into its last sample before the callback takes it. The bound matters
  // only while the inserter's queue is full and the capture leaves samples in the reader.
  reader_qos.history.kind = dds_KEEP_ALL_HISTORY_QOS;
  reader_qos.resource_limits.max_samples = kPendingSamplesPerReader;
  reader_qos.resource_limits.max_instances = dds_LENGTH_UNLIMITED;
  reader_qos.resource_limits.max_samples_per_instance = dds_LENGTH_UNLIMITED;
  if (found == topic.readers.end()) found = topic.readers.emplace(kind, std::make_unique<CaptureReader>(topic, kind)).first;
  CaptureReader &made = *found->second;
  // A writer's numbering goes on across a stop; what was missed meanwhile is no loss of the file.
  made.last_sequence.clear();
  made.reader = CreateReader(made, &reader_qos);
  dds_DataReaderQos_finalize(&reader_qos);
  made.live_reader.store(made.reader.get());
  if (made.reader == nullptr) RNR_LOG(4, "Recorder %s: Cannot create datareader", topic.topic_name.c_str());
}

void Recorder::StoreWriterLocked(TopicInfo &topic, const dds_GUID &guid,
                                 const dds_PublicationBuiltinTopicData &publication,
                                 const std::vector<std::string> &partitions) {
  dds_DataWriterQos qos{};
  dds_DataWriterQos_copy(&qos, &dds_DATAWRITER_QOS_DEFAULT);
  qos.durability.kind = publication.durability.kind;
  qos.deadline.period = publication.deadline.period;
  qos.liveliness.kind = publication.liveliness.kind;
  qos.liveliness.lease_duration = publication.liveliness.lease_duration;
  qos.reliability.kind = publication.reliability.kind;
  qos.reliability.max_blocking_time = publication.reliability.max_blocking_time;
  qos.destination_order.kind = publication.destination_order.kind;
  qos.ownership.kind = publication.ownership.kind;
  qos.ownership_strength.value = publication.ownership_strength.value;
  // What a replay needs to keep what the writer kept for late readers.
  qos.history = publication.history;
  qos.durability_service = publication.durability_service;
  auto writer = std::make_unique<EntityInfo>();
  writer->guid = guid;
  writer->topic_id = topic.id;
  writer->partitions = partitions;
  dds_DataWriterQos_copy(&writer->qos, &qos);
  dds_DataWriterQos_finalize(&qos);
  const uint32_t row = database_.QueueWriter(*writer);
  {
    std::lock_guard<std::mutex> lock(writer_rows_mutex_);
    writer_rows_[guid] = WriterEntry{row, ClassOf(qos), true};
  }
  topic.writers.emplace(guid, std::move(writer));
}

void Recorder::FillTypeDescriptionLocked(TopicInfo &topic, const dds_PublicationBuiltinTopicData &publication) {
  if (topic.type_support == nullptr) topic.type_support = TakeDeliveredTypeLocked(topic.type_name);
  if (topic.type_support != nullptr) {
    // A writer's own type: it replaces one taken from an IDL file.
    char *metastring = dds_TypeSupport_extract_metastring(topic.type_support);
    if (metastring == nullptr) {
      RNR_LOG(4, "Recorder %s: Cannot get metastring", topic.topic_name.c_str());
      return;
    }
    topic.metastring = metastring;
    dds_free(metastring);
    topic.description_from_idl = false;
    topic.handler_type.store(topic.type_support);
    UpdateTopicRowLocked(topic);
    return;
  }
  if (!topic.metastring.empty() || FillFromIdlLocked(topic)) return;
  // A writer that offers type information is announced again once its type has been fetched;
  // one that offers none leaves the topic without a description, recorded all the same. Said
  // once per topic.
  if (!publication.has_type_information && !topic.warned_untyped) {
    topic.warned_untyped = true;
    RNR_LOG(3,
            "Recorder %s: recording without a type description: the writer from participant %s offers no type "
            "information for type %s. The samples are stored as they arrive; an IDL file that defines the type "
            "(rnr record --idl FILE, or IDL files in the desktop program) or a writer that offers the type fills "
            "the description in, and rnr retype adds one to the file afterwards.",
            Printable(topic.topic_name).c_str(), GuidPrefixText(publication.participant_key).c_str(),
            Printable(topic.type_name).c_str());
  }
}

dds_TypeSupport *Recorder::TakeDeliveredTypeLocked(const std::string &type_name) {
  dds_DataSeq *delivered = dds_DomainParticipant_lookup_delivered_types(participant_.get(), type_name.c_str());
  if (delivered == nullptr) return nullptr;
  dds_TypeSupport *first = nullptr;
  if (dds_DataSeq_length(delivered) > 0) {
    first = static_cast<dds_TypeSupport *>(dds_DataSeq_remove(delivered, 0));
    for (std::uint32_t n = dds_DataSeq_length(delivered); n > 0; --n) {
      auto *other = static_cast<dds_TypeSupport *>(dds_DataSeq_remove(delivered, n - 1));
      if (other != nullptr) dds_DynamicTypeSupport_delete_type_support(other);
    }
  }
  dds_DataSeq_delete(delivered);
  return first;
}

bool Recorder::FillFromIdlLocked(TopicInfo &topic) {
  if (idl_types_ == nullptr) return false;
  std::optional<IdlTypes::Found> found = idl_types_->Find(topic.type_name);
  if (!found) return false;
  if (found->metastring.empty()) {
    if (!topic.warned_idl) {
      topic.warned_idl = true;
      RNR_LOG(3, "Recorder %s: type %s in %s cannot describe the topic: %s", Printable(topic.topic_name).c_str(),
              Printable(topic.type_name).c_str(), Printable(found->file).c_str(), found->error.c_str());
    }
    return false;
  }
  // Kept until the topic goes: the capture may be using it when a writer's own type comes.
  if (topic.idl_type_support == nullptr) topic.idl_type_support = dds_TypeSupport_create(found->metastring.c_str());
  topic.metastring = found->metastring;
  topic.description_from_idl = true;
  if (topic.idl_type_support != nullptr) topic.handler_type.store(topic.idl_type_support);
  UpdateTopicRowLocked(topic);
  RNR_LOG(2, "Recorder %s: type description of %s from %s", Printable(topic.topic_name).c_str(),
          Printable(topic.type_name).c_str(), Printable(found->file).c_str());
  return true;
}

void Recorder::UpdateTopicRowLocked(const TopicInfo &topic) {
  rnr::core::TopicInfo row;
  row.SetId(topic.id);
  row.SetWithKey(topic.with_key);
  row.SetMetaString(topic.metastring);
  row.SetTypeName(topic.type_name);
  row.SetTopicName(topic.topic_name);
  database_.QueueTopicUpdate(row);
}

RecordReader Recorder::CreateReader(CaptureReader &capture, const dds_DataReaderQos *qos) {
  TopicInfo &topic = capture.topic;
  // The delivered type support is not used for the reader: it takes the bytes as they come.
  auto [participant, subscriber] = SubscriberForLocked(topic);
  if (subscriber == nullptr) return RecordReader();
  dds_TypeSupport *raw = topic.with_key ? dds_TypeSupport_raw_create_w_key() : dds_TypeSupport_raw_create();
  dds_Topic *dds_topic = RegisterTypeAndCreateTopic(participant, raw, topic.topic_name, topic.type_name);
  if (dds_topic == nullptr) return RecordReader();

  dds_DataReaderListener listener = ListenerCalling(OnRecordDataAvailable);
  dds_DataReader *reader =
      dds_Subscriber_create_datareader(subscriber, dds_topic, qos, &listener, dds_DATA_AVAILABLE_STATUS);
  if (reader == nullptr) return RecordReader();
  if (capture.capture_data == nullptr) {
    capture.capture_data = {dds_DataSeq_create(8), dds_DataSeq_delete};
    capture.capture_info = {dds_SampleInfoSeq_create(8), dds_SampleInfoSeq_delete};
    capture.capture_size = {dds_UnsignedLongSeq_create(8), dds_UnsignedLongSeq_delete};
  }
  dds_Entity_set_context(reader, 0, this);
  dds_Entity_set_context(reader, 1, &capture);
  if (state_ == kRecording) dds_DataReader_enable(reader);
  RNR_LOG(2, "Recorder Create DataReader{topic: %s, type: %s, durable: %s, reliable: %s}", topic.topic_name.c_str(),
          topic.type_name.c_str(), capture.kind.durable ? "yes" : "no", capture.kind.reliable ? "yes" : "no");
  return RecordReader(subscriber, reader);
}

std::pair<dds_DomainParticipant *, dds_Subscriber *> Recorder::SubscriberForLocked(TopicInfo &topic) {
  // All readers of a topic live in the participant of its first one.
  if (topic.subscriber != nullptr) return {topic.participant, topic.subscriber};
  // How many other types of this topic name have a participant already.
  std::size_t others = 0;
  std::string empty;
  for (auto it = topics_.lower_bound(TopicKey{&topic.topic_name, &empty});
       it != topics_.end() && it->second->topic_name == topic.topic_name; ++it) {
    if (it->second.get() != &topic && it->second->subscriber != nullptr) ++others;
  }
  if (others == 0) {
    topic.participant = participant_.get();
    topic.subscriber = subscriber_.get();
    return {topic.participant, topic.subscriber};
  }
  while (side_participants_.size() < others) {
    dds_DomainParticipantFactory *factory = dds_DomainParticipantFactory_get_instance();
    SideParticipant side;
    side.participant.reset(dds_DomainParticipantFactory_create_participant(
        factory, domain_id_, &dds_PARTICIPANT_QOS_DEFAULT, nullptr, 0));
    if (side.participant == nullptr) return {nullptr, nullptr};
    dds_SubscriberQos subscriber_qos{};
    dds_DomainParticipant_get_default_subscriber_qos(side.participant.get(), &subscriber_qos);
    subscriber_qos.entity_factory.autoenable_created_entities = false;
    FillSubscriberQosLocked(&subscriber_qos);
    side.subscriber = std::unique_ptr<dds_Subscriber, SubscriberDeleter>(
        dds_DomainParticipant_create_subscriber(side.participant.get(), &subscriber_qos, nullptr, 0),
        SubscriberDeleter{side.participant.get()});
    dds_SubscriberQos_finalize(&subscriber_qos);
    if (side.subscriber == nullptr || dds_DomainParticipant_enable(side.participant.get()) != dds_RETCODE_OK ||
        dds_Subscriber_enable(side.subscriber.get()) != dds_RETCODE_OK) {
      RNR_LOG(4, "Recorder Cannot create a participant for a second type of topic %s", topic.topic_name.c_str());
      return {nullptr, nullptr};
    }
    side_participants_.push_back(std::move(side));
  }
  const SideParticipant &side = side_participants_[others - 1];
  topic.participant = side.participant.get();
  topic.subscriber = side.subscriber.get();
  return {topic.participant, topic.subscriber};
}

void Recorder::OnRecordDrDataAvailable(dds_DataReader *reader) {
  auto *capture = static_cast<CaptureReader *>(dds_Entity_get_context(reader, 1));
  if (capture == nullptr) return;
  for (;;) {
    if (closing_.load()) return;
    // A reader that Stop has taken out of its topic is being deleted, and its deletion waits
    // for this callback: take one more batch at most, however fast samples keep coming.
    bool retired = capture->live_reader.load() != reader;
    if (!retired && !HasRoomOrWaitsForIt(*capture)) return;
    if (CaptureBatch(*capture, reader) < static_cast<std::uint32_t>(kMaxSamplesPerTake) || retired) return;
  }
}

bool Recorder::HasRoomOrWaitsForIt(CaptureReader &capture) {
  if (database_.HasRoomForData()) return true;
  // On the list before asking again, so that room made between the two still kicks the reader.
  {
    std::lock_guard<std::mutex> lock(starved_mutex_);
    starved_.insert(&capture);
  }
  if (!database_.HasRoomForData()) return false;
  std::lock_guard<std::mutex> lock(starved_mutex_);
  starved_.erase(&capture);
  return true;
}

std::optional<Recorder::WriterEntry> Recorder::FindWriter(const dds_GUID &guid) {
  std::lock_guard<std::mutex> lock(writer_rows_mutex_);
  auto it = writer_rows_.find(guid);
  if (it == writer_rows_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t Recorder::CaptureBatch(CaptureReader &capture, dds_DataReader *reader, int64_t stop_ns,
                                     std::uint32_t *after_stop) {
  TopicInfo &topic = capture.topic;
  dds_DataSeq *data = capture.capture_data.get();
  dds_SampleInfoSeq *infos = capture.capture_info.get();
  dds_UnsignedLongSeq *sizes = capture.capture_size.get();
  if (dds_DataReader_raw_take(reader, nullptr, data, infos, sizes, kMaxSamplesPerTake, dds_ANY_SAMPLE_STATE,
                              dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE) != dds_RETCODE_OK) {
    return 0;
  }
  std::uint32_t count = dds_DataSeq_length(data);
  // A take hands out the samples of a keyed topic grouped by instance. Storing them in the order
  // their writers wrote them (source timestamps; stable, so a writer's own order stays) keeps a
  // replay from reordering the samples of different keys that arrived together.
  std::vector<std::uint32_t> &order = capture.capture_order;
  order.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [infos](std::uint32_t a, std::uint32_t b) {
    const dds_SampleInfo *x = dds_SampleInfoSeq_get(infos, a);
    const dds_SampleInfo *y = dds_SampleInfoSeq_get(infos, b);
    if (x == nullptr || y == nullptr) return false;
    if (x->source_timestamp.sec != y->source_timestamp.sec) return x->source_timestamp.sec < y->source_timestamp.sec;
    return x->source_timestamp.nanosec < y->source_timestamp.nanosec;
  });
  rnr_recorder_data_received_handler handler = nullptr;
  void *handler_context = nullptr;
  {
    std::lock_guard<std::mutex> lock(handler_mutex_);
    handler = data_received_handler_;
    handler_context = handler_context_;
  }
  dds_GUID last_writer{};
  std::optional<WriterEntry> last_entry;
  uint64_t *last_sequence = nullptr;  // the writer's slot in capture.last_sequence, once needed
  for (std::uint32_t i : order) {
    const dds_SampleInfo *info = dds_SampleInfoSeq_get(infos, i);
    if (info == nullptr) continue;
    const dds_GUID writer = dds_InstanceHandle_to_guid(&info->publication_handle);
    if (std::memcmp(&writer, &last_writer, sizeof writer) != 0) {
      last_writer = writer;
      last_entry = FindWriter(writer);
      last_sequence = nullptr;
    }
    // A writer's samples are taken from the reader of its own kind only (a volatile reader also
    // matches transient-local writers, a best-effort one reliable writers); a writer that is not
    // recorded (its partitions were not asked for) is dropped. A writer not announced yet is
    // stored: nothing else would keep its sample.
    if (last_entry && (!last_entry->recorded || !(last_entry->kind == capture.kind))) continue;
    // Every sample a writer sends has the next sequence number, disposes and unregisters
    // included: a gap is samples that never reached the reader (dropped by the network, the
    // socket or the reader's bound). A durable reader's history has gaps of its own (samples the
    // writer no longer kept), so only volatile readers count them.
    if (!capture.kind.durable && info->sequence_number != 0) {
      if (last_sequence == nullptr) last_sequence = &capture.last_sequence[writer];
      NoteSequence(capture, last_sequence, info->sequence_number);
    }
    if (after_stop != nullptr && WrittenAfter(*info, stop_ns)) ++*after_stop;
    if (!info->valid_data) continue;
    std::uint32_t size = dds_UnsignedLongSeq_get(sizes, i);
    const void *bytes = dds_DataSeq_get(data, i);
    if (bytes == nullptr) continue;
    RNR_LOG(1, "Recorder Recv Data{topic: %s, source_timestamp: %d.%03d}", topic.topic_name.c_str(),
            static_cast<int>(info->source_timestamp.sec), static_cast<int>(info->source_timestamp.nanosec / 1000000));
    if (handler != nullptr) {
      handler(reinterpret_cast<rnr_recorder *>(this), handler_context, topic.handler_type.load(), bytes, size);
    }
    RecordedData sample;
    sample.timestamp = SystemNowNs();
    sample.topic_id = topic.id;
    sample.source_timestamp = static_cast<int64_t>(info->source_timestamp.sec) * 1000000000 + info->source_timestamp.nanosec;
    sample.writer_id = last_entry ? last_entry->row : 0;
    database_.payloads().Take(size, &sample);
    if (size > 0) std::memcpy(sample.payload.get(), bytes, size);
    capture.capture_batch.push_back(std::move(sample));
  }
  dds_DataReader_raw_return_loan(reader, data, infos, sizes);
  database_.InsertDataBatch(capture.capture_batch);
  return count;
}

Recorder::~Recorder() {
  // From here on a callback that gets the mutex returns at once. The members then go in the
  // order the header gives: readers, built-in listener, subscriber, participant, each deletion
  // waiting for a callback that still runs (which returns at once), and only then what the
  // callbacks use: the sequences, the database (its inserter writes what is still queued) and
  // the mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> starved_lock(starved_mutex_);  // a kick under way ends first
  closing_.store(true);
}

}  // namespace rnr::core::record
