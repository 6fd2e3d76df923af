// rnr merge as a user runs it, on small record files written with SQLite: recordings of one
// domain by two recorders, files without sample sources, and broken inputs. The merged file
// must be one that info, dump and replay take.
#include <dirent.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "record_file_builder.h"
#include "rnr/record_schema.h"
#include "rnr/sqlite.h"
#include "test_support.h"
#include "wait_until.h"

namespace rnr::test {
namespace {

namespace record_schema = rnr::core::record_schema;

const std::string kRnr = RNR_CLI_PATH;
constexpr char kShapeIdl[] = "@topic\nstruct Shape {\n  @key long x;\n};\n";
constexpr char kStatusIdl[] = "@topic\nstruct St {\n  long s;\n};\n";
constexpr char kG1[] = "01020304 05060708 090a0b0c 00000102";
constexpr char kG2[] = "01020304 05060708 090a0b0c 00000203";
constexpr char kG3[] = "0a0b0c0d 05060708 090a0b0c 00000102";
constexpr int64_t kT0 = 1797376054000000000;  // a reception time; samples follow it by milliseconds

// The rows of a query on a file, each as one "a|b|c" line (NULL as "NULL").
std::vector<std::string> Query(const std::string &path, const std::string &sql) {
  sqlite::Connection db;
  EXPECT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok()) << path;
  sqlite::Statement select;
  EXPECT_TRUE(select.Prepare(db, sql, "the test query").ok()) << sql;
  std::vector<std::string> rows;
  while (select.Step() == sqlite::StepResult::kRow) {
    std::string row;
    for (int c = 0; c < select.ColumnCount(); ++c) {
      row += (c == 0 ? "" : "|") + (select.IsNull(c) ? std::string("NULL") : select.ColumnText(c));
    }
    rows.push_back(row);
  }
  EXPECT_TRUE(select.status().ok()) << select.status().Text();
  return rows;
}

std::vector<std::string> FilesIn(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Ms(int ms, int extra_ns = 0) { return std::to_string(kT0 + int64_t{ms} * 1000000 + extra_ns); }

// A sample of `struct { long x; }` in XCDR1, little endian, as hex digits.
std::string Payload(int x) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", x & 0xff, (x >> 8) & 0xff, (x >> 16) & 0xff, (x >> 24) & 0xff);
  return std::string("00010000") + hex;
}

// A data row with a source note: (data id, topic id, reception time, x, writer id, source time).
std::vector<std::string> SampleRows(int id, int topic, const std::string &time, int x, int writer,
                                    const std::string &source_time) {
  return {"INSERT INTO data (_id, topic_id, timestamp, serialized_data) VALUES (" + std::to_string(id) + ", " +
              std::to_string(topic) + ", " + time + ", X'" + Payload(x) + "')",
          "INSERT INTO rnr_sample_sources VALUES (" + std::to_string(id) + ", " + std::to_string(writer) + ", " +
              source_time + ")"};
}

// A writer QoS text as the recorder stores it (the library's defaults, reliability `kind`).
std::string RecordedQos(const TempDir &dir, int reliability_kind) {
  const std::string path = dir.File("qos.sqlite3");
  {
    RecordFileBuilder file(path);
    file.Writer(file.Topic("T", "T"), "01020304 05060708 090a0b0c 00000102",
                [&](dds_DataWriterQos &qos) { qos.reliability.kind = static_cast<decltype(qos.reliability.kind)>(reliability_kind); });
  }
  const std::string qos = Query(path, "SELECT replace(qos, '''', '''''') FROM writers").at(0);  // quoted for SQL text
  unlink(path.c_str());
  return qos;
}

// Two recorders of one domain, started at different times, with their own row ids:
//   - writer G1 on Square sends samples 0..9 (1 ms apart); recorder A got 0..6 (100 ns after
//     sending), recorder B got 3..9 (250 ns after): 3..6 are in both;
//   - A alone has writer G2 on Status with two rows of equal time and bytes (two samples);
//   - B alone has writer G3 on Circle;
//   - A knows Square's type, B knows Status's; B has G2's QoS, A not.
void MakeOverlappingRecordings(const TempDir &dir, const std::string &a, const std::string &b) {
  const std::string qos1 = RecordedQos(dir, dds_RELIABLE_RELIABILITY_QOS);
  const std::string qos2 = RecordedQos(dir, dds_BEST_EFFORT_RELIABILITY_QOS);
  std::vector<std::string> sa = {
      record_schema::kCreateSampleSourcesTable, record_schema::kCreateLostSamplesTable,
      "INSERT INTO topics VALUES (1, 'Square', 'Shape', '" + std::string(kShapeIdl) + "', 1)",
      "INSERT INTO topics VALUES (2, 'Status', 'St', NULL, NULL)",
      "INSERT INTO writers VALUES (1, '01020304 05060708 090a0b0c 00000102', 1, '" + qos1 + "')",
      "INSERT INTO writers VALUES (2, '01020304 05060708 090a0b0c 00000203', 2, NULL)",
      "INSERT INTO rnr_lost_samples VALUES (1, 2)",
  };
  int id = 1;
  for (int i = 0; i <= 6; ++i) {
    for (auto &s : SampleRows(id++, 1, Ms(i, 100), i, 1, Ms(i))) sa.push_back(s);
  }
  for (int k = 0; k < 2; ++k) {
    for (auto &s : SampleRows(id++, 2, Ms(4, 500), 77, 2, Ms(4, 400))) sa.push_back(s);
  }
  MakeRecordFile(a, sa);

  std::vector<std::string> sb = {
      record_schema::kCreateSampleSourcesTable, record_schema::kCreateLostSamplesTable,
      "INSERT INTO topics VALUES (1, 'Circle', 'Shape', NULL, NULL)",
      "INSERT INTO topics VALUES (2, 'Square', 'Shape', NULL, NULL)",
      "INSERT INTO topics VALUES (3, 'Status', 'St', '" + std::string(kStatusIdl) + "', 0)",
      "INSERT INTO writers VALUES (1, '0a0b0c0d 05060708 090a0b0c 00000102', 1, '" + qos1 + "')",
      "INSERT INTO writers VALUES (2, '01020304 05060708 090a0b0c 00000102', 2, NULL)",
      "INSERT INTO writers VALUES (3, '01020304 05060708 090a0b0c 00000203', 3, '" + qos2 + "')",
      "INSERT INTO rnr_lost_samples VALUES (2, 3)",
      "INSERT INTO rnr_lost_samples VALUES (1, 1)",
  };
  id = 1;
  for (int i = 9; i >= 3; --i) {  // stored newest first: the merge orders by time, not by row id
    for (auto &s : SampleRows(id++, 2, Ms(i, 250), i, 2, Ms(i))) sb.push_back(s);
  }
  for (int i = 0; i < 2; ++i) {
    for (auto &s : SampleRows(id++, 1, Ms(2 * i + 1, 300), 100 + i, 1, Ms(2 * i + 1))) sb.push_back(s);
  }
  MakeRecordFile(b, sb);
}

TEST(Merge, OverlappingRecordingsGiveEachSampleOnceInReceptionOrderWithTopicsWritersAndLossesJoined) {
  TempDir dir;
  MakeOverlappingRecordings(dir, dir.File("a.sqlite3"), dir.File("b.sqlite3"));
  const std::string qos1 = Query(dir.File("a.sqlite3"), "SELECT qos FROM writers WHERE _id = 1").at(0);
  const std::string qos2 = Query(dir.File("b.sqlite3"), "SELECT qos FROM writers WHERE _id = 3").at(0);
  const std::string out = dir.File("all.sqlite3");
  RunResult r = RunProgram(kRnr, {"merge", dir.File("a.sqlite3"), dir.File("b.sqlite3"), "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Merged 14 samples of 3 topics from 2 files into " + out + " (3 writers, 4 duplicates left out)\n");

  EXPECT_EQ(Query(out, "SELECT _id, topic_name, type_name, metastring, is_with_key FROM topics ORDER BY _id"),
            (std::vector<std::string>{"1|Square|Shape|" + std::string(kShapeIdl) + "|1",
                                      "2|Status|St|" + std::string(kStatusIdl) + "|0", "3|Circle|Shape|NULL|NULL"}));
  EXPECT_EQ(Query(out, "SELECT _id, guid, topic_id, qos FROM writers ORDER BY _id"),
            (std::vector<std::string>{std::string("1|") + kG1 + "|1|" + qos1, std::string("2|") + kG2 + "|2|" + qos2,
                                      std::string("3|") + kG3 + "|3|" + qos1}));
  // Every sample once, by reception time: Square 0..6 as A got them, 7..9 as B did.
  std::vector<std::string> expected;
  auto add = [&](const std::string &topic, const std::string &time, int x, const char *guid, const std::string &source) {
    expected.push_back(topic + "|" + time + "|" + Payload(x) + "|" + guid + "|" + source);
  };
  for (int i = 0; i <= 6; ++i) {
    add("Square", Ms(i, 100), i, kG1, Ms(i));
    if (i == 1 || i == 3) add("Circle", Ms(i, 300), 100 + i / 2, kG3, Ms(i));
    if (i == 4) {
      add("Status", Ms(4, 500), 77, kG2, Ms(4, 400));
      add("Status", Ms(4, 500), 77, kG2, Ms(4, 400));
    }
  }
  for (int i = 7; i <= 9; ++i) add("Square", Ms(i, 250), i, kG1, Ms(i));
  EXPECT_EQ(Query(out, "SELECT t.topic_name, d.timestamp, lower(hex(d.serialized_data)), w.guid, s.source_timestamp "
                       "FROM data AS d JOIN topics AS t ON t._id = d.topic_id "
                       "JOIN rnr_sample_sources AS s ON s.data_id = d._id JOIN writers AS w ON w._id = s.writer_id "
                       "ORDER BY d._id"),
            expected);
  EXPECT_EQ(Query(out, "SELECT count(*) FROM data"), std::vector<std::string>{"14"});
  EXPECT_EQ(Query(out, "SELECT topic_id, lost FROM rnr_lost_samples ORDER BY topic_id"),
            (std::vector<std::string>{"1|5", "3|1"}));
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"a.sqlite3", "all.sqlite3", "b.sqlite3"}));

  // The merged file is a record file like any other.
  RunResult info = RunProgram(kRnr, {"info", out, "--json"});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("\"samples\":14"), std::string::npos) << info.out;
  RunResult dump = RunProgram(kRnr, {"dump", out});
  EXPECT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_EQ(TextLines(dump.out).size(), 14u);
  RunResult replay = RunProgram(kRnr, {"replay", out, "-d", "225", "--wait-readers", "0"});
  EXPECT_EQ(replay.exit_code, 0) << replay.err;
  EXPECT_EQ(replay.out.rfind("Replayed 14 samples of 3 topics", 0), 0u) << replay.out;
}

