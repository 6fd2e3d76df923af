// rnr_fastdds_subscriber: a typed subscriber on Fast DDS's DDS API, for interoperability tests.
// It prints like rnr_test_subscriber (tests/peers/subscriber.c), for the final types.
//
// Usage: rnr_fastdds_subscriber [options]; only inside a network namespace that holds nothing but
// loopback (tests/support/in_loopback_netns.sh): it refuses to start where another interface is up.
//   --domain N            domain id (default 0)
//   --topic NAME          topic name (default "rnr_test")
//   --type T              keyed | unkeyed | appendable | mutable (default keyed)
//   --count N             exit after N samples (default 10; 0: only the timeout ends it)
//   --timeout SEC         exit after SEC seconds without reaching the count (default 20)
//   --reliable | --best-effort           reliability (default reliable)
//   --volatile | --transient-local       durability (default volatile)
//   --no-type-info        offer no XTypes type information (by default the reader offers it)
//   --format F            json: one JSON object per sample (default)
//                         cdr: one line per sample, the serialized payload as Fast DDS
//                              received it (encapsulation header included), in hex
//                         summary: only the closing summary line
//
// Output on stdout, one line each; samples in the order they were written (each batch that
// Fast DDS hands out instance by instance is sorted by source timestamp):
//   ready                                     once the reader exists
//   {"arrival_ns":T,"source_ns":S,"valid":true, <members>}         per sample (json); members
//       of the type, the payload summarised as "payload_size" and "payload_ok" (every byte
//       follows (seq + i) & 0xff); dispose or unregister notices have "valid":false
//   <hex>                                      per sample (cdr)
//   {"count":N,"arrival_ns":[T,...]}           last, always; times in ns since the Unix epoch
// Exit status: 0 when N samples arrived, 3 on timeout, 1 on bad options or DDS failure.
#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "loopback.hpp"
#include "peer_args.hpp"
#include "peer_types.hpp"

namespace rnr::fastdds_peer {
namespace {

namespace dds = eprosima::fastdds::dds;

constexpr const char *kProgram = "rnr_fastdds_subscriber";

struct Options {
  int domain = 0;
  std::string topic = "rnr_test";
  std::string type = "keyed";
  uint32_t count = 10;
  double timeout = 20;
  bool reliable = true;
  bool transient_local = false;
  bool type_info = true;
  bool json = true;
  bool cdr = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: %s [--domain N] [--topic NAME] [--type %s] [--count N]\n"
               "  [--timeout SEC] [--reliable|--best-effort] [--volatile|--transient-local]\n"
               "  [--no-type-info] [--format json|cdr|summary]\n"
               "Run it only through tests/support/in_loopback_netns.sh.\n",
               kProgram, PeerTypeChoices());
}

bool Parse(int argc, char **argv, Options *o) {
  enum { kDomain = 256, kTopic, kType, kCount, kTimeout, kRel, kBe, kVol, kTl, kNoTypeInfo, kFormat };
  static const option longopts[] = {
      {"domain", required_argument, nullptr, kDomain}, {"topic", required_argument, nullptr, kTopic},
      {"type", required_argument, nullptr, kType}, {"count", required_argument, nullptr, kCount},
      {"timeout", required_argument, nullptr, kTimeout}, {"reliable", no_argument, nullptr, kRel},
      {"best-effort", no_argument, nullptr, kBe}, {"volatile", no_argument, nullptr, kVol},
      {"transient-local", no_argument, nullptr, kTl}, {"no-type-info", no_argument, nullptr, kNoTypeInfo},
      {"format", required_argument, nullptr, kFormat}, {nullptr, 0, nullptr, 0}};
  int c;
  uint64_t n = 0;
  while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case kDomain: ok = ParseUnsigned(optarg, 232, &n); o->domain = static_cast<int>(n); break;
      case kTopic: o->topic = optarg; ok = !o->topic.empty(); break;
      case kType: o->type = optarg; break;
      case kCount: ok = ParseUnsigned(optarg, UINT32_MAX, &n); o->count = static_cast<uint32_t>(n); break;
      case kTimeout: ok = ParseNonNegative(optarg, &o->timeout); break;
      case kRel: o->reliable = true; break;
      case kBe: o->reliable = false; break;
      case kVol: o->transient_local = false; break;
      case kTl: o->transient_local = true; break;
      case kNoTypeInfo: o->type_info = false; break;
      case kFormat:
        ok = std::strcmp(optarg, "json") == 0 || std::strcmp(optarg, "cdr") == 0 || std::strcmp(optarg, "summary") == 0;
        o->json = std::strcmp(optarg, "json") == 0;
        o->cdr = std::strcmp(optarg, "cdr") == 0;
        break;
      default: return false;
    }
    if (!ok) {
      std::fprintf(stderr, "%s: bad value for --%s: %s\n", kProgram, longopts[c - kDomain].name, optarg);
      return false;
    }
  }
  return optind == argc;
}

