// The browser's reader of record files, on SQLite files made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "gui_test_support.h"
#include "sqlite_data_source.h"
#include "test_support.h"

namespace {

// Opens in binary mode so that the bytes come back unchanged. A path that cannot be opened gives
// an empty string, just as an empty file does.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Gives each test its own record file and an open source on it, so that tests cannot see each
// other's rows. The members are destroyed in reverse order of declaration: the source goes first,
// while the directory holding its file still exists.
class DataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("record.sqlite3");
    // The expected values below rest on these rows. Topic 1 owns samples 1 and 3, topic 2 owns 2
    // and 4294967300, topic 3 owns none. Topic 2 has an explicit NULL metastring and topic 3
    // leaves the column out, sample 3 has a NULL payload, and the ids jump after 3. A row added
    // here changes the counts in nearly every test of the fixture.
    rnr::test::MakeRecordFile(
        path, {"INSERT INTO topics (_id, topic_name, type_name, metastring) VALUES (1, 'a', 'A', 'struct A {};')",
               "INSERT INTO topics (_id, topic_name, type_name, metastring) VALUES (2, 'b', 'B', NULL)",
               "INSERT INTO topics (_id, topic_name, type_name) VALUES (3, 'c', 'C')",
               "INSERT INTO data (_id, topic_id, timestamp, serialized_data) VALUES (1, 1, 100, x'0102')",
               "INSERT INTO data (_id, topic_id, timestamp, serialized_data) VALUES (2, 2, 200, x'03')",
               "INSERT INTO data (_id, topic_id, timestamp, serialized_data) VALUES (3, 1, 300, NULL)",
               // Beyond 32 bits, as in a recording of more than 2^31 samples.
               "INSERT INTO data (_id, topic_id, timestamp, serialized_data) VALUES (4294967300, 2, 400, x'0405')"});
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the source
    // without checking it again.
    ASSERT_TRUE(source.Open(path));
  }

  rnr::test::TempDir dir;
  std::string path;
  SqliteDataSource source;
};

TEST_F(DataSourceTest, ListsTopicsWithEmptyMetastringForNull) {
  std::vector<Topic> topics(1);  // existing elements stay
  // The result counts the topics added by this call, not the size of the vector: 3 are added
  // behind the 1 already there, which makes 4, and the file's first topic lands at index 1.
  ASSERT_EQ(source.GetTopics(&topics), 3);
  ASSERT_EQ(topics.size(), 4u);
  EXPECT_EQ(topics[1].GetId(), 1);
  EXPECT_EQ(topics[1].GetName(), "a");
  EXPECT_EQ(topics[1].GetTypeName(), "A");
  EXPECT_EQ(topics[1].GetMetaString(), "struct A {};");
  EXPECT_EQ(topics[2].GetMetaString(), "");
  // A second call reads the same again: the statement was reset.
  std::vector<Topic> again;
  EXPECT_EQ(source.GetTopics(&again), 3);
}

TEST_F(DataSourceTest, ListsSamplesOfTheGivenTopicsWithFull64BitIds) {
  struct Case {
    std::vector<int> topicIds;
    std::vector<uint64_t> sampleIds;
  };
  // An empty topic list selects nothing here. ListSampleIds, tested further down, takes an empty
  // list to mean all topics, so the two must not be exchanged without a check for it.
  const Case cases[] = {
      {{}, {}},
      {{1}, {1, 3}},
      {{2}, {2, 4294967300ull}},
      {{1, 2, 1}, {1, 2, 3, 4294967300ull}},  // duplicates do not duplicate samples
      {{3}, {}},
  };
  for (const Case &c : cases) {
    std::vector<Topic> topics;
    // Only the id of each topic is set, so the listing has to select by id alone, without name or
    // type.
    for (int id : c.topicIds) {
      topics.emplace_back();
      topics.back().SetId(id);
    }
    std::vector<Data> samples;
    ASSERT_EQ(source.GetDataWithoutPayloadByTopicIdList(topics, &samples), static_cast<int>(c.sampleIds.size()));
    std::vector<uint64_t> ids;
    for (const Data &d : samples) {
      ids.push_back(d.GetId());
      // The listing leaves the payload empty even for samples that have bytes in the file;
      // GetDataPayload loads those one at a time.
      EXPECT_TRUE(d.GetPayload().empty());
    }
    EXPECT_EQ(ids, c.sampleIds);
  }
  // The loop compares ids only. This part checks that the other columns belong to the same row, on
  // the sample whose id needs more than 32 bits.
  std::vector<Topic> topics(1);
  topics[0].SetId(2);
  std::vector<Data> samples;
  source.GetDataWithoutPayloadByTopicIdList(topics, &samples);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1].GetTimestamp(), 400u);
  EXPECT_EQ(samples[1].GetTopicId(), 2u);
}