// Loss counts as large as a count gets add up to that and no further, in a merge and in what
// info says of it: never wrapped around to a negative count.
TEST(Merge, LossCountsAtTheLargestCountStayThere) {
  TempDir dir;
  for (const char *name : {"a.sqlite3", "b.sqlite3"}) {
    std::vector<std::string> rows = {
        record_schema::kCreateLostSamplesTable,
        "INSERT INTO topics VALUES (1, 'Square', 'Shape', NULL, NULL)",
        "INSERT INTO topics VALUES (2, 'Status', 'St', NULL, NULL)",
        "INSERT INTO rnr_lost_samples VALUES (1, 9223372036854775807), (2, 9223372036854775807)",
        "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (1, " + Ms(name[0] == 'a' ? 1 : 2) + ", X'" +
            Payload(1) + "')",
    };
    MakeRecordFile(dir.File(name), rows);
  }
  const std::string out = dir.File("all.sqlite3");
  RunResult r = RunProgram(kRnr, {"merge", dir.File("a.sqlite3"), dir.File("b.sqlite3"), "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Query(out, "SELECT topic_id, lost FROM rnr_lost_samples ORDER BY topic_id"),
            (std::vector<std::string>{"1|9223372036854775807", "2|9223372036854775807"}));
  for (const std::vector<std::string> &args : {std::vector<std::string>{"info", out},
                                               std::vector<std::string>{"info", out, "--json"}}) {
    RunResult info = RunProgram(kRnr, args);
    EXPECT_EQ(info.exit_code, 0) << info.err;
    const bool json = args.size() == 3;
    EXPECT_NE(info.out.find(json ? "\"lost\":9223372036854775807," : "lost:     9223372036854775807 ("),
              std::string::npos)
        << info.out;
    EXPECT_EQ(info.out.find("lost\":-"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("lost:     -"), std::string::npos) << info.out;
  }
}

// A file from before the sample sources, its halves and copies: merged with itself or with its
// parts in any order, it comes back with the same rows; its rows of equal time, topic and bytes
// (two samples of one recording) stay two.
TEST(Merge, FilesWithoutSampleSourcesMatchSamplesByTopicReceptionTimeAndBytes) {
  TempDir dir;
  const std::string whole = dir.File("whole.sqlite3");
  std::vector<std::string> rows = {"INSERT INTO topics VALUES (1, 'Square', 'Shape', NULL, NULL)",
                                   "INSERT INTO topics VALUES (2, 'Status', 'St', NULL, NULL)"};
  for (int i = 0; i < 40; ++i) {
    // Every tenth row is stored after its successor (two reader threads).
    const int ms = i % 10 == 0 ? i + 1 : (i % 10 == 1 ? i - 1 : i);
    rows.push_back("INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (" + std::to_string(1 + i % 2) + ", " +
                   Ms(ms) + ", CAST('" + (i % 4 == 0 ? std::string("same") : "s" + std::to_string(i)) + "' AS BLOB))");
  }
  // A second sample equal to the 23rd row in topic, time and bytes.
  rows.push_back("INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (1, " + Ms(22) + ", CAST('s22' AS BLOB))");
  MakeRecordFile(whole, rows);
  MakeRecordFile(dir.File("first.sqlite3"), {});
  RunSql(dir.File("first.sqlite3"), "ATTACH '" + whole + "' AS w; INSERT INTO topics SELECT * FROM w.topics;"
                                    "INSERT INTO data SELECT * FROM w.data WHERE _id <= 25");
  MakeRecordFile(dir.File("second.sqlite3"), {});
  RunSql(dir.File("second.sqlite3"), "ATTACH '" + whole + "' AS w; INSERT INTO topics SELECT * FROM w.topics;"
                                     "INSERT INTO data SELECT * FROM w.data WHERE _id > 15");
  // The same recording with a source note on some rows (another way to the same samples).
  MakeRecordFile(dir.File("noted.sqlite3"), {record_schema::kCreateSampleSourcesTable});
  RunSql(dir.File("noted.sqlite3"), "ATTACH '" + whole + "' AS w; INSERT INTO topics SELECT * FROM w.topics;"
                                    "INSERT INTO writers VALUES (1, '01020304 05060708 090a0b0c 00000102', 1, NULL);"
                                    "INSERT INTO data SELECT * FROM w.data;"
                                    "INSERT INTO rnr_sample_sources SELECT _id, 1, timestamp - 7 FROM data WHERE _id % 3 = 0");
  const std::string by_time =
      "SELECT topic_id, timestamp, CAST(serialized_data AS TEXT) FROM data ORDER BY timestamp, topic_id, serialized_data";
  const std::vector<std::string> expected = Query(whole, by_time);
  ASSERT_EQ(expected.size(), 41u);

  const std::vector<std::vector<std::string>> cases = {
      {"whole"}, {"whole", "whole"}, {"first", "second"}, {"second", "whole", "first"}, {"whole", "noted"},
      {"noted", "first"},
  };
  for (const auto &inputs : cases) {
    std::vector<std::string> args = {"merge"};
    std::string label;
    for (const auto &name : inputs) {
      args.push_back(dir.File(name + ".sqlite3"));
      label += name + " ";
    }
    SCOPED_TRACE(label);
    const std::string out = dir.File("out.sqlite3");
    args.insert(args.end(), {"-o", out});
    RunResult r = RunProgram(kRnr, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Query(out, by_time), expected);
    // Stored in reception order.
    EXPECT_EQ(Query(out, "SELECT count(*) FROM data AS a JOIN data AS b ON b._id = a._id + 1 WHERE b.timestamp < a.timestamp"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(Query(out, "SELECT topic_name FROM topics ORDER BY _id"), (std::vector<std::string>{"Square", "Status"}));
    unlink(out.c_str());
  }
}

// Two recordings of one writer's 6000 samples: the first gets each about 3 ms late, the second
// holds the last two thirds. However the first file stores its rows, and whatever order the
// writer's source times come in, each sample comes out once, under its earliest reception
// time, in time order. (A merge that forgot a sample's identity once every file had passed its
// source time would keep both copies of a sample that comes with an old source time and that
// the first file gets later still.)
TEST(Merge, RowsStoredFarOutOfOrderOrSourceTimesGoingBackGiveTheSameMerge) {
  constexpr int kSamples = 6000;  // more rows out of place than a one-pass merge looks ahead
  const std::string n = std::to_string(kSamples);
  auto recording = [&](const std::string &path, const std::string &after, const std::string &ids,
                       const std::string &source) {
    // Sample i is received i ms and `after` ns after kT0 (0: not at all); `ids` gives each its
    // row id, which sets the storage order, `source` its source time.
    MakeRecordFile(path, {record_schema::kCreateSampleSourcesTable,
                          "INSERT INTO topics VALUES (1, 'Square', 'Shape', NULL, NULL)",
                          "INSERT INTO writers VALUES (1, '" + std::string(kG1) + "', 1, NULL)",
                          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + " - 1) "
                          "INSERT INTO data (_id, topic_id, timestamp, serialized_data) SELECT " + ids + ", 1, " +
                              std::to_string(kT0) + " + i * 1000000 + " + after + ", CAST(printf('s%d', i) AS BLOB) "
                              "FROM n WHERE " + after + " > 0",
                          "INSERT INTO rnr_sample_sources SELECT _id, 1, " + source +
                              " FROM (SELECT _id, CAST(substr(CAST(serialized_data AS TEXT), 2) AS INTEGER) AS i FROM data)"});
  };
  const std::string in_order = std::to_string(kT0) + " - 5000 + i * 1000000";
  // Every 500th sample carries a source time a second old, and the first file gets it 8 ms late.
  const std::string old_now_and_then = in_order + " - (CASE WHEN i % 500 = 250 THEN 1000000000 ELSE 0 END)";
  auto late_now_and_then = [](int i) { return i % 500 == 250; };
  struct Case {
    const char *name;
    std::string first_ids, first_after, source;
    bool late;
  } cases[] = {
      {"rows and source times in order", "i + 1", "3000100", in_order, false},
      {"the first file stores its rows newest first", n + " - i", "3000100", in_order, false},
      {"now and then a sample with an old source time, which the first file gets later still", "i + 1",
       "(CASE WHEN i % 500 = 250 THEN 8000100 ELSE 3000100 END)", old_now_and_then, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Sample i as the first file has it, and from i = 2000 on as the second has it, 50 ns after
    // its time when i is odd, 250 when even.
    std::vector<std::pair<std::string, int>> expected;
    for (int i = 0; i < kSamples; ++i) {
      const int late = c.late && late_now_and_then(i) ? 8 : 3;
      expected.emplace_back(i < kSamples / 3 ? Ms(i + late, 100) : Ms(i, i % 2 == 1 ? 50 : 250), i);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> expected_rows;
    for (const auto &[time, i] : expected) expected_rows.push_back(time + "|s" + std::to_string(i));

    TempDir dir;
    recording(dir.File("a.sqlite3"), c.first_after, c.first_ids, c.source);
    recording(dir.File("b.sqlite3"), "(CASE WHEN i < " + std::to_string(kSamples / 3) + " THEN 0 WHEN i % 2 = 1 THEN 50 ELSE 250 END)",
              "i + 1", c.source);
    const std::string out = dir.File("all.sqlite3");
    RunResult r = RunProgram(kRnr, {"merge", dir.File("a.sqlite3"), dir.File("b.sqlite3"), "-o", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Merged 6000 samples of 1 topic from 2 files into " + out + " (1 writer, 4000 duplicates left out)\n");
    EXPECT_EQ(Query(out, "SELECT timestamp, CAST(serialized_data AS TEXT) FROM data ORDER BY _id"), expected_rows);
    EXPECT_EQ(Query(out, "SELECT count(*) FROM data AS d JOIN rnr_sample_sources AS s ON s.data_id = d._id"),
              std::vector<std::string>{"6000"});
    EXPECT_EQ(Query(out, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

// The parts of one long recording, 80,000 samples each, where the second part also holds the
// last ten of the first (as a second recorder started early would): merged, in either order,
// every sample comes out once. (Until the second part's first sample, the merge keeps the
// first part's sample identities; past a limit it looks up where the second part's source
// times start, and then keeps only what the two can share.)
TEST(Merge, PartsOfOneLongRecordingComeOutWholeWithTheSamplesBothHoldOnce) {
  TempDir dir;
  auto part = [&](const std::string &path, int first, int last) {
    MakeRecordFile(path, {record_schema::kCreateSampleSourcesTable,
                          "INSERT INTO topics VALUES (1, 'Square', 'Shape', NULL, NULL)",
                          "INSERT INTO writers VALUES (1, '" + std::string(kG1) + "', 1, NULL)",
                          "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < " + std::to_string(last) + ") "
                          "INSERT INTO data (topic_id, timestamp, serialized_data) SELECT 1, " + std::to_string(kT0) +
                              " + i * 1000 + " + (first == 0 ? "100" : "300") + ", CAST(printf('s%d', i) AS BLOB) FROM n",
                          "INSERT INTO rnr_sample_sources SELECT _id, 1, " + std::to_string(kT0) +
                              " + CAST(substr(CAST(serialized_data AS TEXT), 2) AS INTEGER) * 1000 FROM data"});
  };
  part(dir.File("part1.sqlite3"), 0, 79999);
  part(dir.File("part2.sqlite3"), 79990, 159989);
  for (const auto &order : {std::vector<std::string>{"part1", "part2"}, std::vector<std::string>{"part2", "part1"}}) {
    SCOPED_TRACE(order[0] + " first");
    const std::string out = dir.File("all.sqlite3");
    RunResult r = RunProgram(kRnr, {"merge", dir.File(order[0] + ".sqlite3"), dir.File(order[1] + ".sqlite3"), "-o", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Merged 159990 samples of 1 topic from 2 files into " + out + " (1 writer, 10 duplicates left out)\n");
    EXPECT_EQ(Query(out, "SELECT count(DISTINCT serialized_data), min(_id), max(_id) FROM data"),
              std::vector<std::string>{"159990|1|159990"});
    EXPECT_EQ(Query(out, "SELECT count(*) FROM data AS a JOIN data AS b ON b._id = a._id + 1 WHERE b.timestamp < a.timestamp"),
              std::vector<std::string>{"0"});
    unlink(out.c_str());
  }
}

// Rows stored a little out of order where reading a file goes on from one batch of rows to the
// next (forty rows newest first, around the 2,048th) come out in time order, each with its own
// bytes, from a file read once.
TEST(Merge, RowsALittleOutOfOrderAcrossABatchOfReadingComeOutInTimeOrder) {
  TempDir dir;
  const std::string in = dir.File("a.sqlite3"), out = dir.File("all.sqlite3");
  MakeRecordFile(in, {"INSERT INTO topics VALUES (1, 'Square', 'Shape', NULL, NULL)",
                      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                      "INSERT INTO data (_id, topic_id, timestamp, serialized_data) SELECT "
                      "CASE WHEN i BETWEEN 2030 AND 2069 THEN 4100 - i ELSE i + 1 END, 1, " +
                          std::to_string(kT0) + " + i * 1000000, CAST(printf('s%d', i) AS BLOB) FROM n"});
  RunResult r = RunProgram(kRnr, {"merge", in, "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) expected.push_back(Ms(i) + "|s" + std::to_string(i));
  EXPECT_EQ(Query(out, "SELECT timestamp, CAST(serialized_data AS TEXT) FROM data ORDER BY _id"), expected);
}

// Samples of hundreds of kilobytes between small ones (the engine keeps most of each on pages
// of their own, and a batch of rows is cut short by its bytes) come out whole.
TEST(Merge, LargeSamplesBetweenSmallOnesComeOutWhole) {
  TempDir dir;
  const std::string whole = dir.File("whole.sqlite3");
  MakeRecordFile(whole, {record_schema::kCreateSampleSourcesTable,
                         "INSERT INTO topics VALUES (1, 'Image', 'Img', NULL, NULL)",
                         "INSERT INTO writers VALUES (1, '" + std::string(kG1) + "', 1, NULL)",
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59) "
                         "INSERT INTO data (topic_id, timestamp, serialized_data) SELECT 1, " + std::to_string(kT0) +
                             " + i * 1000, randomblob(CASE WHEN i % 3 = 0 THEN 300000 + i ELSE 40 END) FROM n",
                         "INSERT INTO rnr_sample_sources SELECT _id, 1, timestamp - 10 FROM data WHERE _id % 5 != 0"});
  MakeRecordFile(dir.File("half.sqlite3"), {record_schema::kCreateSampleSourcesTable});
  RunSql(dir.File("half.sqlite3"), "ATTACH '" + whole + "' AS w; INSERT INTO topics SELECT * FROM w.topics;"
                                   "INSERT INTO writers SELECT * FROM w.writers;"
                                   "INSERT INTO data SELECT * FROM w.data WHERE _id % 2 = 0;"
                                   "INSERT INTO rnr_sample_sources SELECT * FROM w.rnr_sample_sources WHERE data_id % 2 = 0");
  for (const auto &second : {whole, dir.File("half.sqlite3")}) {
    const std::string out = dir.File("out.sqlite3");
    RunResult r = RunProgram(kRnr, {"merge", whole, second, "-o", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string rows = "SELECT _id, timestamp, hex(serialized_data) FROM data ORDER BY _id";
    EXPECT_EQ(Query(out, rows), Query(whole, rows));
    EXPECT_EQ(Query(out, "SELECT count(*), sum(data_id % 5 != 0) FROM rnr_sample_sources"),
              (std::vector<std::string>{"48|48"}));
    EXPECT_EQ(Query(out, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    unlink(out.c_str());
  }
}

// A recording of `samples` samples of `bytes` random bytes, 1 us apart, of one writer of Square,
// each with its note.
void MakeNotedRecording(const std::string &path, int samples, int bytes) {
  MakeRecordFile(path, {record_schema::kCreateSampleSourcesTable,
                        "INSERT INTO topics VALUES (1, 'Square', 'Shape', NULL, NULL)",
                        "INSERT INTO writers VALUES (1, '" + std::string(kG1) + "', 1, NULL)",
                        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(samples - 1) + ") INSERT INTO data (topic_id, timestamp, serialized_data) "
                            "SELECT 1, " + std::to_string(kT0) + " + i * 1000, randomblob(" + std::to_string(bytes) +
                            ") FROM n",
                        "INSERT INTO rnr_sample_sources SELECT _id, 1, timestamp - 10 FROM data"});
}

// On a terminal a long merge shows how far it is; Ctrl-C stops it with exit 130 and leaves no
// file behind, not even the one being built.
TEST(Merge, LongMergeShowsProgressAndCtrlCLeavesNothing) {
  TempDir dir;
  const std::string big = dir.File("big.sqlite3");
  MakeNotedRecording(big, 400000, 64);
  ChildOptions options;
  options.terminal = true;
  ChildProcess merge(kRnr, {"merge", big, big, big, "-o", dir.File("out.sqlite3")}, options);
  ASSERT_TRUE(merge.Started());
  ASSERT_TRUE(WaitUntil([&] { return merge.Out().find("merging: ") != std::string::npos; }, std::chrono::seconds(30)))
      << merge.Out();
  merge.Signal(SIGINT);
  const std::optional<int> code = merge.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 130) << merge.Out();
  EXPECT_NE(merge.Out().find("rnr merge: interrupted; " + dir.File("out.sqlite3") + " is not made"), std::string::npos)
      << merge.Out();
  EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"big.sqlite3"});
}

// A disk that fills up while the samples are written stops the merge with one line that names
// the output, exit 1, and leaves nothing there. The output goes to a small tmpfs mounted in a
// mount namespace of the test's own (needs root; skipped without).
TEST(Merge, AFullDiskStopsTheMergeWithOneLineAndLeavesNothing) {
  TempDir dir;
  const std::string big = dir.File("big.sqlite3");
  MakeNotedRecording(big, 800, 8000);
  const std::string script =
      "mkdir \"$1/small\" && mount -t tmpfs -o size=256k tmpfs \"$1/small\" || { echo 'no tmpfs'; exit 77; }\n"
      "\"$2\" merge \"$3\" \"$3\" -o \"$1/small/out.sqlite3\"; echo \"merge exit $?\"\n"
      "ls -A \"$1/small\"; echo listed\n";
  RunResult run = RunProgram("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script, "sh", dir.Path(), kRnr, big}, std::chrono::seconds(60));
  if (run.exit_code == 77 || run.out.find("no tmpfs") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace with a tmpfs here (needs root): " << run.err;
  }
  EXPECT_EQ(run.out, "merge exit 1\nlisted\n") << run.err;
  const std::vector<std::string> lines = TextLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  const std::string out = dir.File("small/out.sqlite3");
  EXPECT_EQ(lines[0].rfind("rnr merge: cannot write " + out + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(": database or disk is full; " + out + " is not made"), std::string::npos) << lines[0];
}

TEST(Merge, BadInputsAndOutputsFailWithOneLineAndLeaveNothing) {
  TempDir dir;
  const std::string good = dir.File("good.sqlite3");
  MakeRecordFile(good, {"INSERT INTO topics VALUES (1, 'Square', 'Shape', NULL, NULL)",
                        "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (1, " + Ms(0) + ", x'00')"});
  std::ofstream(dir.File("words.txt")) << "these are words, not a recording\n";
  std::ofstream(dir.File("taken.sqlite3")) << "mine";
  RunSql(dir.File("other.sqlite3"), "CREATE TABLE notes (t TEXT)");
  MakeRecordFile(dir.File("text_time.sqlite3"),
                 {"INSERT INTO topics VALUES (1, 'Square', 'Shape', NULL, NULL)",
                  "INSERT INTO data (topic_id, serialized_data) VALUES (1, x'00')"});
  MakeRecordFile(dir.File("orphan.sqlite3"),
                 {"INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (7, " + Ms(1) + ", x'00')"});
  const std::vector<std::string> before = FilesIn(dir.Path());
  struct Case {
    std::vector<std::string> inputs;
    std::string output;
    std::string error;
  } cases[] = {
      {{"good.sqlite3", "missing.sqlite3"}, "out.sqlite3", "rnr merge: " + dir.File("missing.sqlite3") + ": no such file"},
      {{"words.txt", "good.sqlite3"}, "out.sqlite3", "words.txt is not a record file (not an SQLite database)"},
      {{"good.sqlite3", "other.sqlite3"}, "out.sqlite3", "other.sqlite3 is not a record file (it lacks the tables"},
      {{"good.sqlite3"}, "taken.sqlite3", "taken.sqlite3 already exists; choose another file with -o FILE"},
      {{"good.sqlite3", "taken.sqlite3"}, "taken.sqlite3", "taken.sqlite3 is not a record file"},
      {{"good.sqlite3", "good.sqlite3"}, "good.sqlite3", "good.sqlite3 is one of the files to merge"},
      {{"good.sqlite3", "text_time.sqlite3"}, "out.sqlite3",
       "text_time.sqlite3: sample 1 has the timestamp '"},
      {{"orphan.sqlite3", "good.sqlite3"}, "out.sqlite3",
       "orphan.sqlite3: sample 1 belongs to topic id 7, which the file does not have; " + dir.File("out.sqlite3") +
           " is not made"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"merge"};
    for (const auto &name : c.inputs) args.push_back(dir.File(name));
    args.insert(args.end(), {"-o", dir.File(c.output)});
    SCOPED_TRACE(c.error);
    RunResult r = RunProgram(kRnr, args);
    EXPECT_EQ(r.exit_code, 1);
    const std::vector<std::string> lines = TextLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(FilesIn(dir.Path()), before);
  }
  std::ifstream taken(dir.File("taken.sqlite3"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "mine");

  struct Usage { std::vector<std::string> args; std::string error; } usages[] = {
      {{"merge", good}, "rnr merge: missing -o FILE"},
      {{"merge", "-o", dir.File("out.sqlite3")}, "rnr merge: missing FILE"},
      {{"merge", good, "-o", ""}, "rnr merge: output file name is empty"},
  };
  for (const Usage &u : usages) {
    RunResult r = RunProgram(kRnr, u.args);
    EXPECT_EQ(r.exit_code, 2) << u.error;
    EXPECT_EQ(r.err.rfind(u.error, 0), 0u) << r.err;
  }
  EXPECT_EQ(FilesIn(dir.Path()), before);
}

}  // namespace
}  // namespace rnr::test
