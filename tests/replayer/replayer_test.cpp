// The replayer end to end: record files written with the record store from bytes that a typed
// Cyclone writer produced (or recorded by the recorder), replayed to a typed subscriber in a
// separate process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "rnr/database.h"
#include "peer_process.h"
#include "record_file_reader.h"
#include "rnr/replayer.h"
#include "rnr/rnr_recorder.h"
#include "rnr/rnr_replayer.h"
#include "test_support.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using rnr::test::FromHex;
using rnr::test::LogCapture;
using rnr::test::PeerPath;
using rnr::test::PeerProcess;
using rnr::test::TempDir;
using rnr::test::WaitUntil;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kRecordStart = 1700000000LL * 1000000000LL;

// The test type rnrtest::Keyed as a metastring.
const char kKeyedMetastring[] =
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

std::atomic<int> g_finished_calls{0};
void CountFinished(void *) { g_finished_calls.fetch_add(1); }

struct ReplayerDeleter {
  void operator()(rnr_replayer *replayer) const { rnr_replayer_destroy(replayer); }
};
using ReplayerPtr = std::unique_ptr<rnr_replayer, ReplayerDeleter>;

// Serialized samples of rnrtest::Keyed (seq 0..count-1, id = seq % keys) as a typed Cyclone
// writer sends them, captured by a typed reader.
std::vector<Bytes> CaptureKeyedPayloads(int domain, int count, int keys) {
  PeerProcess subscriber(PeerPath("rnr_test_subscriber"),
                         {"--domain", std::to_string(domain), "--topic", "Capture", "--type", "keyed", "--count",
                          std::to_string(count), "--format", "cdr", "--timeout", "30"});
  if (!subscriber.WaitForLine("ready", 20s)) return {};
  PeerProcess publisher(PeerPath("rnr_test_publisher"),
                        {"--domain", std::to_string(domain), "--topic", "Capture", "--type", "keyed", "--count",
                         std::to_string(count), "--keys", std::to_string(keys), "--payload", "32", "--wait-readers",
                         "1", "--linger", "0", "--summary"});
  if (publisher.Wait(30s) != 0 || subscriber.Wait(30s) != 0) return {};
  std::vector<Bytes> payloads;
  for (const std::string &line : subscriber.Lines()) {
    if (!line.empty() && line != "ready" && line[0] != '{') payloads.push_back(FromHex(line));
  }
  // A reader takes the samples of several keys grouped by key: back into the order of seq.
  std::sort(payloads.begin(), payloads.end(),
            [](const Bytes &a, const Bytes &b) { return rnr::test::SeqOfKeyed(a) < rnr::test::SeqOfKeyed(b); });
  return payloads;
}

struct StoredSample {
  std::int64_t offset_ns;  // from the recording's start
  Bytes bytes;
};

// Writes a record file with one topic "Replayed" of rnrtest::Keyed (keyed, with the given
// metastring), one writer row (reliable, transient local) and the samples in the given order.
void WriteKeyedRecordFile(const std::string &path, const std::vector<StoredSample> &samples,
                          const std::string &metastring = kKeyedMetastring) {
  rnr::core::Database database;
  ASSERT_TRUE(database.Open(path));
  std::uint32_t topic_id = database.InsertTopic("Replayed", "rnrtest::Keyed");
  ASSERT_NE(topic_id, 0u);
  rnr::core::TopicInfo topic;
  topic.SetId(topic_id);
  topic.SetTopicName("Replayed");
  topic.SetTypeName("rnrtest::Keyed");
  topic.SetMetaString(metastring);
  topic.SetWithKey(true);
  ASSERT_TRUE(database.UpdateTopic(topic));
  rnr::core::EntityInfo writer;
  writer.guid.prefix[0] = 0x01;
  writer.guid.entity_id = 0x00000102;
  writer.topic_id = topic_id;
  dds_DataWriterQos_copy(&writer.qos, &dds_DATAWRITER_QOS_DEFAULT);
  writer.qos.reliability.kind = dds_RELIABLE_RELIABILITY_QOS;
  writer.qos.durability.kind = dds_TRANSIENT_LOCAL_DURABILITY_QOS;
  ASSERT_NE(database.InsertEntityInfo(writer), 0u);
  dds_DataWriterQos_finalize(&writer.qos);
  for (const StoredSample &sample : samples) {
    rnr::core::RecordedData data;
    data.timestamp = kRecordStart + sample.offset_ns;
    data.topic_id = topic_id;
    data.size = sample.bytes.size();
    data.payload.reset(new std::uint8_t[sample.bytes.size()]);
    std::copy(sample.bytes.begin(), sample.bytes.end(), data.payload.get());
    ASSERT_TRUE(database.InsertData(std::move(data)));
  }
}