// The ids of a listing, row by row, through the index's own lookup.
std::vector<uint64_t> Ids(const SampleIndex &index) {
  std::vector<uint64_t> ids;
  for (uint64_t row = 0; row < index.size(); ++row) {
    ids.push_back(index.IdAt(row));
    // Checks that the two lookups are inverse to each other at every row. RowOf is signed because
    // -1 stands for an absent id, hence the cast. It is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_EQ(index.RowOf(index.IdAt(row)), static_cast<int64_t>(row));
  }
  return ids;
}

TEST_F(DataSourceTest, ListsSampleIdsAsRunsAndAppendsWhatAGrowingFileAdded) {
  struct Case {
    std::vector<int> topicIds;
    std::vector<uint64_t> ids;
  };
  const Case cases[] = {
      {{}, {1, 2, 3, 4294967300ull}},  // all, with a gap in the ids
      {{1}, {1, 3}},
      {{2, 1}, {1, 2, 3, 4294967300ull}},
      {{3}, {}},
  };
  for (const Case &c : cases) {
    SampleIndex index;
    index.Append(99);  // replaced, not added to
    ASSERT_EQ(source.ListSampleIds(c.topicIds, &index), 0);
    EXPECT_EQ(Ids(index), c.ids);
    // Id 5 lies in the gap between 3 and 4294967300, so it must be reported as absent even though
    // it is between the first and last id of some listings.
    EXPECT_EQ(index.RowOf(5), -1);
  }
  EXPECT_EQ(source.GetLastSampleId(), 4294967300ll);
  Data header;
  // The id is the input: GetSampleHeader looks it up and fills in the topic and timestamp of the
  // same object.
  header.SetId(4294967300ull);
  ASSERT_EQ(source.GetSampleHeader(&header), 0);
  EXPECT_EQ(header.GetTopicId(), 2u);
  EXPECT_EQ(header.GetTimestamp(), 400u);
  header.SetId(77);
  EXPECT_EQ(source.GetSampleHeader(&header), -1);
  // Only the rows after the given id are read and added.
  SampleIndex index;
  ASSERT_EQ(source.ListSampleIds({1}, &index), 0);
  // The bound is exclusive. Topic 2 has the ids 2 and 4294967300, and 2 is not after 2, so only
  // the larger one joins the 1 and 3 of topic 1 already listed.
  ASSERT_EQ(source.AppendSampleIdsAfter({2}, 2, &index), 0);
  EXPECT_EQ(Ids(index), (std::vector<uint64_t>{1, 3, 4294967300ull}));
  // All topics are asked for, but no row follows the last id. Finding nothing new is a success
  // with 0, and the index keeps its 3 ids.
  ASSERT_EQ(source.AppendSampleIdsAfter({}, 4294967300ll, &index), 0);
  EXPECT_EQ(index.size(), 3u);
}

TEST(SampleIndexTest, KeepsConsecutiveIdsAsOneRun) {
  SampleIndex index;
  // The run covers 10 to 1000009. Id 1000010 continues it without a new chunk, while 2000000
  // starts the second one, so 1000002 ids take 2 chunks. Row 999999 is 10 + 999999 = 1000009, the
  // last id of the run as appended.
  index.AppendRun(10, 1000000);
  index.Append(1000010);
  index.Append(2000000);
  EXPECT_EQ(index.ChunkCount(), 2u);
  EXPECT_EQ(index.size(), 1000002u);
  EXPECT_EQ(index.IdAt(999999), 1000009u);
  EXPECT_EQ(index.IdAt(1000001), 2000000u);
  EXPECT_EQ(index.RowOf(2000000), 1000001);
  EXPECT_EQ(index.RowOf(9), -1);
  EXPECT_EQ(index.RowOf(1000011), -1);
}

