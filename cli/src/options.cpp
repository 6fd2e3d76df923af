/*
 * Turns the command line into an Invocation and produces the help and completion texts that
 * describe it. ParseCommandLine first reads the global options up to the command word, then
 * ParseCommandOptions reads the rest with that command's option table. Both use ParseOptions,
 * which knows only the syntax and hands each option to a callback that converts and stores the
 * value. Converters return an error line, empty on success, and the first error ends the parsing.
 * The option tables also feed the completion script, while the help texts are written by hand and
 * have to be kept in step.
 */
#include "options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>

#include "rnr/replay_settings.h"

namespace rnr::cli {

namespace {

// The highest id ParseDomainId accepts. The help texts of record, replay and topics spell the
// range out as 0..233, so they change with it.
constexpr int kMaxDomainId = 233;
// Longer than any recording is meant to run, and far from int64 nanoseconds' limit.
constexpr double kMaxDurationSeconds = 366.0 * 24 * 3600;

// One row of a command's option table. ParseOptions reads the syntax from it and
// BashCompletionScript the words to offer.
struct OptionSpec {
  char short_name;            // 0 when the option has only a long name
  // Without the leading dashes. Handlers receive this name even when the user typed the short
  // form, so they compare long names only.
  const char *long_name;
  // True makes ParseOptions demand a value; false makes it refuse one given with "=".
  bool takes_value;
};

// Receives one recognised option (its long name and its value, empty for a flag) or one
// positional argument (long name null). Returns an error line, empty when it is fine.
using OptionHandler = std::function<std::string(const char *long_name, const std::string &value)>;

// Used for user text inside error lines, so that an empty or blank argument stays visible.
std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }

// Only whole names match; a shortened "--dom" is unknown. The pointer leads into specs, so the
// table has to outlive it, which the constant tables at namespace scope do.
const OptionSpec *FindLong(const std::vector<OptionSpec> &specs, std::string_view name) {
  for (const auto &option : specs) {
    if (name == option.long_name) return &option;
  }
  return nullptr;
}

const OptionSpec *FindShort(const std::vector<OptionSpec> &specs, char name) {
  for (const auto &option : specs) {
    // The test against 0 keeps options without a short form out of the search.
    if (option.short_name != 0 && option.short_name == name) return &option;
  }
  return nullptr;
}

// Walks args[begin..): "--name value", "--name=value", "-x value", "-xvalue", grouped short
// flags ("-ah"), "--" ends the options. Stops at the first positional argument when
// stop_at_positional is set and reports its index through *stopped_at.
std::string ParseOptions(const std::vector<std::string> &args, size_t begin,
                         const std::vector<OptionSpec> &specs, const OptionHandler &handle,
                         bool stop_at_positional = false, size_t *stopped_at = nullptr) {
  // Once set by "--", every later argument is positional, even one that starts with a dash, such
  // as a file called "-x".
  bool options_done = false;
  for (size_t i = begin; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // An empty argument and a lone "-" are too short to be options and count as positional.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      // The caller must pass stopped_at along with this flag, as it is written without a null
      // check. The argument itself is left for the caller and the handler does not see it.
      if (stop_at_positional) {
        *stopped_at = i;
        return {};
      }
      // A null name marks a positional argument, and handlers have to test for it before they use
      // the name.
      if (std::string error = handle(nullptr, arg); !error.empty()) return error;
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      std::optional<std::string> value;
      // Splits at the first "=", so the value may contain more of them: "--remap=a:=b" gives the
      // name "remap" and the value "a:=b".
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      const OptionSpec *option = FindLong(specs, name);
      if (option == nullptr) return "unknown option " + Quote("--" + name);
      // The optional separates "no value" from "an empty value": "--json=" is refused too,
      // although nothing follows the sign.
      if (!option->takes_value && value) return "option --" + name + " takes no value";
      if (option->takes_value && !value) {
        if (i + 1 >= args.size()) return "option --" + name + " needs a value";
        // The next argument is taken whatever it looks like, even with a leading dash, and
        // advancing i keeps it from being read again as an option.
        value = args[++i];
      }
      if (std::string error = handle(option->long_name, value.value_or("")); !error.empty()) {
        return error;
      }
      continue;
    }
    // Walks a group of short options. In "-ad5", 'a' is a flag, then 'd' takes a value and gets
    // the rest, "5".
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec *option = FindShort(specs, arg[k]);
      if (option == nullptr) return "unknown option " + Quote(std::string("-") + arg[k]);
      std::string value;
      if (option->takes_value) {
        // The rest of the argument comes first and the next argument only if nothing is left. An
        // "=" is not removed here, so "-d=5" passes "=5" as the value.
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return std::string("option -") + arg[k] + " needs a value";
        }
      }
      if (std::string error = handle(option->long_name, value); !error.empty()) return error;
      // An option with a value has used up the rest of the argument, so its characters must not be
      // read as further flags.
      if (option->takes_value) break;
    }
  }
  // No positional argument was met; the index one past the end tells the caller so.
  if (stop_at_positional) *stopped_at = args.size();
  return {};
}

// The output is written only on success, so a failed parse leaves the default in place.
std::string ParseDomainId(const std::string &text, int *domain_id) {
  // At most nine digits keep the number below 1000000000, which fits long and int, so strtol
  // cannot overflow. Signs and blanks are refused here, which strtol alone would let through.
  bool digits = !text.empty() && text.size() <= 9 &&
                text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) return "domain id must be an integer in 0.." + std::to_string(kMaxDomainId) + ", not " + Quote(text);
  long value = std::strtol(text.c_str(), nullptr, 10);
  // 233 is accepted and 234 is not; the lower end needs no test because no sign gets this far.
  if (value > kMaxDomainId) {
    return "domain id " + text + " is out of 0.." + std::to_string(kMaxDomainId);
  }
  *domain_id = static_cast<int>(value);
  return {};
}

// Seconds, with an optional unit: "10", "2.5", "90s", "15m", "2h".
std::string ParseDuration(const std::string &text, int64_t *duration_ns) {
  // Works on a copy, so that the error line can quote the text as the user typed it, unit
  // included.
  std::string number = text;
  double unit = 1.0;
  if (!number.empty()) {
    // At most one unit letter is removed. "15m" becomes "15" with the unit 60, thus 900 s or
    // 900000000000 ns.
    switch (number.back()) {
      case 's': unit = 1.0; number.pop_back(); break;
      case 'm': unit = 60.0; number.pop_back(); break;
      case 'h': unit = 3600.0; number.pop_back(); break;
      default: break;
    }
  }
  const std::string bad = "duration must be a positive number of seconds (or with m or h), not " + Quote(text);
  // Allows digits and dots only, so the other forms strtod knows (signs, exponents, hexadecimal,
  // "inf", "nan") are refused. A lone unit such as "s" leaves an empty number.
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return bad;
  errno = 0;
  char *end = nullptr;
  double seconds = std::strtod(number.c_str(), &end) * unit;
  // The end pointer catches what the character test lets through: "1.2.3" stops at the second dot
  // and "." converts nothing. Zero is refused too; options that allow it go through ParseWait.
  if (errno != 0 || end != number.c_str() + number.size() || !std::isfinite(seconds) || seconds <= 0) {
    return bad;
  }
  // Checked before the conversion to nanoseconds, which would otherwise be able to leave the int64
  // range.
  if (seconds > kMaxDurationSeconds) return "duration " + Quote(text) + " is longer than a year";
  *duration_ns = static_cast<int64_t>(std::llround(seconds * 1e9));
  // A tiny positive value can round to nothing: 0.0000000001 s is 0.1 ns, which becomes 0.
  if (*duration_ns <= 0) return bad;
  return {};
}

