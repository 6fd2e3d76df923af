// rnr itself between Fast DDS and Cyclone DDS applications: the built `rnr` program records the
// Fast DDS test publisher and replays record files to the Fast DDS test subscriber, in separate
// processes inside the test's loopback-only network namespace (see interop_main.cpp). These
// tests pin what README.md's interoperability table says, cell by cell.
#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "expected_members.h"
#include "child_process.h"
#include "record_file_reader.h"
#include "test_support.h"
#include "wait_until.h"

namespace rnr::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kRnr = RNR_CLI_PATH;
const std::string kPeerIdl = RNR_PEER_IDL;

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The lines a subscriber printed for its samples: JSON members, or payloads in hex (--format cdr).
std::vector<std::string> SampleLines(const ChildProcess &subscriber) {
  std::vector<std::string> found;
  for (const std::string &line : subscriber.Lines()) {
    if (line.empty() || line == "ready" || line.rfind("{\"count\":", 0) == 0) continue;
    found.push_back(line);
  }
  return found;
}

// The members of a JSON sample line as the peers print them, without arrival and source times.
std::string MembersOf(const std::string &line) {
  static const std::string kValid = "\"valid\":true,";
  const size_t at = line.find(kValid);
  if (at == std::string::npos || line.back() != '}') return "invalid";
  return line.substr(at + kValid.size(), line.size() - 1 - at - kValid.size());
}

long SeqOf(const std::string &members) {
  const size_t at = members.find("\"seq\":");
  return at == std::string::npos ? -1 : std::strtol(members.c_str() + at + 6, nullptr, 10);
}

std::string TypeNameOf(const std::string &type) {
  if (type == "keyed") return "rnrtest::Keyed";
  if (type == "unkeyed") return "rnrtest::Unkeyed";
  if (type == "appendable") return "rnrtest::Appendable";
  return "rnrtest::Mutable";
}

// `rnr record` of one topic into `path`, ready once it says it records.
std::unique_ptr<ChildProcess> StartRecording(int domain, const std::string &topic, const std::string &type_name,
                                             const std::string &path) {
  auto recorder = std::make_unique<ChildProcess>(
      kRnr, std::vector<std::string>{"record", "-d", std::to_string(domain), "-t", topic + ":" + type_name, "-o", path},
      CapturingErrors());
  EXPECT_TRUE(WaitUntil([&] { return recorder->Err().find("rnr record: recording domain") != std::string::npos; },
                        seconds(10)))
      << recorder->Err();
  return recorder;
}

// Ctrl-C, as a user ends a recording.
void StopRecording(ChildProcess &recorder) {
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.Wait(seconds(30)), 0) << recorder.Err();
}

// The stored payloads in storage order, in hex.
std::vector<std::string> StoredPayloads(const std::string &path) {
  std::string error;
  std::vector<std::string> hex;
  for (const Row &row : QueryFile(path, "SELECT serialized_data FROM data ORDER BY _id", &error)) {
    hex.push_back(ToHex(row[0].bytes));
  }
  EXPECT_TRUE(error.empty()) << error;
  return hex;
}

// "Waited 1.512 s" or "Gave up ... after 3.000 s": the seconds a replay's wait took, or -1.
double WaitSeconds(const std::string &replay_errors) {
  static const std::regex waited(R"((?:Waited|waiting for readers after) (\d+\.\d+) s)");
  std::smatch m;
  return std::regex_search(replay_errors, m, waited) ? std::stod(m[1]) : -1;
}

// ---- A Fast DDS publisher without type information, recorded by rnr, replayed to Fast DDS.

struct FastDdsCase {
  const char *name;
  const char *type;  // the peers' --type
  uint32_t keys;
  int record_domain;
  int replay_domain;
};

void PrintTo(const FastDdsCase &c, std::ostream *out) { *out << c.name; }

const FastDdsCase kFastDdsCases[] = {
    {"Keyed", "keyed", 3, 10, 11},
    {"Unkeyed", "unkeyed", 1, 12, 13},
    {"Appendable", "appendable", 3, 14, 15},
    {"Mutable", "mutable", 1, 16, 17},
};

class FastDdsThroughRnr : public ::testing::TestWithParam<FastDdsCase> {};

