// The library against programs written directly on Cyclone DDS, in separate processes: raw
// reading of a typed writer, raw writing to a typed reader, and QoS that survives its JSON dump.
// Discovery has a file of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "child_process.h"
#include "dds_fixture.h"
#include "peers.h"
#include "rnr/sqlite.h"

namespace rnr::test {
namespace {

dds_Subscriber *DisabledChildrenSubscriber(dds_DomainParticipant *pp) {
  dds_SubscriberQos sq{};
  dds_DomainParticipant_get_default_subscriber_qos(pp, &sq);
  sq.entity_factory.autoenable_created_entities = false;
  dds_Subscriber *sub = dds_DomainParticipant_create_subscriber(pp, &sq, nullptr, 0);
  dds_SubscriberQos_finalize(&sq);
  return sub;
}

// A raw reader whose listener collects into collector; enabled after its context is set.
dds_DataReader *CollectingReader(dds_Subscriber *sub, dds_Topic *topic, const dds_DataReaderQos &qos,
                                 RawCollector *collector) {
  const dds_DataReaderListener l = RawCollector::Listener();
  dds_DataReader *rd = dds_Subscriber_create_datareader(sub, topic, &qos, &l, dds_DATA_AVAILABLE_STATUS);
  if (rd == nullptr) return nullptr;
  dds_Entity_set_context(rd, 0, collector);
  dds_DataReader_enable(rd);
  return rd;
}

TEST(RawReader, ReceivesTheExactBytesOfEverySampleOfAReliableBurst) {
  const int domain = 22;
  const uint32_t count = 10000, keys = 4, payload = 100;
  ParticipantGuard pp(domain);
  dds_Topic *topic = RawTopic(pp.get(), "burst_topic", "rnrtest::Keyed", true);
  dds_Subscriber *sub = DisabledChildrenSubscriber(pp.get());
  RawCollector collector(64);
  dds_DataReaderQos rq = ReliableKeepAllReaderQos();
  ASSERT_NE(CollectingReader(sub, topic, rq, &collector), nullptr);
  dds_DataReaderQos_finalize(&rq);

  ChildProcess peer(PublisherPath(), PublisherArgs(domain, "burst_topic", "keyed",
                                                   {"--count", std::to_string(count), "--keys", std::to_string(keys),
                                                    "--payload", std::to_string(payload), "--wait-readers", "1",
                                                    "--summary"}));
  ASSERT_TRUE(peer.WaitForLine("done", 120000ms).has_value());
  ASSERT_TRUE(collector.WaitFor(count, 60000ms)) << collector.Samples().size();
  std::vector<TakenSample> got = collector.Samples();
  ASSERT_EQ(got.size(), count);
  std::set<uint32_t> seqs;
  for (const TakenSample &s : got) {
    ASSERT_GE(s.bytes.size(), 12u);
    uint32_t seq;
    std::memcpy(&seq, s.bytes.data() + 8, 4);  // after the header and the key
    ASSERT_EQ(s.bytes, EncodeKeyed(seq, static_cast<int32_t>(seq % keys), payload)) << seq;
    seqs.insert(seq);
  }
  EXPECT_EQ(seqs.size(), count);
  EXPECT_EQ(*seqs.rbegin(), count - 1);
}

// The fault that record readers must not have: a history that collapses bursts. The reader
// keeps what its QoS says, no less: all samples, or the last of each instance.
TEST(RawReader, KeepsWhatItsHistorySaysOfABurstThatNobodyTookYet) {
  struct Case {
    int domain;
    dds_HistoryQosPolicyKind kind;
    size_t expected;
  };
  const uint32_t count = 2000, keys = 4;
  for (const Case &c : {Case{23, dds_KEEP_ALL_HISTORY_QOS, count}, Case{24, dds_KEEP_LAST_HISTORY_QOS, keys}}) {
    ParticipantGuard pp(c.domain);
    dds_Topic *topic = RawTopic(pp.get(), "history_topic", "rnrtest::Keyed", true);
    dds_Subscriber *sub = dds_DomainParticipant_create_subscriber(pp.get(), &dds_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    dds_DataReaderQos rq = ReliableKeepAllReaderQos();
    rq.history.kind = c.kind;
    rq.history.depth = 1;
    dds_DataReader *rd = dds_Subscriber_create_datareader(sub, topic, &rq, nullptr, 0);
    dds_DataReaderQos_finalize(&rq);
    ASSERT_NE(rd, nullptr);
    ChildProcess peer(PublisherPath(), PublisherArgs(c.domain, "history_topic", "keyed",
                                                     {"--count", std::to_string(count), "--keys", std::to_string(keys),
                                                      "--wait-readers", "1", "--summary", "--linger", "0"}));
    ASSERT_TRUE(peer.WaitForLine("done", 60000ms).has_value());
    ASSERT_EQ(peer.Wait(20000ms), 0);
    std::vector<TakenSample> got = TakeAll(rd);
    EXPECT_EQ(got.size(), c.expected) << "history kind " << c.kind;
    if (c.kind == dds_KEEP_LAST_HISTORY_QOS) {
      // The last sample of each instance: the instances were kept apart by their key hash.
      std::set<uint32_t> seqs;
      for (const TakenSample &s : got) {
        uint32_t seq;
        std::memcpy(&seq, s.bytes.data() + 8, 4);
        seqs.insert(seq);
      }
      EXPECT_EQ(seqs, (std::set<uint32_t>{count - 4, count - 3, count - 2, count - 1}));
    }
  }
}

// Cyclone hands a reader's samples out instance by instance; a recording keeps them in the
// order in which they came, whatever their keys.
TEST(RawReader, HandsOutABurstOfInterleavedKeysInTheOrderItArrived) {
  const int domain = 28;
  const uint32_t count = 3000, keys = 5;
  ParticipantGuard pp(domain);
  dds_Topic *topic = RawTopic(pp.get(), "order_topic", "rnrtest::Keyed", true);
  dds_Subscriber *sub = dds_DomainParticipant_create_subscriber(pp.get(), &dds_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
  dds_DataReaderQos rq = ReliableKeepAllReaderQos();
  dds_DataReader *rd = dds_Subscriber_create_datareader(sub, topic, &rq, nullptr, 0);
  dds_DataReaderQos_finalize(&rq);
  ASSERT_NE(rd, nullptr);
  ChildProcess peer(PublisherPath(), PublisherArgs(domain, "order_topic", "keyed",
                                                   {"--count", std::to_string(count), "--keys", std::to_string(keys),
                                                    "--wait-readers", "1", "--summary", "--linger", "0"}));
  ASSERT_EQ(peer.Wait(60000ms), 0);
  // All of it waits in the reader; taken 64 at a time, as the recorder takes.
  dds_DataSeq *data = dds_DataSeq_create(64);
  dds_SampleInfoSeq *infos = dds_SampleInfoSeq_create(64);
  dds_UnsignedLongSeq *sizes = dds_UnsignedLongSeq_create(64);
  std::vector<uint32_t> order;
  while (dds_DataReader_raw_take(rd, nullptr, data, infos, sizes, 64, dds_ANY_SAMPLE_STATE, dds_ANY_VIEW_STATE,
                                 dds_ANY_INSTANCE_STATE) == dds_RETCODE_OK) {
    EXPECT_LE(dds_DataSeq_length(data), 64u);
    for (uint32_t i = 0; i < dds_DataSeq_length(data); i++) {
      uint32_t seq;
      std::memcpy(&seq, static_cast<const uint8_t *>(dds_DataSeq_get(data, i)) + 8, 4);
      order.push_back(seq);
    }
    dds_DataReader_raw_return_loan(rd, data, infos, sizes);
  }
  dds_DataSeq_delete(data);
  dds_SampleInfoSeq_delete(infos);
  dds_UnsignedLongSeq_delete(sizes);
  ASSERT_EQ(order.size(), count);
  for (uint32_t i = 0; i < count; i++) ASSERT_EQ(order[i], i) << "sample " << i;
}

// Lines of the typed subscriber, by sequence number, once it has printed its closing count
// (after `count` samples or its timeout).
std::map<uint32_t, std::string> SubscriberSamples(ChildProcess &sub) {
  std::map<uint32_t, std::string> out;
  sub.WaitForLine("{\"count\"", 60000ms);
  for (const std::string &line : sub.Lines()) {
    const size_t at = line.find("\"seq\":");
    if (line.rfind("{\"arrival_ns\"", 0) != 0 || at == std::string::npos) continue;
    out[static_cast<uint32_t>(std::stoul(line.substr(at + 6)))] = line;
  }
  return out;
}

struct ReplayCase {
  int domain;
  const char *type;        // the peers' type choice
  const char *type_name;
  bool with_metastring;    // the raw writer's type support comes from the delivered type
};

// Records a typed writer's samples with a raw reader, then writes them with a raw writer to a
// typed reader: the way a recording is replayed.
void RawWriterFeedsTypedSubscriber(const ReplayCase &c) {
  const uint32_t count = 200, keys = 4;
  ParticipantGuard pp(c.domain);
  PublicationCollector seen(pp.get());
  dds_Topic *in_topic = RawTopic(pp.get(), "source_topic", c.type_name, true);
  dds_Subscriber *sub = DisabledChildrenSubscriber(pp.get());
  RawCollector collector;
  dds_DataReaderQos rq = ReliableKeepAllReaderQos();
  ASSERT_NE(CollectingReader(sub, in_topic, rq, &collector), nullptr);
  dds_DataReaderQos_finalize(&rq);
  ChildProcess source(PublisherPath(), PublisherArgs(c.domain, "source_topic", c.type,
                                                     {"--count", std::to_string(count), "--keys", std::to_string(keys),
                                                      "--wait-readers", "1", "--summary"}));
  ASSERT_TRUE(collector.WaitFor(count, 60000ms));
  // The delivery that says the writer's type is known (the second one, or the only one).
  ASSERT_TRUE(seen.WaitUntil(20000ms, [](const std::vector<PublicationCollector::Publication> &all) {
    return std::any_of(all.begin(), all.end(), [](const PublicationCollector::Publication &p) {
      return p.topic_name == "source_topic" && p.type_known;
    });
  }));

  // The replaying participant registers the type under the same name, as a replayer does.
  ParticipantGuard out(c.domain);
  dds_TypeSupport *ts = nullptr;
  if (c.with_metastring) {
    dds_DataSeq *types = dds_DomainParticipant_lookup_delivered_types(pp.get(), c.type_name);
    ASSERT_NE(types, nullptr);
    auto *delivered = static_cast<dds_TypeSupport *>(dds_DataSeq_remove(types, 0));
    dds_DataSeq_delete(types);
    char *metastring = dds_TypeSupport_extract_metastring(delivered);
    dds_DynamicTypeSupport_delete_type_support(delivered);
    ts = dds_TypeSupport_create(metastring);
    dds_free(metastring);
    ASSERT_NE(ts, nullptr);
    ASSERT_EQ(dds_TypeSupport_early_initialize(ts), dds_RETCODE_OK);
  } else {
    ts = dds_TypeSupport_raw_create_w_key();
  }
  ASSERT_EQ(dds_TypeSupport_register_type(ts, out.get(), c.type_name), dds_RETCODE_OK);
  dds_TypeSupport_delete(ts);
  dds_Topic *out_topic = dds_DomainParticipant_create_topic(out.get(), "replay_topic", c.type_name,
                                                            &dds_TOPIC_QOS_DEFAULT, nullptr, 0);
  ASSERT_NE(out_topic, nullptr);
  dds_Publisher *pub = dds_DomainParticipant_create_publisher(out.get(), &dds_PUBLISHER_QOS_DEFAULT, nullptr, 0);
  dds_DataWriterQos wq{};
  dds_DataWriterQos_copy(&wq, &dds_DATAWRITER_QOS_DEFAULT);
  wq.history.kind = dds_KEEP_ALL_HISTORY_QOS;
  wq.durability.kind = dds_TRANSIENT_LOCAL_DURABILITY_QOS;
  wq.durability_service.history_kind = dds_KEEP_ALL_HISTORY_QOS;  // late joiners get every sample
  dds_DataWriter *writer = dds_Publisher_create_datawriter(pub, out_topic, &wq, nullptr, 0);
  dds_DataWriterQos_finalize(&wq);
  ASSERT_NE(writer, nullptr);
  for (const TakenSample &s : collector.Samples()) {
    ASSERT_EQ(dds_DataWriter_raw_write(writer, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())), dds_RETCODE_OK);
  }

  // A late-joining typed reader gets the whole history and decodes every sample.
  ChildProcess typed(SubscriberPath(), {"--domain", std::to_string(c.domain), "--topic", "replay_topic", "--type", c.type,
                                        "--count", std::to_string(count), "--transient-local", "--timeout", "60"});
  std::map<uint32_t, std::string> lines = SubscriberSamples(typed);
  ASSERT_EQ(lines.size(), count);
  for (const auto &[seq, line] : lines) {
    EXPECT_NE(line.find("\"id\":" + std::to_string(seq % keys) + ","), std::string::npos) << line;
    EXPECT_NE(line.find("\"payload_ok\":true"), std::string::npos) << line;
    EXPECT_NE(line.find("\"sample " + std::to_string(seq) + "\""), std::string::npos) << line;
  }
  EXPECT_EQ(typed.Wait(20000ms), 0);
}

TEST(RawWriter, SamplesOfAKeyedFinalTypeArriveIntactAtATypedSubscriber) {
  RawWriterFeedsTypedSubscriber({25, "keyed", "rnrtest::Keyed", false});
}

TEST(RawWriter, SamplesOfAnAppendableTypeArriveIntactThroughItsDeliveredMetastring) {
  RawWriterFeedsTypedSubscriber({26, "appendable", "rnrtest::Appendable", true});
}

// The record file keeps a writer's QoS as its JSON dump and reads it back through SQLite's ->>.
int64_t JsonInt(const rnr::sqlite::Connection &db, const std::string &json, const char *path) {
  rnr::sqlite::Statement st;
  st.Prepare(db, "SELECT ? ->> ?", "the JSON query");
  if (st.BindText(1, json).BindText(2, path).Step() != rnr::sqlite::StepResult::kRow) return -1;
  return st.ColumnType(0) == SQLITE_INTEGER ? st.ColumnInt64(0) : -1;
}

TEST(Qos, AWriterMadeFromADumpedAndReReadQosOffersTheSamePoliciesOnTheWire) {
  const int domain = 27;
  dds_DataWriterQos original{};
  dds_DataWriterQos_copy(&original, &dds_DATAWRITER_QOS_DEFAULT);
  original.reliability.kind = dds_RELIABLE_RELIABILITY_QOS;
  original.durability.kind = dds_TRANSIENT_LOCAL_DURABILITY_QOS;
  original.ownership.kind = dds_EXCLUSIVE_OWNERSHIP_QOS;
  original.ownership_strength.value = 42;
  char *dump = dds_DataWriterQos_dump_as_string(&original);
  dds_DataWriterQos_finalize(&original);
  ASSERT_NE(dump, nullptr);
  const std::string json(dump);
  dds_free(dump);

  rnr::sqlite::Connection db;
  ASSERT_TRUE(db.Open(":memory:", SQLITE_OPEN_READWRITE).ok());
  dds_DataWriterQos reread{};
  dds_DataWriterQos_copy(&reread, &dds_DATAWRITER_QOS_DEFAULT);
  reread.durability.kind = static_cast<dds_DurabilityQosPolicyKind>(JsonInt(db, json, "$.durability.kind"));
  reread.reliability.kind = static_cast<dds_ReliabilityQosPolicyKind>(JsonInt(db, json, "$.reliability.kind"));
  reread.ownership.kind = static_cast<dds_OwnershipQosPolicyKind>(JsonInt(db, json, "$.ownership.kind"));
  reread.ownership_strength.value = static_cast<int32_t>(JsonInt(db, json, "$.ownership_strength.value"));

  ChildProcess probe(SubscriberPath(), {"--domain", std::to_string(domain), "--topic", "qos_topic", "--format",
                                        "publications", "--count", "1", "--timeout", "60"});
  ASSERT_TRUE(probe.WaitForLine("ready", 20000ms).has_value());
  ParticipantGuard pp(domain);
  dds_Topic *topic = RawTopic(pp.get(), "qos_topic", "rnrtest::Keyed", true);
  dds_Publisher *pub = dds_DomainParticipant_create_publisher(pp.get(), &dds_PUBLISHER_QOS_DEFAULT, nullptr, 0);
  ASSERT_NE(dds_Publisher_create_datawriter(pub, topic, &reread, nullptr, 0), nullptr);
  dds_DataWriterQos_finalize(&reread);
  std::optional<std::string> line = probe.WaitForLine("publication ", 30000ms);
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find(" rnrtest::Keyed "), std::string::npos) << *line;
  EXPECT_NE(line->find("reliability=1 durability=1 ownership=1 strength=42"), std::string::npos) << *line;
}

}  // namespace
}  // namespace rnr::test