// What the typed subscriber printed for one sample.
struct Received {
  std::int64_t arrival_ns;
  std::int64_t source_ns;  // when the replayer wrote it
  long id;
  long seq;
  bool payload_ok;
  std::string text;
};

// In the order of seq: a reader takes the samples of several keys that arrived together grouped
// by key.
std::vector<Received> BySeq(std::vector<Received> received) {
  std::stable_sort(received.begin(), received.end(), [](const Received &a, const Received &b) { return a.seq < b.seq; });
  return received;
}

std::vector<Received> ReceivedSamples(const PeerProcess &subscriber) {
  static const std::regex sample_line(
      R"re(^\{"arrival_ns":(\d+),"source_ns":(\d+),"valid":true,"id":(-?\d+),"seq":(\d+),.*"text":"([^"]*)".*"payload_ok":(true|false))re");
  std::vector<Received> received;
  for (const std::string &line : subscriber.Lines()) {
    std::smatch m;
    if (std::regex_search(line, m, sample_line)) {
      received.push_back({std::stoll(m[1]), std::stoll(m[2]), std::stol(m[3]), std::stol(m[4]), m[6] == "true", m[5]});
    }
  }
  return received;
}

std::unique_ptr<PeerProcess> StartSubscriber(int domain, int count, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--domain", std::to_string(domain), "--topic", "Replayed", "--type", "keyed",
                                   "--count", std::to_string(count), "--timeout", "60"};
  args.insert(args.end(), more.begin(), more.end());
  auto subscriber = std::make_unique<PeerProcess>(PeerPath("rnr_test_subscriber"), args);
  EXPECT_TRUE(subscriber->WaitForLine("ready", 20s));
  return subscriber;
}

int WritesLogged(const LogCapture &log) { return log.CountContaining("Replayer Write Data(_id="); }

class ReplayerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_finished_calls.store(0); }
  TempDir dir_;
};

TEST_F(ReplayerTest, ReplaysEverySampleWithItsValuesKeysAndTheRecordedQos) {
  constexpr int kDomain = 100;
  constexpr int kCount = 20;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, kCount, 4);
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kCount));
  std::vector<StoredSample> samples;
  for (int i = 0; i < kCount; ++i) samples.push_back({i * 10 * kMs, payloads[i]});
  const std::string path = dir_.File("keyed.sqlite3");
  WriteKeyedRecordFile(path, samples);

  LogCapture log(2);
  // Reliable and transient local: the subscriber matches only a writer that offers both.
  auto subscriber = StartSubscriber(kDomain, kCount, {"--transient-local"});
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  EXPECT_TRUE(log.Contains("Replayer Create DataWriter with topic_name: Replayed, type_name: rnrtest::Keyed", 2));
  rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
  rnr_replayer_start_replay(replayer.get());
  EXPECT_EQ(subscriber->Wait(60s), 0);
  ASSERT_TRUE(WaitUntil([] { return g_finished_calls.load() == 1; }, 20s));

  std::vector<Received> received = BySeq(ReceivedSamples(*subscriber));
  ASSERT_EQ(received.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(received[i].seq, i);
    EXPECT_EQ(received[i].id, i % 4);
    EXPECT_EQ(received[i].text, "sample " + std::to_string(i));
    EXPECT_TRUE(received[i].payload_ok);
  }

  // A late joiner gets what a transient-local writer keeps: the last sample of each instance.
  auto late = StartSubscriber(kDomain, 4, {"--transient-local"});
  EXPECT_EQ(late->Wait(30s), 0);
  std::set<long> ids, seqs;
  for (const Received &r : ReceivedSamples(*late)) {
    ids.insert(r.id);
    seqs.insert(r.seq);
  }
  EXPECT_EQ(ids, (std::set<long>{0, 1, 2, 3}));
  EXPECT_EQ(seqs, (std::set<long>{16, 17, 18, 19}));

  rnr_replayer_stop_replay(replayer.get());
  EXPECT_EQ(g_finished_calls.load(), 1);
}

