#include "rnr/replayer.h"

#include <sys/prctl.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "dds_topic.h"
#include "rnr/logging.h"
#include "rnr/printable.h"
#include "rnr/replay_schedule.h"

namespace rnr::core::replay {

namespace {

// The readers of the domain get this long to match the new writers before the first sample.
constexpr std::int64_t kMatchWaitNs = 1000000000;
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

  // The initial second lets the readers of the domain match the new writers; a stop ends it.
  clock_->SleepUntil(clock_->NowNs() + kMatchWaitNs, 0, [this] { return state_.load() != kStopped; });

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
  database_.Stop();
}

}  // namespace rnr::core::replay
