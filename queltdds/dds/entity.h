// Inside the library: the objects behind the public entity handles. Each public handle type is
// a struct derived from qdds::Entity (the base sits at offset 0, so a handle passed as void*
// finds its Entity). Cyclone entities exist only while our entity is enabled.
//
// Everything in queltdds/dds is the DDS layer on Cyclone DDS; it uses types (the type model,
// the cdr_ functions) and Cyclone, and nothing in types uses it.
#ifndef QUELTDDS_DDS_ENTITY_H
#define QUELTDDS_DDS_ENTITY_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dds/dds.h>

#include "queltdds/cdr.h"
#include "queltdds/entities.h"

namespace qdds {

enum class Kind : uint32_t { Participant = 1, Publisher, Subscriber, Topic, Reader, Writer };

constexpr uint32_t kEntityMagic = 0x71646473u;

struct Entity {
  explicit Entity(Kind k) : kind(k) {}
  virtual ~Entity() { magic = 0; }
  Entity(const Entity &) = delete;
  Entity &operator=(const Entity &) = delete;

  uint32_t magic = kEntityMagic;
  const Kind kind;
  std::atomic<void *> context[2] = {nullptr, nullptr};
  // Set when enable succeeded; the Cyclone entity exists from then on until deletion.
  std::atomic<bool> enabled{false};
  // Created while the parent's autoenable flag was on: enabling the parent enables it.
  bool enable_with_parent = false;
};

// The entity behind a handle, or null when it is not one of ours of that kind.
template <typename T>
T *AsEntity(void *handle, Kind kind) {
  if (handle == nullptr) return nullptr;
  auto *e = static_cast<Entity *>(handle);
  if (e->magic != kEntityMagic || e->kind != kind) return nullptr;
  return static_cast<T *>(e);
}

// One type registration of a participant: what the raw sertype needs to know.
struct TypeRegistration {
  ~TypeRegistration();
  std::string type_name;
  bool keyed = false;
  bool xcdr2 = false;          // writers send XCDR2
  std::string metastring;      // empty for raw type supports
  cdr_meta *meta = nullptr;    // parsed metastring, owned; null for raw ones
};

// Process-wide lock of the entity tree: creation, enabling and deletion of entities, the
// participants' child lists, type registrations and topics. Never held while waiting for a
// listener callback or on the network.
std::recursive_mutex &TreeMutex();

// Unlimited reads take at most this many samples per Cyclone call.
constexpr int32_t kTakeChunk = 256;

// A Cyclone return code as ours.
inline dds_ReturnCode_t FromCyclone(dds_return_t rc) {
  if (rc >= 0) return dds_RETCODE_OK;
  if (rc >= -dds_RETCODE_ILLEGAL_OPERATION) return -rc;
  return dds_RETCODE_ERROR;
}

// Our durations to Cyclone's and back (infinite maps to infinite).
dds_duration_t ToCycloneDuration(const dds_Duration_t &d);
dds_Duration_t FromCycloneDuration(dds_duration_t d);

}  // namespace qdds

struct DiscoveryState;

struct _dds_Topic : qdds::Entity {
  _dds_Topic() : Entity(qdds::Kind::Topic) {}
  ~_dds_Topic() override;
  dds_DomainParticipant *participant = nullptr;
  std::string name;
  std::string type_name;
  dds_TopicQos qos{};
  std::shared_ptr<qdds::TypeRegistration> type;
  dds_entity_t cyclone = 0;  // made with the first enabled reader or writer
  struct ddsi_sertype *sertype = nullptr;  // the sertype in use, held by the Cyclone topic
};

// State of a reader's listener: calls are serialised, re-run while samples remain, and
// deletion waits for a running call.
struct ListenerState {
  std::mutex mutex;  // guards everything below
  std::condition_variable idle;
  dds_DataReaderListener listener{};
  bool has_listener = false;
  bool running = false;
  bool pending = false;   // data arrived while a call ran: run again
  bool closing = false;   // deletion begun: no call starts
  std::thread::id runner;
};

struct _dds_DataReader : qdds::Entity {
  _dds_DataReader() : Entity(qdds::Kind::Reader) {}
  ~_dds_DataReader() override;
  dds_Subscriber *subscriber = nullptr;
  dds_Topic *topic = nullptr;
  dds_DataReaderQos qos{};
  bool builtin = false;             // one of the built-in readers:
  bool subscriptions = false;       // the subscriptions one, else the publications one
  std::atomic<bool> in_use{false};  // built-in: a listener was set or a take made
  dds_entity_t cyclone = 0;
  dds_entity_t read_condition = 0;  // any sample: tells whether samples remain
  ListenerState ls;
  std::atomic<uint64_t> takes{0};   // successful takes, to see a callback make progress
  // Samples taken from Cyclone but not yet handed out, in arrival order: Cyclone's take groups
  // samples by instance, and a recording must keep the order in which they came.
  struct Staged {
    struct ddsi_serdata *sd;
    dds_sample_info_t info;
  };
  std::mutex take_mutex;  // guards staged
  std::deque<Staged> staged;
  // The last take emptied the reader (got fewer than it asked for): a sample that comes later
  // calls the listener anew, so the dispatcher need not look.
  std::atomic<bool> drained{true};
  // Cyclone's handles of the matched writers whose samples this reader has handed out, with
  // their GUIDs (under take_mutex): a sample's publication handle is its writer's GUID, as the
  // built-in publications reader gives it.
  std::map<uint64_t, dds_GUID> writer_guids;
};

