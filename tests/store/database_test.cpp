// The record database: file format, topics, writers, direct sample writes and their failures.
#include <cstring>
#include <filesystem>
#include <thread>

#include "rnr/guid_text.h"
#include "rnr/record_schema.h"
#include "rnr/sqlite.h"
#include "store_fixture.h"

namespace rnr::test {
namespace {

using core::Database;
using core::EntityInfo;
using core::TopicInfo;

namespace schema = core::record_schema;

// The statement that creates a table of the record file from its definitions: a newline, the
// CREATE line, one definition a line, each indented by a tab, the closing line and a newline.
std::string CreateStatement(const std::string &table, const std::vector<std::string> &definitions) {
  std::string sql = "\nCREATE TABLE IF NOT EXISTS " + table + " (\n";
  for (size_t i = 0; i < definitions.size(); ++i) {
    sql += "\t" + definitions[i] + (i + 1 < definitions.size() ? ",\n" : "\n");
  }
  return sql + ");\n";
}

// The text the engine keeps in sqlite_master for a table made by `create`: from CREATE to the
// closing parenthesis, without IF NOT EXISTS.
std::string StoredText(const std::string &create) {
  const std::string kIfNotExists = "IF NOT EXISTS ";
  std::string stored = create.substr(create.find("CREATE"));
  stored.erase(stored.find(kIfNotExists), kIfNotExists.size());
  return stored.substr(0, stored.rfind(')') + 1);
}

dds_GUID MakeGuid(uint8_t first, uint32_t entity_id) {
  dds_GUID guid{};
  for (int i = 0; i < 12; ++i) guid.prefix[i] = static_cast<uint8_t>(first + i);
  guid.entity_id = entity_id;
  return guid;
}

EntityInfo MakeWriter(dds_GUID guid, uint32_t topic_id) {
  EntityInfo e;
  e.guid = guid;
  e.topic_id = topic_id;
  dds_DataWriterQos_copy(&e.qos, &dds_DATAWRITER_QOS_DEFAULT);
  return e;
}

// The one place besides the schema itself that states the file format: readers of record files
// rely on these texts byte for byte, so a change to the schema must show up here.
TEST(RecordSchema, TheCreateStatementsAreTheFixedFileFormatInTheirOrder) {
  ASSERT_EQ(std::size(schema::kTables), 3u);
  EXPECT_STREQ(schema::kTables[0].name, "topics");
  EXPECT_EQ(schema::kTables[0].create_sql,
            CreateStatement("topics", {"_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL", "topic_name VARCHAR(255)",
                                       "type_name VARCHAR(255)", "metastring TEXT", "is_with_key BOOLEAN",
                                       "UNIQUE (topic_name, type_name)"}));
  EXPECT_STREQ(schema::kTables[1].name, "writers");
  EXPECT_EQ(schema::kTables[1].create_sql,
            CreateStatement("writers", {"_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL", "guid VARCHAR(36)",
                                        "topic_id INT", "qos TEXT", "UNIQUE (guid)",
                                        "FOREIGN KEY (topic_id) REFERENCES topics(_id)"}));
  EXPECT_STREQ(schema::kTables[2].name, "data");
  EXPECT_EQ(schema::kTables[2].create_sql,
            CreateStatement("data", {"_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL", "topic_id INTEGER",
                                     "writer_id INTEGER NOT NULL DEFAULT 0",
                                     "timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL", "serialized_data BLOB",
                                     "FOREIGN KEY (topic_id) REFERENCES topics(_id)"}));
}

TEST_F(StoreTest, OpenCreatesExactlyTheThreeTablesOfTheRecordFile) {
  {
    Database db;
    ASSERT_TRUE(db.Open(Path()));
    EXPECT_EQ(db.GetPath(), Path());
  }
  Peek peek(Path());
  const auto rows = peek.Rows("SELECT name, sql FROM sqlite_master WHERE name IN ('topics', 'writers', 'data') ORDER BY rowid");
  ASSERT_EQ(rows.size(), std::size(schema::kTables));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], schema::kTables[i].name);
    EXPECT_EQ(rows[i][1], StoredText(schema::kTables[i].create_sql));
  }
  // Only the primary keys' sequence table and the unique constraints' indexes besides.
  EXPECT_EQ(peek.Int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 0);
  EXPECT_EQ(peek.Int("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 4);  // + sqlite_sequence
}

TEST_F(StoreTest, OpenFailsWithAMessageWhenTheFileCannotBeOpenedOrIsNoDatabase) {
  LogCapture log;
  {
    Database db;
    EXPECT_FALSE(db.Open(dir_.File("missing-folder/record.sqlite3")));
  }
  EXPECT_EQ(log.Count("Database Cannot open database", 4), 1);

  log.Clear();
  const std::string garbage = dir_.File("garbage.sqlite3");
  FILE *f = std::fopen(garbage.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not an SQLite database, just text that is long enough to be read as a header......", f);
  std::fclose(f);
  Database db;
  EXPECT_FALSE(db.Open(garbage));
  EXPECT_EQ(log.Count("Database Cannot create topics table", 4), 1);
}

TEST_F(StoreTest, AReopenedFileKeepsItsRowsAndNewTopicsGetLaterIds) {
  {
    Database db;
    ASSERT_TRUE(db.Open(Path()));
    EXPECT_EQ(db.InsertTopic("a", "A"), 1u);
    EXPECT_EQ(db.InsertTopic("b", "B"), 2u);
    EXPECT_TRUE(db.InsertData(MakeSample(1, 10, 8, 1)));
  }
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  EXPECT_EQ(db.InsertTopic("c", "C"), 3u);
  const auto topics = db.GetTopics();
  ASSERT_EQ(topics.size(), 3u);
  EXPECT_EQ(topics[0].GetTopicName(), "a");
  EXPECT_EQ(topics[2].GetId(), 3u);
  EXPECT_EQ(db.GetDataCount(1), 1u);
}

// Losses go into a table of our own; a recording appended to the file adds to a topic's count,
// up to the largest count the column holds.
TEST_F(StoreTest, LostCountsAreKeptPerTopicAndAddUpOverRecordingsOfOneFile) {
  const uint64_t huge = uint64_t{1} << 63;
  for (const std::map<uint32_t, uint64_t> &lost :
       {std::map<uint32_t, uint64_t>{{1, 3}, {2, 0}, {4, huge - 2}}, std::map<uint32_t, uint64_t>{{1, 2}, {3, 4}, {4, 5}},
        std::map<uint32_t, uint64_t>{{4, huge + 9}}}) {
    Database db;
    ASSERT_TRUE(db.Open(Path()));
    EXPECT_TRUE(db.StoreLostCounts(lost));
  }
  Peek peek(Path());
  EXPECT_EQ(peek.Rows("SELECT topic_id, lost, typeof(lost) FROM rnr_lost_samples ORDER BY topic_id"),
            (std::vector<std::vector<std::string>>{{"1", "5", "integer"},
                                                   {"3", "4", "integer"},
                                                   {"4", "9223372036854775807", "integer"}}));
}

TEST_F(StoreTest, ADuplicateTopicPairGivesZeroAndTheNextNewPairSucceeds) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  LogCapture log;
  EXPECT_EQ(db.InsertTopic("chatter", "std::String"), 1u);
  EXPECT_EQ(db.InsertTopic("chatter", "std::String"), 0u);
  EXPECT_EQ(log.Count("Database Cannot execute sql", 4), 1);
  // The pair is compared exactly: another case is another topic.
  EXPECT_EQ(db.InsertTopic("Chatter", "std::String"), 2u);
  EXPECT_EQ(db.InsertTopic("chatter", "std::string"), 3u);
}

TEST_F(StoreTest, UpdateTopicStoresMetastringAndKeyFlagOfItsPairOnly) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  ASSERT_EQ(db.InsertTopic("t", "T"), 1u);
  ASSERT_EQ(db.InsertTopic("u", "U"), 2u);

  TopicInfo t;
  t.SetTopicName("t");
  t.SetTypeName("T");
  t.SetMetaString(std::string("@topic struct T { @key long id; };"));
  t.SetWithKey(true);
  EXPECT_TRUE(db.UpdateTopic(t));

  TopicInfo absent = t;
  absent.SetTopicName("nobody");
  EXPECT_TRUE(db.UpdateTopic(absent));  // no row matches: nothing changes, not a failure

  const auto topics = db.GetTopics();
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0].GetMetaString(), "@topic struct T { @key long id; };");
  EXPECT_TRUE(topics[0].IsWithKey());
  // A row whose metastring and key flag are still NULL reads as empty and without key.
  EXPECT_EQ(topics[1].GetId(), 2u);
  EXPECT_EQ(topics[1].GetTopicName(), "u");
  EXPECT_EQ(topics[1].GetTypeName(), "U");
  EXPECT_EQ(topics[1].GetMetaString(), "");
  EXPECT_FALSE(topics[1].IsWithKey());
}

