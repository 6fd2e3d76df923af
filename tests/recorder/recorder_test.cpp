// The recorder end to end: real publishers in separate processes, a real record file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "peers.h"
#include "record_file_reader.h"
#include "rnr/rnr_recorder.h"
#include "rnr/sqlite.h"
#include "test_support.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using rnr::test::FromHex;
using rnr::test::LogCapture;
using rnr::test::ChildProcess;
using rnr::test::PublisherPath;
using rnr::test::QueryFile;
using rnr::test::SeqOfKeyed;
using rnr::test::SubscriberPath;
using rnr::test::TempDir;
using rnr::test::WaitUntil;

struct RecorderDeleter {
  void operator()(rnr_recorder *recorder) const { rnr_recorder_destroy(recorder); }
};
using RecorderPtr = std::unique_ptr<rnr_recorder, RecorderDeleter>;

// Counts the samples that the recorder handed to its data-received handler.
struct SampleCounter {
  std::atomic<int> samples{0};
  std::atomic<bool> recorder_gone{false};
  std::atomic<int> after_destroy{0};

  static void OnData(rnr_recorder *, void *context, struct _dds_TypeSupport *, const void *, uint32_t) {
    auto *self = static_cast<SampleCounter *>(context);
    self->samples.fetch_add(1);
    if (self->recorder_gone.load()) self->after_destroy.fetch_add(1);
  }
};

std::vector<std::string> PublisherArgs(int domain, const std::string &topic, const std::string &type, int count,
                                       std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--domain", std::to_string(domain), "--topic", topic, "--type", type,
                                   "--count", std::to_string(count)};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// "0110...0202" as printed by the publisher to the record file's GUID text.
std::string GuidText(const std::string &hex32) {
  return hex32.substr(0, 8) + " " + hex32.substr(8, 8) + " " + hex32.substr(16, 8) + " " + hex32.substr(24, 8);
}

using Bytes = std::vector<std::uint8_t>;

int64_t CountRows(const std::string &path, const std::string &sql) {
  auto rows = QueryFile(path, sql);
  return rows.empty() ? -1 : std::stoll(rows[0][0].text);
}