// rnr records every sample of a Fast DDS 2.9 writer that offers no type information with the
// bytes a Fast DDS reader of the same writer receives; `rnr dump --idl` decodes them with the
// peers' IDL; `rnr replay` brings them to a Fast DDS reader whole, the first one included. For
// every extensibility: Fast DDS 2.9 writes XCDR1, which Cyclone's raw reader stores as it came.
TEST_P(FastDdsThroughRnr, RecordsWhatAFastDdsReaderGetsDecodesItAndReplaysItToFastDds) {
  const FastDdsCase &c = GetParam();
  constexpr uint32_t kCount = 20;
  constexpr uint32_t kPayload = 64;
  TempDir dir;
  const std::string path = dir.File("fastdds.sqlite3");
  const std::string domain = std::to_string(c.record_domain);
  const std::string type_name = TypeNameOf(c.type);

  {
    ChildProcess bytes_reader(RNR_FASTDDS_SUBSCRIBER,
                              {"--domain", domain, "--topic", "interop", "--type", c.type, "--count",
                               std::to_string(kCount), "--timeout", "30", "--transient-local", "--no-type-info",
                               "--format", "cdr"});
    ASSERT_TRUE(bytes_reader.WaitForLine("ready", seconds(10)).has_value());
    std::unique_ptr<ChildProcess> recorder = StartRecording(c.record_domain, "interop", type_name, path);
    // Both readers matched before the first sample; transient-local, so that a reader whose own
    // side matches the writer a little later still asks for what it missed.
    ChildProcess writer(RNR_FASTDDS_PUBLISHER,
                        {"--domain", domain, "--topic", "interop", "--type", c.type, "--count", std::to_string(kCount),
                         "--keys", std::to_string(c.keys), "--payload", std::to_string(kPayload), "--rate", "50",
                         "--transient-local", "--wait-readers", "2", "--wait-timeout", "20", "--linger", "1",
                         "--no-type-info", "--summary"});
    ASSERT_TRUE(writer.WaitForLine("matched 2", seconds(25)).has_value()) << "the writer never matched both readers";
    EXPECT_EQ(bytes_reader.Wait(seconds(30)), 0) << "the Fast DDS reader did not get every sample";
    EXPECT_EQ(writer.Wait(seconds(30)), 0);
    // The recorder got them by now, or never will.
    StopRecording(*recorder);
    EXPECT_NE(recorder->Out().find("  interop (" + type_name + "): " + std::to_string(kCount) +
                                   " (no type description: rnr dump --idl FILE decodes them, rnr retype stores one)\n"),
              std::string::npos)
        << recorder->Out();

    // The same bytes, sample for sample (a reader hands the samples of several keys that arrive
    // together out key by key: compared in sorted order, the order is checked by the dump below).
    std::vector<std::string> received = SampleLines(bytes_reader);
    std::vector<std::string> stored = StoredPayloads(path);
    ASSERT_EQ(received.size(), kCount);
    ASSERT_EQ(stored.size(), kCount);
    std::sort(received.begin(), received.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, received);
  }

  RunResult dump = RunProgram(kRnr, {"dump", path, "--idl", kPeerIdl});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  const std::vector<std::string> lines = SplitLines(dump.out);
  ASSERT_EQ(lines.size(), kCount) << dump.out;
  for (uint32_t seq = 0; seq < kCount; ++seq) {
    const std::string &line = lines[seq];
    EXPECT_NE(line.find("\"type\":\"" + type_name + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"seq\":" + std::to_string(seq) + ","), std::string::npos) << line;
    EXPECT_NE(line.find("\"sample " + std::to_string(seq) + "\""), std::string::npos) << line;
    EXPECT_EQ(line.find("\"error\""), std::string::npos) << line;
  }

  const std::string replay_domain = std::to_string(c.replay_domain);
  ChildProcess reader(RNR_FASTDDS_SUBSCRIBER, {"--domain", replay_domain, "--topic", "interop", "--type", c.type,
                                               "--count", std::to_string(kCount), "--timeout", "20", "--no-type-info"});
  ASSERT_TRUE(reader.WaitForLine("ready", seconds(10)).has_value());
  RunResult replay = RunProgram(kRnr, {"replay", path, "-d", replay_domain, "--log-level", "info"}, seconds(60));
  EXPECT_EQ(replay.exit_code, 0) << replay.err;
  EXPECT_NE(replay.err.find("for readers; found: 'interop' 1 reader\n"), std::string::npos) << replay.err;
  EXPECT_EQ(reader.Wait(seconds(20)), 0);
  std::vector<std::string> members;
  for (const std::string &line : SampleLines(reader)) members.push_back(MembersOf(line));
  ASSERT_EQ(members.size(), kCount);
  std::stable_sort(members.begin(), members.end(),
                   [](const std::string &a, const std::string &b) { return SeqOf(a) < SeqOf(b); });
  for (uint32_t seq = 0; seq < kCount; ++seq) {
    EXPECT_EQ(members[seq], ExpectedMembers(c.type, seq, c.keys, kPayload)) << "sample " << seq;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FastDdsThroughRnr, ::testing::ValuesIn(kFastDdsCases),
                         [](const ::testing::TestParamInfo<FastDdsCase> &info) { return std::string(info.param.name); });

// ---- Cyclone recordings replayed to Fast DDS.

// Records `count` samples of the Cyclone test publisher with `rnr record`.
void RecordCyclonePublisher(int domain, const std::string &type, uint32_t count, bool type_information,
                            const std::string &path) {
  const std::string type_name = TypeNameOf(type);
  std::unique_ptr<ChildProcess> recorder = StartRecording(domain, "interop", type_name, path);
  std::vector<std::string> args = {"--domain", std::to_string(domain), "--topic", "interop", "--type", type,
                                   "--count", std::to_string(count), "--keys", "2", "--payload", "32", "--rate", "100",
                                   "--transient-local", "--wait-readers", "1", "--wait-timeout", "20", "--linger", "1",
                                   "--summary"};
  if (!type_information) args.push_back("--no-type-info");
  RunResult writer = RunProgram(RNR_TEST_PUBLISHER, args, seconds(40));
  EXPECT_EQ(writer.exit_code, 0) << writer.err;
  StopRecording(*recorder);
  EXPECT_NE(recorder->Out().find("  interop (" + type_name + "): " + std::to_string(count)), std::string::npos)
      << recorder->Out();
}

// The first sample is the one a replay loses when it writes before its writer has matched the
// reader: every one of 20 replays, each to a Fast DDS reader that has just started, brings
// every sample. The default wait for readers is what makes that so.
TEST(CycloneRecordingToFastDds, EveryReplayBringsEverySampleTheFirstIncluded) {
  constexpr uint32_t kCount = 5;
  constexpr int kRuns = 20;
  TempDir dir;
  const std::string path = dir.File("cyclone.sqlite3");
  RecordCyclonePublisher(18, "keyed", kCount, true, path);

  int complete = 0;
  std::vector<double> waits;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ChildProcess reader(RNR_FASTDDS_SUBSCRIBER, {"--domain", "19", "--topic", "interop", "--type", "keyed", "--count",
                                                 std::to_string(kCount), "--timeout", "10", "--no-type-info"});
    ASSERT_TRUE(reader.WaitForLine("ready", seconds(10)).has_value());
    RunResult replay = RunProgram(kRnr, {"replay", path, "-d", "19", "--log-level", "info"}, seconds(30));
    EXPECT_EQ(replay.exit_code, 0) << replay.err;
    waits.push_back(WaitSeconds(replay.err));
    EXPECT_NE(replay.err.find("for readers; found: 'interop' 1 reader\n"), std::string::npos) << replay.err;
    EXPECT_EQ(reader.Wait(seconds(10)), 0);
    std::vector<std::string> members;
    for (const std::string &line : SampleLines(reader)) members.push_back(MembersOf(line));
    std::stable_sort(members.begin(), members.end(),
                     [](const std::string &a, const std::string &b) { return SeqOf(a) < SeqOf(b); });
    std::vector<std::string> expected;
    for (uint32_t seq = 0; seq < kCount; ++seq) expected.push_back(ExpectedMembers("keyed", seq, 2, 32));
    EXPECT_EQ(members, expected);
    if (members == expected) complete++;
  }
  EXPECT_EQ(complete, kRuns);
  std::cout << "complete replays: " << complete << " of " << kRuns << "; waits for readers (s):";
  for (double w : waits) std::cout << " " << w;
  std::cout << std::endl;
}

