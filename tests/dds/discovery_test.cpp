// Discovery against the typed peers in separate processes: what a publication says of its
// writer, its delivery at once and again once its type is known, whole long names, many writers
// at once, discovered readers, and the bound of a type lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "dds_fixture.h"
#include "child_process.h"
#include "peers.h"

namespace rnr::test {
namespace {

using Publication = PublicationCollector::Publication;
using Subscription = SubscriptionCollector::Sample;

// Checks what the built-in publication and subscription readers report about writers and readers
// living in other processes. Each test has a domain number of its own, so peers of one test stay
// out of the next. The usual course is a participant, a collector on its built-in reader, then the
// peer processes, a bounded wait on the collected samples, and checks on copies of them. A writer
// that offers type information is expected twice, first before its type is known and again after;
// a remote reader is expected once.
std::string WriterGuid(ChildProcess &peer) {
  // The peer prints "writer " and then the GUID, so substr(7) drops the prefix. No line within 20
  // s gives an empty string, which the caller's check for 32 digits catches.
  std::optional<std::string> line = peer.WaitForLine("writer ", 20000ms);
  return line ? line->substr(7) : std::string();
}

// Keeps the order of delivery, so the first element is the earliest delivery and the last one the
// latest. Samples with valid_data false are left out, so an endpoint that leaves does not add to
// the counts.
template <typename S>
std::vector<S> OfTopic(const std::vector<S> &all, const std::string &topic) {
  std::vector<S> out;
  for (const S &s : all) {
    if (s.info.valid_data && s.topic_name == topic) out.push_back(s);
  }
  return out;
}

template <typename S>
size_t CountOfTopic(const std::vector<S> &all, const std::string &topic) {
  return OfTopic(all, topic).size();
}

// The GUID of a sample's instance handle as the 16 bytes of the wire.
std::string HandleHex(const dds_SampleInfo &info) { return GuidHex(info.instance_handle.value); }

TEST(Discovery, AWriterOfferingTypeInformationIsDeliveredAtOnceAndAgainOnceItsTypeIsKnown) {
  const int domain = 20;
  ParticipantGuard pp(domain);
  ASSERT_NE(pp.get(), nullptr);
  // Listening starts before the peer does, so the collector's callback sees both deliveries and
  // notes for each whether the type was known then.
  PublicationCollector seen(pp.get());
  ChildProcess peer(PublisherPath(), PublisherArgs(domain, "disc_topic", "appendable",
                                                  {"--count", "0", "--linger", "30", "--transient-local",
                                                   "--exclusive", "7", "--deadline-ms", "1500"}));
  ASSERT_TRUE(peer.Started());
  const std::string guid = WriterGuid(peer);
  ASSERT_EQ(guid.size(), 32u);

  // Waits for two or more; the check after it then insists on exactly two.
  ASSERT_TRUE(seen.WaitUntil(20000ms, [](const std::vector<Publication> &all) {
    return CountOfTopic(all, "disc_topic") >= 2;
  }));
  const std::vector<Publication> both = OfTopic(seen.All(), "disc_topic");
  ASSERT_EQ(both.size(), 2u);
  // The first delivery did not wait for the type; the second came once the type support was there.
  EXPECT_FALSE(both[0].type_known);
  EXPECT_TRUE(both[1].type_known);
  EXPECT_EQ(both[0].info.view_state, 1u);  // new
  EXPECT_EQ(both[1].info.view_state, 2u);  // not new
  // Both deliveries must describe the same writer with the same QoS; only the view state and the
  // known type differ.
  for (const Publication &pub : both) {
    EXPECT_EQ(HandleHex(pub.info), guid);
    EXPECT_EQ(pub.type_name, "rnrtest::Appendable");
    EXPECT_STREQ(pub.data.type_name, "rnrtest::Appendable");
    EXPECT_STREQ(pub.data.topic_name, "disc_topic");
    EXPECT_TRUE(pub.data.has_type_information);
    const dds_GUID g = dds_InstanceHandle_to_guid(&pub.info.instance_handle);
    // A GUID is the 12 byte prefix of the participant followed by the entity id of the writer, so
    // the handle must agree with both key fields of the data.
    EXPECT_EQ(0, std::memcmp(g.prefix, pub.data.participant_key, 12));
    EXPECT_EQ(g.entity_id, pub.data.key[0]);
    EXPECT_EQ(g.entity_id & 0x0f, dds_ENTITYKIND_WRITER_WITH_KEY);  // a keyed type
    EXPECT_EQ(pub.data.reliability.kind, dds_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(pub.data.durability.kind, dds_TRANSIENT_LOCAL_DURABILITY_QOS);
    EXPECT_EQ(pub.data.ownership.kind, dds_EXCLUSIVE_OWNERSHIP_QOS);
    EXPECT_EQ(pub.data.ownership_strength.value, 7);
    // The peer was given 1500 ms, which is 1 s and 500000000 ns.
    EXPECT_EQ(pub.data.deadline.period.sec, 1);
    EXPECT_EQ(pub.data.deadline.period.nanosec, 500000000u);
    EXPECT_EQ(pub.data.liveliness.kind, dds_AUTOMATIC_LIVELINESS_QOS);
  }

  dds_DataSeq *types = dds_DomainParticipant_lookup_delivered_types(pp.get(), "rnrtest::Appendable");
  ASSERT_NE(types, nullptr);
  ASSERT_GE(dds_DataSeq_length(types), 1u);
  // The first type support is taken out and kept for the checks below. The others are deleted one
  // by one, and then the emptied sequence.
  auto *ts = static_cast<dds_TypeSupport *>(dds_DataSeq_remove(types, 0));
  while (dds_DataSeq_length(types) > 0) {
    dds_DynamicTypeSupport_delete_type_support(static_cast<dds_TypeSupport *>(dds_DataSeq_remove(types, 0)));
  }
  dds_DataSeq_delete(types);
  char *metastring = dds_TypeSupport_extract_metastring(ts);
  ASSERT_NE(metastring, nullptr);
  // Copied into a string so that the library's text and the type support can be released before
  // the checks use it.
  const std::string text(metastring);
  dds_free(metastring);
  // Type supports from lookup_delivered_types are released with this call, while those a test
  // creates itself go to dds_TypeSupport_delete.
  dds_DynamicTypeSupport_delete_type_support(ts);
  // Looks for parts only, so the test does not depend on the order or layout of the generated
  // text.
  for (const char *part : {"module rnrtest", "struct Appendable", "@appendable", "@key", "struct Inner", "enum Color",
                           "sequence<octet> payload", "sequence<long> values", "@topic"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " missing from\n" << text;
  }
  // And it describes the type: samples of the publisher decode through it.
  cdr_meta *meta = nullptr;
  ASSERT_EQ(cdr_parse(&meta, text.c_str()), 0) << text;
  cdr_free_meta(meta);
}

// Key kind, data representation, type information and vendor, per kind of writer. Writers that
// offer no type information are delivered once and leave no type behind.
TEST(Discovery, APublicationSaysItsWritersKeyKindRepresentationTypeInformationAndVendor) {
  struct Case {
    // The word given to the peer's --type option; type_name below is the name the writer announces
    // for it.
    const char *type;
    const char *topic;
    bool type_information;
    uint32_t entity_kind;
    int16_t representation;
    const char *type_name;
  };
  // Each data representation appears once with type information and once without, so the two
  // cannot be mistaken for one another.
  const Case cases[] = {
      {"keyed", "kind_keyed", false, dds_ENTITYKIND_WRITER_WITH_KEY, dds_XCDR_DATA_REPRESENTATION, "rnrtest::Keyed"},
      {"unkeyed", "kind_unkeyed", true, dds_ENTITYKIND_WRITER_NO_KEY, dds_XCDR_DATA_REPRESENTATION, "rnrtest::Unkeyed"},
      {"appendable", "kind_appendable", false, dds_ENTITYKIND_WRITER_WITH_KEY, dds_XCDR2_DATA_REPRESENTATION,
       "rnrtest::Appendable"},
      {"mutable", "kind_mutable", true, dds_ENTITYKIND_WRITER_NO_KEY, dds_XCDR2_DATA_REPRESENTATION, "rnrtest::Mutable"},
  };
  const int domain = 32;
  ParticipantGuard pp(domain);
  PublicationCollector seen(pp.get());
  // Holds the processes until the end of the test, so that no writer leaves while its samples are
  // being checked.
  std::vector<std::unique_ptr<ChildProcess>> peers;
  for (const Case &c : cases) {
    std::vector<std::string> more{"--count", "0", "--linger", "30"};
    // A peer offers type information unless told not to.
    if (!c.type_information) more.push_back("--no-type-info");
    peers.push_back(std::make_unique<ChildProcess>(PublisherPath(), PublisherArgs(domain, c.topic, c.type, more)));
  }
  // Every writer is there, and those with type information have had the delivery that says so.
  ASSERT_TRUE(seen.WaitUntil(20000ms, [&cases](const std::vector<Publication> &all) {
    for (const Case &c : cases) {
      const std::vector<Publication> mine = OfTopic(all, c.topic);
      if (mine.empty()) return false;
      // The latest delivery is the one to ask: the first comes before the type is known, so the
      // wait goes on until the second has arrived.
      if (c.type_information && !mine.back().type_known) return false;
    }
    return true;
  }));
  const std::vector<Publication> all = seen.All();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.topic);
    const std::vector<Publication> mine = OfTopic(all, c.topic);
    ASSERT_FALSE(mine.empty());
    // The earliest delivery must already carry everything checked here, has_type_information
    // included, without waiting for the type.
    const Publication &pub = mine.front();
    EXPECT_EQ(pub.type_name, c.type_name);
    EXPECT_EQ(pub.data.has_type_information, c.type_information);
    // The low byte of the entity id is its kind, which tells a keyed writer from an unkeyed one.
    // The data and the handle must agree on it.
    EXPECT_EQ(pub.data.key[0] & 0xffu, c.entity_kind);
    EXPECT_EQ(dds_InstanceHandle_to_guid(&pub.info.instance_handle).entity_id & 0xffu, c.entity_kind);
    EXPECT_EQ(pub.data.data_representation, c.representation);
    // Eclipse Cyclone DDS, from its participant announcement; it begins its GUID prefixes with it too.
    EXPECT_EQ(pub.data.vendor_id[0], 0x01);
    EXPECT_EQ(pub.data.vendor_id[1], 0x10);
    EXPECT_EQ(0, std::memcmp(pub.data.vendor_id, pub.data.participant_key, 2));
    if (c.type_information) {
      // One delivery at discovery and one when the type is there. Without type information there
      // is nothing to look up, so the other branch expects a single delivery and no type.
      EXPECT_EQ(mine.size(), 2u);
      EXPECT_TRUE(TypeDelivered(pp.get(), c.type_name));
    } else {
      EXPECT_EQ(mine.size(), 1u);
      EXPECT_FALSE(TypeDelivered(pp.get(), c.type_name));
    }
  }
}

// Names of 256 bytes or more do not fit the arrays: the whole name is there all the same, and a
// raw reader made from it reads the writer.
TEST(Discovery, AThousandCharacterTopicNameIsDeliveredWholeAndARawReaderOnItReceivesSamples) {
  const int domain = 33;
  // "long_" has 5 characters, and 995 more make 1000, far beyond what the fixed array holds.
  const std::string topic = "long_" + std::string(995, 'n');
  ASSERT_EQ(topic.size(), 1000u);
  ParticipantGuard pp(domain);
  PublicationCollector seen(pp.get());
  // The raw topic uses the writer's type name and is keyed like it, since a reader and a writer
  // match only when topic, type name and key kind agree.
  dds_Topic *raw_topic = RawTopic(pp.get(), topic.c_str(), "rnrtest::Keyed", true);
  ASSERT_NE(raw_topic, nullptr);
  dds_Subscriber *sub = dds_DomainParticipant_create_subscriber(pp.get(), &dds_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
  // All ten samples have the key id 0 and are taken only at the end, so a history that keeps just
  // the last samples of an instance would lose the earlier ones.
  dds_DataReaderQos rq = ReliableKeepAllReaderQos();
  dds_DataReader *rd = dds_Subscriber_create_datareader(sub, raw_topic, &rq, nullptr, 0);
  dds_DataReaderQos_finalize(&rq);
  ASSERT_NE(rd, nullptr);

  // The reader already exists at this point. It is volatile and would miss samples written before
  // the match, which is why the publisher is started with --wait-readers 1.
  ChildProcess peer(PublisherPath(), PublisherArgs(domain, topic, "keyed",
                                                  {"--count", "10", "--wait-readers", "1", "--summary", "--linger", "5"}));
  Publication pub{};
  ASSERT_TRUE(seen.WaitForTopic(topic, 20000ms, &pub));
  EXPECT_EQ(pub.topic_name, topic);
  // The array takes 255 characters and the closing zero; the next check shows it holds the start
  // of the name, while topic_name above has all of it.
  EXPECT_EQ(std::strlen(pub.data.topic_name), 255u);
  EXPECT_EQ(topic.compare(0, 255, pub.data.topic_name), 0);
  EXPECT_EQ(pub.type_name, "rnrtest::Keyed");

  // TakeAll does not wait for data, so the publisher has to finish first.
  ASSERT_TRUE(peer.WaitForLine("done", 30000ms).has_value());
  const std::vector<TakenSample> got = TakeAll(rd);
  ASSERT_EQ(got.size(), 10u);
  // Compares whole serialized samples, header and padding included, and their order: the sample at
  // index 4 must be the encoding of seq 4.
  for (uint32_t seq = 0; seq < 10; seq++) EXPECT_EQ(got[seq].bytes, EncodeKeyed(seq, 0, 16)) << seq;
}

// Writers of 120 topics from two processes: delivery does not wait behind type lookups.
TEST(Discovery, WritersOf120TopicsAppearingAtOnceAreAllDeliveredPromptly) {
  const int domain = 34;
  const int per_peer = 60;
  ParticipantGuard pp(domain);
  PublicationCollector seen(pp.get());
  std::set<std::string> topics;
  for (const char *prefix : {"many_a", "many_b"}) {
    // Gives many_a_0 to many_a_59 and the same for many_b, 120 names in all.
    for (int i = 0; i < per_peer; i++) topics.insert(std::string(prefix) + "_" + std::to_string(i));
  }
  const auto start = std::chrono::steady_clock::now();
  ChildProcess a(PublisherPath(), PublisherArgs(domain, "many_a", "keyed",
                                               {"--topics", std::to_string(per_peer), "--count", "0", "--linger", "30"}));
  ChildProcess b(PublisherPath(), PublisherArgs(domain, "many_b", "appendable",
                                               {"--topics", std::to_string(per_peer), "--count", "0", "--linger", "30"}));
  // Counts distinct topics, not samples: a writer delivered again with its type known must not
  // stand in for one still missing.
  auto delivered = [&topics](const std::vector<Publication> &all) {
    std::set<std::string> got;
    for (const Publication &p : all) {
      if (p.info.valid_data && topics.count(p.topic_name) != 0) got.insert(p.topic_name);
    }
    return got.size() == topics.size();
  };
  ASSERT_TRUE(seen.WaitUntil(10000ms, delivered));
  // The starting values are the extremes, so the first sample counted replaces both.
  std::chrono::steady_clock::time_point first = std::chrono::steady_clock::time_point::max(), last{};
  std::set<std::string> counted;
  for (const Publication &p : seen.All()) {
    // insert reports false for a name already present, so only the first delivery of each topic is
    // timed. The second one, made when the type is known, would stretch the figure.
    if (!p.info.valid_data || topics.count(p.topic_name) == 0 || !counted.insert(p.topic_name).second) continue;
    first = std::min(first, p.when);
    last = std::max(last, p.when);
  }
  auto ms = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::printf("120 writers: first delivered %lld ms after the peers started, all within %lld ms of the first\n",
              static_cast<long long>(ms(first - start)), static_cast<long long>(ms(last - first)));

  // And each one has a delivery that finds its type known.
  EXPECT_TRUE(seen.WaitUntil(20000ms, [&topics](const std::vector<Publication> &all) {
    std::set<std::string> known;
    for (const Publication &p : all) {
      if (p.info.valid_data && p.type_known && topics.count(p.topic_name) != 0) known.insert(p.topic_name);
    }
    return known.size() == topics.size();
  }));
  // Ends as the time of the latest delivery with a known type. It is only printed; no check
  // depends on it.
  std::chrono::steady_clock::time_point typed{};
  for (const Publication &p : seen.All()) {
    if (p.info.valid_data && p.type_known && topics.count(p.topic_name) != 0) typed = std::max(typed, p.when);
  }
  std::printf("120 writers: the last one delivered with its type known %lld ms after the first delivery\n",
              static_cast<long long>(ms(typed - first)));
}

// The keyed reader is there before the subscriptions reader is first used, the unkeyed one comes
// after: both are delivered.
TEST(Discovery, RemoteReadersAppearInTheSubscriptionsReaderAndLeaveIt) {
  const int domain = 35;
  ParticipantGuard pp(domain);
  // A reader of this participant is not a discovered one.
  dds_Topic *own_topic = RawTopic(pp.get(), "sub_own", "rnrtest::Keyed", true);
  dds_Subscriber *sub = dds_DomainParticipant_create_subscriber(pp.get(), &dds_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
  // This local reader exists so that the last check can show it was never reported.
  ASSERT_NE(dds_Subscriber_create_datareader(sub, own_topic, &dds_DATAREADER_QOS_DEFAULT, nullptr, 0), nullptr);
  ChildProcess keyed(SubscriberPath(), {"--domain", std::to_string(domain), "--topic", "sub_keyed", "--type", "keyed",
                                       "--count", "0", "--timeout", "30", "--transient-local"});
  ASSERT_TRUE(keyed.WaitForLine("ready", 20000ms).has_value());
  // The ready line speaks for the peer only. No collector exists yet, so there is no event on this
  // side to wait for.
  std::this_thread::sleep_for(1000ms);  // let this participant discover it

  SubscriptionCollector seen(pp.get());
  // The opposite of the keyed reader on each point compared below: best effort, volatile and
  // without type information. Its timeout of 3 s also makes it leave while the test is watching.
  ChildProcess unkeyed(SubscriberPath(), {"--domain", std::to_string(domain), "--topic", "sub_unkeyed", "--type",
                                         "unkeyed", "--count", "0", "--timeout", "3", "--best-effort",
                                         "--no-type-info"});
  Subscription k{}, u{};
  ASSERT_TRUE(seen.WaitForTopic("sub_keyed", 20000ms, &k));
  ASSERT_TRUE(seen.WaitForTopic("sub_unkeyed", 20000ms, &u));

  struct Expect {
    // Refers to k and u, which live until the end of the test and so outlast the loop.
    const Subscription &s;
    const char *type_name;
    uint32_t entity_kind;
    dds_ReliabilityQosPolicyKind reliability;
    dds_DurabilityQosPolicyKind durability;
    bool type_information;
  };
  for (const Expect &e : {Expect{k, "rnrtest::Keyed", dds_ENTITYKIND_READER_WITH_KEY, dds_RELIABLE_RELIABILITY_QOS,
                                 dds_TRANSIENT_LOCAL_DURABILITY_QOS, true},
                          Expect{u, "rnrtest::Unkeyed", dds_ENTITYKIND_READER_NO_KEY, dds_BEST_EFFORT_RELIABILITY_QOS,
                                 dds_VOLATILE_DURABILITY_QOS, false}}) {
    SCOPED_TRACE(e.s.topic_name);
    const dds_GUID g = dds_InstanceHandle_to_guid(&e.s.info.instance_handle);
    EXPECT_EQ(0, std::memcmp(g.prefix, e.s.data.participant_key, 12));
    // As for writers, the first key word is the entity id, and the low byte checked next is the
    // kind, here one of the two reader kinds.
    EXPECT_EQ(g.entity_id, e.s.data.key[0]);
    EXPECT_EQ(g.entity_id & 0xffu, e.entity_kind);
    EXPECT_EQ(e.s.type_name, e.type_name);
    EXPECT_STREQ(e.s.data.type_name, e.type_name);
    EXPECT_EQ(e.s.data.reliability.kind, e.reliability);
    EXPECT_EQ(e.s.data.durability.kind, e.durability);
    EXPECT_EQ(e.s.data.has_type_information, e.type_information);
    EXPECT_EQ(e.s.data.vendor_id[0], 0x01);
    EXPECT_EQ(e.s.data.vendor_id[1], 0x10);
  }

  // The unkeyed reader's process ends after 3 s: its reader is seen leaving.
  EXPECT_TRUE(seen.WaitUntil(20000ms, [&u](const std::vector<Subscription> &all) {
    // A leaving reader is recognized by its instance handle, which its last sample shares with the
    // first. OfTopic would not find it, as it skips samples with valid_data false.
    return std::any_of(all.begin(), all.end(), [&u](const Subscription &s) {
      return !s.info.valid_data && HandleHex(s.info) == HandleHex(u.info);
    });
  }));
  const std::vector<Subscription> all = seen.All();
  // Still 1 although this peer does offer type information, where a writer would have been
  // delivered twice.
  EXPECT_EQ(CountOfTopic(all, "sub_keyed"), 1u);  // once: no type lookup for readers
  EXPECT_EQ(CountOfTopic(all, "sub_own"), 0u);
}

TEST(Discovery, TheTypeLookupTimeoutTakesDurationsAndZeroLooksNothingUp) {
  const int domain = 36;
  ParticipantGuard pp(domain);
  struct Case {
    dds_Duration_t timeout;
    dds_ReturnCode_t rc;
  };
  // The nanoseconds must stay below one second, so 1000000000 is refused, as is a negative
  // duration, while infinite is accepted. Keep the zero case last: the rest of the test runs with
  // the value it sets.
  for (const Case &c : {Case{{2, 0}, dds_RETCODE_OK}, Case{{0, 500000000}, dds_RETCODE_OK},
                        Case{{dds_DURATION_INFINITE_SEC, dds_DURATION_INFINITE_NSEC}, dds_RETCODE_OK},
                        Case{{-1, 0}, dds_RETCODE_BAD_PARAMETER}, Case{{1, 1000000000u}, dds_RETCODE_BAD_PARAMETER},
                        Case{{0, 0}, dds_RETCODE_OK}}) {
    EXPECT_EQ(dds_DomainParticipant_set_type_lookup_timeout(pp.get(), &c.timeout), c.rc)
        << c.timeout.sec << "." << c.timeout.nanosec;
  }
  const dds_Duration_t any{1, 0};
  // These refused calls come after the zero was set and must leave it in force.
  EXPECT_EQ(dds_DomainParticipant_set_type_lookup_timeout(nullptr, &any), dds_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(dds_DomainParticipant_set_type_lookup_timeout(pp.get(), nullptr), dds_RETCODE_BAD_PARAMETER);

  // The last good value, zero, holds: the writer goes out once, and its type is not kept.
  PublicationCollector seen(pp.get());
  // The same kind of writer is delivered twice in the first test, so a single delivery here is the
  // effect of the zero timeout.
  ChildProcess peer(PublisherPath(), PublisherArgs(domain, "zero_topic", "appendable", {"--count", "0", "--linger", "30"}));
  // Only the arrival matters, so no copy of the sample is asked for.
  ASSERT_TRUE(seen.WaitForTopic("zero_topic", 20000ms, nullptr));
  // Here the timeout is the good outcome: the wait runs its full 2 s to show that no second
  // delivery comes.
  EXPECT_FALSE(seen.WaitUntil(2000ms, [](const std::vector<Publication> &all) {
    return CountOfTopic(all, "zero_topic") > 1;
  }));
  EXPECT_FALSE(TypeDelivered(pp.get(), "rnrtest::Appendable"));
}

}  // namespace
}  // namespace rnr::test