TEST(Recorder, StoresTopicWriterAndEverySampleOfAPublisherInAnotherProcess) {
  constexpr int kDomain = 50;
  constexpr int kCount = 60;
  TempDir dir;
  const std::string path = dir.File("keyed.sqlite3");
  LogCapture log(1);
  SampleCounter counter;
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), false));
  ASSERT_NE(recorder, nullptr);
  rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
  ASSERT_TRUE(rnr_recorder_add_topic(recorder.get(), "Keyed", "rnrtest::Keyed"));
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));

  // A second typed reader prints the bytes as Cyclone received them: the file must hold the same.
  ChildProcess subscriber(SubscriberPath(),
                          {"--domain", std::to_string(kDomain), "--topic", "Keyed", "--type", "keyed", "--count",
                           std::to_string(kCount), "--format", "cdr", "--timeout", "40"});
  ASSERT_TRUE(subscriber.WaitForLine("ready", 20s));
  ChildProcess publisher(PublisherPath(),
                         PublisherArgs(kDomain, "Keyed", "keyed", kCount,
                                       {"--keys", "4", "--rate", "500", "--payload", "100", "--transient-local",
                                        "--wait-readers", "2", "--linger", "0.5"}));
  std::optional<std::string> writer_line = publisher.WaitForLine("writer ", 20s);
  ASSERT_TRUE(writer_line);
  EXPECT_EQ(publisher.Wait(40s), 0);
  EXPECT_EQ(subscriber.Wait(40s), 0);
  EXPECT_TRUE(WaitUntil([&] { return counter.samples.load() >= kCount; }, 20s));

  rnr_recorder_stop_record(recorder.get());
  EXPECT_TRUE(rnr_recorder_save_record(recorder.get()));
  // The status gives the size of the file as it is once saved, not the file and its log.
  rnr_recorder_status status{};
  ASSERT_TRUE(rnr_recorder_get_status(recorder.get(), &status));
  EXPECT_EQ(status.file_bytes, std::filesystem::file_size(path));
  recorder.reset();
  EXPECT_TRUE(log.Contains("Recorder Add Topic{topic: Keyed, type: rnrtest::Keyed}", 2));
  EXPECT_EQ(log.CountContaining("Recorder Create DataReader{topic: Keyed, type: rnrtest::Keyed, durable: yes, reliable: yes}"),
            1);
  EXPECT_TRUE(log.Contains("Recorder Save record data into database: " + path, 2));
  // One verbose line per sample, its source timestamp as seconds and three digits of milliseconds.
  const std::regex received(R"(Recorder Recv Data\{topic: Keyed, source_timestamp: (\d+)\.\d{3}\})");
  int received_lines = 0;
  for (const auto &line : log.Lines()) {
    std::smatch match;
    if (line.text.find("Recorder Recv Data") != 0) continue;
    ASSERT_TRUE(std::regex_match(line.text, match, received)) << line.text;
    EXPECT_EQ(line.level, 1);
    EXPECT_LE(std::labs(std::stol(match[1]) - static_cast<long>(std::time(nullptr))), 120) << line.text;
    ++received_lines;
  }
  EXPECT_EQ(received_lines, kCount);

  auto topics = QueryFile(path, "SELECT topic_name, type_name, metastring, is_with_key FROM topics");
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0][0].text, "Keyed");
  EXPECT_EQ(topics[0][1].text, "rnrtest::Keyed");
  ASSERT_FALSE(topics[0][2].is_null);
  EXPECT_NE(topics[0][2].text.find("Keyed"), std::string::npos) << topics[0][2].text;
  EXPECT_NE(topics[0][2].text.find("@key"), std::string::npos) << topics[0][2].text;
  EXPECT_EQ(topics[0][3].text, "1");

  auto writers = QueryFile(path,
                           "SELECT guid, topic_id, qos ->> '$.reliability.kind', qos ->> '$.durability.kind' "
                           "FROM writers");
  ASSERT_EQ(writers.size(), 1u);
  EXPECT_EQ(writers[0][0].text, GuidText(writer_line->substr(7)));
  EXPECT_EQ(writers[0][1].text, "1");
  EXPECT_EQ(writers[0][2].text, "1");  // reliable
  EXPECT_EQ(writers[0][3].text, "1");  // transient local

  auto data = QueryFile(path, "SELECT topic_id, writer_id, timestamp, serialized_data FROM data ORDER BY _id");
  // The subscriber's bytes by seq (a reader takes the samples of several keys grouped by key).
  std::map<std::uint32_t, Bytes> sent;
  for (const std::string &line : subscriber.Lines()) {
    if (!line.empty() && line != "ready" && line[0] != '{') {
      Bytes bytes = FromHex(line);
      sent[SeqOfKeyed(bytes)] = bytes;
    }
  }
  ASSERT_EQ(sent.size(), static_cast<size_t>(kCount));
  ASSERT_EQ(data.size(), static_cast<size_t>(kCount));
  int64_t previous_ns = 0;
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  for (size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i][0].text, "1");
    EXPECT_EQ(data[i][1].text, "0");
    int64_t timestamp_ns = std::stoll(data[i][2].text);
    EXPECT_GE(timestamp_ns, previous_ns) << "row " << i;
    EXPECT_LT(now_ns - timestamp_ns, 120LL * 1000000000LL) << "a reception time in nanoseconds";
    previous_ns = timestamp_ns;
    EXPECT_EQ(SeqOfKeyed(data[i][3].bytes), i) << "stored in the order they were written";
    EXPECT_EQ(data[i][3].bytes, sent[static_cast<std::uint32_t>(i)]) << "row " << i;
  }

  // Other SQLite clients accept the file.
  ChildProcess cli("/usr/bin/sqlite3", {"-readonly", path, "PRAGMA integrity_check; SELECT count(*) FROM data;"});
  EXPECT_EQ(cli.Wait(20s), 0);
  EXPECT_EQ(cli.Lines(), (std::vector<std::string>{"ok", std::to_string(kCount)}));
  ChildProcess python("/usr/bin/python3",
                      {"-c",
                       "import sqlite3, sys\n"
                       "c = sqlite3.connect(sys.argv[1])\n"
                       "print(c.execute('PRAGMA integrity_check').fetchone()[0])\n"
                       "print(c.execute('SELECT count(*), sum(length(serialized_data)) FROM data').fetchone()[0])\n",
                       path});
  EXPECT_EQ(python.Wait(20s), 0);
  EXPECT_EQ(python.Lines(), (std::vector<std::string>{"ok", std::to_string(kCount)}));
}

TEST(Recorder, RecordAllAddsTheTopicsOfAnnouncedWritersOnTheFly) {
  constexpr int kDomain = 51;
  TempDir dir;
  const std::string path = dir.File("all.sqlite3");
  LogCapture log(2);
  SampleCounter counter;
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), true));
  ASSERT_NE(recorder, nullptr);
  rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  ChildProcess publisher(PublisherPath(),
                         PublisherArgs(kDomain, "Plain", "unkeyed", 20, {"--wait-readers", "1", "--linger", "0.5"}));
  EXPECT_EQ(publisher.Wait(40s), 0);
  EXPECT_TRUE(WaitUntil([&] { return counter.samples.load() >= 20; }, 20s));
  rnr_recorder_stop_record(recorder.get());
  rnr_recorder_save_record(recorder.get());
  recorder.reset();

  EXPECT_TRUE(log.Contains("Recorder Add Topic{topic: Plain, type: rnrtest::Unkeyed}", 2));
  auto topics = QueryFile(path, "SELECT topic_name, type_name, metastring IS NOT NULL, is_with_key FROM topics");
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0][0].text, "Plain");
  EXPECT_EQ(topics[0][1].text, "rnrtest::Unkeyed");
  EXPECT_EQ(topics[0][2].text, "1");
  EXPECT_EQ(topics[0][3].text, "0");
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM writers"), 1);
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM data"), 20);
}

