// rnr_fastdds_publisher: a typed publisher on Fast DDS's DDS API, for interoperability tests.
// It speaks and prints like rnr_test_publisher (tests/peers/publisher.c), for the final types.
//
// Usage: rnr_fastdds_publisher [options]; only inside a network namespace that holds nothing but
// loopback (tests/support/in_loopback_netns.sh): it refuses to start where another interface is up.
//   --domain N            domain id (default 0)
//   --topic NAME          topic name (default "rnr_test")
//   --type T              keyed | unkeyed | appendable | mutable (default keyed): rnrtest::Keyed, ...
//   --count N             samples to write (default 10)
//   --rate HZ             samples per second; 0 writes them as one burst (default 0)
//   --reliable | --best-effort           reliability (default reliable)
//   --volatile | --transient-local       durability (default volatile)
//   --keep-all | --depth N               writer history (default keep all)
//   --keys K              samples cycle through K key values, id = seq % K (default 1)
//   --payload BYTES       length of the payload octet sequence (default 16); byte i of sample
//                         seq is (seq + i) & 0xff
//   --wait-readers N      before writing, wait until N readers are matched
//   --wait-timeout SEC    give up waiting for readers after SEC seconds: exit 2 (default 20)
//   --linger SEC          after writing (and the acknowledgements of reliable readers), stay in
//                         the domain SEC seconds before leaving (default 1)
//   --no-type-info        offer no XTypes type information (by default the writer offers it)
//   --summary             print only the summary line, not one line per sample
//
// Output on stdout, one line each:
//   writer <guid>         first: the writer's GUID as 32 lower-case hex digits
//   matched <n>           when the wait for readers is satisfied
//   sent <seq> <id>       one per written sample (not with --summary), seq counts from 0
//   done <count>          when all samples are written (and acknowledged by reliable readers)
// Exit status: 0 done, 1 bad options or DDS failure, 2 readers did not show up in time.
#include <getopt.h>

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "loopback.hpp"
#include "peer_args.hpp"
#include "peer_types.hpp"

namespace rnr::fastdds_peer {
namespace {

namespace dds = eprosima::fastdds::dds;

constexpr const char *kProgram = "rnr_fastdds_publisher";

struct Options {
  int domain = 0;
  std::string topic = "rnr_test";
  std::string type = "keyed";
  uint32_t count = 10;
  double rate = 0;
  bool reliable = true;
  bool transient_local = false;
  int32_t depth = 0;  // 0: keep all
  uint32_t keys = 1;
  uint32_t payload = 16;
  uint32_t wait_readers = 0;
  double wait_timeout = 20;
  double linger = 1;
  bool type_info = true;
  bool summary = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: %s [--domain N] [--topic NAME] [--type %s] [--count N] [--rate HZ]\n"
               "  [--reliable|--best-effort] [--volatile|--transient-local] [--keep-all|--depth N]\n"
               "  [--keys K] [--payload BYTES] [--wait-readers N] [--wait-timeout SEC] [--linger SEC]\n"
               "  [--no-type-info] [--summary]\n"
               "Run it only through tests/support/in_loopback_netns.sh.\n",
               kProgram, PeerTypeChoices());
}

bool Parse(int argc, char **argv, Options *o) {
  enum { kDomain = 256, kTopic, kType, kCount, kRate, kRel, kBe, kVol, kTl, kAll, kDepth, kKeys, kPayload, kWait,
         kWaitTimeout, kLinger, kNoTypeInfo, kSummary };
  static const option longopts[] = {
      {"domain", required_argument, nullptr, kDomain}, {"topic", required_argument, nullptr, kTopic},
      {"type", required_argument, nullptr, kType}, {"count", required_argument, nullptr, kCount},
      {"rate", required_argument, nullptr, kRate}, {"reliable", no_argument, nullptr, kRel},
      {"best-effort", no_argument, nullptr, kBe}, {"volatile", no_argument, nullptr, kVol},
      {"transient-local", no_argument, nullptr, kTl}, {"keep-all", no_argument, nullptr, kAll},
      {"depth", required_argument, nullptr, kDepth}, {"keys", required_argument, nullptr, kKeys},
      {"payload", required_argument, nullptr, kPayload}, {"wait-readers", required_argument, nullptr, kWait},
      {"wait-timeout", required_argument, nullptr, kWaitTimeout}, {"linger", required_argument, nullptr, kLinger},
      {"no-type-info", no_argument, nullptr, kNoTypeInfo}, {"summary", no_argument, nullptr, kSummary},
      {nullptr, 0, nullptr, 0}};
  int c;
  uint64_t n = 0;
  while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case kDomain: ok = ParseUnsigned(optarg, 232, &n); o->domain = static_cast<int>(n); break;
      case kTopic: o->topic = optarg; ok = !o->topic.empty(); break;
      case kType: o->type = optarg; break;
      case kCount: ok = ParseUnsigned(optarg, UINT32_MAX, &n); o->count = static_cast<uint32_t>(n); break;
      case kRate: ok = ParseNonNegative(optarg, &o->rate); break;
      case kRel: o->reliable = true; break;
      case kBe: o->reliable = false; break;
      case kVol: o->transient_local = false; break;
      case kTl: o->transient_local = true; break;
      case kAll: o->depth = 0; break;
      case kDepth: ok = ParseUnsigned(optarg, INT32_MAX, &n) && n > 0; o->depth = static_cast<int32_t>(n); break;
      case kKeys: ok = ParseUnsigned(optarg, INT32_MAX, &n) && n > 0; o->keys = static_cast<uint32_t>(n); break;
      case kPayload: ok = ParseUnsigned(optarg, 64u << 20, &n); o->payload = static_cast<uint32_t>(n); break;
      case kWait: ok = ParseUnsigned(optarg, UINT32_MAX, &n); o->wait_readers = static_cast<uint32_t>(n); break;
      case kWaitTimeout: ok = ParseNonNegative(optarg, &o->wait_timeout); break;
      case kLinger: ok = ParseNonNegative(optarg, &o->linger); break;
      case kNoTypeInfo: o->type_info = false; break;
      case kSummary: o->summary = true; break;
      default: return false;
    }
    if (!ok) {
      std::fprintf(stderr, "%s: bad value for --%s: %s\n", kProgram, longopts[c - kDomain].name, optarg);
      return false;
    }
  }
  return optind == argc;
}