TEST_F(StoreTest, WriterRowsCarryTheGuidTextAndRefuseADuplicateGuid) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  LogCapture log;
  EntityInfo w = MakeWriter(MakeGuid(0x01, 0x00000102u), 7);
  EXPECT_EQ(db.InsertEntityInfo(w), 1u);
  EXPECT_EQ(db.InsertEntityInfo(w), 0u);
  EXPECT_EQ(log.Count("Database Cannot execute sql", 4), 1);
  EntityInfo other = MakeWriter(MakeGuid(0xf0, 0xabcdef03u), 7);
  EXPECT_EQ(db.InsertEntityInfo(other), 2u);
  dds_DataWriterQos_finalize(&w.qos);
  dds_DataWriterQos_finalize(&other.qos);

  Peek peek(Path());
  const auto rows = peek.Rows("SELECT guid, length(guid), topic_id, json_valid(qos) FROM writers ORDER BY _id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "01020304 05060708 090a0b0c 00000102");
  EXPECT_EQ(rows[0][1], "35");
  EXPECT_EQ(rows[0][2], "7");
  EXPECT_EQ(rows[0][3], "1");
  // The entity kind (the entity id's least significant byte) is the last two digits.
  EXPECT_EQ(rows[1][0], "f0f1f2f3 f4f5f6f7 f8f9fafb abcdef03");
}