TEST(Recorder, NineWritersAnnouncedAtOnceAreAllRecorded) {
  // The writers exist before the recorder joins, so their announcements arrive together: more
  // than one take's worth of publications.
  constexpr int kDomain = 52;
  constexpr int kWriters = 9;
  TempDir dir;
  const std::string path = dir.File("nine.sqlite3");
  std::vector<std::unique_ptr<ChildProcess>> publishers;
  for (int i = 0; i < kWriters; ++i) {
    publishers.push_back(std::make_unique<ChildProcess>(
        PublisherPath(),
        PublisherArgs(kDomain, "Nine" + std::to_string(i), "keyed", 5,
                      {"--wait-readers", "1", "--wait-timeout", "60", "--linger", "0.5", "--summary"})));
  }
  SampleCounter counter;
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), true));
  ASSERT_NE(recorder, nullptr);
  rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  for (auto &publisher : publishers) EXPECT_EQ(publisher->Wait(90s), 0);
  EXPECT_TRUE(WaitUntil([&] { return counter.samples.load() >= kWriters * 5; }, 20s));
  rnr_recorder_stop_record(recorder.get());
  rnr_recorder_save_record(recorder.get());
  recorder.reset();

  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM topics WHERE metastring IS NOT NULL"), kWriters);
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM writers"), kWriters);
  EXPECT_EQ(CountRows(path, "SELECT count(DISTINCT topic_id) FROM data"), kWriters);
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM data"), kWriters * 5);
}

TEST(Recorder, ABurstOfOneInstanceIsStoredSampleForSample) {
  // Thousands of samples of one key as fast as the writer can go: a reader that kept only the
  // last sample per instance, or a handler that left samples behind, would store fewer.
  constexpr int kDomain = 53;
  constexpr int kCount = 5000;
  TempDir dir;
  const std::string path = dir.File("burst.sqlite3");
  SampleCounter counter;
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), false));
  ASSERT_NE(recorder, nullptr);
  rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
  ASSERT_TRUE(rnr_recorder_add_topic(recorder.get(), "Burst", "rnrtest::Keyed"));
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  ChildProcess publisher(PublisherPath(),
                         PublisherArgs(kDomain, "Burst", "keyed", kCount,
                                       {"--keys", "1", "--payload", "64", "--wait-readers", "1", "--linger", "0.5",
                                        "--summary"}));
  EXPECT_EQ(publisher.Wait(60s), 0);
  EXPECT_TRUE(WaitUntil([&] { return counter.samples.load() >= kCount; }, 20s));
  rnr_recorder_stop_record(recorder.get());
  rnr_recorder_save_record(recorder.get());
  recorder.reset();
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM data"), kCount);
  EXPECT_EQ(CountRows(path, "SELECT count(DISTINCT serialized_data) FROM data"), kCount);
}

// Writers that offer no type information, keyed and unkeyed: every sample is recorded, byte
// for byte as a typed reader receives it, with the key flag of the writer's GUID and no type
// description, and the user is told once per topic.
TEST(Recorder, AWriterThatOffersNoTypeIsRecordedWholeWithoutADescription) {
  struct Case {
    int domain;
    const char *topic;
    const char *peer_type;
    const char *type_name;
    const char *is_with_key;
  };
  for (const Case &c : {Case{54, "HiddenKeyed", "keyed", "rnrtest::Keyed", "1"},
                        Case{59, "HiddenUnkeyed", "unkeyed", "rnrtest::Unkeyed", "0"}}) {
    SCOPED_TRACE(c.topic);
    constexpr int kCount = 40;
    TempDir dir;
    const std::string path = dir.File("notype.sqlite3");
    LogCapture log(1);
    SampleCounter counter;
    RecorderPtr recorder(rnr_recorder_create(c.domain, path.c_str(), false));
    ASSERT_NE(recorder, nullptr);
    rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
    ASSERT_TRUE(rnr_recorder_add_topic(recorder.get(), c.topic, c.type_name));
    ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
    ChildProcess subscriber(SubscriberPath(), {"--domain", std::to_string(c.domain), "--topic", c.topic, "--type",
                                               c.peer_type, "--count", std::to_string(kCount), "--format", "cdr",
                                               "--timeout", "40"});
    ASSERT_TRUE(subscriber.WaitForLine("ready", 20s));
    ChildProcess publisher(PublisherPath(), PublisherArgs(c.domain, c.topic, c.peer_type, kCount,
                                                          {"--rate", "200", "--no-type-info", "--wait-readers", "2",
                                                           "--linger", "0.5"}));
    EXPECT_EQ(publisher.Wait(40s), 0);
    EXPECT_EQ(subscriber.Wait(40s), 0);
    EXPECT_TRUE(WaitUntil([&] { return counter.samples.load() >= kCount; }, 20s));
    rnr_recorder_stop_record(recorder.get());
    rnr_recorder_save_record(recorder.get());
    recorder.reset();

    const std::string warning = std::string("Recorder ") + c.topic + ": recording without a type description";
    EXPECT_EQ(log.CountContaining(warning), 1);
    for (const auto &line : log.Lines()) {
      if (line.text.find(warning) == 0) {
        EXPECT_EQ(line.level, 3);
      }
    }
    auto topics = QueryFile(path, "SELECT metastring IS NULL, is_with_key FROM topics");
    ASSERT_EQ(topics.size(), 1u);
    EXPECT_EQ(topics[0][0].text, "1");
    EXPECT_EQ(topics[0][1].text, c.is_with_key);
    EXPECT_EQ(CountRows(path, "SELECT count(*) FROM writers"), 1);
    // The bytes the typed subscriber received are the ones stored.
    std::multiset<std::string> sent;
    for (const std::string &line : subscriber.Lines()) {
      if (line.empty() || line == "ready" || line[0] == '{') continue;
      std::string upper = line;
      for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      sent.insert(upper);
    }
    std::multiset<std::string> stored;
    for (const auto &row : QueryFile(path, "SELECT hex(serialized_data) FROM data")) stored.insert(row[0].text);
    EXPECT_EQ(sent.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(stored, sent);
  }
}

// A writer that writes as soon as the recorder's reader has matched it loses nothing to the
// type lookup: the reader is made from the writer's announcement, not after the lookup. Every
// run alternates a writer with and without type information.
TEST(Recorder, TheFirstSampleOfAWriterThatWritesAtOnceIsRecordedEveryTime) {
  constexpr int kDomain = 60;
  constexpr int kRuns = 20;
  constexpr int kCount = 3;
  TempDir dir;
  const std::string path = dir.File("first.sqlite3");
  SampleCounter counter;
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), true));
  ASSERT_NE(recorder, nullptr);
  rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::string> more = {"--wait-readers", "1", "--linger", "0.2", "--summary"};
    if (run % 2 == 1) more.push_back("--no-type-info");
    ChildProcess publisher(PublisherPath(), PublisherArgs(kDomain, "First" + std::to_string(run), "keyed", kCount, more));
    EXPECT_EQ(publisher.Wait(40s), 0) << "run " << run;
  }
  EXPECT_TRUE(WaitUntil([&] { return counter.samples.load() >= kRuns * kCount; }, 20s));
  rnr_recorder_stop_record(recorder.get());
  rnr_recorder_save_record(recorder.get());
  recorder.reset();

  std::map<std::string, std::set<std::uint32_t>> seqs;
  for (const auto &row : QueryFile(path, "SELECT t.topic_name, d.serialized_data FROM data d JOIN topics t "
                                         "ON t._id = d.topic_id")) {
    seqs[row[0].text].insert(SeqOfKeyed(row[1].bytes));
  }
  int complete = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::set<std::uint32_t> &got = seqs["First" + std::to_string(run)];
    EXPECT_EQ(got, (std::set<std::uint32_t>{0, 1, 2})) << "run " << run;
    if (got.count(0) != 0) ++complete;
  }
  std::printf("sample 0 recorded in %d of %d runs\n", complete, kRuns);
}

