// The replayer: its timing on a simulated clock, exactly; end to end in real time, record files
// written with the record store from bytes that a typed Cyclone writer produced (or recorded by
// the recorder), replayed to a typed subscriber in a separate process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "peers.h"
#include "record_file_builder.h"
#include "record_file_reader.h"
#include "rnr/replayer.h"
#include "rnr/rnr_recorder.h"
#include "rnr/rnr_replayer.h"
#include "simulated_clock.h"
#include "test_support.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using rnr::core::replay::Replayer;
using rnr::core::replay::WrittenSample;
using rnr::test::ChildProcess;
using rnr::test::FromHex;
using rnr::test::LogCapture;
using rnr::test::PublisherPath;
using rnr::test::RecordFileBuilder;
using rnr::test::SimulatedClock;
using rnr::test::SubscriberPath;
using rnr::test::TempDir;
using rnr::test::WaitUntil;
using Bytes = std::vector<std::uint8_t>;

// Times in these tests are plain int64 nanoseconds, so kMs and kSecond are multipliers and not
// types: 500 * kMs is 500,000,000.
constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;
// Recorded timestamps are built as kRecordStart plus an offset, about 1.7e18, which still fits an
// int64. The simulated clock starts at 0, so a recorded time that leaked into a write time would
// stand out at once.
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

// The handler type has no use for a context here, so the count is global. It is atomic because the
// replay can call the handler on its own thread while the test polls. Tests compare it with exact
// numbers, so whoever runs several replays in one test must reset it or count on from the last
// value.
std::atomic<int> g_finished_calls{0};
void CountFinished(void *) { g_finished_calls.fetch_add(1); }

// Ties the C handle to a scope, so a replayer is destroyed even when an ASSERT leaves the test
// early. unique_ptr does not call the deleter for a null handle.
struct ReplayerDeleter {
  void operator()(rnr_replayer *replayer) const { rnr_replayer_destroy(replayer); }
};
using ReplayerPtr = std::unique_ptr<rnr_replayer, ReplayerDeleter>;

// Serialized samples of rnrtest::Keyed (seq 0..count-1, id = seq % keys) as a typed Cyclone
// writer sends them, captured by a typed reader.
std::vector<Bytes> CaptureKeyedPayloads(int domain, int count, int keys) {
  // Runs a subscriber and a publisher as child processes and turns the subscriber's hex lines back
  // into bytes. The subscriber comes first and must print "ready" before the publisher starts, so
  // its reader is there for the first sample.
  ChildProcess subscriber(SubscriberPath(),
                          {"--domain", std::to_string(domain), "--topic", "Capture", "--type", "keyed", "--count",
                           std::to_string(count), "--format", "cdr", "--timeout", "30"});
  // Each failure returns an empty vector rather than failing here. Callers must therefore check
  // the size before they index into the result.
  if (!subscriber.WaitForLine("ready", 20s)) return {};
  ChildProcess publisher(PublisherPath(),
                         {"--domain", std::to_string(domain), "--topic", "Capture", "--type", "keyed", "--count",
                          std::to_string(count), "--keys", std::to_string(keys), "--payload", "32", "--wait-readers",
                          "1", "--linger", "0", "--summary"});
  // The publisher is waited for first; if it fails, the short circuit skips the wait for the
  // subscriber and the function gives up.
  if (publisher.Wait(30s) != 0 || subscriber.Wait(30s) != 0) return {};
  std::vector<Bytes> payloads;
  for (const std::string &line : subscriber.Lines()) {
    // The subscriber also prints its "ready" line and lines that open with a brace. What is left
    // is taken as one sample in hex per line.
    if (!line.empty() && line != "ready" && line[0] != '{') payloads.push_back(FromHex(line));
  }
  // A reader takes the samples of several keys grouped by key: back into the order of seq.
  std::sort(payloads.begin(), payloads.end(),
            [](const Bytes &a, const Bytes &b) { return rnr::test::SeqOfKeyed(a) < rnr::test::SeqOfKeyed(b); });
  return payloads;
}

// The order of a vector of these is the storage order in the file, which need not be the order of
// the offsets. Several tests store an earlier offset after a later one on purpose.
struct StoredSample {
  std::int64_t offset_ns;  // from the recording's start
  Bytes bytes;
};

// Writes a record file with one topic "Replayed" of rnrtest::Keyed (keyed, with the given
// metastring), one writer row (reliable, transient local) and the samples in the given order.
void WriteKeyedRecordFile(const std::string &path, const std::vector<StoredSample> &samples,
                          const std::string &metastring = kKeyedMetastring) {
  // The builder is local, so it is destroyed when this function returns and before a caller opens
  // the same path with a replayer.
  RecordFileBuilder file(path);
  std::uint32_t topic_id = file.Topic("Replayed", "rnrtest::Keyed", metastring, true);
  // The subscriber's --transient-local option needs a writer that offers both of these settings.
  // Dropping either one here would leave such a subscriber unmatched and its test waiting until
  // the timeout.
  file.Writer(topic_id, "01000000 00000000 00000000 00000102", [](dds_DataWriterQos &qos) {
    qos.reliability.kind = dds_RELIABLE_RELIABILITY_QOS;
    qos.durability.kind = dds_TRANSIENT_LOCAL_DURABILITY_QOS;
  });
  // Samples go in one after the other in the order given, without sorting by time. The replay
  // order that the tests check rests on this.
  for (const StoredSample &sample : samples) file.Sample(topic_id, kRecordStart + sample.offset_ns, sample.bytes);
}

// What the typed subscriber printed for one sample.
struct Received {
  std::int64_t arrival_ns;
  std::int64_t source_ns;  // when the replayer wrote it
  long id;
  long seq;
  // The subscriber's own verdict on the payload bytes, taken from its output; this process does
  // not compare the payload again.
  bool payload_ok;
  std::string text;
};

// In the order of seq: a reader takes the samples of several keys that arrived together grouped
// by key.
std::vector<Received> BySeq(std::vector<Received> received) {
  // The sort is stable, so if a seq arrived twice the two samples keep their arrival order.
  std::stable_sort(received.begin(), received.end(), [](const Received &a, const Received &b) { return a.seq < b.seq; });
  return received;
}

