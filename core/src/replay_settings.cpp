/*
 * Converts the C settings into ReplaySettings, validates them, and answers which topics and
 * partitions are replayed and under which names. FromC rejects only a bad rate; the other rules
 * sit in Check, which the replayer runs before it uses the settings. TopicSelection then compiles
 * the patterns, relying on Check having accepted them. Empty strings carry meaning on the way: a
 * null C string becomes an empty one, which Check refuses for topics, patterns and topic remaps.
 */
#include "rnr/replay_settings.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "rnr/printable.h"

namespace rnr::core::replay {

namespace {

void CopyStrings(const char *const *strings, size_t count, std::vector<std::string> *out) {
  // A null array with a count above zero still yields that many empty strings, so for topics and
  // patterns the mistake reaches Check instead of passing as an empty list.
  for (size_t i = 0; i < count; ++i) out->emplace_back(strings != nullptr && strings[i] != nullptr ? strings[i] : "");
}

// Each pattern is compiled only to see whether it throws; the result is discarded and
// TopicSelection compiles it again. Returns the first problem, or an empty string.
std::string CheckPatterns(const std::vector<std::string> &patterns, const char *what) {
  for (const std::string &pattern : patterns) {
    if (pattern.empty()) return std::string("an empty ") + what + " pattern";
    try {
      std::regex compiled(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error &e) {
      return std::string(what) + " pattern '" + pattern + "' is not a regular expression (" + e.what() + ")";
    }
  }
  return {};
}

}  // namespace

// Fills a local object and moves it out at the end, so *out is untouched on failure. *error is
// written only on failure.
bool ReplaySettings::FromC(const rnr_replay_settings &c, ReplaySettings *out, std::string *error) {
  ReplaySettings s;
  s.domain_id = c.domain_id;
  s.rate.as_fast_as_possible = c.as_fast_as_possible;
  if (!c.as_fast_as_possible) {
    // NaN compares false with both bounds, so it needs the finite test. The 1e-9 slack admits a
    // bound that arrives with a rounding error.
    if (!std::isfinite(c.rate) || c.rate < RNR_REPLAY_RATE_MIN - 1e-9 || c.rate > RNR_REPLAY_RATE_MAX + 1e-9) {
      *error = "the rate must be between 0.01 and 100, not " + std::to_string(c.rate);
      return false;
    }
    // Rounding, not truncating, keeps a product such as 289999.99999999997 from losing a
    // millionth. A rate of 0.25 becomes 250000.
    s.rate.millionths = static_cast<std::int64_t>(std::llround(c.rate * 1e6));
  }
  s.rounds = c.rounds;
  // An unknown kind falls back to the first sample; the end kind and source time below fall back
  // in the same way.
  s.start = c.start_kind == RNR_REPLAY_START_OFFSET ? Start::kOffset
            : c.start_kind == RNR_REPLAY_START_TIME ? Start::kTime
                                                    : Start::kFirstSample;
  s.start_ns = c.start_ns;
  s.end = c.end_kind == RNR_REPLAY_END_DURATION ? End::kDuration
          : c.end_kind == RNR_REPLAY_END_TIME   ? End::kTime
                                                : End::kEndOfData;
  s.end_ns = c.end_ns;
  CopyStrings(c.topics, c.topic_count, &s.topics);
  CopyStrings(c.include_patterns, c.include_count, &s.include_patterns);
  CopyStrings(c.exclude_patterns, c.exclude_count, &s.exclude_patterns);
  for (size_t i = 0; i < c.remap_count && c.remaps != nullptr; ++i) {
    s.remaps.emplace_back(c.remaps[i].from != nullptr ? c.remaps[i].from : "",
                          c.remaps[i].to != nullptr ? c.remaps[i].to : "");
  }
  s.wait_for_readers_ns = c.wait_for_readers_ns;
  s.start_delay_ns = c.start_delay_ns;
  CopyStrings(c.idl_paths, c.idl_count, &s.idl_paths);
  s.source_time = c.source_time == RNR_REPLAY_SOURCE_TIME_RECORDED ? SourceTime::kRecorded
                  : c.source_time == RNR_REPLAY_SOURCE_TIME_REPLAY ? SourceTime::kReplay
                                                                   : SourceTime::kAuto;
  for (size_t i = 0; i < c.partition_remap_count && c.partition_remaps != nullptr; ++i) {
    s.partition_remaps.emplace_back(c.partition_remaps[i].from != nullptr ? c.partition_remaps[i].from : "",
                                    c.partition_remaps[i].to != nullptr ? c.partition_remaps[i].to : "");
  }
  s.default_partition_only = c.default_partition_only;
  *out = std::move(s);
  return true;
}

// Each recorded name is looked up once, so remaps do not chain: with A:=B and B:=C, A becomes B.
// An empty target drops the name, and names that end up equal are kept once: A:=X and B:=X turn
// {A, B} into {X}. An empty result makes the replayer use its default publisher, which sets no
// partitions.
std::vector<std::string> ReplaySettings::ReplayedPartitions(const std::vector<std::string> &recorded) const {
  std::vector<std::string> out;
  if (default_partition_only) return out;
  for (const std::string &name : recorded) {
    std::string replayed = name;
    for (const auto &[from, to] : partition_remaps) {
      if (from == name) {
        replayed = to;
        break;
      }
    }
    if (!replayed.empty() && std::find(out.begin(), out.end(), replayed) == out.end()) out.push_back(replayed);
  }
  return out;
}

// Returns the text of the first broken rule, or an empty string when all hold. Whether the named
// topics exist is not decided here, since that needs the recording.
std::string ReplaySettings::Check() const {
  if (domain_id < 0 || domain_id > 233) return "domain id " + std::to_string(domain_id) + " is out of 0..233";
  if (!rate.as_fast_as_possible && (rate.millionths < ReplayRate::kMin || rate.millionths > ReplayRate::kMax)) {
    return "the rate must be between 0.01 and 100";
  }
  if (rounds < 0) return "the number of rounds must be 0 (until stopped) or more";
  if (start == Start::kOffset && start_ns < 0) return "the start offset must not be negative";
  if (end == End::kDuration && end_ns <= 0) return "the duration must be more than 0";
  // Equal times are refused because the end is exclusive, which would leave an empty range. Only
  // two absolute times can be compared without the file.
  if (start == Start::kTime && end == End::kTime && end_ns <= start_ns) return "the end time is not after the start time";
  for (const std::string &topic : topics) {
    if (topic.empty()) return "an empty topic name";
  }
  if (std::string e = CheckPatterns(include_patterns, "include"); !e.empty()) return e;
  if (std::string e = CheckPatterns(exclude_patterns, "exclude"); !e.empty()) return e;
  std::set<std::string> from;
  for (const auto &[old_name, new_name] : remaps) {
    if (old_name.empty() || new_name.empty()) return "a remap needs a topic name on both sides (OLD:=NEW)";
    // ReplayedName takes the first match, so a second remap of the same topic would be silently
    // ignored.
    if (!from.insert(old_name).second) return "topic " + old_name + " is remapped twice";
    if (!IsPublishableTopicName(new_name)) {
      return "topic " + Printable(old_name) + " cannot be replayed as " + Printable(new_name) +
             ": a topic name holds only letters, digits, _ and /, and does not start with a digit";
    }
  }
  std::set<std::string> partitions_from;
  for (const auto &[old_name, new_name] : partition_remaps) {
    // The right side may be empty here, unlike in a topic remap: it leaves the partition out.
    if (old_name.empty()) return "a partition remap needs the recorded partition on its left (OLD:=NEW, or OLD:= to leave it out)";
    if (!partitions_from.insert(old_name).second) return "partition " + old_name + " is remapped twice";
  }
  return {};
}

bool ReplaySettings::IsPublishableTopicName(const std::string &name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  // Explicit ASCII ranges keep the locale out of the result; the bytes of a non-ASCII letter fail.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/';
  });
}

