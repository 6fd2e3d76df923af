// The recording engine: joins a domain, watches the discovered DataWriters, creates one raw
// reader per recorded topic and stores every sample it takes in a record file.
#ifndef RNR_CORE_RECORDER_H
#define RNR_CORE_RECORDER_H

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rnr/database.h"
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

// One recorded topic.
struct TopicInfo {
  TopicInfo(std::uint32_t topic_id, std::string topic, std::string type)
      : id(topic_id), topic_name(std::move(topic)), type_name(std::move(type)) {}
  TopicInfo(const TopicInfo &) = delete;
  TopicInfo &operator=(const TopicInfo &) = delete;

  std::uint32_t id;
  std::string topic_name;
  std::string type_name;
  std::string metastring;                   // empty until the first writer's type is known
  bool with_key = false;                    // the topic's writers are of a keyed kind
  dds_TypeSupport *type_support = nullptr;  // delivered by a remote participant, owned
  dds_DataReader *reader = nullptr;         // the raw record reader, deleted by the recorder
  std::map<dds_GUID, std::unique_ptr<EntityInfo>, GuidLess> writers;  // QoS finalized by the recorder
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
  bool Init(int domain_id, std::string_view file_path, bool record_all);
  // Stores the topic in the file and records its writers from now on. False when the file
  // refuses it (the pair is already there, for one).
  bool AddTopic(std::string_view topic_name, std::string_view type_name);
  bool Start();
  void Stop();
  // Writes everything captured so far into the file.
  void Flush();
  void SetDataReceivedHandler(void *context, rnr_recorder_data_received_handler handler);

  // Listener callbacks: run on threads of the DDS library, one at a time with each other and
  // with the operations above.
  void OnBuiltinPubDataAvailable(dds_DataReader *reader);
  void OnRecordDrDataAvailable(dds_DataReader *reader);

 private:
  using TopicMap = std::map<TopicKey, std::unique_ptr<TopicInfo>>;

  bool AddTopicLocked(const std::string &topic_name, const std::string &type_name);
  TopicInfo *FindTopicLocked(const std::string &topic_name, const std::string &type_name);
  // Handles one announced writer; returns when its handling ends (done or failed).
  void HandlePublicationLocked(const dds_PublicationBuiltinTopicData &publication,
                               const dds_SampleInfo &info);
  dds_DataReader *CreateReader(TopicInfo &topic, const dds_DataReaderQos *qos);
  // Takes one batch of samples; returns how many the take delivered (0 when it failed).
  std::uint32_t CaptureBatchLocked(dds_DataReader *reader);
  std::uint32_t DiscoverBatchLocked(dds_DataReader *reader);

  bool record_all_ = false;
  int state_ = kInitial;
  dds_DomainParticipant *participant_ = nullptr;
  dds_Subscriber *subscriber_ = nullptr;
  dds_DataReader *builtin_reader_ = nullptr;  // belongs to the participant
  TopicMap topics_;
  Database database_;
  dds_DataSeq *data_seq_ = nullptr;
  dds_SampleInfoSeq *info_seq_ = nullptr;
  dds_UnsignedLongSeq *size_seq_ = nullptr;
  std::vector<std::uint32_t> batch_order_;  // storage order of the batch being captured
  rnr_recorder_data_received_handler data_received_handler_ = nullptr;
  void *handler_context_ = nullptr;

  // Serialises the listener callbacks with each other and with the public operations: it
  // guards every member above once Init has returned, and closing_.
  std::mutex mutex_;
  // Set first thing by the destructor: a callback that gets the mutex afterwards returns at
  // once, so none does work while the recorder is torn down.
  bool closing_ = false;
};

}  // namespace rnr::core::record

#endif