TEST(SampleIndexTest, ListsIdsWithAndWithoutRunsAtAFewBytesEach) {
  struct Case {
    const char *name;
    std::vector<uint64_t> ids;
  };
  std::vector<Case> cases = {{"every third", {}}, {"runs of 7 and of 8 between gaps", {}}, {"mixed", {}}};
  // Gives the 10000 ids 2, 5, 8 and so on up to 29999, of which no two are consecutive.
  for (uint64_t id = 2; id < 30000; id += 3) cases[0].ids.push_back(id);
  for (uint64_t start = 1; start < 30000; start += 20) {
    // Blocks alternate between 7 and 8 ids: start 1 gives 1 to 7, start 21 gives 21 to 28. This
    // exercises runs on both sides of a length limit.
    for (uint64_t i = 0; i < ((start / 20) % 2 == 0 ? 7 : 8); ++i) cases[1].ids.push_back(start + i);
  }
  // Singles, a long run, ids more than 2^32 apart, a run just long enough, singles again.
  cases[2].ids = {5, 9, 10, 11, 20};
  for (uint64_t id = 100; id < 5000; ++id) cases[2].ids.push_back(id);
  for (uint64_t id : {5000000000ull, 5000000002ull, 9000000000ull}) cases[2].ids.push_back(id);
  // Continues the 9000000000 pushed just before, so the run is 9 ids long, up to 9000000008.
  for (uint64_t id = 9000000001ull; id < 9000000009ull; ++id) cases[2].ids.push_back(id);
  for (uint64_t id : {9000000011ull, 9000000013ull}) cases[2].ids.push_back(id);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SampleIndex index, firstHalf, secondHalf;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      index.Append(c.ids[i]);
      (i < c.ids.size() / 2 ? firstHalf : secondHalf).Append(c.ids[i]);
    }
    // Joining two listings must give the same ids as appending one by one. In the mixed case the
    // cut falls inside the long run: of 4918 ids the first half takes 2459, so the second half
    // begins at 2554 and the run has to continue across the join.
    firstHalf.Append(secondHalf);
    for (const SampleIndex *listing : {&index, &firstHalf}) {
      ASSERT_EQ(listing->size(), c.ids.size());
      EXPECT_EQ(Ids(*listing), c.ids);
      // At most one 32-bit offset per id, and few chunks.
      EXPECT_LE(listing->OffsetCount(), c.ids.size());
      // For the 10000 ids of the first case this allows at most 2516 chunks; the 64 leaves room
      // for short listings.
      EXPECT_LE(listing->ChunkCount() * 4, c.ids.size() + 64);
    }
    // Probes below the first id, far beyond the last and directly after it. The search in the list
    // guards against a probe that happens to be a listed id.
    for (uint64_t absent : std::vector<uint64_t>{0, c.ids.front() + 1000000000000ull, c.ids.back() + 1}) {
      if (!std::binary_search(c.ids.begin(), c.ids.end(), absent)) {
        EXPECT_EQ(index.RowOf(absent), -1) << absent;
      }
    }
    for (size_t i = 1; i < c.ids.size(); ++i) {
      // Wherever two neighbours leave a gap, the id just before the later one is missing: between
      // 5000000000 and 5000000002 that is 5000000001.
      if (c.ids[i] - c.ids[i - 1] > 1) {
        EXPECT_EQ(index.RowOf(c.ids[i] - 1), -1) << c.ids[i] - 1;
      }
    }
  }
}

TEST_F(DataSourceTest, ScansRowsBetweenTwoIdsAndTellsWhetherTheIdsHaveGaps) {
  struct Row {
    uint64_t id;
    int64_t topicId;
    size_t size;
  };
  std::vector<Row> rows;
  // Copies the fields out of each sample, so the checks do not depend on the sample after the
  // visit. Returning true asks for the next row.
  auto collect = [&rows](const ScannedSample &sample) {
    rows.push_back({sample.id, sample.topicId, sample.size});
    return true;
  };
  ASSERT_EQ(source.ScanSamples(0, 4294967300ll, true, collect), 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].id, 4294967300ull);
  EXPECT_EQ(rows[3].topicId, 2);
  rows.clear();
  // The lower bound is exclusive and the upper one inclusive: from 1 to 3 gives the rows 2 and 3.
  // That is why the full scan above starts at 0.
  ASSERT_EQ(source.ScanSamples(1, 3, false, collect), 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 2u);
  EXPECT_EQ(rows[1].id, 3u);
  EXPECT_EQ(rows[1].size, 0u);  // without bytes
  // Stopped by the visitor.
  rows.clear();
  // A visitor that returns false ends the scan with result 1, apart from the 0 of a complete scan.
  // The row is collected before the refusal, so exactly one is kept.
  EXPECT_EQ(source.ScanSamples(0, 4294967300ll, false, [&](const ScannedSample &sample) {
    collect(sample);
    return false;
  }), 1);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(source.GetFirstSampleId(), 1);
  SampleIndex index;
  index.Append(99);
  EXPECT_EQ(source.ListContiguousSampleIds(&index), 0);  // a gap: nothing listed
  EXPECT_EQ(Ids(index), std::vector<uint64_t>{99});
  // Another connection to the same file reads the same.
  std::shared_ptr<DataSource> again = source.OpenAgain();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetLastSampleId(), 4294967300ll);
}