// A time for dump's range: seconds after the first sample ("90", "2.5s", "15m", "0"), an
// absolute UTC time ("2026-12-16T00:51:01.25Z"), or nanoseconds since the Unix epoch ("@1797...").
std::string ParseTimePoint(const char *option, const std::string &text, std::optional<TimePoint> *point) {
  // Every form shares this one error line, since a text that fits none of them does not show which
  // was meant.
  const std::string bad = std::string("option ") + option +
                          " takes seconds after the first sample (10, 2.5s, 15m), a UTC time "
                          "(2026-12-16T08:30:00Z) or @NANOSECONDS, not " + Quote(text);
  // Filled locally and stored only at the end, so an error leaves *point as it was.
  TimePoint p;
  if (!text.empty() && text[0] == '@') {
    const std::string digits = text.substr(1);
    // Nineteen digits are as many as the int64 maximum has, and any such number still fits an
    // unsigned 64-bit integer; the comparison below refuses those above the maximum.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) return bad;
    errno = 0;
    unsigned long long ns = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno != 0 || ns > static_cast<unsigned long long>(INT64_MAX)) return bad;
    p.ns = static_cast<int64_t>(ns);
  } else if (text.size() >= 20 && text.back() == 'Z' && text[4] == '-' && text[10] == 'T') {
    struct tm tm {};
    // Reads up to the whole seconds and returns where it stopped, which leaves the fraction and
    // the Z to the code below.
    const char *rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (rest == nullptr) return bad;
    int64_t fraction_ns = 0;
    if (*rest == '.') {
      ++rest;
      int digits = 0;
      for (; *rest >= '0' && *rest <= '9'; ++rest, ++digits) {
        // Digits after the ninth are counted but dropped, as they are below a nanosecond; the
        // fraction is thereby cut off, not rounded.
        if (digits < 9) fraction_ns = fraction_ns * 10 + (*rest - '0');
      }
      if (digits == 0) return bad;
      // Scales the digits up to nanoseconds: ".25" gives 25 after two digits, and seven more steps
      // make it 250000000.
      for (; digits < 9; ++digits) fraction_ns *= 10;
    }
    // Nothing may stand between the seconds or their fraction and the closing Z, nor after it.
    if (std::string(rest) != "Z") return bad;
    // timegm reads the fields as UTC, where mktime would apply the local time zone of the machine.
    const time_t seconds = timegm(&tm);
    // Times before 1970 are refused. The upper bound stays one second below the int64 limit, so
    // that adding the fraction cannot overflow.
    if (seconds < 0 || seconds > INT64_MAX / 1000000000 - 1) return bad;
    p.ns = static_cast<int64_t>(seconds) * 1000000000 + fraction_ns;
  } else {
    // Zero needs its own case, because ParseDuration accepts positive values only.
    if (text == "0" || text == "0s") {
      p.ns = 0;
    } else if (!ParseDuration(text, &p.ns).empty()) {
      return bad;
    }
    // Tells the user of the value to count p.ns from the file's first sample and not from the Unix
    // epoch.
    p.relative = true;
  }
  *point = p;
  return {};
}

// Nineteen digits always fit uint64, so strtoull cannot overflow. 0 is accepted as a limit.
std::string ParseLimit(const std::string &text, std::optional<uint64_t> *limit) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    return "limit must be a whole number, not " + Quote(text);
  }
  *limit = std::strtoull(text.c_str(), nullptr, 10);
  return {};
}

// "a:pkg::T" gives the topic "a" and the type "pkg::T". The results add up, so the option can be
// repeated.
std::string ParseTopicPair(const std::string &text, std::vector<TopicPair> *topics) {
  // Topic names hold no ':', type names may ("pkg::msg::Type"): split at the first one.
  size_t colon = text.find(':');
  // Without a colon the whole text is the topic and the type name stays empty. An empty text is
  // left to the next check, which reports it.
  if (colon == std::string::npos && !text.empty()) {
    topics->push_back({text, std::string()});
    return {};
  }
  // Also refuses ":T" and "a:", where one half is missing.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) {
    return "topic must be given as TOPIC or TOPIC:TYPE, not " + Quote(text);
  }
  topics->push_back({text.substr(0, colon), text.substr(colon + 1)});
  return {};
}

// A topic-name pattern, checked here so that a typo is a usage error before anything starts.
std::string AddPattern(const char *option, const std::string &text, std::vector<std::string> *patterns) {
  // An empty regular expression is valid and would match every name, so it is refused before the
  // compile test.
  if (text.empty()) return std::string("option ") + option + " needs a regular expression, not an empty one";
  try {
    // Compiled only to find errors; the object is dropped and the text is what gets stored.
    std::regex compiled(text, std::regex::ECMAScript);
  } catch (const std::regex_error &e) {
    return std::string("option ") + option + ": " + Quote(text) + " is not a regular expression (" + e.what() + ")";
  }
  patterns->push_back(text);
  return {};
}

// An unknown name leaves the level unchanged. The names listed in the message are those of
// LoggerLevelFromName.
std::string ParseLogLevel(const std::string &text, int *logger_level) {
  std::optional<int> level = LoggerLevelFromName(text);
  if (!level) {
    return "log level must be one of fatal, error, warning, info, debug, verbose, not " + Quote(text);
  }
  *logger_level = *level;
  return {};
}

// Each long name here needs a branch in the record handler of ParseCommandOptions; without one the
// option parses but ends as "unhandled option". The same holds for the other tables.
const std::vector<OptionSpec> kRecordSpecs = {
    {'d', "domain", true}, {'a', "all", false}, {'t', "topic", true}, {'e', "regex", true},
    {'x', "exclude", true}, {0, "idl", true}, {'o', "output", true},
    {0, "duration", true}, {0, "buffer", true}, {0, "type-wait", true}, {0, "max-size", true},
    {0, "max-duration", true}, {0, "partition", true}, {0, "journal", true}, {0, "log-level", true},
    {'h', "help", false}};

// A size in bytes: a whole number, with K, M or G (powers of 1024) after it or not.
std::string ParseByteSize(const char *option, const std::string &text, uint64_t *bytes) {
  // The suffix is cut from a copy, so messages show the original text.
  std::string number = text;
  uint64_t unit = 1;
  if (!number.empty()) {
    switch (number.back()) {
      case 'K': case 'k': unit = 1ull << 10; break;
      case 'M': case 'm': unit = 1ull << 20; break;
      case 'G': case 'g': unit = 1ull << 30; break;
      default: break;
    }
    // The suffix was recognised exactly when unit is no longer 1, so a plain number keeps its last
    // digit.
    if (unit != 1) number.pop_back();
  }
  const std::string error = std::string(option) + " must be a number of bytes (or with K, M, G), not " + Quote(text);
  // At most twelve digits, so stoull below can neither throw nor overflow.
  if (number.empty() || number.size() > 12 || number.find_first_not_of("0123456789") != std::string::npos) return error;
  const uint64_t count = std::stoull(number);
  // Twelve digits with G can still exceed 64 bits, so the product is tested by division first:
  // 17179869183G fits and 17179869184G does not. In range, "32M" is 32 * 1048576 = 33554432.
  if (count > UINT64_MAX / unit) return std::string(option) + " " + Quote(text) + " is more bytes than can be counted";
  *bytes = count * unit;
  return {};
}
// "loop" is marked as taking a value although its count is optional. That works because
// WithLoopCounts rewrites a bare -l before this table is used.
const std::vector<OptionSpec> kReplaySpecs = {
    {'d', "domain", true}, {'r', "rate", true}, {0, "max-speed", false}, {'l', "loop", true},
    {0, "start-offset", true}, {0, "start-time", true}, {0, "duration", true}, {0, "end-time", true},
    {'t', "topic", true}, {'e', "regex", true}, {'x', "exclude", true}, {0, "remap", true},
    {0, "idl", true}, {0, "wait-readers", true}, {0, "delay", true}, {0, "source-time", true},
    {0, "partition-remap", true}, {0, "default-partition", false}, {0, "skip-bad-rows", false},
    {0, "log-level", true}, {'h', "help", false}};

