// Metastrings: written from Cyclone's COMPLETE type objects (dependencies first, in their
// modules, the topic type last and annotated @topic), read back by cdr_parse to the same text,
// and IDL from other hands read into the same model.
#include <gtest/gtest.h>

#include <cstring>

#include "child_process.h"
#include "cyclone_samples.h"
#include "fuzz_targets.h"
#include "rnr_test_types.h"
#include "typedesc.h"

namespace rnr::test::types {
namespace {

// The expected text, kept once: the fuzz targets seed their corpus with it.
const char *const kEverythingIdl = RnrFuzzMetastring(kRnrFuzzEverything);

// The comparison is on the exact text, so a change in the order of types, in spacing or in an
// annotation's place fails here even if the IDL means the same.
TEST(TypeObject, MetastringIsTheIdlOfTheTopicTypeAndEveryTypeItUses) {
  EXPECT_EQ(MetastringOf(&Rnr_Test_Everything_desc), kEverythingIdl);
}

TEST(TypeObject, MetastringCarriesExtensibilityOptionalIdsAndKeys) {
  EXPECT_EQ(MetastringOf(&Rnr_Test_Mutable_desc), RnrFuzzMetastring(kRnrFuzzMutable));
}

// What the parsed metastring must report about a topic type; the expected values are set by hand,
// not read from the descriptor.
struct TopicFacts {
  const dds_topic_descriptor_t *desc;
  bool keyed;
  bool needs_xcdr2;
};

TEST(TypeObject, MetastringsReadBackToTheSameTextAndFacts) {
  // The two flags are independent: Everything is keyed without needing XCDR2, Primitives is
  // neither, and Appendable and Mutable are both.
  const TopicFacts cases[] = {
      {&Rnr_Test_Everything_desc, true, false}, {&Rnr_Test_Primitives_desc, false, false},
      {&Rnr_Test_Appendable_desc, true, true},  {&Rnr_Test_Mutable_desc, true, true},
      {&Rnr_Test_NestedKey_desc, true, false},  {&Rnr_Test_SmallKey_desc, true, false},
  };
  for (const TopicFacts &c : cases) {
    std::string text = MetastringOf(c.desc);
    // An empty string means no metastring was produced; stopping here keeps the parser from being
    // blamed for it.
    ASSERT_FALSE(text.empty()) << c.desc->m_typename;
    Meta meta(text);
    ASSERT_TRUE(meta) << text;
    EXPECT_EQ(IdlOf(meta.get()), text);
    // Both sides are C strings, so they are compared by content, not by pointer.
    EXPECT_STREQ(cdr_meta_type_name(meta.get()), c.desc->m_typename);
    EXPECT_EQ(cdr_meta_is_keyed(meta.get()), c.keyed) << c.desc->m_typename;
    EXPECT_EQ(cdr_meta_needs_xcdr2(meta.get()), c.needs_xcdr2) << c.desc->m_typename;
  }
}

// The path the recorder takes: a writer in another process is discovered through the built-in
// publications topic, and its type objects are fetched from that process by type lookup.
TEST(TypeObject, MetastringOfAWriterInAnotherProcessComesFromTypeLookup) {
  const dds_domainid_t domain = 41;
  const char *topic_name = "rnr_types_remote_everything";
  // The publisher stays until its standard input closes.
  ChildOptions stays_while_input_open;
  stays_while_input_open.stdin_pipe = true;
  // The domain goes to the child as an argument, so writer and reader meet in the same one.
  ChildProcess child(RNR_REMOTE_PUBLISHER, {std::to_string(domain), topic_name}, stays_while_input_open);
  ASSERT_TRUE(child.Started());

  dds_entity_t pp = dds_create_participant(domain, nullptr, nullptr);
  dds_entity_t reader = dds_create_reader(pp, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, nullptr);
  dds_entity_t waitset = dds_create_waitset(pp);
  // The condition triggers while the reader holds a sample in any state. The loop below takes
  // samples rather than reading them, so the next wait blocks until something new arrives.
  dds_entity_t cond = dds_create_readcondition(reader, DDS_ANY_STATE);
  dds_waitset_attach(waitset, cond, 0);
  std::string metastring;
  // One absolute deadline bounds the whole search, however many unrelated publications wake the
  // loop.
  dds_time_t deadline = dds_time() + DDS_SECS(20);
  while (metastring.empty() && dds_time() < deadline) {
    // Zero means the deadline passed and a negative value is an error; both end the search with an
    // empty metastring, which fails the comparison at the end.
    if (dds_waitset_wait_until(waitset, nullptr, 0, deadline) <= 0) break;
    // A null pointer asks Cyclone to lend its own sample memory, so each successful take needs a
    // matching dds_return_loan.
    void *samples[1] = {nullptr};
    dds_sample_info_t info;
    while (metastring.empty() && dds_take(reader, samples, &info, 1, 1) == 1) {
      auto *ep = static_cast<dds_builtintopic_endpoint_t *>(samples[0]);
      const dds_typeinfo_t *typeinfo = nullptr;
      // A sample without valid data, such as a writer's disposal, carries only its key, so
      // valid_data is tested before the topic name is touched.
      if (info.valid_data && std::strcmp(ep->topic_name, topic_name) == 0 &&
          dds_builtintopic_get_endpoint_type_info(ep, &typeinfo) == DDS_RETCODE_OK && typeinfo) {
        // This must run while the child is alive, since the types come from its process, and
        // before the loan is returned, since ep points into it.
        char *text = qdds_metastring_from_typeinfo(pp, typeinfo, DDS_SECS(5));
        if (text) metastring = text;
        // The text is a heap string owned by the caller; it has been copied by now, and freeing
        // null does nothing.
        free(text);
      }
      dds_return_loan(reader, samples, 1);
    }
  }
  // Deleting the participant also deletes the reader, the waitset and the condition created under
  // it.
  dds_delete(pp);
  // The child exits only once its input closes, so this has to come before Wait. The expectations
  // follow the cleanup.
  child.CloseInput();
  EXPECT_EQ(metastring, kEverythingIdl);
  EXPECT_EQ(child.Wait(std::chrono::seconds(20)), 0);
}

TEST(TypeObject, NoTypeInformationGivesNoMetastring) {
  EXPECT_EQ(qdds_metastring_from_typeinfo(Participant(), nullptr, DDS_MSECS(100)), nullptr);
}

// IDL as other tools write it reads into the same model as our own text.
TEST(IdlReader, ReadsIdlWrittenByOtherHandsIntoTheSameModel) {
  struct Case {
    const char *name;
    const char *input;
    const char *written;
  } cases[] = {
      {"comments, pragmas, constants and several declarators",
       R"(#pragma once
// a comment
module A { const long N = 2 * 2; /* block
comment */ typedef sequence<long, N> Seq, Other[N - 1];
  struct S { Seq a, b[N]; Other c; string<N + 1> s; }; };
#pragma keylist A::S a
)",
       R"(module A {
  typedef sequence<long, 4> Seq;
  typedef sequence<long, 4> Other[3];
  @topic
  @final
  struct S {
    A::Seq a;
    A::Seq b[4];
    A::Other c;
    string<5> s;
  };
};
)"},
      {"escaped identifiers, absolute names, spelled-out integer types",
       R"(module M { enum _enum { _a, b }; };
@extensibility(MUTABLE) @topic struct _struct { @key(TRUE) ::M::_enum _long; @key(FALSE) int64 x; uint16 y; @autoid(SEQUENTIAL) uint8 z; };)",
       R"(module M {
  enum _enum {
    a,
    b
  };
};
@topic
@mutable
struct _struct {
  @key M::_enum _long;
  long long x;
  unsigned short y;
  uint8 z;
};
)"},
      {"recursion through a sequence needs a forward declaration",
       R"(struct Node; @final struct Node { long v; sequence<Node> kids; };)",
       R"(struct Node;
@topic
@final
struct Node {
  long v;
  sequence<Node> kids;
};
)"},
      {"union of char and boolean labels, labels by constant",
       R"(const char Q = 'q'; @topic union U switch (char) { case 'a': case Q: long x; case '\n': default: boolean y; };)",
       R"(@topic
@final
union U switch (char) {
  case 'a':
  case 'q':
    long x;
  case '\x0a':
  default:
    boolean y;
};
)"},
  };
  for (const Case &c : cases) {
    Meta meta(c.input);
    ASSERT_TRUE(meta) << c.name;
    EXPECT_EQ(IdlOf(meta.get()), c.written) << c.name;
    // The normal form must be a fixed point: read again, it gives itself back unchanged.
    Meta again(c.written);
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(IdlOf(again.get()), c.written) << c.name;
  }
}

// In the first text A wins through its annotation although B comes later; in the second nothing is
// annotated, so B wins by position.
TEST(IdlReader, TheTopicTypeIsTheLastAnnotatedOneOrElseTheLastStruct) {
  Meta annotated("@topic struct A { long a; }; struct B { long b; };");
  Meta plain("struct A { long a; }; struct B { A a; };");
  ASSERT_TRUE(annotated && plain);
  EXPECT_STREQ(cdr_meta_type_name(annotated.get()), "A");
  EXPECT_STREQ(cdr_meta_type_name(plain.get()), "B");
}

}  // namespace
}  // namespace rnr::test::types