// Lets the replayer tell an empty selection, which is an error, from a recording that simply holds
// no samples.
bool ReplaySettings::Narrows() const {
  return !topics.empty() || !include_patterns.empty() || !exclude_patterns.empty() || start != Start::kFirstSample ||
         end != End::kEndOfData;
}

TopicSelection::TopicSelection(const ReplaySettings &settings) : settings_(settings) {
  // The regex constructor throws on a malformed pattern, so the settings must have passed Check
  // first.
  for (const std::string &p : settings.include_patterns) include_.emplace_back(p, std::regex::ECMAScript);
  for (const std::string &p : settings.exclude_patterns) exclude_.emplace_back(p, std::regex::ECMAScript);
}

bool TopicSelection::Selects(const std::string &topic_name) const {
  for (const std::string &name : settings_.topics) {
    // A topic given by name is replayed even if an exclude pattern matches it.
    if (name == topic_name) return true;
  }
  // Without names or include patterns everything starts out chosen. With names alone, every other
  // topic is left out.
  bool chosen = settings_.topics.empty() && include_.empty();
  // The search matches anywhere in the name: "cam" picks "/front_cam/raw". A whole-name match
  // needs ^ and $.
  for (const std::regex &pattern : include_) chosen = chosen || std::regex_search(topic_name, pattern);
  if (!chosen) return false;
  for (const std::regex &pattern : exclude_) {
    if (std::regex_search(topic_name, pattern)) return false;
  }
  return true;
}

std::string TopicSelection::ReplayedName(const std::string &topic_name) const {
  for (const auto &[old_name, new_name] : settings_.remaps) {
    if (old_name == topic_name) return new_name;
  }
  return topic_name;
}

}  // namespace rnr::core::replay