// -l takes its count only when one follows: "-l", "-l 3", "-l3", "--loop", "--loop 3",
// "--loop=3". A bare one becomes "--loop=" (until stopped) before the common parsing.
std::vector<std::string> WithLoopCounts(const std::vector<std::string> &args, size_t begin) {
  // All arguments are copied, including those before begin, so that begin stays a valid index into
  // the result.
  std::vector<std::string> out(args.begin(), args.end());
  for (size_t i = begin; i < out.size(); ++i) {
    // After "--" an "-l" may be a file name and is left alone.
    if (out[i] == "--") break;
    if (out[i] != "-l" && out[i] != "--loop") continue;
    // Only a next argument made entirely of digits counts as the number of rounds. In "-l
    // rec.sqlite3" the file stays positional, while "-l 3 rec.sqlite3" becomes "--loop=3
    // rec.sqlite3".
    const bool count_follows = i + 1 < out.size() && !out[i + 1].empty() &&
                               out[i + 1].find_first_not_of("0123456789") == std::string::npos;
    if (count_follows) {
      out[i] = "--loop=" + out[i + 1];
      // The count is now part of the option, so its own argument has to go; otherwise it would be
      // read as the FILE.
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      out[i] = "--loop=";
    }
  }
  return out;
}

std::string ParseRounds(const std::string &text, int32_t *rounds) {
  // Comes from the "--loop=" that WithLoopCounts writes for a bare -l; 0 rounds stands for playing
  // until stopped.
  if (text.empty()) {
    *rounds = 0;
    return {};
  }
  // The order matters: stol runs only on one to nine digits, so it cannot throw, and the result
  // fits int32. "0" is refused, because 0 already has the meaning above.
  if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos || std::stol(text) < 1) {
    return "-l takes how many times to play, a whole number from 1 (or nothing: until stopped), not " + Quote(text);
  }
  *rounds = static_cast<int32_t>(std::stol(text));
  return {};
}

std::string ParseRate(const std::string &text, double *rate) {
  const std::string bad = "rate must be a number from 0.01 to 100 (2 plays twice as fast), not " + Quote(text);
  // Rules out signs, exponents and words, so that strtod below sees nothing but digits and dots.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return bad;
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The small tolerance keeps 0.01 itself from failing through binary rounding. The range test is
  // written as a negation, so a value that compares with nothing is refused as well.
  if (errno != 0 || end != text.c_str() + text.size() || !(value >= 0.01 - 1e-12 && value <= 100.0)) return bad;
  *rate = value;
  return {};
}

// OLD:=NEW, or OLD:= to leave partition OLD out.
std::string ParsePartitionRemap(const std::string &text, std::vector<TopicRemap> *remaps) {
  // The first ":=" separates the names and a later one becomes part of NEW. OLD may not be empty,
  // but NEW may, and that is how a partition is dropped.
  const size_t arrow = text.find(":=");
  if (arrow == std::string::npos || arrow == 0) {
    return "--partition-remap takes OLD:=NEW (or OLD:= to leave partition OLD out), not " + Quote(text);
  }
  TopicRemap remap{text.substr(0, arrow), text.substr(arrow + 2)};
  for (const TopicRemap &other : *remaps) {
    // Two entries for the same OLD would contradict each other, so the second is an error and does
    // not replace the first.
    if (other.from == remap.from) return "partition " + Quote(remap.from) + " is remapped twice";
  }
  remaps->push_back(std::move(remap));
  return {};
}

std::string ParseRemap(const std::string &text, std::vector<TopicRemap> *remaps) {
  const size_t arrow = text.find(":=");
  // Stricter than ParsePartitionRemap: an empty NEW is refused as well, since leaving out a topic
  // is done with -x.
  if (arrow == std::string::npos || arrow == 0 || arrow + 2 >= text.size()) {
    return "--remap takes OLD:=NEW, two topic names, not " + Quote(text);
  }
  TopicRemap remap{text.substr(0, arrow), text.substr(arrow + 2)};
  // Only the new name is tested, as it is the one to be published; the old one merely has to match
  // a recorded topic.
  if (!core::replay::ReplaySettings::IsPublishableTopicName(remap.to)) {
    return "--remap: " + Quote(remap.to) +
           " is no topic name a writer can have (only letters, digits, _ and /, not starting with a digit)";
  }
  for (const TopicRemap &other : *remaps) {
    // Each topic can have only one new name, though several old names may lead to the same one.
    if (other.from == remap.from) return "topic " + Quote(remap.from) + " is remapped twice";
  }
  remaps->push_back(std::move(remap));
  return {};
}

// A wait: a duration as ParseDuration takes it, or zero ("0", "0s", "0.0m").
std::string ParseWait(const char *option, const std::string &text, int64_t *ns) {
  // Recognises zero by its spelling, after removing one unit letter, because ParseDuration refuses
  // it.
  std::string number = text;
  if (!number.empty() && (number.back() == 's' || number.back() == 'm' || number.back() == 'h')) number.pop_back();
  // The text must consist of zeros and dots, with at least one zero and at most one dot. "0.0m"
  // passes; "." and "0.0.0" go on to ParseDuration and fail there. Without a dot both searches
  // return npos and compare equal.
  if (!number.empty() && number.find_first_not_of("0.") == std::string::npos &&
      number.find_first_of('0') != std::string::npos && number.find('.') == number.rfind('.')) {
    *ns = 0;
    return {};
  }
  // The message of ParseDuration is dropped, because it asks for a positive number and would hide
  // that 0 is allowed here.
  if (ParseDuration(text, ns).empty()) return {};
  return std::string(option) + " must be 0 or a positive number of seconds (or with m or h), not " + Quote(text);
}
// These tables stand between the parsers that use them; what counts is that they are defined
// before ParseCommandOptions.
const std::vector<OptionSpec> kInfoSpecs = {
    {0, "idl", true}, {0, "json", false}, {0, "log-level", true}, {'h', "help", false}};
// Unlike record's -t, which takes TOPIC:TYPE, this command's topic is a plain name; the table
// shows no difference, as only the handler interprets values.
const std::vector<OptionSpec> kDumpSpecs = {
    {'t', "topic", true}, {0, "limit", true}, {0, "idl", true}, {0, "start", true}, {0, "end", true},
    {0, "format", true}, {0, "log-level", true}, {'h', "help", false}};
// The need for at least one --idl cannot be expressed in the table; ParseCommandOptions checks it
// after parsing.
const std::vector<OptionSpec> kRetypeSpecs = {
    {0, "idl", true}, {'t', "topic", true}, {0, "log-level", true}, {'h', "help", false}};

// Checks only that a name was given; whether the file exists and can be read shows when the
// command loads it. The order is kept, since the first file that defines a type supplies it.
std::string AddIdlFile(const std::string &value, std::vector<std::string> *files) {
  if (value.empty()) return "IDL file name is empty";
  files->push_back(value);
  return {};
}
// Without a short form for --wait or --watch, "-w" is an unknown option here.
const std::vector<OptionSpec> kTopicsSpecs = {
    {'d', "domain", true}, {0, "watch", false}, {0, "json", false}, {0, "wait", true},
    {0, "log-level", true}, {'h', "help", false}};
// The values allowed for --compression are checked in the handler and repeated in the completion
// script.
const std::vector<OptionSpec> kConvertSpecs = {
    {'o', "output", true}, {0, "compression", true}, {0, "log-level", true}, {'h', "help", false}};
// The inputs are positional and thus do not appear here.
const std::vector<OptionSpec> kMergeSpecs = {
    {'o', "output", true}, {0, "log-level", true}, {'h', "help", false}};
// Valid before the command word. --log-level and --help are also in every command's table, so they
// work on either side of it.
const std::vector<OptionSpec> kGlobalSpecs = {
    {0, "log-level", true}, {'h', "help", false}, {0, "version", false}, {0, "bash-completion", false}};

// The file argument of replay, info and dump: exactly one.
std::string TakeFile(const std::string &arg, std::string *file) {
  // An empty string means that no file was given yet. An empty argument therefore leaves the name
  // unset, and the missing-FILE check reports it.
  if (!file->empty()) return "unexpected argument " + Quote(arg) + " (one FILE only)";
  *file = arg;
  return {};
}

