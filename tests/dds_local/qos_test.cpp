// QoS of the DDS library: standard defaults, deep copies, release, and the JSON text that the
// record file stores and reads back with SQLite's JSON operators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "queltdds/dds.h"
#include "rnr/sqlite.h"

namespace {

// The bytes come from malloc and belong to the QoS that receives them: the tests release them
// through that QoS's finalize function, not here. Every call passes at least one byte, so
// malloc(0) and a copy to a null pointer don't arise.
dds_OctetSeq Octets(std::initializer_list<uint8_t> bytes) {
  dds_OctetSeq seq{nullptr, static_cast<uint32_t>(bytes.size())};
  seq.value = static_cast<uint8_t *>(std::malloc(bytes.size()));
  std::memcpy(seq.value, bytes.begin(), bytes.size());
  return seq;
}

// Builds two levels of heap memory, an array of pointers and one strdup copy per name, so a deep
// copy of the result has to duplicate both levels. Ownership passes to the QoS it is stored in.
dds_StringSeq Strings(std::initializer_list<const char *> names) {
  dds_StringSeq seq{nullptr, static_cast<uint32_t>(names.size())};
  seq.value = static_cast<char **>(std::malloc(names.size() * sizeof(char *)));
  uint32_t i = 0;
  for (const char *n : names) seq.value[i++] = strdup(n);
  return seq;
}

// The ASSERT ends only this helper, not the calling test. It keeps memcmp from reading past the
// shorter block when the lengths differ; the pointer comparison is what tells a deep copy from a
// shared one.
void ExpectSameOctetsElsewhere(const dds_OctetSeq &copy, const dds_OctetSeq &original) {
  ASSERT_EQ(copy.length, original.length);
  EXPECT_NE(copy.value, original.value);
  EXPECT_EQ(std::memcmp(copy.value, original.value, copy.length), 0);
}

// Infinity is a pair of values: a duration that matches in only one half is an ordinary finite
// one.
bool IsInfinite(dds_Duration_t d) { return d.sec == dds_DURATION_INFINITE_SEC && d.nanosec == dds_DURATION_INFINITE_NSEC; }

TEST(Qos, DefaultsAreTheStandardOnes) {
  EXPECT_TRUE(dds_PARTICIPANT_QOS_DEFAULT.entity_factory.autoenable_created_entities);
  EXPECT_EQ(dds_PARTICIPANT_QOS_DEFAULT.user_data.value.length, 0u);
  EXPECT_TRUE(dds_PUBLISHER_QOS_DEFAULT.entity_factory.autoenable_created_entities);
  EXPECT_TRUE(dds_SUBSCRIBER_QOS_DEFAULT.entity_factory.autoenable_created_entities);
  EXPECT_EQ(dds_SUBSCRIBER_QOS_DEFAULT.presentation.access_scope, dds_INSTANCE_PRESENTATION_QOS);
  // Topic and writer defaults differ on purpose of the standard: best effort here, reliable for
  // the writer below.
  EXPECT_EQ(dds_TOPIC_QOS_DEFAULT.reliability.kind, dds_BEST_EFFORT_RELIABILITY_QOS);

  const dds_DataWriterQos &w = dds_DATAWRITER_QOS_DEFAULT;
  EXPECT_EQ(w.reliability.kind, dds_RELIABLE_RELIABILITY_QOS);
  EXPECT_EQ(w.reliability.max_blocking_time.sec, 0);
  // 100000000 ns with 0 s is the 100 ms a reliable write may block by default.
  EXPECT_EQ(w.reliability.max_blocking_time.nanosec, 100000000u);
  EXPECT_EQ(w.durability.kind, dds_VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(w.history.kind, dds_KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(w.history.depth, 1);
  EXPECT_EQ(w.ownership.kind, dds_SHARED_OWNERSHIP_QOS);
  EXPECT_EQ(w.liveliness.kind, dds_AUTOMATIC_LIVELINESS_QOS);
  EXPECT_TRUE(IsInfinite(w.liveliness.lease_duration));
  EXPECT_TRUE(IsInfinite(w.deadline.period));
  EXPECT_TRUE(IsInfinite(w.lifespan.duration));
  EXPECT_EQ(w.resource_limits.max_samples, dds_LENGTH_UNLIMITED);
  EXPECT_TRUE(w.writer_data_lifecycle.autodispose_unregistered_instances);

  const dds_DataReaderQos &r = dds_DATAREADER_QOS_DEFAULT;
  // A reader asks for best effort by default while a writer offers reliable; the stronger offer
  // satisfies the weaker request, so default endpoints match.
  EXPECT_EQ(r.reliability.kind, dds_BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(r.durability.kind, dds_VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(r.history.depth, 1);
  EXPECT_EQ(r.destination_order.kind, dds_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS);
  EXPECT_TRUE(IsInfinite(r.deadline.period));
  EXPECT_TRUE(IsInfinite(r.reader_data_lifecycle.autopurge_nowriter_samples_delay));
}

// Copies own their heap parts: they outlive the original, and finalizing either releases only
// its own (the suite runs clean under valgrind and ASan).
TEST(Qos, CopiesAreDeepAndFinalizeReleasesThemOnce) {
  // Struct assignment copies pointers, not what they point at, so the octets set next are a heap
  // block of this QoS's own.
  dds_DataWriterQos w = dds_DATAWRITER_QOS_DEFAULT;
  w.user_data.value = Octets({1, 2, 3});
  w.ownership_strength.value = 9;
  // The target starts zeroed, so it holds no stray pointer when the copy function receives it.
  dds_DataWriterQos wc{};
  ASSERT_EQ(dds_DataWriterQos_copy(&wc, &w), dds_RETCODE_OK);
  ExpectSameOctetsElsewhere(wc.user_data.value, w.user_data.value);
  EXPECT_EQ(wc.ownership_strength.value, 9);
  // Source and target share one block here. A copy that released the target's old contents before
  // reading the source would read freed memory, which the reads through w and finalize would then
  // build on.
  EXPECT_EQ(dds_DataWriterQos_copy(&w, &w), dds_RETCODE_OK);  // onto itself: nothing changes
  EXPECT_EQ(dds_DataWriterQos_finalize(&w), dds_RETCODE_OK);
  // Finalize leaves a null pointer and a zero length behind; that is why the second call finds
  // nothing left to free.
  EXPECT_EQ(w.user_data.value.value, nullptr);
  EXPECT_EQ(w.user_data.value.length, 0u);
  EXPECT_EQ(dds_DataWriterQos_finalize(&w), dds_RETCODE_OK);  // again: harmless
  // The original's block is gone by now, so reading index 2 as 3 shows that the copy holds bytes
  // of its own.
  EXPECT_EQ(wc.user_data.value.value[2], 3);
  dds_DataWriterQos_finalize(&wc);

  dds_DataReaderQos r = dds_DATAREADER_QOS_DEFAULT;
  r.user_data.value = Octets({7});
  dds_DataReaderQos rc{};
  ASSERT_EQ(dds_DataReaderQos_copy(&rc, &r), dds_RETCODE_OK);
  ExpectSameOctetsElsewhere(rc.user_data.value, r.user_data.value);
  dds_DataReaderQos_finalize(&r);
  dds_DataReaderQos_finalize(&rc);

  dds_DomainParticipantQos p = dds_PARTICIPANT_QOS_DEFAULT;
  p.user_data.value = Octets({4, 5});
  dds_DomainParticipantQos pc{};
  ASSERT_EQ(dds_DomainParticipantQos_copy(&pc, &p), dds_RETCODE_OK);
  ExpectSameOctetsElsewhere(pc.user_data.value, p.user_data.value);
  EXPECT_TRUE(pc.entity_factory.autoenable_created_entities);
  dds_DomainParticipantQos_finalize(&p);
  dds_DomainParticipantQos_finalize(&pc);

  dds_TopicQos t = dds_TOPIC_QOS_DEFAULT;
  t.topic_data.value = Octets({6});
  dds_TopicQos tc{};
  ASSERT_EQ(dds_TopicQos_copy(&tc, &t), dds_RETCODE_OK);
  ExpectSameOctetsElsewhere(tc.topic_data.value, t.topic_data.value);
  dds_TopicQos_finalize(&t);
  dds_TopicQos_finalize(&tc);

  dds_PublisherQos pub = dds_PUBLISHER_QOS_DEFAULT;
  pub.partition.name = Strings({"a", "room/*"});
  pub.group_data.value = Octets({8, 8});
  dds_PublisherQos pubc{};
  ASSERT_EQ(dds_PublisherQos_copy(&pubc, &pub), dds_RETCODE_OK);
  ASSERT_EQ(pubc.partition.name.length, 2u);
  // Compares an element, not the array: a copy that duplicated only the array of pointers would
  // pass an array comparison yet still share the strings.
  EXPECT_NE(pubc.partition.name.value[1], pub.partition.name.value[1]);
  EXPECT_STREQ(pubc.partition.name.value[1], "room/*");
  ExpectSameOctetsElsewhere(pubc.group_data.value, pub.group_data.value);
  dds_PublisherQos_finalize(&pub);
  dds_PublisherQos_finalize(&pubc);

  dds_SubscriberQos sub = dds_SUBSCRIBER_QOS_DEFAULT;
  sub.partition.name = Strings({"x"});
  dds_SubscriberQos subc{};
  ASSERT_EQ(dds_SubscriberQos_copy(&subc, &sub), dds_RETCODE_OK);
  EXPECT_STREQ(subc.partition.name.value[0], "x");
  dds_SubscriberQos_finalize(&sub);
  // Read once before and once after the original is finalized; a shared string would dangle at
  // this second read.
  EXPECT_STREQ(subc.partition.name.value[0], "x");
  dds_SubscriberQos_finalize(&subc);
  EXPECT_EQ(subc.partition.name.value, nullptr);
}

// Covers input the copy must refuse: the error code alone isn't enough, the target has to keep its
// earlier values too.
TEST(Qos, ACopyThatFailsLeavesItsTargetAsItWas) {
  dds_DataWriterQos broken = dds_DATAWRITER_QOS_DEFAULT;
  broken.user_data.value = {nullptr, 3};  // a length without bytes
  dds_DataWriterQos target = dds_DATAWRITER_QOS_DEFAULT;
  target.ownership_strength.value = 5;
  EXPECT_EQ(dds_DataWriterQos_copy(&target, &broken), dds_RETCODE_BAD_PARAMETER);
  // The source carries the default strength, 0, so finding 5 shows that no plain field was copied
  // before the bad octets were noticed.
  EXPECT_EQ(target.ownership_strength.value, 5);
  EXPECT_EQ(dds_DataWriterQos_copy(nullptr, &target), dds_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(dds_DataWriterQos_finalize(nullptr), dds_RETCODE_BAD_PARAMETER);

  dds_PublisherQos names = dds_PUBLISHER_QOS_DEFAULT;
  // The one-element array lives on the stack and its only name is null, so the length looks right
  // while the string is missing. Because of that, names must not be finalized: it would hand stack
  // memory to the heap.
  char *missing[1] = {nullptr};
  names.partition.name = {missing, 1};
  dds_PublisherQos pub = dds_PUBLISHER_QOS_DEFAULT;
  EXPECT_EQ(dds_PublisherQos_copy(&pub, &names), dds_RETCODE_BAD_PARAMETER);
  EXPECT_EQ(pub.partition.name.value, nullptr);
  EXPECT_EQ(dds_DataWriterQos_dump_as_string(&broken), nullptr);
  EXPECT_EQ(dds_DataWriterQos_dump_as_string(nullptr), nullptr);
}

// Reads paths of a JSON text with SQLite, as the record file does.
class Json {
 public:
  // std::string can't be built from a null pointer, hence the substitution. The text is copied, so
  // the caller may free its own. The in-memory database has no tables; it only evaluates
  // expressions.
  explicit Json(const char *text) : text_(text ? text : "") {
    EXPECT_TRUE(db_.Open(":memory:", SQLITE_OPEN_READWRITE).ok());
  }
  // ?1 appears twice but is bound once. A well-formed array still gives 0, since the top level has
  // to be an object, and a query that yields no row gives "error", which also counts as not valid.
  bool Valid() { return Eval("SELECT json_valid(?1) AND json_type(?1) = 'object'") == "1"; }
  // The value at path with its SQL type, "integer:5".
  std::string At(const char *path) {
    // The type prefix separates a number from its quoted form: 5 gives "integer:5" but "5" gives
    // "text:5". JSON true comes out as "integer:1". For a missing path ->> gives NULL, the
    // concatenation is NULL too, and Eval turns that into "error".
    return Eval("SELECT typeof(?1 ->> ?2) || ':' || (?1 ->> ?2)", path);
  }

 private:
  std::string Eval(const char *sql, const char *path = nullptr) {
    rnr::sqlite::Statement s;
    s.Prepare(db_, sql, "the JSON query");
    s.BindText(1, text_);
    // Only the query in At has a second parameter, so Valid passes no path and leaves it unbound.
    if (path != nullptr) s.BindText(2, path);
    if (s.Step() != rnr::sqlite::StepResult::kRow || s.IsNull(0)) return "error";
    return s.ColumnText(0);
  }
  std::string text_;
  rnr::sqlite::Connection db_;
};

TEST(Qos, TheWriterDumpCarriesThePathsTheRecordFileReadsAsIntegers) {
  dds_DataWriterQos w = dds_DATAWRITER_QOS_DEFAULT;
  w.durability.kind = dds_PERSISTENT_DURABILITY_QOS;
  w.ownership.kind = dds_EXCLUSIVE_OWNERSHIP_QOS;
  w.ownership_strength.value = -3;
  w.deadline.period = {12, 34};
  w.reliability.kind = dds_BEST_EFFORT_RELIABILITY_QOS;
  w.destination_order.kind = dds_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
  w.liveliness.kind = dds_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS;
  // 4000000000 fits in 32 unsigned bits but not in 32 signed ones; printed as signed it would read
  // -294967296.
  w.liveliness.lease_duration = {56, 4000000000u};
  // 255 likewise catches bytes printed as signed characters, which would come out as -1.
  w.user_data.value = Octets({0, 255});
  char *text = dds_DataWriterQos_dump_as_string(&w);
  ASSERT_NE(text, nullptr);
  Json json(text);
  EXPECT_TRUE(json.Valid()) << text;
  // The key for the fraction of a second isn't uniform: the deadline uses "nanosec" while the
  // liveliness lease uses "nsec". Paths are matched by spelling, so renaming either in the dump
  // breaks its reader. Enumerations are expected as numbers, for example persistent durability as
  // 3.
  const struct {
    const char *path;
    const char *expected;
  } cases[] = {
      {"$.durability.kind", "integer:3"},
      {"$.ownership.kind", "integer:1"},
      {"$.ownership_strength.value", "integer:-3"},
      {"$.deadline.period.sec", "integer:12"},
      {"$.deadline.period.nanosec", "integer:34"},
      {"$.reliability.kind", "integer:0"},
      {"$.destination_order.kind", "integer:1"},
      {"$.liveliness.kind", "integer:1"},
      {"$.liveliness.lease_duration.sec", "integer:56"},
      {"$.liveliness.lease_duration.nsec", "integer:4000000000"},
      {"$.history.depth", "integer:1"},
      {"$.lifespan.duration.sec", "integer:2147483647"},
      {"$.user_data.value[1]", "integer:255"},
      {"$.writer_data_lifecycle.autodispose_unregistered_instances", "integer:1"},
  };
  for (const auto &c : cases) EXPECT_EQ(json.At(c.path), c.expected) << c.path << "\n" << text;
  // Freed only after the loop, because each failure message prints the text. The string was
  // allocated by the library, so it goes back through dds_free.
  dds_free(text);
  dds_DataWriterQos_finalize(&w);
}

TEST(Qos, TheReaderDumpCarriesEveryReaderPolicy) {
  // Dumps the shared default directly; no copy is made, so there is no QoS to finalize at the end.
  char *text = dds_DataReaderQos_dump_as_string(&dds_DATAREADER_QOS_DEFAULT);
  ASSERT_NE(text, nullptr);
  Json json(text);
  EXPECT_TRUE(json.Valid()) << text;
  EXPECT_EQ(json.At("$.reliability.kind"), "integer:0");
  EXPECT_EQ(json.At("$.time_based_filter.minimum_separation.sec"), "integer:0");
  // The default purge delay is infinite, and its fraction is written as the plain number
  // 2147483647 rather than as a word, under the "nsec" spelling.
  EXPECT_EQ(json.At("$.reader_data_lifecycle.autopurge_disposed_samples_delay.nsec"), "integer:2147483647");
  EXPECT_EQ(json.At("$.history.kind"), "integer:0");
  dds_free(text);
}

}  // namespace