TEST_F(ReplayerTest, AFileRecordedByTheRecorderReplaysToATypedSubscriber) {
  constexpr int kDomain = 101;
  constexpr int kCount = 30;
  const std::string path = dir_.File("recorded.sqlite3");
  {
    std::atomic<int> stored{0};
    rnr_recorder *recorder = rnr_recorder_create(kDomain, path.c_str(), false);
    ASSERT_NE(recorder, nullptr);
    rnr_recorder_set_on_data_received(
        recorder, &stored, [](rnr_recorder *, void *context, struct _dds_TypeSupport *, const void *, uint32_t) {
          static_cast<std::atomic<int> *>(context)->fetch_add(1);
        });
    ASSERT_TRUE(rnr_recorder_add_topic(recorder, "Replayed", "rnrtest::Appendable"));
    rnr_recorder_start_record(recorder);
    PeerProcess publisher(PeerPath("rnr_test_publisher"),
                          {"--domain", std::to_string(kDomain), "--topic", "Replayed", "--type", "appendable",
                           "--count", std::to_string(kCount), "--keys", "3", "--rate", "200", "--wait-readers", "1",
                           "--linger", "0.5", "--summary"});
    EXPECT_EQ(publisher.Wait(40s), 0);
    EXPECT_TRUE(WaitUntil([&] { return stored.load() >= kCount; }, 20s));
    rnr_recorder_stop_record(recorder);
    rnr_recorder_save_record(recorder);
    rnr_recorder_destroy(recorder);
  }

  PeerProcess subscriber(PeerPath("rnr_test_subscriber"),
                         {"--domain", std::to_string(kDomain), "--topic", "Replayed", "--type", "appendable",
                          "--count", std::to_string(kCount), "--timeout", "60"});
  ASSERT_TRUE(subscriber.WaitForLine("ready", 20s));
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
  rnr_replayer_start_replay(replayer.get());
  EXPECT_EQ(subscriber.Wait(60s), 0);
  std::vector<long> seqs;
  static const std::regex fields(R"re("id":(-?\d+),"seq":(\d+))re");
  for (const std::string &line : subscriber.Lines()) {
    std::smatch m;
    if (line.find("\"valid\":true") != std::string::npos && std::regex_search(line, m, fields)) {
      EXPECT_EQ(std::stol(m[1]), std::stol(m[2]) % 3) << line;
      seqs.push_back(std::stol(m[2]));
    }
  }
  std::sort(seqs.begin(), seqs.end());
  std::vector<long> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(seqs, expected);
  rnr_replayer_stop_replay(replayer.get());
}

TEST_F(ReplayerTest, ATopicWithoutMetastringReplaysThroughARawWriterOfItsKeyKind) {
  constexpr int kDomain = 109;
  constexpr int kCount = 8;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, kCount, 2);
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kCount));
  std::vector<StoredSample> samples;
  for (int i = 0; i < kCount; ++i) samples.push_back({i * kMs, payloads[i]});
  const std::string path = dir_.File("raw.sqlite3");
  WriteKeyedRecordFile(path, samples, "");

  auto subscriber = StartSubscriber(kDomain, kCount);
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  rnr_replayer_start_replay(replayer.get());
  EXPECT_EQ(subscriber->Wait(30s), 0);
  std::vector<Received> received = BySeq(ReceivedSamples(*subscriber));
  ASSERT_EQ(received.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(received[i].seq, i);
    EXPECT_EQ(received[i].id, i % 2);
  }
  rnr_replayer_stop_replay(replayer.get());
}

