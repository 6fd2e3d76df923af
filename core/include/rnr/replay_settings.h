// What a replay plays and how: the one set of settings the command line, the desktop program and
// the C interface fill in, and the topic selection it implies.
#ifndef RNR_CORE_REPLAY_SETTINGS_H
#define RNR_CORE_REPLAY_SETTINGS_H

#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "rnr/replay_schedule.h"
#include "rnr/rnr_replayer.h"

namespace rnr::core::replay {

struct ReplaySettings {
  enum class Start { kFirstSample, kOffset, kTime };
  enum class End { kEndOfData, kDuration, kTime };

  int domain_id = 0;
  ReplayRate rate;
  std::int32_t rounds = 1;  // 0: until stopped
  Start start = Start::kFirstSample;
  std::int64_t start_ns = 0;  // offset from the file's first sample, or nanoseconds since the epoch
  End end = End::kEndOfData;
  std::int64_t end_ns = 0;  // duration from the start point, or nanoseconds since the epoch
  std::vector<std::string> topics;            // exact names
  std::vector<std::string> include_patterns;  // ECMAScript, found anywhere in the name
  std::vector<std::string> exclude_patterns;  // leave matches out, but for the named topics
  std::vector<std::pair<std::string, std::string>> remaps;  // recorded name, replayed name
  std::int64_t wait_for_readers_ns = RNR_REPLAYER_DEFAULT_WAIT_FOR_READERS_NS;
  std::int64_t start_delay_ns = 0;
  std::vector<std::string> idl_paths;
  enum class SourceTime { kAuto, kRecorded, kReplay };
  SourceTime source_time = SourceTime::kAuto;
  std::vector<std::pair<std::string, std::string>> partition_remaps;  // recorded, replayed ("": left out)
  bool default_partition_only = false;
  // The partitions a writer recorded in `recorded` writes into in this replay.
  std::vector<std::string> ReplayedPartitions(const std::vector<std::string> &recorded) const;

  // From the C structure; false with *error set when a rate is not a number.
  static bool FromC(const rnr_replay_settings &c, ReplaySettings *out, std::string *error);
  // Empty when the settings hold together on their own (ranges, patterns, remaps); otherwise
  // one sentence that says what is wrong.
  std::string Check() const;
  // Whether anything narrows the replay down (topics, patterns, a range).
  bool Narrows() const;
  // Whether a writer can be made under the name: letters, digits, '_' and '/', not starting
  // with a digit (what the DDS layer takes for a topic it publishes).
  static bool IsPublishableTopicName(const std::string &name);
};

// The topic choice of a ReplaySettings, compiled once.
class TopicSelection {
 public:
  // Check() must have accepted the settings (the patterns compile).
  explicit TopicSelection(const ReplaySettings &settings);
  bool Selects(const std::string &topic_name) const;
  // The name a recorded topic is published under.
  std::string ReplayedName(const std::string &topic_name) const;

 private:
  const ReplaySettings &settings_;
  std::vector<std::regex> include_;
  std::vector<std::regex> exclude_;
};

}  // namespace rnr::core::replay

#endif