TEST(GuidText, AGuidIsFourGroupsOfHexAndAParticipantPrefixThree) {
  const struct {
    dds_GUID guid;
    const char *text;
    const char *prefix_text;
  } cases[] = {
      {dds_GUID{}, "00000000 00000000 00000000 00000000", "00000000 00000000 00000000"},
      {MakeGuid(0x01, 0x00000102u), "01020304 05060708 090a0b0c 00000102", "01020304 05060708 090a0b0c"},
      {MakeGuid(0xf4, 0xffffffc7u), "f4f5f6f7 f8f9fafb fcfdfeff ffffffc7", "f4f5f6f7 f8f9fafb fcfdfeff"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(core::GuidText(c.guid), c.text);
    EXPECT_EQ(core::GuidPrefixText(c.guid.prefix), c.prefix_text);
  }
}

TEST_F(StoreTest, GetWriterInfoWithoutWriterRowsGivesTheDefaultQos) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  ASSERT_EQ(db.InsertTopic("t", "T"), 1u);
  EntityInfo info = db.GetWriterInfo(1);
  EXPECT_EQ(info.topic_id, 1u);
  const dds_GUID zero{};
  EXPECT_EQ(std::memcmp(&info.guid, &zero, sizeof zero), 0);
  EXPECT_EQ(info.qos.reliability.kind, dds_RELIABLE_RELIABILITY_QOS);
  EXPECT_EQ(info.qos.durability.kind, dds_VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(info.qos.deadline.period.sec, dds_DURATION_INFINITE_SEC);
  EXPECT_EQ(info.qos.deadline.period.nanosec, dds_DURATION_INFINITE_NSEC);
  EXPECT_EQ(info.qos.history.depth, 1);
  dds_DataWriterQos_finalize(&info.qos);
}

// A writer row whose QoS text lacks policies (written by another tool) gives their defaults, never
// a deadline or lease of zero: replaying with those never ended.
TEST_F(StoreTest, GetWriterInfoKeepsTheDefaultOfEveryPolicyTheQosTextLacks) {
  for (const char *qos : {"{\"w\":1}", "{\"deadline\":{\"period\":{\"sec\":2}},\"reliability\":{\"kind\":0}}"}) {
    SCOPED_TRACE(qos);
    std::filesystem::remove(Path());
    {
      Database db;
      ASSERT_TRUE(db.Open(Path()));
      ASSERT_EQ(db.InsertTopic("t", "T"), 1u);
    }
    {
      rnr::sqlite::Connection raw;
      ASSERT_TRUE(raw.Open(Path(), SQLITE_OPEN_READWRITE).ok());
      const std::string insert = std::string("INSERT INTO writers (guid, topic_id, qos) VALUES ('g', 1, '") + qos + "')";
      ASSERT_TRUE(raw.Exec(insert.c_str(), "the test's writer").ok());
    }
    Database db;
    ASSERT_TRUE(db.Open(Path()));
    EntityInfo info = db.GetWriterInfo(1);
    EXPECT_EQ(info.qos.deadline.period.sec, dds_DURATION_INFINITE_SEC);
    EXPECT_EQ(info.qos.deadline.period.nanosec, dds_DURATION_INFINITE_NSEC);
    EXPECT_EQ(info.qos.liveliness.lease_duration.sec, dds_DURATION_INFINITE_SEC);
    EXPECT_EQ(info.qos.durability.kind, dds_VOLATILE_DURABILITY_QOS);
    dds_DataWriterQos_finalize(&info.qos);
  }
}

TEST_F(StoreTest, GetWriterInfoTakesTheTenStoredPoliciesOfTheFirstWriterOverTheDefaults) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  ASSERT_EQ(db.InsertTopic("t", "T"), 1u);

  EntityInfo first = MakeWriter(MakeGuid(1, 0x102), 1);
  first.qos.durability.kind = dds_TRANSIENT_LOCAL_DURABILITY_QOS;
  first.qos.ownership.kind = dds_EXCLUSIVE_OWNERSHIP_QOS;
  first.qos.ownership_strength.value = 42;
  first.qos.deadline.period = {3, 500};
  first.qos.reliability.kind = dds_BEST_EFFORT_RELIABILITY_QOS;
  first.qos.destination_order.kind = dds_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
  first.qos.liveliness.kind = dds_MANUAL_BY_TOPIC_LIVELINESS_QOS;
  first.qos.liveliness.lease_duration = {9, 123456789};
  // Not carried over: the replay keeps the default of these.
  first.qos.history = {dds_KEEP_ALL_HISTORY_QOS, 77};
  first.qos.lifespan.duration = {5, 0};
  ASSERT_EQ(db.InsertEntityInfo(first), 1u);
  EntityInfo second = MakeWriter(MakeGuid(2, 0x202), 1);
  ASSERT_EQ(db.InsertEntityInfo(second), 2u);

  EntityInfo info = db.GetWriterInfo(1);
  EXPECT_EQ(info.topic_id, 1u);
  EXPECT_EQ(info.qos.durability.kind, dds_TRANSIENT_LOCAL_DURABILITY_QOS);
  EXPECT_EQ(info.qos.ownership.kind, dds_EXCLUSIVE_OWNERSHIP_QOS);
  EXPECT_EQ(info.qos.ownership_strength.value, 42);
  EXPECT_EQ(info.qos.deadline.period.sec, 3);
  EXPECT_EQ(info.qos.deadline.period.nanosec, 500u);
  EXPECT_EQ(info.qos.reliability.kind, dds_BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(info.qos.destination_order.kind, dds_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS);
  EXPECT_EQ(info.qos.liveliness.kind, dds_MANUAL_BY_TOPIC_LIVELINESS_QOS);
  EXPECT_EQ(info.qos.liveliness.lease_duration.sec, 9);
  EXPECT_EQ(info.qos.liveliness.lease_duration.nanosec, 123456789u);
  EXPECT_EQ(info.qos.history.kind, dds_KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(info.qos.history.depth, 1);
  EXPECT_EQ(info.qos.lifespan.duration.sec, dds_DURATION_INFINITE_SEC);
  EXPECT_EQ(info.qos.reliability.max_blocking_time.nanosec, 100000000u);

  // The query stays prepared: a second call, for another topic, reads afresh.
  EntityInfo none = db.GetWriterInfo(2);
  EXPECT_EQ(none.qos.durability.kind, dds_VOLATILE_DURABILITY_QOS);
  for (EntityInfo *e : {&first, &second, &info, &none}) dds_DataWriterQos_finalize(&e->qos);
}

TEST_F(StoreTest, SamplesWrittenDirectlyHaveWriterIdZeroAndAnIntegerTimestamp) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  ASSERT_EQ(db.InsertTopic("t", "T"), 1u);
  const int64_t ns = 1765800000123456789;
  EXPECT_TRUE(db.InsertData(MakeSample(1, ns, 100, 5)));
  EXPECT_TRUE(db.InsertData(MakeSample(1, ns + 1, 0, 6)));
  EXPECT_EQ(db.GetDataCount(1), 2u);
  EXPECT_EQ(db.GetDataCount(2), 0u);      // a topic without samples
  EXPECT_EQ(db.GetDataCount(999), 0u);    // an id no topic has

  Peek peek(Path());
  const auto rows = peek.Rows("SELECT writer_id, typeof(timestamp), timestamp, length(serialized_data) FROM data ORDER BY _id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "integer", std::to_string(ns), "100"}));
  EXPECT_EQ(rows[1][1], "integer");
}

TEST_F(StoreTest, FailuresOfTheStatementsAreReportedByTheirResults) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  ASSERT_EQ(db.InsertTopic("t", "T"), 1u);
  {
    // Another program makes the file refuse every change.
    Peek peek(Path());
    peek.Exec("CREATE TRIGGER no_topics BEFORE UPDATE ON topics BEGIN SELECT RAISE(ABORT, 'read only'); END;"
              "DROP TABLE data; CREATE TABLE data (x);");
  }
  LogCapture log;
  TopicInfo t;
  t.SetTopicName("t");
  t.SetTypeName("T");
  EXPECT_FALSE(db.UpdateTopic(t));
  EXPECT_EQ(log.Count("Database t: Cannot execute sql", 4), 1);
  // The count statement no longer fits the table.
  EXPECT_EQ(db.GetDataCount(1), 0xFFFFFFFFu);
  EXPECT_EQ(log.Count("Database Failed to query data count", 4), 1);
  EXPECT_FALSE(db.InsertData(MakeSample(1, 1, 4, 1)));
}

// The id that InsertTopic returns is the row it made, also while another thread inserts rows on
// the same connection.
TEST_F(StoreTest, InsertedIdsAreRightWhileAnotherThreadInserts) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  std::atomic<bool> done{false};
  std::thread samples([&] {
    uint32_t n = 0;
    while (!done) {
      db.InsertData(MakeSample(1, n, 16, n));
      ++n;
    }
  });
  std::vector<uint32_t> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(db.InsertTopic("topic" + std::to_string(i), "T"));
  done = true;
  samples.join();

  Peek peek(Path());
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(ids[i], peek.Int("SELECT _id FROM topics WHERE topic_name = 'topic" + std::to_string(i) + "'")) << i;
  }
}

}  // namespace
}  // namespace rnr::test