std::vector<Received> ReceivedSamples(const ChildProcess &subscriber) {
  // The six groups are arrival, source time, id, seq, text and payload_ok. Lines whose "valid" is
  // not true do not match and are skipped, as are "ready" and other output. The object is static,
  // so the expression is compiled once and not at each call.
  static const std::regex sample_line(
      R"re(^\{"arrival_ns":(\d+),"source_ns":(\d+),"valid":true,"id":(-?\d+),"seq":(\d+),.*"text":"([^"]*)".*"payload_ok":(true|false))re");
  std::vector<Received> received;
  for (const std::string &line : subscriber.Lines()) {
    std::smatch m;
    if (std::regex_search(line, m, sample_line)) {
      // The braces follow the field order of Received, where payload_ok stands before text, so
      // group 6 is passed before group 5. Changing the order of the fields means changing this
      // line too.
      received.push_back({std::stoll(m[1]), std::stoll(m[2]), std::stol(m[3]), std::stol(m[4]), m[6] == "true", m[5]});
    }
  }
  return received;
}

// Starts a subscriber for topic "Replayed" that runs until it has `count` samples or its 60 s
// timeout passes. Extra options go after the standard ones. Tests read its exit code 0 as success.
std::unique_ptr<ChildProcess> StartSubscriber(int domain, int count, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--domain", std::to_string(domain), "--topic", "Replayed", "--type", "keyed",
                                   "--count", std::to_string(count), "--timeout", "60"};
  args.insert(args.end(), more.begin(), more.end());
  auto subscriber = std::make_unique<ChildProcess>(SubscriberPath(), args);
  // Waiting here puts the reader in place before the caller creates a replayer. A failure is
  // recorded with EXPECT, so the process is still returned and the test goes on to its own checks.
  EXPECT_TRUE(subscriber->WaitForLine("ready", 20s));
  return subscriber;
}

class ReplayerTest : public ::testing::Test {
 protected:
  // The counter outlives a single test, so it starts at 0 for each one. Tests that loop over cases
  // reset it again themselves, because SetUp runs once per test and not once per case.
  void SetUp() override { g_finished_calls.store(0); }
  TempDir dir_;
};

// Twenty samples over four keys go through capture, file and replay and must come out with the
// same values. The same replayer is then kept alive to serve a subscriber that joins after the end
// of the data.
TEST_F(ReplayerTest, ReplaysEverySampleWithItsValuesKeysAndTheRecordedQos) {
  constexpr int kDomain = 100;
  constexpr int kCount = 20;
  // Capture and replay share the domain but not the topic: the capture runs on "Capture", the
  // replay on "Replayed", so the two cannot mix.
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, kCount, 4);
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kCount));
  std::vector<StoredSample> samples;
  for (int i = 0; i < kCount; ++i) samples.push_back({i * 10 * kMs, payloads[i]});
  const std::string path = dir_.File("keyed.sqlite3");
  WriteKeyedRecordFile(path, samples);

  // The log capture has to exist before the replayer is created, because the line about the
  // DataWriter is written during creation.
  LogCapture log(2);
  // Reliable and transient local: the subscriber matches only a writer that offers both.
  auto subscriber = StartSubscriber(kDomain, kCount, {"--transient-local"});
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  EXPECT_TRUE(log.Contains("Replayer Create DataWriter with topic_name: Replayed, type_name: rnrtest::Keyed", 2));
  // The handler is set before the start, so even a very short replay cannot finish without being
  // counted.
  rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
  rnr_replayer_start_replay(replayer.get());
  EXPECT_EQ(subscriber->Wait(60s), 0);
  ASSERT_TRUE(WaitUntil([] { return g_finished_calls.load() == 1; }, 20s));
  // The default wait found the subscriber's reader once discovery had settled (the settle time
  // counts from the participant's creation in Init, the wait from the start).
  const std::vector<rnr::test::LogLine> lines = log.Lines();
  // The pattern accepts 0.000 to 1.999 s. How much of the settle time is left at the start depends
  // on the real time that passed since creation, so the exact figure cannot be fixed here; the
  // simulated clock tests do that.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const rnr::test::LogLine &line) {
    return line.level == 2 &&
           std::regex_match(line.text, std::regex(R"(Replayer Waited [01]\.\d{3} s for readers; found: 'Replayed' 1 reader)"));
  })) << "no line on the wait for readers";

  std::vector<Received> received = BySeq(ReceivedSamples(*subscriber));
  ASSERT_EQ(received.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(received[i].seq, i);
    // The publisher gives out ids as seq modulo the number of keys, so with 4 keys seq 7 must
    // carry id 3.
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
  // With 20 samples and id = seq % 4, the last sample of ids 0 to 3 is seq 16 to 19. An older seq
  // here would mean the writer kept the wrong sample of an instance.
  EXPECT_EQ(seqs, (std::set<long>{16, 17, 18, 19}));

  rnr_replayer_stop_replay(replayer.get());
  // The replay had already finished by itself, so the stop must not call the handler a second
  // time.
  EXPECT_EQ(g_finished_calls.load(), 1);
}

// A seek writes, before the samples from its target on, the latest sample of each instance that
// the transient-local writer held there (its history depth is 1): a reader sees the state it
// would have seen had the replay played from the start.
TEST_F(ReplayerTest, ASeekWritesTheLatchedSamplesOfEachInstanceFirst) {
  constexpr int kDomain = 111;
  constexpr int kCount = 12;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, kCount, 4);
  ASSERT_EQ(payloads.size(), static_cast<size_t>(kCount));
  std::vector<StoredSample> samples;
  // Seq i lies at i * 100 ms, so seq 8 is at 800 ms and seq 9 at 900 ms. The seek target of 850 ms
  // falls between them.
  for (int i = 0; i < kCount; ++i) samples.push_back({i * 100 * kMs, payloads[i]});
  const std::string path = dir_.File("latched.sqlite3");
  WriteKeyedRecordFile(path, samples);

  // Seven samples are expected: four latched ones, one per key, and then the three with seq 9, 10
  // and 11.
  auto subscriber = StartSubscriber(kDomain, 7, {"--transient-local"});
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  rnr_replayer_start_replay(replayer.get());
  // Both during the wait for readers, before the first sample.
  rnr_replayer_pause_replay(replayer.get());
  // The seek is requested while paused, so the latched samples can be checked on their own before
  // scheduled samples start to flow.
  rnr_replayer_seek(replayer.get(), 850 * kMs);
  rnr_replay_progress progress{};
  // Waiting for four reoffered samples before the resume shows that they go out during the pause.
  // The lambda refreshes `progress` at each try, so the failure message prints the last count
  // seen.
  ASSERT_TRUE(WaitUntil([&] {
    rnr_replayer_get_progress(replayer.get(), &progress);
    return progress.samples_reoffered == 4;
  }, 20s)) << progress.samples_reoffered;
  rnr_replayer_resume_replay(replayer.get());
  ASSERT_EQ(subscriber->Wait(30s), 0);
  std::set<long> seqs;
  for (const Received &r : ReceivedSamples(*subscriber)) seqs.insert(r.seq);
  // Seqs 5 to 8 hold the latest of ids 1, 2, 3 and 0 before 0.85 s; 9 to 11 follow as scheduled.
  EXPECT_EQ(seqs, (std::set<long>{5, 6, 7, 8, 9, 10, 11}));
  rnr_replayer_stop_replay(replayer.get());
}

// The search for latched samples before a start point looks at a bounded number of rows, and
// says so when it stops there.
TEST_F(ReplayerTest, ALatchedSampleSearchCutShortIsSaid) {
  constexpr int kDomain = 112;
  std::vector<Bytes> payloads = CaptureKeyedPayloads(kDomain, 4, 4);
  ASSERT_EQ(payloads.size(), 4u);
  std::vector<StoredSample> samples;
  for (int i = 0; i < 4; ++i) samples.push_back({i * kMs, payloads[i]});
  const std::string path = dir_.File("many.sqlite3");
  WriteKeyedRecordFile(path, samples);
  // The rest in one statement: 100,000 more rows, a millisecond apart, of the same four keys.
  constexpr int kRows = 100004;
  // n runs from 4 to 100,003. Row i copies one of the four first rows, number i % 4 + 1, and moves
  // it by i / 4 steps of 4 ms, with integer division. For i = 5 that is row 2, recorded at 1 ms,
  // plus 4 ms, so 5 ms; each row i ends up at i ms.
  rnr::test::RunSql(path,
         "WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows - 1) +
             ") INSERT INTO data (topic_id, writer_id, timestamp, serialized_data) SELECT d.topic_id, d.writer_id, "
             "d.timestamp + (n.i / 4) * 4000000, d.serialized_data FROM n JOIN data AS d ON d._id = n.i % 4 + 1");

  LogCapture log(3);
  ReplayerPtr replayer(rnr_replayer_create(path.c_str(), kDomain));
  ASSERT_NE(replayer, nullptr);
  rnr_replayer_start_replay(replayer.get());
  rnr_replayer_pause_replay(replayer.get());
  // The target is the offset of the last row, (100,004 - 1) ms, so nearly the whole file lies
  // before it and is open to the search.
  rnr_replayer_seek(replayer.get(), (kRows - 1) * kMs);
  EXPECT_TRUE(WaitUntil([&] { return log.CountContaining("were searched for latched samples") == 1; }, 20s));
  rnr_replayer_stop_replay(replayer.get());
}