// -t TOPIC alone takes every type its writers announce (a row per type, and the user is told);
// -e takes matching names, -x leaves some of them out; a topic asked for with another type
// than its writer announces is not recorded, and the user is told that too.
TEST(Recorder, TopicsAreChosenByNameAloneOrByPatternWithARowPerAnnouncedType) {
  constexpr int kDomain = 61;
  constexpr int kCount = 5;
  TempDir dir;
  const std::string path = dir.File("chosen.sqlite3");
  LogCapture log(3);
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), false));
  ASSERT_NE(recorder, nullptr);
  ASSERT_TRUE(rnr_recorder_add_topic(recorder.get(), "Alpha", ""));
  ASSERT_TRUE(rnr_recorder_add_topic(recorder.get(), "Delta", "rnrtest::Misspelt"));
  ASSERT_TRUE(rnr_recorder_add_topic_pattern(recorder.get(), "^Beta", false));
  ASSERT_TRUE(rnr_recorder_add_topic_pattern(recorder.get(), "Excluded$", true));
  EXPECT_FALSE(rnr_recorder_add_topic_pattern(recorder.get(), "(unclosed", false));
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));

  struct Publisher {
    const char *topic;
    const char *type;
    bool recorded;
  };
  const Publisher publishers[] = {{"Alpha", "keyed", true},           {"Alpha", "unkeyed", true},
                                  {"BetaOne", "unkeyed", true},       {"BetaExcluded", "unkeyed", false},
                                  {"Gamma", "unkeyed", false},        {"Delta", "keyed", false}};
  std::vector<std::unique_ptr<ChildProcess>> running;
  for (const Publisher &p : publishers) {
    std::vector<std::string> more = {"--no-type-info", "--linger", "0.5", "--summary"};
    // A recorded one writes once the recorder's reader has matched; the others give it time to.
    for (const char *arg : p.recorded ? std::vector<const char *>{"--wait-readers", "1"}
                                      : std::vector<const char *>{"--delay", "2"}) {
      more.push_back(arg);
    }
    running.push_back(std::make_unique<ChildProcess>(PublisherPath(), PublisherArgs(kDomain, p.topic, p.type, kCount, more)));
  }
  for (auto &publisher : running) EXPECT_EQ(publisher->Wait(60s), 0);
  rnr_recorder_stop_record(recorder.get());
  rnr_recorder_save_record(recorder.get());
  // The user is told, once, why Delta's writer is not recorded.
  rnr_recorder_status status{};
  ASSERT_TRUE(rnr_recorder_get_status(recorder.get(), &status));
  const std::vector<std::string> notes(status.notes, status.notes + status.note_count);
  EXPECT_EQ(std::count(notes.begin(), notes.end(),
                       "topic Delta: a writer announces type rnrtest::Keyed, and the topic was asked for with type "
                       "rnrtest::Misspelt; give the topic without a type to record whatever type its writers "
                       "announce"),
            1);
  recorder.reset();

  auto rows = QueryFile(path, "SELECT t.topic_name, t.type_name, t.is_with_key, "
                              "(SELECT count(*) FROM data d WHERE d.topic_id = t._id), "
                              "(SELECT count(*) FROM writers w WHERE w.topic_id = t._id) "
                              "FROM topics t ORDER BY t.topic_name, t.type_name");
  std::vector<std::string> got;
  for (const auto &row : rows) {
    got.push_back(row[0].text + " " + row[1].text + " key=" + row[2].text + " samples=" + row[3].text +
                  " writers=" + row[4].text);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Alpha rnrtest::Keyed key=1 samples=5 writers=1",
                                           "Alpha rnrtest::Unkeyed key=0 samples=5 writers=1",
                                           "BetaOne rnrtest::Unkeyed key=0 samples=5 writers=1",
                                           "Delta rnrtest::Misspelt key= samples=0 writers=0"}));
  EXPECT_EQ(log.CountContaining("Recorder Alpha: its writers announce more than one type"), 1);
  EXPECT_EQ(log.CountContaining("Recorder Cannot use topic pattern (unclosed"), 1);
}

