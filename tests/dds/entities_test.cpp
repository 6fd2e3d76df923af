// Entities in one process: deferred enabling, listeners that leave no sample behind, and
// deletion that waits for a running callback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "dds_fixture.h"

namespace rnr::test {
namespace {

// Exercises DDS entities that live in one process: enabling step by step, listener delivery,
// deletion, loans and socket buffers. Several tests build a LocalPair, which joins a writer and a
// raw reader on two participants of one domain, and write encoded samples whose bytes can be
// computed again from the sequence number. Each participant setup has a domain number of its own,
// so the tests do not discover each other's endpoints. Matching and delivery run on other threads,
// so tests pause before the first write and then poll against a deadline.
dds_DataWriterQos ReliableKeepAllWriterQos() {
  dds_DataWriterQos q{};
  dds_DataWriterQos_copy(&q, &dds_DATAWRITER_QOS_DEFAULT);
  // Only the history changes. Reliability stays at the writer default, which in DDS is reliable.
  q.history.kind = dds_KEEP_ALL_HISTORY_QOS;
  return q;
}

std::vector<uint8_t> Payload(uint32_t seq) { return EncodeUnkeyed(seq, 8); }

TEST(Entities, DisabledEntitiesStaySilentUntilEnabled) {
  const int domain = 10;
  ParticipantGuard observer(domain);
  ASSERT_NE(observer.get(), nullptr);
  // Collecting starts before the silent participant exists, so an early announcement would be
  // caught.
  PublicationCollector seen(observer.get());

  ParticipantGuard silent(domain, /*autoenable=*/false);
  ASSERT_NE(silent.get(), nullptr);
  dds_PublisherQos pq{};
  dds_DomainParticipant_get_default_publisher_qos(silent.get(), &pq);
  // Keeps the writer from being enabled along with its publisher, so that each level needs its own
  // call.
  pq.entity_factory.autoenable_created_entities = false;
  dds_Publisher *pub = dds_DomainParticipant_create_publisher(silent.get(), &pq, nullptr, 0);
  dds_PublisherQos_finalize(&pq);
  ASSERT_NE(pub, nullptr);
  dds_Topic *topic = RawTopic(silent.get(), "silent_topic", "rnrtest::Unkeyed", false);
  ASSERT_NE(topic, nullptr);
  dds_DataWriterQos wq = ReliableKeepAllWriterQos();
  dds_DataWriter *writer = dds_Publisher_create_datawriter(pub, topic, &wq, nullptr, 0);
  dds_DataWriterQos_finalize(&wq);
  ASSERT_NE(writer, nullptr);

  // Children of disabled parents cannot be enabled, and a disabled writer writes nothing.
  EXPECT_EQ(dds_DataWriter_enable(writer), dds_RETCODE_PRECONDITION_NOT_MET);
  EXPECT_EQ(dds_Publisher_enable(pub), dds_RETCODE_PRECONDITION_NOT_MET);
  const std::vector<uint8_t> bytes = Payload(1);
  EXPECT_EQ(dds_DataWriter_raw_write(writer, bytes.data(), static_cast<uint32_t>(bytes.size())), dds_RETCODE_NOT_ENABLED);
  // Absence can only be shown by waiting: a shorter timeout would weaken the check.
  EXPECT_FALSE(seen.WaitForTopic("silent_topic", 1500ms, nullptr));

  // The participant's enabling does not reach a publisher made with autoenable off.
  ASSERT_EQ(dds_DomainParticipant_enable(silent.get()), dds_RETCODE_OK);
  EXPECT_FALSE(seen.WaitForTopic("silent_topic", 1000ms, nullptr));

  // Enabling goes from the top down. The same two calls that failed above succeed now that each
  // parent is enabled.
  ASSERT_EQ(dds_Publisher_enable(pub), dds_RETCODE_OK);
  ASSERT_EQ(dds_DataWriter_enable(writer), dds_RETCODE_OK);
  // Enabling an enabled entity is allowed and changes nothing.
  EXPECT_EQ(dds_DataWriter_enable(writer), dds_RETCODE_OK);
  EXPECT_TRUE(seen.WaitForTopic("silent_topic", 10000ms, nullptr));
}

TEST(Entities, ChildrenMadeWhileTheParentWasDisabledFollowItsEnabling) {
  const int domain = 11;
  ParticipantGuard observer(domain);
  PublicationCollector seen(observer.get());
  ParticipantGuard later(domain, /*autoenable=*/false);
  ASSERT_NE(later.get(), nullptr);
  // Default publisher QoS: autoenable on, so the writer is enabled with its parents.
  dds_Publisher *pub = dds_DomainParticipant_create_publisher(later.get(), &dds_PUBLISHER_QOS_DEFAULT, nullptr, 0);
  dds_Topic *topic = RawTopic(later.get(), "follow_topic", "rnrtest::Unkeyed", false);
  ASSERT_NE(dds_Publisher_create_datawriter(pub, topic, &dds_DATAWRITER_QOS_DEFAULT, nullptr, 0), nullptr);
  // Publisher and writer both exist by now, but the disabled participant keeps them unannounced.
  EXPECT_FALSE(seen.WaitForTopic("follow_topic", 1000ms, nullptr));
  // This one call has to reach the writer through the publisher; neither gets an enable call of
  // its own.
  ASSERT_EQ(dds_DomainParticipant_enable(later.get()), dds_RETCODE_OK);
  EXPECT_TRUE(seen.WaitForTopic("follow_topic", 10000ms, nullptr));
}

// A writer and a raw reader in one process, on two participants.
struct LocalPair {
  // The listener and context may be null for a test that takes samples itself. A constructor
  // cannot use ASSERT macros, so the tests check the resulting pointers.
  explicit LocalPair(int domain, const dds_DataReaderListener *listener, void *context)
      : wpp(domain), rpp(domain) {
    // A topic belongs to one participant, so each side makes its own; the equal topic and type
    // names let the endpoints match.
    dds_Topic *wt = RawTopic(wpp.get(), "local_topic", "rnrtest::Unkeyed", false);
    dds_Topic *rt = RawTopic(rpp.get(), "local_topic", "rnrtest::Unkeyed", false);
    pub = dds_DomainParticipant_create_publisher(wpp.get(), &dds_PUBLISHER_QOS_DEFAULT, nullptr, 0);
    dds_DataWriterQos wq = ReliableKeepAllWriterQos();
    writer = dds_Publisher_create_datawriter(pub, wt, &wq, nullptr, 0);
    dds_DataWriterQos_finalize(&wq);
    // Made disabled so that the context is in place before the first callback.
    dds_SubscriberQos sq{};
    dds_DataReaderQos rq = ReliableKeepAllReaderQos();
    dds_SubscriberQos_copy(&sq, &dds_SUBSCRIBER_QOS_DEFAULT);
    sq.entity_factory.autoenable_created_entities = false;
    sub = dds_DomainParticipant_create_subscriber(rpp.get(), &sq, nullptr, 0);
    dds_SubscriberQos_finalize(&sq);
    reader = dds_Subscriber_create_datareader(sub, rt, &rq, listener, dds_DATA_AVAILABLE_STATUS);
    dds_DataReaderQos_finalize(&rq);
    dds_Entity_set_context(reader, 0, context);
    // The subscriber comes first, since a reader cannot be enabled under a disabled parent.
    dds_Subscriber_enable(sub);
    dds_DataReader_enable(reader);
  }
  // Writes sequence numbers 0 to count - 1, starting from 0 again on each call. A failed assertion
  // leaves only this function, not the test that called it.
  void Write(uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
      const std::vector<uint8_t> b = Payload(i);
      ASSERT_EQ(dds_DataWriter_raw_write(writer, b.data(), static_cast<uint32_t>(b.size())), dds_RETCODE_OK);
    }
  }
  ParticipantGuard wpp, rpp;
  dds_Publisher *pub = nullptr;
  dds_Subscriber *sub = nullptr;
  dds_DataWriter *writer = nullptr;
  dds_DataReader *reader = nullptr;
};

TEST(Listeners, ARawListenerTakingOneSamplePerCallGetsEverySampleInOrder) {
  // Declared before the pair and so destroyed after it: the reader's callbacks use this object
  // through the context.
  RawCollector one_at_a_time(/*max_per_call=*/1);
  const dds_DataReaderListener l = RawCollector::Listener();
  LocalPair pair(12, &l, &one_at_a_time);
  ASSERT_NE(pair.reader, nullptr);
  ASSERT_NE(pair.writer, nullptr);
  std::this_thread::sleep_for(500ms);  // let the endpoints match
  // Samples can pile up in the reader while each callback takes one, so the rest arrive only if
  // the listener is called again for data left behind.
  pair.Write(200);
  ASSERT_TRUE(one_at_a_time.WaitFor(200, 20000ms)) << one_at_a_time.Samples().size();
  std::vector<TakenSample> got = one_at_a_time.Samples();
  for (uint32_t i = 0; i < 200; i++) EXPECT_EQ(got[i].bytes, Payload(i)) << i;
  // One sample per call at most means 200 samples need at least 200 calls; a call that finds
  // nothing may add to that.
  EXPECT_GE(one_at_a_time.Calls(), 200);
}

TEST(Listeners, WritersAnnouncedAtOnceAllReachABuiltinListenerThatTakesEightPerCall) {
  const int domain = 15;
  // Twelve writers at eight per call leave four for a further call.
  const int writers = 12;
  ParticipantGuard announcer(domain);
  dds_Publisher *pub = dds_DomainParticipant_create_publisher(announcer.get(), &dds_PUBLISHER_QOS_DEFAULT, nullptr, 0);
  for (int i = 0; i < writers; i++) {
    const std::string name = "announced_" + std::to_string(i);
    dds_Topic *t = RawTopic(announcer.get(), name.c_str(), "rnrtest::Unkeyed", false);
    ASSERT_NE(dds_Publisher_create_datawriter(pub, t, &dds_DATAWRITER_QOS_DEFAULT, nullptr, 0), nullptr);
  }
  // The observer joins after all were announced: discovery hands them over in one batch, and
  // no later announcement would call the listener again for the ones beyond the first eight.
  ParticipantGuard observer(domain, /*autoenable=*/false);
  // The observer is still disabled here, so the listener is in place before discovery can deliver
  // anything.
  PublicationCollector seen(observer.get());
  ASSERT_EQ(dds_DomainParticipant_enable(observer.get()), dds_RETCODE_OK);
  for (int i = 0; i < writers; i++) {
    EXPECT_TRUE(seen.WaitForTopic("announced_" + std::to_string(i), 10000ms, nullptr)) << i;
  }
}

// A raw writer of a keyed type with a metastring gives every sample its key's instance: a
// reader that keeps the last sample per instance keeps one per key.
TEST(RawWriter, WithAKeyedMetastringKeepsTheInstancesOfTheKeysApart) {
  const int domain = 16;
  const char *idl =
      "module rnrtest {\n"
      "  enum Color { RED, GREEN, BLUE };\n"
      "  @final struct Point { double x; double y; };\n"
      "  @final @topic struct Keyed { @key long id; unsigned long seq; Color color; Point position; string text;\n"
      "    sequence<octet> payload; };\n"
      "};\n";
  ParticipantGuard wpp(domain), rpp(domain);
  dds_TypeSupport *ts = dds_TypeSupport_create(idl);
  ASSERT_NE(ts, nullptr);
  ASSERT_EQ(dds_TypeSupport_register_type(ts, wpp.get(), "rnrtest::Keyed"), dds_RETCODE_OK);
  // The registration stays usable without this handle, as the topic below is created by the
  // registered name.
  dds_TypeSupport_delete(ts);
  dds_Topic *wt = dds_DomainParticipant_create_topic(wpp.get(), "keys_topic", "rnrtest::Keyed", &dds_TOPIC_QOS_DEFAULT,
                                                     nullptr, 0);
  dds_Publisher *pub = dds_DomainParticipant_create_publisher(wpp.get(), &dds_PUBLISHER_QOS_DEFAULT, nullptr, 0);
  dds_DataWriterQos wq = ReliableKeepAllWriterQos();
  dds_DataWriter *writer = dds_Publisher_create_datawriter(pub, wt, &wq, nullptr, 0);
  dds_DataWriterQos_finalize(&wq);
  ASSERT_NE(writer, nullptr);

  dds_Topic *rt = RawTopic(rpp.get(), "keys_topic", "rnrtest::Keyed", true);
  dds_Subscriber *sub = dds_DomainParticipant_create_subscriber(rpp.get(), &dds_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
  dds_DataReaderQos rq = ReliableKeepAllReaderQos();
  rq.history.kind = dds_KEEP_LAST_HISTORY_QOS;
  // Depth 1 makes a mix-up of instances visible: if all samples fell into one instance, the reader
  // would keep one sample instead of four.
  rq.history.depth = 1;
  dds_DataReader *reader = dds_Subscriber_create_datareader(sub, rt, &rq, nullptr, 0);
  dds_DataReaderQos_finalize(&rq);
  ASSERT_NE(reader, nullptr);
  std::this_thread::sleep_for(500ms);
  const uint32_t count = 40, keys = 4;
  for (uint32_t seq = 0; seq < count; seq++) {
    // Keys cycle 0, 1, 2, 3, so each gets ten of the 40 samples, and the last ones are 36, 37, 38
    // and 39.
    const std::vector<uint8_t> b = EncodeKeyed(seq, static_cast<int32_t>(seq % keys), 8);
    ASSERT_EQ(dds_DataWriter_raw_write(writer, b.data(), static_cast<uint32_t>(b.size())), dds_RETCODE_OK);
  }
  std::vector<TakenSample> got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The reader has no listener, so the test polls it and adds up what each take returns.
  while (got.size() < keys && std::chrono::steady_clock::now() < deadline) {
    std::vector<TakenSample> more = TakeAll(reader);
    got.insert(got.end(), more.begin(), more.end());
    if (got.size() < keys) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(got.size(), keys);
  for (const TakenSample &s : got) {
    uint32_t seq;
    // The sequence number follows the four-byte encapsulation header and the four-byte key.
    std::memcpy(&seq, s.bytes.data() + 8, 4);
    EXPECT_GE(seq, count - keys);  // the last of its key
  }
}

// The callback is a plain function pointer, so it finds its object through the reader's context.
// The fields are atomic because the callback and the test run on different threads.
struct SlowListener {
  std::atomic<int> calls{0};
  // Set on entry and never cleared: it says that a callback has started, not that one is running
  // now.
  std::atomic<bool> inside{false};
  std::atomic<bool> returned{false};
  static void OnData(dds_DataReader *reader) {
    auto *self = static_cast<SlowListener *>(dds_Entity_get_context(reader, 0));
    self->calls++;
    self->inside = true;
    // Holds the callback open long enough for the test, which polls every millisecond, to begin
    // the deletion meanwhile.
    std::this_thread::sleep_for(400ms);
    self->returned = true;
  }
};

TEST(Listeners, DeletingAReaderWaitsForItsRunningCallbackAndNoneStartsAfter) {
  SlowListener slow;
  dds_DataReaderListener l{};
  l.on_data_available = SlowListener::OnData;
  LocalPair pair(13, &l, &slow);
  ASSERT_NE(pair.reader, nullptr);
  std::this_thread::sleep_for(500ms);
  pair.Write(1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!slow.inside && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(slow.inside);
  // Called while the callback sleeps, so it has to block until that ends. The pointer in the pair
  // is invalid afterwards.
  ASSERT_EQ(dds_Subscriber_delete_datareader(pair.sub, pair.reader), dds_RETCODE_OK);
  // Would still be false if the deletion had come back without waiting.
  EXPECT_TRUE(slow.returned);
  const int calls = slow.calls;
  pair.Write(5);
  // Gives a late callback time to show up in the count.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(slow.calls, calls);
}

TEST(Loans, ATakeWhileTheLoanIsOutFailsAndALoanGoesBackOnce) {
  LocalPair pair(14, nullptr, nullptr);
  ASSERT_NE(pair.reader, nullptr);
  std::this_thread::sleep_for(500ms);
  pair.Write(3);
  dds_DataSeq *data = dds_DataSeq_create(4);
  dds_SampleInfoSeq *infos = dds_SampleInfoSeq_create(4);
  dds_UnsignedLongSeq *sizes = dds_UnsignedLongSeq_create(4);
  // Starts as "no data" so that the polling loop is entered.
  dds_ReturnCode_t rc = dds_RETCODE_NO_DATA;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (rc == dds_RETCODE_NO_DATA && std::chrono::steady_clock::now() < deadline) {
    // Takes one of the three samples; the other two stay for the last take.
    rc = dds_DataReader_raw_take(pair.reader, nullptr, data, infos, sizes, 1, dds_ANY_SAMPLE_STATE, dds_ANY_VIEW_STATE,
                                 dds_ANY_INSTANCE_STATE);
    if (rc == dds_RETCODE_NO_DATA) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(rc, dds_RETCODE_OK);
  ASSERT_EQ(dds_DataSeq_length(data), 1u);
  EXPECT_EQ(dds_UnsignedLongSeq_get(sizes, 0), Payload(0).size());
  EXPECT_TRUE(dds_SampleInfoSeq_get(infos, 0)->valid_data);
  EXPECT_GT(dds_SampleInfoSeq_get(infos, 0)->source_timestamp.sec, 0);
  // The sequences still hold the loan, so they cannot receive another one.
  EXPECT_EQ(dds_DataReader_raw_take(pair.reader, nullptr, data, infos, sizes, 1, dds_ANY_SAMPLE_STATE,
                                    dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE),
            dds_RETCODE_PRECONDITION_NOT_MET);
  EXPECT_EQ(dds_DataReader_raw_return_loan(pair.reader, data, infos, sizes), dds_RETCODE_OK);
  EXPECT_EQ(dds_DataSeq_length(data), 0u);
  EXPECT_EQ(dds_DataReader_raw_return_loan(pair.reader, data, infos, sizes), dds_RETCODE_PRECONDITION_NOT_MET);
  // The loan is back by now, so the error comes from the non-null second argument and not from the
  // sequences.
  EXPECT_EQ(dds_DataReader_raw_take(pair.reader, reinterpret_cast<void *>(1), data, infos, sizes, 1,
                                    dds_ANY_SAMPLE_STATE, dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE),
            dds_RETCODE_BAD_PARAMETER);
  // Deleting a sequence that is on loan returns the loan.
  ASSERT_EQ(dds_DataReader_raw_take(pair.reader, nullptr, data, infos, sizes, dds_LENGTH_UNLIMITED,
                                    dds_ANY_SAMPLE_STATE, dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE),
            dds_RETCODE_OK);
  // Three written less one taken: the refused takes consumed nothing.
  EXPECT_EQ(dds_DataSeq_length(data), 2u);
  dds_DataSeq_delete(data);
  dds_SampleInfoSeq_delete(infos);
  dds_UnsignedLongSeq_delete(sizes);
  // Three bytes cannot even hold the four-byte encapsulation header.
  EXPECT_EQ(dds_DataWriter_raw_write(pair.writer, "abc", 3), dds_RETCODE_BAD_PARAMETER);
}

// The receive buffer sizes of this process's UDP sockets.
std::vector<int> UdpReceiveBuffers() {
  std::vector<int> sizes;
  DIR *fds = opendir("/proc/self/fd");
  if (fds == nullptr) return sizes;
  while (dirent *entry = readdir(fds)) {
    // The entries "." and ".." become 0 here and are dropped with the standard streams.
    int fd = std::atoi(entry->d_name);
    int type = 0, size = 0;
    socklen_t length = sizeof type;
    // The type query fails on descriptors that are not sockets, such as the one of this directory.
    if (fd <= 2 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) continue;
    // getsockopt overwrites the length, so it is set again for the second query.
    length = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0) sizes.push_back(size);
  }
  closedir(fds);
  return sizes;
}

// What the kernel grants for a request of `bytes`: at most its limit, doubled for bookkeeping.
int GrantedReceiveBuffer(int bytes) {
  // Keeps the request as its own limit if the file cannot be opened.
  int limit = bytes;
  std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
  // With a limit of 212992, a request for 8388608 gives 425984; with a limit above the request it
  // gives 16777216.
  return 2 * std::min(bytes, limit);
}

TEST(Domains, SocketsGetALargeReceiveBufferUnlessTheUserSetsOneAndGoWithTheLastParticipant) {
  // The process may already have such sockets, so later counts are compared with this one.
  const std::vector<int> before = UdpReceiveBuffers();
  {
    ParticipantGuard pp(30);
    std::vector<int> sizes = UdpReceiveBuffers();
    ASSERT_GT(sizes.size(), before.size());
    // Checks the largest only, so sockets with smaller buffers do not matter.
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), GrantedReceiveBuffer(8 << 20));
  }
  EXPECT_EQ(UdpReceiveBuffers().size(), before.size()) << "the domain's sockets outlive its last participant";

  // Copied, because setenv below replaces the value that getenv points to.
  const std::string uri = std::getenv("CYCLONEDDS_URI");
  const std::string own =
      uri + ",<CycloneDDS><Domain id=\"any\"><Internal><SocketReceiveBufferSize max=\"256kB\"/></Internal></Domain>"
            "</CycloneDDS>";
  // Has to precede the participant, whose new domain reads its configuration when it is created.
  setenv("CYCLONEDDS_URI", own.c_str(), 1);
  {
    ParticipantGuard pp(31);
    std::vector<int> sizes = UdpReceiveBuffers();
    ASSERT_GT(sizes.size(), before.size());
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), GrantedReceiveBuffer(256 * 1024));
  }
  // Later tests in this process see the earlier configuration again.
  setenv("CYCLONEDDS_URI", uri.c_str(), 1);
}

}  // namespace
}  // namespace rnr::test
