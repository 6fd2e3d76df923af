// Memory that runs out inside the library never throws past its C API: every operation that
// allocates is run with its first, second, ... allocation failing, and each run must return the
// operation's failure result (or succeed) and leave the entity tree whole, so that deleting the
// participant afterwards still works. This program replaces operator new to make allocations
// fail on demand, which is why it is a program of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

#include "queltdds/dds.h"

namespace {

// Allocations made by this thread from now on until one fails; -1: none fails. Only the thread
// that runs the test is affected: the library's own threads allocate as usual.
thread_local long allocations_before_failure = -1;

}  // namespace

void *operator new(std::size_t size) {
  if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) throw std::bad_alloc();
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs `operation` with its n-th allocation failing, for n = 0, 1, ... until a run in which no
// allocation failed. `operation` reports whether it gave its success result; `undo` releases
// what a successful run made. Returns how many runs had an allocation fail.
long WithEachAllocationFailing(const char *what, const std::function<bool()> &operation,
                               const std::function<void()> &undo) {
  for (long n = 0;; ++n) {
    allocations_before_failure = n;
    bool threw = false;
    bool succeeded = false;
    try {
      succeeded = operation();
    } catch (...) {
      threw = true;
    }
    const bool failed_one = allocations_before_failure < 0;
    allocations_before_failure = -1;
    EXPECT_FALSE(threw) << what << ": an exception left the C API when allocation " << n << " failed";
    if (succeeded) undo();
    if (!failed_one) {
      EXPECT_TRUE(succeeded) << what << " fails with memory to spare";
      return n;
    }
  }
}

constexpr dds_DomainId_t kDomain = 47;
constexpr char kMetastring[] = "module m { @topic struct T { @key long id; string text; sequence<double> values; }; };";

// A participant (enabled or not) with the raw type "m::T" registered and a topic of it.
struct Tree {
  explicit Tree(bool enabled) {
    dds_DomainParticipantFactory *factory = dds_DomainParticipantFactory_get_instance();
    dds_DomainParticipantQos qos{};
    dds_DomainParticipantQos_copy(&qos, &dds_PARTICIPANT_QOS_DEFAULT);
    qos.entity_factory.autoenable_created_entities = enabled;
    dds_DomainParticipantFactoryQos factory_qos{{enabled}};
    dds_DomainParticipantFactory_set_qos(factory, &factory_qos);
    pp = dds_DomainParticipantFactory_create_participant(factory, kDomain, &qos, nullptr, 0);
    factory_qos.entity_factory.autoenable_created_entities = true;
    dds_DomainParticipantFactory_set_qos(factory, &factory_qos);
    dds_DomainParticipantQos_finalize(&qos);
    dds_TypeSupport *ts = dds_TypeSupport_create(kMetastring);
    dds_TypeSupport_register_type(ts, pp, "m::T");
    dds_TypeSupport_delete(ts);
    topic = dds_DomainParticipant_create_topic(pp, "oom_topic", "m::T", &dds_TOPIC_QOS_DEFAULT, nullptr, 0);
    sub = dds_DomainParticipant_create_subscriber(pp, &dds_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    pub = dds_DomainParticipant_create_publisher(pp, &dds_PUBLISHER_QOS_DEFAULT, nullptr, 0);
  }
  ~Tree() {
    EXPECT_EQ(dds_DomainParticipantFactory_delete_participant(dds_DomainParticipantFactory_get_instance(), pp),
              dds_RETCODE_OK);
  }
  dds_DomainParticipant *pp = nullptr;
  dds_Topic *topic = nullptr;
  dds_Subscriber *sub = nullptr;
  dds_Publisher *pub = nullptr;
};

TEST(OutOfMemory, CreatingEntitiesGivesNullAndLeavesTheTreeWhole) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    Tree tree(enabled);
    ASSERT_NE(tree.topic, nullptr);
    ASSERT_NE(tree.sub, nullptr);
    ASSERT_NE(tree.pub, nullptr);
    dds_DomainParticipantFactory *factory = dds_DomainParticipantFactory_get_instance();
    dds_DomainParticipant *pp = nullptr;
    WithEachAllocationFailing(
        "create_participant",
        [&] { return (pp = dds_DomainParticipantFactory_create_participant(factory, kDomain, nullptr, nullptr, 0)) != nullptr; },
        [&] { dds_DomainParticipantFactory_delete_participant(factory, pp); });
    dds_Subscriber *sub = nullptr;
    WithEachAllocationFailing(
        "create_subscriber",
        [&] { return (sub = dds_DomainParticipant_create_subscriber(tree.pp, nullptr, nullptr, 0)) != nullptr; },
        [&] { dds_DomainParticipant_delete_subscriber(tree.pp, sub); });
    dds_Publisher *pub = nullptr;
    WithEachAllocationFailing(
        "create_publisher",
        [&] { return (pub = dds_DomainParticipant_create_publisher(tree.pp, nullptr, nullptr, 0)) != nullptr; },
        [&] { dds_DomainParticipant_delete_publisher(tree.pp, pub); });
    // Topics live as long as their participant: each run asks for a name of its own.
    int topic_number = 0;
    WithEachAllocationFailing(
        "create_topic",
        [&] {
          char name[32];
          std::snprintf(name, sizeof name, "oom_topic_%d", ++topic_number);
          return dds_DomainParticipant_create_topic(tree.pp, name, "m::T", nullptr, nullptr, 0) != nullptr;
        },
        [] {});
    dds_DataReader *reader = nullptr;
    WithEachAllocationFailing(
        "create_datareader",
        [&] { return (reader = dds_Subscriber_create_datareader(tree.sub, tree.topic, nullptr, nullptr, 0)) != nullptr; },
        [&] { dds_Subscriber_delete_datareader(tree.sub, reader); });
    dds_DataWriter *writer = nullptr;
    WithEachAllocationFailing(
        "create_datawriter",
        [&] { return (writer = dds_Publisher_create_datawriter(tree.pub, tree.topic, nullptr, nullptr, 0)) != nullptr; },
        [&] { dds_Publisher_delete_datawriter(tree.pub, writer); });
  }
}