// Each case parses with its own table into its own options struct, then checks rules that span
// several options. Those checks come after parsing because options may be given in any order.
// inv->command must be set beforehand.
std::string ParseCommandOptions(const std::vector<std::string> &args, size_t begin, Invocation *inv) {
  // Handles the options every command shares. Handlers call it last, after their own names.
  auto common = [inv](std::string_view name, const std::string &value) -> std::string {
    if (name == "help") {
      inv->help = true;
      return {};
    }
    if (name == "log-level") return ParseLogLevel(value, &inv->logger_level);
    // Reached when a table lists an option that no handler branch covers, so a forgotten branch
    // shows up as an error and is not ignored.
    return "unhandled option --" + std::string(name);
  };
  switch (inv->command) {
    case Command::kRecord: {
      RecordOptions &o = inv->record;
      std::string error = ParseOptions(args, begin, kRecordSpecs, [&](const char *name, const std::string &value) -> std::string {
        // Tested before the string_view is made, since building one from a null pointer is
        // undefined.
        if (name == nullptr) return "unexpected argument " + Quote(value);
        std::string_view n = name;
        if (n == "domain") return ParseDomainId(value, &o.domain_id);
        if (n == "all") { o.record_all = true; return {}; }
        // Repeatable options append to a vector, whereas single ones overwrite, so that the last
        // value given counts.
        if (n == "topic") return ParseTopicPair(value, &o.topics);
        if (n == "regex") return AddPattern("-e", value, &o.include_patterns);
        if (n == "exclude") return AddPattern("-x", value, &o.exclude_patterns);
        if (n == "idl") return AddIdlFile(value, &o.idl_files);
        if (n == "partition") {
          // An empty value is accepted on purpose, as '' stands for the default partition.
          o.partitions.push_back(value);
          return {};
        }
        if (n == "max-size") {
          uint64_t bytes = 0;
          std::string error = ParseByteSize("--max-size", value, &bytes);
          // ParseByteSize accepts 0, which --buffer uses for "no bound"; a file size limit of 0
          // makes no sense and is refused here.
          if (error.empty() && bytes == 0) error = "--max-size must be more than 0 bytes";
          if (error.empty()) o.max_size_bytes = bytes;
          return error;
        }
        if (n == "max-duration") {
          int64_t ns = 0;
          std::string error = ParseDuration(value, &ns);
          // The text from ParseDuration starts with "duration", so this prefix turns it into
          // "--max-duration must be a positive number ...". Rewording that message would break
          // this one.
          if (!error.empty()) return "--max-" + error;
          o.max_duration_ns = ns;
          return {};
        }
        if (n == "type-wait") {
          int64_t ns = 0;
          // ParseWait and not ParseDuration, because 0 is a valid choice: do not ask for the type
          // at all.
          std::string error = ParseWait("--type-wait", value, &ns);
          if (error.empty()) o.type_wait_ns = ns;
          return error;
        }
        if (n == "journal") {
          if (value == "wal") o.write_ahead_log = true;
          else if (value == "rollback") o.write_ahead_log = false;
          else return "--journal takes rollback or wal, not " + Quote(value);
          return {};
        }
        if (n == "buffer") {
          uint64_t bytes = 0;
          // Parsed into a local first, so the default buffer size survives a bad value.
          std::string error = ParseByteSize("--buffer", value, &bytes);
          if (error.empty()) o.buffer_bytes = bytes;
          return error;
        }
        if (n == "output") {
          if (value.empty()) return "output file name is empty";
          o.output = value;
          return {};
        }
        if (n == "duration") {
          int64_t ns = 0;
          std::string e = ParseDuration(value, &ns);
          if (e.empty()) o.duration_ns = ns;
          return e;
        }
        return common(n, value);
      });
      // With --help the checks below are skipped, so "rnr record --help" works without saying what
      // to record.
      if (!error.empty() || inv->help) return error;
      if (!o.record_all && o.topics.empty() && o.include_patterns.empty()) {
        return "nothing to record: give -a, -e REGEX or at least one -t TOPIC";
      }
      // Past the check above, this means that only -t was given. Topics named that way are not
      // subject to -x, so the pattern would have no effect.
      if (!o.exclude_patterns.empty() && !o.record_all && o.include_patterns.empty()) {
        return "-x leaves topics out of -a or -e; give one of them";
      }
      return {};
    }
    case Command::kReplay: {
      ReplayOptions &o = inv->replay;
      // Needed because o.rate has a value even when -r is not given, so the rate alone cannot show
      // that the user chose one.
      bool rate_given = false;
      // The rewritten list lives until the ParseOptions call ends, and values are handed on as
      // strings, so nothing refers to it afterwards.
      std::string error = ParseOptions(WithLoopCounts(args, begin), begin, kReplaySpecs,
                                       [&](const char *name, const std::string &value) -> std::string {
        if (name == nullptr) return TakeFile(value, &o.file);
        std::string_view n = name;
        if (n == "domain") return ParseDomainId(value, &o.domain_id);
        if (n == "idl") return AddIdlFile(value, &o.idl_files);
        if (n == "wait-readers") return ParseWait("--wait-readers", value, &o.wait_readers_ns);
        if (n == "delay") return ParseWait("--delay", value, &o.delay_ns);
        if (n == "skip-bad-rows") {
          o.skip_bad_rows = true;
          return {};
        }
        if (n == "rate") {
          // Set before the value is parsed; should that fail, the error ends the parsing anyway.
          rate_given = true;
          return ParseRate(value, &o.rate);
        }
        if (n == "max-speed") {
          o.max_speed = true;
          return {};
        }
        // Receives an empty value for a bare -l, see WithLoopCounts.
        if (n == "loop") return ParseRounds(value, &o.rounds);
        if (n == "start-offset") {
          int64_t ns = 0;
          // ParseWait allows 0 here, so "--start-offset 0" is valid and still counts as given in
          // the exclusion check below.
          std::string e = ParseWait("--start-offset", value, &ns);
          if (e.empty()) o.start_offset_ns = ns;
          return e;
        }
        if (n == "start-time") return ParseTimePoint("--start-time", value, &o.start_time);
        if (n == "duration") {
          int64_t ns = 0;
          // ParseDuration refuses 0, as a replay of no length would play nothing.
          std::string e = ParseDuration(value, &ns);
          if (e.empty()) o.duration_ns = ns;
          return e;
        }
        if (n == "end-time") return ParseTimePoint("--end-time", value, &o.end_time);
        if (n == "topic") {
          if (value.empty()) return "topic name is empty";
          o.topic_names.push_back(value);
          return {};
        }
        if (n == "regex") return AddPattern("-e", value, &o.include_patterns);
        if (n == "exclude") return AddPattern("-x", value, &o.exclude_patterns);
        if (n == "remap") return ParseRemap(value, &o.remaps);
        if (n == "partition-remap") return ParsePartitionRemap(value, &o.partition_remaps);
        if (n == "default-partition") {
          o.default_partition = true;
          return {};
        }
        if (n == "source-time") {
          if (value == "recorded") o.source_time = ReplayOptions::SourceTime::kRecorded;
          else if (value == "replay") o.source_time = ReplayOptions::SourceTime::kReplay;
          else return "--source-time takes recorded or replay, not " + Quote(value);
          return {};
        }
        return common(name, value);
      });
      if (!error.empty() || inv->help) return error;
      if (o.file.empty()) return "missing FILE, the record file to replay";
      // Both options set the pace. Their order does not matter, since the test runs after all of
      // them have been read.
      if (rate_given && o.max_speed) return "-r and --max-speed exclude each other";
      // Both name a starting point; the next line does the same for the end, so one option of each
      // pair may be combined with one of the other.
      if (o.start_offset_ns && o.start_time) return "--start-offset and --start-time exclude each other";
      if (o.duration_ns && o.end_time) return "--duration and --end-time exclude each other";
      // Writing everything into the default partition would make the remaps pointless.
      if (o.default_partition && !o.partition_remaps.empty()) {
        return "--default-partition and --partition-remap exclude each other";
      }
      return {};
    }
    case Command::kInfo: {
      InfoOptions &o = inv->info;
      std::string error = ParseOptions(args, begin, kInfoSpecs, [&](const char *name, const std::string &value) -> std::string {
        if (name == nullptr) return TakeFile(value, &o.file);
        // The name cannot be null any more, because the line above has returned for positional
        // arguments.
        if (std::string_view(name) == "idl") return AddIdlFile(value, &o.idl_files);
        if (std::string_view(name) == "json") {
          o.json = true;
          return {};
        }
        return common(name, value);
      });
      if (!error.empty() || inv->help) return error;
      // An empty string means success, so this one line holds both the last check and the normal
      // result.
      return o.file.empty() ? "missing FILE, the record file to describe" : "";
    }
    case Command::kDump: {
      DumpOptions &o = inv->dump;
      std::string error = ParseOptions(args, begin, kDumpSpecs, [&](const char *name, const std::string &value) -> std::string {
        if (name == nullptr) return TakeFile(value, &o.file);
        std::string_view n = name;
        if (n == "topic") {
          // A topic with an empty name cannot be meant, and the usual cause is an unset shell
          // variable in quotes.
          if (value.empty()) return "topic name is empty";
          o.topic_names.push_back(value);
          return {};
        }
        if (n == "limit") return ParseLimit(value, &o.limit);
        if (n == "idl") return AddIdlFile(value, &o.idl_files);
        // Start and end are parsed independently; no check here compares them, as one may be
        // relative and the other absolute.
        if (n == "start") return ParseTimePoint("--start", value, &o.start);
        if (n == "end") return ParseTimePoint("--end", value, &o.end);
        if (n == "format") {
          if (value == "json") o.format = DumpFormat::kJson;
          else if (value == "csv") o.format = DumpFormat::kCsv;
          else return "format must be json or csv, not " + Quote(value);
          return {};
        }
        return common(n, value);
      });
      if (!error.empty() || inv->help) return error;
      return o.file.empty() ? "missing FILE, the record file to dump" : "";
    }
    case Command::kRetype: {
      RetypeOptions &o = inv->retype;
      std::string error = ParseOptions(args, begin, kRetypeSpecs, [&](const char *name, const std::string &value) -> std::string {
        if (name == nullptr) return TakeFile(value, &o.file);
        std::string_view n = name;
        if (n == "idl") return AddIdlFile(value, &o.idl_files);
        if (n == "topic") {
          if (value.empty()) return "topic name is empty";
          o.topic_names.push_back(value);
          return {};
        }
        return common(n, value);
      });
      if (!error.empty() || inv->help) return error;
      if (o.file.empty()) return "missing FILE, the record file to give type descriptions";
      // FILE is checked first, so that a call with no arguments at all asks for the file before
      // the IDL.
      return o.idl_files.empty() ? "missing --idl FILE, the IDL file that defines the types" : "";
    }
    case Command::kTopics: {
      TopicsOptions &o = inv->topics;
      // No options depend on each other here, so the result is returned directly and --help needs
      // no exception.
      return ParseOptions(args, begin, kTopicsSpecs, [&](const char *name, const std::string &value) -> std::string {
        if (name == nullptr) return "unexpected argument " + Quote(value);
        std::string_view n = name;
        if (n == "domain") return ParseDomainId(value, &o.domain_id);
        if (n == "watch") { o.watch = true; return {}; }
        if (n == "json") { o.json = true; return {}; }
        // Has to be more than 0, unlike the waits of replay and record, which go through
        // ParseWait.
        if (n == "wait") return ParseDuration(value, &o.wait_ns);
        return common(n, value);
      });
    }
    case Command::kConvert: {
      ConvertOptions &o = inv->convert;
      std::string error = ParseOptions(args, begin, kConvertSpecs, [&](const char *name, const std::string &value) -> std::string {
        if (name == nullptr) return TakeFile(value, &o.input);
        std::string_view n = name;
        if (n == "output") {
          if (value.empty()) return "output file name is empty";
          o.output = value;
          return {};
        }
        if (n == "compression") {
          // Checked before storing, so o.compression never receives an unknown name from here.
          if (value != "none" && value != "zstd" && value != "lz4") {
            return "compression must be none, zstd or lz4, not " + Quote(value);
          }
          o.compression = value;
          // Set for every accepted value, so that an explicit zstd can be told from leaving the
          // option out.
          o.compression_given = true;
          return {};
        }
        return common(n, value);
      });
      if (!error.empty() || inv->help) return error;
      if (o.input.empty()) return "missing FILE, the record file or MCAP file to convert";
      return o.output.empty() ? "missing -o FILE, the file to create" : "";
    }
    case Command::kMerge: {
      MergeOptions &o = inv->merge;
      std::string error = ParseOptions(args, begin, kMergeSpecs, [&](const char *name, const std::string &value) -> std::string {
        // Takes any number of files, in contrast to TakeFile. Empty names are refused at once,
        // because a vector holding one would pass the check for missing inputs.
        if (name == nullptr) {
          if (value.empty()) return "input file name is empty";
          o.inputs.push_back(value);
          return {};
        }
        std::string_view n = name;
        if (n == "output") {
          if (value.empty()) return "output file name is empty";
          o.output = value;
          return {};
        }
        return common(n, value);
      });
      if (!error.empty() || inv->help) return error;
      // One input is enough to pass this check.
      if (o.inputs.empty()) return "missing FILE, the record files to merge";
      return o.output.empty() ? "missing -o FILE, the file to create" : "";
    }
    case Command::kNone:
      break;
  }
  // Reached for kNone, which ParseCommandLine rules out before calling.
  return "no command";
}

}  // namespace

