// What a domain holds, recorded and replayed as a user runs rnr: writers in partitions, latched
// data of transient-local writers, source timestamps, ROS 2 names, and a word for what was asked
// for and not found. Separate processes, the typed test peers on loopback. Domain ids 221-224, 229 and 232.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "peers.h"
#include "rnr/sqlite.h"
#include "test_support.h"

namespace rnr::test {
namespace {

using namespace std::chrono_literals;

const std::string kRnr = RNR_CLI_PATH;
const std::string kPublisher = PublisherPath();
const std::string kSubscriber = SubscriberPath();

// The value of `"key":<digits>` in a JSON line of the subscriber, -1 when absent.
long long JsonInteger(const std::string &line, const std::string &key) {
  const std::string marker = "\"" + key + "\":";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return -1;
  return std::stoll(line.substr(at + marker.size()));
}

// The sample lines (not "ready", not the closing summary) a subscriber printed.
std::vector<std::string> SampleLines(const std::string &out) {
  std::vector<std::string> samples;
  for (const std::string &line : TextLines(out)) {
    if (line.find("\"valid\":true") != std::string::npos) samples.push_back(line);
  }
  return samples;
}

// The source timestamps the file keeps for one topic's samples.
std::set<long long> RecordedSourceTimes(const std::string &path, const std::string &topic) {
  std::set<long long> times;
  sqlite::Connection db;
  if (!db.Open(path, SQLITE_OPEN_READONLY).ok()) return times;
  sqlite::Statement query;
  query.Prepare(db,
                "SELECT s.source_timestamp FROM rnr_sample_sources AS s JOIN data AS d ON d._id = s.data_id "
                "JOIN topics AS t ON t._id = d.topic_id WHERE t.topic_name = ?1",
                "the test's query");
  query.BindText(1, topic);
  while (query.Step() == sqlite::StepResult::kRow) times.insert(query.ColumnInt64(0));
  return times;
}

// Records domain `domain` with `args` until every publisher has ended, then stops it with Ctrl-C.
RunResult RecordWhile(const std::vector<std::string> &args, const std::vector<std::vector<std::string>> &publishers) {
  ChildProcess recorder(kRnr, args, CapturingErrors());
  std::vector<std::unique_ptr<ChildProcess>> running;
  // The recorder's first line says it runs; the publishers wait for its readers besides.
  recorder.WaitForLineMatching([](const std::string &) { return true; }, 200ms);
  for (const auto &publisher : publishers) running.push_back(std::make_unique<ChildProcess>(kPublisher, publisher));
  for (auto &publisher : running) EXPECT_EQ(publisher->Wait(60s), 0);
  recorder.Signal(SIGINT);
  RunResult result;
  result.exit_code = recorder.Wait(30s).value_or(-1);
  result.out = recorder.Out();
  result.err = recorder.Err();
  return result;
}

TEST(DomainCoverage, WritersInEveryPartitionAreRecordedAndReplayedIntoTheirPartitions) {
  TempDir dir;
  const std::string path = dir.File("partitions.sqlite3");
  auto publisher = [](const char *topic, std::vector<std::string> partitions) {
    std::vector<std::string> args = {"--domain", "221", "--topic", topic, "--count", "10", "--rate", "50",
                                     "--wait-readers", "1", "--linger", "1", "--summary"};
    for (const std::string &p : partitions) args.insert(args.end(), {"--partition", p});
    return args;
  };
  RunResult record = RecordWhile({"record", "-a", "-d", "221", "-o", path},
                                 {publisher("part/one", {"robot1"}), publisher("part/two", {"a", "b"}),
                                  publisher("part/default", {})});
  ASSERT_EQ(record.exit_code, 0) << record.out << record.err;
  for (const char *line : {"  part/one (rnrtest::Keyed): 10\n", "  part/two (rnrtest::Keyed): 10\n",
                           "  part/default (rnrtest::Keyed): 10\n"}) {
    EXPECT_NE(record.out.find(line), std::string::npos) << record.out;
  }
  RunResult info = RunProgram(kRnr, {"info", path});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  for (const char *shown : {"partitions=robot1\n", "partitions=a, b\n", "partitions=(default)\n"}) {
    EXPECT_NE(info.out.find(shown), std::string::npos) << info.out;
  }

  // Replayed, each subscriber gets exactly the samples of the writers in its partition, with the
  // source timestamps they were recorded with.
  struct Reader {
    const char *topic;
    std::vector<std::string> partitions;
    int expected;
  } readers[] = {{"part/one", {"robot1"}, 10}, {"part/two", {"b"}, 10}, {"part/default", {}, 10},
                 {"part/one", {}, 0},          {"part/default", {"robot1"}, 0}};
  std::vector<std::unique_ptr<ChildProcess>> subscribers;
  for (const Reader &r : readers) {
    std::vector<std::string> args = {"--domain", "221", "--topic", r.topic, "--count", std::to_string(r.expected),
                                     "--timeout", r.expected == 0 ? "8" : "20"};
    if (r.expected == 0) args[5] = "1";
    for (const std::string &p : r.partitions) args.insert(args.end(), {"--partition", p});
    subscribers.push_back(std::make_unique<ChildProcess>(kSubscriber, args));
    ASSERT_TRUE(subscribers.back()->WaitForLine("ready", 10s));
  }
  RunResult replay = RunProgram(kRnr, {"replay", path, "-d", "221"});
  ASSERT_EQ(replay.exit_code, 0) << replay.err;
  EXPECT_NE(replay.out.find("  source timestamps: as recorded\n"), std::string::npos) << replay.out;
  for (size_t i = 0; i < subscribers.size(); ++i) {
    const Reader &r = readers[i];
    const std::optional<int> exit = subscribers[i]->Wait(30s);
    const std::vector<std::string> samples = SampleLines(subscribers[i]->Out());
    EXPECT_EQ(samples.size(), static_cast<size_t>(r.expected)) << r.topic << " in " << r.partitions.size();
    EXPECT_EQ(exit, r.expected == 0 ? 3 : 0) << r.topic;
    if (r.expected == 0) continue;
    std::set<long long> seen;
    for (const std::string &line : samples) seen.insert(JsonInteger(line, "source_ns"));
    EXPECT_EQ(seen, RecordedSourceTimes(path, r.topic)) << r.topic;
  }

  // With --source-time replay the samples carry the replay's time, later than every recorded one.
  ChildProcess now_reader(kSubscriber, {"--domain", "221", "--topic", "part/default", "--count", "10"});
  ASSERT_TRUE(now_reader.WaitForLine("ready", 10s));
  RunResult again = RunProgram(kRnr, {"replay", path, "-d", "221", "-t", "part/default", "--source-time", "replay"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("  source timestamps: the replay's time"), std::string::npos) << again.out;
  ASSERT_EQ(now_reader.Wait(30s), 0);
  const long long last_recorded = *RecordedSourceTimes(path, "part/default").rbegin();
  for (const std::string &line : SampleLines(now_reader.Out())) EXPECT_GT(JsonInteger(line, "source_ns"), last_recorded);

  // A partition remap moves a partition's samples, and --default-partition drops them all.
  ChildProcess moved(kSubscriber, {"--domain", "221", "--topic", "part/one", "--partition", "robot9", "--count", "10"});
  ChildProcess plain(kSubscriber, {"--domain", "221", "--topic", "part/two", "--count", "10"});
  ASSERT_TRUE(moved.WaitForLine("ready", 10s));
  ASSERT_TRUE(plain.WaitForLine("ready", 10s));
  RunResult remapped = RunProgram(kRnr, {"replay", path, "-d", "221", "-t", "part/one", "--partition-remap",
                                         "robot1:=robot9"});
  ASSERT_EQ(remapped.exit_code, 0) << remapped.err;
  EXPECT_EQ(moved.Wait(30s), 0);
  RunResult flat = RunProgram(kRnr, {"replay", path, "-d", "221", "-t", "part/two", "--default-partition"});
  ASSERT_EQ(flat.exit_code, 0) << flat.err;
  EXPECT_EQ(plain.Wait(30s), 0);
}

TEST(DomainCoverage, PartitionPatternsRestrictTheRecordingAndSayWhatTheyLeftOut) {
  TempDir dir;
  const std::string path = dir.File("robots.sqlite3");
  auto publisher = [](const char *topic, const char *partition) {
    std::vector<std::string> args = {"--domain", "222", "--topic", topic, "--count", "10", "--rate", "20",
                                     "--linger", "1", "--summary", "--delay", "1.5"};
    if (partition != nullptr) args.insert(args.end(), {"--partition", partition});
    return args;
  };
  RunResult record = RecordWhile({"record", "-a", "-d", "222", "-o", path, "--partition", "robot*"},
                                 {publisher("fleet/r7", "robot7"), publisher("fleet/r8", "robot8"),
                                  publisher("fleet/base", nullptr), publisher("fleet/other", "tower")});
  ASSERT_EQ(record.exit_code, 0) << record.out << record.err;
  EXPECT_NE(record.out.find("  fleet/r7 (rnrtest::Keyed): 10\n"), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("  fleet/r8 (rnrtest::Keyed): 10\n"), std::string::npos) << record.out;
  EXPECT_EQ(record.out.find("fleet/base (rnrtest"), std::string::npos) << record.out;
  EXPECT_EQ(record.out.find("fleet/other (rnrtest"), std::string::npos) << record.out;
  // The writers left out are named once each, with the reason, while recording and at the end.
  for (const char *reason : {"topic fleet/base: the writer", "topic fleet/other: the writer"}) {
    EXPECT_NE(record.out.find(reason), std::string::npos) << record.out;
    EXPECT_NE(record.err.find(std::string("rnr record: not recorded: ") + reason), std::string::npos) << record.err;
  }
  EXPECT_NE(record.out.find("is not recorded: its partitions ((default)) are not among those asked for (robot*)"),
            std::string::npos)
      << record.out;
}

TEST(DomainCoverage, LatchedSamplesAreRecordedAndWrittenFirstWhenAReplayStartsPastThem) {
  TempDir dir;
  const std::string path = dir.File("latched.sqlite3");
  // Published and done before the recorder starts: only what the writers keep reaches it.
  ChildProcess five_keeper(kPublisher, {"--domain", "223", "--topic", "map/five", "--transient-local", "--depth", "5",
                                        "--keys", "3", "--count", "30", "--linger", "12", "--summary"});
  ChildProcess one_keeper(kPublisher, {"--domain", "223", "--topic", "map/one", "--transient-local", "--depth", "1",
                                       "--keys", "2", "--count", "20", "--linger", "12", "--summary"});
  ASSERT_TRUE(five_keeper.WaitForLine("done", 20s));
  ASSERT_TRUE(one_keeper.WaitForLine("done", 20s));
  // A volatile stream that goes on after them, so that the recording has later samples.
  RunResult record = RecordWhile({"record", "-a", "-d", "223", "-o", path},
                                 {{"--domain", "223", "--topic", "live", "--count", "30", "--rate", "10",
                                   "--wait-readers", "1", "--linger", "0.5", "--summary"}});
  ASSERT_EQ(record.exit_code, 0) << record.out << record.err;
  // Three instances of depth 5 and two of depth 1; nothing twice.
  EXPECT_NE(record.out.find("  map/five (rnrtest::Keyed): 15\n"), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("  map/one (rnrtest::Keyed): 2\n"), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("  live (rnrtest::Keyed): 30\n"), std::string::npos) << record.out;
  five_keeper.Kill();
  one_keeper.Kill();

  // Started 2 s in, after the latched samples: they are written first all the same, and the
  // volatile topic starts where asked.
  ChildProcess latched(kSubscriber, {"--domain", "223", "--topic", "map/five", "--transient-local", "--count", "15"});
  ChildProcess live(kSubscriber, {"--domain", "223", "--topic", "live", "--count", "0", "--timeout", "6"});
  ASSERT_TRUE(latched.WaitForLine("ready", 10s));
  ASSERT_TRUE(live.WaitForLine("ready", 10s));
  RunResult replay = RunProgram(kRnr, {"replay", path, "-d", "223", "--start-offset", "2"});
  ASSERT_EQ(replay.exit_code, 0) << replay.err;
  EXPECT_NE(replay.out.find("  17 latched samples of transient-local writers recorded before the start point written "
                            "first\n"),
            std::string::npos)
      << replay.out;
  ASSERT_EQ(latched.Wait(30s), 0) << latched.Out();
  std::map<long long, std::set<long long>> seqs_by_id;
  for (const std::string &line : SampleLines(latched.Out())) {
    seqs_by_id[JsonInteger(line, "id")].insert(JsonInteger(line, "seq"));
  }
  // The last five of each instance: ids 0, 1, 2 of sequence numbers 15..29.
  ASSERT_EQ(seqs_by_id.size(), 3u);
  for (const auto &[id, seqs] : seqs_by_id) {
    EXPECT_EQ(seqs.size(), 5u) << id;
    for (long long seq : seqs) EXPECT_GE(seq, 15) << id;
  }
  live.Wait(30s);
  const std::vector<std::string> live_samples = SampleLines(live.Out());
  EXPECT_LT(live_samples.size(), 30u);
  EXPECT_GT(live_samples.size(), 0u);
}

TEST(DomainCoverage, ANamedTopicThatNeverComesIsReportedWithTheCloseNamesAndTheExitCodeSaysSo) {
  TempDir dir;
  const std::string path = dir.File("square.sqlite3");
  ChildProcess square(kPublisher, {"--domain", "224", "--topic", "Square", "--count", "200", "--rate", "20",
                                   "--summary", "--linger", "0"});
  ChildProcess ros(kPublisher, {"--domain", "224", "--topic", "rt/square", "--type", "ros", "--count", "200", "--rate",
                                "20", "--summary", "--linger", "0"});
  RunResult record =
      RunProgram(kRnr, {"record", "-d", "224", "-t", "square", "-t", "circle:Shape", "-e", "^triangle", "-o", path,
                        "--duration", "4"});
  EXPECT_EQ(record.exit_code, 3) << record.out << record.err;
  EXPECT_NE(record.out.find("Recorded 0 samples"), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("\n  topic square: no writer of it appeared on domain 224; names there that come close: "),
            std::string::npos)
      << record.out;
  for (const char *close : {"Square", "rt/square"}) EXPECT_NE(record.out.find(close), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("  topic circle: no writer of it appeared on domain 224\n"), std::string::npos) << record.out;
  EXPECT_NE(record.out.find("  pattern ^triangle: no topic on domain 224 matches it\n"), std::string::npos) << record.out;
  // Said while recording too, on standard error.
  EXPECT_NE(record.err.find("rnr record: not recorded: topic square: no writer of it appeared"), std::string::npos)
      << record.err;
  RunResult info = RunProgram(kRnr, {"info", path});
  // A topic asked for with its type has its row: listed apart, as holding nothing.
  EXPECT_NE(info.out.find("topics with no samples:\n  topic 1: circle (Shape): no writer seen\n"), std::string::npos)
      << info.out;
  square.Kill();
  ros.Kill();
}

TEST(DomainCoverage, ARos2TopicOnCycloneIsListedWithItsRosNameRecordedAndReplayed) {
  TempDir dir;
  const std::string path = dir.File("ros.sqlite3");
  ChildProcess talker(kPublisher, {"--domain", "232", "--topic", "rt/sensors/reading", "--type", "ros", "--count",
                                   "1000", "--rate", "20", "--summary", "--linger", "0"});
  RunResult topics = RunProgram(kRnr, {"topics", "-d", "232", "--wait", "2"});
  ASSERT_EQ(topics.exit_code, 0) << topics.err;
  EXPECT_NE(topics.out.find("  ROS 2: /sensors/reading (test_msgs/msg/Reading)\n"), std::string::npos) << topics.out;
  talker.Kill();

  RunResult record = RecordWhile({"record", "-d", "232", "-t", "rt/sensors/reading", "-o", path},
                                 {{"--domain", "232", "--topic", "rt/sensors/reading", "--type", "ros", "--count",
                                   "12", "--rate", "20", "--wait-readers", "1", "--summary", "--linger", "0.5"}});
  ASSERT_EQ(record.exit_code, 0) << record.out << record.err;
  EXPECT_NE(record.out.find("  rt/sensors/reading (test_msgs::msg::dds_::Reading_): 12\n"), std::string::npos)
      << record.out;
  ChildProcess listener(kSubscriber,
                        {"--domain", "232", "--topic", "rt/sensors/reading", "--type", "ros", "--count", "12"});
  ASSERT_TRUE(listener.WaitForLine("ready", 10s));
  RunResult replay = RunProgram(kRnr, {"replay", path, "-d", "232"});
  ASSERT_EQ(replay.exit_code, 0) << replay.err;
  ASSERT_EQ(listener.Wait(30s), 0);
  const std::vector<std::string> samples = SampleLines(listener.Out());
  ASSERT_EQ(samples.size(), 12u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(JsonInteger(samples[i], "seq"), static_cast<long long>(i)) << samples[i];
    EXPECT_NE(samples[i].find("\"payload_ok\":true"), std::string::npos) << samples[i];
  }
}

// Best-effort samples that never reach the recorder (dropped by the socket, the network or the
// reader's bound under load) are counted from the gaps in each writer's sequence numbers: what
// is reported lost is what is missing, but for the last samples of a writer, after which nothing
// shows the gap (on an idle machine 1 or 2 per writer; more when the recorder is still behind at
// the stop).
TEST(DomainCoverage, BestEffortSamplesThatNeverArriveAreCountedLost) {
  TempDir dir;
  const std::string path = dir.File("be.sqlite3");
  constexpr int kTopics = 12;
  constexpr int kCount = 15000;
  RunResult record = RecordWhile({"record", "-d", "229", "-e", "^BE_", "-o", path, "--buffer", "256K"},
                                 {{"--domain", "229", "--topic", "BE", "--topics", std::to_string(kTopics), "--count",
                                   std::to_string(kCount), "--rate", "5000", "--payload", "1024", "--best-effort",
                                   "--summary", "--wait-readers", "1", "--linger", "2"}});
  ASSERT_EQ(record.exit_code, 0) << record.out << record.err;
  sqlite::Connection db;
  ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok());
  sqlite::Statement query;
  ASSERT_TRUE(query
                  .Prepare(db,
                           "SELECT t.topic_name, (SELECT count(*) FROM data AS d WHERE d.topic_id = t._id), "
                           "coalesce((SELECT l.lost FROM rnr_lost_samples AS l WHERE l.topic_id = t._id), 0) "
                           "FROM topics AS t",
                           "the test's query")
                  .ok());
  int topics = 0;
  long long missing_all = 0, lost_all = 0;
  while (query.Step() == sqlite::StepResult::kRow) {
    ++topics;
    const long long missing = kCount - query.ColumnInt64(1);
    const long long lost = query.ColumnInt64(2);
    // A lower bound: never more than is missing, never nothing when something is.
    EXPECT_LE(lost, missing) << query.ColumnText(0);
    if (missing > 0) {
      EXPECT_GT(lost, 0) << query.ColumnText(0) << ": " << missing << " missing, none counted";
    }
    missing_all += missing;
    lost_all += lost;
  }
  EXPECT_EQ(topics, kTopics);
  std::printf("best effort, %d topics x 5000/s x 1 KiB: %lld of %d missing, %lld counted lost\n", kTopics, missing_all,
              kTopics * kCount, lost_all);
}

// A reliable writer's samples are acknowledged once the recorder's reader holds them, which is
// long before a slow file has them: a stop takes what the readers hold into the file, while
// another topic still streams.
TEST(DomainCoverage, EverySampleAcknowledgedBeforeTheStopIsInTheFile) {
  TempDir dir;
  const std::string path = dir.File("acked.sqlite3");
  constexpr int kCount = 150;
  ChildProcess recorder(kRnr, {"record", "-d", "80", "-t", "Big", "-t", "Stream", "--buffer", "2M", "-o", path},
                        CapturingErrors());
  recorder.WaitForLineMatching([](const std::string &) { return true; }, 200ms);
  ChildProcess stream(kPublisher, {"--domain", "80", "--topic", "Stream", "--type", "unkeyed", "--count", "1000000",
                                   "--rate", "2000", "--payload", "16384", "--summary", "--wait-readers", "1"});
  ChildProcess big(kPublisher, {"--domain", "80", "--topic", "Big", "--type", "unkeyed", "--count",
                                std::to_string(kCount), "--payload", "1048576", "--summary", "--wait-readers", "1",
                                "--linger", "30"});
  ASSERT_TRUE(big.WaitForLine("done", 60s)) << big.Out();
  recorder.Signal(SIGINT);
  ASSERT_EQ(recorder.Wait(30s).value_or(-1), 0) << recorder.Out() << recorder.Err();
  stream.Signal(SIGKILL);
  big.Signal(SIGKILL);
  EXPECT_NE(recorder.Out().find("still held by the readers went into the file"), std::string::npos) << recorder.Out();
  sqlite::Connection db;
  ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok());
  sqlite::Statement query;
  ASSERT_TRUE(query
                  .Prepare(db,
                           "SELECT count(*) FROM data AS d JOIN topics AS t ON t._id = d.topic_id "
                           "WHERE t.topic_name = 'Big'",
                           "the test's query")
                  .ok());
  ASSERT_EQ(query.Step(), sqlite::StepResult::kRow);
  EXPECT_EQ(query.ColumnInt64(0), kCount) << recorder.Out();
}

}  // namespace
}  // namespace rnr::test