// 120 topics appear at once from two processes, without type information, and each writer
// starts writing a second after it appeared: every sample of every topic is recorded.
TEST(Recorder, ManyTopicsAppearingAtOnceFromTwoProcessesLoseNoSample) {
  constexpr int kDomain = 62;
  constexpr int kTopicsEach = 60;
  constexpr int kCount = 20;
  TempDir dir;
  const std::string path = dir.File("many.sqlite3");
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), true));
  ASSERT_NE(recorder, nullptr);
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  std::vector<std::unique_ptr<ChildProcess>> publishers;
  for (const char *name : {"ManyA", "ManyB"}) {
    publishers.push_back(std::make_unique<ChildProcess>(
        PublisherPath(), PublisherArgs(kDomain, name, "unkeyed", kCount,
                                       {"--topics", std::to_string(kTopicsEach), "--rate", "20", "--delay", "1",
                                        "--no-type-info", "--linger", "0.5", "--summary"})));
  }
  for (auto &publisher : publishers) EXPECT_EQ(publisher->Wait(90s), 0);
  rnr_recorder_stop_record(recorder.get());
  rnr_recorder_save_record(recorder.get());
  recorder.reset();

  // Recorded through a write-ahead log, the file is one ordinary file again once saved.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  EXPECT_EQ(QueryFile(path, "PRAGMA journal_mode")[0][0].text, "delete");
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM topics"), 2 * kTopicsEach);
  auto short_topics = QueryFile(path, "SELECT t.topic_name, count(d._id) FROM topics t LEFT JOIN data d ON "
                                      "d.topic_id = t._id GROUP BY t._id HAVING count(d._id) <> " +
                                          std::to_string(kCount));
  for (const auto &row : short_topics) ADD_FAILURE() << row[0].text << ": " << row[1].text << " samples";
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM data"), 2 * kTopicsEach * kCount);
}

// A topic name far beyond the 255 bytes that the discovered name's array holds is matched and
// stored whole.
TEST(Recorder, ATopicNameOfAThousandCharactersIsRecordedWhole) {
  constexpr int kDomain = 63;
  const std::string topic = "Long_" + std::string(995, 'n');
  TempDir dir;
  const std::string path = dir.File("long.sqlite3");
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), false));
  ASSERT_NE(recorder, nullptr);
  ASSERT_TRUE(rnr_recorder_add_topic(recorder.get(), topic.c_str(), ""));
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  ChildProcess publisher(PublisherPath(),
                         PublisherArgs(kDomain, topic, "keyed", 5, {"--wait-readers", "1", "--linger", "0.5"}));
  EXPECT_EQ(publisher.Wait(40s), 0);
  rnr_recorder_stop_record(recorder.get());
  rnr_recorder_save_record(recorder.get());
  recorder.reset();

  auto rows = QueryFile(path, "SELECT topic_name, (SELECT count(*) FROM data) FROM topics");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].text, topic);
  EXPECT_EQ(rows[0][1].text, "5");
}

// A program that reads the file while the recording is saved costs no sample: the save does
// not wait for it, the write-ahead log stays beside the file while it reads, and every sample is
// there for readers afterwards.
TEST(Recorder, AReaderHoldingTheFileWhenItIsSavedCostsNothing) {
  constexpr int kDomain = 64;
  TempDir dir;
  const std::string path = dir.File("held.sqlite3");
  SampleCounter counter;
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), true));
  ASSERT_NE(recorder, nullptr);
  rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  ChildProcess publisher(PublisherPath(), PublisherArgs(kDomain, "Held", "keyed", 50,
                                                        {"--rate", "500", "--wait-readers", "1", "--linger", "0.3"}));
  EXPECT_EQ(publisher.Wait(40s), 0);
  EXPECT_TRUE(WaitUntil([&] { return counter.samples.load() >= 50; }, 20s));

  rnr::sqlite::Connection reader;
  ASSERT_TRUE(reader.Open(path, SQLITE_OPEN_READONLY).ok());
  ASSERT_TRUE(reader.Exec("BEGIN", "a read transaction").ok());
  rnr::sqlite::Statement count;
  ASSERT_TRUE(count.Prepare(reader, "SELECT count(*) FROM data", "counting").ok());
  ASSERT_EQ(count.Step(), rnr::sqlite::StepResult::kRow);
  const auto saving = std::chrono::steady_clock::now();
  rnr_recorder_stop_record(recorder.get());
  rnr_recorder_save_record(recorder.get());
  recorder.reset();
  std::printf("saved in %.3f s while a reader held the file\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - saving).count());
  EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
  count.Reset();
  ASSERT_TRUE(reader.Exec("COMMIT", "the end of the read").ok());

  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM data"), 50);
}

