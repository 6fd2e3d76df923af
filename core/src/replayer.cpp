#include "rnr/replayer.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "dds_topic.h"
#include "rnr/logging.h"
#include "rnr/printable.h"
#include "rnr/replay_schedule.h"

namespace rnr::core::replay {

namespace {

// Discovered readers taken from the built-in reader at a time.
constexpr std::int32_t kDiscoveredPerTake = 32;
// A paused loop looks at its state again at least this often.
constexpr std::int64_t kPauseRecheckNs = 1000000000;
// A sleeping thread wakes up some tens of microseconds late on a loaded or virtual machine. The
// last stretch before a sample is due is therefore spent watching the clock: at most this long,
// and at most a tenth of the time since the previous sample was due, so that a fast stream does
// not keep a core busy (a 10 kHz stream watches 10 us a sample, a 10 Hz one 200 us).
constexpr std::int64_t kMaxSpinNs = 200000;
constexpr std::int64_t kSpinShareOfGap = 10;

}  // namespace

bool Replayer::Init(std::string file_path, int domain_id, const IdlTypes *idl_types) {
  file_path_ = std::move(file_path);
  if (!database_.Open(file_path_)) {
    RNR_LOG(4, "Replayer Cannot create replayer participant");
    return false;
  }

  dds_DomainParticipantFactory *factory = dds_DomainParticipantFactory_get_instance();
  dds_DomainParticipantFactoryQos factory_qos{};
  factory_qos.entity_factory.autoenable_created_entities = true;
  dds_DomainParticipantFactory_set_qos(factory, &factory_qos);

  participant_ = dds_DomainParticipantFactory_create_participant(factory, domain_id, &dds_PARTICIPANT_QOS_DEFAULT,
                                                                 nullptr, 0);
  if (participant_ == nullptr) {
    RNR_LOG(4, "Replayer Cannot create replayer participant");
    return false;
  }

  // Discovery of the readers on the domain runs from now on: the built-in subscriptions reader
  // collects from its first use, so it is used at once, before any writer exists.
  discovery_started_ns_ = clock_->NowNs();
  discovered_data_ = dds_DataSeq_create(kDiscoveredPerTake);
  discovered_infos_ = dds_SampleInfoSeq_create(kDiscoveredPerTake);
  dds_Subscriber *builtin = dds_DomainParticipant_get_builtin_subscriber(participant_);
  if (builtin != nullptr) subscriptions_ = dds_Subscriber_get_contained_datareader_by_name(builtin, "dds_BuiltinSubscriptions");
  if (subscriptions_ == nullptr || discovered_data_ == nullptr || discovered_infos_ == nullptr) {
    RNR_LOG(3, "Replayer Cannot follow the discovery of readers: the replay will not wait for them");
    subscriptions_ = nullptr;
  } else {
    TakeDiscoveredReaders();
  }

  // Writers are made disabled and enabled one by one, so that a failure shows per topic.
  dds_PublisherQos publisher_qos{};
  dds_DomainParticipant_get_default_publisher_qos(participant_, &publisher_qos);
  publisher_qos.entity_factory.autoenable_created_entities = false;
  publisher_ = dds_DomainParticipant_create_publisher(participant_, &publisher_qos, nullptr, 0);
  dds_PublisherQos_finalize(&publisher_qos);

  std::vector<rnr::core::TopicInfo> rows = database_.GetTopics();
  if (rows.empty()) {
    RNR_LOG(4, "Replayer Cannot get topic list from database");
    return false;
  }

  for (const rnr::core::TopicInfo &row : rows) {
    // The count's failure value (all bits set) reads as -1 and skips the topic like an empty one.
    auto count = static_cast<std::int32_t>(database_.GetDataCount(row.GetId()));
    if (count <= 0) {
      RNR_LOG(2, "Replayer No data! Skip creating datawriter info on topic(name: %s, type_name: %s)",
              row.GetTopicName().c_str(), row.GetTypeName().c_str());
      continue;
    }
    auto topic = std::make_unique<TopicInfo>();
    topic->topic_id = row.GetId();
    topic->type_name = row.GetTypeName();
    topic->topic_name = row.GetTopicName();
    topic->with_key = row.IsWithKey();

    EntityInfo writer_info = database_.GetWriterInfo(row.GetId());
    topic->reliability = writer_info.qos.reliability.kind;
    topic->durability = writer_info.qos.durability.kind;
    // The file keeps no history policy. A reliable writer that kept only the last sample would
    // drop samples that a slower reader has not acknowledged yet, as soon as a burst comes:
    // a volatile one keeps them all and waits for its readers instead. A transient-local one
    // keeps the default, so that late joiners get what the recorded writer would have kept.
    if (writer_info.qos.reliability.kind == dds_RELIABLE_RELIABILITY_QOS &&
        writer_info.qos.durability.kind == dds_VOLATILE_DURABILITY_QOS) {
      writer_info.qos.history.kind = dds_KEEP_ALL_HISTORY_QOS;
      writer_info.qos.resource_limits.max_samples = dds_LENGTH_UNLIMITED;
      writer_info.qos.resource_limits.max_instances = dds_LENGTH_UNLIMITED;
      writer_info.qos.resource_limits.max_samples_per_instance = dds_LENGTH_UNLIMITED;
    }
    std::string metastring = row.GetMetaString();
    if (metastring.empty() && idl_types != nullptr) {
      // Recorded without a description: an IDL file's type of that name makes the writer typed.
      std::optional<IdlTypes::Found> found = idl_types->Find(row.GetTypeName());
      if (found && !found->metastring.empty()) {
        metastring = found->metastring;
        RNR_LOG(2, "Replayer %s: type description of %s from %s", Printable(row.GetTopicName()).c_str(),
                Printable(row.GetTypeName()).c_str(), Printable(found->file).c_str());
      } else if (found) {
        RNR_LOG(3, "Replayer %s: type %s in %s cannot describe the topic (%s); its samples are written as recorded",
                Printable(row.GetTopicName()).c_str(), Printable(row.GetTypeName()).c_str(),
                Printable(found->file).c_str(), found->error.c_str());
      }
    }
    dds_DataWriter *writer = CreateDataWriter(*topic, metastring, &writer_info.qos);
    if (writer != nullptr) {
      topic->data_writer = writer;
      dds_Entity_set_context(writer, 0, this);
      dds_Entity_set_context(writer, 1, topic.get());
      topics_[topic->topic_id] = std::move(topic);
    } else {
      RNR_LOG(4, "Replayer Cannot create datawriter");
    }
    dds_DataWriterQos_finalize(&writer_info.qos);
  }
  return true;
}

dds_DataWriter *Replayer::CreateDataWriter(TopicInfo &topic, const std::string &metastring,
                                           const dds_DataWriterQos *qos) {
  dds_TypeSupport *type_support = nullptr;
  if (!metastring.empty()) {
    type_support = dds_TypeSupport_create(metastring.c_str());
    if (type_support != nullptr) dds_TypeSupport_early_initialize(type_support);
  } else {
    type_support = topic.with_key ? dds_TypeSupport_raw_create_w_key() : dds_TypeSupport_raw_create();
  }
  dds_Topic *dds_topic = RegisterTypeAndCreateTopic(participant_, type_support, topic.topic_name, topic.type_name);
  if (dds_topic == nullptr) return nullptr;

  dds_DataWriter *writer = dds_Publisher_create_datawriter(publisher_, dds_topic, qos, nullptr, 0);
  if (writer == nullptr) return nullptr;
  dds_ReturnCode_t ret = dds_DataWriter_enable(writer);
  if (ret != dds_RETCODE_OK) {
    RNR_LOG(4, "Replayer Cannot enable datawriter: ret=%s", dds_ReturnCode_to_string(ret));
    dds_Publisher_delete_datawriter(publisher_, writer);
    return nullptr;
  }
  RNR_LOG(2, "Replayer Create DataWriter with topic_name: %s, type_name: %s", topic.topic_name.c_str(),
          topic.type_name.c_str());
  return writer;
}

bool Replayer::TakeDiscoveredReaders() {
  if (subscriptions_ == nullptr) return false;
  bool changed = false;
  const std::int64_t now_ns = clock_->NowNs();
  for (;;) {
    if (dds_DataReader_take(subscriptions_, discovered_data_, discovered_infos_, kDiscoveredPerTake, dds_ANY_SAMPLE_STATE,
                            dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE) != dds_RETCODE_OK) {
      return changed;
    }
    const std::uint32_t count = dds_DataSeq_length(discovered_data_);
    for (std::uint32_t i = 0; i < count; ++i) {
      const dds_SampleInfo *info = dds_SampleInfoSeq_get(discovered_infos_, i);
      if (info == nullptr) continue;
      // The instance handle holds the reader's GUID, also on the sample that says it is gone.
      const dds_GUID guid = dds_InstanceHandle_to_guid(&info->instance_handle);
      std::string key(reinterpret_cast<const char *>(guid.prefix), sizeof guid.prefix);
      key.append(reinterpret_cast<const char *>(&guid.entity_id), sizeof guid.entity_id);
      const void *sample = dds_DataSeq_get(discovered_data_, i);
      if (!info->valid_data || sample == nullptr) {
        auto gone = discovered_readers_.find(key);
        if (gone != discovered_readers_.end()) {
          changed |= IsReplayedTopic(gone->second.topic_name);
          discovered_readers_.erase(gone);
        }
        continue;
      }
      const auto &data = *static_cast<const dds_SubscriptionBuiltinTopicData *>(sample);
      DiscoveredReader reader;
      reader.topic_name = data.topic_name_full[0] != '\0' ? data.topic_name_full : data.topic_name;
      reader.type_name = data.type_name_full[0] != '\0' ? data.type_name_full : data.type_name;
      reader.reliability = data.reliability.kind;
      reader.durability = data.durability.kind;
      if (discovered_readers_.count(key) == 0) {
        RNR_LOG(1, "Replayer Discovered a reader of topic %s (type %s) %.3f s after the participant was made",
                reader.topic_name.c_str(), reader.type_name.c_str(),
                static_cast<double>(now_ns - discovery_started_ns_) / 1e9);
      }
      changed |= IsReplayedTopic(reader.topic_name);
      discovered_readers_[key] = std::move(reader);
    }
    dds_DataReader_return_loan(subscriptions_, discovered_data_, discovered_infos_);
    if (count < static_cast<std::uint32_t>(kDiscoveredPerTake)) return changed;
  }
}

bool Replayer::IsReplayedTopic(const std::string &topic_name) const {
  return std::any_of(topics_.begin(), topics_.end(),
                     [&](const auto &entry) { return entry.second->topic_name == topic_name; });
}

int Replayer::CountMatchingReaders(const TopicInfo &topic) const {
  int matching = 0;
  for (const auto &entry : discovered_readers_) {
    const DiscoveredReader &reader = entry.second;
    if (reader.topic_name != topic.topic_name || reader.type_name != topic.type_name) continue;
    if (reader.reliability == dds_RELIABLE_RELIABILITY_QOS && topic.reliability != dds_RELIABLE_RELIABILITY_QOS) continue;
    if (reader.durability > topic.durability) continue;
    ++matching;
  }
  return matching;
}

// Which readers are "on the domain" is what discovery has reported, and right after the
// participant is made discovery is still under way: a reader it has not reported yet cannot be
// counted, and a writer has nothing to wait for while none is known. So the replayer does not
// decide before discovery has run kDiscoverySettleNs since the participant was made and no reader
// of a replayed topic has come or gone for kDiscoveryQuietNs. Measured in the tests' loopback-only
// network namespace (about 100 replays): a Cyclone reader already on the domain is reported 5 to
// 30 ms after the participant is made; a Fast DDS 2.9 reader after 20 to 130 ms in 40 % of the
// runs and after 1.00 to 1.13 s in the other 60 %, however long it had been there; hence 1.5 s.
// A Cyclone writer matches a reader as discovery reports it, so the readers found are the ones
// the writers have matched, but for what the discovery data here does not carry (partitions,
// data representation: a writer of recorded XCDR2 samples does not match a reader that takes
// XCDR1 only, as Fast DDS 2.9's): the log says "found", not "matched". A reliable writer keeps
// what it writes for each matched reliable reader until that reader acknowledges it, so a
// reader whose own side matches the writer a little later still gets the first sample.
void Replayer::WaitForReaders() {
  if (wait_for_readers_ns_ <= 0 || topics_.empty() || subscriptions_ == nullptr) return;
  const std::int64_t started_ns = clock_->NowNs();
  const std::int64_t deadline_ns = started_ns + wait_for_readers_ns_;
  const std::int64_t settled_ns = discovery_started_ns_ + kDiscoverySettleNs;
  std::int64_t last_change_ns = discovery_started_ns_;
  bool decided = false;
  std::int64_t now_ns = started_ns;
  for (;;) {
    now_ns = clock_->NowNs();
    if (TakeDiscoveredReaders()) last_change_ns = now_ns;
    if (now_ns >= settled_ns && now_ns - last_change_ns >= kDiscoveryQuietNs) {
      decided = true;
      break;
    }
    if (now_ns >= deadline_ns) break;
    clock_->SleepUntil(std::min(now_ns + kReaderPollNs, deadline_ns), 0, [this] { return state_.load() != kStopped; });
    if (state_.load() == kStopped) return;
  }

  std::vector<const TopicInfo *> in_file_order;
  for (const auto &entry : topics_) in_file_order.push_back(entry.second.get());
  std::sort(in_file_order.begin(), in_file_order.end(),
            [](const TopicInfo *a, const TopicInfo *b) { return a->topic_id < b->topic_id; });
  std::string counts;
  for (const TopicInfo *topic : in_file_order) {
    const int readers = CountMatchingReaders(*topic);
    if (!counts.empty()) counts += ", ";
    counts += "'" + topic->topic_name + "' " +
              (readers == 0 ? std::string("no reader") : std::to_string(readers) + (readers == 1 ? " reader" : " readers"));
  }
  const double waited_s = static_cast<double>(now_ns - started_ns) / 1e9;
  if (decided) {
    RNR_LOG(2, "Replayer Waited %.3f s for readers; found: %s", waited_s, counts.c_str());
  } else {
    RNR_LOG(2, "Replayer Gave up waiting for readers after %.3f s, before discovery had settled; found so far: %s",
            waited_s, counts.c_str());
  }
}

void Replayer::SetStateAndWake(State state) {
  state_.store(state);
  clock_->Wake();
}

void Replayer::Start() {
  if (replay_thread_.joinable()) {
    RNR_LOG(3, "Replayer Cannot start: the previous replay has not been stopped");
    return;
  }
  SetStateAndWake(kRunning);
  try {
    replay_thread_ = std::thread(&Replayer::RunReplay, this);
  } catch (const std::system_error &) {
    RNR_LOG(4, "Replayer Cannot start the replay thread");
    SetStateAndWake(kStopped);
  }
}

void Replayer::Pause() { SetStateAndWake(kPaused); }

void Replayer::Resume() { SetStateAndWake(kRunning); }

void Replayer::Stop() {
  SetStateAndWake(kStopped);
  if (replay_thread_.joinable()) replay_thread_.join();
}

void Replayer::RunReplay() {
  // Wake-ups of this thread are what the gaps are made of: ask the kernel not to defer them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  // The readers of the domain match the writers first, then the fixed start delay; a stop ends
  // either at once.
  WaitForReaders();
  if (start_delay_ns_ > 0) {
    clock_->SleepUntil(clock_->NowNs() + start_delay_ns_, 0, [this] { return state_.load() != kStopped; });
  }

  DatabaseStream stream = database_.GetDataStream();
  ReplaySchedule schedule;
  std::int64_t previous_due_ns = 0;
  while (state_.load() != kStopped) {
    if (state_.load() == kPaused) {
      clock_->SleepUntil(clock_->NowNs() + kPauseRecheckNs, 0, [this] { return state_.load() == kPaused; });
      if (state_.load() == kRunning) schedule.Resume(clock_->NowNs());
      continue;
    }

    StreamedData sample{};
    if (!stream.Next(&sample)) break;

    const std::int64_t read_ns = clock_->NowNs();
    const std::int64_t due_ns = schedule.Due(sample.timestamp, read_ns);
    if (due_ns > read_ns) {
      // A pause or stop ends the wait early; the pending sample is then written at once.
      const std::int64_t spin_ns = std::clamp((due_ns - previous_due_ns) / kSpinShareOfGap, std::int64_t{0}, kMaxSpinNs);
      clock_->SleepUntil(due_ns, spin_ns, [this] { return state_.load() == kRunning; });
    }
    previous_due_ns = due_ns;

    auto found = topics_.find(sample.topic_id);
    if (found == topics_.end()) continue;  // a topic without writer: paced, not written
    const TopicInfo &topic = *found->second;
    const std::int64_t written_ns = clock_->NowNs();
    dds_ReturnCode_t ret = dds_DataWriter_raw_write(topic.data_writer, sample.data, sample.size);
    if (ret != dds_RETCODE_OK) {
      RNR_LOG(4, "Replayer Cannot write data (_id: %d, ret=%s)", static_cast<int>(sample.row_id),
              dds_ReturnCode_to_string(ret));
    } else {
      RNR_LOG(1, "Replayer Write Data(_id=%d, topic_id=%d)", static_cast<int>(sample.row_id),
              static_cast<int>(sample.topic_id));
    }
    if (sample_written_observer_) {
      sample_written_observer_(WrittenSample{sample.row_id, sample.topic_id, topic.topic_name, sample.timestamp,
                                             written_ns, ret == dds_RETCODE_OK});
    }
  }

  if (finished_handler_ != nullptr) finished_handler_(reinterpret_cast<rnr_replayer *>(this));
}

Replayer::~Replayer() {
  // A replay still running or paused is stopped first: a paused loop never reaches the end of
  // the data, and waiting for a running one to finish could take as long as the recording.
  if (replay_thread_.joinable()) {
    std::int32_t state = state_.load();
    if (state == kRunning || state == kPaused) state_.store(kStopped);
    clock_->Wake();
    replay_thread_.join();
  }
  for (auto &entry : topics_) {
    if (entry.second->data_writer != nullptr) {
      dds_Publisher_delete_datawriter(publisher_, entry.second->data_writer);
      entry.second->data_writer = nullptr;
    }
  }
  if (publisher_ != nullptr) {
    dds_DomainParticipant_delete_publisher(participant_, publisher_);
    publisher_ = nullptr;
  }
  if (participant_ != nullptr) {
    dds_DomainParticipantFactory_delete_participant(dds_DomainParticipantFactory_get_instance(), participant_);
    participant_ = nullptr;
  }
  if (discovered_data_ != nullptr) dds_DataSeq_delete(discovered_data_);
  if (discovered_infos_ != nullptr) dds_SampleInfoSeq_delete(discovered_infos_);
  database_.Stop();
}

}  // namespace rnr::core::replay