// A full round trip without the file builder: the recorder takes samples from a live publisher,
// and the file it leaves is replayed to a subscriber of the same type.
TEST_F(ReplayerTest, AFileRecordedByTheRecorderReplaysToATypedSubscriber) {
  constexpr int kDomain = 101;
  constexpr int kCount = 30;
  const std::string path = dir_.File("recorded.sqlite3");
  {
    // The callback gets a pointer to this counter, so it is declared before the recorder and lives
    // until after rnr_recorder_destroy.
    std::atomic<int> stored{0};
    rnr_recorder *recorder = rnr_recorder_create(kDomain, path.c_str(), false);
    ASSERT_NE(recorder, nullptr);
    // The C interface takes a plain function pointer, so the lambda captures nothing and reaches
    // the counter through the context argument.
    rnr_recorder_set_on_data_received(
        recorder, &stored, [](rnr_recorder *, void *context, struct _dds_TypeSupport *, const void *, uint32_t) {
          static_cast<std::atomic<int> *>(context)->fetch_add(1);
        });
    ASSERT_TRUE(rnr_recorder_add_topic(recorder, "Replayed", "rnrtest::Appendable"));
    rnr_recorder_start_record(recorder);
    // The publisher waits for one reader, the recorder's, before it sends. Without that the first
    // samples could go out before discovery and be missing from the file.
    ChildProcess publisher(PublisherPath(),
                           {"--domain", std::to_string(kDomain), "--topic", "Replayed", "--type", "appendable",
                            "--count", std::to_string(kCount), "--keys", "3", "--rate", "200", "--wait-readers", "1",
                            "--linger", "0.5", "--summary"});
    EXPECT_EQ(publisher.Wait(40s), 0);
    // The publisher's exit does not show that the recorder has handled each sample. The recording
    // is stopped after the count reaches kCount, so the tail is not cut off.
    EXPECT_TRUE(WaitUntil([&] { return stored.load() >= kCount; }, 20s));
    // Stop, save and destroy run in this order within the block, so the recorder is gone before
    // the replayer opens the file.
    rnr_recorder_stop_record(recorder);
    rnr_recorder_save_record(recorder);
    rnr_recorder_destroy(recorder);
  }

  // Spelled out instead of using StartSubscriber, because that helper asks for the "keyed" type
  // and this topic carries "appendable".
  ChildProcess subscriber(SubscriberPath(),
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
      // The publisher ran with three keys, so seq 10 must come with id 1. Checking the pair line
      // by line catches a key that was mixed up even when the set of seqs is complete.
      EXPECT_EQ(std::stol(m[1]), std::stol(m[2]) % 3) << line;
      seqs.push_back(std::stol(m[2]));
    }
  }
  // The reader may hand out samples grouped by key, so the seqs are sorted first. Comparing with 0
  // to 29 then finds a lost sample as well as a repeated one.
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
    // The capture used two keys, so seq 5 must carry id 1. The ids come from the payload as the
    // typed subscriber decodes it.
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
    // This file gets a topic but no writer row, unlike those from WriteKeyedRecordFile, so it
    // holds no recorded QoS for the replay writer. The block ends the builder's life before the
    // replayer opens the path.
    RecordFileBuilder file(path);
    std::uint32_t topic_id = file.Topic("Replayed", "rnrtest::Keyed", kKeyedMetastring, true);
    file.Database().StartBulkInsertData();
    // Each row holds the same payload, so seq cannot tell the samples apart. The check is
    // therefore the subscriber's count, shown by its exit code, and not the content.
    for (int i = 0; i < kCount; ++i) file.Sample(topic_id, kRecordStart, payloads[0]);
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

// The one timing test in real time: the gaps reach a subscriber in another process, and the
// write times the replayer reports are the ones the subscriber sees as source timestamps.
TEST_F(ReplayerTest, GapsReachATypedSubscriberInRealTime) {
  constexpr int kDomain = 102;
  // All five samples share one key, so the reader has no instances to group by. That is why the
  // received samples can be checked below without sorting them first.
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
  struct Reported {
    std::mutex mutex;  // guards written_ns; the replay thread reports, this thread reads
    std::vector<std::int64_t> written_ns;
  } reported;
  // The callback runs during the replay, so it checks each sample there and then and stores just
  // the write time, under the lock.
  rnr_replayer_set_on_sample_written(replayer.get(), &reported, [](void *context, const rnr_replayer_written_sample *s) {
    auto *r = static_cast<Reported *>(context);
    EXPECT_TRUE(s->ok);
    EXPECT_STREQ(s->topic_name, "Replayed");
    std::lock_guard<std::mutex> lock(r->mutex);
    r->written_ns.push_back(s->written_ns);
  });
  rnr_replayer_set_on_replay_finished(replayer.get(), CountFinished);
  rnr_replayer_start_replay(replayer.get());
  EXPECT_EQ(subscriber->Wait(60s), 0);
  ASSERT_TRUE(WaitUntil([] { return g_finished_calls.load() == 1; }, 10s));
  rnr_replayer_stop_replay(replayer.get());

  std::vector<Received> received = ReceivedSamples(*subscriber);
  ASSERT_EQ(received.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(received[i].seq, i) << "storage order";
  std::lock_guard<std::mutex> lock(reported.mutex);
  ASSERT_EQ(reported.written_ns.size(), 5u);
  // The fourth sample was recorded at 300 ms but stored after the one at 500.5 ms, so it goes out
  // together with that one. The fifth is still due 800 ms after the first: the early timestamp
  // does not move the timeline.
  const double expected_ms[] = {0, 500, 500.5, 500.5, 800};
  // Sample 0 is the reference for both series. Comparing distances from it removes the different
  // zero points of the source timestamps and the reported write times.
  for (int i = 1; i < 5; ++i) {
    // Source timestamps are what the replayer paced, without the transport.
    const double source_ms = (received[i].source_ns - received[0].source_ns) / 1e6;
    const double written_ms = (reported.written_ns[i] - reported.written_ns[0]) / 1e6;
    // The wide limit of 60 ms allows for real scheduling delays between processes. Exact times are
    // checked in the tests on the simulated clock.
    EXPECT_NEAR(source_ms, expected_ms[i], 60) << "sample " << i;
    EXPECT_NEAR(written_ms, source_ms, 20) << "sample " << i;
  }
}

// What the replayer reports it wrote, in order; waited for with a deadline.
class WrittenLog {
 public:
  // The returned function holds a pointer to this object, so a WrittenLog must outlive the
  // replayer that reports to it. Tests declare it before the replayer, which is then destroyed
  // first.
  Replayer::SampleWrittenObserver Observer() {
    return [this](const WrittenSample &sample) {
      if (expect_ok_) {
        EXPECT_TRUE(sample.ok) << "row " << sample.row_id;
      }
      // One lock covers all three vectors, so index i describes the same write in each of them. A
      // failed write that is reported is stored as well; ok is checked but does not filter.
      std::lock_guard<std::mutex> lock(mutex_);
      rows_.push_back(sample.row_id);
      times_.push_back(sample.written_ns);
      topics_.emplace_back(sample.topic_name);
      changed_.notify_all();
    };
  }
  // The timeout is real time, not time on the simulated clock. It returns false if the count is
  // not reached; more rows than asked for also count as success.
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return rows_.size() >= count; });
  }
  // Returns a copy, so the caller can compare it while the replay thread goes on writing.
  std::vector<std::int64_t> Rows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
  }
  // The replay clock's time of each write.
  std::vector<std::int64_t> Times() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  // The (replayed) topic name of each write.
  std::vector<std::string> Topics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return topics_;
  }
  // To be called before the replay starts, because the observer reads the flag at each sample. It
  // stops the check of ok but keeps the failed writes in the log.
  void AllowFailures() { expect_ok_ = false; }

 private:
  // It guards topics_ as well, and is mutable so that the const readers can lock it.
  mutable std::mutex mutex_;  // guards rows_ and times_
  std::condition_variable changed_;
  std::vector<std::int64_t> rows_;
  std::vector<std::int64_t> times_;
  std::vector<std::string> topics_;
  std::atomic<bool> expect_ok_{true};
};