// Stop, then Start: the writers announced before the stop are recorded again. Record-all into
// a file that holds the topic already records it into its row again.
TEST(Recorder, RecordsAgainAfterARestartAndIntoTheRowsOfAnEarlierRecording) {
  constexpr int kDomain = 65;
  TempDir dir;
  const std::string path = dir.File("again.sqlite3");
  LogCapture log(3);
  {
    SampleCounter counter;
    RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), true));
    ASSERT_NE(recorder, nullptr);
    rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
    ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
    ChildProcess publisher(PublisherPath(), PublisherArgs(kDomain, "Again", "keyed", 400,
                                                          {"--rate", "50", "--wait-readers", "1", "--summary"}));
    ASSERT_TRUE(WaitUntil([&] { return counter.samples.load() >= 10; }, 20s));
    rnr_recorder_stop_record(recorder.get());
    const int at_stop = counter.samples.load();
    ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
    EXPECT_TRUE(WaitUntil([&] { return counter.samples.load() >= at_stop + 10; }, 20s)) << at_stop;
    rnr_recorder_stop_record(recorder.get());
    rnr_recorder_save_record(recorder.get());
  }
  const int64_t first_recording = CountRows(path, "SELECT count(*) FROM data");
  {
    RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), true));
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
    ChildProcess publisher(PublisherPath(), PublisherArgs(kDomain, "Again", "keyed", 5,
                                                          {"--wait-readers", "1", "--linger", "0.3", "--summary"}));
    EXPECT_EQ(publisher.Wait(40s), 0);
    rnr_recorder_stop_record(recorder.get());
    rnr_recorder_save_record(recorder.get());
  }
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM topics"), 1);
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM data"), first_recording + 5);
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM writers"), 2);
  EXPECT_EQ(log.CountContaining("Cannot insert topic"), 0);
}

// Discovery runs from the recorder's creation; a topic named (or a pattern or IDL files given)
// after its writer was announced still records that writer, with the IDL file's type.
TEST(Recorder, WhatIsChosenAfterAWriterWasAnnouncedStillRecordsIt) {
  constexpr int kDomain = 66;
  TempDir dir;
  const std::string path = dir.File("late.sqlite3");
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), false));
  ASSERT_NE(recorder, nullptr);
  std::vector<std::unique_ptr<ChildProcess>> publishers;
  for (const char *topic : {"LateByName", "LateByPattern"}) {
    publishers.push_back(std::make_unique<ChildProcess>(
        PublisherPath(), PublisherArgs(kDomain, topic, "keyed", 5,
                                       {"--no-type-info", "--wait-readers", "1", "--linger", "0.3", "--summary"})));
  }
  // Long enough for both announcements to reach the recorder before anything is chosen.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(rnr_recorder_add_topic(recorder.get(), "LateByName", nullptr));
  ASSERT_TRUE(rnr_recorder_add_topic_pattern(recorder.get(), "Pattern$", false));
  const std::string idl = RNR_PEER_IDL;
  const char *idl_files[] = {idl.c_str()};
  ASSERT_TRUE(rnr_recorder_set_idl_files(recorder.get(), idl_files, 1));
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  for (auto &publisher : publishers) EXPECT_EQ(publisher->Wait(40s), 0);
  rnr_recorder_stop_record(recorder.get());
  rnr_recorder_save_record(recorder.get());
  recorder.reset();

  auto rows = QueryFile(path, "SELECT t.topic_name, t.metastring IS NOT NULL, count(d._id) FROM topics t "
                              "LEFT JOIN data d ON d.topic_id = t._id GROUP BY t._id ORDER BY t.topic_name");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto &row : rows) {
    EXPECT_EQ(row[1].text, "1") << row[0].text;
    EXPECT_EQ(row[2].text, "5") << row[0].text;
  }
}