TEST_F(ReplayerTest, ABurstReachesAReliableSubscriberWhole) {
  // All timestamps equal: the samples go out back to back, faster than the subscriber takes
  // them. A reliable writer must not drop what the reader has not acknowledged yet.
  constexpr int kDomain = 110;
  constexpr int kCount = 100000;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, 1, 1);
  ASSERT_EQ(payloads.size(), 1u);
  const std::string path = dir_.File("burst.sqlite3");
  {
    rnr::core::Database database;
    ASSERT_TRUE(database.Open(path));
    std::uint32_t topic_id = database.InsertTopic("Replayed", "rnrtest::Keyed");
    rnr::core::TopicInfo topic;
    topic.SetId(topic_id);
    topic.SetTopicName("Replayed");
    topic.SetTypeName("rnrtest::Keyed");
    topic.SetMetaString(std::string(kKeyedMetastring));
    topic.SetWithKey(true);
    ASSERT_TRUE(database.UpdateTopic(topic));
    database.StartBulkInsertData();
    for (int i = 0; i < kCount; ++i) {
      rnr::core::RecordedData data;
      data.timestamp = kRecordStart;
      data.topic_id = topic_id;
      data.size = payloads[0].size();
      data.payload.reset(new std::uint8_t[payloads[0].size()]);
      std::copy(payloads[0].begin(), payloads[0].end(), data.payload.get());
      database.InsertData(std::move(data));
    }
    database.StopBulkInsertData();
  }
  auto subscriber = StartSubscriber(kDomain, kCount, {"--format", "summary"});
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
  rnr_replayer_start_replay(replayer.get());
  EXPECT_EQ(subscriber->Wait(60s), 0) << "every sample arrives";
  ASSERT_TRUE(WaitUntil([] { return g_finished_calls.load() == 1; }, 30s));
  rnr_replayer_stop_replay(replayer.get());
}

TEST_F(ReplayerTest, GapsFollowTheRecordingAndEarlierTimestampsGoOutAtOnce) {
  constexpr int kDomain = 102;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, 5, 1);
  ASSERT_EQ(payloads.size(), 5u);
  // Storage order with its timestamps: the fourth was stored after a later one.
  const std::vector<StoredSample> samples = {
      {0, payloads[0]}, {500 * kMs, payloads[1]}, {500 * kMs + kMs / 2, payloads[2]},
      {300 * kMs, payloads[3]}, {800 * kMs, payloads[4]}};
  const std::string path = dir_.File("gaps.sqlite3");
  WriteKeyedRecordFile(path, samples);

  auto subscriber = StartSubscriber(kDomain, 5);
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
  rnr_replayer_start_replay(replayer.get());
  EXPECT_EQ(subscriber->Wait(60s), 0);
  std::vector<Received> received = ReceivedSamples(*subscriber);
  ASSERT_EQ(received.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(received[i].seq, i) << "storage order";
  // Write times (the samples' source timestamps): what the replayer paced, without the transport.
  auto since_first_ms = [&](int i) { return (received[i].source_ns - received[0].source_ns) / 1e6; };
  EXPECT_NEAR(since_first_ms(1), 500, 60);
  EXPECT_NEAR(since_first_ms(2), 500.5, 60);
  EXPECT_LT(since_first_ms(2) - since_first_ms(1), 30) << "0.5 ms apart in the recording";
  EXPECT_LT(since_first_ms(3) - since_first_ms(2), 30) << "an earlier timestamp is written at once";
  EXPECT_NEAR(since_first_ms(4), 800, 60) << "paced against the latest timestamp";
  rnr_replayer_stop_replay(replayer.get());
  EXPECT_EQ(g_finished_calls.load(), 1);
}