// Counts the matched readers; the main thread waits on it.
class MatchCounter : public dds::DataWriterListener {
 public:
  void on_publication_matched(dds::DataWriter *, const dds::PublicationMatchedStatus &status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = status.current_count;
    changed_.notify_all();
  }
  // The number matched once it reached `wanted` or the deadline passed.
  int32_t WaitFor(uint32_t wanted, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return current_ >= static_cast<int32_t>(wanted); });
    return current_;
  }

 private:
  std::mutex mutex_;  // guards current_
  std::condition_variable changed_;
  int32_t current_ = 0;
};

int Fail(const char *what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what);
  return 1;
}

int Run(const Options &o, const PeerType &type, dds::DomainParticipant *participant, MatchCounter &matches) {
  std::unique_ptr<dds::TopicDataType> support = type.make_type_support();
  if (!o.type_info) {
    support->auto_fill_type_information(false);
    support->auto_fill_type_object(false);
  }
  dds::TypeSupport ts(support.release());
  if (ts.register_type(participant) != eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) return Fail("cannot register the type");
  dds::Topic *topic = participant->create_topic(o.topic, type.type_name, dds::TOPIC_QOS_DEFAULT);
  if (topic == nullptr) return Fail("cannot create the topic");
  dds::Publisher *publisher = participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  if (publisher == nullptr) return Fail("cannot create the publisher");

  dds::DataWriterQos qos = dds::DATAWRITER_QOS_DEFAULT;
  qos.reliability().kind = o.reliable ? dds::RELIABLE_RELIABILITY_QOS : dds::BEST_EFFORT_RELIABILITY_QOS;
  qos.durability().kind = o.transient_local ? dds::TRANSIENT_LOCAL_DURABILITY_QOS : dds::VOLATILE_DURABILITY_QOS;
  if (o.depth > 0) {
    qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = o.depth;
  } else {
    qos.history().kind = dds::KEEP_ALL_HISTORY_QOS;
  }
  // Over the wire only, also to readers of this host: what a test observes is what was sent.
  qos.data_sharing().off();
  dds::DataWriter *writer = publisher->create_datawriter(topic, qos, &matches);
  if (writer == nullptr) return Fail("cannot create the writer");

  const auto &guid = writer->guid();
  std::printf("writer ");
  for (auto b : guid.guidPrefix.value) std::printf("%02x", b);
  for (auto b : guid.entityId.value) std::printf("%02x", b);
  std::printf("\n");

  if (o.wait_readers > 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(o.wait_timeout));
    const int32_t matched = matches.WaitFor(o.wait_readers, deadline);
    if (matched < static_cast<int32_t>(o.wait_readers)) {
      std::fprintf(stderr, "%s: %d of %u readers matched\n", kProgram, matched, o.wait_readers);
      return 2;
    }
    std::printf("matched %d\n", matched);
  }

  void *sample = ts.create_data();
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t seq = 0; seq < o.count; seq++) {
    if (o.rate > 0) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(seq / o.rate)));
    }
    const int32_t id = static_cast<int32_t>(seq % o.keys);
    type.fill(sample, seq, id, o.payload);
    if (!writer->write(sample)) {
      ts.delete_data(sample);
      return Fail("write failed");
    }
    if (!o.summary) std::printf("sent %" PRIu32 " %" PRId32 "\n", seq, id);
  }
  ts.delete_data(sample);
  if (o.reliable) writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(30, 0));
  std::printf("done %" PRIu32 "\n", o.count);
  if (o.linger > 0) std::this_thread::sleep_for(std::chrono::duration<double>(o.linger));
  return 0;
}

}  // namespace
}  // namespace rnr::fastdds_peer

int main(int argc, char **argv) {
  using namespace rnr::fastdds_peer;
  namespace dds = eprosima::fastdds::dds;
  Options o;
  if (!Parse(argc, argv, &o)) {
    Usage();
    return 1;
  }
  const PeerType *type = FindPeerType(o.type);
  if (type == nullptr) {
    Usage();
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  MatchCounter matches;  // outlives the writer that calls it
  // Fast DDS's type-object factory is one for the process and its reads on the participant's
  // receive threads do not guard against a type being registered meanwhile: the type object is
  // built before there is a participant to announce other endpoints' types.
  if (o.type_info && !type->register_type_object()) return Fail("cannot build the type information");
  dds::DomainParticipant *participant = CreateLoopbackParticipant(kProgram, o.domain);
  if (participant == nullptr) return 1;
  const int status = Run(o, *type, participant, matches);
  participant->delete_contained_entities();
  dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
  return status;
}