TEST(Recorder, ATopicAlreadyInTheFileIsRefusedAndTheFileKeepsItsContent) {
  constexpr int kDomain = 55;
  TempDir dir;
  const std::string path = dir.File("twice.sqlite3");
  LogCapture log(2);
  {
    RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), false));
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(rnr_recorder_add_topic(recorder.get(), "Twice", "rnrtest::Keyed"));
    EXPECT_FALSE(rnr_recorder_add_topic(recorder.get(), "Twice", "rnrtest::Keyed"));
    EXPECT_TRUE(rnr_recorder_add_topic(recorder.get(), "Twice", "rnrtest::Unkeyed"));
    EXPECT_EQ(log.Count("Recorder Twice: Cannot insert topic into database", 4), 1);
    EXPECT_TRUE(rnr_recorder_save_record(recorder.get()));
    EXPECT_TRUE(rnr_recorder_save_record(recorder.get()));
  }
  log.Clear();
  RecorderPtr reopened(rnr_recorder_create(kDomain, path.c_str(), false));
  ASSERT_NE(reopened, nullptr);
  EXPECT_FALSE(rnr_recorder_add_topic(reopened.get(), "Twice", "rnrtest::Keyed"));
  EXPECT_EQ(log.Count("Recorder Twice: Cannot insert topic into database", 4), 1);
  EXPECT_TRUE(rnr_recorder_add_topic(reopened.get(), "Third", "rnrtest::Keyed"));
  reopened.reset();
  auto topics = QueryFile(path, "SELECT _id, topic_name, type_name FROM topics ORDER BY _id");
  ASSERT_EQ(topics.size(), 3u);
  EXPECT_EQ(topics[2][1].text, "Third");
  EXPECT_EQ(topics[2][0].text, "3");
}

TEST(Recorder, WithoutAPathTheFileIsNamedAfterTheLocalTimeInTheWorkingDirectory) {
  constexpr int kDomain = 56;
  TempDir dir;
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  std::time_t before = std::time(nullptr);
  for (const char *path : {static_cast<const char *>(nullptr), ""}) {
    RecorderPtr recorder(rnr_recorder_create(kDomain, path, false));
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(rnr_recorder_start_record(recorder.get()));  // no topics, record-all clear: nothing
    rnr_recorder_stop_record(recorder.get());
  }
  std::time_t after = std::time(nullptr);
  std::filesystem::current_path(previous);

  std::vector<std::string> allowed;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "ddsrnr_%Y_%m_%d-%H_%M_%S.sqlite3", &local);
    allowed.push_back(name);
  }
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.Path())) {
    ++files;
    std::string name = entry.path().filename().string();
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
    EXPECT_EQ(CountRows(entry.path().string(), "SELECT count(*) FROM data"), 0);
  }
  EXPECT_GE(files, 1);
}

TEST(Recorder, ProgressLinesAreMadeOnlyWhenTheLevelAsksForThem) {
  constexpr int kDomain = 57;
  TempDir dir;
  struct Case {
    int logger_level;
    int add_topic_lines;
  };
  for (const Case &c : {Case{1, 1}, Case{2, 1}, Case{3, 0}, Case{4, 0}}) {
    LogCapture log(c.logger_level);
    RecorderPtr recorder(rnr_recorder_create(kDomain, dir.File("level.sqlite3").c_str(), false));
    ASSERT_NE(recorder, nullptr);
    std::string topic = "Level" + std::to_string(c.logger_level);
    ASSERT_TRUE(rnr_recorder_add_topic(recorder.get(), topic.c_str(), "T"));
    EXPECT_EQ(log.Count("Recorder Add Topic{topic: " + topic + ", type: T}", 2), c.add_topic_lines)
        << "logger_level " << c.logger_level;
  }
}

TEST(Recorder, NoHandlerRunsOnceDestroyHasReturnedWhileSamplesKeepComing) {
  constexpr int kDomain = 58;
  TempDir dir;
  SampleCounter counter;
  ChildProcess publisher(PublisherPath(),
                         PublisherArgs(kDomain, "Busy", "keyed", 100000,
                                       {"--rate", "5000", "--wait-readers", "1", "--summary", "--linger", "0"}));
  RecorderPtr recorder(rnr_recorder_create(kDomain, dir.File("busy.sqlite3").c_str(), true));
  ASSERT_NE(recorder, nullptr);
  rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  ASSERT_TRUE(WaitUntil([&] { return counter.samples.load() >= 500; }, 30s));
  recorder.reset();
  counter.recorder_gone.store(true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(counter.after_destroy.load(), 0);
}

TEST(Recorder, DestroyAcceptsNull) { rnr_recorder_destroy(nullptr); }

}  // namespace

