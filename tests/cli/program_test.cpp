// rnr run as a user runs it: separate processes, real record files, the typed test peers on
// loopback. Domain ids 200-220, 226, 227, 230, 231, 145-148 and 70-72 (233 leaves no room for the ports
// of a second participant).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "peers.h"
#include "record_file_builder.h"
#include "rnr/record_file_open.h"
#include "rnr/sqlite.h"
#include "test_support.h"
#include "wait_until.h"

namespace rnr::test {
namespace {

using namespace std::chrono_literals;

const std::string kRnr = RNR_CLI_PATH;
const std::string kPublisher = PublisherPath();
const std::string kSubscriber = SubscriberPath();
const std::string kPeerIdl = RNR_PEER_IDL;

// A record file made by hand: one decodable topic (XCDR1 little-endian `long x`), one topic
// without a type description, a writer, and a sample whose bytes are cut short, stored last
// with the timestamp `last_ns`.
void MakeHandMadeRecord(const std::string &path, std::int64_t last_ns = 1714571111000000000) {
  RecordFileBuilder file(path);
  std::uint32_t counter = file.Topic("Counter", "Counter", "@topic\nstruct Counter {\n  long x;\n};\n", false);
  std::uint32_t opaque = file.Topic("Opaque", "Blob");
  file.Writer(counter, "01020304 05060708 090a0b0c 00000103", [](dds_DataWriterQos &qos) {
    qos.reliability.kind = dds_RELIABLE_RELIABILITY_QOS;
    qos.durability.kind = dds_TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.ownership.kind = dds_SHARED_OWNERSHIP_QOS;
    qos.deadline.period = {dds_DURATION_INFINITE_SEC, dds_DURATION_INFINITE_NSEC};
    qos.liveliness.kind = dds_AUTOMATIC_LIVELINESS_QOS;
    qos.liveliness.lease_duration = {10, 0};
    qos.destination_order.kind = dds_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS;
  });
  file.Sample(counter, 1714571109000000000, {0x00, 0x01, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00});
  file.Sample(opaque, 1714571109500000000, {0xff, 0xfe, 0x00});
  file.Sample(counter, 1714571110000000000, {0x00, 0x01, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00});
  file.Sample(counter, last_ns, {0x00, 0x01, 0x00, 0x00, 0x01});
}

TEST(CliProgram, UsageErrorsExitTwoWithOneLine) {
  struct Case { std::vector<std::string> args; const char *error; } cases[] = {
      {{}, "rnr: missing command"},
      {{"rewind"}, "rnr: unknown command 'rewind'"},
      {{"record"}, "rnr record: nothing to record"},
      {{"record", "-a", "-d", "234"}, "rnr record: domain id 234 is out of 0..233"},
      {{"record", "-t", "NoType:"}, "rnr record: topic must be given as TOPIC or TOPIC:TYPE"},
      {{"record", "-e", "(x"}, "rnr record: option -e: '(x' is not a regular expression"},
      {{"replay"}, "rnr replay: missing FILE"},
      {{"replay", "f.sqlite3", "-d", "999"}, "rnr replay: domain id 999 is out of 0..233"},
      {{"dump", "f.sqlite3", "--limit", "x"}, "rnr dump: limit must be a whole number"},
      {{"info", "--log-level", "chatty", "f"}, "rnr info: log level must be one of"},
      {{"retype", "f.sqlite3"}, "rnr retype: missing --idl FILE"},
      {{"dump", "f.sqlite3", "--idl"}, "rnr dump: option --idl needs a value"},
      {{"replay", "f.sqlite3", "--remap", "Counter:=Counter v2"}, "rnr replay: --remap: 'Counter v2' is no topic name"},
      {{"record", "-a", "--max-size", "17179869185G"}, "rnr record: --max-size '17179869185G' is more bytes than"},
  };
  for (const auto &c : cases) {
    RunResult r = RunProgram(kRnr, c.args);
    EXPECT_EQ(r.exit_code, 2) << c.error;
    std::vector<std::string> lines = TextLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind(c.error, 0), 0u) << lines[0];
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(CliProgram, HelpOfEveryCommandGoesToStandardOutput) {
  for (const char *command : {"record", "replay", "info", "dump", "retype"}) {
    RunResult r = RunProgram(kRnr, {command, "--help"});
    EXPECT_EQ(r.exit_code, 0) << command;
    EXPECT_EQ(r.out.rfind(std::string("Usage: rnr ") + command, 0), 0u) << r.out;
  }
  RunResult r = RunProgram(kRnr, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Commands:"), std::string::npos);
}

TEST(CliProgram, BadFilesExitOneWithOneLineAndCreateNothing) {
  TempDir dir;
  std::ofstream(dir.File("notes.txt")) << "not a database, just some words that fill a page\n" << std::string(300, '.');
  RunSql(dir.File("other.sqlite3"), "CREATE TABLE things (a INT);");
  struct Case { std::string file; std::string error; } cases[] = {
      {dir.File("missing.sqlite3"), "missing.sqlite3: no such file"},
      {dir.File("notes.txt"), "notes.txt is not a record file (not an SQLite database)"},
      {dir.File("other.sqlite3"), "other.sqlite3 is not a record file (it lacks the tables topics, writers and data)"},
      {dir.Path(), "is a folder, not a record file"},
  };
  for (const char *command : {"info", "dump", "replay", "retype"}) {
    for (const auto &c : cases) {
      std::vector<std::string> args = {command, c.file};
      if (std::string(command) == "replay") args.insert(args.end(), {"-d", "200"});
      if (std::string(command) == "retype") args.insert(args.end(), {"--idl", kPeerIdl});
      RunResult r = RunProgram(kRnr, args);
      EXPECT_EQ(r.exit_code, 1) << command << " " << c.file;
      std::vector<std::string> lines = TextLines(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_EQ(lines[0].rfind(std::string("rnr ") + command + ": ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    }
  }
  EXPECT_FALSE(PathExists(dir.File("missing.sqlite3")));

  // An empty record file: nothing to replay, said before any DDS set-up.
  { RecordFileBuilder empty(dir.File("empty.sqlite3")); }
  RunResult r = RunProgram(kRnr, {"replay", dir.File("empty.sqlite3"), "-d", "200"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("holds no topics; there is nothing to replay"), std::string::npos) << r.err;
}

TEST(CliProgram, InfoDescribesTopicsWritersAndTimes) {
  TempDir dir;
  std::string path = dir.File("hand.sqlite3");
  MakeHandMadeRecord(path);
  RunResult r = RunProgram(kRnr, {"info", path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string &out = r.out;
  for (const char *expected : {
           "topics:   2\n", "writers:  1\n", "samples:  4\n",
           "first:    2024-05-01T13:45:09.000000000Z (1714571109000000000)\n",
           "last:     2024-05-01T13:45:11.000000000Z (1714571111000000000)\n", "duration: 2.000 s\n",
           "topic 1: Counter\n  type:     Counter\n  keyed:    no\n", "samples:  3\n",
           "topic 2: Opaque\n  type:     Blob\n  keyed:    unknown (no writer seen)\n",
           "metadata: no type description (recorded without one); pass --idl FILE to decode",
           "writer 01020304 05060708 090a0b0c 00000103\n    reliability=reliable durability=transient_local "
           "ownership=shared deadline=infinite liveliness=automatic/10.000s destination_order=by_source_timestamp "
           "partitions=(default)\n"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << out;
  }
  EXPECT_NE(out.find("size:     " + std::to_string(std::filesystem::file_size(path)) + " bytes"), std::string::npos);
}

TEST(CliProgram, DumpPrintsOneJsonObjectPerSample) {
  TempDir dir;
  std::string path = dir.File("hand.sqlite3");
  MakeHandMadeRecord(path);

  RunResult all = RunProgram(kRnr, {"dump", path});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  std::vector<std::string> lines = TextLines(all.out);
  ASSERT_EQ(lines.size(), 4u) << all.out;
  EXPECT_EQ(lines[0], R"({"id":1,"topic":"Counter","type":"Counter","timestamp":1714571109000000000,"value":{"x":42}})");
  EXPECT_EQ(lines[1], R"({"id":2,"topic":"Opaque","type":"Blob","timestamp":1714571109500000000,"data_base64":"//4A",)"
                      R"("error":"the file holds no type description for this topic )"
                      "(rnr dump --idl FILE decodes it with a type from an IDL file)\"}");
  EXPECT_EQ(lines[2], R"({"id":3,"topic":"Counter","type":"Counter","timestamp":1714571110000000000,"value":{"x":43}})");
  EXPECT_EQ(lines[3], R"({"id":4,"topic":"Counter","type":"Counter","timestamp":1714571111000000000,"data_base64":"AAEAAAE=",)"
                      R"("error":"the sample's bytes do not decode with the topic's type"})");

  RunResult filtered = RunProgram(kRnr, {"dump", path, "-t", "Counter", "--limit", "2"});
  ASSERT_EQ(filtered.exit_code, 0) << filtered.err;
  lines = TextLines(filtered.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(R"("id":3,)"), std::string::npos);

  RunResult unknown = RunProgram(kRnr, {"dump", path, "-t", "Nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("has no topic named 'Nope' (topics: Counter, Opaque)"), std::string::npos) << unknown.err;
}

// A type that does not fit the samples is an error, never a value made of some of the bytes: a
// description of another type than the recorded one, and a type smaller than the samples.
TEST(CliProgram, DumpRefusesATypeThatDoesNotFitTheSamples) {
  TempDir dir;
  const std::string path = dir.File("misfit.sqlite3");
  {
    RecordFileBuilder file(path);
    const std::uint32_t other = file.Topic("Reading", "sensors::Reading", "@topic\nstruct Other {\n  long x;\n};\n");
    const std::uint32_t small = file.Topic("Wide", "Wide", "@topic\nstruct Wide {\n  double only;\n};\n");
    file.Sample(other, 1714571109000000000, {0x00, 0x01, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00});
    std::vector<std::uint8_t> wide = {0x00, 0x01, 0x00, 0x00};
    wide.resize(4 + 72, 0x11);  // nine doubles of a writer's type, for a type of one
    file.Sample(small, 1714571110000000000, wide);
  }
  RunResult dump = RunProgram(kRnr, {"dump", path});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  const std::vector<std::string> lines = TextLines(dump.out);
  ASSERT_EQ(lines.size(), 2u) << dump.out;
  EXPECT_NE(lines[0].find("\"error\":\"the type description is of type Other, not of the recorded type "
                          "sensors::Reading (rnr dump --idl FILE decodes it with a type from an IDL file)\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"error\":\"the sample's bytes do not decode with the topic's type\""), std::string::npos)
      << lines[1];
  for (const std::string &line : lines) EXPECT_EQ(line.find("\"value\""), std::string::npos) << line;

  // The recorded type from an IDL file decodes what the file's description of another type could not.
  const std::string idl = dir.File("sensors.idl");
  std::ofstream(idl) << "module sensors {\n  struct Reading {\n    long x;\n  };\n};\n";
  RunResult with_idl = RunProgram(kRnr, {"dump", path, "--idl", idl, "-t", "Reading"});
  ASSERT_EQ(with_idl.exit_code, 0) << with_idl.err;
  EXPECT_NE(with_idl.out.find("\"value\":{\"x\":42}"), std::string::npos) << with_idl.out;
}

// Records the keyed test publisher, then checks what info, dump and a replay to the test
// subscriber make of the file.
TEST(CliProgram, RecordsInfoDumpsAndReplaysThePublishersSamples) {
  TempDir dir;
  const std::string path = dir.File("rec.sqlite3");
  constexpr int kCount = 20;
  {
    ChildProcess recorder(kRnr, {"record", "-d", "201", "-t", "KeyedTopic:rnrtest::Keyed", "-o", path},
                          CapturingErrors());
    RunResult publisher = RunProgram(kPublisher, {"--domain", "201", "--topic", "KeyedTopic", "--type", "keyed", "--count",
                                           std::to_string(kCount), "--rate", "20", "--keys", "4", "--wait-readers", "1",
                                           "--wait-timeout", "30", "--linger", "1", "--summary"},
                              60s);
    ASSERT_EQ(publisher.exit_code, 0) << publisher.err;
    recorder.Signal(SIGINT);
    ASSERT_EQ(recorder.Wait(30s), 0) << recorder.Err();
    EXPECT_NE(recorder.Out().find("Recorded 20 samples of 1 topic in "), std::string::npos) << recorder.Out();
    EXPECT_NE(recorder.Out().find("  KeyedTopic (rnrtest::Keyed): 20\n"), std::string::npos) << recorder.Out();
  }

  RunResult info = RunProgram(kRnr, {"info", path});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("topic 1: KeyedTopic\n  type:     rnrtest::Keyed\n  keyed:    yes\n"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("samples:  20\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("reliability=reliable"), std::string::npos) << info.out;

  RunResult dump = RunProgram(kRnr, {"dump", path});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  std::vector<std::string> lines = TextLines(dump.out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kCount));
  for (int seq = 0; seq < kCount; ++seq) {
    const std::string &line = lines[static_cast<size_t>(seq)];
    EXPECT_NE(line.find(R"("topic":"KeyedTopic","type":"rnrtest::Keyed")"), std::string::npos) << line;
    EXPECT_NE(line.find("\"id\":" + std::to_string(seq % 4) + ","), std::string::npos) << line;
    EXPECT_NE(line.find("\"seq\":" + std::to_string(seq) + ","), std::string::npos) << line;
    EXPECT_NE(line.find("\"text\":\"sample " + std::to_string(seq) + "\""), std::string::npos) << line;
  }

  ChildProcess subscriber(kSubscriber, {"--domain", "202", "--topic", "KeyedTopic", "--type", "keyed", "--count",
                                        std::to_string(kCount), "--timeout", "60"},
                          CapturingErrors());
  ASSERT_TRUE(subscriber.WaitForLine("ready", 30s)) << subscriber.Err();
  RunResult replay = RunProgram(kRnr, {"replay", path, "-d", "202"}, 60s);
  EXPECT_EQ(replay.exit_code, 0) << replay.err;
  EXPECT_NE(replay.out.find("Replayed 20 samples of 1 topic from "), std::string::npos) << replay.out;
  ASSERT_EQ(subscriber.Wait(60s), 0) << subscriber.Out() << subscriber.Err();
  for (int seq = 0; seq < kCount; ++seq) {
    EXPECT_NE(subscriber.Out().find("\"seq\":" + std::to_string(seq) + ",\"color\""), std::string::npos) << seq;
    EXPECT_NE(subscriber.Out().find("\"text\":\"sample " + std::to_string(seq) + "\""), std::string::npos) << seq;
  }
  EXPECT_NE(subscriber.Out().find("{\"count\":20,"), std::string::npos);
}

// Record-all for a set time, into the default file name in the working folder; then the same
// name again is refused rather than overwritten.
TEST(CliProgram, RecordsAllTopicsForADurationIntoTheDefaultFile) {
  TempDir dir;
  ChildProcess publisher(kPublisher, {"--domain", "203", "--topic", "Loose", "--type", "unkeyed", "--count", "1000",
                                      "--rate", "20", "--summary"});
  RunResult record = RunProgram(kRnr, {"record", "-a", "-d", "203", "--duration", "4"}, 60s, dir.Path());
  ASSERT_EQ(record.exit_code, 0) << record.err;
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(dir.Path())) files.push_back(entry.path().filename());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("ddsrnr_", 0), 0u);
  EXPECT_EQ(files[0].size(), std::string("ddsrnr_2024_05_01-13_45_09.sqlite3").size()) << files[0];
  EXPECT_NE(record.out.find("into " + files[0]), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("  Loose (rnrtest::Unkeyed): "), std::string::npos) << record.out;
  EXPECT_EQ(record.out.find("  Loose (rnrtest::Unkeyed): 0\n"), std::string::npos) << record.out;
  // Not on a terminal: one line that says what runs, no progress lines.
  EXPECT_EQ(record.err, "rnr record: recording domain 203 into " + files[0] + "; Ctrl-C stops\n");

  const std::string path = dir.File(files[0]);
  auto size_before = std::filesystem::file_size(path);
  RunResult again = RunProgram(kRnr, {"record", "-a", "-d", "203", "-o", path, "--duration", "1"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already exists; choose another file with -o FILE"), std::string::npos) << again.err;
  EXPECT_EQ(std::filesystem::file_size(path), size_before);

  RunResult no_folder = RunProgram(kRnr, {"record", "-a", "-d", "203", "-o", dir.File("no/such/folder.sqlite3")});
  EXPECT_EQ(no_folder.exit_code, 1);
  EXPECT_NE(no_folder.err.find("cannot create " + dir.File("no/such/folder.sqlite3") + ": No such file or directory"),
            std::string::npos)
      << no_folder.err;
}

// On a terminal the running time and the per-topic counts are redrawn in place once a second,
// and the line is cleared before the summary.
TEST(CliProgram, RecordShowsProgressOnATerminal) {
  TempDir dir;
  ChildProcess publisher(kPublisher, {"--domain", "205", "--topic", "Ticks", "--type", "keyed", "--count", "1000",
                                      "--rate", "20", "--summary"});
  RunResult record = RunOnTerminal(kRnr, {"record", "-d", "205", "-t", "Ticks:rnrtest::Keyed", "-o",
                                          dir.File("ticks.sqlite3"), "--duration", "3.5"});
  ASSERT_EQ(record.exit_code, 0) << record.out;
  EXPECT_NE(record.out.find("\rrecording 00:00:01  "), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("\rrecording 00:00:03  "), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("  Ticks: "), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("\033[K\r\033[KRecorded "), std::string::npos) << record.out;
}

// Timestamps as far apart as int64 allows (a writer's clock gone wild) give their true span.
// info --json: the same description as one JSON object, with per-topic rate, bandwidth and the
// losses the recording kept in its table.
TEST(CliProgram, InfoJsonCarriesRatesBandwidthAndLosses) {
  TempDir dir;
  const std::string path = dir.File("hand.sqlite3");
  MakeHandMadeRecord(path);
  RunSql(path, "CREATE TABLE rnr_lost_samples (topic_id INTEGER PRIMARY KEY, lost INTEGER NOT NULL);"
               "INSERT INTO rnr_lost_samples VALUES (1, 7);");
  RunResult info = RunProgram(kRnr, {"info", path, "--json"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  ASSERT_EQ(TextLines(info.out).size(), 1u) << info.out;
  for (const char *part : {"\"topic_count\":2,\"writer_count\":1,\"samples\":4,\"bytes\":24,\"lost\":7,",
                           "{\"id\":1,\"topic\":\"Counter\",\"type\":\"Counter\",\"keyed\":false,\"type_description\":true,",
                           "\"samples\":3,\"bytes\":21,\"lost\":7,\"first_timestamp\":1714571109000000000,"
                           "\"last_timestamp\":1714571111000000000,\"duration_s\":2.000,\"rate_hz\":1.000,"
                           "\"bandwidth_bytes_per_s\":10.500,\"writers\":[{\"guid\":\"01020304 05060708 090a0b0c 00000103\"",
                           "\"reliability\":\"reliable\",\"durability\":\"transient_local\"",
                           "{\"id\":2,\"topic\":\"Opaque\",\"type\":\"Blob\",\"keyed\":null,\"type_description\":false,"}) {
    EXPECT_NE(info.out.find(part), std::string::npos) << part << "\n" << info.out;
  }
  // Valid JSON to an independent parser.
  std::ofstream(path + ".json") << info.out;
  RunResult parsed = RunProgram("/usr/bin/python3", {"-c", "import json,sys; json.load(open(sys.argv[1]))", path + ".json"});
  EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
}

// dump's time range (relative to the first sample, a UTC time, nanoseconds) and CSV output.
TEST(CliProgram, DumpTakesATimeRangeAndWritesCsv) {
  TempDir dir;
  const std::string path = dir.File("hand.sqlite3");
  MakeHandMadeRecord(path);
  struct Case {
    std::vector<std::string> range;
    std::vector<std::string> ids;
  };
  for (const Case &c : {Case{{"--start", "0.5", "--end", "2"}, {"2", "3"}},
                        Case{{"--start", "2024-05-01T13:45:10Z"}, {"3", "4"}},
                        Case{{"--end", "@1714571109500000001"}, {"1", "2"}},
                        Case{{"--start", "1m"}, {}}}) {
    std::vector<std::string> args = {"dump", path};
    args.insert(args.end(), c.range.begin(), c.range.end());
    RunResult dump = RunProgram(kRnr, args);
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    std::vector<std::string> ids;
    for (const std::string &line : TextLines(dump.out)) ids.push_back(line.substr(6, line.find(',') - 6));
    EXPECT_EQ(ids, c.ids) << c.range[1] << "\n" << dump.out;
  }
  RunResult csv = RunProgram(kRnr, {"dump", path, "--format", "csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  const std::vector<std::string> rows = TextLines(csv.out);
  ASSERT_EQ(rows.size(), 5u) << csv.out;
  EXPECT_EQ(rows[0], "id,topic,type,timestamp,value,data_base64,error\r");
  EXPECT_EQ(rows[1], "1,Counter,Counter,1714571109000000000,\"{\"\"x\"\":42}\",,\r");
  EXPECT_EQ(rows[4].rfind("4,Counter,Counter,1714571111000000000,,AAEAAAE=,the sample's bytes do not decode", 0), 0u)
      << rows[4];
}

// A sample of 100 MiB (a label with characters to escape, 100 MiB of octets, a number) dumps as
// one line that a real JSON parser reads, with every element in its place; a value of more than
// one chunk of text is quoted whole in CSV. Dump writes its output as it goes, so the test reads
// files, not pipes.
TEST(CliProgram, DumpOfA100MiBSampleIsValidJsonWithEveryElement) {
  TempDir dir;
  const std::string path = dir.File("big.sqlite3");
  constexpr uint32_t kOctets = 100u << 20;
  const std::string label = "big \"one\"\n\xc3\xa9\xff";
  {
    RecordFileBuilder file(path);
    const std::uint32_t big = file.Topic(
        "Big", "Big", "@topic\nstruct Big {\n  string label;\n  sequence<octet> data;\n  double reading;\n};\n");
    const std::uint32_t small = file.Topic("Small", "Small", "@topic\nstruct Small {\n  sequence<long> n;\n};\n");
    std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x00, 0x00};  // XCDR1, little-endian
    auto u32 = [&bytes](uint32_t v) {
      while ((bytes.size() - 4) % 4) bytes.push_back(0);
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(static_cast<uint32_t>(label.size() + 1));
    bytes.insert(bytes.end(), label.begin(), label.end());
    bytes.push_back(0);
    u32(kOctets);
    const size_t data_at = bytes.size();
    bytes.resize(data_at + kOctets);
    for (uint32_t i = 0; i < kOctets; ++i) bytes[data_at + i] = static_cast<uint8_t>(i % 251);
    while ((bytes.size() - 4) % 8) bytes.push_back(0);
    const double reading = 2.5;
    bytes.resize(bytes.size() + 8);
    std::memcpy(bytes.data() + bytes.size() - 8, &reading, 8);
    file.Sample(big, 1714571109000000000, bytes);
    // 30,000 numbers: more than one chunk of text, for the CSV field.
    std::vector<std::uint8_t> numbers = {0x00, 0x01, 0x00, 0x00};
    bytes.swap(numbers);
    u32(30000);
    for (uint32_t i = 0; i < 30000; ++i) u32(i * 1000);
    file.Sample(small, 1714571110000000000, bytes);
  }
  const std::string json = dir.File("big.jsonl"), csv = dir.File("big.csv");
  RunResult dump = RunProgram("/bin/sh", {"-c", "\"$1\" dump \"$2\" > \"$3\" && \"$1\" dump \"$2\" --format csv > \"$4\"", "sh",
                                          kRnr, path, json, csv},
                              std::chrono::minutes(5));
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  const char *check = R"(
import csv, json, sys
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
assert lines[-1] == '' and len(lines) == 3, len(lines)
big = json.loads(lines[0])
value = big['value']
assert value['label'] == 'big "one"\n\u00e9\u00ff', value['label']
assert len(value['data']) == 100 << 20, len(value['data'])
assert bytes(value['data']) == bytes(i % 251 for i in range(251)) * ((100 << 20) // 251) + bytes(range((100 << 20) % 251))
assert value['reading'] == 2.5
assert json.loads(lines[1])['value']['n'] == [i * 1000 for i in range(30000)]
csv.field_size_limit(sys.maxsize)
rows = list(csv.reader(open(sys.argv[2], encoding='utf-8', newline='')))
assert rows[0] == ['id', 'topic', 'type', 'timestamp', 'value', 'data_base64', 'error'], rows[0]
assert json.loads(rows[1][4]) == value and rows[1][5:] == ['', '']
assert json.loads(rows[2][4])['n'] == [i * 1000 for i in range(30000)]
print('ok')
)";
  RunResult parsed = RunProgram("/usr/bin/python3", {"-c", check, json, csv}, std::chrono::minutes(5));
  EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
  EXPECT_EQ(parsed.out, "ok\n");
}

// The bash completion script that the program prints completes commands, options, values and
// file names, as bash runs it.
TEST(CliProgram, BashCompletionCompletesCommandsOptionsAndFiles) {
  TempDir dir;
  std::ofstream(dir.File("shapes.idl")) << "struct S { long x; };\n";
  std::ofstream(dir.File("run.sqlite3")) << "";
  struct Case {
    const char *line;
    const char *expected;
  };
  const Case cases[] = {{"rnr re", "record replay retype"},       {"rnr dump x --st", "--start"},
                        {"rnr record --idl sh", "shapes.idl"},      {"rnr dump --format c", "csv"},
                        {"rnr info r", "run.sqlite3"},              {"rnr topics --w", "--watch --wait"}};
  for (const Case &c : cases) {
    const std::string script = "cd \"$1\" && source <(\"$2\" --bash-completion) && read -ra COMP_WORDS <<< \"$3\" && "
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _rnr; echo \"${COMPREPLY[*]}\"";
    RunResult run = RunProgram("/bin/bash", {"-c", script, "bash", dir.Path(), kRnr, c.line});
    EXPECT_EQ(run.out, std::string(c.expected) + "\n") << c.line << ": " << run.err;
  }
}

TEST(CliProgram, InfoSpansTimestampsFarApart) {
  TempDir dir;
  const std::string path = dir.File("wild.sqlite3");
  {
    RecordFileBuilder file(path);
    std::uint32_t topic = file.Topic("Wild", "Blob");
    file.Sample(topic, -9000000000000000000, {1});
    file.Sample(topic, 9000000000000000000, {2});
  }
  RunResult info = RunProgram(kRnr, {"info", path});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("duration: 18000000000.000 s\n"), std::string::npos) << info.out;
}

// Names that are not valid UTF-8 (a file made by another program) come out of info's text and
// dump's CSV with U+FFFD in place of each bad byte, as JSON has them: the output is text.
TEST(CliProgram, NamesThatAreNoUtf8ComeOutAsValidText) {
  TempDir dir;
  const std::string path = dir.File("latin1.sqlite3");
  {
    RecordFileBuilder file(path);
    const std::uint32_t topic = file.Topic("Temp\xe9rature", "Mesure\xff", std::nullopt);
    file.Sample(topic, 1714571109000000000, {1, 2, 3});
  }
  const std::string topic = "Temp\xef\xbf\xbdrature";
  const std::string type = "Mesure\xef\xbf\xbd";
  RunResult info = RunProgram(kRnr, {"info", path});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("topic 1: " + topic + "\n  type:     " + type + "\n"), std::string::npos) << info.out;
  RunResult csv = RunProgram(kRnr, {"dump", path, "--format", "csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_NE(csv.out.find("\r\n1," + topic + "," + type + ",1714571109000000000,"), std::string::npos) << csv.out;
  for (const RunResult *r : {&info, &csv}) {
    EXPECT_EQ(r->out.find('\xe9'), std::string::npos);
    EXPECT_EQ(r->out.find('\xff'), std::string::npos);
  }
}

// Timestamps further apart than int64 holds (a writer's clock gone wild): the replay waits out
// the recorded gap instead of sending everything at once.
TEST(CliReplay, TimestampsFurtherApartThanInt64HoldsAreWaitedOut) {
  TempDir dir;
  const std::string path = dir.File("wild.sqlite3");
  {
    RecordFileBuilder file(path);
    const std::uint32_t counter = file.Topic("Counter", "Counter", "@topic\nstruct Counter {\n  long x;\n};\n", false);
    file.Sample(counter, INT64_MIN, {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    file.Sample(counter, INT64_MIN + 1000000, {0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
    file.Sample(counter, 0, {0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00});
  }
  ChildProcess replay(kRnr, {"replay", path, "-d", "147", "--wait-readers", "0", "--log-level", "debug"},
                      CapturingErrors());
  ASSERT_TRUE(WaitUntil([&] { return replay.Err().find("Write Data(_id=2") != std::string::npos; }, 30s))
      << replay.Err();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(replay.Err().find("Write Data(_id=3"), std::string::npos) << replay.Err();
  replay.Signal(SIGINT);
  EXPECT_EQ(replay.Wait(30s), 130) << replay.Err();
  EXPECT_NE(replay.Out().find(": wrote 2 samples of 1 topic"), std::string::npos) << replay.Out();
}

// Rows that no replay can send (a timestamp that is no whole number of nanoseconds, a topic_id
// that names no topic) are counted, said at the start and at the end, and fail the replay
// unless it is told to skip them; what is counted as replayed is what was sent.
TEST(CliReplay, RowsThatCannotBeReplayedAreCountedAndFailTheReplayUnlessSkipped) {
  TempDir dir;
  const std::string path = dir.File("rows.sqlite3");
  {
    RecordFileBuilder file(path);
    const std::uint32_t counter = file.Topic("Counter", "Counter", "@topic\nstruct Counter {\n  long x;\n};\n", false);
    for (int i = 0; i < 4; ++i) {
      file.Sample(counter, 1714571109000000000 + i * 1000000,
                  {0x00, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(i), 0x00, 0x00, 0x00});
    }
  }
  RunSql(path,
         "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES "
         "(1, '2024-05-01 13:45:09', X'0001000005000000'), (1, 1e30, X'0001000006000000'), "
         "(99, 1714571109500000000, X'0001000007000000'), (NULL, 1714571109600000000, X'0001000008000000'), "
         "(4294967297, 1714571109700000000, X'0001000009000000')");
  const std::string why = "2 whose timestamp is no whole number of nanoseconds and 3 whose topic_id names no topic of "
                          "the file";
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "--skip-bad-rows" : "without --skip-bad-rows");
    std::vector<std::string> args = {"replay", path, "-d", "148", "--wait-readers", "0", "--max-speed"};
    if (skip) args.push_back("--skip-bad-rows");
    RunResult r = RunProgram(kRnr, args);
    EXPECT_EQ(r.exit_code, skip ? 0 : 1) << r.err;
    EXPECT_NE(r.err.find("rnr replay: replaying 4 samples of " + path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: Replayer " + path + ": 5 rows cannot be replayed and are skipped: " + why + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.rfind("Replayed 4 samples of 1 topic from " + path, 0), 0u) << r.out;
    const std::string failure =
        "rnr replay: 5 rows of " + path + " were not replayed, " + why + "; --skip-bad-rows replays the rest";
    EXPECT_EQ(r.err.find(failure) != std::string::npos, !skip) << r.err;
  }
}

// A symbolic link that leads nowhere but is named like a part of a split recording is never
// followed: one there at the start refuses the recording, whichever part it is named like; one
// that appears during the recording ends the splitting, and the file keeps the rest.
TEST(CliProgram, ASplitRecordingNeverWritesThroughALinkNamedLikeAPart) {
  TempDir dir;
  const std::string path = dir.File("split.sqlite3");
  const std::string target = dir.File("elsewhere.sqlite3");
  for (const char *name : {"split_001.sqlite3", "split_002.sqlite3"}) {
    ASSERT_EQ(symlink(target.c_str(), dir.File(name).c_str()), 0);
    RunResult refused = RunProgram(kRnr, {"record", "-d", "145", "-a", "-o", path, "--max-size", "40K"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(std::string(name) + " already exists; choose another file"), std::string::npos)
        << refused.err;
    ASSERT_EQ(unlink(dir.File(name).c_str()), 0);
  }

  ChildProcess recorder(kRnr, {"record", "-d", "145", "-a", "-o", path, "--max-size", "40K"}, CapturingErrors());
  ASSERT_TRUE(WaitUntil([&] { return recorder.Err().find("Ctrl-C stops") != std::string::npos; }, 30s))
      << recorder.Err();
  ASSERT_EQ(symlink(target.c_str(), dir.File("split_002.sqlite3").c_str()), 0);
  RunResult publisher = RunProgram(kPublisher, {"--domain", "145", "--topic", "Split", "--type", "keyed", "--count",
                                                "600", "--rate", "1000", "--payload", "300", "--wait-readers", "1",
                                                "--linger", "0.3"},
                                   60s);
  ASSERT_EQ(publisher.exit_code, 0) << publisher.err;
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.Wait(30s), 1) << recorder.Err();
  EXPECT_FALSE(PathExists(target));
  EXPECT_NE(recorder.Err().find("Cannot save part 2 of the recording as " + dir.File("split_002.sqlite3") +
                                " (something of that name is there already)"),
            std::string::npos)
      << recorder.Err();
  EXPECT_NE(recorder.Err().find("the last part stays in " + path), std::string::npos) << recorder.Err();
  // Every sample is in the first part or in the file.
  EXPECT_NE(recorder.Out().find("Recorded 600 samples of 1 topic in "), std::string::npos) << recorder.Out();
  EXPECT_EQ(RunProgram(kRnr, {"info", path}).exit_code, 0);
}

// A disk that fills up stops the recording with one error that names the file and the free
// space, exit 1; the file keeps what was committed and opens in every read path. The file lives
// on a small tmpfs mounted in a mount namespace of the test's own (needs root; skipped without).
TEST(CliProgram, AFullDiskStopsTheRecordingWithAnErrorAndAValidFile) {
  TempDir dir;
  const std::string script =
      "mount -t tmpfs -o size=256k tmpfs \"$1\" || { echo 'no tmpfs'; exit 77; }\n"
      "\"$2\" record -d 211 -a -o \"$1/full.sqlite3\" --duration 30; echo \"record exit $?\"\n"
      "\"$2\" info \"$1/full.sqlite3\"; echo \"info exit $?\"\n"
      "\"$2\" dump \"$1/full.sqlite3\" --limit 1 > /dev/null; echo \"dump exit $?\"\n";
  ChildProcess publisher(kPublisher, {"--domain", "211", "--topic", "Filler", "--type", "unkeyed", "--count", "100000",
                                      "--rate", "2000", "--payload", "2048", "--summary"});
  RunResult run = RunProgram("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script, "sh", dir.Path(), kRnr}, 60s);
  if (run.exit_code == 77 || run.out.find("no tmpfs") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace with a tmpfs here (needs root): " << run.err;
  }
  EXPECT_NE(run.out.find("record exit 1\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.err.find("rnr record: the recording stopped: cannot write into " + dir.Path() +
                         "/full.sqlite3: database or disk is full ("),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(" bytes free there)"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("info exit 0\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("dump exit 0\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("Recorded "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" lost\n"), std::string::npos) << run.out;
}

// A disk that fills up keeps what the recording knows of its losses: the file says as many lost
// as the summary. Split into parts, no part is empty and the file's own part is named like the
// others, with the log that completes it.
TEST(CliProgram, AFullDiskKeepsTheLossCountsAndNamesEveryPartAlike) {
  TempDir dir;
  const std::string script =
      "mount -t tmpfs -o size=1m tmpfs \"$1\" || { echo 'no tmpfs'; exit 77; }\n"
      "\"$2\" record -d 146 -a -o \"$1/full.sqlite3\" --duration 30 --max-size 300K; echo \"record exit $?\"\n"
      "for f in \"$1\"/*; do echo \"file $(basename \"$f\") $(stat -c %s \"$f\")\"; done\n"
      "for f in \"$1\"/*.sqlite3; do \"$2\" info \"$f\"; echo \"info exit $?\"; done\n";
  ChildProcess publisher(kPublisher, {"--domain", "146", "--topic", "Filler", "--type", "unkeyed", "--count", "100000",
                                      "--rate", "2000", "--payload", "2048", "--summary"});
  RunResult run = RunProgram("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script, "sh", dir.Path(), kRnr}, 60s);
  if (run.exit_code == 77 || run.out.find("no tmpfs") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace with a tmpfs here (needs root): " << run.err;
  }
  EXPECT_NE(run.out.find("record exit 1\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.err.find("rnr record: the recording stopped: cannot write into "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Cannot store the lost-sample counts"), std::string::npos) << run.err;
  // The summary's losses, in all: "Recorded ... into ...; N lost".
  const size_t recorded = run.out.find("Recorded ");
  ASSERT_NE(recorded, std::string::npos) << run.out;
  const std::string summary = run.out.substr(recorded, run.out.find('\n', recorded) - recorded);
  const size_t semicolon = summary.rfind("; ");
  ASSERT_NE(semicolon, std::string::npos) << summary;
  const long long lost = std::stoll(summary.substr(semicolon + 2));
  EXPECT_GT(lost, 0) << summary;

  long long lost_in_files = 0;
  int parts = 0;
  for (const std::string &line : TextLines(run.out)) {
    if (line.rfind("file ", 0) == 0) {
      std::istringstream words(line.substr(5));
      std::string name;
      long long size = -1;
      words >> name >> size;
      EXPECT_GT(size, 0) << line;
      EXPECT_EQ(name.rfind("full_0", 0), 0u) << line;
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".sqlite3") == 0) ++parts;
    } else if (line.rfind("lost:     ", 0) == 0) {
      lost_in_files += std::stoll(line.substr(10));
    }
  }
  EXPECT_GE(parts, 1);
  EXPECT_EQ(lost_in_files, lost) << run.out;
  EXPECT_EQ(run.out.find("info exit 1"), std::string::npos) << run.out << run.err;
}

// A file that takes no write at all (its log's index cannot be written) stops the recording at
// once, as a full disk does: one error, exit 1, and the file opens.
TEST(CliProgram, AFileThatTakesNoWriteStopsTheRecordingAtOnce) {
  TempDir dir;
  const std::string script =
      "touch \"$1/stuck.sqlite3-shm\" && mount --bind -o ro \"$1/stuck.sqlite3-shm\" \"$1/stuck.sqlite3-shm\" "
      "|| { echo 'no bind mount'; exit 77; }\n"
      "\"$2\" record -d 226 -a -o \"$1/stuck.sqlite3\" --journal wal --duration 120; echo \"record exit $?\"\n"
      "\"$2\" info \"$1/stuck.sqlite3\" > /dev/null; echo \"info exit $?\"\n";
  ChildProcess publisher(kPublisher, {"--domain", "226", "--topic", "Stuck", "--type", "keyed", "--count", "100000",
                                      "--rate", "1000", "--summary"});
  // Far less than the duration asked for: the recording ends when the file fails it.
  RunResult run = RunProgram("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script, "sh", dir.Path(), kRnr}, 60s);
  if (run.exit_code == 77 || run.out.find("no bind mount") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here (needs root): " << run.err;
  }
  EXPECT_NE(run.out.find("record exit 1\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.err.find("rnr record: the recording stopped: cannot write into " + dir.Path() +
                         "/stuck.sqlite3: attempt to write a readonly database"),
            std::string::npos)
      << run.err;
  int lost_lines = 0;
  for (const std::string &line : TextLines(run.err)) lost_lines += line.find("they are lost") != std::string::npos;
  EXPECT_LE(lost_lines, 1) << run.err;
  EXPECT_NE(run.out.find("Recorded 0 samples"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" lost\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("info exit 0\n"), std::string::npos) << run.out << run.err;
}

// A reader that holds the file when the recording ends keeps it in write-ahead-log mode; the
// next command that opens it makes it an ordinary file again, and in a folder that cannot be
// written the file is read all the same, with its log beside it or without.
TEST(CliProgram, AFileHeldAtTheEndOfTheRecordingIsAnOrdinaryFileAgainAtTheNextOpen) {
  TempDir dir;
  const std::string path = dir.File("held.sqlite3");
  ChildProcess recorder(kRnr, {"record", "-d", "227", "-a", "-o", path, "--journal", "wal"}, CapturingErrors());
  RunResult publisher = RunProgram(kPublisher, {"--domain", "227", "--topic", "Held", "--type", "keyed", "--count",
                                                "100", "--rate", "500", "--wait-readers", "1", "--linger", "0.3"},
                                   60s);
  ASSERT_EQ(publisher.exit_code, 0) << publisher.err;
  {
    sqlite::Connection reader;
    ASSERT_TRUE(reader.Open(path, SQLITE_OPEN_READONLY).ok());
    ASSERT_TRUE(reader.Exec("BEGIN; SELECT count(*) FROM data;", "holding a read").ok());
    recorder.Signal(SIGINT);
    EXPECT_EQ(recorder.Wait(30s), 0) << recorder.Err();
  }
  EXPECT_NE(recorder.Err().find("stays in write-ahead-log mode"), std::string::npos) << recorder.Err();
  ASSERT_TRUE(core::IsInWriteAheadLogMode(path));

  const std::string read_only_info =
      "mount --bind -o ro \"$1\" \"$1\" || { echo 'no bind mount'; exit 77; }\n"
      "\"$2\" info \"$1/held.sqlite3\"; echo \"info exit $?\"\n";
  auto info_in_a_read_only_folder = [&] {
    return RunProgram("/usr/bin/unshare", {"-m", "/bin/sh", "-c", read_only_info, "sh", dir.Path(), kRnr}, 60s);
  };
  RunResult with_log = info_in_a_read_only_folder();
  if (with_log.exit_code == 77 || with_log.out.find("no bind mount") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here (needs root): " << with_log.err;
  }
  EXPECT_NE(with_log.out.find("samples:  100\n"), std::string::npos) << with_log.out << with_log.err;
  EXPECT_NE(with_log.out.find("info exit 0\n"), std::string::npos) << with_log.out << with_log.err;

  // Another program's last connection takes the log in and removes it; the mode stays.
  {
    sqlite::Connection other;
    ASSERT_TRUE(other.Open(path, SQLITE_OPEN_READWRITE).ok());
    ASSERT_TRUE(other.Exec("SELECT count(*) FROM data", "reading").ok());
  }
  ASSERT_FALSE(PathExists(path + "-wal"));
  ASSERT_TRUE(core::IsInWriteAheadLogMode(path));
  RunResult without_log = info_in_a_read_only_folder();
  EXPECT_NE(without_log.out.find("samples:  100\n"), std::string::npos) << without_log.out << without_log.err;
  EXPECT_NE(without_log.out.find("info exit 0\n"), std::string::npos) << without_log.out << without_log.err;

  RunResult info = RunProgram(kRnr, {"info", path});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_FALSE(core::IsInWriteAheadLogMode(path));
  EXPECT_FALSE(PathExists(path + "-wal"));
  EXPECT_FALSE(PathExists(path + "-shm"));
}

// A recording with the rollback journal that is killed in the middle of a commit leaves a hot
// journal: the next command rolls the commit back, and in a folder that cannot be written it
// says what to do instead of failing on an engine message.
TEST(CliProgram, ACommitInterruptedByAKillIsRolledBackByTheNextCommand) {
  TempDir dir;
  const std::string path = dir.File("hot.sqlite3");
  {
    RecordFileBuilder file(path);
    const std::uint32_t topic = file.Topic("Counter", "Counter", "@topic\nstruct Counter {\n  long x;\n};\n", false);
    for (int i = 0; i < 200; ++i) file.Sample(topic, 1714571109000000000 + i, {0x00, 0x01, 0x00, 0x00, 0x2a, 0, 0, 0});
  }
  // A writer whose cache is too small for its transaction writes changed pages into the file
  // before the commit; killed then, it leaves the journal that undoes them.
  const std::string interrupted =
      "import os, sqlite3, sys\n"
      "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
      "db.execute('PRAGMA cache_size=2')\n"
      "db.execute('BEGIN')\n"
      "db.execute('UPDATE data SET serialized_data = zeroblob(3000)')\n"
      "os._exit(0)\n";
  RunResult killed = RunProgram("/usr/bin/python3", {"-c", interrupted, path}, 60s);
  ASSERT_EQ(killed.exit_code, 0) << killed.err;
  ASSERT_TRUE(PathExists(path + "-journal"));

  const std::string read_only_info =
      "mount --bind -o ro \"$1\" \"$1\" || { echo 'no bind mount'; exit 77; }\n"
      "\"$2\" info \"$1/hot.sqlite3\"; echo \"info exit $?\"\n";
  RunResult read_only = RunProgram("/usr/bin/unshare", {"-m", "/bin/sh", "-c", read_only_info, "sh", dir.Path(), kRnr}, 60s);
  if (read_only.exit_code != 77 && read_only.out.find("no bind mount") == std::string::npos) {
    EXPECT_NE(read_only.out.find("info exit 1\n"), std::string::npos) << read_only.out << read_only.err;
    EXPECT_NE(read_only.err.find("must be rolled back first: open the file once where its folder can be written"),
              std::string::npos)
        << read_only.err;
  }

  RunResult info = RunProgram(kRnr, {"info", path});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("samples:  200\n"), std::string::npos) << info.out;
  EXPECT_FALSE(PathExists(path + "-journal"));
  RunResult dump = RunProgram(kRnr, {"dump", path, "--limit", "1"});
  EXPECT_NE(dump.out.find("\"value\":{\"x\":42}"), std::string::npos) << dump.out << dump.err;
}

// A recording killed outright (kill -9) leaves a file that every read path opens, holding all
// but the last moments: the runs print how far the last stored sample lies before the kill.
TEST(CliProgram, AKilledRecordingLeavesAFileThatOpensWithAllButTheLastBatch) {
  struct Rate {
    const char *hz;
    int runs;
  };
  for (const Rate &rate : {Rate{"20000", 10}, Rate{"1000", 3}}) {
    double worst_ms = 0;
    for (int run = 0; run < rate.runs; ++run) {
      SCOPED_TRACE(std::string(rate.hz) + " Hz, run " + std::to_string(run));
      TempDir dir;
      const std::string path = dir.File("killed.sqlite3");
      ChildProcess recorder(kRnr, {"record", "-d", "212", "-a", "-o", path}, CapturingErrors());
      ChildProcess publisher(kPublisher, {"--domain", "212", "--topic", "Killed", "--type", "keyed", "--count",
                                          "1000000", "--rate", rate.hz, "--wait-readers", "1", "--summary"});
      ASSERT_TRUE(publisher.WaitForLine("matched 1", 30s));
      std::this_thread::sleep_for(700ms);
      recorder.Signal(SIGKILL);
      const int64_t killed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
      recorder.Wait(10s);
      RunResult info = RunProgram(kRnr, {"info", path});
      EXPECT_EQ(info.exit_code, 0) << info.err;
      RunResult dump = RunProgram(kRnr, {"dump", path, "--limit", "1"});
      EXPECT_EQ(dump.exit_code, 0) << dump.err;
      sqlite::Connection db;
      ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok());
      sqlite::Statement last;
      ASSERT_TRUE(last.Prepare(db, "SELECT max(timestamp), count(*) FROM data", "the test's query").ok());
      ASSERT_EQ(last.Step(), sqlite::StepResult::kRow);
      EXPECT_GT(last.ColumnInt64(1), 0);
      worst_ms = std::max(worst_ms, static_cast<double>(killed_ns - last.ColumnInt64(0)) / 1e6);
    }
    std::printf("kill -9 at %s Hz: the last stored sample at most %.1f ms before the kill (%d runs)\n", rate.hz,
                worst_ms, rate.runs);
  }
}

// Programs that read a file while it is being recorded never meet a locked file, and cost the
// recording no sample.
TEST(CliProgram, AFileBeingRecordedReadsWithoutLocks) {
  TempDir dir;
  const std::string path = dir.File("busy.sqlite3");
  ChildProcess recorder(kRnr, {"record", "-d", "213", "-a", "-o", path}, CapturingErrors());
  ChildProcess publisher(kPublisher, {"--domain", "213", "--topic", "Busy", "--type", "keyed", "--count", "6000",
                                      "--rate", "3000", "--wait-readers", "1", "--linger", "0.5", "--summary"});
  ASSERT_TRUE(publisher.WaitForLine("matched 1", 30s));
  for (int i = 0; i < 10; ++i) {
    RunResult info = RunProgram(kRnr, {"info", path});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(info.err.find("locked"), std::string::npos) << info.err;
    RunResult dump = RunProgram(kRnr, {"dump", path, "--limit", "100"});
    EXPECT_EQ(dump.exit_code, 0) << dump.err;
  }
  EXPECT_EQ(publisher.Wait(60s), 0);
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.Wait(30s), 0) << recorder.Err();
  EXPECT_NE(recorder.Out().find("Recorded 6000 samples of 1 topic in "), std::string::npos) << recorder.Out();
  EXPECT_EQ(recorder.Err().find("locked"), std::string::npos) << recorder.Err();
}

// A terminal that closes (SIGHUP) or a service manager's stop (SIGTERM) ends a recording as
// Ctrl-C does: everything received is saved and summarised.
TEST(CliProgram, RecordSavesEverythingWhenHungUpOrTerminated) {
  for (int signal_number : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    const std::string path = dir.File("signal.sqlite3");
    ChildProcess recorder(kRnr, {"record", "-d", "210", "-a", "-o", path}, CapturingErrors());
    RunResult publisher = RunProgram(kPublisher, {"--domain", "210", "--topic", "Hangup", "--type", "keyed", "--count",
                                                  "200", "--rate", "500", "--wait-readers", "1", "--linger", "0.3",
                                                  "--summary"},
                                     60s);
    ASSERT_EQ(publisher.exit_code, 0) << publisher.err;
    recorder.Signal(signal_number);
    EXPECT_EQ(recorder.Wait(30s), 0) << recorder.Err();
    EXPECT_NE(recorder.Out().find("Recorded 200 samples of 1 topic in "), std::string::npos) << recorder.Out();
    EXPECT_FALSE(PathExists(path + "-wal"));
  }
}

// A recording split by size or by time: numbered files, each a valid record file of its own,
// that hold every sample exactly once, in order; the first name already taken is refused.
TEST(CliProgram, RecordSplitsIntoNumberedFilesWithEverySampleOnce) {
  struct Case {
    const char *option;
    const char *value;
    size_t min_parts;
  };
  for (const Case &c : {Case{"--max-size", "100K", 4}, Case{"--max-duration", "1", 2}}) {
    SCOPED_TRACE(c.option);
    TempDir dir;
    const std::string path = dir.File("split.sqlite3");
    ChildProcess recorder(kRnr, {"record", "-d", "231", "-t", "Split", "-o", path, c.option, c.value},
                          CapturingErrors());
    RunResult publisher = RunProgram(kPublisher, {"--domain", "231", "--topic", "Split", "--type", "keyed", "--count",
                                                  "2500", "--rate", "1000", "--payload", "300", "--wait-readers", "1",
                                                  "--linger", "0.3", "--summary"},
                                     60s);
    ASSERT_EQ(publisher.exit_code, 0) << publisher.err;
    recorder.Signal(SIGINT);
    EXPECT_EQ(recorder.Wait(30s), 0) << recorder.Err();
    EXPECT_FALSE(PathExists(path));
    std::vector<int64_t> seqs;
    size_t parts = 0;
    auto part_name = [&dir](unsigned n) {
      char name[32];
      std::snprintf(name, sizeof name, "split_%03u.sqlite3", n);
      return dir.File(name);
    };
    for (unsigned n = 1; PathExists(part_name(n)); ++n) {
      const std::string part = part_name(n);
      ++parts;
      EXPECT_EQ(RunProgram(kRnr, {"info", part}).exit_code, 0) << part;
      sqlite::Connection db;
      ASSERT_TRUE(db.Open(part, SQLITE_OPEN_READONLY).ok());
      sqlite::Statement rows;
      // The sample's seq follows the encapsulation header and the key.
      ASSERT_TRUE(rows.Prepare(db, "SELECT serialized_data FROM data ORDER BY _id", "the test's query").ok());
      while (rows.Step() == sqlite::StepResult::kRow) {
        const sqlite::Statement::Blob bytes = rows.ColumnBlob(0);
        ASSERT_GE(bytes.size, 12u);
        seqs.push_back(bytes.data[8] | bytes.data[9] << 8 | bytes.data[10] << 16);
      }
    }
    EXPECT_GE(parts, c.min_parts);
    ASSERT_EQ(seqs.size(), 2500u);
    for (size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], static_cast<int64_t>(i));
    EXPECT_NE(recorder.Out().find("Recorded 2500 samples of 1 topic in "), std::string::npos) << recorder.Out();
    EXPECT_NE(recorder.Out().find(std::to_string(parts) + " files, "), std::string::npos) << recorder.Out();

    RunResult again = RunProgram(kRnr, {"record", "-d", "231", "-t", "Split", "-o", path, c.option, c.value});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("split_001.sqlite3 already exists"), std::string::npos) << again.err;
  }
}

// A split recording killed (kill -9) while parts are saved leaves files that every read path
// opens, the file in write-ahead-log mode included; a new recording of the same name is refused,
// naming the file that holds samples, since samples are never overwritten.
TEST(CliProgram, AKilledSplitRecordingLeavesFilesThatOpenAndAreNotOverwritten) {
  TempDir dir;
  const std::string path = dir.File("killed.sqlite3");
  auto part = [&dir](unsigned n) {
    char name[32];
    std::snprintf(name, sizeof name, "killed_%03u.sqlite3", n);
    return dir.File(name);
  };
  ChildProcess recorder(kRnr, {"record", "-d", "70", "-a", "-o", path, "--max-size", "60K"}, CapturingErrors());
  ChildProcess publisher(kPublisher, {"--domain", "70", "--topic", "Killed", "--count", "20000", "--rate", "500",
                                      "--payload", "1000", "--summary", "--wait-readers", "1"});
  ASSERT_TRUE(WaitUntil([&] { return PathExists(part(2)); }, 30s)) << recorder.Err();
  recorder.Signal(SIGKILL);
  EXPECT_EQ(recorder.Wait(30s), 128 + SIGKILL);
  std::vector<std::string> files = {path};
  for (unsigned n = 1; PathExists(part(n)); ++n) files.push_back(part(n));
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(RunProgram(kRnr, {"info", file}).exit_code, 0);
    EXPECT_EQ(RunProgram(kRnr, {"dump", file, "--limit", "3"}).exit_code, 0);
  }
  const RunResult replay = RunProgram(kRnr, {"replay", path, "-d", "71", "--max-speed"}, 60s);
  EXPECT_EQ(replay.exit_code, 0) << replay.err;

  const RunResult again = RunProgram(kRnr, {"record", "-d", "70", "-a", "-o", path, "--max-size", "60K"});
  EXPECT_EQ(again.exit_code, 1);
  // The file or one of its parts, whichever holds samples first (the file itself holds none when
  // the kill came before its first commit after the split).
  EXPECT_NE(again.err.find(" already exists and holds "), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("choose another file with -o FILE, or move that recording's files away"), std::string::npos)
      << again.err;
  for (const std::string &file : files) EXPECT_TRUE(PathExists(file)) << file;
}

// What a split recording killed at a split leaves without a sample (the file emptied for the
// next part, a part whose copy had not begun, 0 bytes with the engine's journal, a file killed
// while it made its tables, the copy under way) is no obstacle to a new recording of the same name: it goes, each with a line saying so,
// and a 0-byte file is named as such by the read paths.
TEST(CliProgram, WhatAKilledSplitLeftWithoutSamplesMakesWayForANewRecording) {
  TempDir dir;
  const std::string path = dir.File("again.sqlite3");
  {
    RecordFileBuilder file(path);
    file.Writer(file.Topic("Again", "Again"), "01020304 05060708 090a0b0c 00000102");
  }
  for (const char *name : {"again_001.sqlite3", "again_001.sqlite3-journal", "again_002.sqlite3-partial"}) {
    std::ofstream(dir.File(name)) << (std::string(name).find("journal") != std::string::npos ? "j" : "");
  }
  // Killed before it had made all its tables.
  RunSql(dir.File("again_002.sqlite3"), "CREATE TABLE topics (_id INTEGER PRIMARY KEY AUTOINCREMENT, topic_name TEXT)");
  const RunResult info = RunProgram(kRnr, {"info", dir.File("again_001.sqlite3")});
  EXPECT_EQ(info.exit_code, 1);
  EXPECT_NE(info.err.find("again_001.sqlite3 is empty (0 bytes): it holds no recording"), std::string::npos)
      << info.err;

  const RunResult again =
      RunProgram(kRnr, {"record", "-d", "72", "-a", "-o", path, "--max-size", "60K", "--duration", "0.5"}, 60s);
  EXPECT_EQ(again.exit_code, 3) << again.err;  // nothing on the domain
  for (const char *name : {"again.sqlite3, which", "again_001.sqlite3, which", "again_002.sqlite3, which",
                           "again_002.sqlite3-partial, a part"}) {
    EXPECT_NE(again.err.find("rnr record: removed " + dir.File("") + name), std::string::npos) << again.err;
  }
  EXPECT_FALSE(PathExists(dir.File("again_001.sqlite3-journal")));
  EXPECT_FALSE(PathExists(dir.File("again_002.sqlite3-partial")));
  EXPECT_NE(again.out.find("into " + dir.File("again_001.sqlite3")), std::string::npos) << again.out;
  EXPECT_EQ(RunProgram(kRnr, {"info", dir.File("again_001.sqlite3")}).exit_code, 0);
}

TEST(CliProgram, CtrlCStopsAReplayAndLogLinesFollowTheLevel) {
  TempDir dir;
  std::string path = dir.File("hand.sqlite3");
  // A recording of an hour: only Ctrl-C ends its replay.
  MakeHandMadeRecord(path, 1714571111000000000 + 3600000000000);
  ChildProcess replay(kRnr, {"replay", path, "-d", "204", "--log-level", "info"}, CapturingErrors());
  std::this_thread::sleep_for(2s);
  replay.Signal(SIGINT);
  EXPECT_EQ(replay.Wait(30s), 130) << replay.Err();
  EXPECT_NE(replay.Out().find("Replay of " + path + " stopped after "), std::string::npos) << replay.Out();
  // The engine's own lines reach standard error at the level asked for.
  EXPECT_NE(replay.Err().find("info: Replayer Create DataWriter with topic_name: Counter, type_name: Counter\n"),
            std::string::npos)
      << replay.Err();
}

// The wait for readers and the start delay as rnr replay's options, on a domain without readers:
// the info line says how the wait ended; --wait-readers 0 does not wait at all. (The sample of
// Opaque, three bytes, is no payload a writer takes: each run says so and exits 1.)
TEST(CliProgram, ReplayWaitsForReadersAsLongAsToldAndSaysHowItEnded) {
  TempDir dir;
  std::string path = dir.File("hand.sqlite3");
  MakeHandMadeRecord(path);
  RunResult bounded = RunProgram(kRnr, {"replay", path, "-d", "230", "--wait-readers", "0.3", "--delay", "0.2",
                                        "--log-level", "info"}, 60s);
  EXPECT_EQ(bounded.exit_code, 1) << bounded.err;
  EXPECT_NE(bounded.err.find("rnr replay: Opaque: 0 samples written, 1 could not be written (the writes failed)\n"),
            std::string::npos)
      << bounded.err;
  EXPECT_NE(bounded.out.find("Replayed 3 samples of 2 topics from "), std::string::npos) << bounded.out;
  EXPECT_NE(bounded.err.find("info: Replayer Gave up waiting for readers after 0.3"), std::string::npos) << bounded.err;
  EXPECT_NE(bounded.err.find("found so far: 'Counter' no reader, 'Opaque' no reader\n"), std::string::npos)
      << bounded.err;

  RunResult unbounded = RunProgram(kRnr, {"replay", path, "-d", "230", "--log-level", "info"}, 60s);
  EXPECT_EQ(unbounded.exit_code, 1) << unbounded.err;
  EXPECT_NE(unbounded.err.find(" s for readers; found: 'Counter' no reader, 'Opaque' no reader\n"), std::string::npos)
      << unbounded.err;
  EXPECT_NE(unbounded.err.find("info: Replayer Waited "), std::string::npos) << unbounded.err;

  RunResult none = RunProgram(kRnr, {"replay", path, "-d", "230", "--wait-readers", "0", "--log-level", "info"}, 60s);
  EXPECT_EQ(none.exit_code, 1) << none.err;
  EXPECT_EQ(none.err.find("for readers"), std::string::npos) << none.err;
}

// A record file as the recorder leaves it for a writer that offers no type information: topic
// rows without a description (and without a key flag), a writer row, samples as received. Two
// rnrtest::Keyed samples (XCDR1, little-endian) and one cut short on Square; one sample on a
// topic whose type no IDL file here defines; and a topic that has its description.
std::vector<std::uint8_t> KeyedSample(std::int32_t id, std::uint32_t seq) {
  std::vector<std::uint8_t> b = {0x00, 0x01, 0x00, 0x00};
  auto u32 = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto f64 = [&b](double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(static_cast<std::uint32_t>(id));
  u32(seq);
  u32(2);  // BLUE
  u32(0);  // padding: the doubles align to 8 from the body's start
  f64(1.5);
  f64(-2.0);
  u32(3);
  b.insert(b.end(), {'h', 'i', 0, 0});  // "hi", its NUL, padding
  u32(2);
  b.insert(b.end(), {0xab, 0xcd});
  return b;
}

void MakeUntypedRecord(const std::string &path) {
  RecordFileBuilder file(path);
  std::uint32_t square = file.Topic("Square", "rnrtest::Keyed");
  std::uint32_t counter = file.Topic("Counter", "Counter", "@topic\nstruct Counter {\n  long x;\n};\n", false);
  std::uint32_t other = file.Topic("Other", "x::Unknown");
  file.Writer(square, "01020304 05060708 090a0b0c 00000102");
  file.Sample(square, 1714571109000000000, KeyedSample(7, 1));
  file.Sample(counter, 1714571109100000000, {0x00, 0x01, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00});
  file.Sample(other, 1714571109200000000, {0x00, 0x01, 0x00, 0x00});
  file.Sample(square, 1714571109300000000, KeyedSample(8, 2));
  std::vector<std::uint8_t> cut = KeyedSample(9, 3);
  cut.resize(30);
  file.Sample(square, 1714571109400000000, cut);
}

const char kKeyedValue7[] =
    R"({"id":7,"seq":1,"color":"BLUE","position":{"x":1.5,"y":-2},"text":"hi","payload":[171,205]})";

TEST(CliProgram, DumpAndInfoTakeTypesFromIdlFilesForTopicsRecordedWithoutOne) {
  TempDir dir;
  const std::string path = dir.File("untyped.sqlite3");
  MakeUntypedRecord(path);
  const auto before = std::filesystem::last_write_time(path);
  // rnrtest::Keyed with one member too many: no sample of the real type decodes with it.
  std::ofstream(dir.File("wrong.idl")) << "module rnrtest {\n  struct Keyed {\n    @key long id; unsigned long seq; long color;\n"
                                          "    double x; double y; string text; sequence<octet> payload; long extra;\n  };\n};\n";
  std::ofstream(dir.File("broken.idl")) << "module rnrtest {\n  struct Keyed {\n    long id\n  };\n};\n";

  RunResult plain = RunProgram(kRnr, {"dump", path, "-t", "Square", "--limit", "1"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(plain.out.find(R"("data_base64":")"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("holds no type description for this topic (rnr dump --idl FILE"), std::string::npos) << plain.out;

  RunResult typed = RunProgram(kRnr, {"dump", path, "--idl", dir.File("wrong.idl"), "--idl", kPeerIdl});
  ASSERT_EQ(typed.exit_code, 0) << typed.err;
  std::vector<std::string> lines = TextLines(typed.out);
  ASSERT_EQ(lines.size(), 5u) << typed.out;
  // wrong.idl, named first, gives rnrtest::Keyed: every Square sample fails, each on its own line.
  for (size_t i : {0u, 3u, 4u}) {
    EXPECT_NE(lines[i].find(R"("error":"the sample's bytes do not decode with the type rnrtest::Keyed from )" +
                            dir.File("wrong.idl")),
              std::string::npos)
        << lines[i];
  }
  EXPECT_NE(lines[1].find(R"("value":{"x":42})"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("no type description for this topic, and no IDL file given defines x::Unknown"),
            std::string::npos)
      << lines[2];

  typed = RunProgram(kRnr, {"dump", path, "-t", "Square", "--idl", kPeerIdl});
  ASSERT_EQ(typed.exit_code, 0) << typed.err;
  lines = TextLines(typed.out);
  ASSERT_EQ(lines.size(), 3u) << typed.out;
  EXPECT_EQ(lines[0], std::string(R"({"id":1,"topic":"Square","type":"rnrtest::Keyed","timestamp":1714571109000000000,"value":)") +
                          kKeyedValue7 + "}");
  EXPECT_NE(lines[1].find(R"("value":{"id":8,"seq":2,)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(R"("data_base64":")"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("do not decode with the type rnrtest::Keyed from " + kPeerIdl), std::string::npos) << lines[2];

  RunResult info = RunProgram(kRnr, {"info", path});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  for (const char *expected : {
           "topic 1: Square\n  type:     rnrtest::Keyed\n  keyed:    unknown\n"
           "  metadata: no type description (recorded without one); pass --idl FILE to decode\n",
           "topic 2: Counter\n  type:     Counter\n  keyed:    no\n  metadata: type description stored\n",
           "topic 3: Other\n  type:     x::Unknown\n  keyed:    unknown (no writer seen)\n"}) {
    EXPECT_NE(info.out.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << info.out;
  }
  info = RunProgram(kRnr, {"info", path, "--idl", kPeerIdl});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("metadata: no type description in the file; from IDL file " + kPeerIdl + "\n"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("metadata: no type description (recorded without one); x::Unknown is not in " + kPeerIdl + "\n"),
            std::string::npos)
      << info.out;

  // A missing or unreadable IDL file: one line naming it (and the parser's line), exit 1.
  struct Case { std::string idl; std::string error; } cases[] = {
      {dir.File("missing.idl"), dir.File("missing.idl") + ": no such IDL file"},
      {dir.File("broken.idl"), dir.File("broken.idl") + ": line 4: expected ';'"},
      {dir.Path(), dir.Path() + " is a folder, not an IDL file"},
  };
  for (const char *command : {"dump", "info"}) {
    for (const auto &c : cases) {
      RunResult r = RunProgram(kRnr, {command, path, "--idl", c.idl});
      EXPECT_EQ(r.exit_code, 1) << command << " " << c.idl;
      EXPECT_EQ(TextLines(r.err), std::vector<std::string>{"rnr " + std::string(command) + ": " + c.error});
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

// Every row of the file's three tables as text, to show what retype changed.
std::vector<std::string> Rows(const std::string &path, const char *sql) {
  sqlite::Connection connection;
  EXPECT_TRUE(connection.Open(path, SQLITE_OPEN_READONLY).ok());
  sqlite::Statement stmt;
  EXPECT_TRUE(stmt.Prepare(connection, sql, "the test's query").ok());
  std::vector<std::string> rows;
  while (stmt.Step() == sqlite::StepResult::kRow) {
    std::string row;
    for (int i = 0; i < stmt.ColumnCount(); ++i) row += (stmt.IsNull(i) ? "NULL" : stmt.ColumnText(i)) + "|";
    rows.push_back(row);
  }
  return rows;
}

TEST(CliProgram, RetypeStoresDescriptionsFromIdlFilesAndNothingElse) {
  TempDir dir;
  const std::string path = dir.File("untyped.sqlite3");
  MakeUntypedRecord(path);
  const char *kUnchanged[] = {"SELECT * FROM writers ORDER BY _id", "SELECT _id, topic_id, timestamp, hex(serialized_data) FROM data",
                              "SELECT _id, topic_name, type_name, is_with_key FROM topics ORDER BY _id",
                              "SELECT metastring FROM topics WHERE topic_name IN ('Counter', 'Other')"};
  std::vector<std::vector<std::string>> before;
  for (const char *sql : kUnchanged) before.push_back(Rows(path, sql));

  RunResult r = RunProgram(kRnr, {"retype", path, "--idl", kPeerIdl});
  EXPECT_EQ(r.exit_code, 1) << r.err;  // Other's type is not in the file
  EXPECT_EQ(r.out, "Square (rnrtest::Keyed): type description set from " + kPeerIdl + "\n");
  EXPECT_EQ(TextLines(r.err), std::vector<std::string>{"rnr retype: Other (x::Unknown): not set: no type x::Unknown in " + kPeerIdl});
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Rows(path, kUnchanged[i]), before[i]) << kUnchanged[i];
  std::vector<std::string> stored = Rows(path, "SELECT metastring FROM topics WHERE topic_name = 'Square'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find("  @topic\n  @final\n  struct Keyed {"), std::string::npos) << stored[0];

  // The file now decodes by itself.
  RunResult dump = RunProgram(kRnr, {"dump", path, "-t", "Square", "--limit", "1"});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_NE(dump.out.find(std::string(R"("value":)") + kKeyedValue7), std::string::npos) << dump.out;

  // A described topic is left alone unless named; named, it is replaced and said so.
  std::ofstream(dir.File("counter.idl")) << "struct Counter { long long x; };\n";
  r = RunProgram(kRnr, {"retype", path, "--idl", dir.File("counter.idl"), "-t", "Square"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(Rows(path, "SELECT metastring FROM topics WHERE topic_name = 'Square'"), stored);
  r = RunProgram(kRnr, {"retype", path, "--idl", dir.File("counter.idl"), "-t", "Counter"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Counter (Counter): type description replaced from " + dir.File("counter.idl") + "\n");
  EXPECT_EQ(Rows(path, "SELECT metastring FROM topics WHERE topic_name = 'Counter'"),
            std::vector<std::string>{"@topic\n@final\nstruct Counter {\n  long long x;\n};\n|"});

  r = RunProgram(kRnr, {"retype", path, "--idl", kPeerIdl, "-t", "Nope"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("has no topic named 'Nope' (topics: Square, Counter, Other)"), std::string::npos) << r.err;
}

// A writer that offers no type information, recorded by name, decoded with the peers' IDL file.
// A writer without type information, recorded by its topic name alone: the summary says how to
// decode it, dump decodes it with the IDL file, and a replay hands a typed subscriber every
// sample intact, with or without the IDL file. Recorded with --idl, the file keeps the type.
TEST(CliProgram, RecordsAWriterWithoutTypeInformationAndReplaysAndDecodesIt) {
  TempDir dir;
  const std::string path = dir.File("notype.sqlite3");
  constexpr int kCount = 5;
  auto record = [&](const std::string &domain, const std::string &file, std::vector<std::string> selection) {
    std::vector<std::string> args = {"record", "-d", domain, "-o", file};
    args.insert(args.end(), selection.begin(), selection.end());
    ChildProcess recorder(kRnr, args, CapturingErrors());
    RunResult publisher = RunProgram(kPublisher, {"--domain", domain, "--topic", "KeyedTopic", "--type", "keyed", "--count",
                                                  std::to_string(kCount), "--rate", "20", "--keys", "2", "--wait-readers",
                                                  "1", "--wait-timeout", "30", "--linger", "1", "--no-type-info"},
                                     60s);
    EXPECT_EQ(publisher.exit_code, 0) << publisher.err;
    recorder.Signal(SIGINT);
    EXPECT_EQ(recorder.Wait(30s), 0) << recorder.Err();
    return recorder.Out();
  };
  std::string summary = record("206", path, {"-t", "KeyedTopic"});
  EXPECT_NE(summary.find("  KeyedTopic (rnrtest::Keyed): 5 (no type description: rnr dump --idl FILE decodes them, "
                         "rnr retype stores one)\n"),
            std::string::npos)
      << summary;
  RunResult info = RunProgram(kRnr, {"info", path});
  EXPECT_NE(info.out.find("keyed:    yes\n  metadata: no type description (recorded without one)"), std::string::npos)
      << info.out;
  RunResult dump = RunProgram(kRnr, {"dump", path, "--idl", kPeerIdl});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  std::vector<std::string> lines = TextLines(dump.out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kCount)) << dump.out;
  for (int seq = 0; seq < kCount; ++seq) {
    EXPECT_NE(lines[static_cast<size_t>(seq)].find("\"seq\":" + std::to_string(seq) + ","), std::string::npos)
        << lines[static_cast<size_t>(seq)];
  }

  // Replayed to a typed subscriber: the bytes it receives are the stored ones.
  std::multiset<std::string> stored;
  {
    sqlite::Connection db;
    ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok());
    sqlite::Statement rows;
    ASSERT_TRUE(rows.Prepare(db, "SELECT hex(serialized_data) FROM data", "the test's query").ok());
    while (rows.Step() == sqlite::StepResult::kRow) stored.insert(rows.ColumnText(0));
  }
  ASSERT_EQ(stored.size(), static_cast<size_t>(kCount));
  struct ReplayCase {
    const char *domain;
    std::vector<std::string> idl;
  };
  for (const ReplayCase &c : {ReplayCase{"207", {}}, ReplayCase{"208", {"--idl", kPeerIdl}}}) {
    SCOPED_TRACE(c.idl.empty() ? "without --idl" : "with --idl");
    ChildProcess subscriber(kSubscriber, {"--domain", c.domain, "--topic", "KeyedTopic", "--type", "keyed", "--count",
                                          std::to_string(kCount), "--format", "cdr", "--timeout", "60"},
                            CapturingErrors());
    ASSERT_TRUE(subscriber.WaitForLine("ready", 30s)) << subscriber.Err();
    std::vector<std::string> args = {"replay", path, "-d", c.domain};
    args.insert(args.end(), c.idl.begin(), c.idl.end());
    RunResult replay = RunProgram(kRnr, args, 60s);
    EXPECT_EQ(replay.exit_code, 0) << replay.err;
    ASSERT_EQ(subscriber.Wait(60s), 0) << subscriber.Out() << subscriber.Err();
    std::multiset<std::string> received;
    for (const std::string &line : subscriber.Lines()) {
      if (line.empty() || line == "ready" || line[0] == '{') continue;
      std::string upper = line;
      for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      received.insert(upper);
    }
    EXPECT_EQ(received, stored);
  }

  // With the IDL file while recording, the file keeps the description.
  const std::string typed = dir.File("typed.sqlite3");
  summary = record("209", typed, {"-e", "^Keyed", "--idl", kPeerIdl});
  EXPECT_NE(summary.find("  KeyedTopic (rnrtest::Keyed): 5\n"), std::string::npos) << summary;
  info = RunProgram(kRnr, {"info", typed});
  EXPECT_NE(info.out.find("keyed:    yes\n  metadata: type description stored"), std::string::npos) << info.out;
  RunResult bad_idl = RunProgram(kRnr, {"record", "-a", "-d", "209", "--idl", dir.File("missing.idl"), "-o",
                                        dir.File("never.sqlite3")});
  EXPECT_EQ(bad_idl.exit_code, 1);
  EXPECT_NE(bad_idl.err.find("missing.idl: no such IDL file"), std::string::npos) << bad_idl.err;
  EXPECT_FALSE(PathExists(dir.File("never.sqlite3")));
}

// --type-wait 0 records a writer that does offer type information without asking for its type:
// every sample, and a topic without a type description.
TEST(CliProgram, TypeWaitZeroRecordsEverySampleWithoutAskingForTheType) {
  TempDir dir;
  const std::string path = dir.File("nowait.sqlite3");
  const std::string domain = "216";
  ChildProcess recorder(kRnr, {"record", "-d", domain, "-o", path, "-t", "KeyedTopic", "--type-wait", "0"},
                        CapturingErrors());
  RunResult publisher = RunProgram(kPublisher, {"--domain", domain, "--topic", "KeyedTopic", "--type", "keyed", "--count",
                                                "5", "--rate", "20", "--wait-readers", "1", "--wait-timeout", "30",
                                                "--linger", "1"},
                                   60s);
  EXPECT_EQ(publisher.exit_code, 0) << publisher.err;
  recorder.Signal(SIGINT);
  ASSERT_EQ(recorder.Wait(30s), 0) << recorder.Err();
  EXPECT_NE(recorder.Out().find("  KeyedTopic (rnrtest::Keyed): 5 (no type description"), std::string::npos)
      << recorder.Out();
}

// Replays of rnrtest::Keyed samples to the typed subscriber, domains 217-224.
const char kKeyedIdl[] =
    "module rnrtest {\n"
    "  enum Color { RED, GREEN, BLUE };\n"
    "  @final struct Point { double x; double y; };\n"
    "  @final @topic struct Keyed {\n"
    "    @key long id;\n"
    "    unsigned long seq;\n"
    "    Color color;\n"
    "    Point position;\n"
    "    string text;\n"
    "    sequence<octet> payload;\n"
    "  };\n"
    "};\n";
constexpr std::int64_t kStartNs = 1714571109000000000;
constexpr std::int64_t kMs = 1000000;

// A keyed topic with `count` samples `gap_ns` apart (seq 0, 1, ...), with a writer row.
std::uint32_t AddKeyedTopic(RecordFileBuilder &file, const std::string &name, int count, std::int64_t gap_ns) {
  const std::uint32_t topic = file.Topic(name, "rnrtest::Keyed", std::string(kKeyedIdl), true);
  file.Writer(topic, "01020304 05060708 090a0b0c 0000" + std::to_string(10 + topic) + "02",
              [](dds_DataWriterQos &qos) { qos.reliability.kind = dds_RELIABLE_RELIABILITY_QOS; });
  for (int i = 0; i < count; ++i) file.Sample(topic, kStartNs + i * gap_ns, KeyedSample(i % 3, static_cast<std::uint32_t>(i)));
  return topic;
}

struct Arrival {
  long seq;
  std::int64_t source_ns;
};

std::vector<Arrival> Arrivals(const ChildProcess &subscriber) {
  std::vector<Arrival> arrivals;
  for (const std::string &line : subscriber.Lines()) {
    const size_t source = line.find("\"source_ns\":");
    const size_t seq = line.find("\"seq\":");
    if (line.find("\"valid\":true") == std::string::npos || source == std::string::npos || seq == std::string::npos) continue;
    arrivals.push_back({std::stol(line.substr(seq + 6)), std::stoll(line.substr(source + 12))});
  }
  std::sort(arrivals.begin(), arrivals.end(), [](const Arrival &a, const Arrival &b) { return a.seq < b.seq; });
  return arrivals;
}

ChildProcess *StartKeyedSubscriber(std::unique_ptr<ChildProcess> *holder, const std::string &domain,
                                   const std::string &topic, int count, const std::string &timeout = "60") {
  *holder = std::make_unique<ChildProcess>(kSubscriber, std::vector<std::string>{"--domain", domain, "--topic", topic,
                                                                               "--type", "keyed", "--count",
                                                                               std::to_string(count), "--timeout", timeout});
  EXPECT_TRUE((*holder)->WaitForLine("ready", 20s));
  return holder->get();
}

// Rate 2 over a range of one topic, renamed: the subscriber of the new name gets exactly the
// samples of the range, half their recorded gaps apart; the other topic is not published.
TEST(CliReplay, RateRangeTopicChoiceAndRemapReachASubscriber) {
  TempDir dir;
  const std::string path = dir.File("keyed.sqlite3");
  {
    RecordFileBuilder file(path);
    AddKeyedTopic(file, "Square", 20, 100 * kMs);
    AddKeyedTopic(file, "Circle", 20, 100 * kMs);
  }
  std::unique_ptr<ChildProcess> box, circle;
  StartKeyedSubscriber(&box, "217", "Box", 10);
  StartKeyedSubscriber(&circle, "217", "Circle", 1, "8");
  RunResult replay = RunProgram(kRnr, {"replay", path, "-d", "217", "-r", "2", "--start-offset", "0.5", "--duration",
                                       "1", "-t", "Square", "--remap", "Square:=Box", "--wait-readers", "5"}, 60s);
  EXPECT_EQ(replay.exit_code, 0) << replay.err;
  EXPECT_NE(replay.out.find("Replayed 10 samples of 1 topic from "), std::string::npos) << replay.out;
  ASSERT_EQ(box->Wait(30s), 0) << box->Out();
  const std::vector<Arrival> arrivals = Arrivals(*box);
  ASSERT_EQ(arrivals.size(), 10u) << box->Out();
  for (size_t i = 0; i < arrivals.size(); ++i) EXPECT_EQ(arrivals[i].seq, static_cast<long>(5 + i));
  // Nine recorded gaps of 100 ms at rate 2: 450 ms, not the 900 ms of rate 1.
  const double span_ms = static_cast<double>(arrivals.back().source_ns - arrivals.front().source_ns) / 1e6;
  EXPECT_NEAR(span_ms, 450, 100);
  EXPECT_EQ(circle->Wait(30s), 3) << "nothing of Circle is published: " << circle->Out();

  // Settings that do not fit the file: said before any writer is made.
  struct Bad { std::vector<std::string> args; const char *error; } bad[] = {
      {{"-t", "Triangle"}, "error: Replayer Cannot replay topic Triangle: the file has no topic of that name\n"},
      {{"--remap", "Triangle:=Box"}, "error: Replayer Cannot remap topic Triangle: no replayed topic of the file has that name\n"},
      {{"--start-offset", "1h"}, "error: Replayer Nothing to replay: no sample of the selected topics lies in the selected range\n"},
  };
  for (const Bad &b : bad) {
    std::vector<std::string> args = {"replay", path, "-d", "217", "--wait-readers", "0"};
    args.insert(args.end(), b.args.begin(), b.args.end());
    RunResult r = RunProgram(kRnr, args, 60s);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(b.error), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rnr replay: cannot replay " + path + " on domain 217 (the log lines above say why)\n"),
              std::string::npos) << r.err;
  }
}

// A type description that cannot be parsed leaves its topic without a writer, and zero-length
// payloads fail every write: both are named with their counts, the rest is replayed, exit 1.
TEST(CliReplay, TopicsThatCannotBeWrittenAreNamedWithTheirCountsAndExitOne) {
  TempDir dir;
  const std::string path = dir.File("mixed.sqlite3");
  {
    RecordFileBuilder file(path);
    AddKeyedTopic(file, "Square", 5, 10 * kMs);
    const std::uint32_t broken = file.Topic("Broken", "x::Broken", std::string("@topic struct Broken { long x }"), false);
    const std::uint32_t empty = file.Topic("Empty", "x::Opaque");
    for (int i = 0; i < 3; ++i) {
      file.Sample(broken, kStartNs + i * kMs, {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
      file.Sample(empty, kStartNs + i * kMs, {});
    }
  }
  std::unique_ptr<ChildProcess> square;
  StartKeyedSubscriber(&square, "218", "Square", 5);
  RunResult replay = RunProgram(kRnr, {"replay", path, "-d", "218"}, 60s);
  EXPECT_EQ(replay.exit_code, 1) << replay.err;
  EXPECT_NE(replay.out.find("Replayed 5 samples of 3 topics from "), std::string::npos) << replay.out;
  EXPECT_NE(replay.err.find("rnr replay: Broken: 0 samples written, 3 could not be written (no writer could be made "
                            "for type x::Broken)\n"),
            std::string::npos)
      << replay.err;
  EXPECT_NE(replay.err.find("rnr replay: Empty: 0 samples written, 3 could not be written (the writes failed)\n"),
            std::string::npos)
      << replay.err;
  EXPECT_EQ(square->Wait(30s), 0) << square->Out();
  EXPECT_EQ(Arrivals(*square).size(), 5u);
}

// A file cut short while it is replayed: the replay ends with an error that names the file and
// says how many samples it got through; that many reached the subscriber.
TEST(CliReplay, AFileCutShortDuringTheReplayEndsItWithExitOneAndTheTrueCount) {
  TempDir dir;
  const std::string path = dir.File("long.sqlite3");
  constexpr int kCount = 30000;
  {
    RecordFileBuilder file(path);
    file.Database().StartBulkInsertData();
    AddKeyedTopic(file, "Square", kCount, kMs);
  }
  std::unique_ptr<ChildProcess> square;
  StartKeyedSubscriber(&square, "219", "Square", kCount, "15");
  ChildProcess replay(kRnr, {"replay", path, "-d", "219"}, CapturingErrors());
  ASSERT_TRUE(square->WaitForLineMatching([](const std::string &line) { return line.find("\"seq\":100,") != std::string::npos; }, 30s))
      << replay.Err();
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
  EXPECT_EQ(replay.Wait(30s), 1) << replay.Err();
  const std::string out = replay.Out();
  const size_t at = out.find("Replayed ");
  ASSERT_NE(at, std::string::npos) << out;
  const long written = std::stol(out.substr(at + 9));
  EXPECT_GT(written, 100);
  EXPECT_LT(written, kCount);
  EXPECT_NE(replay.Err().find("rnr replay: reading " + path + " failed after " + std::to_string(written) + " samples ("),
            std::string::npos)
      << replay.Err();
  square->Wait(30s);
  EXPECT_EQ(Arrivals(*square).size(), static_cast<size_t>(written));
}

// On a terminal: the progress line, space to pause, s to step, an arrow to seek, q to stop
// (exit 130).
TEST(CliReplay, KeysPauseStepSeekAndStopAReplayOnATerminal) {
  TempDir dir;
  const std::string path = dir.File("ticks.sqlite3");
  {
    RecordFileBuilder file(path);
    AddKeyedTopic(file, "Square", 100, 100 * kMs);
  }
  std::unique_ptr<ChildProcess> square;
  StartKeyedSubscriber(&square, "220", "Square", 100, "30");
  ChildOptions on_terminal;
  on_terminal.terminal = true;
  ChildProcess replay(kRnr, {"replay", path, "-d", "220", "--wait-readers", "2"}, on_terminal);
  auto shown = [&](const std::string &text) {
    return WaitUntil([&] { return replay.Out().find(text) != std::string::npos; }, 20s);
  };
  ASSERT_TRUE(shown("replaying 00:00:01 of 00:00:10  ")) << replay.Out();
  ASSERT_TRUE(replay.WriteInput(" "));
  ASSERT_TRUE(shown("\rpaused   ")) << replay.Out();
  // A sample written just before the pause may still be on its way to the subscriber.
  std::this_thread::sleep_for(500ms);
  const size_t before = Arrivals(*square).size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Arrivals(*square).size(), before) << "nothing is written while paused";
  ASSERT_TRUE(replay.WriteInput("s"));
  EXPECT_TRUE(WaitUntil([&] { return Arrivals(*square).size() == before + 1; }, 10s)) << "one sample per step";
  // The right arrow seeks 5 s on; paused, nothing is sent.
  const size_t shown_before_seek = replay.Out().size();
  ASSERT_TRUE(replay.WriteInput("\033[C"));
  EXPECT_TRUE(WaitUntil([&] {
    const std::string later = replay.Out().substr(shown_before_seek);
    return later.find("paused   00:00:06") != std::string::npos || later.find("paused   00:00:07") != std::string::npos ||
           later.find("paused   00:00:08") != std::string::npos;
  }, 10s)) << replay.Out();
  EXPECT_EQ(Arrivals(*square).size(), before + 1);
  ASSERT_TRUE(replay.WriteInput("q"));
  EXPECT_EQ(replay.Wait(30s), 130) << replay.Out();
  EXPECT_NE(replay.Out().find("stopped after "), std::string::npos) << replay.Out();
  EXPECT_NE(replay.Out().find(": wrote " + std::to_string(before + 1) + " samples of 1 topic"), std::string::npos)
      << replay.Out();
  EXPECT_NE(replay.Out().find(" of 100 samples  "), std::string::npos) << replay.Out();
}

}  // namespace
}  // namespace rnr::test