TEST_F(DataSourceTest, LoadsOnePayloadByIdAndLeavesItAloneForAMissingId) {
  Data far;
  far.SetId(4294967300ull);
  ASSERT_EQ(source.GetDataPayload(&far), 0);
  EXPECT_EQ(far.GetPayload(), (std::vector<uint8_t>{4, 5}));

  Data null;
  null.SetId(3);
  // The old byte shows that a NULL payload is a found row with no bytes: the call succeeds and
  // clears what the object held.
  null.SetPayload(std::vector<uint8_t>{9});
  ASSERT_EQ(source.GetDataPayload(&null), 0);
  EXPECT_TRUE(null.GetPayload().empty());

  Data missing;
  missing.SetId(4);  // 4294967300 cut to 32 bits would be 4
  missing.SetPayload(std::vector<uint8_t>{7});
  EXPECT_EQ(source.GetDataPayload(&missing), -1);
  EXPECT_EQ(missing.GetPayload(), (std::vector<uint8_t>{7}));
}

TEST_F(DataSourceTest, NeverWritesTheFile) {
  // Taken while the source is already open, so the comparison covers the two listings that follow.
  std::string before = ReadAll(path);
  std::vector<Topic> topics;
  source.GetTopics(&topics);
  std::vector<Data> samples;
  source.GetDataWithoutPayloadByTopicIdList(topics, &samples);
  EXPECT_EQ(ReadAll(path), before);
}

TEST(DataSourceOpen, RefusesWhatIsNotARecordFileWithALoggedError) {
  rnr::test::TempDir dir;
  std::string text = dir.File("text.sqlite3");
  // The temporary stream is closed at the end of this statement, so the text is on file before
  // anything tries to open it.
  std::ofstream(text) << "just some text, not a database\n";
  std::string noTables = dir.File("empty.sqlite3");
  {
    SqliteDataSource ignored;
    // Leaves a valid SQLite database that lacks the tables of a record file, so the refusal must
    // come from looking at the tables and not only at the file format.
    rnr::test::MakeRecordFile(noTables, {"DROP TABLE data", "DROP TABLE writers", "DROP TABLE topics",
                                         "CREATE TABLE other (x)"});
  }
  std::string truncated = dir.File("truncated.sqlite3");
  {
    std::string whole = dir.File("whole.sqlite3");
    // One transaction for all 200 inserts saves a commit for each row.
    std::vector<std::string> rows = {"BEGIN"};
    for (int i = 0; i < 200; ++i) rows.push_back("INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (1, 1, zeroblob(500))");
    rows.push_back("COMMIT");
    rnr::test::MakeRecordFile(whole, rows);
    std::string bytes = ReadAll(whole);
    // The 200 blobs of 500 bytes make up about 100000 bytes, so keeping a third of the file loses
    // many of the rows.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  }
  for (const std::string &path : {dir.File("missing.sqlite3"), text, noTables}) {
    SCOPED_TRACE(path);
    // A new capture for each path keeps the count of exactly one message per refused file.
    rnr::test::WxLogCapture log;
    SqliteDataSource source;
    EXPECT_FALSE(source.Open(path));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_TRUE(log.Messages()[0].StartsWith("sqlite3 error: "));
  }
  // A cut file may open (its schema is whole); reading it then fails or ends early, never crashes.
  rnr::test::WxLogCapture log;
  SqliteDataSource source;
  if (source.Open(truncated)) {
    std::vector<Topic> topics;
    source.GetTopics(&topics);
    // The file was made without topic rows, so topic 1, which the samples name, is added by hand;
    // otherwise the listing would have nothing to select.
    topics.emplace_back();
    topics.back().SetId(1);
    std::vector<Data> samples;
    // Accepts a shorter listing as well as a negative error result, since both are below the 200
    // rows written.
    EXPECT_LT(source.GetDataWithoutPayloadByTopicIdList(topics, &samples), 200);
  }
}

TEST(DataSourceOpen, AFileWithoutTopicsListsNothing) {
  rnr::test::TempDir dir;
  rnr::test::MakeRecordFile(dir.File("r.sqlite3"));
  SqliteDataSource source;
  ASSERT_TRUE(source.Open(dir.File("r.sqlite3")));
  std::vector<Topic> topics;
  EXPECT_EQ(source.GetTopics(&topics), 0);
  std::vector<Data> samples;
  // No topics in, no samples out: this is a result of 0 and not an error.
  EXPECT_EQ(source.GetDataWithoutPayloadByTopicIdList(topics, &samples), 0);
}

}  // namespace