// Another program holds the record file's write lock for two seconds while a publisher writes
// 30,000 samples at 10 kHz, and the recorder may keep only 256 KiB of samples waiting. The
// capture never waits for the file: a reliable writer is held back by DDS and every sample
// arrives; a best-effort writer's samples beyond what the reader keeps are lost, and each lost
// one is counted (in the live status and in the file), so stored + lost is what was sent.
TEST(Recorder, AFileThatCannotBeWrittenForAWhileCostsReliableWritersNothingAndCountsEveryBestEffortLoss) {
  struct Case {
    int domain;
    const char *reliability;
    bool loses;
  };
  for (const Case &c : {Case{67, "--reliable", false}, Case{68, "--best-effort", true}}) {
    SCOPED_TRACE(c.reliability);
    constexpr int kSamples = 30000;
    TempDir dir;
    const std::string path = dir.File("stalled.sqlite3");
    RecorderPtr recorder(rnr_recorder_create(c.domain, path.c_str(), false));
    ASSERT_NE(recorder, nullptr);
    rnr_recorder_set_buffer_size(recorder.get(), 256 << 10);
    ASSERT_TRUE(rnr_recorder_add_topic(recorder.get(), "Stalled", "rnrtest::Keyed"));
    ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
    ChildProcess publisher(PublisherPath(),
                           PublisherArgs(c.domain, "Stalled", "keyed", kSamples,
                                         {c.reliability, "--rate", "10000", "--payload", "1000", "--wait-readers",
                                          "1", "--delay", "0.5", "--linger", "0.5", "--summary"}));
    // Once the writer's row is in the file, the other program takes the write lock; the
    // publisher starts half a second later.
    ASSERT_TRUE(WaitUntil([&] { return CountRows(path, "SELECT count(*) FROM writers") == 1; }, 20000ms));
    {
      rnr::sqlite::Connection other;
      ASSERT_TRUE(other.Open(path, SQLITE_OPEN_READWRITE).ok());
      // The recorder may be writing a row or copying its log at that moment: wait for it.
      other.SetBusyTimeout(5000);
      ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE", "holding the write lock").ok());
      std::this_thread::sleep_for(2s);
      ASSERT_TRUE(other.Exec("COMMIT", "letting go").ok());
    }
    EXPECT_EQ(publisher.Wait(60s), 0);
    std::this_thread::sleep_for(300ms);  // the last best-effort samples on their way
    rnr_recorder_stop_record(recorder.get());
    ASSERT_TRUE(rnr_recorder_save_record(recorder.get()));
    rnr_recorder_status status{};
    ASSERT_TRUE(rnr_recorder_get_status(recorder.get(), &status));
    const uint64_t stored = status.stored, lost = status.lost;
    recorder.reset();

    EXPECT_EQ(stored + lost, static_cast<uint64_t>(kSamples)) << stored << " stored, " << lost << " lost";
    EXPECT_EQ(lost > 0, c.loses) << lost << " lost";
    EXPECT_EQ(CountRows(path, "SELECT count(*) FROM data"), static_cast<int64_t>(stored));
    EXPECT_EQ(CountRows(path, "SELECT coalesce(sum(lost), 0) FROM rnr_lost_samples"), static_cast<int64_t>(lost));
    // Every stored sample names its writer and carries its source timestamp, in the writer's order.
    EXPECT_EQ(CountRows(path, "SELECT count(*) FROM data d JOIN rnr_sample_sources s ON s.data_id = d._id "
                              "JOIN writers w ON w._id = s.writer_id"),
              static_cast<int64_t>(stored));
    EXPECT_EQ(CountRows(path, "SELECT count(*) FROM rnr_sample_sources a JOIN rnr_sample_sources b "
                              "ON b.data_id = a.data_id + 1 WHERE b.source_timestamp < a.source_timestamp"),
              0);
  }
}

// Another program holds the file's write lock while a writer of a new topic appears. Discovery
// does not wait for the file: the topic's reader is made and its samples captured while the
// lock is held, and once it is let go the file has the topic's row (with its description), the
// writer's row and every sample, each naming that writer.
TEST(Recorder, AWriterThatAppearsWhileAnotherProgramHoldsTheFileIsRecordedAtOnce) {
  constexpr int kDomain = 69;
  constexpr int kSamples = 20;
  TempDir dir;
  const std::string path = dir.File("held.sqlite3");
  SampleCounter counter;
  RecorderPtr recorder(rnr_recorder_create(kDomain, path.c_str(), true));
  ASSERT_NE(recorder, nullptr);
  rnr_recorder_set_on_data_received(recorder.get(), &counter, SampleCounter::OnData);
  ASSERT_TRUE(rnr_recorder_start_record(recorder.get()));
  rnr::sqlite::Connection other;
  ASSERT_TRUE(other.Open(path, SQLITE_OPEN_READWRITE).ok());
  other.SetBusyTimeout(5000);
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE", "holding the write lock").ok());
  ChildProcess publisher(PublisherPath(), PublisherArgs(kDomain, "Held", "keyed", kSamples,
                                                        {"--rate", "50", "--wait-readers", "1", "--linger", "0.3"}));
  // Far longer than the engine's own patience (5 s): a wait for the file would show.
  const bool captured_while_held = WaitUntil([&] { return counter.samples.load() >= kSamples; }, 12s);
  ASSERT_TRUE(other.Exec("COMMIT", "letting go").ok());
  EXPECT_TRUE(captured_while_held) << counter.samples.load() << " samples captured while the file was held";
  EXPECT_EQ(publisher.Wait(40s), 0);
  rnr_recorder_stop_record(recorder.get());
  ASSERT_TRUE(rnr_recorder_save_record(recorder.get()));
  recorder.reset();

  auto topics = QueryFile(path, "SELECT topic_name, metastring IS NOT NULL, is_with_key FROM topics");
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0][0].text, "Held");
  EXPECT_EQ(topics[0][1].text, "1");
  EXPECT_EQ(topics[0][2].text, "1");
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM writers w JOIN topics t ON t._id = w.topic_id"), 1);
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM data d JOIN topics t ON t._id = d.topic_id "
                            "JOIN rnr_sample_sources s ON s.data_id = d._id JOIN writers w ON w._id = s.writer_id"),
            kSamples);
}