struct CycloneCase {
  const char *name;
  const char *type;
  bool type_information;  // the Cyclone publisher offers it: the recording has a type description
  bool arrives;
  int record_domain;
  int replay_domain;
};

void PrintTo(const CycloneCase &c, std::ostream *out) { *out << c.name; }

// Cyclone writes appendable and mutable types in XCDR2 and so do the replay's writers of such a
// recording (the samples are replayed as stored); Fast DDS 2.9 readers take XCDR1 only, and the
// writer and the reader never match: nothing arrives. Final types are XCDR1 either way.
const CycloneCase kCycloneCases[] = {
    {"FinalWithoutTypeDescription", "keyed", false, true, 22, 23},
    {"AppendableWithTypeDescription", "appendable", true, false, 24, 25},
    {"AppendableWithoutTypeDescription", "appendable", false, false, 26, 27},
    {"MutableWithTypeDescription", "mutable", true, false, 28, 29},
};

class CycloneRecordingKinds : public ::testing::TestWithParam<CycloneCase> {};

TEST_P(CycloneRecordingKinds, ReachFastDdsOnlyWhenFinal) {
  const CycloneCase &c = GetParam();
  constexpr uint32_t kCount = 5;
  TempDir dir;
  const std::string path = dir.File("cyclone.sqlite3");
  RecordCyclonePublisher(c.record_domain, c.type, kCount, c.type_information, path);
  RunResult info = RunProgram(kRnr, {"info", path});
  EXPECT_NE(info.out.find(c.type_information ? "metadata: type description stored" : "metadata: no type description"),
            std::string::npos)
      << info.out;

  const std::string domain = std::to_string(c.replay_domain);
  ChildProcess reader(RNR_FASTDDS_SUBSCRIBER, {"--domain", domain, "--topic", "interop", "--type", c.type, "--count",
                                               std::to_string(kCount), "--timeout", c.arrives ? "15" : "5",
                                               "--no-type-info"});
  ASSERT_TRUE(reader.WaitForLine("ready", seconds(10)).has_value());
  RunResult replay = RunProgram(kRnr, {"replay", path, "-d", domain, "--log-level", "info"}, seconds(30));
  EXPECT_EQ(replay.exit_code, 0) << replay.err;
  // Discovery finds the reader either way: the data representation is not in what it reports.
  EXPECT_NE(replay.err.find("for readers; found: 'interop' 1 reader\n"), std::string::npos) << replay.err;
  if (c.arrives) {
    EXPECT_EQ(reader.Wait(seconds(20)), 0);
    std::vector<std::string> members;
    for (const std::string &line : SampleLines(reader)) members.push_back(MembersOf(line));
    std::stable_sort(members.begin(), members.end(),
                     [](const std::string &a, const std::string &b) { return SeqOf(a) < SeqOf(b); });
    ASSERT_EQ(members.size(), kCount);
    for (uint32_t seq = 0; seq < kCount; ++seq) EXPECT_EQ(members[seq], ExpectedMembers(c.type, seq, 2, 32));
  } else {
    EXPECT_EQ(reader.Wait(seconds(20)), 3);
    EXPECT_TRUE(SampleLines(reader).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CycloneRecordingKinds, ::testing::ValuesIn(kCycloneCases),
                         [](const ::testing::TestParamInfo<CycloneCase> &info) { return std::string(info.param.name); });

// ---- Fast DDS endpoints that offer type information.

// Cyclone 0.10.2 drops Fast DDS 2.9 announcements that carry type information (see
// FastDdsTypeInformation in fastdds_peers_test.cpp): rnr neither records such a writer nor
// replays to such a reader. The same endpoints without type information work (the tests above).
// In the FastDdsTypeInformation suite, which the sanitized run leaves out: Fast DDS's own
// type-object code runs here.
TEST(FastDdsTypeInformation, KeepsTheEndpointsThatOfferItFromBeingRecordedOrReplayedTo) {
  TempDir dir;
  const std::string path = dir.File("all.sqlite3");
  {
    ChildProcess recorder(kRnr, {"record", "-d", "30", "-a", "-o", path}, CapturingErrors());
    ASSERT_TRUE(WaitUntil([&] { return recorder.Err().find("rnr record: recording domain") != std::string::npos; },
                          seconds(10)));
    // Fast DDS matches the recorder's reader (it takes Cyclone's announcements) and writes.
    RunResult writer = RunProgram(RNR_FASTDDS_PUBLISHER,
                                  {"--domain", "30", "--topic", "offered", "--type", "keyed", "--count", "5", "--rate",
                                   "20", "--wait-readers", "1", "--wait-timeout", "4", "--linger", "1", "--summary"},
                                  seconds(30));
    EXPECT_EQ(writer.exit_code, 2) << "a Fast DDS writer with type information matched rnr's recorder";
    recorder.Signal(SIGINT);
    // Nothing recorded at all: the exit code says so.
    EXPECT_EQ(recorder.Wait(seconds(30)), 3) << recorder.Err();
    EXPECT_EQ(recorder.Out().find("offered"), std::string::npos) << recorder.Out();
  }

  const std::string replayed = dir.File("cyclone.sqlite3");
  RecordCyclonePublisher(31, "keyed", 3, true, replayed);
  ChildProcess reader(RNR_FASTDDS_SUBSCRIBER,
                      {"--domain", "32", "--topic", "interop", "--type", "keyed", "--count", "3", "--timeout", "5"});
  ASSERT_TRUE(reader.WaitForLine("ready", seconds(10)).has_value());
  RunResult replay = RunProgram(kRnr, {"replay", replayed, "-d", "32", "--log-level", "info"}, seconds(30));
  EXPECT_EQ(replay.exit_code, 0) << replay.err;
  EXPECT_NE(replay.err.find("for readers; found: 'interop' no reader\n"), std::string::npos) << replay.err;
  EXPECT_EQ(reader.Wait(seconds(20)), 3);
  EXPECT_TRUE(SampleLines(reader).empty());
}

}  // namespace
}  // namespace rnr::test