TEST_F(ReplayerTest, APauseReleasesThePendingSampleAndTheResumeShiftsTheRest) {
  constexpr int kDomain = 103;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, 3, 1);
  ASSERT_EQ(payloads.size(), 3u);
  const std::string path = dir_.File("pause.sqlite3");
  WriteKeyedRecordFile(path, {{0, payloads[0]}, {1000 * kMs, payloads[1]}, {2000 * kMs, payloads[2]}});

  LogCapture log(1);
  auto subscriber = StartSubscriber(kDomain, 3);
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
  rnr_replayer_start_replay(replayer.get());
  ASSERT_TRUE(WaitUntil([&] { return WritesLogged(log) >= 1; }, 10s));
  std::this_thread::sleep_for(400ms);
  auto pause_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  rnr_replayer_pause_replay(replayer.get());
  ASSERT_TRUE(WaitUntil([&] { return WritesLogged(log) >= 2; }, 5s)) << "the pending sample goes out";
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(WritesLogged(log), 2) << "nothing is written while paused";
  auto resume_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  rnr_replayer_resume_replay(replayer.get());
  EXPECT_EQ(subscriber->Wait(30s), 0);
  ASSERT_TRUE(WaitUntil([] { return g_finished_calls.load() == 1; }, 10s));

  std::vector<Received> received = ReceivedSamples(*subscriber);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_NEAR((received[1].source_ns - pause_ns) / 1e6, 0, 100);
  EXPECT_NEAR((received[2].source_ns - resume_ns) / 1e6, 1000, 150);
  rnr_replayer_stop_replay(replayer.get());
  EXPECT_EQ(g_finished_calls.load(), 1);
}

TEST_F(ReplayerTest, StopDuringALongGapWritesThePendingSampleAndEnds) {
  constexpr int kDomain = 104;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, 3, 1);
  ASSERT_EQ(payloads.size(), 3u);
  const std::string path = dir_.File("long.sqlite3");
  WriteKeyedRecordFile(path, {{0, payloads[0]}, {60000 * kMs, payloads[1]}, {120000 * kMs, payloads[2]}});

  LogCapture log(1);
  auto subscriber = StartSubscriber(kDomain, 2);
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
  rnr_replayer_start_replay(replayer.get());
  ASSERT_TRUE(WaitUntil([&] { return WritesLogged(log) >= 1; }, 10s));
  auto before = std::chrono::steady_clock::now();
  rnr_replayer_stop_replay(replayer.get());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(g_finished_calls.load(), 1);
  EXPECT_EQ(WritesLogged(log), 2);
  EXPECT_EQ(subscriber->Wait(20s), 0);
}

TEST_F(ReplayerTest, APauseBeforeTheFirstSampleHoldsTheReplayAndStopThenStartBeginsAgain) {
  constexpr int kDomain = 105;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, 3, 1);
  ASSERT_EQ(payloads.size(), 3u);
  const std::string path = dir_.File("again.sqlite3");
  WriteKeyedRecordFile(path, {{0, payloads[0]}, {100 * kMs, payloads[1]}, {200 * kMs, payloads[2]}});

  LogCapture log(1);
  auto subscriber = StartSubscriber(kDomain, 6);
  rnr::core::replay::Replayer replayer;
  ASSERT_TRUE(replayer.Init(path, kDomain));
  replayer.SetReplayFinishedHandler(CountFinished);
  replayer.Start();
  replayer.Pause();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(WritesLogged(log), 0);
  replayer.Resume();
  ASSERT_TRUE(WaitUntil([] { return g_finished_calls.load() == 1; }, 10s));
  EXPECT_EQ(WritesLogged(log), 3);
  EXPECT_EQ(replayer.GetState(), rnr::core::replay::Replayer::kRunning) << "the end of the data keeps the state";

  replayer.Stop();
  EXPECT_EQ(g_finished_calls.load(), 1);
  replayer.Start();
  ASSERT_TRUE(WaitUntil([] { return g_finished_calls.load() == 2; }, 10s));
  EXPECT_EQ(subscriber->Wait(20s), 0);
  std::vector<long> seqs;
  for (const Received &r : ReceivedSamples(*subscriber)) seqs.push_back(r.seq);
  EXPECT_EQ(seqs, (std::vector<long>{0, 1, 2, 0, 1, 2}));
  replayer.Stop();
  EXPECT_EQ(g_finished_calls.load(), 2);
}