// The replay loop on a simulated clock: time moves only when the loop waits, as far as the test
// lets it, so every write time is exact. The clock starts at 0; the replayers made here do not
// wait for readers and have a start delay of one second, so the first sample goes out at 1 s.
// Samples are opaque bytes of one topic without a type (a raw writer).
class SimulatedReplayTest : public ReplayerTest {
 protected:
  // The brace form {0} gives an offset and leaves the row on topic 1, "Timed". Rows get the ids 1,
  // 2, 3 and so on in the order listed, and the tests name them by those ids.
  struct Row {
    std::int64_t offset_ns;  // recorded time, from the recording's start
    std::uint32_t topic_id = 1;
  };

  // A record file with the rows (topic 1 is "Timed"; topic ids up to `more_topics.size() + 1`
  // are the further topics named there; others have no topics row).
  std::string MakeFile(const std::vector<Row> &rows, const std::vector<std::string> &more_topics = {}) {
    // The counter gives each file its own name, so one test can build several in the same
    // directory.
    const std::string path = dir_.File("timed" + std::to_string(++files_) + ".sqlite3");
    RecordFileBuilder file(path);
    // Rows refer to topics by number, so the ids must come out in the order of creation, starting
    // at 1. If this failed, the further topics would be off as well.
    EXPECT_EQ(file.Topic("Timed", "rnrtest::Opaque"), 1u);
    for (const std::string &name : more_topics) file.Topic(name, "rnrtest::Opaque");
    std::uint8_t n = 0;
    for (const Row &row : rows) file.Sample(row.topic_id, kRecordStart + row.offset_ns, {0x00, 0x01, 0x00, 0x00, n++});
    return path;
  }

  // A replayer for a file of the rows on `clock`, on `domain`, reporting to `written`.
  std::unique_ptr<Replayer> MakeReplayer(const std::vector<Row> &rows, int domain, SimulatedClock &clock,
                                         WrittenLog &written) {
    // The short form writes the file and sets nothing but the domain; the form below does the
    // rest.
    rnr::core::replay::ReplaySettings settings;
    settings.domain_id = domain;
    return MakeReplayer(MakeFile(rows), settings, clock, written);
  }

  // A replayer for the file with the settings; null when Init refuses them.
  std::unique_ptr<Replayer> MakeReplayer(const std::string &path, rnr::core::replay::ReplaySettings settings,
                                         SimulatedClock &clock, WrittenLog &written) {
    // The replayer keeps the address of the clock, so the clock must live longer than the
    // replayer. Tests declare clock, log and replayer in that order for this reason.
    auto replayer = std::make_unique<Replayer>(&clock);
    // The fixture's two fields win over what the caller put in the settings. A test that wants
    // another wait or start delay must change the fields before it calls this function.
    settings.wait_for_readers_ns = wait_for_readers_ns_;
    settings.start_delay_ns = start_delay_ns_;
    // A refused file or setting gives null, so callers that go on to use the replayer should check
    // it first.
    if (!replayer->Init(path, settings)) return nullptr;
    replayer->SetWaitForReaders(wait_for_readers_ns_);
    replayer->SetStartDelay(start_delay_ns_);
    replayer->SetReplayFinishedHandler(CountFinished);
    replayer->SetSampleWrittenObserver(written.Observer());
    return replayer;
  }

  // Waits for exactly this number of calls, so a handler that ran once too often makes it time
  // out. The 10 s are real time and guard against a hang.
  static bool WaitForFinished(int calls) {
    return WaitUntil([calls] { return g_finished_calls.load() == calls; }, 10s);
  }

  int files_ = 0;
  std::int64_t wait_for_readers_ns_ = 0;
  std::int64_t start_delay_ns_ = kSecond;
};

TEST_F(SimulatedReplayTest, GapsFollowTheRecordingExactlyAndEarlierTimestampsGoOutAtOnce) {
  const std::vector<Row> rows = {
      {0},                    // 1: after the one-second start delay
      {500 * kMs},            // 2
      {500 * kMs + kMs / 2},  // 3: half a millisecond later, not skipped
      {300 * kMs},            // 4: stored after a later one: at once
      {800 * kMs},            // 5: paced against the latest timestamp
      {800 * kMs},            // 6: the same timestamp: together
      {900 * kMs, 99},        // 7: a topic without writer: paced, not written
      {1000 * kMs},           // 8
  };
  SimulatedClock clock;
  WrittenLog written;
  auto replayer = MakeReplayer(rows, 103, clock, written);
  // The limit can be set before the start because the clock does not run there by itself: it moves
  // when the loop waits. The replay ends at 2 s although it may go up to 60 s.
  clock.RunTo(60 * kSecond);
  replayer->Start();
  ASSERT_TRUE(WaitForFinished(1));
  // Row 7 is missing because its topic id 99 has no topics row. The rows around it show that such
  // a sample neither stops the replay nor shifts the later ones.
  EXPECT_EQ(written.Rows(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 8}));
  EXPECT_EQ(written.Times(), (std::vector<std::int64_t>{kSecond, kSecond + 500 * kMs, kSecond + 500 * kMs + kMs / 2,
                                                         kSecond + 500 * kMs + kMs / 2, kSecond + 800 * kMs,
                                                         kSecond + 800 * kMs, 2 * kSecond}));
  EXPECT_EQ(clock.NowNs(), 2 * kSecond) << "the end of the data ends the replay";
  EXPECT_EQ(replayer->GetState(), Replayer::kRunning) << "the end of the data keeps the state";
  replayer->Stop();
  EXPECT_EQ(g_finished_calls.load(), 1);
}

TEST_F(SimulatedReplayTest, APauseHoldsThePendingSampleAndTheResumeGoesOnFromWhereItStopped) {
  // A, B and C recorded 2 s apart; a pause 1 s after A; a resume 10 s later.
  SimulatedClock clock;
  WrittenLog written;
  auto replayer = MakeReplayer({{0}, {2 * kSecond}, {4 * kSecond}}, 104, clock, written);
  clock.RunTo(2 * kSecond);
  replayer->Start();
  // WaitUntilHeldAt lines up the two threads: the loop has written A at 1 s and now waits at the
  // limit. Without it the pause could arrive at an unknown point of the replay.
  ASSERT_TRUE(clock.WaitUntilHeldAt(2 * kSecond, 10s)) << "waiting for B, due at 3 s";
  replayer->Pause();
  // The clock runs on through the pause, so ten simulated seconds pass in which B, due at 3 s,
  // would have gone out.
  clock.RunTo(12 * kSecond);
  ASSERT_TRUE(clock.WaitUntilHeldAt(12 * kSecond, 10s));
  EXPECT_EQ(written.Rows().size(), 1u) << "nothing is written while paused, B included";
  replayer->Resume();
  clock.RunTo(60 * kSecond);
  ASSERT_TRUE(WaitForFinished(1));
  // B had one second left when the pause came at 2 s, so a resume at 12 s makes it due at 13 s. C
  // follows two seconds later, at 15 s.
  EXPECT_EQ(written.Times(), (std::vector<std::int64_t>{kSecond, 13 * kSecond, 15 * kSecond}))
      << "B keeps the second it still had to wait, C its gap after B";
  replayer->Stop();
  EXPECT_EQ(g_finished_calls.load(), 1);
}

TEST_F(SimulatedReplayTest, StopDuringALongGapEndsWithoutThePendingSample) {
  SimulatedClock clock;
  WrittenLog written;
  auto replayer = MakeReplayer({{0}, {60 * kSecond}, {120 * kSecond}}, 105, clock, written);
  // At 11 s the first sample is out and the second is not due before 61 s, so the stop falls well
  // inside the gap.
  clock.RunTo(11 * kSecond);
  replayer->Start();
  ASSERT_TRUE(clock.WaitUntilHeldAt(11 * kSecond, 10s));
  replayer->Stop();
  // There is no wait here on purpose: Stop must not return before the handler has run.
  EXPECT_EQ(g_finished_calls.load(), 1) << "the handler has run when stop returns";
  EXPECT_EQ(written.Times(), (std::vector<std::int64_t>{kSecond}));
  EXPECT_EQ(replayer->GetState(), Replayer::kStopped);
}