// Lower numbers let more through: with "info" (2), lines of level 2 and above are logged. The
// numbers are those module_logger_write switches on to choose its prefixes, where 5 has no case.
// Names must match exactly, in lower case.
std::optional<int> LoggerLevelFromName(std::string_view name) {
  // The same thresholds as the desktop program's log-level choice.
  static const struct { const char *name; int level; } kLevels[] = {
      {"fatal", 6}, {"error", 4}, {"warning", 3}, {"info", 2}, {"debug", 1}, {"verbose", 0}};
  for (const auto &entry : kLevels) {
    if (name == entry.name) return entry.level;
  }
  return std::nullopt;
}

// The one place that spells the command words. ParseCommandLine compares the user's word with
// them, and the completion script and main's error lines print them. kNone gives an empty view.
std::string_view CommandName(Command command) {
  switch (command) {
    case Command::kRecord: return "record";
    case Command::kReplay: return "replay";
    case Command::kInfo: return "info";
    case Command::kDump: return "dump";
    case Command::kRetype: return "retype";
    case Command::kTopics: return "topics";
    case Command::kConvert: return "convert";
    case Command::kMerge: return "merge";
    case Command::kNone: break;
  }
  return "";
}

// Works in two passes: global options up to the first positional argument, then the command's own
// options behind it. ok is true only when a request can be carried out; otherwise error holds one
// line. The Invocation is returned either way, so the caller can tell which command an error
// belongs to.
ParseResult ParseCommandLine(const std::vector<std::string> &args) {
  ParseResult result;
  // A reference into the result, so whatever was recognised before an early return is already in
  // place.
  Invocation &inv = result.invocation;
  size_t command_at = 0;
  std::string error = ParseOptions(args, 0, kGlobalSpecs, [&](const char *name, const std::string &value) -> std::string {
    // The name is never null here, because ParseOptions stops at a positional argument without
    // calling the handler.
    std::string_view n = name;
    if (n == "help") { inv.help = true; return {}; }
    if (n == "version") { inv.version = true; return {}; }
    if (n == "bash-completion") { inv.bash_completion = true; return {}; }
    // --log-level is the one entry of kGlobalSpecs left at this point; a new global option needs a
    // branch above this line. A level given after the command is parsed later and replaces this
    // one.
    return ParseLogLevel(value, &inv.logger_level);
  }, true, &command_at);
  if (!error.empty()) {
    result.error = error;
    return result;
  }
  // Without a command word the call is complete only if one of the three informational flags was
  // given.
  if (command_at >= args.size()) {
    if (inv.help || inv.version || inv.bash_completion) {
      result.ok = true;
    } else {
      result.error = "missing command (record, replay, info, dump, retype, topics, convert or merge)";
    }
    return result;
  }
  const std::string &word = args[command_at];
  for (Command c : {Command::kRecord, Command::kReplay, Command::kInfo, Command::kDump, Command::kRetype, Command::kTopics, Command::kConvert, Command::kMerge}) {
    // An unknown word matches nothing and leaves kNone, which is tested further down. A new
    // command has to be added to this list, to the same list for "help" and to the completion
    // entries.
    if (word == CommandName(c)) inv.command = c;
  }
  // "help" is no Command value, so it has to be handled before the test for an unknown command.
  if (word == "help") {
    // "rnr help [COMMAND]" is "rnr [COMMAND] --help".
    inv.help = true;
    if (command_at + 1 < args.size()) {
      for (Command c : {Command::kRecord, Command::kReplay, Command::kInfo, Command::kDump, Command::kRetype, Command::kTopics, Command::kConvert, Command::kMerge}) {
        if (args[command_at + 1] == CommandName(c)) inv.command = c;
      }
      // "rnr help foo" is an error, while a plain "rnr help" keeps kNone and leads to the general
      // text. Arguments after the command name are not looked at.
      if (inv.command == Command::kNone) {
        result.error = "unknown command " + Quote(args[command_at + 1]);
        return result;
      }
    }
    result.ok = true;
    return result;
  }
  if (inv.command == Command::kNone) {
    result.error = "unknown command " + Quote(word) + " (record, replay, info, dump, retype, topics, convert or merge)";
    return result;
  }
  // Starts right behind the command word. A help flag from the first pass is still set, so "rnr
  // --help record" skips the record checks and shows the help of record.
  result.error = ParseCommandOptions(args, command_at + 1, &inv);
  // An empty error line is the sign of success throughout the parsers, and here it becomes the ok
  // flag.
  result.ok = result.error.empty();
  return result;
}

