// The record stream: every data row once, in storage order, bytes borrowed from the row.
#include <cstdint>
#include <cstring>
#include <vector>

#include "store_fixture.h"

namespace rnr::test {
namespace {

using core::Database;
using core::DatabaseStream;
using core::StreamedData;

TEST_F(StoreTest, AnEmptyDataTableEndsTheStreamAtOnce) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  DatabaseStream stream = db.GetDataStream();
  StreamedData out;
  out.row_id = 77;
  EXPECT_FALSE(stream.Next(&out));
  EXPECT_EQ(out.row_id, 77);  // left as it was
}

TEST_F(StoreTest, TheStreamYieldsRowsInIdOrderWithTheirBytes) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  // Timestamps out of order: the stream keeps the order of storage.
  const int64_t timestamps[] = {300, 100, 200, 100};
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(db.InsertData(MakeSample(i % 2 + 1, timestamps[i], 10 + i, i)));
  {
    Peek peek(Path());
    // Rows another program wrote: no bytes, no topic.
    peek.Exec("INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (NULL, 400, NULL)");
  }

  DatabaseStream stream = db.GetDataStream();
  StreamedData out;
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(stream.Next(&out)) << i;
    EXPECT_EQ(out.row_id, i + 1);
    EXPECT_EQ(out.timestamp, timestamps[i]);
    EXPECT_EQ(out.topic_id, i % 2 + 1);
    EXPECT_TRUE(SampleMatches(out.data, out.size, 10 + i, i));
  }
  ASSERT_TRUE(stream.Next(&out));
  EXPECT_EQ(out.row_id, 5);
  EXPECT_EQ(out.topic_id, 0u);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_FALSE(stream.Next(&out));
  EXPECT_EQ(out.row_id, 5);

  // A new stream reads the file again; a moved stream carries on where it was.
  DatabaseStream again = db.GetDataStream();
  ASSERT_TRUE(again.Next(&out));
  DatabaseStream moved = std::move(again);
  ASSERT_TRUE(moved.Next(&out));
  EXPECT_EQ(out.row_id, 2);
}

TEST_F(StoreTest, AFileWhoseDataTableCannotBeReadGivesAnEmptyStream) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  {
    Peek peek(Path());
    peek.Exec("DROP TABLE data");
  }
  DatabaseStream stream = db.GetDataStream();
  StreamedData out;
  EXPECT_FALSE(stream.Next(&out));
  EXPECT_FALSE(stream.status().ok()) << "an error, not the end of the rows";
}

// Only rows a replay can send: rows without a whole-number timestamp or without a topic of the
// file (6 to 10) are never yielded, and counted by their fault.
TEST_F(StoreTest, ARangedStreamYieldsTheRowsRecordedInItInStorageOrderAndEndsWithoutError) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  ASSERT_EQ(db.InsertTopic("t", "T"), 1u);
  const int64_t timestamps[] = {300, 100, 200, 100, INT64_MAX};
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(db.InsertData(MakeSample(1, timestamps[i], 10 + i, i)));
  {
    Peek peek(Path());
    for (const char *row : {"(1, 'noon')", "(1, 2.5)", "(1, x'00')", "(2, 200)", "(NULL, 200)"}) {
      peek.Exec(std::string("INSERT INTO data (topic_id, timestamp) VALUES ") + row);
    }
  }
  sqlite::Connection reading;
  ASSERT_TRUE(reading.Open(Path(), SQLITE_OPEN_READONLY).ok());
  struct Case {
    int64_t from, until;
    std::vector<int64_t> rows;
  } cases[] = {{100, 300, {2, 3, 4}}, {200, 401, {1, 3}}, {0, 100, {}}, {INT64_MIN, INT64_MAX, {1, 2, 3, 4, 5}}};
  for (const Case &c : cases) {
    DatabaseStream stream(reading, c.from, c.until);
    std::vector<int64_t> rows;
    for (StreamedData out; stream.Next(&out);) rows.push_back(out.row_id);
    EXPECT_EQ(rows, c.rows) << "[" << c.from << ", " << c.until << ")";
    EXPECT_TRUE(stream.status().ok()) << stream.status().Text();
  }
  core::UnreplayableRows bad;
  sqlite::Status failure;
  ASSERT_TRUE(core::CountUnreplayableRows(reading, &bad, &failure)) << failure.Text();
  EXPECT_EQ(bad.bad_timestamp, 3u);
  EXPECT_EQ(bad.bad_topic, 2u);
}

}  // namespace
}  // namespace rnr::test