TEST_F(SimulatedReplayTest, APausedReplayEndsOnStopOrDestroyWithoutWritingMore) {
  for (bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stop, then destroy" : "destroy while paused");
    g_finished_calls.store(0);
    SimulatedClock clock;
    WrittenLog written;
    auto replayer = MakeReplayer({{0}, {200 * kMs}}, 106, clock, written);
    // The clock cannot leave 0 until RunTo is called, so the pause always comes before the first
    // sample, which is due at 1 s.
    replayer->Start();
    replayer->Pause();
    clock.RunTo(5 * kSecond);
    ASSERT_TRUE(clock.WaitUntilHeldAt(5 * kSecond, 10s)) << "paused past the start delay";
    if (stop_first) replayer->Stop();
    replayer.reset();
    // One call is expected both ways: after a stop the destructor must not report the end again,
    // and without a stop it must report it.
    EXPECT_EQ(g_finished_calls.load(), 1);
    EXPECT_TRUE(written.Rows().empty());
    EXPECT_EQ(clock.NowNs(), 5 * kSecond);
  }
}

TEST_F(SimulatedReplayTest, APauseBeforeTheFirstSampleHoldsTheReplayAndStopThenStartBeginsAgain) {
  SimulatedClock clock;
  WrittenLog written;
  auto replayer = MakeReplayer({{0}, {100 * kMs}, {200 * kMs}}, 111, clock, written);
  replayer->Start();
  replayer->Pause();
  clock.RunTo(5 * kSecond);
  ASSERT_TRUE(clock.WaitUntilHeldAt(5 * kSecond, 10s));
  EXPECT_TRUE(written.Rows().empty());
  // The start delay of one second ran out during the pause, so the first sample is overdue and
  // goes out at 5 s, where the clock is held.
  replayer->Resume();
  ASSERT_TRUE(written.WaitForCount(1, 10s)) << "the first sample goes out as soon as it is read";
  clock.RunTo(60 * kSecond);
  ASSERT_TRUE(WaitForFinished(1));
  EXPECT_EQ(replayer->GetState(), Replayer::kRunning) << "the end of the data keeps the state";

  replayer->Stop();
  EXPECT_EQ(g_finished_calls.load(), 1);
  // The limit of 60 s from the earlier RunTo still holds, so the second run needs no further push
  // of the clock.
  replayer->Start();
  ASSERT_TRUE(WaitForFinished(2));
  replayer->Stop();
  EXPECT_EQ(g_finished_calls.load(), 2);
  // The second run starts again at the first sample, after its own start delay.
  EXPECT_EQ(written.Rows(), (std::vector<std::int64_t>{1, 2, 3, 1, 2, 3}));
  // The first run ends at 5.2 s and the second adds its own start delay of 1 s, so its first
  // sample is written at 6.2 s.
  const std::int64_t again = 5 * kSecond + 200 * kMs + kSecond;
  EXPECT_EQ(written.Times(), (std::vector<std::int64_t>{5 * kSecond, 5 * kSecond + 100 * kMs, 5 * kSecond + 200 * kMs,
                                                         again, again + 100 * kMs, again + 200 * kMs}));
}

// The settings on the simulated clock. Files have rows at the given recorded offsets; the replay
// starts after the fixture's one-second start delay.
using rnr::core::replay::ReplayRate;
using rnr::core::replay::ReplaySettings;

ReplaySettings SettingsOn(int domain) {
  ReplaySettings settings;
  settings.domain_id = domain;
  return settings;
}

// The rate is given in millionths, so 2000000 is double speed and 500000 is half. The false leaves
// the mode that ignores gaps switched off.
ReplayRate Rate(std::int64_t millionths) { return ReplayRate{millionths, false}; }

