// Command-line parsing: what each command accepts, and the one-line errors for what it does not.
#include <gtest/gtest.h>

#include <sstream>

#include "options.h"

namespace rnr::cli {
namespace {

// Splits on runs of white space and knows no quoting, so an argument that holds a space or is
// empty cannot be written in these lines. "replay f -l 2" gives four words; an empty line gives an
// empty vector, which is how the tests below reach the parser with no command at all.
std::vector<std::string> Split(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// One line mixes the spellings a value can have: after a space behind a short option (-d 7), after
// a space behind a long one (--duration 2.5) and after an equals sign (--topic=...). Both -t and
// --topic add to the same list, in the order given.
TEST(CliOptions, RecordAcceptsTopicsDomainOutputAndDuration) {
  ParseResult r = ParseCommandLine(Split(
      "record -d 7 -t Square:ShapeType --topic=rt/chatter:std_msgs::msg::dds_::String_ -o out.sqlite3 --duration 2.5"));
  // ASSERT ends the test on a refused line and prints the parser's own message, so the checks of
  // single fields below run only on an accepted one.
  ASSERT_TRUE(r.ok) << r.error;
  const RecordOptions &o = r.invocation.record;
  EXPECT_EQ(r.invocation.command, Command::kRecord);
  EXPECT_EQ(o.domain_id, 7);
  EXPECT_FALSE(o.record_all);
  // The size is asserted before the elements are read: indexing past the end of a vector is
  // undefined, so a topic too few has to end the test here.
  ASSERT_EQ(o.topics.size(), 2u);
  EXPECT_EQ(o.topics[0].topic_name, "Square");
  EXPECT_EQ(o.topics[0].type_name, "ShapeType");
  EXPECT_EQ(o.topics[1].topic_name, "rt/chatter");
  // The first colon parts topic from type, and the later ones belong to the type. Cut at the last
  // colon instead, this argument would give the type String_ and leave the rest in the topic name.
  EXPECT_EQ(o.topics[1].type_name, "std_msgs::msg::dds_::String_");
  EXPECT_EQ(o.output, "out.sqlite3");
  // 2.5 seconds times 1,000,000,000: times given as text come out in whole nanoseconds, fractions
  // included.
  EXPECT_EQ(o.duration_ns, 2500000000);
}

TEST(CliOptions, RecordTakesTopicsWithoutTypePatternsAndIdlFiles) {
  ParseResult r = ParseCommandLine(Split("record -t rt/odom -e ^rt/ -e Sensor -x debug$ --idl a.idl --idl=b.idl"));
  ASSERT_TRUE(r.ok) << r.error;
  const RecordOptions &o = r.invocation.record;
  ASSERT_EQ(o.topics.size(), 1u);
  EXPECT_EQ(o.topics[0].topic_name, "rt/odom");
  // A topic given without a colon is accepted with an empty type name, unlike "Square:" with
  // nothing behind the colon, which is an error further down.
  EXPECT_EQ(o.topics[0].type_name, "");
  EXPECT_EQ(o.include_patterns, (std::vector<std::string>{"^rt/", "Sensor"}));
  EXPECT_EQ(o.exclude_patterns, (std::vector<std::string>{"debug$"}));
  EXPECT_EQ(o.idl_files, (std::vector<std::string>{"a.idl", "b.idl"}));
  EXPECT_FALSE(o.type_wait_ns);
  // Zero is a valid wait here, though --duration refuses it. The first element spells out its pair
  // type because the element type of the braced list is deduced from it; the others then convert
  // to it.
  for (const auto &[wait, ns] : {std::pair<const char *, int64_t>{"0", 0}, {"0.5", 500000000}, {"1m", 60000000000}}) {
    ParseResult waiting = ParseCommandLine(Split(std::string("record -a --type-wait ") + wait));
    ASSERT_TRUE(waiting.ok) << waiting.error;
    EXPECT_EQ(waiting.invocation.record.type_wait_ns, ns) << wait;
  }
  ParseResult replay = ParseCommandLine(Split("replay f.sqlite3 --idl t.idl"));
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.invocation.replay.idl_files, (std::vector<std::string>{"t.idl"}));
}

TEST(CliOptions, RecordAllWithGroupedFlagsAndDefaults) {
  // --log-level stands before the command here and after it in the replay line of a later test;
  // both places work. In -d233 the value is joined to its short option, and 233 is the highest
  // domain id accepted: 234 is refused below.
  ParseResult r = ParseCommandLine(Split("--log-level info record -a -d233"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.invocation.record.record_all);
  EXPECT_EQ(r.invocation.record.domain_id, 233);
  EXPECT_TRUE(r.invocation.record.output.empty());
  EXPECT_FALSE(r.invocation.record.duration_ns);
  EXPECT_EQ(r.invocation.logger_level, 2);
}

TEST(CliOptions, DurationUnits) {
  // A bare number counts seconds; s, m and h scale it. So 15m is 15 × 60 = 900 s, 2h is 7200 s,
  // and 0.001 is one millisecond, or 1,000,000 ns.
  struct Case { const char *text; int64_t ns; } cases[] = {
      {"10", 10000000000}, {"90s", 90000000000}, {"15m", 900000000000}, {"2h", 7200000000000}, {"0.001", 1000000}};
  for (const auto &c : cases) {
    // The words are passed as a list, so each text reaches the parser as exactly one argument
    // without going through Split.
    ParseResult r = ParseCommandLine({"record", "-a", "--duration", c.text});
    ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
    EXPECT_EQ(r.invocation.record.duration_ns, c.ns) << c.text;
  }
}

TEST(CliOptions, ReplayInfoDumpTakeOneFile) {
  ParseResult replay = ParseCommandLine(Split("replay rec.sqlite3 --domain 12 --log-level debug"));
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.invocation.replay.file, "rec.sqlite3");
  EXPECT_EQ(replay.invocation.replay.domain_id, 12);
  EXPECT_EQ(replay.invocation.logger_level, 1);

  // The bare -- ends the options, so the next word is taken as the file although it starts with a
  // dash and would otherwise read as an option.
  ParseResult info = ParseCommandLine(Split("info -- -odd-name.sqlite3"));
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.invocation.info.file, "-odd-name.sqlite3");