// Builds the script from the option tables, so new options are offered without further work. The
// lists of values, and of options whose value cannot be completed, are fixed text in the script
// and need editing by hand.
std::string BashCompletionScript() {
  struct Entry {
    Command command;
    const std::vector<OptionSpec> *specs;
  };
  // Points at the tables and does not copy them; their order is the order in which the commands
  // are offered.
  const Entry entries[] = {{Command::kRecord, &kRecordSpecs}, {Command::kReplay, &kReplaySpecs},
                           {Command::kInfo, &kInfoSpecs},     {Command::kDump, &kDumpSpecs},
                           {Command::kRetype, &kRetypeSpecs}, {Command::kTopics, &kTopicsSpecs},
                           {Command::kConvert, &kConvertSpecs}, {Command::kMerge, &kMergeSpecs}};
  std::string commands;
  std::string cases;
  for (const Entry &e : entries) {
    const std::string name(CommandName(e.command));
    commands += (commands.empty() ? "" : " ") + name;
    std::string words;
    for (const OptionSpec &o : *e.specs) {
      // The short form is added only where there is one, so info gives "--idl --json --log-level
      // --help -h".
      words += std::string(words.empty() ? "" : " ") + "--" + o.long_name;
      if (o.short_name != 0) words += std::string(" -") + o.short_name;
    }
    // One branch of the shell's case statement. The words stand in single quotes, so an option
    // name must not contain one.
    cases += "    " + name + ") opts='" + words + "' ;;\n";
  }
  std::string globals;
  // Long names only; these are offered while no command has been typed.
  for (const OptionSpec &o : kGlobalSpecs) globals += std::string(globals.empty() ? "" : " ") + "--" + o.long_name;
  // The script first looks for a command word before the cursor, then lets the previous word
  // decide: fixed values are offered, file names are completed, and options with free values
  // return with no suggestions. After that come the command's options, or files and folders.
  // "help" is not among the words searched for, so after "rnr help" the commands are offered
  // again. The command list appears twice, with "|" between the words as a case pattern and with
  // blanks as a word list.
  return "# bash completion for rnr: source <(rnr --bash-completion)\n"
         "_rnr() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" cmd='' i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case \"${COMP_WORDS[i]}\" in\n"
         "      " + [&commands] { std::string alt = commands; for (char &c : alt) if (c == ' ') c = '|'; return alt; }() +
         ") cmd=\"${COMP_WORDS[i]}\"; break ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"$prev\" in\n"
         "    --log-level) COMPREPLY=($(compgen -W 'fatal error warning info debug verbose' -- \"$cur\")); return ;;\n"
         "    --format) COMPREPLY=($(compgen -W 'json csv' -- \"$cur\")); return ;;\n"
         "    --compression) COMPREPLY=($(compgen -W 'zstd lz4 none' -- \"$cur\")); return ;;\n"
         "    --source-time) COMPREPLY=($(compgen -W 'recorded replay' -- \"$cur\")); return ;;\n"
         "    --journal) COMPREPLY=($(compgen -W 'rollback wal' -- \"$cur\")); return ;;\n"
         "    --idl) COMPREPLY=($(compgen -f -X '!*.idl' -- \"$cur\") $(compgen -d -- \"$cur\")); return ;;\n"
         "    -o|--output) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    -d|--domain|-t|--topic|-e|--regex|-x|--exclude|--duration|--buffer|--type-wait|--max-size|--max-duration|--limit|"
         "--start|--end|--wait|--wait-readers|--delay|-r|--rate|--start-offset|--start-time|--end-time|--remap|"
         "--partition|--partition-remap) return ;;\n"
         "  esac\n"
         "  if [[ -z \"$cmd\" ]]; then\n"
         "    COMPREPLY=($(compgen -W '" + commands + " help " + globals + "' -- \"$cur\")); return\n"
         "  fi\n"
         "  local opts=''\n"
         "  case \"$cmd\" in\n" + cases +
         "  esac\n"
         "  if [[ \"$cur\" == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -X '!*.sqlite3' -- \"$cur\") $(compgen -f -X '!*.mcap' -- \"$cur\")\n"
         "               $(compgen -d -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _rnr rnr\n";
}