TEST_F(SimulatedReplayTest, TheRateScalesEveryGapFromTheAnchorAndMaxSpeedKeepsTheOrder) {
  // The fourth row is stored after a later one: it goes out at once at any rate.
  const std::vector<Row> rows = {{0}, {100 * kMs}, {300 * kMs}, {250 * kMs}, {1000 * kMs}};
  // At rate 2 the offset of 300 ms becomes 150 ms, at rate 0.5 it becomes 600 ms. The row at 250
  // ms shares the time of the row before it in each case, and with no pacing all five go out at 1
  // s.
  struct Case {
    const char *what;
    ReplayRate rate;
    std::vector<std::int64_t> times;
  } cases[] = {
      {"rate 2", Rate(2000000), {kSecond, kSecond + 50 * kMs, kSecond + 150 * kMs, kSecond + 150 * kMs, kSecond + 500 * kMs}},
      {"rate 0.5", Rate(500000), {kSecond, kSecond + 200 * kMs, kSecond + 600 * kMs, kSecond + 600 * kMs, 3 * kSecond}},
      {"rate 1", Rate(1000000), {kSecond, kSecond + 100 * kMs, kSecond + 300 * kMs, kSecond + 300 * kMs, 2 * kSecond}},
      {"as fast as possible", ReplayRate{ReplayRate::kOne, true}, {kSecond, kSecond, kSecond, kSecond, kSecond}},
  };
  const std::string path = MakeFile(rows);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_finished_calls.store(0);
    SimulatedClock clock;
    WrittenLog written;
    ReplaySettings settings = SettingsOn(115);
    settings.rate = c.rate;
    auto replayer = MakeReplayer(path, settings, clock, written);
    ASSERT_NE(replayer, nullptr);
    clock.RunTo(60 * kSecond);
    replayer->Start();
    ASSERT_TRUE(WaitForFinished(1));
    EXPECT_EQ(written.Rows(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(written.Times(), c.times);
    replayer->Stop();
  }
}

TEST_F(SimulatedReplayTest, RoundsFollowEachOtherByTheMeanGapAndForeverRunsUntilStopped) {
  const std::string path = MakeFile({{0}, {100 * kMs}, {200 * kMs}});
  {
    SimulatedClock clock;
    WrittenLog written;
    ReplaySettings settings = SettingsOn(116);
    settings.rounds = 3;
    auto replayer = MakeReplayer(path, settings, clock, written);
    ASSERT_NE(replayer, nullptr);
    clock.RunTo(60 * kSecond);
    replayer->Start();
    ASSERT_TRUE(WaitForFinished(1));
    EXPECT_EQ(written.Rows(), (std::vector<std::int64_t>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
    std::vector<std::int64_t> expected;
    // The span of 200 ms holds two gaps, so the mean gap is 100 ms and a round lasts 300 ms. Round
    // 2 therefore starts at 1.3 s, and the nine samples are evenly 100 ms apart across the round
    // borders.
    for (int i = 0; i < 9; ++i) expected.push_back(kSecond + i * 100 * kMs);
    EXPECT_EQ(written.Times(), expected) << "a round is the span and one mean gap: 300 ms";
    const auto progress = replayer->Progress();
    EXPECT_EQ(progress.round, 3);
    EXPECT_EQ(progress.samples_written, 9u);
    EXPECT_EQ(progress.samples_per_round, 3u);
    EXPECT_EQ(progress.round_length_ns, 300 * kMs);
    EXPECT_TRUE(progress.finished);
    replayer->Stop();
  }
  {
    g_finished_calls.store(0);
    SimulatedClock clock;
    WrittenLog written;
    ReplaySettings settings = SettingsOn(116);
    // Zero rounds means no end: the replay goes on until Stop.
    settings.rounds = 0;
    auto replayer = MakeReplayer(path, settings, clock, written);
    ASSERT_NE(replayer, nullptr);
    // Ten rounds take 3000 ms, so sample 31 goes out at 1 s + 3000 ms and the next is due 100 ms
    // later. Holding the clock at 3050 ms puts the stop between the two.
    clock.RunTo(kSecond + 3000 * kMs + 50 * kMs);
    replayer->Start();
    ASSERT_TRUE(clock.WaitUntilHeldAt(kSecond + 3050 * kMs, 10s));
    EXPECT_EQ(written.Rows().size(), 31u) << "ten rounds and the first sample of the eleventh";
    EXPECT_EQ(replayer->Progress().round, 11);
    replayer->Stop();
    EXPECT_EQ(written.Rows().size(), 31u) << "stop ends the replay without the sample that was waiting";
  }
}

TEST_F(SimulatedReplayTest, AnOffsetOrStartTimeAndADurationOrEndTimeSelectTheRange) {
  std::vector<Row> rows;
  // Row id i + 1 lies at i * 100 ms, so the range from 250 ms up to 650 ms holds ids 4 to 7,
  // recorded at 300 to 600 ms.
  for (int i = 0; i < 10; ++i) rows.push_back({i * 100 * kMs});
  const std::string path = MakeFile(rows);
  struct Case {
    const char *what;
    ReplaySettings::Start start;
    std::int64_t start_ns;
    ReplaySettings::End end;
    std::int64_t end_ns;
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> times;  // from the end of the start delay
  } cases[] = {
      {"offset 250 ms, 400 ms long: the first sample keeps its 50 ms from the start point",
       ReplaySettings::Start::kOffset, 250 * kMs, ReplaySettings::End::kDuration, 400 * kMs,
       {4, 5, 6, 7}, {50 * kMs, 150 * kMs, 250 * kMs, 350 * kMs}},
      {"the same as absolute times", ReplaySettings::Start::kTime, kRecordStart + 250 * kMs, ReplaySettings::End::kTime,
       kRecordStart + 650 * kMs, {4, 5, 6, 7}, {50 * kMs, 150 * kMs, 250 * kMs, 350 * kMs}},
      {"an end time alone; the end is exclusive", ReplaySettings::Start::kFirstSample, 0, ReplaySettings::End::kTime,
       kRecordStart + 200 * kMs, {1, 2}, {0, 100 * kMs}},
      {"an offset on a sample", ReplaySettings::Start::kOffset, 800 * kMs, ReplaySettings::End::kEndOfData, 0, {9, 10},
       {0, 100 * kMs}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_finished_calls.store(0);
    SimulatedClock clock;
    WrittenLog written;
    ReplaySettings settings = SettingsOn(117);
    settings.start = c.start;
    settings.start_ns = c.start_ns;
    settings.end = c.end;
    settings.end_ns = c.end_ns;
    auto replayer = MakeReplayer(path, settings, clock, written);
    ASSERT_NE(replayer, nullptr);
    // The number of samples in the range is already known after Init, before the replay starts.
    EXPECT_EQ(replayer->Progress().samples_per_round, c.rows.size());
    clock.RunTo(60 * kSecond);
    replayer->Start();
    ASSERT_TRUE(WaitForFinished(1));
    EXPECT_EQ(written.Rows(), c.rows);
    std::vector<std::int64_t> times = written.Times();
    // Takes off the start delay, so that 0 in the table stands for the start point of the range. A
    // first sample at 300 ms with a start at 250 ms then shows as 50 ms.
    for (std::int64_t &t : times) t -= kSecond;
    EXPECT_EQ(times, c.times);
    replayer->Stop();
  }
}

TEST_F(SimulatedReplayTest, TopicsAreChosenByNameOrPatternAndPublishedUnderTheirNewNames) {
  // Topics 1 Timed, 2 Status, 3 Debug/Timed, 4 Debug/Status, one sample each, 100 ms apart.
  const std::string path =
      MakeFile({{0, 1}, {100 * kMs, 2}, {200 * kMs, 3}, {300 * kMs, 4}}, {"Status", "Debug/Timed", "Debug/Status"});
  // `topics` holds whole names, while include and exclude hold regular expressions searched for
  // within a name. `written` lists the names after remapping, in the order of the writes.
  struct Case {
    const char *what;
    std::vector<std::string> topics, include, exclude;
    std::vector<std::pair<std::string, std::string>> remaps;
    std::vector<std::string> written;  // replayed names in order
    std::int64_t first_ns;             // of the first write, from the end of the start delay
  } cases[] = {
      {"everything", {}, {}, {}, {}, {"Timed", "Status", "Debug/Timed", "Debug/Status"}, 0},
      {"by name: the timeline starts at the first chosen sample", {"Status"}, {}, {}, {}, {"Status"}, 0},
      {"by pattern, anywhere in the name", {}, {"Timed"}, {}, {}, {"Timed", "Debug/Timed"}, 0},
      {"a pattern less its exclusions", {}, {"^Debug/"}, {"Status$"}, {}, {"Debug/Timed"}, 0},
      {"exclusions alone leave out of everything", {}, {}, {"^Debug/"}, {}, {"Timed", "Status"}, 0},
      {"a name is chosen whatever the exclusions", {"Debug/Status"}, {}, {"Debug"}, {}, {"Debug/Status"}, 0},
      {"renamed, the type unchanged", {"Timed", "Status"}, {}, {}, {{"Status", "Health"}}, {"Timed", "Health"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_finished_calls.store(0);
    SimulatedClock clock;
    WrittenLog written;
    ReplaySettings settings = SettingsOn(118);
    settings.topics = c.topics;
    settings.include_patterns = c.include;
    settings.exclude_patterns = c.exclude;
    settings.remaps = c.remaps;
    auto replayer = MakeReplayer(path, settings, clock, written);
    ASSERT_NE(replayer, nullptr);
    clock.RunTo(60 * kSecond);
    replayer->Start();
    ASSERT_TRUE(WaitForFinished(1));
    EXPECT_EQ(written.Topics(), c.written);
    ASSERT_FALSE(written.Times().empty());
    // For "Status" alone the first sample was recorded at 100 ms, yet it goes out right after the
    // start delay: topics that are left out do not add to the timeline.
    EXPECT_EQ(written.Times()[0] - kSecond, c.first_ns);
    // The list holds the chosen topics, so each must have written exactly its one sample. The type
    // name stays the recorded one even where the topic was renamed.
    for (const auto *topic : replayer->Topics()) {
      EXPECT_EQ(topic->type_name, "rnrtest::Opaque");
      EXPECT_EQ(topic->written.load(), 1u) << topic->recorded_name;
    }
    replayer->Stop();
  }
}

TEST_F(SimulatedReplayTest, SettingsThatDoNotFitTheFileAreRefusedWithTheReason) {
  const std::string path = dir_.File("two_types.sqlite3");
  {
    RecordFileBuilder file(path);
    file.Sample(file.Topic("Timed", "rnrtest::Opaque"), kRecordStart, {0x00, 0x01, 0x00, 0x00, 0x01});
    file.Sample(file.Topic("Status", "rnrtest::Other"), kRecordStart + 100 * kMs, {0x00, 0x01, 0x00, 0x00, 0x02});
  }
  // `set` changes one thing in otherwise valid settings, so the refusal has a single cause. A null
  // message marks the case where the line is checked by a fixed part of its text, not as a whole.
  struct Case {
    const char *what;
    std::function<void(ReplaySettings &)> set;
    const char *message;
  } cases[] = {
      {"a named topic the file lacks", [](ReplaySettings &s) { s.topics = {"Missing"}; },
       "Replayer Cannot replay topic Missing: the file has no topic of that name"},
      {"a remap of a topic the file lacks", [](ReplaySettings &s) { s.remaps = {{"Missing", "X"}}; },
       "Replayer Cannot remap topic Missing: no replayed topic of the file has that name"},
      {"two remaps of one topic",
       [](ReplaySettings &s) { s.remaps = {{"Timed", "A"}, {"Timed", "B"}}; },
       "Replayer Cannot replay with these settings: topic Timed is remapped twice"},
      {"a remap onto a name no writer takes", [](ReplaySettings &s) { s.remaps = {{"Timed", "Timed.v2"}}; },
       "Replayer Cannot replay with these settings: topic Timed cannot be replayed as Timed.v2: a topic name holds only "
       "letters, digits, _ and /, and does not start with a digit"},
      {"a remap onto a topic of another type", [](ReplaySettings &s) { s.remaps = {{"Status", "Timed"}}; },
       "Replayer Cannot publish topics Timed (type rnrtest::Opaque) and Status (type rnrtest::Other) both as Timed: a "
       "topic has one type"},
      {"a pattern that is no regular expression", [](ReplaySettings &s) { s.include_patterns = {"(x"}; },
       nullptr},
      {"a rate out of range", [](ReplaySettings &s) { s.rate = Rate(20000 * ReplayRate::kOne); },
       "Replayer Cannot replay with these settings: the rate must be between 0.01 and 100"},
      {"a pattern that chooses nothing", [](ReplaySettings &s) { s.include_patterns = {"^Nothing$"}; },
       "Replayer Nothing to replay: no sample of the selected topics lies in the selected range"},
      {"a range after the data", [](ReplaySettings &s) { s.start = ReplaySettings::Start::kOffset; s.start_ns = 10 * kSecond; },
       "Replayer Nothing to replay: no sample of the selected topics lies in the selected range"},
      {"an end before the start", [](ReplaySettings &s) {
         s.start = ReplaySettings::Start::kTime; s.start_ns = kRecordStart + kSecond;
         s.end = ReplaySettings::End::kTime; s.end_ns = kRecordStart; },
       "Replayer Cannot replay with these settings: the end time is not after the start time"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, so the count of 1 below cannot be met by the line of an earlier
    // case.
    LogCapture log(0);
    SimulatedClock clock;
    WrittenLog written;
    ReplaySettings settings = SettingsOn(119);
    c.set(settings);
    EXPECT_EQ(MakeReplayer(path, settings, clock, written), nullptr);
    if (c.message != nullptr) {
      EXPECT_EQ(log.Count(c.message, 4), 1);
    } else {
      EXPECT_EQ(log.CountContaining("is not a regular expression"), 1);
    }
  }
}

// Rows one second apart (ids 1..10 at 0..9 s); the first goes out at 1 s.
TEST_F(SimulatedReplayTest, StepAndSeekReanchorTheScheduleWithoutBurstsOrRepeats) {
  std::vector<Row> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({i * kSecond});
  const std::string path = MakeFile(rows);
  SimulatedClock clock;
  WrittenLog written;
  auto replayer = MakeReplayer(path, SettingsOn(120), clock, written);
  ASSERT_NE(replayer, nullptr);
  // Row n is due at n seconds, so at 3.5 s rows 1 to 3 are out and the loop is waiting for row 4.
  const std::int64_t t = 3 * kSecond + 500 * kMs;
  clock.RunTo(t);
  replayer->Start();
  ASSERT_TRUE(clock.WaitUntilHeldAt(t, 10s)) << "row 4 is due at 4 s";
  replayer->Step();
  ASSERT_TRUE(written.WaitForCount(4, 10s)) << "the step takes the sample that was waiting";
  EXPECT_EQ(replayer->GetState(), Replayer::kPaused);
  // The first step also paused the replay, so this one writes row 5 from the paused state. The
  // clock has not moved since 3.5 s.
  replayer->Step();
  ASSERT_TRUE(written.WaitForCount(5, 10s));
  auto progress = replayer->Progress();
  EXPECT_EQ(progress.position_ns, 4 * kSecond);
  EXPECT_EQ(progress.samples_written, 5u);

  // 7.5 s lies between row 8 at 7 s and row 9 at 8 s, so rows 6 to 8 are passed over and must not
  // go out in a burst.
  replayer->Seek(7 * kSecond + 500 * kMs);  // paused: nothing goes out
  // The new position is polled for because the replay thread takes up the seek in its own time.
  ASSERT_TRUE(WaitUntil([&] { return replayer->Progress().position_ns == 7 * kSecond + 500 * kMs; }, 10s));
  EXPECT_EQ(written.Rows().size(), 5u);
  clock.RunTo(t + 2 * kSecond);
  ASSERT_TRUE(clock.WaitUntilHeldAt(t + 2 * kSecond, 10s));
  replayer->Resume();
  // Row 9 (8 s) is half a second after the seek position; the paused time does not count.
  ASSERT_TRUE(clock.WaitUntilHeldAt(t + 2 * kSecond, 10s));
  clock.RunTo(t + 3 * kSecond);
  ASSERT_TRUE(clock.WaitUntilHeldAt(t + 3 * kSecond, 10s)) << "row 10 is due at the start of the next second";
  EXPECT_EQ(written.Rows(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 9}));
  // The resume came at 5.5 s on the clock and row 9 lies half a second after the seek position, so
  // it is written at 6 s.
  EXPECT_EQ(written.Times().back(), t + 2 * kSecond + 500 * kMs);

  // Back while waiting: the waiting sample (row 10) is dropped, the replay goes on from 1 s.
  replayer->Seek(kSecond);
  clock.RunTo(60 * kSecond);
  ASSERT_TRUE(WaitForFinished(1));
  const std::int64_t back = t + 3 * kSecond;
  EXPECT_EQ(written.Rows(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 9, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const std::vector<std::int64_t> times = written.Times();
  // The first six writes came before the seek, so index 6 is row 2 and index 14 is row 10.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(times[6 + i], back + i * kSecond) << "row " << i + 2;
  replayer->Stop();
}

TEST_F(SimulatedReplayTest, WritesThatFailAndTopicsWithoutAWriterAreCountedPerTopic) {
  const std::string path = dir_.File("failing.sqlite3");
  {
    // Three topics, three outcomes: one whose metastring does not parse and gets no writer, one
    // with a writer but zero-length samples, and one that works. Their samples alternate, so a
    // failure has to leave the next topic untouched.
    RecordFileBuilder file(path);
    const std::uint32_t broken = file.Topic("Broken", "rnrtest::Broken", "@topic struct Broken { long x }", false);
    const std::uint32_t empty = file.Topic("Empty", "rnrtest::Opaque");
    const std::uint32_t fine = file.Topic("Fine", "rnrtest::Opaque");
    for (int i = 0; i < 3; ++i) {
      file.Sample(broken, kRecordStart + i * kMs, {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
      file.Sample(empty, kRecordStart + i * kMs, {});
      file.Sample(fine, kRecordStart + i * kMs, {0x00, 0x01, 0x00, 0x00, 0x07});
    }
  }
  LogCapture log(0);
  SimulatedClock clock;
  WrittenLog written;
  // Without this the observer would fail the test as soon as a failed write was reported.
  written.AllowFailures();
  auto replayer = MakeReplayer(path, SettingsOn(121), clock, written);
  ASSERT_NE(replayer, nullptr);
  EXPECT_EQ(log.Count("Replayer Cannot create datawriter", 4), 1);
  clock.RunTo(60 * kSecond);
  replayer->Start();
  ASSERT_TRUE(WaitForFinished(1));
  struct Expected {
    const char *name;
    bool has_writer;
    std::uint64_t written, failed;
  } expected[] = {{"Broken", false, 0, 3}, {"Empty", true, 0, 3}, {"Fine", true, 3, 0}};
  const auto topics = replayer->Topics();
  ASSERT_EQ(topics.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(topics[i]->recorded_name, expected[i].name);
    EXPECT_EQ(topics[i]->data_writer != nullptr, expected[i].has_writer) << expected[i].name;
    EXPECT_EQ(topics[i]->samples_per_round, 3u) << expected[i].name;
    EXPECT_EQ(topics[i]->written.load(), expected[i].written) << expected[i].name;
    EXPECT_EQ(topics[i]->failed.load(), expected[i].failed) << expected[i].name;
  }
  const auto progress = replayer->Progress();
  EXPECT_TRUE(progress.failed);
  EXPECT_EQ(progress.samples_written, 3u);
  EXPECT_EQ(progress.samples_failed, 6u);
  replayer->Stop();
}

TEST_F(SimulatedReplayTest, AFileCutShortDuringTheReplayEndsItWithAReadError) {
  const std::string path = dir_.File("cut.sqlite3");
  constexpr int kRows = 2000;
  {
    RecordFileBuilder file(path);
    const std::uint32_t topic = file.Topic("Timed", "rnrtest::Opaque");
    // With 1000 bytes a row, 2000 rows make about 2 MB. The file is then large enough that cutting
    // it to a quarter removes rows the replay has not yet read.
    std::vector<std::uint8_t> bytes(1000, 0x55);
    bytes[0] = 0x00;
    bytes[1] = 0x01;
    file.Database().StartBulkInsertData();
    for (int i = 0; i < kRows; ++i) file.Sample(topic, kRecordStart + i * kMs, bytes);
  }
  SimulatedClock clock;
  WrittenLog written;
  auto replayer = MakeReplayer(path, SettingsOn(122), clock, written);
  ASSERT_NE(replayer, nullptr);
  // Row i is due i ms after the start delay, so at 10.5 ms the eleven rows at 0 to 10 ms are out.
  // The loop is held there, and the file is cut at a known point of the replay.
  clock.RunTo(kSecond + 10 * kMs + kMs / 2);
  replayer->Start();
  ASSERT_TRUE(clock.WaitUntilHeldAt(kSecond + 10 * kMs + kMs / 2, 10s));
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 4);
  // The capture starts after the cut, so it covers what is logged from here on.
  LogCapture log(0);
  clock.RunTo(60 * kSecond);
  ASSERT_TRUE(WaitForFinished(1));
  const auto progress = replayer->Progress();
  EXPECT_TRUE(progress.failed);
  // Eleven were written before the cut, so more than 10 is certain. How many more come from data
  // already read is not fixed, so the test asks only that the replay ends short of all 2000.
  EXPECT_GT(progress.samples_written, 10u);
  EXPECT_LT(progress.samples_written, static_cast<std::uint64_t>(kRows));
  EXPECT_FALSE(replayer->ReadError().empty());
  EXPECT_EQ(log.CountContaining("; the replay ends here"), 1) << replayer->ReadError();
  replayer->Stop();
}

TEST_F(ReplayerTest, FilesThatCannotBeReplayedAreRefusedWithTheReason) {
  constexpr int kDomain = 107;
  const std::string text_file = dir_.File("notes.txt");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path is opened below.
  std::ofstream(text_file) << "this is not a record file, it only has a name\n" << std::string(4096, 'x');
  const std::string no_topics = dir_.File("empty.sqlite3");
  { RecordFileBuilder file(no_topics); }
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
  // A null path is refused with a null handle, and destroying a null handle must do nothing.
  EXPECT_EQ(rnr_replayer_create(nullptr, kDomain), nullptr);
  rnr_replayer_destroy(nullptr);
}

TEST_F(SimulatedReplayTest, AFileOfEmptyTopicsReplaysNothingAndFinishesWithoutWaiting) {
  const std::string path = dir_.File("hollow.sqlite3");
  {
    RecordFileBuilder file(path);
    file.Topic("First", "rnrtest::Keyed");
    file.Topic("Second", "rnrtest::Unkeyed");
  }
  LogCapture log(0);
  SimulatedClock clock;
  // Built directly and not through MakeReplayer, so the wait for readers and the start delay keep
  // the replayer's own defaults. The clock must still be at 0 at the end, as there is no writer to
  // wait for.
  Replayer replayer(&clock);
  ASSERT_TRUE(replayer.Init(path, 108));
  EXPECT_EQ(log.Count("Replayer No data! Skip creating datawriter info on topic(name: First, type_name: rnrtest::Keyed)", 2), 1);
  EXPECT_EQ(log.Count("Replayer No data! Skip creating datawriter info on topic(name: Second, type_name: rnrtest::Unkeyed)", 2), 1);
  EXPECT_EQ(log.CountContaining("Replayer Create DataWriter"), 0);
  replayer.SetReplayFinishedHandler(CountFinished);
  clock.RunTo(60 * kSecond);
  replayer.Start();
  ASSERT_TRUE(WaitForFinished(1));
  EXPECT_EQ(clock.NowNs(), 0) << "no writer, nothing to wait for";
  EXPECT_EQ(log.CountContaining("for readers"), 0);
  replayer.Stop();
  EXPECT_EQ(g_finished_calls.load(), 1);
}

// The wait for readers with its defaults, where no reader is on the domain: it ends once
// discovery has run the settle time and has been quiet since, with nothing matched.
TEST_F(SimulatedReplayTest, TheDefaultWaitEndsWhenDiscoveryHasSettledWithoutReaders) {
  // The wait looks for readers at fixed intervals. If the settle time were no multiple of the
  // interval, the wait would end at a later look and the exact write times below would not hold.
  static_assert(Replayer::kDiscoverySettleNs % Replayer::kReaderPollNs == 0, "the wait looks at the settle time");
  // MakeReplayer passes these fields on, so they are changed before it is called. With no start
  // delay, the first write time is the length of the wait itself.
  wait_for_readers_ns_ = Replayer::kDefaultWaitForReadersNs;
  start_delay_ns_ = 0;
  LogCapture log(2);
  SimulatedClock clock;
  WrittenLog written;
  auto replayer = MakeReplayer({{0}, {100 * kMs}}, 112, clock, written);
  clock.RunTo(60 * kSecond);
  replayer->Start();
  ASSERT_TRUE(WaitForFinished(1));
  EXPECT_EQ(written.Times(), (std::vector<std::int64_t>{Replayer::kDiscoverySettleNs, Replayer::kDiscoverySettleNs + 100 * kMs}));
  EXPECT_EQ(log.Count("Replayer Waited 1.500 s for readers; found: 'Timed' no reader", 2), 1);
  replayer->Stop();

  // Started again, discovery has long settled: no wait.
  replayer->Start();
  ASSERT_TRUE(WaitForFinished(2));
  const std::int64_t again = Replayer::kDiscoverySettleNs + 100 * kMs;
  // Index 2 is the first write of the second run. It has the time at which the first run ended,
  // since neither a wait nor a delay comes in between.
  EXPECT_EQ(written.Times()[2], again);
  EXPECT_EQ(log.Count("Replayer Waited 0.000 s for readers; found: 'Timed' no reader", 2), 1);
  replayer->Stop();
}

// A bound shorter than the settle time ends the wait undecided; the start delay follows it.
TEST_F(SimulatedReplayTest, TheWaitGivesUpAtItsBoundAndTheStartDelayFollows) {
  wait_for_readers_ns_ = 500 * kMs;
  start_delay_ns_ = 250 * kMs;
  LogCapture log(2);
  SimulatedClock clock;
  WrittenLog written;
  auto replayer = MakeReplayer({{0}}, 113, clock, written);
  clock.RunTo(60 * kSecond);
  replayer->Start();
  ASSERT_TRUE(WaitForFinished(1));
  // The wait uses up its bound of 500 ms and the start delay adds 250 ms, so the sample goes out
  // at 750 ms. The delay is added after the wait and does not run alongside it.
  EXPECT_EQ(written.Times(), (std::vector<std::int64_t>{750 * kMs}));
  EXPECT_EQ(log.Count("Replayer Gave up waiting for readers after 0.500 s, before discovery had settled; found so far: "
                      "'Timed' no reader", 2),
            1);
  replayer->Stop();
}

TEST_F(SimulatedReplayTest, StopOrDestroyDuringTheWaitForReadersEndsItAtOnce) {
  for (bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stop" : "destroy");
    g_finished_calls.store(0);
    wait_for_readers_ns_ = Replayer::kDefaultWaitForReadersNs;
    start_delay_ns_ = 10 * kSecond;
    SimulatedClock clock;
    WrittenLog written;
    auto replayer = MakeReplayer({{0}}, 114, clock, written);
    // One second is less than the settle time of 1.5 s, so the loop is certain to be still in its
    // wait when the stop or the destruction comes.
    clock.RunTo(kSecond);
    replayer->Start();
    ASSERT_TRUE(clock.WaitUntilHeldAt(kSecond, 10s)) << "waiting for discovery to settle";
    const auto before = std::chrono::steady_clock::now();
    if (stop_first) replayer->Stop();
    replayer.reset();
    // Measured in real time, because the simulated clock is held and could not show a loop that
    // hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(g_finished_calls.load(), 1);
    EXPECT_TRUE(written.Rows().empty());
    EXPECT_EQ(clock.NowNs(), kSecond) << "neither the rest of the wait nor the delay ran";
  }
}

}  // namespace
