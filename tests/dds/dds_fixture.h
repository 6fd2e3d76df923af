// Shared by the DDS library tests: participants that clean up after themselves, raw readers
// that collect what their listener takes, the typed peers, and the test types' encoding.
#ifndef RNR_TESTS_DDS_FIXTURE_H
#define RNR_TESTS_DDS_FIXTURE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "queltdds/dds.h"

namespace rnr::test {

using namespace std::chrono_literals;

// A participant of the factory on a domain; deleted (with all it contains) at scope exit.
class ParticipantGuard {
 public:
  explicit ParticipantGuard(int domain_id, bool autoenable = true);
  ~ParticipantGuard();
  ParticipantGuard(const ParticipantGuard &) = delete;
  ParticipantGuard &operator=(const ParticipantGuard &) = delete;
  dds_DomainParticipant *get() const { return pp_; }

 private:
  dds_DomainParticipant *pp_ = nullptr;
};

// Sets the factory's autoenable flag for the life of the object.
class FactoryAutoenable {
 public:
  explicit FactoryAutoenable(bool on);
  ~FactoryAutoenable();

 private:
  bool before_ = true;
};

// A raw sample as a listener took it.
struct TakenSample {
  std::vector<uint8_t> bytes;
  dds_SampleInfo info;
};

// The context of a raw reader's listener: takes at most max_per_call samples per call and
// keeps the valid ones.
class RawCollector {
 public:
  explicit RawCollector(int32_t max_per_call = 64);
  ~RawCollector();
  RawCollector(const RawCollector &) = delete;
  RawCollector &operator=(const RawCollector &) = delete;

  // The listener to install; its context slot 0 must point at this collector.
  static dds_DataReaderListener Listener();
  bool WaitFor(size_t count, std::chrono::milliseconds timeout);
  std::vector<TakenSample> Samples();
  int Calls();

 private:
  static void OnDataAvailable(dds_DataReader *reader);
  const int32_t max_per_call_;
  dds_DataSeq *data_;
  dds_SampleInfoSeq *infos_;
  dds_UnsignedLongSeq *sizes_;
  std::mutex mutex_;  // guards samples_, calls_
  std::condition_variable changed_;
  std::vector<TakenSample> samples_;
  int calls_ = 0;
};

// What one of a participant's built-in readers delivers, collected by its listener, which takes
// at most 8 per call as the recorder does. T is dds_PublicationBuiltinTopicData or
// dds_SubscriptionBuiltinTopicData.
template <typename T>
class BuiltinCollector {
 public:
  // Installs the listener on the participant's built-in reader of that name (context slot 0).
  BuiltinCollector(dds_DomainParticipant *pp, const char *reader_name);
  ~BuiltinCollector();
  BuiltinCollector(const BuiltinCollector &) = delete;
  BuiltinCollector &operator=(const BuiltinCollector &) = delete;

  struct Sample {
    T data;                   // its name pointers are cleared: the copies below hold the names
    std::string topic_name;   // the whole names
    std::string type_name;
    dds_SampleInfo info;
    std::chrono::steady_clock::time_point when;
    bool type_known;          // lookup_delivered_types had the type when the listener ran
  };
  // The first valid sample of the topic (whole name), waiting up to timeout.
  bool WaitForTopic(const std::string &topic, std::chrono::milliseconds timeout, Sample *out);
  // Waits until done(all samples so far) holds.
  template <typename Pred>
  bool WaitUntil(std::chrono::milliseconds timeout, Pred done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(samples_); });
  }
  // Every sample so far, the ones with valid_data false included.
  std::vector<Sample> All();

 private:
  static void OnDataAvailable(dds_DataReader *reader);
  dds_DomainParticipant *pp_;
  dds_DataReader *reader_;
  dds_DataSeq *data_;
  dds_SampleInfoSeq *infos_;
  std::mutex mutex_;  // guards samples_
  std::condition_variable changed_;
  std::vector<Sample> samples_;
};

class PublicationCollector : public BuiltinCollector<dds_PublicationBuiltinTopicData> {
 public:
  using Publication = Sample;
  explicit PublicationCollector(dds_DomainParticipant *pp) : BuiltinCollector(pp, "dds_BuiltinPublications") {}
};

class SubscriptionCollector : public BuiltinCollector<dds_SubscriptionBuiltinTopicData> {
 public:
  explicit SubscriptionCollector(dds_DomainParticipant *pp) : BuiltinCollector(pp, "dds_BuiltinSubscriptions") {}
};

// Whether lookup_delivered_types has a type support for the type name now.
bool TypeDelivered(dds_DomainParticipant *pp, const std::string &type_name);

// Registers a raw type (keyed or not) and creates the topic.
dds_Topic *RawTopic(dds_DomainParticipant *pp, const char *topic, const char *type, bool keyed);
// Reader QoS: reliable, keep all, volatile unless said otherwise.
dds_DataReaderQos ReliableKeepAllReaderQos(bool transient_local = false);
// Takes everything the reader holds now (no listener involved).
std::vector<TakenSample> TakeAll(dds_DataReader *reader);

// The typed publisher's arguments: domain, topic and type, then more.
std::vector<std::string> PublisherArgs(int domain, const std::string &topic, const std::string &type,
                                       std::vector<std::string> more);

// The serialized form of rnrtest::Keyed sample seq (XCDR1 little endian, encapsulation header
// included) exactly as a Cyclone writer sends it, and of rnrtest::Unkeyed.
std::vector<uint8_t> EncodeKeyed(uint32_t seq, int32_t id, uint32_t payload_size);
std::vector<uint8_t> EncodeUnkeyed(uint32_t seq, uint32_t payload_size);

// 32 hex digits of a GUID as the peers print it.
std::string GuidHex(const uint8_t bytes[16]);

}  // namespace rnr::test

#endif
