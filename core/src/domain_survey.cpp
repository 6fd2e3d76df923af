/*
 * Keeps track of the writers and readers announced on a DDS domain and hands them out grouped by
 * topic and type. Start creates a participant and puts a listener on its two built-in readers; a
 * callback finds its survey through the reader's context and drains the reader into writers_ or
 * readers_, both keyed by GUID. Snapshot builds its answer from copies of those entries. mutex_
 * guards the two maps and also data_ and infos_, the sequences that both readers take into.
 */
#include "rnr/domain_survey.h"

#include <cstdio>
#include <cstring>

#include "rnr/logging.h"
#include "rnr/partitions.h"

namespace rnr::core {

namespace {

// Largest batch per take; a callback keeps taking while a take comes back full.
constexpr int32_t kMaxPerTake = 32;

// The common entries of the DDS Foundation's RTPS vendor-id table.
struct VendorEntry {
  uint8_t id[2];
  const char *name;
};
constexpr VendorEntry kVendors[] = {
    {{0x01, 0x01}, "RTI Connext"},
    {{0x01, 0x02}, "OpenSplice (ADLINK)"},
    {{0x01, 0x03}, "OpenDDS (OCI)"},
    {{0x01, 0x04}, "Mil-DDS (MilSoft)"},
    {{0x01, 0x05}, "InterCOM DDS (Kongsberg)"},
    {{0x01, 0x06}, "CoreDX DDS (Twin Oaks)"},
    {{0x01, 0x07}, "Lakota Technical Solutions"},
    {{0x01, 0x08}, "ICOUP Consulting"},
    {{0x01, 0x09}, "Diamond DDS (ETRI)"},
    {{0x01, 0x0a}, "RTI Connext Micro"},
    {{0x01, 0x0b}, "Vortex Cafe (ADLINK)"},
    {{0x01, 0x0c}, "Vortex Gateway (ADLINK)"},
    {{0x01, 0x0d}, "Vortex Lite (ADLINK)"},
    {{0x01, 0x0e}, "Qeo (Technicolor)"},
    {{0x01, 0x0f}, "eProsima Fast DDS"},
    {{0x01, 0x10}, "Eclipse Cyclone DDS"},
    {{0x01, 0x11}, "GurumDDS (Gurum Networks)"},
    {{0x01, 0x12}, "RustDDS (Atostek)"},
    {{0x01, 0x13}, "ZRDDS (Nanjing Zhenrong)"},
    {{0x01, 0x14}, "Dust DDS (S2E Software Systems)"},
    {{0x01, 0x20}, "Vortex Cloud (ADLINK)"},
};

// Slot 0 of the reader's context holds the survey; Start fills it before it sets the listener.
DomainSurvey *SurveyOf(dds_DataReader *reader) {
  return static_cast<DomainSurvey *>(dds_Entity_get_context(reader, 0));
}

void OnBuiltinDataAvailable(dds_DataReader *reader) {
  if (DomainSurvey *survey = SurveyOf(reader)) survey->OnDataAvailable(reader);
}

// The whole name when the announcement gave one, else the (possibly cut) array.
std::string WholeName(const char *full, const char (&array)[dds_BUILTIN_NAME_MAX]) {
  if (full != nullptr && full[0] != '\0') return full;
  // strnlen stops at the end of the array, so a name that fills it without a closing zero is still
  // read within bounds.
  return std::string(array, strnlen(array, sizeof array));
}

// One body for publications and subscriptions, whose data have the same field names for all that
// is read here. The GUID is passed in because the caller takes it from the instance handle, the
// same value that keys the maps.
template <typename BuiltinData>
SurveyEndpoint EndpointOf(const BuiltinData &data, const dds_GUID &guid) {
  SurveyEndpoint endpoint;
  endpoint.guid = guid;
  endpoint.vendor_id[0] = data.vendor_id[0];
  endpoint.vendor_id[1] = data.vendor_id[1];
  endpoint.has_type_information = data.has_type_information;
  endpoint.keyed = IsKeyedEntityKind(guid.entity_id);
  endpoint.reliability = data.reliability.kind;
  endpoint.durability = data.durability.kind;
  endpoint.partitions = PartitionNames(data.partition_count, data.partition_names);
  return endpoint;
}

}  // namespace

std::string VendorName(const uint8_t (&vendor_id)[2]) {
  for (const auto &vendor : kVendors) {
    if (vendor.id[0] == vendor_id[0] && vendor.id[1] == vendor_id[1]) return vendor.name;
  }
  return {};
}

// The id 01 10 gives "Eclipse Cyclone DDS"; an id that the table lacks, such as 01 63, gives its
// two bytes as "01 63".
std::string VendorText(const uint8_t (&vendor_id)[2]) {
  std::string name = VendorName(vendor_id);
  if (!name.empty()) return name;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x %02x", vendor_id[0], vendor_id[1]);
  return hex;
}

// In RTPS the low bits of an entity id tell writer from reader and keyed from keyless: 2 is a
// writer with key, 7 a reader with key. The mask drops the bits that mark built-in and vendor
// entities, so 0x000001c2 counts as keyed just like 0x00000102, while 0x00000103 does not.
bool IsKeyedEntityKind(uint32_t entity_id) {
  uint32_t kind = entity_id & 0x0Fu;
  return kind == 0x02u || kind == 0x07u;
}

bool DomainSurvey::GuidOrder::operator()(const dds_GUID &a, const dds_GUID &b) const {
  // The order GuidText shows: prefix bytes, then the entity id.
  int prefix = std::memcmp(a.prefix, b.prefix, sizeof a.prefix);
  return prefix != 0 ? prefix < 0 : a.entity_id < b.entity_id;
}

// Also cleans up after a Start that stopped halfway, which is why each pointer is checked on its
// own.
DomainSurvey::~DomainSurvey() {
  // Listeners off first: the library starts no further callback, and the participant's deletion
  // waits for one that still runs.
  if (publications_ != nullptr) dds_DataReader_set_listener(publications_, nullptr, 0);
  if (subscriptions_ != nullptr) dds_DataReader_set_listener(subscriptions_, nullptr, 0);
  if (participant_ != nullptr) {
    dds_DomainParticipantFactory_delete_participant(dds_DomainParticipantFactory_get_instance(), participant_);
  }
}

// Works once per object: participant_ stays set even when a later step fails, so a second call
// returns false and the destructor deletes what was made.
bool DomainSurvey::Start(int domain_id) {
  dds_DomainParticipantFactory *factory = dds_DomainParticipantFactory_get_instance();
  if (factory == nullptr || participant_ != nullptr) return false;
  dds_DomainParticipantQos qos{};
  dds_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
  participant_ = dds_DomainParticipantFactory_create_participant(factory, domain_id, &qos, nullptr, 0);
  dds_DomainParticipantQos_finalize(&qos);
  if (participant_ == nullptr) {
    RNR_LOG(4, "DomainSurvey Cannot create DomainParticipant on domain %d", domain_id);
    return false;
  }
  // Types are not needed here: without lookups every writer is delivered once, at once.
  dds_Duration_t no_lookup{0, 0};
  dds_DomainParticipant_set_type_lookup_timeout(participant_, &no_lookup);

  // Both sequences must exist before a listener is set, since a callback takes straight into them.
  data_ = {dds_DataSeq_create(kMaxPerTake), dds_DataSeq_delete};
  infos_ = {dds_SampleInfoSeq_create(kMaxPerTake), dds_SampleInfoSeq_delete};
  dds_Subscriber *builtin = dds_DomainParticipant_get_builtin_subscriber(participant_);
  if (builtin == nullptr || data_ == nullptr || infos_ == nullptr) return false;
  dds_DataReaderListener listener{};
  listener.on_data_available = OnBuiltinDataAvailable;
  for (auto [name, reader] : {std::pair{"dds_BuiltinPublications", &publications_},
                              std::pair{"dds_BuiltinSubscriptions", &subscriptions_}}) {
    dds_DataReader *found = dds_Subscriber_get_contained_datareader_by_name(builtin, name);
    if (found == nullptr) {
      RNR_LOG(4, "DomainSurvey No built-in reader %s", name);
      return false;
    }
    // Set ahead of the listener, as a callback that finds no survey in the context does nothing.
    dds_Entity_set_context(found, 0, this);
    if (dds_DataReader_set_listener(found, &listener, dds_DATA_AVAILABLE_STATUS) != dds_RETCODE_OK) {
      RNR_LOG(4, "DomainSurvey Cannot set listener to %s", name);
      return false;
    }
    *reader = found;
  }
  if (dds_DomainParticipant_enable(participant_) != dds_RETCODE_OK) {
    RNR_LOG(4, "DomainSurvey Cannot enable DomainParticipant");
    return false;
  }
  // What arrived before the listeners were set raised no callback.
  OnDataAvailable(publications_);
  OnDataAvailable(subscriptions_);
  return true;
}

// Start calls this directly while callbacks may already run, and the two readers share their
// sequences, so the whole drain is done under the lock.
void DomainSurvey::OnDataAvailable(dds_DataReader *reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  DrainLocked(reader);
}

// Takes batches until one comes back short: 70 waiting samples go as 32, 32 and 6. With exactly 64
// the second batch is full, and the third take finds nothing and ends the loop by its return code.
// The caller must hold mutex_.
void DomainSurvey::DrainLocked(dds_DataReader *reader) {
  // The reader decides both the map to change and the type that the untyped sample is cast to
  // below.
  const bool publications = reader == publications_;
  EndpointMap &endpoints = publications ? writers_ : readers_;
  for (;;) {
    if (dds_DataReader_take(reader, data_.get(), infos_.get(), kMaxPerTake, dds_ANY_SAMPLE_STATE,
                            dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE) != dds_RETCODE_OK) {
      return;
    }
    uint32_t count = dds_DataSeq_length(data_.get());
    for (uint32_t i = 0; i < count; ++i) {
      const dds_SampleInfo *info = dds_SampleInfoSeq_get(infos_.get(), i);
      if (info == nullptr) continue;
      // The instance handle holds the endpoint's GUID, also on the sample that says it is gone.
      dds_GUID guid = dds_InstanceHandle_to_guid(&info->instance_handle);
      const void *sample = dds_DataSeq_get(data_.get(), i);
      // A sample without valid data says that the endpoint is gone. Erasing a GUID the map does
      // not hold changes nothing.
      if (!info->valid_data || sample == nullptr) {
        endpoints.erase(guid);
        continue;
      }
      Entry entry;
      if (publications) {
        const auto &data = *static_cast<const dds_PublicationBuiltinTopicData *>(sample);
        entry = {WholeName(data.topic_name_full, data.topic_name), WholeName(data.type_name_full, data.type_name),
                 EndpointOf(data, guid)};
      } else {
        const auto &data = *static_cast<const dds_SubscriptionBuiltinTopicData *>(sample);
        entry = {WholeName(data.topic_name_full, data.topic_name), WholeName(data.type_name_full, data.type_name),
                 EndpointOf(data, guid)};
      }
      // A repeated announcement of the same endpoint replaces its entry, so changed QoS or
      // partitions show up without a duplicate.
      endpoints[guid] = std::move(entry);
    }
    // Given back only after the whole batch was read, as the samples are read in place, and before
    // the next take uses the same sequences.
    dds_DataReader_return_loan(reader, data_.get(), infos_.get());
    if (count < static_cast<uint32_t>(kMaxPerTake)) return;
  }
}

// The map's key sorts the result by topic name, then type name. A topic announced with two types
// gives two entries, so a disagreement between endpoints stays visible.
std::vector<SurveyTopic> DomainSurvey::Snapshot() const {
  std::map<std::pair<std::string, std::string>, SurveyTopic> topics;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (bool writers : {true, false}) {
      for (const auto &[guid, entry] : writers ? writers_ : readers_) {
        // The first endpoint seen creates the entry, so a topic with readers alone is listed too,
        // with no writers.
        SurveyTopic &topic = topics[{entry.topic_name, entry.type_name}];
        topic.topic_name = entry.topic_name;
        topic.type_name = entry.type_name;
        (writers ? topic.writers : topic.readers).push_back(entry.endpoint);
      }
    }
  }
  std::vector<SurveyTopic> sorted;
  sorted.reserve(topics.size());
  // The lock is already released here; only the local map is emptied into the vector.
  for (auto &[key, topic] : topics) sorted.push_back(std::move(topic));
  return sorted;
}

}  // namespace rnr::core
