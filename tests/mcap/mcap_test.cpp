// rnr convert as a user runs it, checked by an independent MCAP reader and writer (the npm
// package in reader/, run with node): every record and index of our MCAP output, every message
// against the record file, the round trip back to a record file, a file written by another tool,
// and broken inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <queltdds/cdr.h>

#include "child_process.h"
#include "record_file_builder.h"
#include "rnr/sqlite.h"
#include "test_support.h"

namespace rnr::test {
namespace {

// Drives the rnr command line as a child process and compares what it writes with expectations
// held in memory. MakeRecording writes a record file and returns the samples it stored, so a test
// can check converted output without reading its input back. Check hands an MCAP file to a node
// script that prints channel lines and then message lines, and Json picks fields out of those
// lines. Rows turns a table into text so that two record files can be compared row by row. Broken
// inputs are cut from a good conversion or assembled by NestedChunkMcap. A test's files live in
// its own TempDir, and MakeRecording or another writer must run before the conversion that reads
// its file.
const std::string kRnr = RNR_CLI_PATH;
const std::string kNode = RNR_NODE_PATH;
const std::string kReaderDir = RNR_MCAP_READER_DIR;

// A topic type that uses types of its own, in a module, with a key.
const char kShapeMeta[] =
    "module geo {\n  struct Point {\n    double x;\n    double y;\n  };\n};\n"
    "@topic\nstruct Shape {\n  @key string color;\n  geo::Point position;\n  sequence<octet> blob;\n};\n";

// Binary mode keeps the bytes as they are, which the cuts at fixed offsets further down rely on. A
// file that cannot be opened reads as an empty string, so a comparison with expected content
// fails.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two lowercase digits per byte, high half first: 0xab gives "ab". The reader's "data" field has
// the same form, so the two compare as plain text.
std::string Hex(const std::vector<uint8_t> &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) hex += {kDigits[b >> 4], kDigits[b & 15]};
  return hex;
}

// Reads fields out of JSON lines with SQLite's JSON functions.
class Json {
 public:
  // The statement is prepared once and reused by each Get, since the tests call it thousands of
  // times. It needs no table, so an empty in-memory database is enough. EXPECT is used because
  // gtest's ASSERT macros return from the function and cannot stand in a constructor.
  Json() {
    EXPECT_TRUE(db_.Open(":memory:", SQLITE_OPEN_READWRITE).ok());
    EXPECT_TRUE(extract_.Prepare(db_, "SELECT json_extract(?1, ?2)", "json").ok());
  }
  // Gives the value as text, whatever its JSON type. A path that is absent, a JSON null and a line
  // that is not JSON all come back as "<null>". Keys that contain dots must be quoted in the path,
  // as in $.metadata."dds.writer.0.guid", or SQLite takes the dots as nesting.
  std::string Get(const std::string &line, const std::string &path) {
    // SQLite refuses new bindings on a statement that was stepped and not reset, so one call must
    // not leave its state to the next.
    sqlite::ScopedReset reset(extract_);
    extract_.BindText(1, line).BindText(2, path);
    if (extract_.Step() != sqlite::StepResult::kRow || extract_.IsNull(0)) return "<null>";
    return extract_.ColumnText(0);
  }

