// rnr topics run as a user runs it, against the typed test peers on loopback (domains 214, 215).
#include <gtest/gtest.h>
#include <signal.h>


#include "child_process.h"
#include "peers.h"
#include "test_support.h"

namespace rnr::test {
namespace {

using namespace std::chrono_literals;

const std::string kRnr = RNR_CLI_PATH;

// "writer 0110abcd...00000102" (the peer's 32 hex digits) as rnr shows a GUID: four groups.
std::string GuidOfWriterLine(const std::string &line) {
  // The hex starts after the first space. It must have at least 24 digits, or the last substr
  // throws std::out_of_range.
  std::string hex = line.substr(line.find(' ') + 1);
  return hex.substr(0, 8) + " " + hex.substr(8, 8) + " " + hex.substr(16, 8) + " " + hex.substr(24, 8);
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The three peers must be up before rnr runs, since the expected JSON holds exact endpoint counts
// and the GUIDs the publishers printed.
TEST(CliTopics, ListsEachTopicWithItsTypeEndpointsVendorAndFlags) {
  const std::string domain = "214";
  ChildProcess keyed(PublisherPath(), {"--domain", domain, "--topic", "Sensor", "--type", "keyed", "--count", "0",
                                       "--linger", "30"});
  // This peer differs from the first in key, type information, reliability and durability, so both
  // values of each of these fields appear in the output.
  ChildProcess unkeyed(PublisherPath(), {"--domain", domain, "--topic", "Status", "--type", "unkeyed", "--count", "0",
                                         "--linger", "30", "--no-type-info", "--best-effort", "--transient-local"});
  ChildProcess subscriber(SubscriberPath(), {"--domain", domain, "--topic", "Sensor", "--type", "keyed", "--count",
                                             "1000", "--timeout", "30"});
  auto keyed_writer = keyed.WaitForLine("writer ", 20s);
  auto unkeyed_writer = unkeyed.WaitForLine("writer ", 20s);
  // Both results are dereferenced below for their GUIDs, so the test has to stop here if either
  // line never came.
  ASSERT_TRUE(keyed_writer && unkeyed_writer);
  // Without this wait rnr could look before the reader exists and report a reader_count of 0 for
  // Sensor.
  ASSERT_TRUE(subscriber.WaitForLine("ready", 20s));

  RunResult json = RunProgram(kRnr, {"topics", "-d", domain, "--wait", "3", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  std::vector<std::string> lines = TextLines(json.out);
  ASSERT_EQ(lines.size(), 2u) << json.out;
  // Sorted by topic name, one object per line.
  EXPECT_EQ(lines[0].rfind(R"({"topic":"Sensor","type":"rnrtest::Keyed","writer_count":1,"reader_count":1,)", 0), 0u)
      << lines[0];
  // The expected text runs from the opening of the writers array to its closing bracket, so it
  // also proves that this writer is the only entry.
  EXPECT_TRUE(Contains(lines[0], R"("writers":[{"guid":")" + GuidOfWriterLine(*keyed_writer) +
                                     R"(","vendor":"Eclipse Cyclone DDS","vendor_id":"0110","type_information":true,)"
                                     R"("keyed":true,"reliability":"reliable","durability":"volatile","partitions":[]}])"))
      << lines[0];
  // The subscriber's GUID is not captured, so only the start of its entry is compared; the count
  // of one was checked above.
  EXPECT_TRUE(Contains(lines[0], R"("readers":[{"guid":")")) << lines[0];
  // The type name is expected even though this writer offers no type information. As elsewhere in
  // these tests, rfind with position 0 tests for a prefix.
  EXPECT_EQ(lines[1].rfind(R"({"topic":"Status","type":"rnrtest::Unkeyed","writer_count":1,"reader_count":0,)", 0), 0u)
      << lines[1];
  EXPECT_TRUE(Contains(lines[1], R"("writers":[{"guid":")" + GuidOfWriterLine(*unkeyed_writer) +
                                     R"(","vendor":"Eclipse Cyclone DDS","vendor_id":"0110","type_information":false,)"
                                     R"("keyed":false,"reliability":"best-effort","durability":"transient-local","partitions":[]}])"))
      << lines[1];
  // A topic without readers still has the field, as an empty array.
  EXPECT_TRUE(Contains(lines[1], R"("readers":[])")) << lines[1];

  // The table says once, below it, what a writer without type information means.
  RunResult table = RunProgram(kRnr, {"topics", "-d", domain, "--wait", "1.5"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out.rfind("TOPIC", 0), 0u) << table.out;
  EXPECT_TRUE(Contains(table.out, "  writer " + GuidOfWriterLine(*unkeyed_writer) +
                                      "  Eclipse Cyclone DDS, unkeyed, best-effort, transient-local, no type information, "
                                      "partitions (default)\n"))
      << table.out;
  size_t note = table.out.find("A writer without type information is recorded all the same");
  // The second search starts one character past the first hit, so it finds only a repeat of the
  // note.
  EXPECT_NE(note, std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("A writer without type information", note + 1), std::string::npos) << table.out;
}

// The order matters: the topic has to be listed while the publisher lives, then the publisher has
// to exit, and only then is the empty listing awaited. The watch runs on until the signal.
TEST(CliTopics, WatchListsAgainEverySecondAndDropsWritersThatLeaveUntilCtrlC) {
  const std::string domain = "215";
  ChildProcess publisher(PublisherPath(), {"--domain", domain, "--topic", "Brief", "--type", "keyed", "--count", "0",
                                           "--linger", "2"});
  ASSERT_TRUE(publisher.WaitForLine("writer ", 20s));
  ChildProcess topics(kRnr, {"topics", "-d", domain, "--watch", "--wait", "0.5"});
  ASSERT_TRUE(topics.WaitForLine("Brief ", 10s)) << topics.Out();
  ASSERT_EQ(publisher.Wait(20s), 0);
  // Off a terminal the listings follow one another; once the writer is gone, so is its topic.
  ASSERT_TRUE(topics.WaitForLine("No topics found.", 20s)) << topics.Out();
  topics.Signal(SIGINT);
  // 130 is the shell convention for an end by Ctrl-C: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(topics.Wait(10s), 130);
}

TEST(CliTopics, UsageErrorsExitTwo) {
  // One case each for a value out of range, a duration of zero, a stray argument and an unknown
  // option. Only the start of the message is compared, so more text may follow it.
  struct Case { std::vector<std::string> args; const char *error; } cases[] = {
      {{"topics", "-d", "300"}, "rnr topics: domain id 300 is out of 0..233"},
      {{"topics", "--wait", "0"}, "rnr topics: duration must be a positive number"},
      {{"topics", "Sensor"}, "rnr topics: unexpected argument 'Sensor'"},
      {{"topics", "--all"}, "rnr topics: unknown option"},
  };
  for (const auto &c : cases) {
    RunResult r = RunProgram(kRnr, c.args);
    EXPECT_EQ(r.exit_code, 2) << c.error;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    // Errors go to stderr alone, so a script that reads stdout gets nothing to misparse.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Help that was asked for is no error: it exits 0 and prints the usage to stdout.
  RunResult help = RunProgram(kRnr, {"topics", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: rnr topics", 0), 0u) << help.out;
}

}  // namespace
}  // namespace rnr::test
