// Fast DDS and Cyclone DDS on one domain: the typed test peers of both vendors, each in a process
// of its own, inside the test's loopback-only network namespace (see interop_main.cpp). Both
// vendors' peers print a sample's members the same way, so a sample is compared as text.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "expected_members.h"
#include "child_process.h"
#include "test_support.h"
#include "wait_until.h"

namespace rnr::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The lines a child printed so far that start with `prefix`.
std::vector<std::string> LinesStartingWith(const ChildProcess &child, std::string_view prefix) {
  std::vector<std::string> found;
  for (const std::string &line : child.Lines()) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

// The members of every sample line a subscriber printed, in order; "invalid" for a line that
// carries no data (a dispose or unregister notice).
std::vector<std::string> ReceivedMembers(const ChildProcess &subscriber) {
  static const std::string kValid = "\"valid\":true,";
  std::vector<std::string> members;
  for (const std::string &line : LinesStartingWith(subscriber, "{\"arrival_ns\":")) {
    const size_t at = line.find(kValid);
    if (at == std::string::npos || line.back() != '}') {
      members.push_back("invalid");
      continue;
    }
    const size_t from = at + kValid.size();
    members.push_back(line.substr(from, line.size() - 1 - from));
  }
  return members;
}

// The "seq" member of printed members, or -1.
long SeqOf(const std::string &members) {
  const size_t at = members.find("\"seq\":");
  return at == std::string::npos ? -1 : std::strtol(members.c_str() + at + 6, nullptr, 10);
}

bool PrintedSeq(const ChildProcess &subscriber, uint32_t seq) {
  const std::string wanted = "\"seq\":" + std::to_string(seq) + ",";
  for (const std::string &line : LinesStartingWith(subscriber, "{\"arrival_ns\":")) {
    if (line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program with its standard error going to `log` (standard output is read as usual).
std::unique_ptr<ChildProcess> StartLoggingStderr(const std::string &log, const std::string &program,
                                                std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "log=$1; shift; exec \"$@\" 2>\"$log\"", "sh", log, program});
  return std::make_unique<ChildProcess>("/bin/sh", args);
}

enum class Direction { kFastDdsToCyclone, kCycloneToFastDds };

struct Flow {
  const char *name;
  Direction direction;
  const char *type;
  bool reliable;
  uint32_t count;
  uint32_t keys;
  uint32_t payload;     // bytes of the octet sequence: 200000 travels in fragments
  double rate;          // samples per second, 0: one burst
  bool cyclone_type_info;  // whether a Cyclone writer offers type information
  bool transient_local;    // durability of both ends
  int domain;
};

// Fast DDS endpoints never offer type information here: Cyclone 0.10 does not discover them when
// they do (FastDdsTypeInformation below).
//
// Each side may match the other's endpoint at a different moment, and the writer writes as soon
// as it has matched. A volatile Cyclone reader that matches a non-Cyclone writer later starts at
// the writer's next sample and acknowledges the earlier ones unseen, so reliable flows to Cyclone
// are transient-local: the reader then asks for what the writer still holds. Fast DDS's volatile
// reader asks for it anyway. A best-effort reader gets what is sent after it matched: those flows
// write at a rate and check that everything from the first sample received on arrives intact.
const Flow kFlows[] = {
    {"FastDdsKeyedToCyclone", Direction::kFastDdsToCyclone, "keyed", true, 50, 4, 64, 0, false, true, 1},
    {"FastDdsUnkeyedToCyclone", Direction::kFastDdsToCyclone, "unkeyed", true, 50, 1, 64, 0, false, true, 2},
    {"FastDdsLargeSamplesToCyclone", Direction::kFastDdsToCyclone, "keyed", true, 5, 2, 200000, 0, false, true, 3},
    {"FastDdsBestEffortToCyclone", Direction::kFastDdsToCyclone, "unkeyed", false, 20, 1, 64, 20, false, false, 4},
    {"CycloneKeyedWithTypeInformationToFastDds", Direction::kCycloneToFastDds, "keyed", true, 50, 4, 64, 0, true, false,
     5},
    {"CycloneUnkeyedToFastDds", Direction::kCycloneToFastDds, "unkeyed", true, 50, 1, 64, 0, false, false, 6},
    {"CycloneLargeSamplesToFastDds", Direction::kCycloneToFastDds, "keyed", true, 5, 2, 200000, 0, true, false, 7},
    {"CycloneBestEffortToFastDds", Direction::kCycloneToFastDds, "keyed", false, 20, 1, 64, 20, true, false, 8},
};

// Names the flow in test output (rather than its bytes).
void PrintTo(const Flow &flow, std::ostream *out) { *out << flow.name; }

class FinalTypesAcrossVendors : public ::testing::TestWithParam<Flow> {};

TEST_P(FinalTypesAcrossVendors, ReaderGetsTheWrittenValues) {
  const Flow &f = GetParam();
  const bool fast_writes = f.direction == Direction::kFastDdsToCyclone;
  const std::vector<std::string> common = {"--domain", std::to_string(f.domain), "--topic", "interop", "--type",
                                           f.type, f.reliable ? "--reliable" : "--best-effort",
                                           f.transient_local ? "--transient-local" : "--volatile"};

  std::vector<std::string> reader_args = common;
  reader_args.insert(reader_args.end(), {"--count", std::to_string(f.count), "--timeout", "20"});
  if (!fast_writes) reader_args.push_back("--no-type-info");
  ChildProcess reader(fast_writes ? RNR_TEST_SUBSCRIBER : RNR_FASTDDS_SUBSCRIBER, reader_args);
  ASSERT_TRUE(reader.WaitForLine("ready", seconds(10)).has_value());

  std::vector<std::string> writer_args = common;
  writer_args.insert(writer_args.end(),
                     {"--count", std::to_string(f.count), "--keys", std::to_string(f.keys), "--payload",
                      std::to_string(f.payload), "--rate", std::to_string(f.rate), "--wait-readers", "1",
                      "--wait-timeout", "10", "--linger", "1"});
  if (fast_writes || !f.cyclone_type_info) writer_args.push_back("--no-type-info");
  ChildProcess writer(fast_writes ? RNR_FASTDDS_PUBLISHER : RNR_TEST_PUBLISHER, writer_args);
  ASSERT_TRUE(writer.WaitForLine("matched 1", seconds(12)).has_value()) << "the writer never matched the other vendor's reader";

  const uint32_t last = f.count - 1;
  ASSERT_TRUE(WaitUntil([&] { return PrintedSeq(reader, last); }, seconds(20)))
      << "the last sample did not arrive; samples received: " << ReceivedMembers(reader).size();
  const std::vector<std::string> received = ReceivedMembers(reader);
  if (f.reliable) {
    EXPECT_EQ(reader.Wait(seconds(10)), 0);
    ASSERT_EQ(received.size(), f.count);
    for (uint32_t seq = 0; seq < f.count; seq++) {
      EXPECT_EQ(received[seq], ExpectedMembers(f.type, seq, f.keys, f.payload)) << "sample " << seq;
    }
  } else {
    // Everything from the first sample received on, in order.
    ASSERT_FALSE(received.empty());
    const long first = SeqOf(received.front());
    ASSERT_GE(first, 0);
    ASSERT_EQ(received.size(), f.count - static_cast<uint32_t>(first)) << "first sample received: " << first;
    for (size_t i = 0; i < received.size(); i++) {
      const uint32_t seq = static_cast<uint32_t>(first) + static_cast<uint32_t>(i);
      EXPECT_EQ(received[i], ExpectedMembers(f.type, seq, f.keys, f.payload)) << "sample " << seq;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, FinalTypesAcrossVendors, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<Flow> &info) { return std::string(info.param.name); });

// Cyclone 0.10.2 cannot parse the type information (parameter 0x75) in Fast DDS 2.9's endpoint
// announcements and drops the whole announcement: a Fast DDS writer or reader that offers it
// does not exist for Cyclone, while Fast DDS does match the Cyclone endpoints. The same writer
// without type information is discovered within the same time, which gives the absence meaning.
TEST(FastDdsTypeInformation, MakesCycloneIgnoreTheEndpointsThatOfferIt) {
  TempDir dir;
  const std::string domain = "21";
  const std::string reader_log = dir.File("cyclone-reader.stderr");
  std::unique_ptr<ChildProcess> cyclone_reader = StartLoggingStderr(
      reader_log, RNR_TEST_SUBSCRIBER,
      {"--domain", domain, "--topic", "offered", "--type", "keyed", "--count", "1", "--timeout", "4"});
  ChildProcess offered_listing(RNR_TEST_SUBSCRIBER, {"--domain", domain, "--topic", "offered", "--format",
                                                    "publications", "--count", "1", "--timeout", "4"});
  ChildProcess plain_listing(RNR_TEST_SUBSCRIBER, {"--domain", domain, "--topic", "plain", "--format",
                                                  "publications", "--count", "1", "--timeout", "4"});
  ASSERT_TRUE(cyclone_reader->WaitForLine("ready", seconds(10)).has_value());
  ASSERT_TRUE(offered_listing.WaitForLine("ready", seconds(10)).has_value());
  ASSERT_TRUE(plain_listing.WaitForLine("ready", seconds(10)).has_value());

  ChildProcess offering_writer(RNR_FASTDDS_PUBLISHER, {"--domain", domain, "--topic", "offered", "--type", "keyed",
                                                      "--count", "5", "--wait-readers", "1", "--wait-timeout", "6",
                                                      "--linger", "4"});
  ChildProcess plain_writer(RNR_FASTDDS_PUBLISHER, {"--domain", domain, "--topic", "plain", "--type", "keyed",
                                                   "--count", "0", "--linger", "6", "--no-type-info"});
  ChildProcess offering_reader(RNR_FASTDDS_SUBSCRIBER,
                              {"--domain", domain, "--topic", "asked", "--type", "keyed", "--count", "1", "--timeout", "4"});
  ChildProcess cyclone_writer(RNR_TEST_PUBLISHER, {"--domain", domain, "--topic", "asked", "--type", "keyed", "--count",
                                                  "1", "--wait-readers", "1", "--wait-timeout", "4"});

  // Fast DDS takes the Cyclone reader's announcement and sends it samples...
  EXPECT_TRUE(offering_writer.WaitForLine("matched 1", seconds(6)).has_value())
      << "the Fast DDS writer ended with " << offering_writer.Wait(seconds(0)).value_or(-1) << ", having said:\n"
      << offering_writer.Out();
  // ...which Cyclone drops, as it never accepted the writer.
  EXPECT_EQ(cyclone_reader->Wait(seconds(8)), 3);
  EXPECT_TRUE(ReceivedMembers(*cyclone_reader).empty());
  EXPECT_EQ(offered_listing.Wait(seconds(8)), 3);
  EXPECT_TRUE(LinesStartingWith(offered_listing, "publication ").empty());
  EXPECT_EQ(plain_listing.Wait(seconds(8)), 0);
  EXPECT_EQ(LinesStartingWith(plain_listing, "publication ").size(), 1u);
  // A Fast DDS reader that offers type information is never matched by a Cyclone writer.
  EXPECT_EQ(cyclone_writer.Wait(seconds(8)), 2);
  EXPECT_EQ(offering_reader.Wait(seconds(8)), 3);

  EXPECT_NE(ReadFile(reader_log).find("pid 75 (TYPE_INFORMATION) invalid"), std::string::npos)
      << "Cyclone's warnings:\n" << ReadFile(reader_log);
}

}  // namespace
}  // namespace rnr::test
