// Reading record files read-only: topics with counts and time spans, writers with their QoS,
// and a clear sentence for every file that is not a record file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "record_file.h"
#include "record_file_builder.h"
#include "rnr/sqlite.h"
#include "test_support.h"

namespace rnr::cli {
namespace {

using rnr::test::RecordFileBuilder;
using rnr::test::RunSql;
using rnr::test::TempDir;

TEST(CliRecordFile, ReadsTopicsWithCountsAndTimeSpans) {
  TempDir dir;
  std::string path = dir.File("rec.sqlite3");
  {
    RecordFileBuilder file(path);
    std::uint32_t square = file.Topic("Square", "ShapeType", "@topic struct ShapeType { long x; };", true);
    file.Topic("Idle", "T");
    for (std::int64_t timestamp : {1714571109000000000, 1714571111500000000, 1714571110000000000}) {
      file.Sample(square, timestamp, {0x00, 0x01, 0x00, 0x00});
    }
  }
  RecordFile file;
  std::string error;
  ASSERT_TRUE(file.Open(path, &error)) << error;
  std::vector<FileTopic> topics;
  ASSERT_TRUE(file.ReadTopics(&topics, &error)) << error;
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0].topic_name, "Square");
  EXPECT_EQ(topics[0].with_key, true);
  EXPECT_EQ(topics[0].sample_count, 3);
  EXPECT_EQ(topics[0].first_timestamp, 1714571109000000000);
  EXPECT_EQ(topics[0].last_timestamp, 1714571111500000000);
  EXPECT_EQ(topics[1].sample_count, 0);
  EXPECT_FALSE(topics[1].with_key);
  EXPECT_FALSE(topics[1].first_timestamp);
  EXPECT_TRUE(topics[1].metastring.empty());

  std::vector<int64_t> timestamps;
  ASSERT_TRUE(file.ReadTimestamps(&timestamps, &error)) << error;
  EXPECT_EQ(timestamps, (std::vector<int64_t>{1714571109000000000, 1714571111500000000, 1714571110000000000}));
}

TEST(CliRecordFile, ReadsWriterQosAndToleratesTextThatIsNotJson) {
  TempDir dir;
  std::string path = dir.File("rec.sqlite3");
  {
    RecordFileBuilder file(path);
    std::uint32_t square = file.Topic("Square", "ShapeType");
    file.Writer(square, "01020304 05060708 090a0b0c 00000102", [](dds_DataWriterQos &qos) {
      qos.reliability.kind = dds_RELIABLE_RELIABILITY_QOS;
      qos.durability.kind = dds_TRANSIENT_LOCAL_DURABILITY_QOS;
      qos.ownership.kind = dds_EXCLUSIVE_OWNERSHIP_QOS;
      qos.ownership_strength.value = 7;
      qos.deadline.period = {0, 500000000};
      qos.liveliness.kind = dds_AUTOMATIC_LIVELINESS_QOS;
      qos.liveliness.lease_duration = {dds_DURATION_INFINITE_SEC, dds_DURATION_INFINITE_NSEC};
      qos.destination_order.kind = dds_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
    });
  }
  // A QoS text that is not JSON, as no writer of ours makes it.
  RunSql(path, "INSERT INTO writers (guid, topic_id, qos) VALUES ('01020304 05060708 090a0b0c 00000202', 1, 'not json')");
  RecordFile file;
  std::string error;
  ASSERT_TRUE(file.Open(path, &error)) << error;
  std::vector<FileWriter> writers;
  ASSERT_TRUE(file.ReadWriters(&writers, &error)) << error;
  ASSERT_EQ(writers.size(), 2u);
  EXPECT_EQ(writers[0].guid, "01020304 05060708 090a0b0c 00000102");
  EXPECT_EQ(writers[0].reliability, 1);
  EXPECT_EQ(writers[0].ownership_strength, 7);
  EXPECT_EQ(writers[0].deadline_nsec, 500000000);
  EXPECT_EQ(writers[0].lease_sec, 2147483647);
  EXPECT_FALSE(writers[1].reliability);
}

TEST(CliRecordFile, RefusesFilesThatAreNotRecordFilesAndCreatesNothing) {
  TempDir dir;
  std::ofstream(dir.File("notes.txt")) << "these are not the tables you are looking for\n"
                                        << std::string(200, 'x');
  std::ofstream(dir.File("empty.sqlite3"));
  RunSql(dir.File("other.sqlite3"), "CREATE TABLE things (a INT);");
  RunSql(dir.File("old.sqlite3"),
          "CREATE TABLE topics (_id INTEGER PRIMARY KEY, topic_name TEXT, type_name TEXT);"
          "CREATE TABLE writers (_id INTEGER PRIMARY KEY, guid TEXT, topic_id INT, qos TEXT);"
          "CREATE TABLE data (_id INTEGER PRIMARY KEY, topic_id INT, timestamp INT, serialized_data BLOB);");
  struct Case { std::string path; std::string error; } cases[] = {
      {dir.File("missing.sqlite3"), "missing.sqlite3: no such file"},
      {dir.Path(), "is a folder, not a record file"},
      {dir.File("notes.txt"), "notes.txt is not a record file (not an SQLite database)"},
      {dir.File("empty.sqlite3"), "empty.sqlite3 is empty (0 bytes): it holds no recording"},
      {dir.File("other.sqlite3"), "other.sqlite3 is not a record file (it lacks the tables"},
      {dir.File("old.sqlite3"), "old.sqlite3 is not a record file (no such column: metastring)"},
  };
  for (const auto &c : cases) {
    RecordFile file;
    std::string error;
    EXPECT_FALSE(file.Open(c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.path << " gave: " << error;
  }
  struct stat st {};
  EXPECT_NE(stat(dir.File("missing.sqlite3").c_str(), &st), 0);
  EXPECT_EQ(stat(dir.File("empty.sqlite3").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// A writer killed in the middle of a transaction leaves a rollback journal that must be played
// back before the file can be read (a recording killed while it made its tables, say): the
// read-only reader opens such a file, as it was before that transaction.
TEST(CliRecordFile, OpensAFileThatAKilledWriterLeftWithItsJournal) {
  TempDir dir;
  const std::string path = dir.File("live.sqlite3");
  { RecordFileBuilder file(path); file.Topic("Kept", "T"); }
  sqlite::Connection writer;
  ASSERT_TRUE(writer.Open(path, SQLITE_OPEN_READWRITE).ok());
  // A small cache makes the transaction write its pages into the file before it commits.
  ASSERT_TRUE(writer.Exec("PRAGMA cache_size = 2; BEGIN; DELETE FROM topics;"
                          "CREATE TABLE filler (x BLOB); INSERT INTO filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM n WHERE i < 200) SELECT randomblob(4000) FROM n;",
                          "a transaction that spills")
                  .ok());
  // What a kill leaves: the file and its journal, and nobody holding them.
  const std::string left = dir.File("left.sqlite3");
  std::filesystem::copy_file(path, left);
  std::filesystem::copy_file(path + "-journal", left + "-journal");
  writer.Exec("ROLLBACK", "the test's writer");

  RecordFile file;
  std::string error;
  ASSERT_TRUE(file.Open(left, &error)) << error;
  std::vector<FileTopic> topics;
  ASSERT_TRUE(file.ReadTopics(&topics, &error)) << error;
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0].topic_name, "Kept");
}

}  // namespace
}  // namespace rnr::cli