TEST_F(ReplayerTest, APausedReplayEndsOnStopOrDestroyWithoutWritingMore) {
  constexpr int kDomain = 106;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, 2, 1);
  ASSERT_EQ(payloads.size(), 2u);
  const std::string path = dir_.File("paused.sqlite3");
  WriteKeyedRecordFile(path, {{0, payloads[0]}, {200 * kMs, payloads[1]}});

  for (bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stop, then destroy" : "destroy while paused");
    g_finished_calls.store(0);
    LogCapture log(1);
    ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
    ASSERT_NE(replayer, nullptr);
    rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
    rnr_replayer_start_replay(replayer.get());
    rnr_replayer_pause_replay(replayer.get());
    std::this_thread::sleep_for(1200ms);
    auto before = std::chrono::steady_clock::now();
    if (stop_first) rnr_replayer_stop_replay(replayer.get());
    replayer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_EQ(g_finished_calls.load(), 1);
    EXPECT_EQ(WritesLogged(log), 0);
  }
}

TEST_F(ReplayerTest, FilesThatCannotBeReplayedAreRefusedWithTheReason) {
  constexpr int kDomain = 107;
  const std::string text_file = dir_.File("notes.txt");
  std::ofstream(text_file) << "this is not a record file, it only has a name\n" << std::string(4096, 'x');
  const std::string no_topics = dir_.File("empty.sqlite3");
  {
    rnr::core::Database database;
    ASSERT_TRUE(database.Open(no_topics));
  }
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case &c : {Case{text_file, "Replayer Cannot create replayer participant"},
                        Case{dir_.Path(), "Replayer Cannot create replayer participant"},
                        Case{no_topics, "Replayer Cannot get topic list from database"}}) {
    LogCapture log(0);
    EXPECT_EQ(rnr_replayer_create(c.path.c_str(), kDomain), nullptr) << c.path;
    EXPECT_EQ(log.Count(c.message, 4), 1) << c.path;
  }
  EXPECT_EQ(rnr_replayer_create(nullptr, kDomain), nullptr);
  rnr_replayer_destroy(nullptr);
}

TEST_F(ReplayerTest, AFileOfEmptyTopicsReplaysNothingAndFinishesAfterTheInitialSecond) {
  constexpr int kDomain = 108;
  const std::string path = dir_.File("hollow.sqlite3");
  {
    rnr::core::Database database;
    ASSERT_TRUE(database.Open(path));
    ASSERT_NE(database.InsertTopic("First", "rnrtest::Keyed"), 0u);
    ASSERT_NE(database.InsertTopic("Second", "rnrtest::Unkeyed"), 0u);
  }
  LogCapture log(0);
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  EXPECT_EQ(log.Count("Replayer No data! Skip creating datawriter info on topic(name: First, type_name: rnrtest::Keyed)", 2), 1);
  EXPECT_EQ(log.Count("Replayer No data! Skip creating datawriter info on topic(name: Second, type_name: rnrtest::Unkeyed)", 2), 1);
  EXPECT_EQ(log.CountContaining("Replayer Create DataWriter"), 0);
  rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
  auto started = std::chrono::steady_clock::now();
  rnr_replayer_start_replay(replayer.get());
  ASSERT_TRUE(WaitUntil([] { return g_finished_calls.load() == 1; }, 10s));
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 950ms);
  EXPECT_LT(elapsed, 3s);
  rnr_replayer_stop_replay(replayer.get());
  EXPECT_EQ(g_finished_calls.load(), 1);
}

}  // namespace