TEST(OutOfMemory, TypeSupportsAndDecodingGiveTheirFailureResults) {
  Tree tree(false);
  dds_TypeSupport *ts = nullptr;
  WithEachAllocationFailing(
      "TypeSupport_create", [&] { return (ts = dds_TypeSupport_create(kMetastring)) != nullptr; },
      [&] { dds_TypeSupport_delete(ts); });
  ts = dds_TypeSupport_create(kMetastring);
  ASSERT_NE(ts, nullptr);
  WithEachAllocationFailing(
      "register_type", [&] { return dds_TypeSupport_register_type(ts, tree.pp, "m::Other") == dds_RETCODE_OK; }, [] {});
  dds_TypeSupport_delete(ts);

  cdr_meta *meta = nullptr;
  WithEachAllocationFailing(
      "cdr_parse", [&] { return cdr_parse(&meta, kMetastring) == 0; }, [&] { cdr_free_meta(meta); });
  ASSERT_EQ(cdr_parse(&meta, kMetastring), 0);
  // id 7, text "hi", values {1.5}: XCDR1 little-endian.
  const uint8_t payload[] = {0x00, 0x01, 0x00, 0x00, 7, 0, 0, 0, 3, 0, 0, 0, 'h', 'i', 0, 0,
                             1,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0xf8, 0x3f};
  void *obj = nullptr;
  WithEachAllocationFailing(
      "xcdr_deserialize", [&] { return xcdr_deserialize(meta, payload, sizeof payload, &obj) == 0; },
      [&] { cdr_free(meta, obj); });
  ASSERT_EQ(xcdr_deserialize(meta, payload, sizeof payload, &obj), 0);
  WithEachAllocationFailing(
      "cdr_dump_data_v2",
      [&] { return cdr_dump_data_v2(meta, obj, [](void *, const char *, size_t) { return 1; }, nullptr, 3) == 0; },
      [] {});
  cdr_free(meta, obj);
  cdr_free_meta(meta);
}

TEST(OutOfMemory, EnablingAndTakingGiveAReturnCode) {
  Tree tree(false);
  dds_DataReader *reader = dds_Subscriber_create_datareader(tree.sub, tree.topic, nullptr, nullptr, 0);
  ASSERT_NE(reader, nullptr);
  // Enabling is retried until it succeeds; a run that failed leaves the participant disabled.
  WithEachAllocationFailing(
      "enable", [&] { return dds_DomainParticipant_enable(tree.pp) == dds_RETCODE_OK; }, [] {});
  ASSERT_EQ(dds_Subscriber_enable(tree.sub), dds_RETCODE_OK);
  ASSERT_EQ(dds_DataReader_enable(reader), dds_RETCODE_OK);
  dds_DataSeq *data = dds_DataSeq_create(4);
  dds_SampleInfoSeq *infos = dds_SampleInfoSeq_create(4);
  dds_UnsignedLongSeq *sizes = dds_UnsignedLongSeq_create(4);
  WithEachAllocationFailing(
      "raw_take",
      [&] {
        dds_ReturnCode_t rc = dds_DataReader_raw_take(reader, nullptr, data, infos, sizes, dds_LENGTH_UNLIMITED,
                                                      dds_ANY_SAMPLE_STATE, dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE);
        return rc == dds_RETCODE_NO_DATA;
      },
      [] {});
  dds_UnsignedLongSeq_delete(sizes);
  dds_SampleInfoSeq_delete(infos);
  dds_DataSeq_delete(data);
}

}  // namespace