 private:
  // Members are destroyed in reverse order, so the connection stands first to outlive the
  // statement prepared on it.
  sqlite::Connection db_;
  sqlite::Statement extract_;
};

// Every row of a table, each as one text line, in _id order.
std::vector<std::string> Rows(const std::string &path, const std::string &table) {
  sqlite::Connection db;
  EXPECT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok());
  sqlite::Statement select;
  // SQLite cannot bind a table name as a parameter, so it is joined into the text; the table must
  // have an _id column.
  EXPECT_TRUE(select.Prepare(db, "SELECT * FROM " + table + " ORDER BY _id", "rows").ok());
  std::vector<std::string> rows;
  while (select.Step() == sqlite::StepResult::kRow) {
    std::string row;
    for (int c = 0; c < select.ColumnCount(); ++c) {
      // NULL is told apart before the value is read: it gives "NULL|", while the text 'NULL' gives
      // "3:NULL|".
      if (select.IsNull(c)) {
        row += "NULL|";
      } else if (select.ColumnType(c) == SQLITE_BLOB) {
        sqlite::Statement::Blob b = select.ColumnBlob(c);
        row += "x'" + Hex(std::vector<uint8_t>(b.data, b.data + b.size)) + "'|";
      } else {
        // The type number in front keeps values of different types unequal: the integer 1 gives
        // "1:1|", the text '1' gives "3:1|".
        row += std::to_string(select.ColumnType(c)) + ":" + select.ColumnText(c) + "|";
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// One sample as stored. The timestamp is expected back as both log_time and publish_time, and the
// bytes include the four-byte CDR header.
struct Sample {
  std::string topic;
  int64_t timestamp;
  std::vector<uint8_t> bytes;
};

// A record file as a recording leaves it: a keyed topic with nested types and two writers, a
// topic recorded without a type description, and samples enough for several chunks, stored
// with reception times that are not always rising (two reader threads).
std::vector<Sample> MakeRecording(const std::string &path, int count = 3000) {
  RecordFileBuilder file(path);
  // The order of these calls matters to the tests: Square is expected as the first channel line
  // and Opaque as the second.
  const uint32_t shape = file.Topic("Square", "Shape", std::string(kShapeMeta), true);
  const uint32_t opaque = file.Topic("Opaque", "vendor::Blob");
  file.Writer(shape, "01020304 05060708 090a0b0c 00000102",
              [](dds_DataWriterQos &qos) { qos.reliability.kind = dds_RELIABLE_RELIABILITY_QOS; });
  file.Writer(opaque, "01020304 05060708 090a0b0c 00000203");
  // The third writer of the file but the second of Square. The metadata numbers writers within
  // their topic, so it is expected as dds.writer.1.
  file.Writer(shape, "0a020304 05060708 090a0b0c 00000402",
              [](dds_DataWriterQos &qos) { qos.durability.kind = dds_TRANSIENT_LOCAL_DURABILITY_QOS; });
  std::vector<Sample> samples;
  const int64_t t0 = 1714571109000000000;
  for (int i = 0; i < count; ++i) {
    const bool square = i % 3 != 0;
    // A little-endian CDR header, then i in two bytes, which makes each sample's bytes differ: i =
    // 300 gives 0x2c, 0x01. The rest is filler and not a valid Shape, so these samples can be
    // compared as bytes but not decoded.
    std::vector<uint8_t> bytes = {0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    // Sizes run from 6 to 588 bytes in steps of 97. For i = 8 that is 6 + 1 * 97 = 103 bytes,
    // filled with 248.
    bytes.resize(6 + static_cast<size_t>(i % 7) * 97, static_cast<uint8_t>(i * 31));
    // Every fifth sample was stored a little after a later one.
    const int64_t timestamp = t0 + i * 1000 + (i % 5 == 0 ? 1500 : 0);
    // Sample 5 gets t0 + 6500 and sample 6 gets t0 + 6000, so time order is 4, 6, 5, 7 while
    // storage order is 4, 5, 6, 7. The odd 500 keeps any two times from being equal.
    file.Sample(square ? shape : opaque, timestamp, bytes);
    samples.push_back({square ? "Square" : "Opaque", timestamp, bytes});
  }
  return samples;
}

RunResult Check(const std::string &mcap) {
  return RunProgram(kNode, {kReaderDir + "/check_mcap.mjs", mcap}, std::chrono::seconds(120));
}

TEST(McapConvert, IndependentReaderFindsEveryRecordIndexAndSampleWithEachCompression) {
  TempDir dir;
  const std::vector<Sample> samples = MakeRecording(dir.File("rec.sqlite3"));
  std::vector<Sample> by_time = samples;
  // The expected message order. The samples themselves stay in storage order, which the record
  // file keeps.
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const Sample &a, const Sample &b) { return a.timestamp < b.timestamp; });
  for (const char *compression : {"none", "zstd", "lz4"}) {
    SCOPED_TRACE(compression);
    const std::string mcap = dir.File(std::string(compression) + ".mcap");
    RunResult converted = RunProgram(kRnr, {"convert", dir.File("rec.sqlite3"), "-o", mcap, "--compression", compression});
    ASSERT_EQ(converted.exit_code, 0) << converted.err;
    EXPECT_NE(converted.out.find("Converted 3000 samples of 2 topics"), std::string::npos) << converted.out;
    RunResult checked = Check(mcap);
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    std::vector<std::string> lines = TextLines(checked.out);
    // Two channel lines, then one line per message. This must be an ASSERT because the lines are
    // indexed below.
    ASSERT_EQ(lines.size(), 2 + samples.size());
    Json json;

    // Channels: the type description as an omgidl schema that holds every type it uses; none
    // for the topic without one; the writers' GUIDs and QoS as metadata.
    EXPECT_EQ(json.Get(lines[0], "$.topic"), "Square");
    EXPECT_EQ(json.Get(lines[0], "$.message_encoding"), "cdr");
    EXPECT_EQ(json.Get(lines[0], "$.schema_encoding"), "omgidl");
    EXPECT_EQ(json.Get(lines[0], "$.schema_name"), "Shape");
    const std::string schema = json.Get(lines[0], "$.schema_data");
    EXPECT_EQ(schema, kShapeMeta);
    cdr_meta *meta = nullptr;
    // Parsing shows that the schema stands on its own, with geo::Point defined in it; 0 means
    // success.
    EXPECT_EQ(cdr_parse(&meta, schema.c_str()), 0);
    cdr_free_meta(meta);
    EXPECT_EQ(json.Get(lines[0], "$.metadata.\"dds.writer.0.guid\""), "01020304 05060708 090a0b0c 00000102");
    EXPECT_EQ(json.Get(lines[0], "$.metadata.\"dds.writer.1.guid\""), "0a020304 05060708 090a0b0c 00000402");
    // The QoS is JSON text inside a metadata string, so it takes two extractions. The 1 is
    // dds_RELIABLE_RELIABILITY_QOS, set for this writer in MakeRecording.
    EXPECT_EQ(json.Get(json.Get(lines[0], "$.metadata.\"dds.writer.0.qos\""), "$.reliability.kind"), "1");
    // MCAP metadata maps strings to strings. A JSON boolean would come out of json_extract as 1,
    // not as "true".
    EXPECT_EQ(json.Get(lines[0], "$.metadata.\"dds.is_with_key\""), "true");
    EXPECT_EQ(json.Get(lines[1], "$.topic"), "Opaque");
    // Schema id 0 is how MCAP marks a channel without a schema.
    EXPECT_EQ(json.Get(lines[1], "$.schema_id"), "0");
    EXPECT_EQ(json.Get(lines[1], "$.metadata.\"dds.type_name\""), "vendor::Blob");

    // Messages in log-time order: the bytes as stored, log and publish time the reception time.
    for (size_t i = 0; i < by_time.size(); ++i) {
      // The first two lines are the channels. The checks are ASSERTs so that one shifted message
      // does not report thousands of failures.
      const std::string &line = lines[2 + i];
      ASSERT_EQ(json.Get(line, "$.topic"), by_time[i].topic) << i;
      ASSERT_EQ(json.Get(line, "$.log_time"), std::to_string(by_time[i].timestamp)) << i;
      ASSERT_EQ(json.Get(line, "$.publish_time"), std::to_string(by_time[i].timestamp)) << i;
      ASSERT_EQ(json.Get(line, "$.data"), Hex(by_time[i].bytes)) << i;
    }
  }
}

TEST(McapConvert, RoundTripGivesTheSameTopicsWritersAndSamples) {
  TempDir dir;
  MakeRecording(dir.File("rec.sqlite3"));
  for (const char *compression : {"zstd", "lz4"}) {
    SCOPED_TRACE(compression);
    const std::string mcap = dir.File(std::string(compression) + ".mcap");
    const std::string back = dir.File(std::string(compression) + ".sqlite3");
    ASSERT_EQ(RunProgram(kRnr, {"convert", dir.File("rec.sqlite3"), "-o", mcap, "--compression", compression}).exit_code, 0);
    RunResult r = RunProgram(kRnr, {"convert", mcap, "-o", back});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Converted 3000 messages of 2 topics"), std::string::npos) << r.out;
    for (const char *table : {"topics", "writers", "data"}) {
      // The rows include _id, so storage order has to survive as well as content. A conversion
      // that sorted by time would swap samples 5 and 6 and fail here.
      EXPECT_EQ(Rows(back, table), Rows(dir.File("rec.sqlite3"), table)) << table;
    }
  }
}

TEST(McapConvert, FileOfAnotherToolBecomesARecordFileWithWhatItCanRead) {
  TempDir dir;
  const std::string mcap = dir.File("foreign.mcap");
  RunResult written = RunProgram(kNode, {kReaderDir + "/write_foreign.mjs", mcap});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  RunResult r = RunProgram(kRnr, {"convert", mcap, "-o", dir.File("rec.sqlite3")});
  // The JSON channel is left out and named; the rest is in the file.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Converted 6 messages of 2 topics"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/chatter (std_msgs::msg::String): no type description: schema encoding 'ros2msg'"),
            std::string::npos) << r.out;
  // The whole of stderr is compared, so a second warning, for instance about /chatter, would fail
  // the test.
  EXPECT_EQ(TextLines(r.err), std::vector<std::string>{"rnr convert: /log: 3 messages left out: message encoding 'json', not cdr"});

  // /chatter keeps its topic row even though its type description could not be used.
  EXPECT_EQ(Rows(dir.File("rec.sqlite3"), "topics").size(), 2u);
  RunResult dump = RunProgram(kRnr, {"dump", dir.File("rec.sqlite3"), "-t", "/pose"});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  std::vector<std::string> samples = TextLines(dump.out);
  ASSERT_EQ(samples.size(), 3u);
  // The id is the row's number across all topics, so the second /pose sample has id 3, not 2.
  EXPECT_EQ(samples[1],
            "{\"id\":3,\"topic\":\"/pose\",\"type\":\"demo_pkg::msg::Pose\",\"timestamp\":1714571109001000000,"
            "\"value\":{\"position\":{\"x\":1,\"y\":-1},\"yaw\":0.5,\"frame\":\"map\",\"tags\":[7]}}");
}

// An MCAP file whose one chunk holds another chunk (and nothing a chunk may hold), built byte by
// byte: magic, header, the chunk, footer, magic.
std::string NestedChunkMcap() {
  // Little endian, lowest byte first, whatever the host's byte order: 1 becomes 01 00 00 00.
  auto u32 = [](std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  auto u64 = [](std::string &out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  };
  // An MCAP record is one opcode byte, an eight-byte content length and the content, so its header
  // takes 9 bytes.
  auto record = [&](uint8_t opcode, const std::string &content) {
    std::string r(1, static_cast<char>(opcode));
    u64(r, content.size());
    return r + content;
  };
  const std::string magic("\x89MCAP0\r\n", 8);
  std::string header;
  u32(header, 0);  // profile ""
  u32(header, 1);  // library "x"
  header += "x";
  // A chunk record with no content, just its 9 header bytes. The reader has to reject it by its
  // opcode.
  const std::string inner = record(0x06, "");
  std::string chunk;
  u64(chunk, 0);  // start time
  u64(chunk, 0);  // end time
  // Uncompressed size; the length written before the records below is the same 9, as nothing is
  // compressed.
  u64(chunk, inner.size());
  u32(chunk, 0);  // no CRC
  u32(chunk, 0);  // compression "": none
  u64(chunk, inner.size());
  chunk += inner;
  std::string footer;
  // Zeros for both summary offsets and the CRC: the file has no summary section.
  u64(footer, 0);
  u64(footer, 0);
  u32(footer, 0);
  // The chunk starts at 8 bytes of magic plus 9 + 9 bytes of header record, which is the offset 26
  // the test expects in the message. A longer library name would move it.
  return magic + record(0x01, header) + record(0x06, chunk) + record(0x02, footer) + magic;
}

TEST(McapConvert, BrokenInputsAndExistingOutputsFailWithOneLineAndLeaveNothing) {
  TempDir dir;
  MakeRecording(dir.File("rec.sqlite3"), 600);
  ASSERT_EQ(RunProgram(kRnr, {"convert", dir.File("rec.sqlite3"), "-o", dir.File("whole.mcap")}).exit_code, 0);
  const std::string whole = ReadAll(dir.File("whole.mcap"));
  // The temporary stream closes at the end of its statement, so the file is complete when its path
  // is returned.
  auto write = [&](const std::string &name, const std::string &bytes) {
    std::ofstream(dir.File(name), std::ios::binary) << bytes;
    return dir.File(name);
  };
  std::ofstream(dir.File("taken.sqlite3")) << "mine";
  std::ofstream(dir.File("taken.mcap")) << "mine";
  // The cuts are chosen by MCAP's layout. Twelve bytes are the magic and 4 of the header record's
  // first 9. Footer record and closing magic take 29 + 8 = 37 bytes, so dropping 30 leaves 7 bytes
  // of the footer record, less than a record header.
  struct Case {
    std::string input, output;
    int exit_code;
    std::string error;
  } cases[] = {
      {write("cut_in_chunk.mcap", whole.substr(0, 4000)), "out.sqlite3", 1,
       "cut_in_chunk.mcap is truncated at offset "},
      {write("cut_before_footer.mcap", whole.substr(0, whole.size() - 30)), "out.sqlite3", 1,
       "cut_before_footer.mcap is truncated at offset "},
      {write("cut_in_header.mcap", whole.substr(0, 12)), "out.sqlite3", 1,
       "cut_in_header.mcap is truncated at offset 8: a record header needs 9 bytes, 4 are left"},
      {write("words.txt", "these are words, not a recording\n"), "out.mcap", 1,
       "words.txt is neither a record file nor an MCAP file"},
      {write("nested.mcap", NestedChunkMcap()), "out.sqlite3", 1,
       "nested.mcap: the chunk record at offset 26 is malformed: it holds a chunk record (at byte 0 of its records); "
       "a chunk holds only schemas, channels and messages"},
      {dir.File("whole.mcap"), "taken.sqlite3", 1, "taken.sqlite3 already exists"},
      {dir.File("rec.sqlite3"), "taken.mcap", 1, "taken.mcap already exists"},
      {dir.File("whole.mcap"), "out.sqlite3", 2, "--compression applies to MCAP output"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    std::vector<std::string> args = {"convert", c.input, "-o", dir.File(c.output)};
    // Exit code 2 also marks the one case that needs the misplaced option; the other cases run
    // without it.
    if (c.exit_code == 2) args.insert(args.end(), {"--compression", "lz4"});
    RunResult r = RunProgram(kRnr, args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::vector<std::string> lines = TextLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Cases share these output names, so a file left by one would also make the next fail for the
    // wrong reason.
    EXPECT_FALSE(PathExists(dir.File("out.sqlite3")));
    EXPECT_FALSE(PathExists(dir.File("out.mcap")));
  }
  // Checked after all the cases: the refused runs must not have touched files that were there
  // before.
  EXPECT_EQ(ReadAll(dir.File("taken.sqlite3")), "mine");
  EXPECT_EQ(ReadAll(dir.File("taken.mcap")), "mine");

  struct Usage { std::vector<std::string> args; std::string error; } usages[] = {
      {{"convert", dir.File("rec.sqlite3")}, "rnr convert: missing -o FILE"},
      {{"convert", "-o", dir.File("out.mcap")}, "rnr convert: missing FILE"},
      {{"convert", dir.File("rec.sqlite3"), "-o", dir.File("out.mcap"), "--compression", "brotli"},
       "rnr convert: compression must be none, zstd or lz4, not 'brotli'"},
  };
  for (const Usage &u : usages) {
    RunResult r = RunProgram(kRnr, u.args);
    EXPECT_EQ(r.exit_code, 2) << u.error;
    // rfind from position 0 matches just at the start, so stderr must begin with the message but
    // may go on after it.
    EXPECT_EQ(r.err.rfind(u.error, 0), 0u) << r.err;
    EXPECT_FALSE(PathExists(dir.File("out.mcap")));
  }
}

}  // namespace
}  // namespace rnr::test