// Fixed texts, one per command, with the general one for kNone. Options, ranges and defaults are
// repeated here as plain words, so a change to a table or a parser needs the matching change here.
std::string HelpText(Command command) {
  switch (command) {
    // The forms shown here are those the parsers take: SIZE goes through ParseByteSize, and TIME
    // through ParseDuration or, for --type-wait, ParseWait.
    case Command::kRecord:
      return "Usage: rnr record [-d DOMAIN] (-a | -e REGEX | -t TOPIC[:TYPE]) ... [-x REGEX]\n"
             "                  [--idl IDL_FILE ...] [-o FILE] [--duration TIME] [--buffer SIZE]\n"
             "                  [--max-size SIZE] [--max-duration TIME] [--type-wait TIME]\n"
             "                  [--partition PATTERN ...] [--journal rollback|wal]\n"
             "\n"
             "Records the samples of a DDS domain into a record file until Ctrl-C or the\n"
             "duration, then saves the file and prints a summary. Writers in every partition\n"
             "are recorded, each with its partitions; a transient-local writer's history (what\n"
             "it published before the recorder joined) is recorded too. Writers that offer no\n"
             "type information are recorded too; their topics get a type description from\n"
             "--idl or from a writer that offers the type, else none (rnr retype adds one\n"
             "later). A topic whose writers announce two type names is recorded once per type.\n"
             "What is asked for and not recorded is said while recording and in the summary: a\n"
             "topic named with -t or a pattern of -e that no writer matched within 3 s (with\n"
             "the names that come close), a writer left out and why.\n"
             "Exits 0 when the recording holds samples, 3 when it ended normally holding none\n"
             "at all, 1 on a failure (a full disk, a file that cannot be written), 2 on a\n"
             "usage error.\n"
             "\n"
             "  -d, --domain DOMAIN    domain id, 0..233 (default 0)\n"
             "  -a, --all              record every topic that a writer announces\n"
             "  -t, --topic TOPIC[:TYPE]\n"
             "                         record this topic, with whatever type its writers\n"
             "                         announce, or only with this type name; repeatable\n"
             "  -e, --regex REGEX      record every topic whose name REGEX matches (anywhere in\n"
             "                         the name: ^...$ for the whole name); repeatable\n"
             "  -x, --exclude REGEX    leave out the topics whose name REGEX matches from -a\n"
             "                         and -e (not from -t); repeatable\n"
             "      --idl IDL_FILE     types for writers that offer none, found by the fully\n"
             "                         qualified type name (a::b::T); stored in the file;\n"
             "                         repeatable, the first file that defines a type gives it\n"
             "  -o, --output FILE      the record file to create (default\n"
             "                         ddsrnr_YYYY_MM_DD-HH_MM_SS.sqlite3 in the current folder);\n"
             "                         an existing file is not overwritten (a split recording\n"
             "                         removes one that an interrupted recording left without\n"
             "                         a sample, and says so)\n"
             "      --duration TIME    stop after TIME seconds (or 15m, 2h)\n"
             "      --max-size SIZE    split the recording into numbered files (FILE_001.sqlite3,\n"
             "                         FILE_002.sqlite3, ...): a file is closed once its samples\n"
             "                         take SIZE bytes (or with K, M, G); no sample is lost or\n"
             "                         repeated at a split; rnr merge joins the files again\n"
             "      --max-duration TIME\n"
             "                         the same, once a file has lasted TIME seconds (or 15m, 2h)\n"
             "      --buffer SIZE      samples waiting to be written may take SIZE bytes (or\n"
             "                         with K, M, G; default 32M, 0: no bound); beyond it the\n"
             "                         recorder leaves samples in DDS: reliable writers slow\n"
             "                         down, best-effort samples beyond 256 per topic are\n"
             "                         lost and counted\n"
             "      --type-wait TIME   how long to ask a writer that offers type information\n"
             "                         for its type (default 2 s; 0: not at all); then its\n"
             "                         topic is recorded without a type description. Its\n"
             "                         samples are recorded from the start either way\n"
             "      --partition PATTERN\n"
             "                         record only writers in a partition that PATTERN covers\n"
             "                         (DDS partition patterns: robot*, robot?; '' is the\n"
             "                         default partition, which no pattern covers); repeatable;\n"
             "                         default: every partition\n"
             "      --journal rollback|wal\n"
             "                         how the file is written while recording; either way it\n"
             "                         is an ordinary SQLite file at the end. rollback (the\n"
             "                         default) writes each sample once and commits every\n"
             "                         250 ms (a crash loses at most that much), but a program\n"
             "                         that reads the file meanwhile delays the commits while\n"
             "                         it holds the file. wal keeps a write-ahead log beside\n"
             "                         the file: readers never delay the recording, every byte\n"
             "                         is written twice\n"
             "      --log-level LEVEL  fatal, error, warning (default), info, debug, verbose\n"
             "  -h, --help             show this help\n";
    // The range 0.01..100 is the one ParseRate enforces, and [N] after -l is optional thanks to
    // WithLoopCounts.
    case Command::kReplay:
      return "Usage: rnr replay FILE [-d DOMAIN] [-r RATE | --max-speed] [-l [N]]\n"
             "                  [--start-offset TIME | --start-time T] [--duration TIME | --end-time T]\n"
             "                  [-t TOPIC ...] [-e REGEX] [-x REGEX] [--remap OLD:=NEW ...]\n"
             "                  [--delay TIME] [--wait-readers TIME] [--idl IDL_FILE ...]\n"
             "                  [--source-time recorded|replay] [--partition-remap OLD:=NEW ...]\n"
             "                  [--default-partition] [--skip-bad-rows]\n"
             "\n"
             "Publishes the samples of a record file onto a DDS domain with their recorded\n"
             "timing and writer QoS, in storage order, each into the partitions its writer\n"
             "was recorded in. Transient-local writers keep what their recorded writers kept\n"
             "for late readers; a replay that starts past the first sample (or a seek) writes\n"
             "the latest samples of each of their instances first. Before the first sample it waits, at\n"
             "most --wait-readers, until discovery has found the readers on the domain (it\n"
             "lets discovery run at least 1.5 s, with no reader of its topics coming or going\n"
             "in the last 0.2 s), so that its writers match those of their topics; then\n"
             "--delay. Ctrl-C stops, also during the wait.\n"
             "On a terminal: space pauses and resumes, s writes the next sample (and pauses),\n"
             "the left and right arrows seek 5 s back and on, q stops; a progress line shows\n"
             "the time, the samples written of all and the share done, once a second.\n"
             "Exits 0 when every selected sample was written; 1 when the file or a setting\n"
             "cannot be used (a named or remapped topic it lacks, nothing in the range), the\n"
             "file could not be read to its end, samples could not be written (the summary\n"
             "names the topics and counts), or rows of the file cannot be replayed (a timestamp\n"
             "that is no whole number of nanoseconds, a topic_id that names no topic: they\n"
             "are counted and skipped); 130 when stopped by Ctrl-C or q.\n"
             "\n"
             "  -d, --domain DOMAIN    domain id, 0..233 (default 0)\n"
             "  -r, --rate RATE        play RATE times as fast, 0.01..100 (default 1)\n"
             "      --max-speed        play as fast as possible, in storage order\n"
             "  -l, --loop [N]         play N times, or without N until stopped; the next round\n"
             "                         follows the last sample by the mean recorded gap\n"
             "      --start-offset TIME\n"
             "                         start TIME after the file's first sample (seconds, or\n"
             "                         90s, 15m, 2h); the first sample keeps its distance\n"
             "      --start-time T     start at T: a UTC time (2026-12-16T08:30:00.5Z),\n"
             "                         @NANOSECONDS since 1970, or seconds after the first sample\n"
             "      --duration TIME    play the samples recorded within TIME from the start\n"
             "      --end-time T       play the samples recorded before T (the forms of\n"
             "                         --start-time)\n"
             "  -t, --topic TOPIC      play this topic; repeatable (default: every topic)\n"
             "  -e, --regex REGEX      play the topics whose name REGEX matches (anywhere in the\n"
             "                         name: ^...$ for the whole name); repeatable\n"
             "  -x, --exclude REGEX    leave out the topics whose name REGEX matches (not those\n"
             "                         named by -t); repeatable\n"
             "      --remap OLD:=NEW   publish topic OLD as NEW, with its type; repeatable\n"
             "      --source-time recorded|replay\n"
             "                         the source timestamp the samples carry: the one their\n"
             "                         writer gave them (default, where the file keeps it) or\n"
             "                         the replay's time; the summary says which\n"
             "      --partition-remap OLD:=NEW\n"
             "                         write partition OLD's samples into NEW instead; OLD:=\n"
             "                         leaves OLD out (a writer left with none writes into the\n"
             "                         default partition); repeatable\n"
             "      --default-partition\n"
             "                         write every sample into the default partition\n"
             "      --wait-readers TIME\n"
             "                         the longest wait for readers, seconds (or 90s, 15m;\n"
             "                         default 3); 0 does not wait\n"
             "      --delay TIME       a fixed delay after that wait, seconds (or 90s, 15m;\n"
             "                         default 0)\n"
             "      --idl IDL_FILE     types for topics recorded without a type description\n"
             "                         (found by the fully qualified name, a::b::T): their\n"
             "                         writers offer that type; repeatable; the file is not\n"
             "                         changed\n"
             "      --skip-bad-rows    rows that cannot be replayed are skipped (and still\n"
             "                         counted) without making the exit code 1\n"
             "      --log-level LEVEL  fatal, error, warning (default), info, debug, verbose;\n"
             "                         info also tells how long the wait took and how many\n"
             "                         readers it found for each topic\n"
             "  -h, --help             show this help\n";
    case Command::kInfo:
      return "Usage: rnr info FILE [--idl IDL_FILE ...] [--json]\n"
             "\n"
             "Describes a record file: its topics with type names, sample counts, key flag,\n"
             "type description, first and last timestamps and duration; the recorded writers\n"
             "with their GUIDs and main QoS; the file size; the samples the recording lost.\n"
             "\n"
             "      --json             one JSON object with all of it, and per topic its rate\n"
             "                         (samples a second) and bandwidth (bytes a second)\n"
             "      --idl IDL_FILE     says which topics recorded without a type description\n"
             "                         the IDL file's types would decode; repeatable\n"
             "      --log-level LEVEL  fatal, error, warning (default), info, debug, verbose\n"
             "  -h, --help             show this help\n";
    // The three forms of TIME are the branches of ParseTimePoint.
    case Command::kDump:
      return "Usage: rnr dump FILE [-t TOPIC ...] [--start TIME] [--end TIME] [--limit N]\n"
             "                [--format json|csv] [--idl IDL_FILE ...]\n"
             "\n"
             "Prints the samples of a record file in storage order, one JSON object per line:\n"
             "  {\"id\":..,\"topic\":..,\"type\":..,\"timestamp\":..,\"value\":{..}}\n"
             "timestamp is in nanoseconds since the Unix epoch; value is the sample decoded\n"
             "through the type stored in the file. A sample that cannot be decoded carries\n"
             "its bytes as \"data_base64\" instead, and \"error\" says why.\n"
             "\n"
             "  -t, --topic TOPIC      only samples of this topic; repeatable\n"
             "      --start TIME       only samples received at TIME or later: seconds after the\n"
             "                         file's first sample (10, 2.5s, 15m), a UTC time\n"
             "                         (2026-12-16T08:30:00.5Z) or @NANOSECONDS since 1970\n"
             "      --end TIME         only samples received before TIME (the same forms)\n"
             "      --limit N          at most N samples\n"
             "      --format F         json (default) or csv: a header line, then\n"
             "                         id,topic,type,timestamp,value,data_base64,error\n"
             "                         (value is the decoded sample as JSON)\n"
             "      --idl IDL_FILE     decode topics recorded without a type description with\n"
             "                         the type of the same fully qualified name (a::b::T)\n"
             "                         from this IDL file; repeatable, the first file that\n"
             "                         defines a type gives it; the file is not changed\n"
             "      --log-level LEVEL  fatal, error, warning (default), info, debug, verbose\n"
             "  -h, --help             show this help\n";
    case Command::kRetype:
      return "Usage: rnr retype FILE --idl IDL_FILE [--idl IDL_FILE ...] [-t TOPIC ...]\n"
             "\n"
             "Stores type descriptions into a record file: every topic recorded without one\n"
             "gets the type of the same fully qualified name (a::b::T) from the IDL files,\n"
             "the first file that defines it. Nothing else in the file changes. Prints what\n"
             "it set and what it could not; exits 1 when a topic could not be given a type.\n"
             "\n"
             "      --idl IDL_FILE     an IDL file with the types; repeatable\n"
             "  -t, --topic TOPIC      only this topic; repeatable. A topic named here gets the\n"
             "                         IDL file's type even when it has a description already\n"
             "      --log-level LEVEL  fatal, error, warning (default), info, debug, verbose\n"
             "  -h, --help             show this help\n";
    case Command::kTopics:
      return "Usage: rnr topics [-d DOMAIN] [--wait TIME] [--watch] [--json]\n"
             "\n"
             "Lists what discovery finds on a DDS domain: each topic with its type name and\n"
             "the number of its writers and readers, and for each writer its vendor, key\n"
             "flag, reliability, durability and whether it offers type information.\n"
             "Waits TIME for discovery, prints a table sorted by topic name and exits.\n"
             "\n"
             "  -d, --domain DOMAIN    domain id, 0..233 (default 0)\n"
             "      --wait TIME        discovery time before listing, seconds (or 90s, 15m;\n"
             "                         default 2)\n"
             "      --watch            list again every second until Ctrl-C (exit 130)\n"
             "      --json             one JSON object per topic per line:\n"
             "                         {\"topic\":..,\"type\":..,\"writer_count\":..,\n"
             "                          \"reader_count\":..,\"writers\":[..],\"readers\":[..]}\n"
             "      --log-level LEVEL  fatal, error, warning (default), info, debug, verbose\n"
             "  -h, --help             show this help\n";
    case Command::kConvert:
      return "Usage: rnr convert FILE -o OUTPUT [--compression none|zstd|lz4]\n"
             "\n"
             "Converts a record file into an MCAP file, or an MCAP file into a record file;\n"
             "the input's contents say which. To MCAP: one channel per topic (message\n"
             "encoding cdr, the payloads unchanged), the type description as its schema\n"
             "(encoding omgidl; none for a topic without one), the recorded time as log and\n"
             "publish time, the writers' GUIDs and QoS as channel metadata; chunked and\n"
             "indexed. From MCAP: channels with cdr messages and omgidl or ros2idl schemas\n"
             "become topics, writers and samples that rnr replay publishes; a schema that\n"
             "cannot be read leaves its topic without a type description (rnr retype adds\n"
             "one), and channels whose messages are not cdr are left out and named (exit 1).\n"
             "\n"
             "  -o, --output OUTPUT    the file to create; an existing file is not overwritten\n"
             "      --compression C    MCAP chunk compression: none, zstd (default) or lz4\n"
             "      --log-level LEVEL  fatal, error, warning (default), info, debug, verbose\n"
             "  -h, --help             show this help\n";
    case Command::kMerge:
      return "Usage: rnr merge FILE FILE ... -o OUTPUT\n"
             "\n"
             "Merges record files into one, ordered by reception time: recordings made at\n"
             "the same time by several recorders (one per host or per set of topics), or the\n"
             "parts of one recording. Topics with the same topic and type name become one,\n"
             "writers with the same GUID one, and a sample that several files hold is kept\n"
             "once: the same writer, source timestamp and bytes (the recorder notes the\n"
             "first two), or, for files without these notes, the same topic, reception\n"
             "timestamp and bytes. Samples of one file are all kept. Losses add up per topic.\n"
             "The output is written under a temporary name beside it and appears only when\n"
             "it is whole. Exits 130 when stopped by Ctrl-C, leaving nothing behind.\n"
             "\n"
             "  -o, --output OUTPUT    the record file to create; an existing file is not\n"
             "                         overwritten\n"
             "      --log-level LEVEL  fatal, error, warning (default), info, debug, verbose\n"
             "  -h, --help             show this help\n";
    // Leaves the switch for the general text below, which also serves "rnr --help" and "rnr help".
    case Command::kNone:
      break;
  }
  return "Usage: rnr [--log-level LEVEL] COMMAND [OPTIONS]\n"
         "\n"
         "Records the traffic of a DDS domain into an SQLite record file, replays it,\n"
         "shows what a record file holds, and lists what is on a domain.\n"
         "\n"
         "Commands:\n"
         "  record   record a domain into a record file\n"
         "  replay   publish a record file onto a domain\n"
         "  info     describe a record file\n"
         "  dump     print a record file's samples as JSON lines\n"
         "  retype   store types from IDL files into a record file\n"
         "  topics   list the topics, writers and readers on a domain\n"
         "  convert  convert a record file to MCAP or an MCAP file to a record file\n"
         "  merge    merge record files into one\n"
         "\n"
         "rnr COMMAND --help shows a command's options; source <(rnr --bash-completion)\n"
         "completes commands, options and file names in bash. Exit codes: 0 success, 1 failure,\n"
         "2 usage error. Log lines go to standard error.\n";
}

}  // namespace rnr::cli