struct _dds_DataWriter : qdds::Entity {
  _dds_DataWriter() : Entity(qdds::Kind::Writer) {}
  ~_dds_DataWriter() override;
  dds_Publisher *publisher = nullptr;
  dds_Topic *topic = nullptr;
  dds_DataWriterQos qos{};
  dds_entity_t cyclone = 0;
  struct ddsi_sertype *sertype = nullptr;  // the topic's sertype, for building samples
};

struct _dds_Subscriber : qdds::Entity {
  _dds_Subscriber() : Entity(qdds::Kind::Subscriber) {}
  ~_dds_Subscriber() override;
  dds_DomainParticipant *participant = nullptr;
  dds_SubscriberQos qos{};
  bool builtin = false;
  dds_entity_t cyclone = 0;
  std::vector<dds_DataReader *> readers;
};

struct _dds_Publisher : qdds::Entity {
  _dds_Publisher() : Entity(qdds::Kind::Publisher) {}
  ~_dds_Publisher() override;
  dds_DomainParticipant *participant = nullptr;
  dds_PublisherQos qos{};
  dds_entity_t cyclone = 0;
  std::vector<dds_DataWriter *> writers;
};

struct _dds_DomainParticipant : qdds::Entity {
  _dds_DomainParticipant() : Entity(qdds::Kind::Participant) {}
  ~_dds_DomainParticipant() override;
  dds_DomainId_t domain_id = 0;
  dds_DomainParticipantQos qos{};
  dds_entity_t cyclone = 0;
  std::vector<dds_Publisher *> publishers;
  std::vector<dds_Subscriber *> subscribers;
  std::vector<dds_Topic *> topics;
  std::map<std::string, std::shared_ptr<qdds::TypeRegistration>> types;
  dds_Subscriber *builtin_subscriber = nullptr;
  dds_DataReader *builtin_publications = nullptr;
  dds_DataReader *builtin_subscriptions = nullptr;
  DiscoveryState *discovery = nullptr;  // exists while enabled
  // The bound of one writer's type lookup, in nanoseconds (DDS_INFINITY: none).
  std::atomic<int64_t> type_lookup_timeout{DDS_SECS(2)};
};

struct _dds_TypeSupport {
  bool raw = true;
  bool keyed = false;
  bool delivered = false;  // handed out by lookup_delivered_types
  std::string metastring;
  cdr_meta *meta = nullptr;  // owned, for metastring type supports
};

namespace qdds {

// Listener dispatch: runs the reader's data-available callback, again while samples remain and
// the last call took some. Safe from any thread; concurrent calls fold into the running one.
void DispatchDataAvailable(dds_DataReader *reader);
// Deletion: no call starts after this returns, and a running one (on another thread) has
// returned.
void CloseListener(dds_DataReader *reader);
// Whether the reader still holds samples (a Cyclone call for raw readers).
bool ReaderHasSamples(dds_DataReader *reader);
// Releases the samples a raw reader took from Cyclone but did not hand out (deletion).
void DropStaged(dds_DataReader *reader);
// Has the participant's discovery thread run the reader's callback (samples that no arrival
// will announce again); ForgetReader, before deletion, cancels that and waits for a run.
void KickReader(dds_DataReader *reader);
void ForgetReader(dds_DataReader *reader);

// Built-in publications and subscriptions: started when the participant is enabled, stopped
// before it goes. The names of the built-in readers:
constexpr char kBuiltinPublicationsName[] = "dds_BuiltinPublications";
constexpr char kBuiltinSubscriptionsName[] = "dds_BuiltinSubscriptions";
bool StartDiscovery(dds_DomainParticipant *participant);
void StopDiscovery(dds_DomainParticipant *participant);
// A caller set a built-in reader's listener or takes from it: the subscriptions reader collects
// from then on.
void UseBuiltinReader(dds_DataReader *reader);
dds_ReturnCode_t BuiltinTake(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos, int32_t max_samples);
bool BuiltinHasSamples(dds_DataReader *reader);
dds_ReturnCode_t BuiltinReturnLoan(dds_DataReader *reader, dds_DataSeq *data, dds_SampleInfoSeq *infos);
// The metastrings delivered for a type name.
std::vector<std::string> DeliveredTypes(dds_DomainParticipant *participant, const std::string &type_name);

}  // namespace qdds

#endif
