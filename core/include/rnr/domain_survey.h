// What a DDS domain holds right now, as discovery tells it: the topics that remote writers and
// readers announce, with each endpoint's vendor, key flag, type information and main QoS. Used by
// `rnr topics` and meant for the desktop program's topic dialog.
#ifndef RNR_CORE_DOMAIN_SURVEY_H
#define RNR_CORE_DOMAIN_SURVEY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "queltdds/entities.h"

namespace rnr::core {

// One discovered writer or reader.
struct SurveyEndpoint {
  dds_GUID guid{};
  uint8_t vendor_id[2] = {0, 0};      // the RTPS vendor id of its participant
  bool has_type_information = false;  // its announcement carried XTypes type information
  bool keyed = false;                 // from the entity kind of its GUID
  dds_ReliabilityQosPolicyKind reliability = dds_BEST_EFFORT_RELIABILITY_QOS;
  dds_DurabilityQosPolicyKind durability = dds_VOLATILE_DURABILITY_QOS;
  std::vector<std::string> partitions;  // of its publisher or subscriber; none: the default one
};

// One (topic name, type name) pair with the endpoints that announce it, each list in GUID order.
struct SurveyTopic {
  std::string topic_name;
  std::string type_name;
  std::vector<SurveyEndpoint> writers;
  std::vector<SurveyEndpoint> readers;
};

// The product name of an RTPS vendor id from the public vendor-id table, empty when unknown.
std::string VendorName(const uint8_t (&vendor_id)[2]);
// The product name, or the id as "01 ab" when it is not in the table.
std::string VendorText(const uint8_t (&vendor_id)[2]);

// True for the entity kinds of keyed writers and readers (low four bits 2 or 7).
bool IsKeyedEntityKind(uint32_t entity_id);

// Joins a domain with a participant of its own and follows the built-in publication and
// subscription readers. The discovery callbacks only take the samples and update the map under
// the survey's mutex; Snapshot copies it from any thread. Not copyable; the destructor removes
// the listeners before it deletes the participant.
class DomainSurvey {
 public:
  DomainSurvey() = default;
  ~DomainSurvey();
  DomainSurvey(const DomainSurvey &) = delete;
  DomainSurvey &operator=(const DomainSurvey &) = delete;

  // Creates the participant on domain_id (0..233) and starts listening. False when the
  // participant or a listener cannot be set up; call once.
  bool Start(int domain_id);

  // The topics discovered so far, sorted by topic name, then type name. Endpoints that went
  // away are gone from it.
  std::vector<SurveyTopic> Snapshot() const;

  // Called by the listeners; public only so the C callbacks can reach it.
  void OnDataAvailable(dds_DataReader *reader);

 private:
  struct Entry {
    std::string topic_name;
    std::string type_name;
    SurveyEndpoint endpoint;
  };
  struct GuidOrder {
    bool operator()(const dds_GUID &a, const dds_GUID &b) const;
  };
  using EndpointMap = std::map<dds_GUID, Entry, GuidOrder>;

  void DrainLocked(dds_DataReader *reader);

  dds_DomainParticipant *participant_ = nullptr;
  dds_DataReader *publications_ = nullptr;   // the participant's; only the listener is ours
  dds_DataReader *subscriptions_ = nullptr;
  // Guards the take sequences and both maps. Held only for a non-blocking take and map updates,
  // never across a call that waits.
  mutable std::mutex mutex_;
  std::unique_ptr<dds_DataSeq, void (*)(dds_DataSeq *)> data_{nullptr, nullptr};
  std::unique_ptr<dds_SampleInfoSeq, void (*)(dds_SampleInfoSeq *)> infos_{nullptr, nullptr};
  EndpointMap writers_;
  EndpointMap readers_;
};

}  // namespace rnr::core

#endif
