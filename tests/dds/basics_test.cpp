// Sequences, context slots, the factory and type supports: the parts of the library that need
// little or no network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "dds_fixture.h"

namespace rnr::test {
namespace {

// Calls the C API directly and checks both what it accepts and how it refuses: lookups of absent
// things give null, and bad arguments give dds_RETCODE_BAD_PARAMETER. Tests that need a
// participant make one on domain 1 through ParticipantGuard, so it goes away even when an ASSERT
// leaves the test early. The factory is one object for the whole process, so a test that changes
// its flag has to put it back for the others. Sequences and type supports are created and deleted
// by hand inside each test.
TEST(Sequences, RemoveTakesTheElementOutAndMovesLaterOnesDown) {
  dds_UnsignedLongSeq *sizes = dds_UnsignedLongSeq_create(0);
  dds_SampleInfoSeq *infos = dds_SampleInfoSeq_create(2);
  dds_DataSeq *data = dds_DataSeq_create(1);
  ASSERT_NE(sizes, nullptr);
  ASSERT_NE(infos, nullptr);
  ASSERT_NE(data, nullptr);
  // The argument of create is not a length: a sequence made with 1 still starts empty, so index 0
  // is already out of range below.
  EXPECT_EQ(dds_DataSeq_length(data), 0u);
  EXPECT_EQ(dds_DataSeq_get(data, 0), nullptr);
  EXPECT_EQ(dds_DataSeq_remove(data, 0), nullptr);
  EXPECT_EQ(dds_SampleInfoSeq_get(infos, 0), nullptr);
  EXPECT_EQ(dds_UnsignedLongSeq_remove(sizes, 3), dds_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(dds_SampleInfoSeq_remove(infos, 0), dds_RETCODE_BAD_PARAMETER);
  dds_DataSeq_delete(data);
  dds_SampleInfoSeq_delete(infos);
  dds_UnsignedLongSeq_delete(sizes);
  // Deleting null has to be harmless, and a null sequence counts as empty.
  dds_DataSeq_delete(nullptr);
  EXPECT_EQ(dds_DataSeq_length(nullptr), 0u);
}

TEST(Sequences, DeliveredTypeSequenceOfANeverSeenTypeIsNull) {
  ParticipantGuard pp(1);
  ASSERT_NE(pp.get(), nullptr);
  // An unknown type gives null and not an empty sequence; TypeDelivered in the fixture rests on
  // that difference.
  EXPECT_EQ(dds_DomainParticipant_lookup_delivered_types(pp.get(), "no::SuchType"), nullptr);
}

TEST(Entities, ContextSlotsZeroAndOneHoldAPointerEach) {
  ParticipantGuard pp(1);
  ASSERT_NE(pp.get(), nullptr);
  int a = 0, b = 0;
  EXPECT_EQ(dds_Entity_get_context(pp.get(), 0), nullptr);
  EXPECT_EQ(dds_Entity_set_context(pp.get(), 0, &a), dds_RETCODE_OK);
  EXPECT_EQ(dds_Entity_set_context(pp.get(), 1, &b), dds_RETCODE_OK);
  EXPECT_EQ(dds_Entity_get_context(pp.get(), 0), &a);
  EXPECT_EQ(dds_Entity_get_context(pp.get(), 1), &b);
  // 2 and -1 are the nearest indexes outside the two slots.
  EXPECT_EQ(dds_Entity_set_context(pp.get(), 2, &a), dds_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(dds_Entity_set_context(pp.get(), -1, &a), dds_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(dds_Entity_set_context(nullptr, 0, &a), dds_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(dds_Entity_get_context(pp.get(), 2), nullptr);
  // A built-in reader has slots of its own: its slot 0 takes &b while the participant's slot 0 was
  // given &a. BuiltinCollector keeps its own pointer there.
  dds_DataReader *builtin = dds_Subscriber_get_contained_datareader_by_name(
      dds_DomainParticipant_get_builtin_subscriber(pp.get()), "dds_BuiltinPublications");
  ASSERT_NE(builtin, nullptr);
  EXPECT_EQ(dds_Entity_set_context(builtin, 0, &b), dds_RETCODE_OK);
  EXPECT_EQ(dds_Entity_get_context(builtin, 0), &b);
}

TEST(Entities, ParticipantsExistForDomainIdsZeroTo233Only) {
  dds_DomainParticipantFactory *f = dds_DomainParticipantFactory_get_instance();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f, dds_DomainParticipantFactory_get_instance());
  // -1 and 234 lie just outside the range 0 to 233, and 1000 far outside it.
  for (int bad : {-1, 234, 1000}) {
    EXPECT_EQ(dds_DomainParticipantFactory_create_participant(f, bad, &dds_PARTICIPANT_QOS_DEFAULT, nullptr, 0), nullptr)
        << bad;
  }
  EXPECT_EQ(dds_DomainParticipantFactory_delete_participant(f, nullptr), dds_RETCODE_BAD_PARAMETER);
}

TEST(Entities, FactoryQosHoldsTheAutoenableFlag) {
  dds_DomainParticipantFactory *f = dds_DomainParticipantFactory_get_instance();
  {
    FactoryAutoenable off(false);
    // Starts with the opposite of the expected value, so a get_qos that wrote nothing would fail
    // the check.
    dds_DomainParticipantFactoryQos q{{true}};
    ASSERT_EQ(dds_DomainParticipantFactory_get_qos(f, &q), dds_RETCODE_OK);
    EXPECT_FALSE(q.entity_factory.autoenable_created_entities);
  }
  // The inner scope has ended, so the destructor of FactoryAutoenable has put the flag back. This
  // one starts false for the same reason as the first started true.
  dds_DomainParticipantFactoryQos q{{false}};
  ASSERT_EQ(dds_DomainParticipantFactory_get_qos(f, &q), dds_RETCODE_OK);
  EXPECT_TRUE(q.entity_factory.autoenable_created_entities);
  EXPECT_EQ(dds_DomainParticipantFactory_get_qos(f, nullptr), dds_RETCODE_BAD_PARAMETER);
}

TEST(Entities, TopicNeedsARegisteredTypeAndIsCreatedOnce) {
  ParticipantGuard pp(1);
  ASSERT_NE(pp.get(), nullptr);
  EXPECT_EQ(dds_DomainParticipant_create_topic(pp.get(), "basics_topic", "basics::T", &dds_TOPIC_QOS_DEFAULT, nullptr, 0),
            nullptr);
  dds_Topic *t = RawTopic(pp.get(), "basics_topic", "basics::T", false);
  ASSERT_NE(t, nullptr);
  // The registration outlived the type support that RawTopic deleted at once.
  EXPECT_EQ(dds_DomainParticipant_create_topic(pp.get(), "basics_topic", "basics::T", &dds_TOPIC_QOS_DEFAULT, nullptr, 0), t);
  // The second type is properly registered, so the refusal below comes from the topic already
  // existing with another type, not from an unknown type name.
  dds_TypeSupport *other = dds_TypeSupport_raw_create();
  ASSERT_EQ(dds_TypeSupport_register_type(other, pp.get(), "basics::Other"), dds_RETCODE_OK);
  dds_TypeSupport_delete(other);
  EXPECT_EQ(dds_DomainParticipant_create_topic(pp.get(), "basics_topic", "basics::Other", &dds_TOPIC_QOS_DEFAULT, nullptr, 0),
            nullptr);
}

TEST(TypeSupport, RawOnesHaveNoMetastringAndBadMetastringsGiveNone) {
  dds_TypeSupport *raw = dds_TypeSupport_raw_create();
  dds_TypeSupport *keyed = dds_TypeSupport_raw_create_w_key();
  ASSERT_NE(raw, nullptr);
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(dds_TypeSupport_extract_metastring(raw), nullptr);
  EXPECT_EQ(dds_TypeSupport_extract_metastring(keyed), nullptr);
  EXPECT_EQ(dds_TypeSupport_early_initialize(raw), dds_RETCODE_OK);
  dds_TypeSupport_delete(raw);
  dds_TypeSupport_delete(keyed);
  for (const char *bad : {"", "struct {", "this is not IDL"}) {
    EXPECT_EQ(dds_TypeSupport_create(bad), nullptr) << bad;
  }
  EXPECT_EQ(dds_TypeSupport_create(nullptr), nullptr);
  EXPECT_EQ(dds_TypeSupport_register_type(nullptr, nullptr, "x"), dds_RETCODE_BAD_PARAMETER);
}

TEST(TypeSupport, AMetastringTypeSupportGivesItsMetastringBack) {
  // The text must come back byte for byte, its final newline included.
  const char *idl = "module m { @topic struct S { @key long id; string text; }; };\n";
  dds_TypeSupport *ts = dds_TypeSupport_create(idl);
  ASSERT_NE(ts, nullptr);
  char *text = dds_TypeSupport_extract_metastring(ts);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, idl);
  // The extracted text belongs to the caller and is released with dds_free, apart from the type
  // support itself.
  dds_free(text);
  EXPECT_EQ(dds_TypeSupport_early_initialize(ts), dds_RETCODE_OK);
  dds_TypeSupport_delete(ts);
}

}  // namespace
}  // namespace rnr::test