int Fail(const char *what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what);
  return 1;
}

int Run(const Options &o, const PeerType &type, dds::DomainParticipant *participant) {
  std::unique_ptr<dds::TopicDataType> support = type.make_type_support();
  if (!o.type_info) {
    support->auto_fill_type_information(false);
    support->auto_fill_type_object(false);
  }
  dds::TypeSupport ts(support.release());
  if (ts.register_type(participant) != eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
    return Fail("cannot register the type");
  }
  dds::Topic *topic = participant->create_topic(o.topic, type.type_name, dds::TOPIC_QOS_DEFAULT);
  if (topic == nullptr) return Fail("cannot create the topic");
  dds::Subscriber *subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  if (subscriber == nullptr) return Fail("cannot create the subscriber");
  dds::DataReaderQos qos = dds::DATAREADER_QOS_DEFAULT;
  qos.reliability().kind = o.reliable ? dds::RELIABLE_RELIABILITY_QOS : dds::BEST_EFFORT_RELIABILITY_QOS;
  qos.durability().kind = o.transient_local ? dds::TRANSIENT_LOCAL_DURABILITY_QOS : dds::VOLATILE_DURABILITY_QOS;
  qos.history().kind = dds::KEEP_ALL_HISTORY_QOS;
  qos.data_sharing().off();
  dds::DataReader *reader = subscriber->create_datareader(topic, qos);
  if (reader == nullptr) return Fail("cannot create the reader");
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<int64_t> arrivals;
  struct Taken {
    void *data;
    dds::SampleInfo info;
  };
  std::vector<Taken> batch;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(o.timeout));
  while (o.count == 0 || arrivals.size() < o.count) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    eprosima::fastrtps::Duration_t wait(static_cast<int32_t>(left_ns / 1000000000),
                                        static_cast<uint32_t>(left_ns % 1000000000));
    if (!reader->wait_for_unread_message(wait)) continue;
    // Fast DDS hands samples out instance by instance: take what is there, then print it in
    // the order it was written.
    for (;;) {
      Taken t{ts.create_data(), {}};
      if (reader->take_next_sample(t.data, &t.info) != eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
        ts.delete_data(t.data);
        break;
      }
      batch.push_back(t);
    }
    std::stable_sort(batch.begin(), batch.end(), [](const Taken &a, const Taken &b) {
      return a.info.source_timestamp < b.info.source_timestamp;
    });
    const int64_t now = WallClockNs();
    for (const Taken &t : batch) {
      if (t.info.valid_data) arrivals.push_back(now);
      if (o.cdr && t.info.valid_data) type.print_wire(stdout, t.data);
      if (o.json) {
        std::printf("{\"arrival_ns\":%" PRId64 ",\"source_ns\":%" PRId64 ",\"valid\":%s", now,
                    t.info.source_timestamp.to_ns(), t.info.valid_data ? "true" : "false");
        if (t.info.valid_data) {
          std::putchar(',');
          type.print(stdout, t.data);
        }
        std::printf("}\n");
      }
      ts.delete_data(t.data);
    }
    batch.clear();
    std::fflush(stdout);
  }
  std::printf("{\"count\":%zu,\"arrival_ns\":[", arrivals.size());
  for (size_t i = 0; i < arrivals.size(); i++) std::printf("%s%" PRId64, i ? "," : "", arrivals[i]);
  std::printf("]}\n");
  std::fflush(stdout);
  return (o.count == 0 || arrivals.size() >= o.count) ? 0 : 3;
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
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  // Fast DDS's type-object factory is one for the process and its reads on the participant's
  // receive threads do not guard against a type being registered meanwhile: the type object is
  // built before there is a participant to announce other endpoints' types.
  if (o.type_info && !type->register_type_object()) return Fail("cannot build the type information");
  dds::DomainParticipant *participant = CreateLoopbackParticipant(kProgram, o.domain);
  if (participant == nullptr) return 1;
  const int status = Run(o, *type, participant);
  participant->delete_contained_entities();
  dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
  return status;
}