  ParseResult dump = ParseCommandLine(Split("dump rec.sqlite3 -t Square -t Circle --limit 5"));
  ASSERT_TRUE(dump.ok) << dump.error;
  EXPECT_EQ(dump.invocation.dump.topic_names, (std::vector<std::string>{"Square", "Circle"}));
  EXPECT_EQ(dump.invocation.dump.limit, 5u);

  // --idl repeats, in the order given: the first file that defines a type gives it.
  ParseResult typed = ParseCommandLine(Split("dump rec.sqlite3 --idl a.idl --idl=b.idl"));
  ASSERT_TRUE(typed.ok) << typed.error;
  EXPECT_EQ(typed.invocation.dump.idl_files, (std::vector<std::string>{"a.idl", "b.idl"}));
  typed = ParseCommandLine(Split("info rec.sqlite3 --idl a.idl"));
  ASSERT_TRUE(typed.ok) << typed.error;
  EXPECT_EQ(typed.invocation.info.idl_files, (std::vector<std::string>{"a.idl"}));
  ParseResult retype = ParseCommandLine(Split("retype rec.sqlite3 --idl a.idl -t Square -t Circle"));
  ASSERT_TRUE(retype.ok) << retype.error;
  EXPECT_EQ(retype.invocation.command, Command::kRetype);
  EXPECT_EQ(retype.invocation.retype.file, "rec.sqlite3");
  EXPECT_EQ(retype.invocation.retype.idl_files, (std::vector<std::string>{"a.idl"}));
  EXPECT_EQ(retype.invocation.retype.topic_names, (std::vector<std::string>{"Square", "Circle"}));
}

TEST(CliOptions, ReplayWaitForReadersAndDelayTakeTimesAndZero) {
  // With neither option given, a replay waits up to three seconds for readers and adds no delay.
  // Turning the wait off therefore takes an explicit 0, which the cases below spell in several
  // ways.
  ParseResult defaults = ParseCommandLine(Split("replay rec.sqlite3"));
  ASSERT_TRUE(defaults.ok) << defaults.error;
  EXPECT_EQ(defaults.invocation.replay.wait_readers_ns, 3000000000);
  EXPECT_EQ(defaults.invocation.replay.delay_ns, 0);

  // Each row gives both expected times, so a value stored in the wrong field shows up. The last
  // row swaps the order of the options, and 0s and 0.0 must count as zero just as 0 does.
  struct Case { const char *line; int64_t wait_ns; int64_t delay_ns; } cases[] = {
      {"replay f --wait-readers 10 --delay 2.5", 10000000000, 2500000000},
      {"replay f --wait-readers=90s --delay=1m", 90000000000, 60000000000},
      {"replay f --wait-readers 0", 0, 0},
      {"replay f --wait-readers 0s --delay 0.0", 0, 0},
      {"replay f --delay 0.25 --wait-readers 0.5", 500000000, 250000000},
  };
  for (const auto &c : cases) {
    ParseResult r = ParseCommandLine(Split(c.line));
    ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
    EXPECT_EQ(r.invocation.replay.wait_readers_ns, c.wait_ns) << c.line;
    EXPECT_EQ(r.invocation.replay.delay_ns, c.delay_ns) << c.line;
  }

  // The -1 is taken as the value of --wait-readers, not as another option, so the message is about
  // the number. Only a line that ends right after the option gets "needs a value".
  struct Bad { const char *line; const char *error; } bad[] = {
      {"replay f --wait-readers soon", "--wait-readers must be 0 or a positive number of seconds (or with m or h), not 'soon'"},
      {"replay f --wait-readers -1", "--wait-readers must be 0 or a positive number"},
      {"replay f --delay .", "--delay must be 0 or a positive number"},
      {"replay f --delay", "option --delay needs a value"},
      {"replay f --wait-readers 9999h", "--wait-readers must be 0 or a positive number"},
  };
  for (const auto &c : bad) {
    ParseResult r = ParseCommandLine(Split(c.line));
    EXPECT_FALSE(r.ok) << c.line;
    // The expected text may stand anywhere in the message, so a case can quote just the part that
    // matters to it.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.line << " gave: " << r.error;
  }
  EXPECT_NE(HelpText(Command::kReplay).find("--wait-readers TIME"), std::string::npos);
  EXPECT_NE(HelpText(Command::kReplay).find("--delay TIME"), std::string::npos);
}

TEST(CliOptions, ReplayTakesRateLoopRangeTopicsAndRemaps) {
  ParseResult r = ParseCommandLine(Split(
      "replay f.sqlite3 -r 0.5 -l 3 --start-offset 2.5 --duration 1m -t Square -t Circle -e ^rt/ -x debug$ "
      "--remap Square:=Box --remap=Circle:=Ring"));
  ASSERT_TRUE(r.ok) << r.error;
  const ReplayOptions &o = r.invocation.replay;
  EXPECT_EQ(o.file, "f.sqlite3");
  // 0.5 has an exact binary form, so comparing the doubles for equality is sound here; a rate such
  // as 0.1 would depend on how it was rounded.
  EXPECT_EQ(o.rate, 0.5);
  EXPECT_FALSE(o.max_speed);
  EXPECT_EQ(o.rounds, 3);
  EXPECT_EQ(o.start_offset_ns, 2500000000);
  EXPECT_EQ(o.duration_ns, 60000000000);
  EXPECT_EQ(o.topic_names, (std::vector<std::string>{"Square", "Circle"}));
  EXPECT_EQ(o.include_patterns, (std::vector<std::string>{"^rt/"}));
  EXPECT_EQ(o.exclude_patterns, (std::vector<std::string>{"debug$"}));
  ASSERT_EQ(o.remaps.size(), 2u);
  // The second remap is the one written with an equals sign after --remap. The := inside the value
  // must survive that first cut: --remap=Circle:=Ring gives Circle and Ring.
  EXPECT_EQ(o.remaps[1].from, "Circle");
  EXPECT_EQ(o.remaps[1].to, "Ring");

  // -l takes a count only when one follows; bare, it plays until stopped.
  struct Loop { const char *line; int32_t rounds; } loops[] = {
      {"replay f -l", 0}, {"replay -l f", 0}, {"replay f -l 2", 2}, {"replay f -l2", 2}, {"replay f --loop=4", 4},
      {"replay f", 1}};
  for (const Loop &l : loops) {
    ParseResult p = ParseCommandLine(Split(l.line));
    ASSERT_TRUE(p.ok) << l.line << ": " << p.error;
    EXPECT_EQ(p.invocation.replay.rounds, l.rounds) << l.line;
    // The file is checked on each line because -l may be followed by it: in "replay -l f" the f is
    // no count, so it must remain the file and not be swallowed by the option.
    EXPECT_EQ(p.invocation.replay.file, "f") << l.line;
  }

  ParseResult times = ParseCommandLine(Split("replay f --max-speed --start-time 2026-12-16T08:30:00.5Z --end-time 90"));
  ASSERT_TRUE(times.ok) << times.error;
  EXPECT_TRUE(times.invocation.replay.max_speed);
  ASSERT_TRUE(times.invocation.replay.start_time);
  // Midnight UTC of that day is 1,797,379,200 s after the epoch; 8 h 30 min adds 30,600 s and .5
  // adds 500,000,000 ns. A date is an absolute time, whereas the plain 90 for --end-time is marked
  // relative, to be counted from the first sample.
  EXPECT_EQ(times.invocation.replay.start_time->ns, 1797409800500000000);
  EXPECT_FALSE(times.invocation.replay.start_time->relative);
  ASSERT_TRUE(times.invocation.replay.end_time);
  EXPECT_TRUE(times.invocation.replay.end_time->relative);

  // The remap rows also show what passes: with rt/b_c and a-b on one line the error names only
  // a-b, so slashes and underscores are accepted in a new name while a dash, a dot or a leading
  // digit is not.
  struct Bad { const char *line; const char *error; } bad[] = {
      {"replay f -r 0", "rate must be a number from 0.01 to 100"},
      {"replay f -r 101", "rate must be a number from 0.01 to 100"},
      {"replay f -r fast", "rate must be a number from 0.01 to 100"},
      {"replay f -r 2 --max-speed", "-r and --max-speed exclude each other"},
      {"replay f -l 0", "-l takes how many times to play"},
      {"replay f --start-offset 1 --start-time 2", "--start-offset and --start-time exclude each other"},
      {"replay f --duration 1 --end-time 2", "--duration and --end-time exclude each other"},
      {"replay f --remap Square", "--remap takes OLD:=NEW"},
      {"replay f --remap :=B", "--remap takes OLD:=NEW"},
      {"replay f --remap A:=B --remap A:=C", "topic 'A' is remapped twice"},
      // A writer takes no such name: told now, not when the replay makes its writers.
      {"replay f --remap A:=B.C", "--remap: 'B.C' is no topic name a writer can have"},
      {"replay f --remap A:=9B", "--remap: '9B' is no topic name a writer can have"},
      {"replay f --remap A:=rt/b_c --remap B:=a-b", "--remap: 'a-b' is no topic name a writer can have"},
      {"replay f -e (x", "option -e: '(x' is not a regular expression"},
      {"replay f --end-time yesterday", "option --end-time takes seconds after the first sample"},
  };
  for (const Bad &b : bad) {
    ParseResult p = ParseCommandLine(Split(b.line));
    EXPECT_FALSE(p.ok) << b.line;
    // rfind with start position 0 can match only at the beginning, so this asks that the message
    // start with the expected text, which is stricter than the search used for the delay errors.
    EXPECT_EQ(p.error.rfind(b.error, 0), 0u) << b.line << ": " << p.error;
  }
  // The help names every option the parser takes.
  for (const char *option : {"--rate", "--max-speed", "--loop", "--start-offset", "--start-time", "--duration",
                             "--end-time", "--topic", "--regex", "--exclude", "--remap", "--delay", "--wait-readers",
                             "--idl", "--domain"}) {
    EXPECT_NE(HelpText(Command::kReplay).find(option), std::string::npos) << option;
  }
}

TEST(CliOptions, HelpWinsOverMissingArguments) {
  // Without the help request, several of these lines would be errors: "record" alone has nothing
  // to record, and "replay" and "info" lack their file. Help must therefore be recognised before
  // the required arguments are checked.
  for (const char *line : {"--help", "-h", "help", "record --help", "replay -h", "help dump", "info --help"}) {
    ParseResult r = ParseCommandLine(Split(line));
    ASSERT_TRUE(r.ok) << line << ": " << r.error;
    EXPECT_TRUE(r.invocation.help) << line;
  }
  EXPECT_NE(HelpText(Command::kRecord).find("--duration"), std::string::npos);
  EXPECT_NE(HelpText(Command::kDump).find("--limit"), std::string::npos);
}

TEST(CliOptions, UsageErrorsSayWhatIsWrong) {
  // The G suffix stands for 2^30 bytes. 17179869185 is 2^34 + 1, so that size is 2^64 + 2^30
  // bytes, and 64-bit arithmetic that wrapped would turn it into a limit of 1 GiB. For --duration,
  // 9999h is 35,996,400 s, more than the 31,536,000 s of a 365-day year.
  struct Case { const char *line; const char *error; } cases[] = {
      {"", "missing command"},
      {"play x", "unknown command 'play'"},
      {"record", "nothing to record"},
      {"record -a -d 234", "domain id 234 is out of 0..233"},
      {"record -a -d -1", "domain id must be an integer in 0..233, not '-1'"},
      {"record -a -d x7", "domain id must be an integer in 0..233, not 'x7'"},
      {"record -a -d", "option -d needs a value"},
      {"record -t :T", "topic must be given as TOPIC or TOPIC:TYPE, not ':T'"},
      {"record -t Square:", "TOPIC or TOPIC:TYPE"},
      {"record -e", "option -e needs a value"},
      {"record -e (unclosed", "option -e: '(unclosed' is not a regular expression"},
      {"record -a -x [z-a]", "option -x: '[z-a]' is not a regular expression"},
      {"record -t Square -x Sq", "-x leaves topics out of -a or -e; give one of them"},
      {"record -a --idl=", "IDL file name is empty"},
      {"record -a --duration 0", "duration must be a positive number"},
      {"record -a --duration soon", "duration must be a positive number"},
      {"record -a --duration 9999h", "longer than a year"},
      {"record -a extra", "unexpected argument 'extra'"},
      {"record -a --bogus", "unknown option '--bogus'"},
      {"record -a --all=yes", "option --all takes no value"},
      {"record -a --type-wait -2", "--type-wait must be 0 or a positive number of seconds"},
      // Sizes past 2^64 bytes are refused, not wrapped around to a small one.
      {"record -a --max-size 17179869185G", "--max-size '17179869185G' is more bytes than can be counted"},
      {"record -a --buffer 999999999999G", "--buffer '999999999999G' is more bytes than can be counted"},
      {"replay", "missing FILE"},
      {"replay a b", "unexpected argument 'b'"},
      {"replay a -d 300", "domain id 300 is out of 0..233"},
      {"replay a --idl", "option --idl needs a value"},
      {"info", "missing FILE"},
      {"dump f --limit -3", "limit must be a whole number, not '-3'"},
      {"dump f --limit many", "limit must be a whole number"},
      {"dump f --log-level loud", "log level must be one of"},
      {"dump f --idl=", "IDL file name is empty"},
      {"dump f --start soon", "option --start takes seconds after the first sample"},
      {"dump f --end 2026-13-01T00:00:00Z", "option --end takes seconds after the first sample"},
      {"dump f --start @-5", "option --start takes"},
      {"dump f --format xml", "format must be json or csv, not 'xml'"},
      {"retype f", "missing --idl FILE"},
      {"retype --idl a.idl", "missing FILE"},
      {"retype f --idl a.idl --limit 3", "unknown option '--limit'"},
  };
  for (const auto &c : cases) {
    ParseResult r = ParseCommandLine(Split(c.line));
    // EXPECT, not ASSERT: a case that fails is reported with its line and the remaining cases
    // still run.
    EXPECT_FALSE(r.ok) << c.line;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.line << " gave: " << r.error;
    // The program's own tests expect a usage error to print as exactly one line on standard error,
    // so no message may contain a line break, whatever text it quotes from the user.
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.line;
  }
}

TEST(CliOptions, LogLevelNamesMatchTheDesktopThresholds) {
  // The numbers are not consecutive: 5 has no name here, and fatal is 6. A higher number lets less
  // through, with verbose at 0.
  struct Case { const char *name; int level; } cases[] = {
      {"fatal", 6}, {"error", 4}, {"warning", 3}, {"info", 2}, {"debug", 1}, {"verbose", 0}};
  for (const auto &c : cases) EXPECT_EQ(LoggerLevelFromName(c.name), c.level) << c.name;
  EXPECT_FALSE(LoggerLevelFromName("INFO2"));
  // In this line "info" is the command, not a log level. No --log-level is given, so the level is
  // the default, 3, the same as warning.
  EXPECT_EQ(ParseCommandLine(Split("info f")).invocation.logger_level, 3);
}

}  // namespace
}  // namespace rnr::cli
